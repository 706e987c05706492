// The command-line front-end of the run sequences: the command is the
// confirmation, the two file dialogs are answered from the arguments, and
// every box goes to standard error as "title: text".
#include "cli/Cli.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "flows/ProgressText.h"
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

// One line on the terminal, rewritten in place and cleared before anything else is printed.
class ProgressLine {
 public:
  void Show(std::int64_t done, std::int64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::milliseconds(ProgressDelayMilliseconds)) return;
    if (width_ > 0 && now - shown_ < std::chrono::milliseconds(ProgressUpdateMilliseconds) && done < total) return;
    shown_ = now;
    const std::string text =
        ToDisplayUtf8(ProgressText(done, total, std::chrono::duration<double>(now - start_).count()));
    const std::size_t width = Columns(text);
    std::cerr << '\r' << text << std::string(width_ > width ? width_ - width : 0, ' ') << std::flush;
    width_ = std::max(width_, width);
  }
  void Clear() {
    if (width_ > 0) std::cerr << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    width_ = 0;
  }

 private:
  // Characters on the screen: UTF-8 continuation bytes take no column.
  static std::size_t Columns(const std::string& text) {
    std::size_t columns = 0;
    for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return columns;
  }

  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shown_;
  std::size_t width_ = 0;
};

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

// Progress only where a person watches: scripts see exactly the message lines.
PadOutcome RunWithProgress(std::u16string_view, const ProgressWork& work) {
  if (!StandardErrorIsTerminal()) return work({});
  ProgressLine line;
  const PadOutcome outcome = work([&](std::int64_t done, std::int64_t total) { line.Show(done, total); });
  line.Clear();
  return outcome;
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
