// The command-line front-end of the run sequences: the command is the
// confirmation, the two file dialogs are answered from the arguments, and of
// the dialogue only the outcome is printed: success as one line on standard
// output, a refusal or failure on standard error with the file it is about.
// It also makes key files, which the window programs leave to the user.
#include "cli/Cli.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "cli/CliVersion.h"
#include "flows/Messages.h"
#include "flows/OutcomeMessages.h"
#include "flows/ProgressText.h"
#include "flows/RunSelectedOperation.h"
#include "pad/KeyFile.h"
#include "pad/PadFile.h"
#include "pad/PadTransform.h"
#include "pad/PathText.h"
#include "pad/Seal.h"
#include "pad/SystemPath.h"
#include "services/DialogServices.h"

namespace kelvaris {
namespace {

constexpr const char* HelpText =
    "Aufruf: kelvaris-cli [-q] encrypt DATEI SCHLÜSSEL\n"
    "        kelvaris-cli [-q] [--ohne-siegel] decrypt DATEI.kelvaris SCHLÜSSEL\n"
    "        kelvaris-cli [-q] key SCHLÜSSEL --for DATEI\n"
    "        kelvaris-cli [-q] key SCHLÜSSEL GRÖSSE\n"
    "        kelvaris-cli --help | --version\n"
    "Statt encrypt, decrypt und key geht auch verschlüsseln, entschlüsseln und\n"
    "schlüssel.\n"
    "\n"
    "Ver- und entschlüsselt einzelne Dateien mit einem Einmalschlüssel\n"
    "(One-Time-Pad): jedes Byte der Datei wird mit einem Byte der Schlüsseldatei\n"
    "verknüpft (XOR).\n"
    "\n"
    "  encrypt  schreibt DATEI.kelvaris; DATEI selbst bleibt, wie sie ist. Eine\n"
    "           leere DATEI verschlüsselt es nicht und rührt nichts an\n"
    "           (Rückgabewert 0).\n"
    "  decrypt  schreibt DATEI, den Namen ohne \".kelvaris\" am Ende (auch\n"
    "           \".KELVARIS\"); eine vorhandene Datei dieses Namens wird ersetzt.\n"
    "           Einen Namen, der nicht auf .kelvaris endet, lehnt es ab, ohne\n"
    "           etwas zu schreiben, ebenso ein Ziel, das auf .kelkey, .kelvaris\n"
    "           oder .siegel endet.\n"
    "  key      schreibt eine neue Schlüsseldatei aus dem Zufallsgenerator des\n"
    "           Systems, mit --for 32 Bytes länger als DATEI, sonst GRÖSSE Bytes\n"
    "           (123, 64K, 10M, 2G; K, M, G = 1024, 1024², 1024³). Eine\n"
    "           vorhandene Datei wird nie ersetzt.\n"
    "  -q       bei Erfolg (und bei einer leeren DATEI) nichts ausgeben\n"
    "  --ohne-siegel  decrypt entschlüsselt ungeprüft, ohne nach dem Siegel zu\n"
    "           sehen\n"
    "  --       was folgt, ist keine Option mehr, auch wenn es mit - beginnt\n"
    "\n"
    "Siegel: Ist der Schlüssel (K Bytes) mindestens 32 Bytes länger als DATEI\n"
    "(key --for macht ihn genau so lang), schreibt encrypt neben DATEI.kelvaris\n"
    "das Siegel DATEI.kelvaris.siegel, mit den letzten 32 Bytes des Schlüssels\n"
    "als Einmalschlüssel. Geben Sie beide Dateien zusammen weiter. decrypt prüft\n"
    "das Siegel und schreibt nur, wenn Schlüssel und Datei genau das ergeben, was\n"
    "versiegelt wurde: ein falscher oder beschädigter Schlüssel und eine\n"
    "veränderte Datei werden abgelehnt, auch von jemandem, der Teile des Klartexts\n"
    "kennt. Eine Fälschung gelingt je Versuch höchstens mit Wahrscheinlichkeit\n"
    "8·⌈(K-32+8)/16⌉/2^106 (etwa 2^-77 bei 1 GiB Schlüssel), in q Versuchen mit\n"
    "q-mal so viel, solange der Schlüssel zufällig, geheim und nur für diese\n"
    "Datei ist. 22 Bits des Siegelschlüssels löscht Poly1305; ein dort gekipptes\n"
    "Bit bemerkt das Siegel nicht (die Ausgabe bleibt richtig). Ohne Siegel lehnt\n"
    "decrypt immer ab; --ohne-siegel entschlüsselt dann ungeprüft. Siegel im\n"
    "älteren Format KELVARIS-SIEGEL1 prüft decrypt nicht mehr und lehnt sie ab.\n"
    "Über einen Schlüssel, der mit der Datei kam, sagt das Siegel nichts: Wer ihn\n"
    "geliefert hat, kann ein passendes Siegel machen. Einen aus dem Internet\n"
    "geladenen Schlüssel nennt kelvaris-cli auf der Standardfehlerausgabe.\n"
    "\n"
    "Ein Schlüssel, eine Datei: Wer zwei mit demselben Schlüssel verschlüsselte\n"
    "Dateien hat, kann sie verknüpfen, und der Schlüssel fällt heraus; Siegel\n"
    "kann er dann für beide fälschen. Erzeugen Sie für jede Datei einen neuen mit\n"
    "\"kelvaris-cli key DATEI.kelkey --for DATEI\"; die Endung .kelkey zeigt die\n"
    "Schlüsselauswahl der Fensterprogramme an.\n"
    "\n"
    "Bei Erfolg steht eine Zeile auf der Standardausgabe (\"bericht.pdf.kelvaris:\n"
    "verschlüsseln fertig.\"), jede Ablehnung und jeder Fehler als\n"
    "\"kelvaris-cli: ...\" auf der Standardfehlerausgabe. Ein Dateiname mit anderen\n"
    "Zeichen als Buchstaben, Ziffern und ._-+,/:@% erscheint darin (außer unter\n"
    "Windows) in der Form '...' der Shell, einer mit Steuer- oder Formatzeichen\n"
    "oder Bytes, die kein UTF-8 sind, in der Form $'...' (\\n, \\t, \\r, \\ooo,\n"
    "\\xHH, \\uHHHH; \\\\ und \\' für \\ und '): Jede Meldung bleibt eine Zeile, und\n"
    "zwei Namen sehen nie gleich aus.\n"
    "Rückgabewert: 0 fertig, 1 abgelehnt oder fehlgeschlagen, 2 falscher Aufruf.\n"
    "Strg+C bricht sauber ab; das Programm endet dann durch dieses Signal.\n";

// One command: its files, what the dialogs answer, and what the boxes told.
struct CliRun {
  std::u16string source;
  std::u16string key;
  std::u16string target;                    // what the command writes: the result, or the new key
  std::vector<std::u16string> dialogPaths;  // source, then key
  std::size_t dialogsShown = 0;
  bool quiet = false;
  bool succeeded = false;
  bool failed = false;
  bool aborted = false;
  bool placed = false;  // a result is in place: the run is never reported as stopped
  RunState state;       // the dialogue's, as a window program's
};

CliRun Run;

// The command line in the dialogs' place: the dialogs answer with the command's paths, the
// boxes become lines, and what they told decides the exit status.
class CliServices final : public DialogServices {
 public:
  std::u16string ShowOpenFileDialog(std::u16string_view title, std::u16string_view filter) override;
  // No command asks where to save.
  std::u16string ShowSaveFileDialog(std::u16string_view, std::u16string_view, std::u16string_view) override {
    return {};
  }
  MessageAnswer ShowMessageBox(const Message& message) override;
  PadOutcome RunWithProgress(std::u16string_view caption, const ProgressWork& work) override;
};

CliServices Services;

// A format or separator character: invisible, or it reorders or breaks the line a terminal shows.
bool IsFormatCharacter(char32_t c) {
  return c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// A byte of a name that is no UTF-8 (PathText.h: U+DC80..U+DCFF), or another lone half of a pair.
bool IsLoneSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void AppendUtf8(std::string& text, char32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  } else if (c < 0x10000) {
    text += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
             static_cast<char>(0x80 | (c & 0x3F))};
  } else {
    text += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
             static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  }
}

// A backslash and `kind` (none for octal), then `digits` digits of `value`: \ooo, \xHH, \uHHHH.
void AppendEscape(std::string& text, char kind, unsigned value, int digits) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  const bool octal = kind == 'o';
  text += '\\';
  if (!octal) text += kind;
  for (int digit = digits - 1; digit >= 0; --digit) {
    text += octal ? static_cast<char>('0' + ((value >> (3 * digit)) & 7)) : Hex[(value >> (4 * digit)) & 0xF];
  }
}

