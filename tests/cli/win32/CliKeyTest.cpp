// kelvaris-cli.exe under Wine: the key command of the real program, with the
// real generator, on real files.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/TestFiles.h"
#include "support/win32/Links.h"
#include "support/win32/ZoneMarks.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~OwnedHandle() { Close(); }
  void Close() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE* Put() { return &handle_; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

struct CliResult {
  DWORD status = STILL_ACTIVE;
  std::string out;  // without carriage returns, as both outputs
  std::string err;
};

// All of what the program writes to `handle`, once it has ended.
std::string Drained(HANDLE handle) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  std::erase(text, '\r');
  return text;
}

std::wstring WinePath(const std::string& unixPath) {
  std::wstring path = L"Z:";
  for (const char c : unixPath) path.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
  return path;
}

CliResult RunCli(const std::wstring& arguments) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  OwnedHandle outRead;
  OwnedHandle outWrite;
  OwnedHandle errRead;
  OwnedHandle errWrite;
  // Pipes large enough for everything the program writes: they are read only after it ends.
  if (!CreatePipe(outRead.Put(), outWrite.Put(), &inherited, 1 << 16)) return {};
  if (!CreatePipe(errRead.Put(), errWrite.Put(), &inherited, 1 << 16)) return {};
  SetHandleInformation(outRead.Get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead.Get(), HANDLE_FLAG_INHERIT, 0);

  const std::wstring program = WinePath(KELVARIS_CLI_PATH);
  std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = outWrite.Get();
  startup.hStdError = errWrite.Get();
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &started)) {
    return {};
  }
  const OwnedHandle process(started.hProcess);
  CloseHandle(started.hThread);
  // Only the child may hold the writing ends, or the reading never ends.
  outWrite.Close();
  errWrite.Close();

  CliResult result;
  WaitForSingleObject(process.Get(), 60000);
  GetExitCodeProcess(process.Get(), &result.status);
  result.out = Drained(outRead.Get());
  result.err = Drained(errRead.Get());
  return result;
}

std::wstring Quoted(const fs::path& path) { return L"\"" + path.wstring() + L"\""; }

// A path as the program prints it.
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

bool PollUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(10);
  }
  return true;
}

class CliKeyTest : public ::testing::Test {
 protected:
  TempDir dir;
  const fs::path key = dir / L"Schlüssel.kelkey";
};

// A folder, a drive, a name of dots or a pattern in place of a file or key: a refusal and
// status 1, never a crash (a path that calls the path functions without end ran out of stack),
// and nothing written anywhere; a pattern is never expanded to some file that matches it.
TEST_F(CliKeyTest, FoldersDrivesDotsAndPatternsAreRefusedWithoutACrash) {
  fs::create_directory(dir / L"t3");
  WriteBytes(dir / L"0leer.txt", {});
  WriteBytes(dir / L"zbrief.txt", PatternBytes(100, 1));
  WriteBytes(dir / L"k.kelkey", PatternBytes(200, 2));
  const std::wstring folder = dir.Root().wstring();
  const std::wstring texts[] = {
      folder + L"\\t3\\",  folder + L"\\t3/",        L"C:\\",          L"C:", folder + L"\\...",
      folder + L"\\*.txt", folder + L"\\zbrief.tx?", folder + L"\\<a>"};
  const auto names = NamesIn(dir.Root());
  // Backslashes right before a closing quote are doubled, or the quote would be taken as text.
  const auto quoted = [](std::wstring text) {
    std::size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == L'\\') ++trailing;
    return L"\"" + text.append(trailing, L'\\') + L"\"";
  };
  for (const std::wstring& text : texts) {
    SCOPED_TRACE(Utf8(text));
    for (const std::wstring& arguments : {L"encrypt " + quoted(text) + L" " + quoted(folder + L"\\k.kelkey"),
                                          L"decrypt " + quoted(text) + L" " + quoted(folder + L"\\k.kelkey"),
                                          L"encrypt " + quoted(folder + L"\\zbrief.txt") + L" " + quoted(text)}) {
      const CliResult run = RunCli(arguments);
      EXPECT_EQ(run.status, 1u) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_TRUE(run.err.starts_with("kelvaris-cli: ")) << run.err;
    }
  }
  EXPECT_EQ(NamesIn(dir.Root()), names);
}

