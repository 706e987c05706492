// kelvaris-cli under a power cut after every call of its run: the target is
// its old content (or absent) or the complete new result, nothing else of the
// run is left, and a run that ended with success is on the disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "powercut/PowerCut.h"
#include "support/Poly1305Reference.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

constexpr auto RunLimit = std::chrono::seconds(60);

// The program's status, or -1 when it could not start or did not end in time.
int RunCli(const std::vector<std::string>& arguments) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    ::dup2(quiet, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(KELVARIS_CLI_PATH)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(KELVARIS_CLI_PATH, argv.data());
    ::_exit(127);
  }
  if (child < 0) return -1;
  const auto end = std::chrono::steady_clock::now() + RunLimit;
  for (;;) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > end) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

const Bytes Plain = PatternBytes(5000, 1);
const Bytes Key = PatternBytes(6000, 2);
const Bytes Cipher = XorReference(Plain, Key);
const Bytes PlainSeal = SealMadeApart("KELVARIS-SIEGEL2", Key.data() + Key.size() - 32, Plain);
const Bytes OldTarget = PatternBytes(3000, 3);
// Three blocks of the transform, so that cuts fall between the blocks' writes.
const Bytes LongPlain = PatternBytes(600 << 10, 4);
const Bytes LongKey = PatternBytes(600 << 10, 5);
const Bytes LongCipher = XorReference(LongPlain, LongKey);

struct CliCase {
  const char* name;
  std::map<std::string, Bytes> files;  // the folder before the run
  std::vector<std::string> arguments;  // "@name": that file in the mounted folder
  Promise promise;
};

void PrintTo(const CliCase& row, std::ostream* out) { *out << row.name; }

Promise Decryption(bool targetExists, const Bytes& plain = Plain, const Bytes& cipher = Cipher,
                   const Bytes& key = Key) {
  Promise promise;
  promise.target = "a.pdf";
  if (targetExists) promise.before = OldTarget;
  promise.result = plain;
  promise.untouched = {{"a.pdf.kelvaris", cipher}, {"p.kelkey", key}};
  return promise;
}

// A decryption whose seal is checked: the seal stays as it is.
Promise Sealed(Promise promise) {
  promise.untouched.emplace("a.pdf.kelvaris.siegel", PlainSeal);
  return promise;
}

Promise NewKey(std::size_t size, std::map<std::string, Bytes> untouched) {
  Promise promise;
  promise.target = "n.kelkey";
  promise.resultSize = size;
  promise.untouched = std::move(untouched);
  return promise;
}

