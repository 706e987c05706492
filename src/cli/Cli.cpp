// The command-line front-end of the run sequences: the command is the
// confirmation, the two file dialogs are answered from the arguments, and
// every box goes to standard error as "title: text".
#include "cli/Cli.h"

#include <iostream>

#include "flows/RunSelectedOperation.h"
#include "pad/PathText.h"
#include "services/DialogServices.h"

namespace kelvaris {
namespace {

constexpr const char* UsageText =
    "Usage: kelvaris-cli encrypt SOURCE KEY\n"
    "       kelvaris-cli decrypt SOURCE KEY\n"
    "\n"
    "encrypt writes SOURCE.kelvaris, the XOR of SOURCE with the first bytes of KEY.\n"
    "decrypt writes SOURCE without its last nine characters (\".kelvaris\").\n"
    "Never use one key file for two files: every run starts at the key's first byte.\n"
    "Exit status: 0 when the target is complete, 1 on a refusal or failure, 2 on a usage error.\n";

struct CliAnswers {
  std::vector<std::u16string> dialogPaths;  // source, then key
  std::size_t dialogsShown = 0;
  std::u16string_view doneText;
  bool done = false;
};

CliAnswers Answers;

}  // namespace

std::u16string ShowOpenFileDialog(std::u16string_view, std::u16string_view) {
  if (Answers.dialogsShown >= Answers.dialogPaths.size()) return {};
  const std::u16string& path = Answers.dialogPaths[Answers.dialogsShown++];
  if (path.size() > MaxPathCharacters) {
    std::cerr << "kelvaris-cli: path longer than " << MaxPathCharacters << " characters: " << ToUtf8(path) << '\n';
    return {};
  }
  return path;
}

int ShowMessageBox(std::u16string_view title, std::u16string_view text, unsigned style) {
  std::cerr << ToUtf8(title) << ": " << ToUtf8(text) << std::endl;
  if (text == Answers.doneText) Answers.done = true;
  return style == MessageStyleYesNoQuestion ? MessageResultYes : MessageResultOk;
}

int RunCli(const std::vector<std::u16string>& arguments) {
  if (arguments.size() == 1 && (arguments[0] == u"--help" || arguments[0] == u"-h")) {
    std::cout << UsageText;
    return 0;
  }
  const bool encrypt = arguments.size() == 3 && arguments[0] == u"encrypt";
  const bool decrypt = arguments.size() == 3 && arguments[0] == u"decrypt";
  if (!encrypt && !decrypt) {
    std::cerr << UsageText;
    return 2;
  }

  ResetRunState();
  OperationMode = encrypt ? EncryptMode : DecryptMode;
  Answers = CliAnswers{{arguments[1], arguments[2]}, 0, encrypt ? EncryptionDoneText : DecryptionDoneText, false};
  RunSelectedOperation();
  return Answers.done ? 0 : 1;
}

}  // namespace kelvaris