std::vector<char32_t> CodePoints(std::u16string_view text) {
  std::vector<char32_t> points;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char16_t c = text[at];
    if (c >= 0xD800 && c <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
      points.push_back(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[at + 1] - 0xDC00));
      ++at;
    } else {
      points.push_back(c);
    }
  }
  return points;
}

// A name as a piece of one line that no other name prints alike, in the forms of the shell
// (bash and zsh take them back as the same name): as it is where it holds only letters, digits,
// the plain characters and other printable characters beyond ASCII; else in '...'; and where it
// holds a control or format character or a byte that is no UTF-8, in $'...' with \t, \n, \r,
// \ooo for the bytes of other control characters, \xHH for a byte that is no UTF-8, \uHHHH for
// a format character, and \\ and \' for \ and '.
std::string Shown(std::u16string_view path) {
  const std::vector<char32_t> points = CodePoints(path);
  bool quoted = points.empty();
  bool escaped = false;
  for (const char32_t c : points) {
    if (IsControl(c) || IsFormatCharacter(c) || IsLoneSurrogate(c)) {
      escaped = true;
    } else if (c < 0x80 && !std::isalnum(static_cast<unsigned char>(c)) &&
               PlainNameCharacters().find(static_cast<char16_t>(c)) == std::u16string_view::npos) {
      quoted = true;
    }
  }
  std::string shown;
  if (!escaped) {
    for (const char32_t c : points) {
      if (c == '\'' && quoted) {
        shown += "'\\''";
      } else {
        AppendUtf8(shown, c);
      }
    }
    return quoted ? "'" + shown + "'" : shown;
  }
  shown = "$'";
  for (const char32_t c : points) {
    if (c == '\t') {
      shown += "\\t";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\\' || c == '\'') {
      shown += {'\\', static_cast<char>(c)};
    } else if (IsControl(c)) {
      std::string bytes;
      AppendUtf8(bytes, c);
      for (const char byte : bytes) AppendEscape(shown, 'o', static_cast<unsigned char>(byte), 3);
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      AppendEscape(shown, 'x', c & 0xFF, 2);
    } else if (IsFormatCharacter(c) || IsLoneSurrogate(c)) {
      AppendEscape(shown, 'u', static_cast<unsigned>(c), 4);
    } else {
      AppendUtf8(shown, c);
    }
  }
  return shown + "'";
}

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
    const std::size_t room = Room();
    const std::string text =
        Fitted(ToDisplayUtf8(ProgressText(done, total, std::chrono::duration<double>(now - start_).count())), room);
    const std::size_t width = Columns(text);
    const std::size_t blanks = std::min(width_, room) > width ? std::min(width_, room) - width : 0;
    std::cerr << '\r' << text << std::string(blanks, ' ') << std::flush;
    width_ = std::max(width_, width);
  }

  void Clear() {
    // A signal may have cut a write of the line short; the message after it must still appear.
    std::cerr.clear();
    if (width_ > 0) std::cerr << '\r' << std::string(std::min(width_, Room()), ' ') << '\r' << std::flush;
    width_ = 0;
  }

  // A line that reaches the terminal's last column wraps (a Windows console wraps at once),
  // and the carriage return would then go back only to the start of its last row.
  static std::size_t Room() {
    const std::size_t columns = TerminalColumns();
    return columns > 1 ? columns - 1 : std::numeric_limits<std::size_t>::max();
  }

  // The line within `room` columns: its last parts go first, then what still does not fit.
  static std::string Fitted(std::string text, std::size_t room) {
    constexpr std::string_view Separator = " – ";
    while (Columns(text) > room) {
      const std::size_t part = text.rfind(Separator);
      if (part == std::string::npos) {
        text.resize(ByteOfColumn(text, room));
        break;
      }
      text.resize(part);
    }
    return text;
  }

  // Characters on the screen: UTF-8 continuation bytes take no column.
  static std::size_t Columns(const std::string& text) {
    std::size_t columns = 0;
    for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return columns;
  }

  // Where the character at `column` starts; the length where the text is shorter.
  static std::size_t ByteOfColumn(const std::string& text, std::size_t column) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && column-- == 0) return at;
    }
    return text.size();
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

