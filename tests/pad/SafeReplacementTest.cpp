// The target path keeps what it had until the complete result is on disk:
// every file-system call made to fail in turn, cancels, and a long soak.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "flows/OutcomeMessages.h"
#include "pad/FileCalls.h"
#include "pad/PadFile.h"
#include "pad/PadTransform.h"
#include "pad/TemporaryName.h"
#include "support/PadMessages.h"
#include "support/ScriptedServices.h"
#include "support/TestFiles.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

// The one message a call failing at `failing` must give: the source, the key and the target are
// opened in that order, each held at its end (a lock on POSIX, the open itself on Windows), and
// whatever fails from the first read on leaves the result incomplete.
ServiceCall MessageForFailing(const std::vector<FileCall>& calls, std::size_t failing) {
  const bool locks = std::find(calls.begin(), calls.end(), FileCall::Lock) != calls.end();
  const FileCall held = locks ? FileCall::Lock : FileCall::Open;
  std::size_t heldFiles = 0;
  for (std::size_t i = 0; i < failing - 1; ++i) {
    if (calls[i] == FileCall::Read) return IncompleteMessage;
    if (calls[i] == held) ++heldFiles;
  }
  if (calls[failing - 1] == FileCall::Read) return IncompleteMessage;
  return heldFiles == 0 ? SourceMessage : heldFiles == 1 ? KeyMessage : TargetMessage;
}

// A run of several blocks over an existing target (or to a new one), in a folder of its own.
struct Scene {
  explicit Scene(bool withOldTarget = true) {
    WriteBytes(dir / "a", source);
    WriteBytes(dir / "k", key);
    if (withOldTarget) WriteBytes(dir / "a.kelvaris", old);
  }
  PadOutcome Transform() { return PadTransform(Services, U16(dir / "a"), U16(dir / "a.kelvaris"), U16(dir / "k")); }

  TempDir dir;
  const Bytes source = PatternBytes(2 * PadBlockSize + 5, 1);
  const Bytes key = PatternBytes(2 * PadBlockSize + 40, 2);
  const Bytes old = PatternBytes(50, 3);
};

// Each case runs where the result has no name until it is placed (where the
// file system allows it) and where a named temporary file stands in for it.
class SafeReplacementTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    Services.Reset();
    PadCancelRequested = false;
    RefuseUnnamedFiles(GetParam());
  }
  void TearDown() override {
    StopFileCallRecord();
    RefuseUnnamedFiles(false);
    PadCancelRequested = false;
  }

  // A refused unnamed file is no failure: a named one takes its place.
  static bool FallsBack(const std::vector<FileCall>& calls, std::size_t failing) {
    return calls[failing - 1] == FileCall::Unnamed;
  }

  static std::vector<FileCall> CleanRunCalls() {
    Scene scene;
    StartFileCallRecord();
    const PadOutcome outcome = scene.Transform();
    std::vector<FileCall> calls = StopFileCallRecord();
    EXPECT_EQ(outcome, PadOutcome::Complete);
    EXPECT_EQ(ReadBytes(scene.dir / "a.kelvaris"), XorReference(scene.source, scene.key));
    return calls;
  }
};

TEST_P(SafeReplacementTest, EveryFailingCallLeavesAllFilesAsTheyWereWithOneMessage) {
  const std::vector<FileCall> calls = CleanRunCalls();
  ASSERT_GE(calls.size(), 12u) << DescribeCalls(calls, 0);
  const auto replacement = std::find(calls.begin(), calls.end(), FileCall::Replace);
  ASSERT_NE(replacement, calls.end());

  for (std::size_t failing = 1; failing <= calls.size(); ++failing) {
    SCOPED_TRACE(DescribeCalls(calls, failing));
    Scene scene;
    const auto before = Snapshot(scene.dir.Root());
    Services.Reset();
    StartFileCallRecord(static_cast<std::int64_t>(failing));
    const PadOutcome outcome = scene.Transform();
    StopFileCallRecord();
    if (FallsBack(calls, failing)) {
      EXPECT_EQ(outcome, PadOutcome::Complete);
      continue;
    }

    EXPECT_NE(outcome, PadOutcome::Complete);
    ASSERT_EQ(Services.calls.size(), 1u);
    const ServiceCall& message = Services.calls.front();
    if (calls.begin() + static_cast<std::ptrdiff_t>(failing) > replacement + 1) {
      // Only the flush of the folder comes after the replacement, which cannot
      // be taken back: the complete result is in place, and the message says so.
      EXPECT_EQ(calls[failing - 1], FileCall::Flush);
      EXPECT_EQ(message, Box(MessageId::PlacedNotFlushed));
      auto expected = before;
      expected["a.kelvaris"] = XorReference(scene.source, scene.key);
      EXPECT_EQ(Snapshot(scene.dir.Root()), expected);
    } else {
      EXPECT_EQ(message, MessageForFailing(calls, failing));
      EXPECT_EQ(Snapshot(scene.dir.Root()), before);
    }
  }
}