class PowerCutCli : public ::testing::TestWithParam<CliCase> {
 protected:
  void SetUp() override {
    if (const std::string why = PowerCutUnavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  TempDir work;
};

TEST_P(PowerCutCli, KeepsTheOldOrTheWholeNewTargetAtEveryCut) {
  const CliCase& row = GetParam();
  const auto setup = [&](const fs::path& folder) {
    for (const auto& [name, bytes] : row.files) WriteBytes(folder / name, bytes);
  };
  const auto run = [&](const fs::path& folder) {
    std::vector<std::string> arguments;
    for (const std::string& argument : row.arguments) {
      arguments.push_back(argument.starts_with('@') ? (folder / argument.substr(1)).string() : argument);
    }
    return RunCli(arguments);
  };
  const CutSeries series = CutAfterEveryCall(work.Root(), setup, run);
  std::string broken;
  for (const std::string& fault : BrokenPromises(series, row.promise)) broken += fault + "\n";
  std::string calls;
  for (const std::string& call : series.callsOfFullRun) calls += call + "\n";
  EXPECT_EQ(broken, "") << "the calls of the whole run:\n" << calls;
  EXPECT_GT(series.cuts.size(), 10u);

  // FUSE here cannot make a file without a name, so the run takes the named temporary file.
  if (!UnnamedFilesRefused(work.Root()).empty()) {
    const std::regex temporary("^[0-9]+ create /\\..*\\.kelvaris-part$");
    bool named = false;
    for (const std::string& call : series.callsOfFullRun) named = named || std::regex_match(call, temporary);
    EXPECT_TRUE(named) << "the run created no named temporary file";
  }
  std::cout << "[ cuts     ] " << series.cuts.size() << " runs, " << series.callsOfFullRun.size()
            << " calls in the whole run\n";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PowerCutCli,
    ::testing::Values(
        CliCase{
            "DecryptionOverAnExistingTarget",
            {{"a.pdf.kelvaris", Cipher}, {"a.pdf.kelvaris.siegel", PlainSeal}, {"p.kelkey", Key}, {"a.pdf", OldTarget}},
            {"decrypt", "@a.pdf.kelvaris", "@p.kelkey"},
            Sealed(Decryption(true))},
        CliCase{"DecryptionToANewTarget",
                {{"a.pdf.kelvaris", Cipher}, {"p.kelkey", Key}},
                {"--ohne-siegel", "decrypt", "@a.pdf.kelvaris", "@p.kelkey"},
                Decryption(false)},
        CliCase{"LongDecryptionOverAnExistingTarget",
                {{"a.pdf.kelvaris", LongCipher}, {"p.kelkey", LongKey}, {"a.pdf", OldTarget}},
                {"--ohne-siegel", "decrypt", "@a.pdf.kelvaris", "@p.kelkey"},
                Decryption(true, LongPlain, LongCipher, LongKey)},
        CliCase{"KeyForAFile",
                {{"a.pdf", Plain}},
                {"key", "@n.kelkey", "--for", "@a.pdf"},
                NewKey(Plain.size() + 32, {{"a.pdf", Plain}})},  // the pad and the seal's key
        CliCase{"KeyOfASize", {}, {"key", "@n.kelkey", "3K"}, NewKey(3072, {})}),
    [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

// A sealed encryption over an earlier result and its seal. The old seal goes right
// before the new file takes the name and the new seal follows, so no cut leaves the
// new file beside the old seal. A cut between the removal and the placement leaves
// the old file without a seal: decrypt then refuses it as unsealed, not as changed.
TEST(PowerCutCliSeal, NeverLeavesTheNewFileBesideTheOldSeal) {
  if (const std::string why = PowerCutUnavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir work;
  const Bytes key = PatternBytes(Plain.size() + 32, 6);
  const Bytes oldKey = PatternBytes(Plain.size() + 32, 7);
  const Bytes oldCipher = XorReference(Plain, oldKey);
  const Bytes oldSeal = SealMadeApart("KELVARIS-SIEGEL2", oldKey.data() + oldKey.size() - 32, Plain);
  const Bytes newCipher = XorReference(Plain, key);
  const Bytes newSeal = SealMadeApart("KELVARIS-SIEGEL2", key.data() + key.size() - 32, Plain);
  const std::map<std::string, Bytes> before{
      {"a.pdf", Plain}, {"p.kelkey", key}, {"a.pdf.kelvaris", oldCipher}, {"a.pdf.kelvaris.siegel", oldSeal}};

  const CutSeries series = CutAfterEveryCall(
      work.Root(),
      [&](const fs::path& folder) {
        for (const auto& [name, bytes] : before) WriteBytes(folder / name, bytes);
      },
      [](const fs::path& folder) {
        return RunCli({"encrypt", (folder / "a.pdf").string(), (folder / "p.kelkey").string()});
      });
  ASSERT_EQ(series.failure, "");

  std::string broken;
  std::set<std::string> seen;
  for (const AfterCut& cut : series.cuts) {
    const std::string when = cut.duringRun
                                 ? "cut after call " + std::to_string(cut.cutAfter) + " (" + cut.lastCall + "): "
                                 : std::string("after the whole run: ");
    const auto at = [&](const std::string& name) {
      const auto found = cut.files.find(name);
      return found == cut.files.end() ? std::optional<Bytes>() : std::optional<Bytes>(found->second);
    };
    for (const auto& [name, bytes] : cut.files) {
      if (!before.contains(name)) broken += when + name + " is left over\n";
    }
    if (at("a.pdf") != Plain || at("p.kelkey") != key) broken += when + "source or key changed\n";
    const std::optional<Bytes> encrypted = at("a.pdf.kelvaris");
    const std::optional<Bytes> seal = at("a.pdf.kelvaris.siegel");
    std::string state;
    if (encrypted == oldCipher && seal == oldSeal) state = "the old pair";
    if (encrypted == newCipher && seal == newSeal) state = "the new pair";
    if (encrypted == newCipher && !seal) state = "the new file alone";
    if (encrypted == oldCipher && !seal) state = "the old file alone";
    if (state.empty()) broken += when + "neither pair: the encrypted file and the seal do not belong together\n";
    if (!cut.duringRun && (cut.status != 0 || state != "the new pair")) {
      broken += when + "the finished run left " + (state.empty() ? "no pair" : state) + "\n";
    }
    seen.insert(state);
  }
  std::string calls;
  for (const std::string& call : series.callsOfFullRun) calls += call + "\n";
  EXPECT_EQ(broken, "") << "the calls of the whole run:\n" << calls;
  EXPECT_TRUE(seen.contains("the old pair"));
  EXPECT_TRUE(seen.contains("the new file alone"));
  EXPECT_TRUE(seen.contains("the new pair"));
}

}  // namespace
}  // namespace kelvaris::test