std::u16string CliServices::ShowOpenFileDialog(std::u16string_view, std::u16string_view) {
  if (Run.dialogsShown >= Run.dialogPaths.size()) return {};
  const std::u16string& path = Run.dialogPaths[Run.dialogsShown++];
  if (path.size() > LongestCommandPath()) {
    std::cerr << "kelvaris-cli: " << Shown(path) << ": Der Pfad ist länger als " << LongestCommandPath()
              << " Zeichen.\n";
    Run.failed = true;
    return {};
  }
  return path;
}

// Progress only where a person watches: scripts see exactly the message lines.
PadOutcome CliServices::RunWithProgress(std::u16string_view, const ProgressWork& work) {
  ProgressLine line;
  return work(line.Sink());
}

namespace {

std::string FilesOf(Concerns concerns) {
  switch (concerns) {
    case Concerns::Source:
      return Shown(Run.source);
    case Concerns::Key:
      return Shown(Run.key);
    case Concerns::Target:
      return Shown(Run.target);
    case Concerns::SourceAndKey:
      return Shown(Run.source) + ", " + Shown(Run.key);
    case Concerns::Nothing:
      break;
  }
  return {};
}

// "file: text", or the text alone where no file is known.
std::string Line(Concerns concerns, const std::string& text) {
  const std::string files = FilesOf(concerns);
  return files.empty() ? text : files + ": " + text;
}

// The window's completion texts start a line below with "... ".
std::u16string_view WithoutLead(std::u16string_view text) {
  return text.substr(std::min(text.find_first_not_of(u"\n. "), text.size()));
}

std::u16string_view FirstParagraph(std::u16string_view text) { return text.substr(0, text.find(u"\n\n")); }

// The success line, one line also where the window's text has what the seal adds.
std::string SuccessLine(const Message& message) {
  std::string line = ToDisplayUtf8(WithoutLead(TextOf(message.id)));
  // The line names the result already: of what to send, only the seal is new.
  if (message.note != MessageId::SealChecked && message.note != MessageId::SendSealed) return line;
  if (line.ends_with('.')) line.pop_back();
  if (message.note == MessageId::SealChecked) return line + ", Siegel geprüft";
  return line + ", Siegel " + Shown(SealPathFor(Run.target));
}

}  // namespace