// Where there was no target, the name stays free, or the complete result is there.
TEST_P(SafeReplacementTest, EveryFailingCallLeavesANewTargetsNameFree) {
  std::vector<FileCall> calls;
  {
    Scene scene(false);
    StartFileCallRecord();
    ASSERT_EQ(scene.Transform(), PadOutcome::Complete);
    calls = StopFileCallRecord();
  }
  const auto placement = std::find(calls.begin(), calls.end(), FileCall::Place) - calls.begin();
  ASSERT_LT(placement, static_cast<std::ptrdiff_t>(calls.size())) << DescribeCalls(calls, 0);

  for (std::size_t failing = 1; failing <= calls.size(); ++failing) {
    SCOPED_TRACE(DescribeCalls(calls, failing));
    Scene scene(false);
    const auto before = Snapshot(scene.dir.Root());
    Services.Reset();
    StartFileCallRecord(static_cast<std::int64_t>(failing));
    const PadOutcome outcome = scene.Transform();
    const std::vector<FileCall> made = StopFileCallRecord();

    auto expected = before;
    if (FallsBack(calls, failing)) {
      EXPECT_EQ(outcome, PadOutcome::Complete);
      expected["a.kelvaris"] = XorReference(scene.source, scene.key);
    } else if (std::find(made.begin(), made.end(), FileCall::Link) != made.end()) {
      // POSIX: refused as a network file system refuses it, and a hard link took its place.
      EXPECT_EQ(static_cast<std::ptrdiff_t>(failing) - 1, placement);
      EXPECT_EQ(outcome, PadOutcome::Complete);
      expected["a.kelvaris"] = XorReference(scene.source, scene.key);
    } else {
      EXPECT_NE(outcome, PadOutcome::Complete);
      ASSERT_EQ(Services.calls.size(), 1u);
      if (static_cast<std::ptrdiff_t>(failing) - 1 > placement) {
        EXPECT_EQ(calls[failing - 1], FileCall::Flush);
        expected["a.kelvaris"] = XorReference(scene.source, scene.key);
      }
    }
    EXPECT_EQ(Snapshot(scene.dir.Root()), expected);
  }
}

// When removing the temporary file fails as well, that hidden file is all that is left.
TEST_P(SafeReplacementTest, WhenTheCleanupFailsTooOnlyTheHiddenTemporaryFileStays) {
  const std::vector<FileCall> calls = CleanRunCalls();
  const auto replacement = std::find(calls.begin(), calls.end(), FileCall::Replace) - calls.begin();
  for (std::size_t failing = 1; failing <= static_cast<std::size_t>(replacement) + 1; ++failing) {
    SCOPED_TRACE(DescribeCalls(calls, failing));
    Scene scene;
    auto before = Snapshot(scene.dir.Root());
    Services.Reset();
    StartFileCallRecord(static_cast<std::int64_t>(failing), true);
    scene.Transform();
    StopFileCallRecord();
    if (FallsBack(calls, failing)) continue;

    EXPECT_EQ(Services.calls.size(), 1u);
    auto after = Snapshot(scene.dir.Root());
    const auto left = TemporaryFilesIn(scene.dir.Root());
    ASSERT_LE(left.size(), 1u);
    if (!left.empty()) after.erase(left.front());
    EXPECT_EQ(after, before);
  }
}

TEST_P(SafeReplacementTest, ResultIsFlushedBeforeItReplacesTheTarget) {
  const std::vector<FileCall> calls = CleanRunCalls();
  const auto lastWrite = std::find(calls.rbegin(), calls.rend(), FileCall::Write).base() - calls.begin();
  const auto replacement = std::find(calls.begin(), calls.end(), FileCall::Replace) - calls.begin();
  const auto flush = std::find(calls.begin() + lastWrite, calls.end(), FileCall::Flush) - calls.begin();
  EXPECT_LT(flush, replacement) << DescribeCalls(calls, 0);
}

