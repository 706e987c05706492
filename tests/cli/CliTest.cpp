// kelvaris-cli end to end: the real program on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Poly1305Reference.h"
#include "support/TestFiles.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

struct StartedCli {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// Starts the program; `inChild` runs in the child just before it becomes the program, and
// `wrapper` (strace, say) runs the program when given.
StartedCli StartCli(const std::vector<std::string>& arguments, const fs::path& workingDirectory,
                    const std::function<void()>& inChild, const std::vector<std::string>& wrapper = {}) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    if (chdir(workingDirectory.c_str()) != 0) _exit(127);
    if (inChild) inChild();
    std::vector<char*> argv;
    for (const auto& part : wrapper) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(const_cast<char*>(KELVARIS_CLI_PATH));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv.front(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  return {child, out[0], err[0]};
}

// Collects the outputs and the exit status; a signal that ended the program gives -signal.
CliResult Finish(const StartedCli& started) {
  CliResult result;
  // Both outputs are small; stdout is empty except for --help.
  result.out = Drain(started.out);
  result.err = Drain(started.err);
  int status = 0;
  waitpid(started.pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
  return result;
}

CliResult RunCli(const std::vector<std::string>& arguments, const fs::path& workingDirectory = fs::current_path(),
                 const std::function<void()>& inChild = {}) {
  return Finish(StartCli(arguments, workingDirectory, inChild));
}

// For a run under strace: LeakSanitizer cannot work under ptrace, and in the sanitizer build it
// would fail the run at its end.
void NoLeakCheck() {
  const char* given = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(given ? given : "") + ":detect_leaks=0").c_str(), 1);
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(dir / "a.pdf", source);
    WriteBytes(dir / "p.kelkey", key);
  }
  std::string Path(const char* name) const { return (dir / name).string(); }

  TempDir dir;
  const Bytes source = PatternBytes(5000, 1);
  const Bytes key = PatternBytes(6000, 2);
};

// No acknowledgement and no question: one line naming the result, and nothing on stderr.
TEST_F(CliTest, EncryptsAndDecryptsWithOneLineNamingTheResult) {
  const CliResult encrypted = RunCli({"encrypt", Path("a.pdf"), Path("p.kelkey")});
  EXPECT_EQ(encrypted.status, 0);
  // The key has room for a seal: the line names it, to be passed on with the file.
  EXPECT_EQ(encrypted.out,
            Path("a.pdf.kelvaris") + ": verschlüsseln fertig, Siegel " + Path("a.pdf.kelvaris.siegel") + "\n");
  EXPECT_EQ(encrypted.err, "");
  EXPECT_EQ(ReadBytes(dir / "a.pdf.kelvaris"), XorReference(source, key));
  // The plain file stays beside the encrypted one.
  EXPECT_EQ(ReadBytes(dir / "a.pdf"), source);

  fs::remove(dir / "a.pdf");
  const CliResult decrypted = RunCli({"decrypt", Path("a.pdf.kelvaris"), Path("p.kelkey")});
  EXPECT_EQ(decrypted.status, 0);
  EXPECT_EQ(decrypted.out, Path("a.pdf") + ": entschlüsseln fertig, Siegel geprüft\n");
  EXPECT_EQ(decrypted.err, "");
  EXPECT_EQ(ReadBytes(dir / "a.pdf"), source);
}

// -q silences success only: a refusal still says why.
TEST_F(CliTest, QuietPrintsNothingOnSuccess) {
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  } rows[] = {
      {{"-q", "encrypt", "a.pdf", "p.kelkey"}, 0, ""},
      {{"--quiet", "key", "a.kelkey", "--for", "a.pdf"}, 0, ""},
      {{"-q", "key", "a.kelkey", "--for", "a.pdf"},
       1,
       "kelvaris-cli: a.kelkey: Die Schlüsseldatei existiert bereits.\n"},
      {{"-q", "decrypt", "a.pdf.kelvaris", "missing.kelkey"},
       1,
       "kelvaris-cli: missing.kelkey: Die Schlüsseldatei ist zu kurz.\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments[1]);
    const CliResult result = RunCli(row.arguments, dir.Root());
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, row.err);
  }
  EXPECT_EQ(ReadBytes(dir / "a.pdf.kelvaris"), XorReference(source, key));
}

TEST_F(CliTest, RelativePathsAreTakenAsGivenAndMayHoldAnyCharacter) {
  fs::rename(dir / "a.pdf", dir / "Bericht für 🔑.pdf");
  const CliResult result = RunCli({"encrypt", "Bericht für 🔑.pdf", "p.kelkey"}, dir.Root());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "'Bericht für 🔑.pdf.kelvaris': verschlüsseln fertig, Siegel 'Bericht für 🔑.pdf.kelvaris.siegel'\n");
  EXPECT_EQ(ReadBytes(dir / "Bericht für 🔑.pdf.kelvaris"), XorReference(source, key));
}

// One line on stderr, naming the file the refusal is about: the source, the key or the target.
TEST_F(CliTest, RefusalsAndFailuresNameTheirFileOnStandardErrorAndExitWithOne) {
  WriteBytes(dir / "short.kelkey", PatternBytes(10, 3));
  WriteBytes(dir / "b.pdf", PatternBytes(10, 3));
  WriteBytes(dir / "c.kelvaris", PatternBytes(10, 3));
  fs::create_directory(dir / "b.pdf.kelvaris");
  struct Row {
    std::vector<std::string> arguments;
    std::string err;
  };
  // Relative names, as given.
  const Row rows[] = {
      {{"encrypt", "p.kelkey", "p.kelkey"},
       "kelvaris-cli: p.kelkey: ...falscher Dateityp (.kelkey)  //  Schlüsseldatei nicht erlaubt!  -  ABBRUCH!\n"},
      {{"encrypt", "x.kelvaris", "p.kelkey"},
       "kelvaris-cli: x.kelvaris: ...falscher Dateityp (.kelvaris)  //  verschlüsselte Datei nicht erlaubt  -  "
       "ABBRUCH!\n"},
      {{"encrypt", "a.pdf", "short.kelkey"}, "kelvaris-cli: short.kelkey: Die Schlüsseldatei ist zu kurz.\n"},
      {{"encrypt", "missing", "p.kelkey"}, "kelvaris-cli: missing: Die Quelldatei kann nicht geöffnet werden.\n"},
      {{"encrypt", "b.pdf", "p.kelkey"}, "kelvaris-cli: b.pdf.kelvaris: Die Zieldatei kann nicht angelegt werden.\n"},
      {{"decrypt", "a.pdf", "p.kelkey", "--ohne-siegel"},
       "kelvaris-cli: a.pdf: Der Name endet nicht auf .kelvaris; es wurde nichts geschrieben.\n"},
      {{"decrypt", "brief.kelkey.kelvaris", "p.kelkey"},
       "kelvaris-cli: brief.kelkey.kelvaris: Die Zieldatei hieße brief.kelkey; eine Schlüssel-, verschlüsselte oder "
       "Siegeldatei wird nie durch Entschlüsseln ersetzt.\n"},
      {{"decrypt", "c.kelvaris", "p.kelkey"},
       "kelvaris-cli: c.kelvaris: Die Datei hat kein Siegel. Ohne Siegel ist nicht geprüft, ob Schlüssel und "
       "Datei zusammengehören. Mit "
       "--ohne-siegel wird ungeprüft entschlüsselt.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments[0] + " " + row.arguments[1]);
    const CliResult result = RunCli(row.arguments, dir.Root());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, row.err);
  }
  EXPECT_FALSE(fs::exists(dir / "p.kelkey.kelvaris"));
  EXPECT_FALSE(fs::exists(dir / "a.pdf.kelvaris"));
  EXPECT_FALSE(fs::exists(dir / "c"));
  EXPECT_TRUE(fs::is_empty(dir / "b.pdf.kelvaris"));
}

TEST_F(CliTest, EmptySourceExitsWithZeroAndSaysNothingWasEncrypted) {
  WriteBytes(dir / "empty", {});
  const CliResult result = RunCli({"encrypt", Path("empty"), Path("p.kelkey")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, Path("empty") + ": Die Datei ist leer; es wurde nichts verschlüsselt.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(dir / "empty.kelvaris"));
}

// Only the empty file a run put in place is removed; one that was there stays after a refusal.
TEST_F(CliTest, EmptyFileThatWasThereBeforeIsKept) {
  WriteBytes(dir / "b.bin", PatternBytes(100, 3));
  WriteBytes(dir / "short.kelkey", PatternBytes(10, 4));
  WriteBytes(dir / "empty", {});
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to an empty file" : "an empty file");
    if (link) {
      fs::create_symlink(dir / "empty", dir / "b.bin.kelvaris");
    } else {
      WriteBytes(dir / "b.bin.kelvaris", {});
    }

    const CliResult result = RunCli({"encrypt", "b.bin", "short.kelkey"}, dir.Root());

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "kelvaris-cli: short.kelkey: Die Schlüsseldatei ist zu kurz.\n");
    EXPECT_EQ(fs::is_symlink(dir / "b.bin.kelvaris"), link);
    EXPECT_TRUE(fs::exists(dir / "b.bin.kelvaris"));
    EXPECT_TRUE(fs::exists(dir / "empty"));
    fs::remove(dir / "b.bin.kelvaris");
  }
}

std::string UsageError(const std::string& reason) {
  return "kelvaris-cli: " + reason + "\nAufruf und Befehle: kelvaris-cli --help\n";
}

TEST_F(CliTest, UsageErrorsSayWhyAndExitWithTwo) {
  const struct {
    std::vector<std::string> arguments;
    std::string reason;
  } rows[] = {
      {{}, "kein Befehl angegeben"},
      {{"-q"}, "kein Befehl angegeben"},
      {{"encrypt"}, "„encrypt“ erwartet DATEI SCHLÜSSEL"},
      {{"encrypt", "a"}, "„encrypt“ erwartet DATEI SCHLÜSSEL"},
      {{"decrypt", "a", "b", "c"}, "„decrypt“ erwartet DATEI.kelvaris SCHLÜSSEL"},
      {{"encode", "a", "b"}, "unbekannter Befehl „encode“"},
      {{"-x", "encrypt", "a", "b"}, "unbekannte Option „-x“"},
      {{"encrypt", "a.pdf", ""}, "leerer Dateiname"},
      {{"decrypt", "", "p.kelkey"}, "leerer Dateiname"},
      {{"key", "", "5"}, "leerer Dateiname"},
      {{"key", "new.kelkey", "--for", ""}, "leerer Dateiname"},
      {{"encrypt", "a", "b", "--wrong"}, "unbekannte Option „--wrong“"},
      {{"decrypt", "a", "b", "--", "--ohne-siegel"}, "„decrypt“ erwartet DATEI.kelvaris SCHLÜSSEL"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    const CliResult result = RunCli(row.arguments, dir.Root());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, UsageError(row.reason));
  }
  EXPECT_FALSE(fs::exists(dir / "a.kelvaris"));
}

