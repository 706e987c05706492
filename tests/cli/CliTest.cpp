// kelvaris-cli end to end: the real program on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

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

CliResult RunCli(const std::vector<std::string>& arguments, const fs::path& workingDirectory = fs::current_path()) {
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
    std::vector<char*> argv{const_cast<char*>(KELVARIS_CLI_PATH)};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(KELVARIS_CLI_PATH, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  CliResult result;
  // Both outputs are small; stdout is empty except for --help.
  result.out = Drain(out[0]);
  result.err = Drain(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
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

TEST_F(CliTest, EncryptsAndDecryptsWithEveryBoxOnStandardError) {
  const CliResult encrypted = RunCli({"encrypt", Path("a.pdf"), Path("p.kelkey")});
  EXPECT_EQ(encrypted.status, 0);
  EXPECT_EQ(encrypted.out, "");
  EXPECT_EQ(encrypted.err, "Information (verschlüsseln): Sie haben die folgende Datei ausgewählt:\n" + Path("a.pdf") +
                               "\nInformation (privater Schlüssel): Sie haben den folgenden Schlüssel ausgewählt:\n" +
                               Path("p.kelkey") +
                               "\nInformation: Jetzt verschlüsseln?\n"
                               "Information: \n... verschlüsseln fertig.\n");
  EXPECT_EQ(ReadBytes(dir / "a.pdf.kelvaris"), XorReference(source, key));

  fs::remove(dir / "a.pdf");
  const CliResult decrypted = RunCli({"decrypt", Path("a.pdf.kelvaris"), Path("p.kelkey")});
  EXPECT_EQ(decrypted.status, 0);
  EXPECT_NE(decrypted.err.find("Information: Jetzt entschlüsseln?\nInformation: \n... entschlüsseln fertig.\n"),
            std::string::npos);
  EXPECT_EQ(ReadBytes(dir / "a.pdf"), source);
}

TEST_F(CliTest, RelativePathsAreTakenAsGivenAndMayHoldAnyCharacter) {
  fs::rename(dir / "a.pdf", dir / "Bericht für 🔑.pdf");
  const CliResult result = RunCli({"encrypt", "Bericht für 🔑.pdf", "p.kelkey"}, dir.Root());
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("ausgewählt:\nBericht für 🔑.pdf\n"), std::string::npos);
  EXPECT_EQ(ReadBytes(dir / "Bericht für 🔑.pdf.kelvaris"), XorReference(source, key));
}

TEST_F(CliTest, RefusalsAndFailuresExitWithOne) {
  WriteBytes(dir / "short.kelkey", PatternBytes(10, 3));
  WriteBytes(dir / "empty", {});
  struct Row {
    std::vector<std::string> arguments;
    std::string lastLine;
  };
  // Relative names, so that the decryption target of "a.pdf" is the empty path.
  const Row rows[] = {
      {{"encrypt", "p.kelkey", "p.kelkey"},
       "Information: ...falscher Dateityp (.kelkey)  //  Schlüsseldatei nicht erlaubt!  -  ABBRUCH!\n"
       "Information (privater Schlüssel): Sie haben den folgenden Schlüssel ausgewählt:\np.kelkey\n"},
      {{"encrypt", "a.pdf", "short.kelkey"}, "Information: Die Schlüsseldatei ist zu kurz.\n"},
      {{"encrypt", "missing", "p.kelkey"}, "Information: Die Quelldatei kann nicht geöffnet werden.\n"},
      {{"decrypt", "a.pdf", "p.kelkey"}, "Information: Die Zieldatei kann nicht angelegt werden.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments[0] + " " + row.arguments[1]);
    const CliResult result = RunCli(row.arguments, dir.Root());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    ASSERT_GE(result.err.size(), row.lastLine.size());
    EXPECT_EQ(result.err.substr(result.err.size() - row.lastLine.size()), row.lastLine);
    EXPECT_EQ(result.err.find("fertig"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir / "p.kelkey.kelvaris"));
  EXPECT_FALSE(fs::exists(dir / "a.pdf.kelvaris"));
}

TEST_F(CliTest, EmptySourceExitsWithZeroOnceTheEmptyTargetIsRemoved) {
  WriteBytes(dir / "empty", {});
  const CliResult result = RunCli({"encrypt", Path("empty"), Path("p.kelkey")});
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(fs::exists(dir / "empty.kelvaris"));
}

TEST_F(CliTest, UsageErrorsExitWithTwoAndHelpGoesToStandardOutput) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {}, {"encrypt"}, {"encrypt", "a"}, {"encode", "a", "b"}, {"decrypt", "a", "b", "c"}}) {
    const CliResult result = RunCli(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("Usage: kelvaris-cli", 0), 0u);
  }
  const CliResult help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: kelvaris-cli", 0), 0u);
  EXPECT_EQ(help.err, "");
}

TEST_F(CliTest, PathLongerThanTheDialogAllowsIsRefused) {
  const std::string longName = Path("") + std::string(260, 'x');
  const CliResult result = RunCli({"encrypt", longName, Path("p.kelkey")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.find("Jetzt"), std::string::npos);
}

}  // namespace
}  // namespace kelvaris::test