TEST_F(CliKeyTest, MakesAKeyOfTheAskedSizeAndNeverReplacesOne) {
  const CliResult made = RunCli(L"key " + Quoted(key) + L" 300K");
  EXPECT_EQ(made.status, 0u);
  EXPECT_EQ(made.out, Utf8(key) + ": Die Schlüsseldatei wurde angelegt.\n");
  EXPECT_EQ(made.err, "");
  ASSERT_EQ(fs::file_size(key), 300u << 10);
  const Bytes bytes = ReadBytes(key);

  const CliResult again = RunCli(L"key " + Quoted(key) + L" 10");
  EXPECT_EQ(again.status, 1u);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "kelvaris-cli: " + Utf8(key) + ": Die Schlüsseldatei existiert bereits.\n");
  EXPECT_EQ(ReadBytes(key), bytes);

  const CliResult unclear = RunCli(L"key " + Quoted(dir / "other") + L" 1.5M");
  EXPECT_EQ(unclear.status, 2u);
  EXPECT_EQ(unclear.err,
            "kelvaris-cli: Größe „1.5M“ nicht verstanden: erlaubt sind z. B. 123, 64K, 10M, 2G\n"
            "Aufruf und Befehle: kelvaris-cli --help\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Root()), fs::directory_iterator()), 1);
}

TEST_F(CliKeyTest, GeneratedKeyEncryptsAndSealsAFileAndDecryptsItBackUnlessChanged) {
  const fs::path source = dir / L"Bericht.pdf";
  const fs::path encrypted = dir / L"Bericht.pdf.kelvaris";
  const Bytes original = PatternBytes(70'000, 1);
  WriteBytes(source, original);

  ASSERT_EQ(RunCli(L"key " + Quoted(key) + L" --for " + Quoted(source)).status, 0u);
  // The pad, then the seal's one-time key.
  EXPECT_EQ(fs::file_size(key), original.size() + 32);
  const CliResult encryptedRun = RunCli(L"encrypt " + Quoted(source) + L" " + Quoted(key));
  ASSERT_EQ(encryptedRun.status, 0u);
  EXPECT_EQ(encryptedRun.out, Utf8(encrypted) + ": verschlüsseln fertig, Siegel " + Utf8(encrypted) + ".siegel\n");
  EXPECT_EQ(encryptedRun.err, "");
  EXPECT_EQ(ReadBytes(encrypted), XorReference(original, ReadBytes(key)));
  EXPECT_EQ(fs::file_size(dir / L"Bericht.pdf.kelvaris.siegel"), 32u);

  fs::remove(source);
  const CliResult decrypted = RunCli(L"-q decrypt " + Quoted(encrypted) + L" " + Quoted(key));
  ASSERT_EQ(decrypted.status, 0u);
  EXPECT_EQ(decrypted.out + decrypted.err, "");
  EXPECT_EQ(ReadBytes(source), original);

  Bytes changed = ReadBytes(encrypted);
  changed[35'000] ^= 0x04;
  WriteBytes(encrypted, changed);
  const CliResult mismatch = RunCli(L"decrypt " + Quoted(encrypted) + L" " + Quoted(key));
  EXPECT_EQ(mismatch.status, 1u);
  EXPECT_TRUE(
      mismatch.err.ends_with(": Der Schlüssel passt nicht zu dieser Datei, oder die Datei wurde verändert. "
                             "Es wurde nichts geschrieben.\n"))
      << mismatch.err;
  EXPECT_EQ(ReadBytes(source), original);

  const CliResult refused = RunCli(L"encrypt " + Quoted(source) + L" " + Quoted(dir / L"fehlt.kelkey"));
  EXPECT_EQ(refused.status, 1u);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "kelvaris-cli: " + Utf8(dir / L"fehlt.kelkey") + ": Die Schlüsseldatei ist zu kurz.\n");
}

// A marked download encrypted and decrypted again by the real program comes back marked;
// a key made for it has no mark, as it does not come from it.
// A short 8.3 alias is read as the long name: encrypt refuses it as the encrypted file it
// is, and decrypt finds the seal and names the result from the long name.
TEST_F(CliKeyTest, AShortNameIsTheLongOne) {
  const fs::path source = dir / L"Bericht über März.pdf";
  const fs::path encrypted = dir / L"Bericht über März.pdf.kelvaris";
  const Bytes plain = PatternBytes(2000, 31);
  WriteBytes(source, plain);
  ASSERT_EQ(RunCli(L"key " + Quoted(key) + L" --for " + Quoted(source)).status, 0u);
  ASSERT_EQ(RunCli(L"encrypt " + Quoted(source) + L" " + Quoted(key)).status, 0u);
  fs::remove(source);
  wchar_t shortName[MAX_PATH] = {};
  const DWORD length = GetShortPathNameW(encrypted.c_str(), shortName, MAX_PATH);
  if (length == 0 || length >= MAX_PATH || encrypted.wstring() == shortName) {
    GTEST_SKIP() << "this file system gives the file no short name";
  }

  const CliResult encryptedAgain = RunCli(L"encrypt " + Quoted(shortName) + L" " + Quoted(key));
  EXPECT_EQ(encryptedAgain.status, 1u);
  EXPECT_NE(encryptedAgain.err.find("verschlüsselte Datei nicht erlaubt"), std::string::npos) << encryptedAgain.err;

  const CliResult decrypted = RunCli(L"decrypt " + Quoted(shortName) + L" " + Quoted(key));
  EXPECT_EQ(decrypted.status, 0u) << decrypted.err;
  EXPECT_EQ(decrypted.out, Utf8(source) + ": entschlüsseln fertig, Siegel geprüft\n");
  EXPECT_EQ(ReadBytes(source), plain);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Root()), fs::directory_iterator()), 4);
}