// Every name below `folder`, with its folders, relative to it.
std::vector<std::string> NamesBelow(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().lexically_relative(folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct CommandCase {
  const char* what;
  std::function<void(const fs::path& folder)> setup;  // beside a.pdf, p.kelkey and the empty leer.txt
  std::vector<std::string> arguments;
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> written;  // what the run adds to its folder
};

// What the program says, and of which file, and that it did just that: each case in a folder
// of its own.
TEST_F(CliTest, EachCommandSaysWhatItDidToWhichFileOnOneLine) {
  const std::string help = RunCli({"--help"}).out;
  const std::string emptySource = "leer.txt: Die Datei ist leer; es wurde nichts verschlüsselt.\n";
  const std::string notEncryptedName = "Der Name endet nicht auf .kelvaris; es wurde nichts geschrieben.\n";
  const std::string deep = std::string(100, 'o') + "/" + std::string(100, 'p') + "/" + std::string(100, 'q');
  const std::string deepSource = deep + "/a.pdf";
  const std::string c1 = "für\u00A0a\u009B2J\u0085.pdf";
  const std::string c1Shown = "$'für\u00A0a\\302\\2332J\\302\\205.pdf";
  const auto copyOfSource = [](const std::string& name) {
    return [name](const fs::path& folder) { fs::copy_file(folder / "a.pdf", folder / name); };
  };
  const CommandCase cases[] = {
      {"-q after the command",
       {},
       {"encrypt", "-q", "a.pdf", "p.kelkey"},
       0,
       "",
       "",
       {"a.pdf.kelvaris", "a.pdf.kelvaris.siegel"}},
      {"--help after the command", {}, {"encrypt", "--help"}, 0, help, "", {}},
      {"a newline in the name",
       copyOfSource("zeile\nzwei.pdf"),
       {"encrypt", "zeile\nzwei.pdf", "p.kelkey"},
       0,
       "$'zeile\\nzwei.pdf.kelvaris': verschlüsseln fertig, Siegel $'zeile\\nzwei.pdf.kelvaris.siegel'\n",
       "",
       {"zeile\nzwei.pdf.kelvaris", "zeile\nzwei.pdf.kelvaris.siegel"}},
      {"other control characters, a backslash and a quote",
       {},
       {"encrypt", "t\tr\r\x1b\x7f\\'.pdf", "p.kelkey"},
       1,
       "",
       "kelvaris-cli: $'t\\tr\\r\\033\\177\\\\\\'.pdf': Die Quelldatei kann nicht geöffnet werden.\n",
       {}},
      {"C1 control characters: CSI and NEL; a no-break space and ü stay",
       copyOfSource(c1),
       {"encrypt", c1, "p.kelkey"},
       0,
       c1Shown + ".kelvaris': verschlüsseln fertig, Siegel " + c1Shown + ".kelvaris.siegel'\n",
       "",
       {c1 + ".kelvaris", c1 + ".kelvaris.siegel"}},
      {"a C1 control character in a refusal",
       {},
       {"encrypt", "csi\u009B.pdf", "p.kelkey"},
       1,
       "",
       "kelvaris-cli: $'csi\\302\\233.pdf': Die Quelldatei kann nicht geöffnet werden.\n",
       {}},
      {"a backslash without a control character",
       {},
       {"encrypt", "a\\nb.pdf", "p.kelkey"},
       1,
       "",
       "kelvaris-cli: 'a\\nb.pdf': Die Quelldatei kann nicht geöffnet werden.\n",
       {}},
      {"UTF-8 and a byte that is none, beside a control character",
       {},
       {"encrypt",
        "für\x01"
        "caf\xE9",
        "p.kelkey"},
       1,
       "",
       "kelvaris-cli: $'für\\001caf\\xE9': Die Quelldatei kann nicht geöffnet werden.\n",
       {}},
      {"a new key",
       {},
       {"key", "neu\n.kelkey", "1K"},
       0,
       "$'neu\\n.kelkey': Die Schlüsseldatei wurde angelegt.\n",
       "",
       {"neu\n.kelkey"}},
      {"the key and the source of a seal that does not fit",
       [](const fs::path& folder) {
         fs::rename(folder / "a.pdf", folder / "a\n.kelvaris");
         WriteBytes(folder / "a\n.kelvaris.siegel", PatternBytes(32, 7));
         fs::rename(folder / "p.kelkey", folder / "p\t.kelkey");
       },
       {"decrypt", "a\n.kelvaris", "p\t.kelkey"},
       1,
       "",
       "kelvaris-cli: $'a\\n.kelvaris', $'p\\t.kelkey': Der Schlüssel passt nicht zu dieser Datei, oder die Datei "
       "wurde verändert. Es wurde nichts geschrieben.\n",
       {}},
      {"an unknown command", {}, {"x\ny", "a.pdf", "p.kelkey"}, 2, "", UsageError("unbekannter Befehl „$'x\\ny'“"), {}},
      {"decrypt: a name without .kelvaris",
       copyOfSource("bericht.pdf"),
       {"decrypt", "bericht.pdf", "p.kelkey", "--ohne-siegel"},
       1,
       "",
       "kelvaris-cli: bericht.pdf: " + notEncryptedName,
       {}},
      {"decrypt: .kelvaris not at the end",
       copyOfSource("bericht.pdf.kelvaris (1)"),
       {"decrypt", "bericht.pdf.kelvaris (1)", "p.kelkey", "--ohne-siegel"},
       1,
       "",
       "kelvaris-cli: 'bericht.pdf.kelvaris (1)': " + notEncryptedName,
       {}},
      {"decrypt: --ohne-siegel at the end, a key with room for a seal and no seal",
       copyOfSource("x.kelvaris"),
       {"decrypt", "x.kelvaris", "p.kelkey", "--ohne-siegel"},
       0,
       "x: entschlüsseln fertig.\n",
       "",
       {"x"}},
      {"-- before a name that starts with -",
       copyOfSource("-a.txt"),
       {"encrypt", "--", "-a.txt", "p.kelkey"},
       0,
       "-a.txt.kelvaris: verschlüsseln fertig, Siegel -a.txt.kelvaris.siegel\n",
       "",
       {"-a.txt.kelvaris", "-a.txt.kelvaris.siegel"}},
      {"decrypt: a missing file without .kelvaris",
       {},
       {"decrypt", "notiz.txt", "p.kelkey"},
       1,
       "",
       "kelvaris-cli: notiz.txt: " + notEncryptedName,
       {}},
      {"decrypt: nothing before .kelvaris",
       copyOfSource(".kelvaris"),
       {"decrypt", ".kelvaris", "p.kelkey"},
       1,
       "",
       "kelvaris-cli: .kelvaris: Vor .kelvaris steht kein Name; es wurde nichts geschrieben.\n",
       {}},
      {"decrypt: .KELVARIS in capitals",
       copyOfSource("B.PDF.KELVARIS"),
       {"decrypt", "--ohne-siegel", "B.PDF.KELVARIS", "p.kelkey"},
       0,
       "B.PDF: entschlüsseln fertig.\n",
       "",
       {"B.PDF"}},
      {"an empty file", {}, {"encrypt", "leer.txt", "p.kelkey"}, 0, emptySource, "", {}},
      {"an empty file beside an older result and its seal",
       [](const fs::path& folder) {
         WriteBytes(folder / "leer.txt.kelvaris", PatternBytes(10, 8));
         WriteBytes(folder / "leer.txt.kelvaris.siegel", PatternBytes(32, 9));
       },
       {"encrypt", "leer.txt", "p.kelkey"},
       0,
       emptySource,
       "",
       {}},
      {"an empty file, quietly", {}, {"-q", "encrypt", "leer.txt", "p.kelkey"}, 0, "", "", {}},
      {"verschlüsseln",
       {},
       {"verschlüsseln", "a.pdf", "p.kelkey"},
       0,
       "a.pdf.kelvaris: verschlüsseln fertig, Siegel a.pdf.kelvaris.siegel\n",
       "",
       {"a.pdf.kelvaris", "a.pdf.kelvaris.siegel"}},
      {"entschlüsseln",
       copyOfSource("x.kelvaris"),
       {"entschlüsseln", "--ohne-siegel", "x.kelvaris", "p.kelkey"},
       0,
       "x: entschlüsseln fertig.\n",
       "",
       {"x"}},
      {"schlüssel",
       {},
       {"schlüssel", "neu.kelkey", "--for", "a.pdf"},
       0,
       "neu.kelkey: Die Schlüsseldatei wurde angelegt.\n",
       "",
       {"neu.kelkey"}},
      {"verschlüsseln with a file too few",
       {},
       {"verschlüsseln", "a.pdf"},
       2,
       "",
       UsageError("„verschlüsseln“ erwartet DATEI SCHLÜSSEL"),
       {}},
      {"schlüssel with neither --for nor a size",
       {},
       {"schlüssel", "neu.kelkey"},
       2,
       "",
       UsageError("„schlüssel“ erwartet SCHLÜSSEL --for DATEI oder SCHLÜSSEL GRÖSSE"),
       {}},
      {"key: no file after --for",
       {},
       {"key", "neu.kelkey", "--for"},
       2,
       "",
       UsageError("nach --for fehlt die Datei"),
       {}},
      {"key: an empty file after --for",
       {},
       {"key", "leer.kelkey", "--for", "leer.txt"},
       2,
       "",
       UsageError("leer.txt: die Datei ist leer"),
       {}},
      {"a path longer than 259 characters",
       [&](const fs::path& folder) {
         fs::create_directories(folder / deep);
         fs::copy_file(folder / "a.pdf", folder / deepSource);
       },
       {"encrypt", deepSource, "p.kelkey"},
       0,
       deepSource + ".kelvaris: verschlüsseln fertig, Siegel " + deepSource + ".kelvaris.siegel\n",
       "",
       {deepSource + ".kelvaris", deepSource + ".kelvaris.siegel"}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const CommandCase& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path folder = dir / ("case" + std::to_string(i));
    fs::create_directory(folder);
    WriteBytes(folder / "a.pdf", source);
    WriteBytes(folder / "p.kelkey", key);
    WriteBytes(folder / "leer.txt", {});
    if (c.setup) c.setup(folder);
    std::vector<std::string> expected = NamesBelow(folder);
    expected.insert(expected.end(), c.written.begin(), c.written.end());
    std::sort(expected.begin(), expected.end());

    const CliResult result = RunCli(c.arguments, folder);

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(NamesBelow(folder), expected);
  }
}

TEST_F(CliTest, HelpIsGermanAndVersionIsTheBuilds) {
  const CliResult help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Aufruf: kelvaris-cli [-q] encrypt DATEI SCHLÜSSEL\n", 0), 0u) << help.out;
  for (const char* part : {"key SCHLÜSSEL --for DATEI", "key SCHLÜSSEL GRÖSSE", ".kelkey", "Ein Schlüssel, eine Datei",
                           "verschlüsseln, entschlüsseln und"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  // A terminal of 80 columns shows every line whole.
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    const auto characters = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
    EXPECT_LE(characters, 79) << line;
  }
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(RunCli({"-h"}).out, help.out);

  const CliResult version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("kelvaris-cli ") + KELVARIS_VERSION + "\n");
  EXPECT_EQ(version.err, "");
}

// The Windows dialogs' 259 characters are no limit here; a name too long for the file system is
// refused as any file that cannot be opened.
TEST_F(CliTest, PathLongerThanAWindowsDialogAllowsIsTheFileSystemsToRefuse) {
  const std::string longName = Path("") + std::string(260, 'x');
  const CliResult result = RunCli({"encrypt", longName, Path("p.kelkey")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "kelvaris-cli: " + longName + ": Die Quelldatei kann nicht geöffnet werden.\n");
}

// A sparse source too large to finish before the signal arrives.
void MakeSparse(const fs::path& path, std::uintmax_t length) {
  { std::ofstream(path, std::ios::binary); }
  fs::resize_file(path, length);
}

// After its cleanup the program dies of the signal that stopped it, as a shell expects
// (which shows 130, 131, 143, 129); SIGKILL leaves no cleanup at all.
struct StopRow {
  int signal;
  int status;
};
constexpr StopRow StopRows[] = {
    {SIGINT, -SIGINT}, {SIGTERM, -SIGTERM}, {SIGHUP, -SIGHUP}, {SIGQUIT, -SIGQUIT}, {SIGKILL, -SIGKILL}};

// SIGQUIT's default action dumps core.
void NoCoreFile() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// Whether some process has a result of a run open in `folder`: a file without a name (where the
// file system allows it) or the hidden temporary file.
bool ResultBeingWrittenIn(const fs::path& folder) {
  if (!TemporaryFilesIn(folder).empty()) return true;
  const std::string unnamed = folder.string() + "/#";
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    std::error_code gone;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", gone)) {
      const std::string target = fs::read_symlink(fd.path(), gone).string();
      if (target.starts_with(unnamed) && target.ends_with(" (deleted)")) return true;
    }
  }
  return false;
}

// Waits until the run writes its result, so that a stop lands in the middle of it.
[[nodiscard]] bool WaitForTemporaryFile(const fs::path& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ResultBeingWrittenIn(folder)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(CliTest, StoppedBySignalLeavesTheTargetAsItWas) {
  constexpr std::uintmax_t length = std::uintmax_t{8} << 30;
  MakeSparse(dir / "big", length);
  MakeSparse(dir / "big.kelkey", length);
  const Bytes old = PatternBytes(100, 3);
  for (const StopRow row : StopRows) {
    SCOPED_TRACE(strsignal(row.signal));
    WriteBytes(dir / "big.kelvaris", old);
    const StartedCli started = StartCli({"encrypt", "big", "big.kelkey"}, dir.Root(), NoCoreFile);
    // Stopped while the result is being written into the temporary file.
    ASSERT_TRUE(WaitForTemporaryFile(dir.Root()));
    kill(started.pid, row.signal);
    const CliResult result = Finish(started);

    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(ReadBytes(dir / "big.kelvaris"), old);
    EXPECT_EQ(result.err.find("fertig"), std::string::npos);
    // Even after SIGKILL nothing is left: the result had no name yet.
    EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
    if (row.signal != SIGKILL) {
      EXPECT_EQ(result.err, "kelvaris-cli: ABBRUCH!\n");
      EXPECT_EQ(result.out, "");
      EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
    }
  }
}

TEST_F(CliTest, NamesThatAreNotUtf8AreEncryptedAndShownByTheirBytes) {
  const std::string latin1 = "caf\xE9.txt";
  fs::rename(dir / "a.pdf", dir / latin1);

  const CliResult encrypted = RunCli({"encrypt", latin1, "p.kelkey"}, dir.Root());
  EXPECT_EQ(encrypted.status, 0);
  EXPECT_EQ(encrypted.out, "$'caf\\xE9.txt.kelvaris': verschlüsseln fertig, Siegel $'caf\\xE9.txt.kelvaris.siegel'\n");
  EXPECT_EQ(ReadBytes(dir / (latin1 + ".kelvaris")), XorReference(source, key));

  fs::remove(dir / latin1);
  EXPECT_EQ(RunCli({"decrypt", latin1 + ".kelvaris", "p.kelkey"}, dir.Root()).status, 0);
  EXPECT_EQ(ReadBytes(dir / latin1), source);
}

const std::string TargetRefusal = ": Die Zieldatei kann nicht angelegt werden.\n";

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// An empty source does not reach the target at all; any other is refused there.
TEST_F(CliTest, PipeOrSocketAtTheTargetPathIsRefusedAndNeverDeleted) {
  WriteBytes(dir / "s", {});
  ASSERT_EQ(mkfifo((dir / "s.kelvaris").c_str(), 0600), 0);
  WriteBytes(dir / "u", {});
  const int socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (dir / "u.kelvaris").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  for (const char* name : {"s", "u"}) {
    SCOPED_TRACE(name);
    const CliResult empty = RunCli({"encrypt", name, "p.kelkey"}, dir.Root());
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, std::string(name) + ": Die Datei ist leer; es wurde nichts verschlüsselt.\n");
    EXPECT_EQ(empty.err, "");

    WriteBytes(dir / name, PatternBytes(10, 3));
    const CliResult result = RunCli({"encrypt", name, "p.kelkey"}, dir.Root());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "kelvaris-cli: " + std::string(name) + ".kelvaris" + TargetRefusal);
  }
  close(socketFd);
  EXPECT_TRUE(fs::is_fifo(dir / "s.kelvaris"));
  EXPECT_TRUE(fs::is_socket(dir / "u.kelvaris"));
}

// Under umask 0277 every file the program makes is read-only; it must still
// clean up after itself, and only after itself.
TEST_F(CliTest, ReadOnlyUmaskLeavesNothingOfTheProgramsOwnBehind) {
  const auto restrictive = [] { umask(0277); };
  WriteBytes(dir / "empty", {});
  WriteBytes(dir / "big", PatternBytes(3 << 20, 3));
  WriteBytes(dir / "big.kelkey", PatternBytes(3 << 20, 4));

  EXPECT_EQ(RunCli({"encrypt", "empty", "p.kelkey"}, dir.Root(), restrictive).status, 0);
  EXPECT_FALSE(fs::exists(dir / "empty.kelvaris"));

  const CliResult failed = RunCli({"encrypt", "big", "big.kelkey"}, dir.Root(), [] {
    umask(0277);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "kelvaris-cli: big.kelvaris: Die Zieldatei konnte nicht vollständig geschrieben werden.\n");
  EXPECT_FALSE(fs::exists(dir / "big.kelvaris"));
  EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());

  EXPECT_EQ(RunCli({"encrypt", "a.pdf", "p.kelkey"}, dir.Root(), restrictive).status, 0);
  EXPECT_EQ(fs::status(dir / "a.pdf.kelvaris").permissions(), fs::perms::owner_read);

  // A read-only empty file that was there before is not the program's own: it stays.
  WriteBytes(dir / "empty.kelvaris", {});
  fs::permissions(dir / "empty.kelvaris", fs::perms::owner_read);
  const CliResult kept = RunCli({"encrypt", "empty", "p.kelkey"}, dir.Root(), restrictive);
  EXPECT_EQ(kept.status, 0);
  EXPECT_EQ(kept.out, "empty: Die Datei ist leer; es wurde nichts verschlüsselt.\n");
  EXPECT_EQ(kept.err, "");
  EXPECT_TRUE(fs::exists(dir / "empty.kelvaris"));
}

// Polls `condition` until it holds or ten seconds have passed.
[[nodiscard]] bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Whether the single-threaded program `pid` is inside write(2) on `fd`, as /proc tells.
bool WritingTo(pid_t pid, int fd) {
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string first;
  syscall >> number >> first;
  return number == SYS_write && first == "0x" + std::to_string(fd);
}

// Whether `signal` waits for `pid` to take it, sent to the process or to its thread.
bool SignalPending(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const unsigned long long bit = 1ULL << (signal - 1);
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
      if (std::stoull(line.substr(7), nullptr, 16) & bit) return true;
    }
  }
  return false;
}

