#include <string>
#include <vector>

#include "cli/Cli.h"
#include "pad/PathText.h"

int main(int argc, char** argv) {
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(kelvaris::FromUtf8(argv[i]));
  return kelvaris::RunCli(arguments);
}