// Windows drops a trailing blank or dot from a name: writing "x " would replace "x", and
// encrypting "a.txt." would read "a.txt".
TEST_F(CliKeyTest, ATargetNameThatWindowsWouldChangeIsRefusedAndTheOtherFileKept) {
  const Bytes other = PatternBytes(100, 21);
  WriteBytes(dir / L"x", other);
  WriteBytes(dir / L"y", other);
  const Bytes pad = PatternBytes(500, 22);
  WriteBytes(key, pad);
  struct Row {
    std::wstring arguments;
    fs::path kept;
    fs::path notMade = {};  // what the name Windows would make of it names
  };
  WriteBytes(dir / L"x .kelvaris", PatternBytes(100, 23));
  WriteBytes(dir / L"y..kelvaris", PatternBytes(100, 24));
  WriteBytes(dir / L"a.txt", other);
  const Row rows[] = {
      {L"--ohne-siegel decrypt " + Quoted(dir / L"x .kelvaris") + L" " + Quoted(key), dir / L"x"},
      {L"--ohne-siegel decrypt " + Quoted(dir / L"y..kelvaris") + L" " + Quoted(key), dir / L"y"},
      {L"key " + Quoted(dir / L"kx ") + L" 10", dir / L"x", dir / L"kx"},
      {L"key " + Quoted(dir / L"ky.") + L" 10", dir / L"y", dir / L"ky"},
      {L"encrypt " + Quoted(dir / L"a.txt.") + L" " + Quoted(key), dir / L"a.txt", dir / L"a.txt.kelvaris"},
      {L"encrypt " + Quoted(dir / L"a.txt ") + L" " + Quoted(key), dir / L"a.txt", dir / L"a.txt.kelvaris"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fs::path(row.arguments).string());
    const CliResult run = RunCli(row.arguments);
    EXPECT_EQ(run.status, 1u);
    EXPECT_NE(run.err, "");
    EXPECT_EQ(ReadBytes(row.kept), other);
    if (!row.notMade.empty()) {
      EXPECT_FALSE(fs::exists(row.notMade));
    }
  }
  EXPECT_EQ(ReadBytes(key), pad);
}