// Runs the program with standard error on a terminal and stops it with SIGINT
// once its progress line has been rewritten; returns what the terminal showed.
// With `outputHeld`, the terminal's output is stopped (Ctrl+S) first, so that the
// signal cuts a progress write short, and started again (Ctrl+Q) after it. A terminal
// of `columns` says how wide it is; one of 0 does not.
std::string ShownOnTerminalUntilStopped(const std::vector<std::string>& arguments, const fs::path& folder, int& status,
                                        bool outputHeld = false, unsigned short columns = 0) {
  int terminal = -1;
  int terminalSide = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  if (openpty(&terminal, &terminalSide, nullptr, nullptr, &size) != 0) return {};
  const StartedCli started = StartCli(arguments, folder, [&] { dup2(terminalSide, STDERR_FILENO); });
  close(terminalSide);

  std::string shown;
  bool stopped = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = read(terminal, buffer, sizeof buffer);
      if (n <= 0) break;  // the program has gone: EIO
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    if (!stopped && Occurrences(shown, " % – ") >= 2) {
      if (outputHeld) {
        EXPECT_EQ(write(terminal, "\x13", 1), 1);
        // The signal must land while a progress write is blocked on the stopped terminal.
        EXPECT_TRUE(WaitUntil([&] { return WritingTo(started.pid, STDERR_FILENO); }));
      }
      kill(started.pid, SIGINT);
      if (outputHeld) {
        // Its handler has run, and so the write was cut, before the output goes on.
        EXPECT_TRUE(WaitUntil([&] { return !SignalPending(started.pid, SIGINT); }));
        EXPECT_EQ(write(terminal, "\x11", 1), 1);
      }
      stopped = true;
    }
    if (std::chrono::steady_clock::now() > deadline) kill(started.pid, SIGKILL);
  }
  close(terminal);
  status = Finish(started).status;
  return shown;
}

// On a terminal a long run shows one progress line, rewritten in place and
// cleared before the next message; through a pipe (every other test) none.
TEST_F(CliTest, LongRunsShowAProgressLineOnATerminal) {
  constexpr std::uintmax_t length = std::uintmax_t{8} << 30;
  MakeSparse(dir / "big", length);
  MakeSparse(dir / "big.kelkey", length);
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"encrypt", "big", "big.kelkey"}, {"key", "new.kelkey", "8G"}}) {
    SCOPED_TRACE(arguments[0]);
    int status = -1;
    const std::string shown = ShownOnTerminalUntilStopped(arguments, dir.Root(), status);

    EXPECT_EQ(status, -SIGINT);
    const std::size_t line = shown.find(" % – ");
    ASSERT_NE(line, std::string::npos) << shown;
    // Nothing before it: the dialogue is not printed.
    EXPECT_EQ(shown.rfind('\r', line), 0u) << shown;
    EXPECT_NE(shown.find(" von 8,6 GB – "), std::string::npos) << shown;
    EXPECT_NE(shown.find("/s – noch "), std::string::npos);
    // Cleared with blanks and a return before the message.
    EXPECT_TRUE(shown.ends_with(" \rkelvaris-cli: ABBRUCH!\r\n")) << shown;
    EXPECT_FALSE(fs::exists(dir / "new.kelkey"));
  }
}

