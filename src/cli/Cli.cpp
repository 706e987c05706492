// The command-line front-end of the run sequences: the command is the
// confirmation, the two file dialogs are answered from the arguments, and
// every box goes to standard error as "title: text". It also makes key files,
// which the window programs leave to the user.
#include "cli/Cli.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <limits>

#include "flows/OutcomeMessages.h"
#include "flows/ProgressText.h"
#include "flows/RunSelectedOperation.h"
#include "pad/KeyFile.h"
#include "pad/PadFile.h"
#include "pad/PadTransform.h"
#include "pad/PathText.h"
#include "pad/Seal.h"
#include "services/DialogServices.h"

namespace kelvaris {
namespace {

constexpr const char* Synopsis =
    "Usage: kelvaris-cli encrypt SOURCE KEY\n"
    "       kelvaris-cli decrypt SOURCE KEY\n"
    "       kelvaris-cli key KEYFILE SIZE\n"
    "       kelvaris-cli key KEYFILE --for FILE\n";

constexpr const char* HelpText =
    "\n"
    "encrypt writes SOURCE.kelvaris, the XOR of SOURCE with the first bytes of KEY.\n"
    "decrypt writes SOURCE without its last nine characters (\".kelvaris\").\n"
    "key writes a new key file of SIZE bytes, or as long as FILE, from the system's\n"
    "random generator. SIZE is a whole number, optionally followed by K, M or G\n"
    "(1024, 1024^2, 1024^3): 123, 64K, 10M, 2G. An existing KEYFILE is never replaced.\n"
    "Name key files with the suffix \".kelkey\", which the window programs list.\n"
    "\n"
    "Never use one key file for two files: every run starts at the key's first byte.\n"
    "key --for adds 32 bytes, which seal the file: decrypt refuses a wrong key or a changed file.\n"
    "Exit status: 0 when the target is complete, 1 on a refusal or failure, 2 on a usage error.\n"
    "A signal (Ctrl+C) stops a run cleanly, and the program then ends by that signal.\n";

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
  ProgressLine() : shown_(StandardErrorIsTerminal()) { Active = this; }
  ~ProgressLine() {
    Clear();
    Active = nullptr;
  }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Where the work reports; nothing at all where nobody watches.
  PadProgressSink Sink() {
    if (!shown_) return {};
    return [this](std::int64_t done, std::int64_t total) { Show(done, total); };
  }

  static void ClearActive() {
    if (Active) Active->Clear();
  }

 private:
  void Show(std::int64_t done, std::int64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::milliseconds(ProgressDelayMilliseconds)) return;
    if (width_ > 0 && now - lastShown_ < std::chrono::milliseconds(ProgressUpdateMilliseconds) && done < total) return;
    lastShown_ = now;
    const std::string text =
        ToDisplayUtf8(ProgressText(done, total, std::chrono::duration<double>(now - start_).count()));
    const std::size_t width = Columns(text);
    std::cerr << '\r' << text << std::string(width_ > width ? width_ - width : 0, ' ') << std::flush;
    width_ = std::max(width_, width);
  }

  void Clear() {
    // A signal may have cut a write of the line short; the message after it must still appear.
    std::cerr.clear();
    if (width_ > 0) std::cerr << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    width_ = 0;
  }

  // Characters on the screen: UTF-8 continuation bytes take no column.
  static std::size_t Columns(const std::string& text) {
    std::size_t columns = 0;
    for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return columns;
  }

  static inline ProgressLine* Active = nullptr;
  bool shown_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastShown_;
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
  ProgressLine line;
  return work(line.Sink());
}

int ShowMessageBox(std::u16string_view title, std::u16string_view text, unsigned style) {
  ProgressLine::ClearActive();
  std::cerr.clear();
  std::cerr << ToDisplayUtf8(title) << ": " << ToDisplayUtf8(text) << std::endl;
  if (text == Answers.doneText) Answers.done = true;
  if (text == AbortText) Answers.aborted = true;
  return style == MessageStyleYesNoQuestion ? MessageResultYes : MessageResultOk;
}

namespace {

int UsageError() {
  std::cerr << Synopsis << "Try 'kelvaris-cli --help' for more.\n";
  return 2;
}

// A whole positive number of bytes, optionally times 1024 (K), 1024² (M) or
// 1024³ (G); 0 for anything else, an overflow included.
std::int64_t ParseKeySize(std::u16string_view text) {
  int shift = 0;
  if (!text.empty()) {
    const std::u16string_view units = u"KMG";
    if (const auto unit = units.find(text.back()); unit != std::u16string_view::npos) {
      shift = 10 * static_cast<int>(unit + 1);
      text.remove_suffix(1);
    }
  }
  if (text.empty()) return 0;
  constexpr std::int64_t Largest = std::numeric_limits<std::int64_t>::max();
  std::int64_t number = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return 0;
    const int digit = c - u'0';
    if (number > (Largest - digit) / 10) return 0;
    number = number * 10 + digit;
  }
  return number <= (Largest >> shift) ? number << shift : 0;
}

// The key command: 0 when the key is complete, else as RunCli says.
int RunKeyCommand(const std::vector<std::u16string>& arguments) {
  std::int64_t length = 0;
  if (arguments.size() == 3) {
    length = ParseKeySize(arguments[2]);
  } else if (arguments.size() == 4 && arguments[2] == u"--for") {
    PadFile file;
    length = file.OpenForReading(arguments[3]) ? file.Size() : -1;
    if (length < 0) {
      ShowMessageBox(u"Information", u"Die Quelldatei kann nicht geöffnet werden.", MessageStyleWarning);
      return 1;
    }
    if (length > 0) length += SealKeySize;  // the pad, then the seal's one-time key
  }
  // A key of no bytes protects nothing.
  if (length <= 0) return UsageError();
  ProgressLine line;
  const KeyOutcome outcome = MakeKeyFile(arguments[1], length, line.Sink());
  return ShowKeyOutcome(outcome) == KeyOutcome::Complete ? 0 : 1;
}

// A run stopped by a signal ends with "ABBRUCH!", once, and 128 + the signal number,
// which the platform's entry point may turn into a death by that signal.
int StatusAfterStop(int status) {
  const int signalNumber = StopSignal.load();
  if (status == 0 || signalNumber == 0) return status;
  if (!Answers.aborted) ShowMessageBox(u"Information", AbortText, MessageStyleWarning);
  return 128 + signalNumber;
}

}  // namespace

int RunCli(const std::vector<std::u16string>& arguments) {
  if (arguments.size() == 1 && (arguments[0] == u"--help" || arguments[0] == u"-h")) {
    std::cout << Synopsis << HelpText;
    return 0;
  }
  if (!arguments.empty() && arguments[0] == u"key" && (arguments.size() == 3 || arguments.size() == 4)) {
    Answers = CliAnswers{};
    return StatusAfterStop(RunKeyCommand(arguments));
  }
  const bool encrypt = arguments.size() == 3 && arguments[0] == u"encrypt";
  const bool decrypt = arguments.size() == 3 && arguments[0] == u"decrypt";
  if (!encrypt && !decrypt) return UsageError();

  ResetRunState();
  OperationMode = encrypt ? EncryptMode : DecryptMode;
  Answers = CliAnswers{{arguments[1], arguments[2]}, 0, encrypt ? EncryptionDoneText : DecryptionDoneText, false};
  RunSelectedOperation();
  return StatusAfterStop(Answers.done ? 0 : 1);
}

}  // namespace kelvaris