// A console of this process's own, which the program it starts writes to, and what it shows.
class OwnConsole {
 public:
  OwnConsole() {
    FreeConsole();
    if (!AllocConsole()) return;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    *screen_.Put() = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, OPEN_EXISTING, 0, nullptr);
  }
  ~OwnConsole() {
    screen_.Close();
    FreeConsole();
  }
  OwnConsole(const OwnConsole&) = delete;
  OwnConsole& operator=(const OwnConsole&) = delete;

  bool Made() const { return screen_.Get() != nullptr && screen_.Get() != INVALID_HANDLE_VALUE; }

  // The screen buffer's width, where its lines wrap.
  bool SetColumns(SHORT columns) {
    SMALL_RECT window{0, 0, static_cast<SHORT>(columns - 1), 20};
    return SetConsoleWindowInfo(screen_.Get(), TRUE, &window) &&
           SetConsoleScreenBufferSize(screen_.Get(), COORD{columns, 300});
  }

  // The program with both outputs on the screen; its process.
  HANDLE Start(const std::wstring& arguments) {
    const std::wstring program = WinePath(KELVARIS_CLI_PATH);
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = screen_.Get();
    startup.hStdError = screen_.Get();
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &started)) {
      return nullptr;
    }
    CloseHandle(started.hThread);
    return started.hProcess;
  }

  // Everything up to the cursor's row, row after row as the buffer holds them.
  std::wstring Text() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen_.Get(), &info)) return {};
    std::wstring shown(static_cast<std::size_t>(info.dwSize.X) * (info.dwCursorPosition.Y + 1), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(screen_.Get(), shown.data(), static_cast<DWORD>(shown.size()), COORD{0, 0}, &read);
    shown.resize(read);
    return shown;
  }

  // The rows that show anything, without the blanks at their ends.
  std::vector<std::wstring> Rows() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen_.Get(), &info)) return {};
    const std::wstring text = Text();
    std::vector<std::wstring> rows;
    for (std::size_t at = 0; at < text.size(); at += info.dwSize.X) {
      std::wstring row = text.substr(at, info.dwSize.X);
      row.erase(row.find_last_not_of(L' ') + 1);
      if (!row.empty()) rows.push_back(row);
    }
    return rows;
  }

 private:
  OwnedHandle screen_;
};

DWORD ExitStatusOf(HANDLE process) {
  WaitForSingleObject(process, 60000);
  DWORD status = STILL_ACTIVE;
  GetExitCodeProcess(process, &status);
  return status;
}

// In a console the umlauts arrive as characters whatever its code page, and the code page
// is left as it was found.
TEST_F(CliKeyTest, AConsoleShowsTheUmlautsAndKeepsItsCodePage) {
  OwnConsole console;
  if (!console.Made()) GTEST_SKIP() << "no console can be made here (error " << GetLastError() << ")";
  ASSERT_TRUE(SetConsoleOutputCP(850));
  const OwnedHandle process(console.Start(L"key " + Quoted(key) + L" 10"));
  ASSERT_TRUE(process.Get());
  const DWORD status = ExitStatusOf(process.Get());

  const std::wstring shown = console.Text();
  EXPECT_EQ(status, 0u);
  EXPECT_NE(shown.find(L"Die Schlüsseldatei wurde angelegt."), std::wstring::npos) << fs::path(shown).string();
  EXPECT_NE(shown.find(key.filename().wstring()), std::wstring::npos);
  EXPECT_EQ(GetConsoleOutputCP(), 850u);
}

BOOL WINAPI PassOnCtrlC(DWORD event) { return event == CTRL_C_EVENT; }