// In a terminal narrower than the line, the line stays one column short of its width, the
// time left and then the rate giving way: a line that wrapped would keep its first row.
TEST_F(CliTest, TheProgressLineKeepsWithinANarrowTerminal) {
  constexpr std::uintmax_t length = std::uintmax_t{8} << 30;
  MakeSparse(dir / "big", length);
  MakeSparse(dir / "big.kelkey", length);
  int status = -1;
  const std::string shown =
      ShownOnTerminalUntilStopped({"encrypt", "big", "big.kelkey"}, dir.Root(), status, false, 30);

  EXPECT_EQ(status, -SIGINT);
  EXPECT_NE(shown.find(" von 8,6 GB"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("noch"), std::string::npos) << shown;
  // Each write between two returns: the line with its blanks, the blanks that clear it, the message.
  std::size_t widest = 0;
  std::istringstream writes(shown);
  for (std::string piece; std::getline(writes, piece, '\r');) {
    if (piece.starts_with("kelvaris-cli: ")) continue;
    widest = std::max<std::size_t>(widest, std::count_if(piece.begin(), piece.end(), [](char c) {
                                     return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                                   }));
  }
  EXPECT_LE(widest, 29u) << shown;
  EXPECT_TRUE(shown.ends_with(" \rkelvaris-cli: ABBRUCH!\r\n")) << shown;
}

// A signal that interrupts a write of the progress line leaves standard error failed;
// the message must still follow, and the temporary file go.
TEST_F(CliTest, MessageFollowsAProgressWriteCutShortByTheSignal) {
  constexpr std::uintmax_t length = std::uintmax_t{8} << 30;
  MakeSparse(dir / "big", length);
  MakeSparse(dir / "big.kelkey", length);
  int status = -1;
  const std::string shown = ShownOnTerminalUntilStopped({"encrypt", "big", "big.kelkey"}, dir.Root(), status, true);
  EXPECT_EQ(status, -SIGINT);
  EXPECT_TRUE(shown.ends_with("\rkelvaris-cli: ABBRUCH!\r\n")) << shown;
  EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
  EXPECT_FALSE(fs::exists(dir / "big.kelvaris"));
}

// Reads what the terminal shows until `wanted` appears (at `from` or later) or the time is up.
std::string ReadUntil(int terminal, const std::string& wanted, std::string shown = {}, std::size_t from = 0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  from = std::min(from, shown.size());
  while (shown.find(wanted, from) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  return shown;
}

// Ctrl+C in an interactive shell's loop stops the loop, not just the run in it: the shell
// has to see the program die of SIGINT.
TEST_F(CliTest, CtrlCInAnInteractiveShellLoopStopsTheLoop) {
  constexpr std::uintmax_t length = std::uintmax_t{8} << 30;
  MakeSparse(dir / "big", length);
  MakeSparse(dir / "big.kelkey", length);
  int terminal = -1;
  const pid_t shell = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    if (chdir(dir.Root().c_str()) != 0) _exit(127);
    setenv("PS1", "$ ", 1);
    setenv("TERM", "dumb", 1);
    execl("/bin/bash", "bash", "--norc", "--noprofile", "--noediting", "-i", nullptr);
    _exit(127);
  }
  const std::string loop =
      std::string("for i in 1 2 3; do '") + KELVARIS_CLI_PATH + "' encrypt big big.kelkey; echo \"after $i\"; done\n";
  ASSERT_EQ(write(terminal, loop.data(), loop.size()), static_cast<ssize_t>(loop.size()));
  ASSERT_TRUE(WaitForTemporaryFile(dir.Root()));
  std::string shown;
  ASSERT_EQ(write(terminal, "\x03", 1), 1);
  shown = ReadUntil(terminal, "ABBRUCH!", shown);
  // The shell is back at its prompt only once the loop has stopped.
  shown = ReadUntil(terminal, "$ ", shown, shown.find("ABBRUCH!"));
  const std::string query = "echo \"status=$?\"; exit\n";
  ASSERT_EQ(write(terminal, query.data(), query.size()), static_cast<ssize_t>(query.size()));
  shown = ReadUntil(terminal, "status=1", shown);
  kill(shell, SIGKILL);
  waitpid(shell, nullptr, 0);
  close(terminal);

  EXPECT_EQ(Occurrences(shown, "kelvaris-cli: ABBRUCH!"), 1u) << shown;
  EXPECT_EQ(shown.find("after 1"), std::string::npos) << shown;
  EXPECT_NE(shown.find("status=130"), std::string::npos) << shown;
  EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
  EXPECT_FALSE(fs::exists(dir / "big.kelvaris"));
}

// Under nohup, or as a background job of a shell that ignores SIGINT, the signal is not
// the program's to take: the run completes.
TEST_F(CliTest, SignalIgnoredAtTheStartStaysIgnored) {
  constexpr std::uintmax_t length = std::uintmax_t{512} << 20;
  MakeSparse(dir / "big", length);
  MakeSparse(dir / "big.kelkey", length);
  for (const int ignored : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(ignored));
    fs::remove(dir / "big.kelvaris");
    const StartedCli started =
        StartCli({"encrypt", "big", "big.kelkey"}, dir.Root(), [ignored] { signal(ignored, SIG_IGN); });
    ASSERT_TRUE(WaitForTemporaryFile(dir.Root()));
    // Held still, so that the signal surely lands in the middle of the run.
    kill(started.pid, SIGSTOP);
    int stopped = 0;
    ASSERT_EQ(waitpid(started.pid, &stopped, WUNTRACED), started.pid);
    ASSERT_TRUE(WIFSTOPPED(stopped));
    ASSERT_TRUE(ResultBeingWrittenIn(dir.Root()));
    kill(started.pid, ignored);
    kill(started.pid, SIGCONT);
    const CliResult result = Finish(started);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "big.kelvaris: verschlüsseln fertig.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(fs::file_size(dir / "big.kelvaris"), length);
  }
}

// A file-size limit (ulimit -f) is a failed write, not a death by SIGXFSZ.
TEST_F(CliTest, FileSizeLimitEndsAsAFailedWrite) {
  WriteBytes(dir / "big", PatternBytes(3 << 20, 3));
  WriteBytes(dir / "big.kelkey", PatternBytes(3 << 20, 4));
  const auto limited = [] {
    const rlimit limit{1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } rows[] = {
      {{"encrypt", "big", "big.kelkey"},
       "kelvaris-cli: big.kelvaris: Die Zieldatei konnte nicht vollständig geschrieben werden.\n"},
      {{"key", "new.kelkey", "3M"},
       "kelvaris-cli: new.kelkey: Die Schlüsseldatei konnte nicht vollständig geschrieben werden.\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments[0]);
    const CliResult result = RunCli(row.arguments, dir.Root(), limited);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, row.message);
    EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
    EXPECT_FALSE(fs::exists(dir / "big.kelvaris"));
    EXPECT_FALSE(fs::exists(dir / "new.kelkey"));
  }
}

const std::string KeyDone = "new.kelkey: Die Schlüsseldatei wurde angelegt.\n";
const std::string KeyExists = ": Die Schlüsseldatei existiert bereits.\n";

TEST_F(CliTest, KeySizesTakeKMAndGAndAnythingElseIsAUsageErrorThatCreatesNothing) {
  WriteBytes(dir / "empty", {});
  const auto before = NamesIn(dir.Root());
  const std::string shapes = "„key“ erwartet SCHLÜSSEL --for DATEI oder SCHLÜSSEL GRÖSSE";
  const auto size = [](const std::string& text) {
    return "Größe „" + text + "“ nicht verstanden: erlaubt sind z. B. 123, 64K, 10M, 2G";
  };
  struct Row {
    std::vector<std::string> sizeArguments;
    std::uintmax_t length;  // 0: a usage error
    std::string reason;
  };
  const Row rows[] = {
      {{"123"}, 123, ""},
      {{"64K"}, 64 << 10, ""},
      {{"10M"}, 10 << 20, ""},
      // Past 2^31 bytes: no 32-bit count may overflow on the way.
      {{"2G"}, std::uintmax_t{2} << 30, ""},
      {{"0"}, 0, size("0")},
      {{"0K"}, 0, size("0K")},
      {{"-5"}, 0, size("-5")},
      {{"+5"}, 0, size("+5")},
      {{"1.5M"}, 0, size("1.5M")},
      {{"10m"}, 0, size("10m")},
      {{"12Q"}, 0, size("12Q")},
      {{"K"}, 0, size("K")},
      {{""}, 0, size("")},
      {{" 5"}, 0, size(" 5")},
      {{"99999999999999999999"}, 0, size("99999999999999999999")},
      {{"9999999999G"}, 0, size("9999999999G")},
      {{}, 0, shapes},
      {{"--for"}, 0, "nach --for fehlt die Datei"},
      {{"--for", "empty"}, 0, "empty: die Datei ist leer"},
      {{"--with", "a.pdf"}, 0, "unbekannte Option „--with“"},
      {{"5", "6"}, 0, shapes},
      {{"--for", "a.pdf", "x"}, 0, shapes},
  };
  for (const Row& row : rows) {
    std::vector<std::string> arguments{"key", "new.kelkey"};
    arguments.insert(arguments.end(), row.sizeArguments.begin(), row.sizeArguments.end());
    SCOPED_TRACE(arguments.size() > 2 ? "SIZE " + row.sizeArguments[0] : "no SIZE");
    const CliResult result = RunCli(arguments, dir.Root());
    if (row.length == 0) {
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, UsageError(row.reason));
      EXPECT_EQ(NamesIn(dir.Root()), before);
      continue;
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, KeyDone);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(fs::file_size(dir / "new.kelkey"), row.length);
    fs::remove(dir / "new.kelkey");
  }
}

TEST_F(CliTest, KeyForAFileHasRoomForItsSeal) {
  fs::create_directory(dir / "folder");
  EXPECT_EQ(RunCli({"key", "new.kelkey", "--for", "a.pdf"}, dir.Root()).status, 0);
  EXPECT_EQ(fs::file_size(dir / "new.kelkey"), source.size() + 32);

  for (const char* unopened : {"missing", "folder"}) {
    SCOPED_TRACE(unopened);
    const CliResult result = RunCli({"key", "other.kelkey", "--for", unopened}, dir.Root());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "kelvaris-cli: " + std::string(unopened) + ": Die Quelldatei kann nicht geöffnet werden.\n");
    EXPECT_FALSE(fs::exists(dir / "other.kelkey"));
  }
}

