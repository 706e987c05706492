// The command-line front-end of the run sequences: the command is the
// confirmation, the two file dialogs are answered from the arguments, and
// every box goes to standard error as "title: text".
#include "cli/Cli.h"

#include <iostream>

#include "flows/RunSelectedOperation.h"
#include "pad/PadTransform.h"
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

constexpr std::u16string_view AbortText = u"ABBRUCH!";

struct CliAnswers {
  std::vector<std::u16string> dialogPaths;  // source, then key
  std::size_t dialogsShown = 0;
  std::u16string_view doneText;
  bool done = false;
  bool aborted = false;
};

CliAnswers Answers;

}  // namespace

std::atomic<int> StopSignal{0};

// Only lock-free atomics: this runs inside a signal handler.
void RequestStop(int signalNumber) {
  StopSignal.store(signalNumber);
  PadCancelRequested.store(true);
}

std::u16string ShowOpenFileDialog(std::u16string_view, std::u16string_view) {
  if (Answers.dialogsShown >= Answers.dialogPaths.size()) return {};
  const std::u16string& path = Answers.dialogPaths[Answers.dialogsShown++];
  if (path.size() > MaxPathCharacters) {
    std::cerr << "kelvaris-cli: path longer than " << MaxPathCharacters << " characters: " << ToDisplayUtf8(path)
              << '\n';
    return {};
  }
  return path;
}

int ShowMessageBox(std::u16string_view title, std::u16string_view text, unsigned style) {
  std::cerr << ToDisplayUtf8(title) << ": " << ToDisplayUtf8(text) << std::endl;
  if (text == Answers.doneText) Answers.done = true;
  if (text == AbortText) Answers.aborted = true;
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
  if (Answers.done) return 0;
  if (const int signalNumber = StopSignal.load(); signalNumber != 0) {
    if (!Answers.aborted) ShowMessageBox(u"Information", AbortText, MessageStyleWarning);
    return 128 + signalNumber;
  }
  return 1;
}

}  // namespace kelvaris