TEST_P(SafeReplacementTest, OldTargetIsHeldAndUnchangedWhileTheResultIsWritten) {
  Scene scene;
  int writes = 0;
  StartFileCallRecord(0, false, [&](FileCall call) {
    if (call != FileCall::Write || writes++ > 0) return;
    ExclusiveHold otherProgram(scene.dir / "a.kelvaris");
    EXPECT_FALSE(otherProgram.Held());
    // Held with share mode 0 on Windows, so only its size can be looked at.
    EXPECT_EQ(SizeOfFileAt(U16(scene.dir / "a.kelvaris")), static_cast<std::int64_t>(scene.old.size()));
    // No name at all where the file system can make a file without one.
    EXPECT_EQ(TemporaryFilesIn(scene.dir.Root()).size(), UnnamedResultsHere() && !GetParam() ? 0u : 1u);
  });
  EXPECT_EQ(scene.Transform(), PadOutcome::Complete);
  StopFileCallRecord();

  EXPECT_EQ(writes, 3);
  EXPECT_EQ(ReadBytes(scene.dir / "a.kelvaris"), XorReference(scene.source, scene.key));
  EXPECT_TRUE(TemporaryFilesIn(scene.dir.Root()).empty());
}

TEST_P(SafeReplacementTest, CancelDuringTheRunLeavesTheTargetAsItWas) {
  Scene scene;
  const auto before = Snapshot(scene.dir.Root());
  StartFileCallRecord(0, false, [](FileCall call) {
    if (call == FileCall::Write) PadCancelRequested = true;
  });
  EXPECT_EQ(scene.Transform(), PadOutcome::Cancelled);
  StopFileCallRecord();

  EXPECT_EQ(Services.calls, std::vector<ServiceCall>{AbortMessage});
  EXPECT_EQ(Snapshot(scene.dir.Root()), before);
}

TEST_P(SafeReplacementTest, CancelBeforeTheRunOpensNothing) {
  Scene scene;
  const auto before = Snapshot(scene.dir.Root());
  PadCancelRequested = true;
  StartFileCallRecord();
  EXPECT_EQ(scene.Transform(), PadOutcome::Cancelled);
  EXPECT_TRUE(StopFileCallRecord().empty());
  EXPECT_EQ(Services.calls, std::vector<ServiceCall>{AbortMessage});
  EXPECT_EQ(Snapshot(scene.dir.Root()), before);
}

// Successes, refusals and injected failures, over and over: nothing may stay open.
TEST_P(SafeReplacementTest, TenThousandRunsLeaveNoFileOpen) {
  TempDir dir;
  WriteBytes(dir / "a", PatternBytes(300, 4));
  WriteBytes(dir / "k", PatternBytes(300, 5));
  WriteBytes(dir / "short", PatternBytes(299, 6));
  fs::create_directory(dir / "folder");
  const std::u16string source = U16(dir / "a");
  const std::u16string key = U16(dir / "k");
  const std::u16string target = U16(dir / "a.kelvaris");
  StartFileCallRecord();
  PadTransform(Services, source, target, key);
  const auto callsPerRun = static_cast<std::int64_t>(StopFileCallRecord().size());
  const std::size_t handlesBefore = OpenHandleCount();

  int completed = 0;
  for (int run = 0; run < 10'000; ++run) {
    Services.Reset();
    switch (run % 5) {
      case 0:
        completed += PadTransform(Services, source, target, key) == PadOutcome::Complete;
        break;
      case 1:
        PadTransform(Services, source, target, U16(dir / "short"));
        break;
      case 2:
        PadTransform(Services, source, U16(dir / "folder"), key);
        break;
      case 3:
        PadTransform(Services, source, key, key);
        break;
      default:
        StartFileCallRecord(1 + run / 5 % callsPerRun);
        const bool done = PadTransform(Services, source, target, key) == PadOutcome::Complete;
        const std::vector<FileCall> made = StopFileCallRecord();
        // Only a refused unnamed file may end well, in a named one.
        ASSERT_EQ(done, made.size() > static_cast<std::size_t>(run / 5 % callsPerRun) &&
                            made[static_cast<std::size_t>(run / 5 % callsPerRun)] == FileCall::Unnamed)
            << run;
        ASSERT_EQ(Services.calls.size(), done ? 0u : 1u) << run;
        continue;
    }
    ASSERT_EQ(Services.calls.size(), run % 5 == 0 ? 0u : 1u) << run;
  }

  EXPECT_EQ(completed, 2'000);
  EXPECT_EQ(OpenHandleCount(), handlesBefore);
  EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
  EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), XorReference(PatternBytes(300, 4), PatternBytes(300, 5)));
}