TEST_F(CliTest, GeneratedKeyEncryptsAndDecryptsAFileBack) {
  ASSERT_EQ(RunCli({"key", "a.kelkey", "--for", "a.pdf"}, dir.Root()).status, 0);
  ASSERT_EQ(RunCli({"encrypt", "a.pdf", "a.kelkey"}, dir.Root()).status, 0);
  const Bytes encrypted = ReadBytes(dir / "a.pdf.kelvaris");
  EXPECT_NE(encrypted, source);
  EXPECT_EQ(encrypted, XorReference(source, ReadBytes(dir / "a.kelkey")));

  fs::remove(dir / "a.pdf");
  ASSERT_EQ(RunCli({"decrypt", "a.pdf.kelvaris", "a.kelkey"}, dir.Root()).status, 0);
  EXPECT_EQ(ReadBytes(dir / "a.pdf"), source);
}

TEST_F(CliTest, AnythingAtTheKeyPathIsRefusedAndKept) {
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "a.pdf", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const auto before = NamesIn(dir.Root());
  for (const char* name : {"p.kelkey", "folder", "link", "dangling", "fifo"}) {
    SCOPED_TRACE(name);
    const CliResult result = RunCli({"key", name, "100"}, dir.Root());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "kelvaris-cli: " + std::string(name) + KeyExists);
  }
  EXPECT_EQ(NamesIn(dir.Root()), before);
  EXPECT_EQ(ReadBytes(dir / "p.kelkey"), key);
  EXPECT_EQ(ReadBytes(dir / "a.pdf"), source);
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// Owner only, whatever the umask allows; a umask can still take more away.
TEST_F(CliTest, NewKeyIsReadableByItsOwnerOnly) {
  struct Row {
    mode_t umask;
    mode_t mode;
  };
  for (const Row row : {Row{0, 0600}, Row{022, 0600}, Row{077, 0600}, Row{0277, 0400}}) {
    SCOPED_TRACE(row.umask);
    const CliResult result = RunCli({"key", "new.kelkey", "300K"}, dir.Root(), [&] { umask(row.umask); });
    EXPECT_EQ(result.status, 0);
    struct stat st {};
    ASSERT_EQ(stat((dir / "new.kelkey").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.mode);
    EXPECT_EQ(st.st_size, 300 << 10);
    fs::remove(dir / "new.kelkey");
  }
}

// A real full disk: a small tmpfs when the test may mount one, else a file-size limit.
TEST_F(CliTest, FullDiskLeavesNoKey) {
  const fs::path disk = dir / "disk";
  fs::create_directory(disk);
  const bool mounted = ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") == 0;
  const CliResult result = RunCli({"key", "disk/p.kelkey", "3M"}, dir.Root(), [mounted] {
    if (mounted) return;
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  const bool empty = fs::is_empty(disk);
  if (mounted) ::umount2(disk.c_str(), MNT_DETACH);

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "kelvaris-cli: disk/p.kelkey: Die Schlüsseldatei konnte nicht vollständig geschrieben werden.\n");
  EXPECT_TRUE(empty);
}

// A folder that is missing, is a file, or is on a read-only file system takes no key:
// nothing was written, and the message says where it failed.
TEST_F(CliTest, KeyInAFolderThatCannotTakeItSaysSo) {
  const fs::path frozen = dir / "frozen";
  fs::create_directory(frozen);
  std::vector<std::string> paths = {"missing/new.kelkey", "a.pdf/new.kelkey"};
  if (::mount("tmpfs", frozen.c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0) {
    paths.push_back("frozen/new.kelkey");
  } else {
    std::cout << "Not checked on a read-only file system: no tmpfs could be mounted (" << strerror(errno) << ").\n";
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const CliResult result = RunCli({"key", path, "1K"}, dir.Root());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "kelvaris-cli: " + path + ": Der Ordner kann die Schlüsseldatei nicht aufnehmen.\n");
  }
  const bool empty = fs::is_empty(frozen);
  ::umount2(frozen.c_str(), MNT_DETACH);
  EXPECT_TRUE(empty);
  EXPECT_EQ(ReadBytes(dir / "a.pdf"), source);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(CliTest, KeyStoppedBySignalLeavesNothing) {
  for (const StopRow row : StopRows) {
    SCOPED_TRACE(strsignal(row.signal));
    // Far more than can be written before the signal arrives.
    const StartedCli started = StartCli({"key", "big.kelkey", "8G"}, dir.Root(), NoCoreFile);
    ASSERT_TRUE(WaitForTemporaryFile(dir.Root()));
    kill(started.pid, row.signal);
    const CliResult result = Finish(started);

    EXPECT_EQ(result.status, row.status);
    EXPECT_FALSE(fs::exists(dir / "big.kelkey"));
    // Even after SIGKILL nothing is left: the result had no name yet.
    EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
    if (row.signal != SIGKILL) {
      EXPECT_EQ(result.err, "kelvaris-cli: ABBRUCH!\n");
      EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
    }
  }
}

// The folder's flush after the result is placed fails (made to fail by strace): the result stays,
// the message says so and the status is 1; a SIGINT that arrives meanwhile still ends the program.
TEST_F(CliTest, FailedFolderFlushAfterThePlacementIsReportedAsSuch) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  const std::string placed =
      "Die Zieldatei ist an ihrem Platz, aber ihr Ordner konnte nicht auf den Datenträger geschrieben werden.\n";
  const struct {
    const char* injection;
    int status;
  } rows[] = {{"inject=fsync:error=EIO:when=2", 1}, {"inject=fsync:error=EIO:signal=SIGINT:when=2", -SIGINT}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.injection);
    fs::remove(dir / "a.pdf.kelvaris");
    // The first fsync is the result's, the second its folder's.
    const CliResult result =
        Finish(StartCli({"encrypt", "a.pdf", "p.kelkey"}, dir.Root(), NoLeakCheck,
                        {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e", row.injection}));
    EXPECT_EQ(result.status, row.status);
    EXPECT_TRUE(result.err.ends_with(placed)) << result.err;
    EXPECT_EQ(result.err.find("ABBRUCH"), std::string::npos) << result.err;
    EXPECT_EQ(ReadBytes(dir / "a.pdf.kelvaris"), XorReference(source, key));
  }
}

// The old target's access list cannot be set on the result (made to fail by strace, as a full disk
// or a failing one would): the run fails before anything is placed, and the target keeps its
// content and its list.
TEST_F(CliTest, AccessListThatCannotBeSetLeavesTheTargetAsItWas) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  const Bytes old = PatternBytes(70, 3);
  const auto accessList = [&] {
    std::array<char, 4096> buffer{};
    const ssize_t n = getxattr(Path("a.pdf.kelvaris").c_str(), "system.posix_acl_access", buffer.data(), buffer.size());
    return n < 0 ? std::string() : std::string(buffer.data(), static_cast<std::size_t>(n));
  };
  for (const char* error : {"EIO", "ENOSPC", "EPERM"}) {
    SCOPED_TRACE(error);
    WriteBytes(dir / "a.pdf.kelvaris", old);
    ASSERT_EQ(std::system(("setfacl -m u:nobody:r-- '" + Path("a.pdf.kelvaris") + "'").c_str()), 0);
    const std::string listBefore = accessList();
    ASSERT_FALSE(listBefore.empty()) << "the test folder takes no access lists";
    const fs::path record = dir / "fsetxattr.log";
    const CliResult result =
        Finish(StartCli({"encrypt", "a.pdf", "p.kelkey"}, dir.Root(), NoLeakCheck,
                        {"/usr/bin/strace", "-qq", "-f", "-o", record.string(), "-e", "trace=fsetxattr", "-e",
                         std::string("inject=fsetxattr:error=") + error + ":when=1"}));
    std::ifstream log(record);
    const std::string calls((std::istreambuf_iterator<char>(log)), {});
    fs::remove(record);

    // The first attribute set is the access list, and it is the one refused.
    EXPECT_NE(calls.find("\"system.posix_acl_access\""), std::string::npos) << calls;
    EXPECT_NE(calls.find("(INJECTED)"), std::string::npos) << calls;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "kelvaris-cli: a.pdf.kelvaris: Die Zieldatei konnte nicht vollständig geschrieben werden.\n");
    EXPECT_EQ(ReadBytes(dir / "a.pdf.kelvaris"), old);
    EXPECT_EQ(accessList(), listBefore);
    EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
  }
}

const std::string SealMismatch =
    "kelvaris-cli: a.pdf.kelvaris, a.kelkey: Der Schlüssel passt nicht zu dieser Datei, oder die Datei wurde "
    "verändert. Es wurde nichts geschrieben.\n";

void ChangeFile(const fs::path& path, const std::function<void(Bytes&)>& change) {
  Bytes bytes = ReadBytes(path);
  change(bytes);
  WriteBytes(path, bytes);
}

struct SealDamage {
  const char* what;
  std::function<void(const fs::path&)> apply;
};

TEST_F(CliTest, SealRefusesAWrongKeyOrAChangedFileAndKeepsTheTarget) {
  ASSERT_EQ(RunCli({"key", "a.kelkey", "--for", "a.pdf"}, dir.Root()).status, 0);
  ASSERT_EQ(RunCli({"encrypt", "a.pdf", "a.kelkey"}, dir.Root()).status, 0);
  const Bytes encrypted = ReadBytes(dir / "a.pdf.kelvaris");
  const Bytes seal = ReadBytes(dir / "a.pdf.kelvaris.siegel");
  ASSERT_EQ(seal.size(), 32u);
  const Bytes goodKey = ReadBytes(dir / "a.kelkey");
  const auto flip = [](std::size_t at) {
    return [at](const fs::path& d) { ChangeFile(d / "a.pdf.kelvaris", [at](Bytes& b) { b.at(at) ^= 1; }); };
  };
  const SealDamage damages[] = {
      {"wrong key of the right length", [](const fs::path& d) { WriteBytes(d / "a.kelkey", PatternBytes(5032, 9)); }},
      {"key exactly as long as the file",
       [](const fs::path& d) { ChangeFile(d / "a.kelkey", [](Bytes& b) { b.resize(5000); }); }},
      {"key with one bit flipped in its pad",
       [](const fs::path& d) { ChangeFile(d / "a.kelkey", [](Bytes& b) { b.at(1234) ^= 2; }); }},
      {"first byte", flip(0)},
      {"middle byte", flip(2500)},
      {"last byte", flip(4999)},
      {"truncated", [](const fs::path& d) { ChangeFile(d / "a.pdf.kelvaris", [](Bytes& b) { b.pop_back(); }); }},
      {"extended", [](const fs::path& d) { ChangeFile(d / "a.pdf.kelvaris", [](Bytes& b) { b.push_back(7); }); }},
      {"damaged seal",
       [](const fs::path& d) { ChangeFile(d / "a.pdf.kelvaris.siegel", [](Bytes& b) { b[20] ^= 4; }); }},
  };
  for (const SealDamage& damage : damages) {
    SCOPED_TRACE(damage.what);
    WriteBytes(dir / "a.pdf.kelvaris", encrypted);
    WriteBytes(dir / "a.pdf.kelvaris.siegel", seal);
    WriteBytes(dir / "a.kelkey", goodKey);
    damage.apply(dir.Root());
    // The target that is there already: someone else's, from long ago.
    ASSERT_EQ(chown(Path("a.pdf").c_str(), 4321, 4322), 0);
    const timespec longAgo[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("a.pdf").c_str(), longAgo, 0), 0);
    const auto names = NamesIn(dir.Root());

    const CliResult result = RunCli({"decrypt", "a.pdf.kelvaris", "a.kelkey"}, dir.Root());

    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.ends_with(SealMismatch)) << result.err;
    EXPECT_EQ(ReadBytes(dir / "a.pdf"), source);
    struct stat st {};
    ASSERT_EQ(stat(Path("a.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
    EXPECT_EQ(NamesIn(dir.Root()), names);
  }

  // And the good seal decrypts.
  WriteBytes(dir / "a.pdf.kelvaris", encrypted);
  WriteBytes(dir / "a.pdf.kelvaris.siegel", seal);
  WriteBytes(dir / "a.kelkey", goodKey);
  fs::remove(dir / "a.pdf");
  const CliResult good = RunCli({"decrypt", "a.pdf.kelvaris", "a.kelkey"}, dir.Root());
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, "a.pdf: entschlüsseln fertig, Siegel geprüft\n");
  EXPECT_EQ(ReadBytes(dir / "a.pdf"), source);
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

constexpr const char* Mismatch = "Der Schlüssel passt nicht zu dieser Datei";
constexpr const char* OlderFormat = "Das Siegel hat das ältere Format KELVARIS-SIEGEL1, das nicht mehr geprüft wird";
constexpr const char* NoSeal = "Die Datei hat kein Siegel.";

struct Forgery {
  const char* what;
  std::function<void(const fs::path& folder)> apply;
  const char* refusal = Mismatch;
  bool asNobody = false;
};

// As an attacker who carries the files would try it: cut the encrypted file and seal what is
// left with key bytes worked out from plaintext they know, lengthen it and take its seal away,
// swap a seal's marker, or put anything but a seal at the seal's name. Each is refused, nothing is placed, and the file
// at the target's name keeps its bytes, owner and time.
TEST_F(CliTest, NoSealCanBeForgedFromKnownPlaintextAndNothingButASealPasses) {
  std::string text =
      "VERTRAG: A schuldet B 10.000 Euro, zahlbar bis zum 31.12.2026 auf das Konto von B. ";  // known to all
  while (text.size() < 4136) text += "Weitere Bedingungen folgen. ";
  text.resize(4136);
  const Bytes contract(text.begin(), text.end());
  WriteBytes(dir / "v.txt", contract);
  ASSERT_EQ(RunCli({"key", "v.kelkey", "--for", "v.txt"}, dir.Root()).status, 0);
  ASSERT_EQ(RunCli({"encrypt", "v.txt", "v.kelkey"}, dir.Root()).status, 0);
  const Bytes encrypted = ReadBytes(dir / "v.txt.kelvaris");
  const Bytes seal = ReadBytes(dir / "v.txt.kelvaris.siegel");
  const Bytes key = ReadBytes(dir / "v.kelkey");
  ASSERT_EQ(key.size(), contract.size() + 32);

  // Cut to `kept` bytes; the seal's key taken as the pad right after them, which is the
  // encrypted bytes there XOR the known plaintext there.
  const auto cutAndSeal = [&](const char* marker, std::size_t kept) {
    return [&, marker, kept](const fs::path& d) {
      Bytes sealKey = Slice(encrypted, kept, 32);
      for (std::size_t i = 0; i < 32; ++i) sealKey[i] ^= contract[kept + i];
      // What the attacker works out is the key's own pad there, or the rows prove nothing.
      EXPECT_EQ(sealKey, Slice(key, kept, 32));
      const bool first = std::string(marker).ends_with("1");
      WriteBytes(d / "v.txt.kelvaris", Slice(encrypted, 0, kept));
      WriteBytes(d / "v.txt.kelvaris.siegel",
                 SealMadeApart(marker, sealKey.data(), first ? Slice(encrypted, 0, kept) : Slice(contract, 0, kept)));
    };
  };
  const auto sealIs = [](const std::function<void(const fs::path&)>& make) {
    return [make](const fs::path& d) {
      fs::remove(d / "v.txt.kelvaris.siegel");
      make(d / "v.txt.kelvaris.siegel");
    };
  };
  const auto lengthenedWithoutSeal = [](std::size_t added) {
    return [added](const fs::path& d) {
      ChangeFile(d / "v.txt.kelvaris", [added](Bytes& b) { b.resize(b.size() + added, 0x5A); });
      fs::remove(d / "v.txt.kelvaris.siegel");
    };
  };
  const Forgery forgeries[] = {
      {"first kind, cut to 0 bytes", cutAndSeal("KELVARIS-SIEGEL1", 0), OlderFormat},
      {"first kind, cut to 40 bytes", cutAndSeal("KELVARIS-SIEGEL1", 40), OlderFormat},
      {"second kind, cut to 0 bytes", cutAndSeal("KELVARIS-SIEGEL2", 0)},
      {"second kind, cut to 40 bytes", cutAndSeal("KELVARIS-SIEGEL2", 40)},
      {"key with one bit flipped in its pad",
       [](const fs::path& d) { ChangeFile(d / "v.kelkey", [](Bytes& b) { b.at(100) ^= 8; }); }},
      {"first kind made right, but the key has a byte more",
       [&](const fs::path& d) {
         ChangeFile(d / "v.kelkey", [](Bytes& b) { b.push_back(0x5A); });
         WriteBytes(d / "v.txt.kelvaris.siegel",
                    SealMadeApart("KELVARIS-SIEGEL1", key.data() + contract.size(), encrypted));
       },
       OlderFormat},
      {"first kind made right, with a key of exactly 32 bytes more",
       [&](const fs::path& d) {
         WriteBytes(d / "v.txt.kelvaris.siegel",
                    SealMadeApart("KELVARIS-SIEGEL1", key.data() + contract.size(), encrypted));
       },
       OlderFormat},
      {"the plaintext in the file's place, its seal relabelled as the first kind",
       [&](const fs::path& d) {
         WriteBytes(d / "v.txt.kelvaris", contract);
         ChangeFile(d / "v.txt.kelvaris.siegel", [](Bytes& b) { b.at(15) = '1'; });
       },
       OlderFormat},
      {"lengthened by 1 byte, no seal", lengthenedWithoutSeal(1), NoSeal},
      {"lengthened by 32 bytes, no seal", lengthenedWithoutSeal(32), NoSeal},
      {"a seal beside a key of exactly the file's length",
       [&](const fs::path& d) { ChangeFile(d / "v.kelkey", [&](Bytes& b) { b.resize(contract.size()); }); }},
      {"dangling link", sealIs([](const fs::path& p) { fs::create_symlink(p.parent_path() / "nirgends", p); })},
      {"link loop", sealIs([](const fs::path& p) { fs::create_symlink(p.filename(), p); })},
      {"folder", sealIs([](const fs::path& p) { fs::create_directory(p); })},
      {"FIFO", sealIs([](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); })},
      {"another user's link in a sticky folder", sealIs([](const fs::path& p) {
         WriteBytes(p.parent_path() / "echt.siegel", ReadBytes(p.parent_path() / "gut.siegel"));
         fs::create_symlink("echt.siegel", p);
         ASSERT_EQ(lchown(p.c_str(), 4321, 4321), 0);
         fs::permissions(p.parent_path(), fs::perms::all | fs::perms::sticky_bit);
       })},
      {"unreadable file",
       [](const fs::path& d) {
         fs::permissions(d / "v.txt.kelvaris.siegel", fs::perms::none);
         fs::permissions(d / "v.kelkey", fs::perms::owner_read | fs::perms::others_read);
         fs::permissions(d, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
       },
       Mismatch, true},
  };
  for (const Forgery& forgery : forgeries) {
    SCOPED_TRACE(forgery.what);
    fs::permissions(dir.Root(), fs::perms::owner_all);
    fs::remove_all(dir / "v.txt.kelvaris.siegel");
    fs::remove(dir / "echt.siegel");
    WriteBytes(dir / "v.txt.kelvaris", encrypted);
    WriteBytes(dir / "v.txt.kelvaris.siegel", seal);
    WriteBytes(dir / "gut.siegel", seal);
    WriteBytes(dir / "v.kelkey", key);
    // The file at the target's name: someone else's, from long ago.
    WriteBytes(dir / "v.txt", contract);
    ASSERT_EQ(chown(Path("v.txt").c_str(), 4321, 4322), 0);
    const timespec longAgo[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("v.txt").c_str(), longAgo, 0), 0);
    forgery.apply(dir.Root());
    const auto names = NamesIn(dir.Root());

    const CliResult result = RunCli({"decrypt", "v.txt.kelvaris", "v.kelkey"}, dir.Root(), [&forgery] {
      if (forgery.asNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    });

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(forgery.refusal), std::string::npos) << result.err;
    // A refusal that cannot be met by another seal points to the way without one.
    EXPECT_EQ(result.err.find("Mit --ohne-siegel") != std::string::npos, forgery.refusal != Mismatch) << result.err;
    EXPECT_EQ(ReadBytes(dir / "v.txt"), contract);
    struct stat st {};
    ASSERT_EQ(stat(Path("v.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
    EXPECT_EQ(NamesIn(dir.Root()), names);
  }
  fs::permissions(dir.Root(), fs::perms::owner_all);
}

// What bash's printf prints of `words`, as a shell reads them.
std::string BashPrints(const std::string& words) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    const std::string command = "printf %s " + words;
    execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  const std::string printed = Drain(out[0]);
  waitpid(child, nullptr, 0);
  return printed;
}

// Every name prints as one piece of one line that no other name prints alike, in a form the shell
// takes back: no raw control, format or separator character reaches the terminal.
TEST_F(CliTest, NamesThatDifferPrintDifferentlyAndWithoutRawControlOrFormatCharacters) {
  const struct {
    std::string name;
    std::string shown;
  } rows[] = {
      {"plain_name-1.2+x,y:z@%.txt", "plain_name-1.2+x,y:z@%.txt"},
      {"über.txt", "über.txt"},
      {"a b.txt", "'a b.txt'"},
      {"it's", R"('it'\''s')"},
      {"a\nb", R"($'a\nb')"},
      {R"($'a\nb')", R"('$'\''a\nb'\''')"},
      {"caf\xE9", R"($'caf\xE9')"},
      {"caf\xE8", R"($'caf\xE8')"},
      {"caf\xEF\xBF\xBD", "caf\xEF\xBF\xBD"},
      {"x\u202Ey.txt", R"($'x\u202Ey.txt')"},
      {"x\u2028y", R"($'x\u2028y')"},
      {"x\u200By", R"($'x\u200By')"},
      {"\uFEFF"
       "bom",
       R"($'\uFEFFbom')"},
      {"a\x01", R"($'a\001')"},
      {"nel\u0085", R"($'nel\302\205')"},
      {"x;rm -rf *", "'x;rm -rf *'"},
      {R"(back\slash)", R"('back\slash')"},
  };
  std::set<std::string> printed;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown);
    const CliResult result = RunCli({"encrypt", row.name, "p.kelkey"}, dir.Root());
    EXPECT_EQ(result.err, "kelvaris-cli: " + row.shown + ": Die Quelldatei kann nicht geöffnet werden.\n");
    EXPECT_TRUE(printed.insert(row.shown).second);
    for (const char c : row.shown) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F);
    for (const char* format : {"\u202E", "\u2028", "\u200B", "\uFEFF", "\u0085"}) {
      EXPECT_EQ(row.shown.find(format), std::string::npos);
    }
    // What bash makes of the printed form is the name again.
    EXPECT_EQ(BashPrints(row.shown), row.name);
  }
}

// Names near the file system's limit of 255 bytes, over the key's room for a seal: the whole
// result with its seal, or a refusal that names the name too long and its length with nothing
// written, never a word about a seal that is not there. A .kelvaris whose seal's name cannot
// exist has no seal.
TEST_F(CliTest, NamesAtTheFileSystemsLimitGetTheirWholeResultOrARefusalThatSaysSo) {
  for (std::size_t length = 240; length <= 255; ++length) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    const Bytes plaintext = PatternBytes(100, 3);
    for (const std::size_t room : {std::size_t{0}, std::size_t{32}}) {
      SCOPED_TRACE(room);
      WriteBytes(dir / name, plaintext);
      WriteBytes(dir / "k.kelkey", PatternBytes(plaintext.size() + room, 4));
      const CliResult encrypted = RunCli({"encrypt", name, "k.kelkey"}, dir.Root());
      const std::string tooLong = length + 9 > 255                ? name + ".kelvaris"
                                  : room > 0 && length + 16 > 255 ? name + ".kelvaris.siegel"
                                                                  : "";
      std::error_code ignored;
      if (tooLong.empty()) {
        EXPECT_EQ(encrypted.status, 0) << encrypted.err;
        EXPECT_EQ(ReadBytes(dir / (name + ".kelvaris")), XorReference(plaintext, ReadBytes(dir / "k.kelkey")));
        EXPECT_EQ(fs::exists(dir / (name + ".kelvaris.siegel"), ignored), room > 0);
      } else {
        EXPECT_EQ(encrypted.status, 1);
        EXPECT_EQ(encrypted.err, "kelvaris-cli: " + name + ": Der Name " + tooLong + " (" +
                                     std::to_string(tooLong.size()) +
                                     " Bytes, höchstens 255) ist zu lang für seinen Ordner; es wurde nichts "
                                     "geschrieben.\n");
        EXPECT_EQ(NamesIn(dir.Root()), (std::vector<std::string>{"a.pdf", "k.kelkey", name, "p.kelkey"}));
      }
      fs::remove(dir / (name + ".kelvaris"), ignored);
      fs::remove(dir / (name + ".kelvaris.siegel"), ignored);
    }

    // Decryption: the result's name is shorter; the seal's name exists up to 248 bytes of file name.
    const std::string encryptedName = name.substr(0, length - 9) + ".kelvaris";
    const std::string result = name.substr(0, length - 9);
    WriteBytes(dir / result, plaintext);
    WriteBytes(dir / "k.kelkey", PatternBytes(plaintext.size() + (length <= 248 ? 32 : 0), 5));
    ASSERT_EQ(RunCli({"encrypt", result, "k.kelkey"}, dir.Root()).status, 0);
    fs::remove(dir / result);
    const CliResult decrypted = RunCli({"decrypt", encryptedName, "k.kelkey"}, dir.Root());
    if (length <= 248) {
      EXPECT_EQ(decrypted.status, 0);
      EXPECT_EQ(decrypted.out, result + ": entschlüsseln fertig, Siegel geprüft\n");
    } else {
      EXPECT_EQ(decrypted.status, 1);
      EXPECT_NE(decrypted.err.find("Die Datei hat kein Siegel."), std::string::npos) << decrypted.err;
      EXPECT_EQ(decrypted.err.find("passt nicht"), std::string::npos) << decrypted.err;
      EXPECT_FALSE(fs::exists(dir / result));
      EXPECT_EQ(RunCli({"--ohne-siegel", "decrypt", encryptedName, "k.kelkey"}, dir.Root()).status, 0);
    }
    EXPECT_EQ(ReadBytes(dir / result), plaintext);
    std::error_code ignored;
    for (const std::string& file : {result, encryptedName, encryptedName + ".siegel", name}) {
      fs::remove(dir / file, ignored);
    }
  }
}