// The command was the confirmation: acknowledgements and the question stay silent.
MessageAnswer CliServices::ShowMessageBox(const Message& message) {
  if (message.outcome == MessageOutcome::Step) {
    if (message.id == MessageId::KeyFromInternet) {
      // The command was the consent; what the window would ask is said, and the run goes on.
      ProgressLine::ClearActive();
      std::cerr << "kelvaris-cli: " << Line(message.concerns, ToDisplayUtf8(FirstParagraph(message.text))) << std::endl;
    }
    return IsQuestion(message.kind) ? MessageAnswer::Yes : MessageAnswer::Ok;
  }
  ProgressLine::ClearActive();
  if (message.outcome == MessageOutcome::Success) {
    Run.succeeded = true;
    Run.placed = true;
    if (!Run.quiet) std::cout << Line(message.concerns, SuccessLine(message)) << std::endl;
    return MessageAnswer::Ok;
  }
  Run.failed = true;
  if (message.outcome == MessageOutcome::Placed) Run.placed = true;
  if (message.outcome == MessageOutcome::Cancelled) Run.aborted = true;
  std::cerr.clear();
  std::u16string text = message.text;
  if (message.id == MessageId::SealOutdated) {
    text += u' ';
    text += TextOf(MessageId::UncheckedHint);
  }
  std::cerr << "kelvaris-cli: " << Line(message.concerns, ToDisplayUtf8(text)) << std::endl;
  return MessageAnswer::Ok;
}

