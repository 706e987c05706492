#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "pad/PathText.h"

namespace {

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// No SA_RESTART: the transform sees the request between blocks and removes its temporary file.
// A signal ignored at the start stays ignored, as nohup and a shell's background jobs expect.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = [](int signalNumber) { kelvaris::RequestStop(signalNumber); };
  sigemptyset(&action.sa_mask);
  for (const int signalNumber : StopSignals) {
    struct sigaction previous {};
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signalNumber, &action, nullptr);
  }
  // A file-size limit then ends as a failed write, with its message and no temporary file.
  std::signal(SIGXFSZ, SIG_IGN);
}

// Once cleaned up, the program dies of the signal that stopped it, so that a shell loop,
// xargs or make stops too instead of taking the signal as handled.
void DieOf(int signalNumber) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::signal(signalNumber, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signalNumber);
}

}  // namespace

int main(int argc, char** argv) {
  CatchStopSignals();
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(kelvaris::FromUtf8(argv[i]));
  const int status = kelvaris::RunCli(arguments);
  if (const int signalNumber = kelvaris::StopSignal.load(); signalNumber != 0 && status != 0) DieOf(signalNumber);
  return status;
}