// What an archive delivers beside an encrypted file, a link at the result's name or at the seal's,
// never leads the plaintext elsewhere: the result takes the link's place. A chain of links too,
// the second another user's, as the carrier may have set it up.
TEST_F(CliTest, LinkThatCameWithTheFileIsReplacedAndWhereItLedStays) {
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "inbox");
  const Bytes important = PatternBytes(40, 9);
  WriteBytes(dir / "home" / "important.conf", important);
  WriteBytes(dir / "inbox" / "b.txt", source);
  ASSERT_EQ(RunCli({"key", "b.kelkey", "--for", "inbox/b.txt"}, dir.Root()).status, 0);
  ASSERT_EQ(RunCli({"encrypt", "inbox/b.txt", "b.kelkey"}, dir.Root()).status, 0);
  fs::remove(dir / "inbox" / "b.txt");
  const struct {
    const char* what;
    std::function<void()> plant;
  } links[] = {
      {"own link", [&] { fs::create_symlink("../home/important.conf", dir / "inbox" / "b.txt"); }},
      {"own link through another user's",
       [&] {
         fs::create_symlink("../home", dir / "inbox" / "sub");
         ASSERT_EQ(lchown((dir / "inbox" / "sub").c_str(), 4321, 4321), 0);
         fs::create_symlink("sub/important.conf", dir / "inbox" / "b.txt");
       }},
  };
  for (const auto& link : links) {
    SCOPED_TRACE(link.what);
    link.plant();
    const CliResult result = RunCli({"decrypt", "inbox/b.txt.kelvaris", "b.kelkey"}, dir.Root());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(fs::is_symlink(dir / "inbox" / "b.txt"));
    EXPECT_EQ(ReadBytes(dir / "inbox" / "b.txt"), source);
    EXPECT_EQ(ReadBytes(dir / "home" / "important.conf"), important);
    fs::remove(dir / "inbox" / "b.txt");
    fs::remove(dir / "inbox" / "sub");
  }

  // At the seal's name of an encryption: replaced by the new seal.
  WriteBytes(dir / "inbox" / "b.txt", source);
  fs::remove(dir / "inbox" / "b.txt.kelvaris.siegel");
  fs::create_symlink("../home/important.conf", dir / "inbox" / "b.txt.kelvaris.siegel");
  const CliResult sealed = RunCli({"encrypt", "inbox/b.txt", "b.kelkey"}, dir.Root());
  EXPECT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_FALSE(fs::is_symlink(dir / "inbox" / "b.txt.kelvaris.siegel"));
  EXPECT_EQ(fs::file_size(dir / "inbox" / "b.txt.kelvaris.siegel"), 32u);
  EXPECT_EQ(ReadBytes(dir / "home" / "important.conf"), important);
}