TEST_P(SafeReplacementTest, ProgressIsReportedOnceOpenAndAfterEveryBlockUpToTheTotal) {
  Scene scene;
  std::vector<std::int64_t> reports;
  const auto total = static_cast<std::int64_t>(scene.source.size());
  EXPECT_EQ(TransformFiles(U16(scene.dir / "a"), U16(scene.dir / "a.kelvaris"), U16(scene.dir / "k"),
                           [&](std::int64_t done, std::int64_t reportedTotal) {
                             EXPECT_EQ(reportedTotal, total);
                             reports.push_back(done);
                           }),
            PadOutcome::Complete);
  const auto block = static_cast<std::int64_t>(PadBlockSize);
  EXPECT_EQ(reports, (std::vector<std::int64_t>{0, block, 2 * block, total}));
  EXPECT_TRUE(Services.calls.empty());
}

// Once open, after each block, and after the last one while the result is flushed.
TEST_P(SafeReplacementTest, CancelAfterAnyReportLeavesTheTargetAsItWas) {
  for (int cancelAfter = 1; cancelAfter <= 4; ++cancelAfter) {
    SCOPED_TRACE(cancelAfter);
    Scene scene;
    const auto before = Snapshot(scene.dir.Root());
    PadCancelRequested = false;
    int reports = 0;
    const PadOutcome outcome = TransformFiles(U16(scene.dir / "a"), U16(scene.dir / "a.kelvaris"), U16(scene.dir / "k"),
                                              [&](std::int64_t, std::int64_t) {
                                                if (++reports == cancelAfter) PadCancelRequested = true;
                                              });
    EXPECT_EQ(outcome, PadOutcome::Cancelled);
    EXPECT_EQ(Snapshot(scene.dir.Root()), before);
  }
}

// The flush of a large result takes seconds; a cancel meanwhile still counts, up to the replacement.
TEST_P(SafeReplacementTest, CancelDuringTheFlushLeavesTheTargetAsItWas) {
  Scene scene;
  const auto before = Snapshot(scene.dir.Root());
  PadCancelRequested = false;
  StartFileCallRecord(0, false, [](FileCall call) {
    if (call == FileCall::Flush) PadCancelRequested = true;
  });
  const PadOutcome outcome =
      PadTransform(Services, U16(scene.dir / "a"), U16(scene.dir / "a.kelvaris"), U16(scene.dir / "k"));
  const std::vector<FileCall> calls = StopFileCallRecord();
  PadCancelRequested = false;

  EXPECT_EQ(outcome, PadOutcome::Cancelled);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), FileCall::Replace), 0);
  EXPECT_EQ(Services.calls, std::vector<ServiceCall>{AbortMessage});
  EXPECT_EQ(Snapshot(scene.dir.Root()), before);
}

TEST(TemporaryNameTest, SaysWhatItIsAndKeepsRunsApart) {
  EXPECT_EQ(TemporaryNameFor(u"a.pdf.kelvaris", 0x0badf00d, 64), u".a.pdf.kelvaris.0badf00d.kelvaris-part");
  EXPECT_NE(TemporaryNameFor(u"a", 1, 64), TemporaryNameFor(u"a", 2, 64));
  EXPECT_EQ(TemporaryNameFor(std::u16string(100, u'x'), 0, 64).size(), 1 + 64 + 1 + 8 + 14u);
  // A pair of surrogates is never cut in half.
  EXPECT_EQ(TemporaryNameFor(u"ab🔑", 0, 3), u".ab.00000000.kelvaris-part");
  EXPECT_EQ(TemporaryNameFor(u"anything", 0, 0), u"..00000000.kelvaris-part");
}

// Windows has only the named temporary file: one pass there.
std::vector<bool> TemporaryFileKinds() { return UnnamedResultsHere() ? std::vector{false, true} : std::vector{true}; }

INSTANTIATE_TEST_SUITE_P(Results, SafeReplacementTest, ::testing::ValuesIn(TemporaryFileKinds()),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "NamedTemporaryFile" : "UnnamedWhereAllowed";
                         });

}  // namespace
}  // namespace kelvaris::test
