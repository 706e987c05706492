// Faults from outside during a run: a source or key cut short while it is read,
// temporary names someone else already holds, and a file system without
// access lists or user attributes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "flows/OutcomeMessages.h"
#include "pad/FileCalls.h"
#include "pad/PadFile.h"
#include "pad/PadTransform.h"
#include "pad/PathText.h"
#include "pad/TemporaryName.h"
#include "support/PadMessages.h"
#include "support/ScriptedServices.h"
#include "support/TestFiles.h"
#include "support/posix/FatImage.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

class ErrorPathsTest : public ::testing::Test {
 protected:
  void SetUp() override { Services.Reset(); }
  void TearDown() override {
    StopFileCallRecord();
    ScriptNonces({});
    RefuseUnnamedFiles(false);
  }

  PadOutcome Transform() { return PadTransform(Services, U16(dir / "a"), U16(dir / "a.kelvaris"), U16(dir / "k")); }

  TempDir dir;
};

// Sparse, so that a long run costs no disk: only what is written before the cut is real.
void MakeSparse(const fs::path& path, std::uintmax_t length) {
  WriteBytes(path, {});
  fs::resize_file(path, length);
}

// Another program truncates the source or the key while the run reads it: the run must
// notice the short read, and the target keep what it had.
TEST_F(ErrorPathsTest, SourceOrKeyCutShortDuringTheRunLeavesTheTargetAsItWas) {
  constexpr std::uintmax_t length = std::uintmax_t{64} << 20;
  for (const char* cut : {"a", "k"}) {
    SCOPED_TRACE(cut);
    MakeSparse(dir / "a", length);
    MakeSparse(dir / "k", length);
    WriteBytes(dir / "a.kelvaris", PatternBytes(50, 3));
    Services.Reset();
    int reads = 0;
    bool truncated = false;
    StartFileCallRecord(0, false, [&](FileCall call) {
      // After a few blocks, from outside: a child process cuts the file by its name.
      if (call != FileCall::Read || ++reads != 6) return;
      const std::string path = (dir / cut).string();
      const pid_t child = fork();
      if (child == 0) _exit(::truncate(path.c_str(), 3 * PadBlockSize + 7) == 0 ? 0 : 1);
      int status = 0;
      truncated = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    });
    const PadOutcome outcome = Transform();
    StopFileCallRecord();

    ASSERT_TRUE(truncated);
    EXPECT_EQ(outcome, PadOutcome::TargetIncomplete);
    EXPECT_EQ(Services.calls, std::vector<ServiceCall>{IncompleteMessage});
    EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), PatternBytes(50, 3));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Root()), fs::directory_iterator()), 3);
    fs::remove(dir / "a");
    fs::remove(dir / "k");
  }
}

// Whatever already has a temporary name is someone else's: the run takes another name, never
// that file, and gives up after many collisions with the target unchanged.
TEST_F(ErrorPathsTest, TemporaryNamesAlreadyTakenAreLeftAloneAndAnotherIsTaken) {
  const std::u16string planted = TemporaryNameFor(u"a.kelvaris", 7, 64);
  struct Row {
    const char* name;
    bool named;      // the file system refuses files without a name
    bool oldTarget;  // a target is replaced, which an unnamed result needs a name for
    PadOutcome givenUp;
  } rows[] = {
      {"named, new target", true, false, PadOutcome::TargetNotCreated},
      {"named, old target", true, true, PadOutcome::TargetNotCreated},
      {"unnamed, old target", false, true, PadOutcome::TargetIncomplete},
  };
  WriteBytes(dir / "a", PatternBytes(3000, 1));
  WriteBytes(dir / "k", PatternBytes(3000, 2));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RefuseUnnamedFiles(row.named);
    fs::remove(dir / "a.kelvaris");
    if (row.oldTarget) WriteBytes(dir / "a.kelvaris", PatternBytes(50, 3));
    WriteBytes(dir / fs::path(planted), PatternBytes(20, 4));
    const auto before = Snapshot(dir.Root());

    Services.Reset();
    ScriptNonces({7, 7, 8});
    EXPECT_EQ(Transform(), PadOutcome::Complete);
    EXPECT_TRUE(Services.calls.empty());
    auto expected = before;
    expected["a.kelvaris"] = XorReference(PatternBytes(3000, 1), PatternBytes(3000, 2));
    EXPECT_EQ(Snapshot(dir.Root()), expected);

    if (row.oldTarget)
      WriteBytes(dir / "a.kelvaris", PatternBytes(50, 3));
    else
      fs::remove(dir / "a.kelvaris");
    Services.Reset();
    ScriptNonces(std::vector<std::uint32_t>(1000, 7));
    EXPECT_EQ(Transform(), row.givenUp);
    EXPECT_EQ(Services.calls.size(), 1u);
    EXPECT_EQ(Snapshot(dir.Root()), before);
  }
}

// A FAT file system keeps neither access lists nor user attributes: a result there
// takes none, and that is no failure; a result replacing a file on it, neither.
TEST_F(ErrorPathsTest, FileSystemWithoutAccessListsOrAttributesTakesTheResult) {
  const FatImage stick(dir.Root());
  if (!stick.Mounted()) GTEST_SKIP() << stick.WhyNot();
  const fs::path mounted = stick.Root();

  // The source carries its origin, the old target on FAT can carry nothing.
  WriteBytes(dir / "a", PatternBytes(3000, 1));
  WriteBytes(dir / "k", PatternBytes(3000, 2));
  const std::string origin = "https://example.org/a";
  ASSERT_EQ(::setxattr((dir / "a").c_str(), "user.xdg.origin.url", origin.data(), origin.size(), 0), 0)
      << "the test folder takes no user attributes: " << std::strerror(errno);
  WriteBytes(mounted / "probe", {});
  ASSERT_NE(::setxattr((mounted / "probe").c_str(), "user.x", "1", 1, 0), 0);
  fs::remove(mounted / "probe");
  const Bytes expected = XorReference(PatternBytes(3000, 1), PatternBytes(3000, 2));
  for (const bool oldTarget : {false, true}) {
    SCOPED_TRACE(oldTarget ? "replacing" : "new");
    if (oldTarget) WriteBytes(mounted / "a.kelvaris", PatternBytes(50, 3));
    Services.Reset();
    EXPECT_EQ(PadTransform(Services, U16(dir / "a"), U16(mounted / "a.kelvaris"), U16(dir / "k")),
              PadOutcome::Complete);
    EXPECT_TRUE(Services.calls.empty());
    EXPECT_EQ(ReadBytes(mounted / "a.kelvaris"), expected);
    EXPECT_EQ(std::distance(fs::directory_iterator(mounted), fs::directory_iterator()), 1);
  }
}

}  // namespace
}  // namespace kelvaris::test