// A key with a mark of downloaded origin is named on the error stream; the command goes on.
TEST_F(CliTest, KeyFromTheInternetIsNamedAndTheRunGoesOn) {
  ASSERT_TRUE(MarkAsDownloaded(dir / "p.kelkey", "https://example.com/p.kelkey"));
  const CliResult result = RunCli({"encrypt", "a.pdf", "p.kelkey"}, dir.Root());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "kelvaris-cli: p.kelkey: Dieser Schlüssel wurde aus dem Internet geladen (https://example.com/p.kelkey). "
            "Wer ihn geliefert hat, kann alles lesen, was damit verschlüsselt ist, und ein Siegel dazu passend "
            "machen.\n");
  EXPECT_EQ(result.out, "a.pdf.kelvaris: verschlüsseln fertig, Siegel a.pdf.kelvaris.siegel\n");
  EXPECT_EQ(ReadBytes(dir / "a.pdf.kelvaris"), XorReference(source, key));
}

// A stripped seal shows by its absence: refused whatever the key's length, unless the user
// asks for an unchecked run, with the option anywhere on the line.
TEST_F(CliTest, MissingSealIsRefusedUnlessAskedForAnUncheckedRun) {
  ASSERT_EQ(RunCli({"key", "a.kelkey", "--for", "a.pdf"}, dir.Root()).status, 0);
  ASSERT_EQ(RunCli({"encrypt", "a.pdf", "a.kelkey"}, dir.Root()).status, 0);
  fs::remove(dir / "a.pdf.kelvaris.siegel");
  fs::remove(dir / "a.pdf");
  WriteBytes(dir / "exact.kelkey", Slice(ReadBytes(dir / "a.kelkey"), 0, source.size()));

  for (const char* keyFile : {"a.kelkey", "exact.kelkey"}) {
    SCOPED_TRACE(keyFile);
    const CliResult refused = RunCli({"decrypt", "a.pdf.kelvaris", keyFile}, dir.Root());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "kelvaris-cli: a.pdf.kelvaris: Die Datei hat kein Siegel. Ohne Siegel ist nicht geprüft, ob Schlüssel "
              "und Datei zusammengehören. Mit --ohne-siegel wird ungeprüft entschlüsselt.\n");
    EXPECT_FALSE(fs::exists(dir / "a.pdf"));
  }

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"decrypt", "a.pdf.kelvaris", "a.kelkey", "--ohne-siegel"},
        std::vector<std::string>{"--ohne-siegel", "-q", "decrypt", "a.pdf.kelvaris", "a.kelkey"}}) {
    fs::remove(dir / "a.pdf");
    const CliResult unchecked = RunCli(arguments, dir.Root());
    EXPECT_EQ(unchecked.status, 0);
    EXPECT_EQ(unchecked.out, arguments[0] == "decrypt" ? "a.pdf: entschlüsseln fertig.\n" : "");
    EXPECT_EQ(ReadBytes(dir / "a.pdf"), source);
  }

  // Unchecked is unchecked: a file lengthened by its carrier decrypts to what it now holds.
  ChangeFile(dir / "a.pdf.kelvaris", [](Bytes& b) { b.push_back(0x5A); });
  fs::remove(dir / "a.pdf");
  EXPECT_EQ(RunCli({"--ohne-siegel", "decrypt", "a.pdf.kelvaris", "a.kelkey"}, dir.Root()).status, 0);
  EXPECT_EQ(Slice(ReadBytes(dir / "a.pdf"), 0, source.size()), source);
  EXPECT_EQ(ReadBytes(dir / "a.pdf").size(), source.size() + 1);
  ChangeFile(dir / "a.pdf.kelvaris", [](Bytes& b) { b.pop_back(); });

  // Unchecked means unchecked: a seal that does not fit is not looked at either.
  WriteBytes(dir / "a.pdf.kelvaris.siegel", PatternBytes(32, 5));
  fs::remove(dir / "a.pdf");
  EXPECT_EQ(RunCli({"decrypt", "--ohne-siegel", "a.pdf.kelvaris", "a.kelkey"}, dir.Root()).status, 0);
  EXPECT_EQ(ReadBytes(dir / "a.pdf"), source);

  // "--" ends the options: what follows is a file name.
  fs::rename(dir / "a.pdf", dir / "-q");
  const CliResult dashed = RunCli({"encrypt", "--", "-q", "p.kelkey"}, dir.Root());
  EXPECT_EQ(dashed.status, 0);
  EXPECT_EQ(ReadBytes(dir / "-q.kelvaris"), XorReference(source, key));
}