namespace {

int UsageError(std::string_view reason) {
  std::cerr << "kelvaris-cli: " << reason << "\nAufruf und Befehle: kelvaris-cli --help\n";
  return 2;
}

// Within „“ a text needs no quotes of the shell's, only the $'...' form where it has what a
// terminal would act on.
std::string Quoted(std::u16string_view text) {
  const std::string shown = Shown(text);
  return "„" + (shown.starts_with("$'") ? shown : ToDisplayUtf8(text)) + "“";
}

// The sequence takes an empty path for a cancelled dialog, which ends it without a word.
constexpr std::string_view EmptyNameReason = "leerer Dateiname";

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

// The key command, its arguments after the command word: 0 when the key is complete, else as RunCli says.
int RunKeyCommand(std::u16string_view command, std::span<const std::u16string> arguments) {
  const bool forFile = arguments.size() == 3 && arguments[1] == u"--for";
  if (arguments.size() == 2 && arguments[1] == u"--for") return UsageError("nach --for fehlt die Datei");
  if (arguments.size() != 2 && !forFile) {
    return UsageError(Quoted(command) + " erwartet SCHLÜSSEL --for DATEI oder SCHLÜSSEL GRÖSSE");
  }
  if (arguments[0].empty() || (forFile && arguments[2].empty())) return UsageError(EmptyNameReason);
  Run.key = arguments[0];
  Run.target = Run.key;
  std::int64_t length = 0;
  if (forFile) {
    Run.source = arguments[2];
    PadFile file;
    if (!file.OpenForReading(Run.source) || file.Size() < 0) {
      Services.ShowMessageBox(MessageOf(MessageId::SourceNotOpened));
      return 1;
    }
    // A key of no bytes protects nothing; the pad, then the seal's one-time key.
    length = file.Size();
    if (length == 0) return UsageError(Shown(Run.source) + ": die Datei ist leer");
    length += SealKeySize;
  } else {
    length = ParseKeySize(arguments[1]);
    if (length <= 0) {
      return UsageError("Größe " + Quoted(arguments[1]) + " nicht verstanden: erlaubt sind z. B. 123, 64K, 10M, 2G");
    }
  }
  ProgressLine line;
  ShowKeyOutcome(Services, MakeKeyFile(Run.key, length, line.Sink()));
  return Run.succeeded && !Run.failed ? 0 : 1;
}

// The encrypt and decrypt commands, through the window's own sequence. Decryption drops the
// suffix from the name, so a name without it is refused before anything is written.
int RunTransformCommand(Operation mode, std::span<const std::u16string> arguments) {
  Run.state.OperationMode = mode;
  // On Windows a short name ("BERI~QEQ.KEL") is checked and derived from as the file's own.
  Run.source = SystemPath(arguments[0]);
  Run.key = SystemPath(arguments[1]);
  const bool encrypt = mode == Operation::Encrypt;
  if (!encrypt && !EndsWithEncryptedSuffixInAnyCase(Run.source)) {
    Services.ShowMessageBox(MessageOf(MessageId::NotEncryptedName));
    return 1;
  }
  if (!encrypt && Run.source.size() == EncryptedFileSuffix.size()) {
    Services.ShowMessageBox(MessageOf(MessageId::NoNameBeforeSuffix));
    return 1;
  }
  Run.target = encrypt ? EncryptionTargetFor(Run.source) : DecryptionTargetFor(Run.source);
  Run.dialogPaths = {Run.source, Run.key};
  RunSelectedOperation(Run.state, Services);
  return Run.succeeded && !Run.failed ? 0 : 1;
}

// A run stopped by a signal ends with "ABBRUCH!", once, and 128 + the signal number,
// which the platform's entry point may turn into a death by that signal. A signal that
// came after the last look at it still ends the program so, after the true message.
int StatusAfterStop(int status) {
  const int signalNumber = StopSignal.load();
  if (signalNumber == 0) return status;
  if (!Run.aborted && !Run.placed) Services.ShowMessageBox(MessageOf(MessageId::Aborted));
  return 128 + signalNumber;
}

// The German command words are the same commands.
std::u16string_view CommandNamed(std::u16string_view word) {
  if (word == u"verschlüsseln") return u"encrypt";
  if (word == u"entschlüsseln") return u"decrypt";
  if (word == u"schlüssel") return u"key";
  return word;
}

int RunCommand(std::span<const std::u16string> arguments) {
  if (arguments.empty()) return UsageError("kein Befehl angegeben");
  const std::u16string_view command = CommandNamed(arguments[0]);
  const auto rest = arguments.subspan(1);
  if (command == u"encrypt" || command == u"decrypt") {
    const bool encrypt = command == u"encrypt";
    if (rest.size() != 2) {
      return UsageError(Quoted(arguments[0]) +
                        (encrypt ? " erwartet DATEI SCHLÜSSEL" : " erwartet DATEI.kelvaris SCHLÜSSEL"));
    }
    if (rest[0].empty() || rest[1].empty()) return UsageError(EmptyNameReason);
    return StatusAfterStop(RunTransformCommand(encrypt ? Operation::Encrypt : Operation::Decrypt, rest));
  }
  if (command == u"key") return StatusAfterStop(RunKeyCommand(arguments[0], rest));
  return UsageError("unbekannter Befehl " + Quoted(command));
}

}  // namespace