// Stopped by Ctrl+C while its progress line shows, the program leaves its message on the
// screen and nothing of the line: also in a console narrower than the line would be,
// where a line that wrapped would keep its first row.
TEST_F(CliKeyTest, AStoppedProgressLineIsClearedToItsEnd) {
  for (const SHORT columns : {80, 30}) {
    SCOPED_TRACE(columns);
    OwnConsole console;
    if (!console.Made()) GTEST_SKIP() << "no console can be made here (error " << GetLastError() << ")";
    ASSERT_TRUE(console.SetColumns(columns)) << GetLastError();
    // Ctrl+C reaches every program of the console; this one lets it pass.
    SetConsoleCtrlHandler(&PassOnCtrlC, TRUE);
    const OwnedHandle process(console.Start(L"key " + Quoted(key) + L" 8G"));
    ASSERT_TRUE(process.Get());
    std::vector<std::wstring> whileRunning;
    const bool lineShown = PollUntil(
        [&] {
          whileRunning = console.Rows();
          return !whileRunning.empty() && whileRunning.back().find(L" von 8,6 GB") != std::wstring::npos;
        },
        std::chrono::seconds(30));
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    const DWORD status = ExitStatusOf(process.Get());
    const std::vector<std::wstring> shown = console.Rows();
    SetConsoleCtrlHandler(&PassOnCtrlC, FALSE);

    EXPECT_TRUE(lineShown) << fs::path(console.Text()).string();
    EXPECT_EQ(whileRunning.size(), 1u);
    EXPECT_EQ(status, 130u);
    EXPECT_EQ(shown, std::vector<std::wstring>{L"kelvaris-cli: ABBRUCH!"});
    EXPECT_FALSE(fs::exists(key));
  }
}