// An old seal is removed right before the new file takes its name; one that cannot be
// removed refuses the run first, and the old pair stays as it was.
TEST_F(CliTest, OldSealThatCannotBeRemovedRefusesTheEncryption) {
  ASSERT_EQ(RunCli({"encrypt", "a.pdf", "p.kelkey"}, dir.Root()).status, 0);
  const Bytes oldEncrypted = ReadBytes(dir / "a.pdf.kelvaris");
  const Bytes oldSeal = ReadBytes(dir / "a.pdf.kelvaris.siegel");
  WriteBytes(dir / "q.kelkey", PatternBytes(source.size(), 6));
  fs::permissions(dir / "a.pdf.kelvaris.siegel", fs::perms::owner_read | fs::perms::group_read);
  const auto names = NamesIn(dir.Root());

  // With a key of exactly the file's length too, which writes no seal of its own.
  for (const char* newKey : {"p.kelkey", "q.kelkey"}) {
    SCOPED_TRACE(newKey);
    const CliResult result = RunCli({"encrypt", "a.pdf", newKey}, dir.Root());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "kelvaris-cli: a.pdf.kelvaris: Das alte Siegel neben der Zieldatei kann nicht entfernt werden. Es "
              "wurde nichts geschrieben.\n");
    EXPECT_EQ(ReadBytes(dir / "a.pdf.kelvaris"), oldEncrypted);
    EXPECT_EQ(ReadBytes(dir / "a.pdf.kelvaris.siegel"), oldSeal);
    EXPECT_EQ(NamesIn(dir.Root()), names);
  }

  fs::permissions(dir / "a.pdf.kelvaris.siegel", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(RunCli({"encrypt", "a.pdf", "q.kelkey"}, dir.Root()).status, 0);
  EXPECT_FALSE(fs::exists(dir / "a.pdf.kelvaris.siegel"));
}

TEST_F(CliTest, KeyWithoutRoomForASealRemovesAStaleOneAndAnEmptySourceGetsNone) {
  ASSERT_EQ(RunCli({"key", "a.kelkey", "--for", "a.pdf"}, dir.Root()).status, 0);
  ASSERT_EQ(RunCli({"encrypt", "a.pdf", "a.kelkey"}, dir.Root()).status, 0);
  ASSERT_TRUE(fs::exists(dir / "a.pdf.kelvaris.siegel"));
  ChangeFile(dir / "a.kelkey", [](Bytes& b) { b.resize(5000); });

  EXPECT_EQ(RunCli({"encrypt", "a.pdf", "a.kelkey"}, dir.Root()).status, 0);
  EXPECT_FALSE(fs::exists(dir / "a.pdf.kelvaris.siegel"));

  WriteBytes(dir / "empty", {});
  EXPECT_EQ(RunCli({"encrypt", "empty", "a.kelkey"}, dir.Root()).status, 0);
  EXPECT_EQ(NamesIn(dir.Root()),
            (std::vector<std::string>{"a.kelkey", "a.pdf", "a.pdf.kelvaris", "empty", "p.kelkey"}));
}

TEST_F(CliTest, SignalBeforeTheEncryptedFileIsPlacedLeavesNeitherItNorASeal) {
  constexpr std::uintmax_t length = std::uintmax_t{8} << 30;
  MakeSparse(dir / "big", length);
  MakeSparse(dir / "big.kelkey", length + 32);
  const auto names = NamesIn(dir.Root());
  const StartedCli started = StartCli({"encrypt", "big", "big.kelkey"}, dir.Root(), {});
  ASSERT_TRUE(WaitForTemporaryFile(dir.Root()));
  kill(started.pid, SIGINT);
  const CliResult result = Finish(started);

  EXPECT_EQ(result.status, -SIGINT);
  EXPECT_EQ(result.err, "kelvaris-cli: ABBRUCH!\n");
  EXPECT_EQ(NamesIn(dir.Root()), names);
}

// One call of a strace record: its name, its first argument (the descriptor), the next two numbers
// where it has them, the rest of its arguments and its result.
struct TracedCall {
  std::string name;
  int fd = -1;
  std::int64_t first = 0;
  std::int64_t second = 0;
  std::string flags;
  std::int64_t result = -1;
};

std::vector<TracedCall> ReadTrace(const fs::path& record) {
  std::vector<TracedCall> calls;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    const std::size_t open = line.find('(');
    const std::size_t equals = line.rfind(" = ");
    const std::size_t close = line.rfind(')', equals);
    if (open == std::string::npos || equals == std::string::npos || close == std::string::npos || close < open) {
      continue;
    }
    TracedCall call;
    call.name = line.substr(0, open);
    std::string arguments = line.substr(open + 1, close - open - 1);
    std::replace(arguments.begin(), arguments.end(), ',', ' ');
    std::istringstream parts(arguments);
    parts >> call.fd;
    if (call.name == "sync_file_range") parts >> call.first >> call.second >> call.flags;
    call.result = std::stoll(line.substr(equals + 3));
    calls.push_back(call);
  }
  return calls;
}

constexpr std::int64_t MiB = std::int64_t{1} << 20;
// Larger than the most a run may leave waiting to be written, with room to show it.
constexpr std::int64_t LongRun = 96 * MiB;
constexpr std::int64_t MostWaiting = 64 * MiB;

class WriteBackTest : public CliTest {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  }
  // A source and key of `length` bytes as "big" and "big.kelkey"; returns the expected result.
  Bytes MakeBig(std::int64_t length) const {
    const Bytes bigSource = PatternBytes(static_cast<std::size_t>(length), 5);
    const Bytes bigKey = PatternBytes(static_cast<std::size_t>(length), 6);
    WriteBytes(dir / "big", bigSource);
    WriteBytes(dir / "big.kelkey", bigKey);
    return XorReference(bigSource, bigKey);
  }
};

// A real run under strace: the result's written blocks are sent to the disk and waited for while
// later blocks are still being written, so at no time is more than a few blocks' worth waiting,
// and the final fsync comes after all of it. Nothing here is timed.
TEST_F(WriteBackTest, WrittenBlocksGoToTheDiskWhileTheRunGoesOn) {
  const Bytes expected = MakeBig(LongRun);
  const std::vector<std::string> rows[] = {{"encrypt", "big", "big.kelkey"}, {"key", "new.kelkey", "96M"}};
  for (const auto& arguments : rows) {
    SCOPED_TRACE(arguments[0]);
    const fs::path record = dir / "trace";
    const CliResult result = Finish(StartCli(arguments, dir.Root(), NoLeakCheck,
                                             {"/usr/bin/strace", "-qq", "-s", "0", "-o", record.string(), "-e",
                                              "trace=write,pwrite64,sync_file_range,fsync,fdatasync"}));
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<TracedCall> calls = ReadTrace(record);
    fs::remove(record);

    const auto first =
        std::find_if(calls.begin(), calls.end(), [](const TracedCall& call) { return call.name == "sync_file_range"; });
    ASSERT_NE(first, calls.end()) << "no write-back at all";
    const int resultFd = first->fd;
    std::int64_t written = 0;
    std::int64_t started = 0;
    std::int64_t waited = 0;
    int writesAfterAWait = 0;
    bool flushed = false;
    for (const TracedCall& call : calls) {
      if (call.fd != resultFd) continue;
      if (call.name == "write" || call.name == "pwrite64") {
        EXPECT_FALSE(flushed) << "written after the final flush";
        written += call.result;
        if (waited > 0) ++writesAfterAWait;
      } else if (call.name == "sync_file_range") {
        EXPECT_FALSE(flushed) << "write-back after the final flush";
        EXPECT_EQ(call.result, 0);
        // Only what is already written, and never past it.
        EXPECT_LE(call.first + call.second, written);
        if (call.flags.find("WAIT_AFTER") != std::string::npos) {
          EXPECT_EQ(call.first, 0);
          waited = std::max(waited, call.second);
        } else {
          EXPECT_EQ(call.first, started) << "a stretch was left out";
          started = call.first + call.second;
        }
      } else if (call.name == "fsync" || call.name == "fdatasync") {
        if (!flushed) {
          EXPECT_EQ(written, LongRun);
        }
        flushed = true;
      }
      EXPECT_LE(written - waited, MostWaiting) << "after " << written << " bytes";
    }
    EXPECT_TRUE(flushed);
    EXPECT_GT(writesAfterAWait, 0);
  }
  EXPECT_EQ(ReadBytes(dir / "big.kelvaris"), expected);
  EXPECT_EQ(fs::file_size(dir / "new.kelkey"), static_cast<std::uintmax_t>(LongRun));
}

// strace makes the write-back fail as a file system would: one that cannot do it is written
// without it; an error of the disk is a failed write, since the final fsync would not see it again.
TEST_F(WriteBackTest, WriteBackThatCannotBeDoneIsSkippedAndOneThatFailsFailsTheRun) {
  // Long enough for a few steps of write-back, and a wait among them.
  const Bytes expected = MakeBig(32 * MiB);
  const std::string failed = "kelvaris-cli: big.kelvaris: Die Zieldatei konnte nicht vollständig geschrieben werden.\n";
  const struct {
    const char* injection;
    int status;
    std::string err;
  } rows[] = {
      {"inject=sync_file_range:error=EINVAL", 0, ""},
      {"inject=sync_file_range:error=ESPIPE", 0, ""},
      {"inject=sync_file_range:error=ENOSYS", 0, ""},
      {"inject=sync_file_range:error=EIO:when=1", 1, failed},  // the first start
      {"inject=sync_file_range:error=EIO:when=4", 1, failed},  // the first wait
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.injection);
    fs::remove(dir / "big.kelvaris");
    const CliResult result = Finish(
        StartCli({"encrypt", "big", "big.kelkey"}, dir.Root(), NoLeakCheck,
                 {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e", "trace=sync_file_range", "-e", row.injection}));
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err, row.err);
    if (row.status == 0) {
      EXPECT_EQ(ReadBytes(dir / "big.kelvaris"), expected);
    } else {
      EXPECT_FALSE(fs::exists(dir / "big.kelvaris"));
    }
    EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
  }
}

}  // namespace
}  // namespace kelvaris::test