int RunCli(const std::vector<std::u16string>& arguments) {
  Run = CliRun{};
  Run.state.DecryptionSealRole = SealRole::Require;
  // An empty file has nothing to encrypt: said so, and nothing is touched, an older result and
  // its seal included.
  Run.state.EncryptionEmptyResult = EmptyResult::Untouched;
  // Options anywhere on the line; "--" ends them. "--for" belongs to the key command, and
  // "-5" is a size, if a wrong one.
  std::vector<std::u16string> rest;
  bool help = false;
  bool version = false;
  bool optionsEnded = false;
  for (const std::u16string& argument : arguments) {
    const bool option = argument.size() > 1 && argument[0] == u'-' && !(argument[1] >= u'0' && argument[1] <= u'9');
    if (optionsEnded || !option || argument == u"--for") {
      rest.push_back(argument);
    } else if (argument == u"--") {
      optionsEnded = true;
    } else if (argument == u"-q" || argument == u"--quiet") {
      Run.quiet = true;
    } else if (argument == u"--ohne-siegel") {
      Run.state.DecryptionSealRole = SealRole::None;
    } else if (argument == u"--help" || argument == u"-h") {
      help = true;
    } else if (argument == u"--version") {
      version = true;
    } else {
      return UsageError("unbekannte Option " + Quoted(argument));
    }
  }
  if (help) {
    std::cout << HelpText;
    return 0;
  }
  if (version) {
    std::cout << "kelvaris-cli " << CliVersion << '\n';
    return 0;
  }
  return RunCommand(rest);
}

}  // namespace kelvaris