TEST_F(CliKeyTest, MarkOfTheWebTravelsThroughEncryptionAndDecryptionButNotIntoAKey) {
  const fs::path source = dir / L"rechnung.pdf";
  const fs::path encrypted = dir / L"rechnung.pdf.kelvaris";
  const std::string internet = "[ZoneTransfer]\r\nZoneId=3\r\n";
  WriteBytes(source, PatternBytes(5000, 1));
  const HANDLE stream = CreateFileW((source.wstring() + L":Zone.Identifier").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(stream, INVALID_HANDLE_VALUE);
  DWORD put = 0;
  WriteFile(stream, internet.data(), static_cast<DWORD>(internet.size()), &put, nullptr);
  CloseHandle(stream);

  ASSERT_EQ(RunCli(L"key " + Quoted(key) + L" --for " + Quoted(source)).status, 0u);
  EXPECT_EQ(ZoneMarkOf(key), std::nullopt);
  ASSERT_EQ(RunCli(L"encrypt " + Quoted(source) + L" " + Quoted(key)).status, 0u);
  EXPECT_EQ(ZoneMarkOf(encrypted), internet);
  fs::remove(source);
  DeleteFileW((source.wstring() + L":Zone.Identifier").c_str());
  ASSERT_EQ(RunCli(L"decrypt " + Quoted(encrypted) + L" " + Quoted(key)).status, 0u);
  EXPECT_EQ(ZoneMarkOf(source), internet);
  EXPECT_EQ(ReadBytes(source), PatternBytes(5000, 1));
  // Wine keeps the marks as files of their own, which the folder's removal would stall on.
  DeleteFileW((source.wstring() + L":Zone.Identifier").c_str());
  DeleteFileW((encrypted.wstring() + L":Zone.Identifier").c_str());
}

// A mark that cannot be read cannot travel: the run fails before anything is written,
// rather than give a downloaded file's content a result that looks local.
TEST_F(CliKeyTest, AMarkThatCannotBeReadFailsTheRunWithNothingWritten) {
  const fs::path source = dir / L"rechnung.pdf";
  WriteBytes(source, PatternBytes(3000, 2));
  WriteBytes(key, PatternBytes(3100, 3));
  const std::wstring markName = source.wstring() + L":Zone.Identifier";
  const std::string internet = "[ZoneTransfer]\r\nZoneId=3\r\n";
  {
    const OwnedHandle stream(CreateFileW(markName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_NE(stream.Get(), INVALID_HANDLE_VALUE);
    DWORD put = 0;
    WriteFile(stream.Get(), internet.data(), static_cast<DWORD>(internet.size()), &put, nullptr);
  }
  {
    // Held by another program that shares it with nobody.
    const OwnedHandle held(CreateFileW(markName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(held.Get(), INVALID_HANDLE_VALUE);
    const CliResult run = RunCli(L"encrypt " + Quoted(source) + L" " + Quoted(key));
    EXPECT_EQ(run.status, 1u);
    EXPECT_NE(run.err.find("Die Herkunftsangabe der Quelldatei (Zone.Identifier) konnte nicht übertragen werden. Es "
                           "wurde nichts geschrieben."),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(dir / L"rechnung.pdf.kelvaris"));
    EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
  }
  // Readable again, it travels.
  EXPECT_EQ(RunCli(L"encrypt " + Quoted(source) + L" " + Quoted(key)).status, 0u);
  EXPECT_EQ(ZoneMarkOf(dir / L"rechnung.pdf.kelvaris"), internet);
  DeleteFileW(markName.c_str());
  DeleteFileW((dir / L"rechnung.pdf.kelvaris:Zone.Identifier").c_str());
}

// A link that came with a file, as an archive delivers it, at the name of a file a run writes:
// the decryption's result, the encryption's result and its seal. Each time the link is replaced
// by what the run writes, as rename replaces it, and the file it led to stays as it was; where no
// seal is written, a link at the seal's name goes, and only the link. False where `makeLink`
// made none.
class CliLinkTest : public CliKeyTest {
 protected:
  void SetUp() override {
    fs::create_directory(dir / L"home");
    fs::create_directory(dir / L"inbox");
    WriteBytes(conf, important);
    WriteBytes(folderLink / L"Notiz.txt", important);
    WriteBytes(key, PatternBytes(plain.size() + 32, 11));
    WriteBytes(shortKey, PatternBytes(plain.size(), 12));
  }

  struct Row {
    const char* what;
    fs::path at;
    bool decrypts;
    fs::path key;
  };
  std::vector<Row> Rows() const {
    return {{"the decryption's result", source, true, key},
            {"the encryption's result", encrypted, false, key},
            {"the encryption's seal", seal, false, key},
            {"the seal's name of an encryption without a seal", seal, false, shortKey}};
  }

  // The row's files as a user has them before the run, and the link at its name.
  bool Prepare(const Row& row, bool (*makeLink)(const fs::path&, const fs::path&), const fs::path& to,
               LinksMade& links) {
    WriteBytes(conf, important);
    WriteBytes(source, plain);
    fs::remove(encrypted);
    fs::remove(seal);
    if (row.decrypts) {
      if (RunCli(L"encrypt " + Quoted(source) + L" " + Quoted(key)).status != 0) return false;
      fs::remove(source);
    }
    if (!makeLink(row.at, to)) return false;
    links.Add(row.at);
    return true;
  }

  CliResult Run(const Row& row) {
    return RunCli((row.decrypts ? L"decrypt " + Quoted(encrypted) : L"encrypt " + Quoted(source)) + L" " +
                  Quoted(row.key));
  }

  void ExpectEachLinkReplaced(bool (*makeLink)(const fs::path&, const fs::path&)) {
    for (const Row& row : Rows()) {
      SCOPED_TRACE(row.what);
      LinksMade links;
      ASSERT_TRUE(Prepare(row, makeLink, conf, links));

      const CliResult run = Run(row);

      EXPECT_EQ(run.status, 0u) << run.err;
      EXPECT_EQ(ReadBytes(conf), important);
      if (row.decrypts) {
        EXPECT_EQ(ReadBytes(source), plain);
      } else {
        EXPECT_EQ(ReadBytes(encrypted), XorReference(plain, ReadBytes(row.key)));
      }
      if (row.key == shortKey) {
        EXPECT_EQ(GetFileAttributesW(seal.c_str()), INVALID_FILE_ATTRIBUTES);
        continue;
      }
      EXPECT_EQ(fs::file_size(seal), 32u);
      EXPECT_EQ(GetFileAttributesW(row.at.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    }
  }

  // A link to a folder, at any of the names, is refused as the folder would be, and kept.
  void ExpectEachFolderLinkRefused(bool (*makeLink)(const fs::path&, const fs::path&)) {
    for (const Row& row : Rows()) {
      SCOPED_TRACE(row.what);
      LinksMade links;
      ASSERT_TRUE(Prepare(row, makeLink, folderLink, links));
      const auto before = Snapshot(dir.Root());

      const CliResult run = Run(row);

      EXPECT_EQ(run.status, 1u);
      const std::string why = row.at == seal ? "Das alte Siegel neben der Zieldatei kann nicht entfernt werden."
                                             : "Die Zieldatei kann nicht angelegt werden.";
      EXPECT_NE(run.err.find(why), std::string::npos) << run.err;
      EXPECT_EQ(Snapshot(dir.Root()), before);
      const DWORD attributes = GetFileAttributesW(row.at.c_str());
      EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT));
    }
  }

  const fs::path conf = dir / L"home" / L"important.conf";
  const fs::path folderLink = dir / L"home";
  const Bytes important = PatternBytes(40, 9);
  const fs::path source = dir / L"inbox" / L"b.txt";
  const fs::path encrypted = dir / L"inbox" / L"b.txt.kelvaris";
  const fs::path seal = dir / L"inbox" / L"b.txt.kelvaris.siegel";
  const Bytes plain = PatternBytes(100, 10);
  // Room for the pad only: it writes no seal.
  const fs::path shortKey = dir / L"kurz.kelkey";
};

TEST_F(CliLinkTest, AUnixLinkAtAWrittenNameIsReplacedAndTheFileItLedToStays) {
  if (!UnderWine()) GTEST_SKIP() << "Unix links are made here by the host's ln, which only Wine runs";
  ExpectEachLinkReplaced(&MakeUnixLink);
}

TEST_F(CliLinkTest, ASymbolicLinkAtAWrittenNameIsReplacedAndTheFileItLedToStays) {
  {
    LinksMade links;
    links.Add(dir / L"probe");
    if (!MakeSymbolicLink(dir / L"probe", conf)) {
      GTEST_SKIP() << (UnderWine() ? "Wine reports success for CreateSymbolicLinkW and makes no link"
                                   : "no right to make symbolic links here");
    }
  }
  ExpectEachLinkReplaced(&MakeSymbolicLink);
}

// Windows moves no file over a folder's entry, so a junction cannot be replaced as a link to a
// file is; it is never written through either.
TEST_F(CliLinkTest, AJunctionAtAWrittenNameIsRefusedAndKept) {
  {
    LinksMade links;
    links.Add(dir / L"probe");
    if (!MakeJunction(dir / L"probe", folderLink)) {
      GTEST_SKIP() << (UnderWine() ? "Wine sets no reparse points: FSCTL_SET_REPARSE_POINT is not supported"
                                   : "no junction can be made here");
    }
  }
  ExpectEachFolderLinkRefused(&MakeJunction);
}

// Wine shows a Unix link to a folder as a folder that is a reparse point, as Windows shows a
// junction.
TEST_F(CliLinkTest, AUnixLinkToAFolderAtAWrittenNameIsRefusedAndKept) {
  if (!UnderWine()) GTEST_SKIP() << "Unix links are made here by the host's ln, which only Wine runs";
  ExpectEachFolderLinkRefused(&MakeUnixLink);
}

std::set<std::wstring> NamesIn(const fs::path& folder) {
  std::set<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().wstring());
  return names;
}

// A source of 240 to 260 characters gets its result and its seal, 16 characters longer than
// the source, or, where the seal's name would pass 259, the refusal with nothing written.
TEST_F(CliKeyTest, ASourceOf240To260CharactersGetsResultAndSealOrARefusalWithNothingWritten) {
  // Deep enough for short names: Linux, under Wine, takes no name of more than 255 bytes.
  fs::path deep = dir.Root();
  while (deep.wstring().size() < 200) deep /= L"Ordner ü";
  fs::create_directories(deep);
  const std::wstring folder = deep.wstring() + L"\\";
  for (std::size_t length = 240; length <= 260; ++length) {
    SCOPED_TRACE(length);
    // Umlauts: one character each, two bytes in UTF-8.
    const fs::path source = folder + L"Prüfung " + std::wstring(length - folder.size() - 12, L'ä') + L".pdf";
    ASSERT_EQ(source.wstring().size(), length);
    const auto seed = static_cast<std::uint32_t>(length);
    const Bytes plain = PatternBytes(1000, seed);
    WriteBytes(source, plain);
    // The pad, then the seal's one-time key.
    WriteBytes(key, PatternBytes(1032, seed + 1));
    const std::set<std::wstring> before = NamesIn(deep);

    const CliResult run = RunCli(L"encrypt " + Quoted(source) + L" " + Quoted(key));

    const fs::path encrypted = source.wstring() + L".kelvaris";
    if (length + 16 <= MAX_PATH - 1) {
      EXPECT_EQ(run.status, 0u);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, Utf8(encrypted) + ": verschlüsseln fertig, Siegel " + Utf8(encrypted) + ".siegel\n");
      EXPECT_EQ(ReadBytes(encrypted), XorReference(plain, ReadBytes(key)));
      EXPECT_EQ(fs::file_size(encrypted.wstring() + L".siegel"), 32u);
    } else {
      EXPECT_EQ(run.status, 1u);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "kelvaris-cli: " + Utf8(source) + ": Der Pfad ist länger als 259 Zeichen.\n");
      EXPECT_EQ(NamesIn(deep), before);
    }
  }
}

// Ended by TerminateProcess, as the task manager or a crash ends it, the program leaves
// no file: the temporary file is marked for deletion from its creation on. (Wine honours
// the mark when a process dies; it would not if the wineserver itself were killed.)
TEST_F(CliKeyTest, ProgramKilledDuringALongRunLeavesNoFile) {
  const fs::path source = dir / L"film.mkv";
  const fs::path padKey = dir / L"pad.kelkey";
  const fs::path target = dir / L"film.mkv.kelvaris";
  // Sparse: long enough to be killed in the middle, cheap to make.
  for (const fs::path& path : {source, padKey}) {
    WriteBytes(path, {});
    fs::resize_file(path, std::uintmax_t{16} << 30);
  }
  const struct {
    const char* name;
    std::wstring arguments;
    bool oldTarget;
  } rows[] = {
      {"key", L"key " + Quoted(key) + L" 8G", false},
      {"new target", L"encrypt " + Quoted(source) + L" " + Quoted(padKey), false},
      {"old target", L"encrypt " + Quoted(source) + L" " + Quoted(padKey), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(target);
    if (row.oldTarget) WriteBytes(target, PatternBytes(99, 8));
    std::wstring commandLine = L"\"" + WinePath(KELVARIS_CLI_PATH) + L"\" " + row.arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &started));
    const OwnedHandle process(started.hProcess);
    CloseHandle(started.hThread);

    EXPECT_TRUE(PollUntil([&] { return TemporaryBytesIn(dir.Root()) > 0; }, std::chrono::seconds(30)));
    ASSERT_TRUE(TerminateProcess(process.Get(), 9));
    ASSERT_EQ(WaitForSingleObject(process.Get(), 30000), WAIT_OBJECT_0);

    EXPECT_TRUE(PollUntil([&] { return TemporaryFilesIn(dir.Root()).empty(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(fs::exists(key));
    if (row.oldTarget) {
      EXPECT_EQ(ReadBytes(target), PatternBytes(99, 8));
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
  }
}

}  // namespace
}  // namespace kelvaris::test
