/*
 * A self-pipe: the constructor opens a nonblocking socket pair and installs OnSignal for each
 * caught signal that was not ignored at start. The handler writes one byte, and the notifier on
 * the read end calls readSignals from the event loop, which emits stopRequested.
 */
#include "window/qt/StopSignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace kelvaris {
namespace {

constexpr int CaughtSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// The handler only writes a byte; everything else happens on the event loop.
int SignalPipe[2] = {-1, -1};

void OnSignal(int signalNumber) {
  // write may change errno, and the interrupted code may still be relying on it.
  const int savedErrno = errno;
  const char byte = static_cast<char>(signalNumber);
  // Nonblocking: if the buffer is full, the byte is dropped instead of blocking, and earlier bytes
  // still wake the loop.
  [[maybe_unused]] const ssize_t written = ::write(SignalPipe[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
  // On failure no handler is installed, so signals keep their usual effect.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, SignalPipe) != 0) return;
  notifier_ = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::readSignals);
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  // A system call interrupted by the signal is resumed instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (const int signalNumber : CaughtSignals) {
    // One ignored at the start (nohup) stays ignored.
    struct sigaction previous {};
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signalNumber, &action, nullptr);
  }
}

StopSignals::~StopSignals() {
  if (SignalPipe[0] < 0) return;
  for (const int signalNumber : CaughtSignals) {
    struct sigaction current {};
    // Only handlers installed here are reset; ignored or since-replaced ones stay.
    if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == &OnSignal) {
      std::signal(signalNumber, SIG_DFL);
    }
  }
  delete notifier_;
  ::close(SignalPipe[0]);
  ::close(SignalPipe[1]);
  SignalPipe[0] = SignalPipe[1] = -1;
}

void StopSignals::readSignals() {
  char bytes[16];
  bool any = false;
  while (::read(SignalPipe[0], bytes, sizeof bytes) > 0) any = true;
  if (any) emit stopRequested();
}

}  // namespace kelvaris
