#include <csignal>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "pad/PathText.h"

namespace {

// No SA_RESTART: the transform sees the request between blocks and removes its temporary file.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = [](int signalNumber) { kelvaris::RequestStop(signalNumber); };
  sigemptyset(&action.sa_mask);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  CatchStopSignals();
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(kelvaris::FromUtf8(argv[i]));
  return kelvaris::RunCli(arguments);
}
