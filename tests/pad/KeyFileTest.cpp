// New key files: exactly as long as asked, never over anything, nothing left
// when a call fails, and bytes that pass a sanity screen (not a proof of randomness).
#include "pad/KeyFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "flows/OutcomeMessages.h"
#include "pad/FileCalls.h"
#include "pad/PadFile.h"
#include "pad/PadTransform.h"
#include "support/ScriptedServices.h"
#include "support/TestFiles.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

const ServiceCall DoneMessage = Box(MessageId::KeyDone);
const ServiceCall ExistsMessage = Box(MessageId::KeyExists);
const ServiceCall IncompleteMessage = Box(MessageId::KeyIncomplete);
const ServiceCall FolderMessage = Box(MessageId::KeyFolderRefused);
const ServiceCall RandomMessage = Box(MessageId::RandomUnavailable);
const ServiceCall AbortMessage = Box(MessageId::Aborted);

class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Services.Reset();
    PadCancelRequested = false;
  }
  void TearDown() override {
    StopFileCallRecord();
    PadCancelRequested = false;
  }
  KeyOutcome Make(std::int64_t length) { return ShowKeyOutcome(Services, MakeKeyFile(U16(key), length)); }

  TempDir dir;
  const fs::path key = dir / "p.kelkey";
};

TEST_F(KeyFileTest, KeyIsExactlyAsLongAsAskedAndAloneInItsFolder) {
  for (const std::size_t length : {std::size_t{1}, PadBlockSize - 1, PadBlockSize, 3 * PadBlockSize + 7}) {
    SCOPED_TRACE(length);
    Services.Reset();
    fs::remove(key);

    EXPECT_EQ(Make(static_cast<std::int64_t>(length)), KeyOutcome::Complete);

    EXPECT_EQ(fs::file_size(key), length);
    EXPECT_EQ(Services.calls, std::vector<ServiceCall>{DoneMessage});
    EXPECT_EQ(NamesIn(dir.Root()), std::vector<std::string>{"p.kelkey"});
  }
}

TEST_F(KeyFileTest, AnythingAtTheKeyPathIsRefusedAndKept) {
  WriteBytes(key, PatternBytes(10, 1));
  fs::create_directory(dir / "folder");
  for (const fs::path& taken : {key, dir / "folder"}) {
    SCOPED_TRACE(taken.string());
    Services.Reset();
    StartFileCallRecord();
    EXPECT_EQ(ShowKeyOutcome(Services, MakeKeyFile(U16(taken), 100)), KeyOutcome::KeyExists);
    // Refused before anything is made or asked of the generator; looking into the folder makes nothing.
    std::vector<FileCall> calls = StopFileCallRecord();
    std::erase(calls, FileCall::Folder);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Services.calls, std::vector<ServiceCall>{ExistsMessage});
  }
  EXPECT_EQ(ReadBytes(key), PatternBytes(10, 1));
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  EXPECT_EQ(NamesIn(dir.Root()), (std::vector<std::string>{"folder", "p.kelkey"}));
}

// Nothing was written, so the message names the folder, not an incomplete key.
TEST_F(KeyFileTest, KeyInAMissingFolderSaysTheFolderCannotTakeIt) {
  WriteBytes(dir / "file", PatternBytes(10, 1));
  for (const fs::path& path : {dir / "missing" / "p.kelkey", dir / "file" / "p.kelkey"}) {
    SCOPED_TRACE(path.string());
    Services.Reset();
    EXPECT_EQ(ShowKeyOutcome(Services, MakeKeyFile(U16(path), 100)), KeyOutcome::FolderRefused);
    EXPECT_EQ(Services.calls, std::vector<ServiceCall>{FolderMessage});
  }
  EXPECT_EQ(NamesIn(dir.Root()), std::vector<std::string>{"file"});
  EXPECT_EQ(ReadBytes(dir / "file"), PatternBytes(10, 1));
}

// Another program creating the key's name while the key is written keeps its file.
TEST_F(KeyFileTest, NameTakenWhileTheKeyIsWrittenIsKeptAndTheKeyDropped) {
  StartFileCallRecord(0, false, [&](FileCall call) {
    if (call == FileCall::Place) WriteBytes(key, PatternBytes(10, 2));
  });
  EXPECT_EQ(Make(2 * PadBlockSize), KeyOutcome::KeyExists);
  StopFileCallRecord();

  EXPECT_EQ(ReadBytes(key), PatternBytes(10, 2));
  EXPECT_EQ(Services.calls, std::vector<ServiceCall>{ExistsMessage});
  EXPECT_EQ(NamesIn(dir.Root()), std::vector<std::string>{"p.kelkey"});
}

TEST_F(KeyFileTest, EveryFailingCallLeavesNothingWithItsMessage) {
  const std::int64_t length = 2 * PadBlockSize + 5;
  StartFileCallRecord();
  ASSERT_EQ(Make(length), KeyOutcome::Complete);
  const std::vector<FileCall> calls = StopFileCallRecord();
  // The generator is asked for each block right before it is written; a draw for the temporary
  // file's name (Windows) comes before, while the key's folder is being opened and named in.
  const auto firstBlock = std::find(calls.begin(), calls.end(), FileCall::Write) - calls.begin() - 1;
  ASSERT_GE(firstBlock, 0) << DescribeCalls(calls, 0);
  ASSERT_EQ(calls[static_cast<std::size_t>(firstBlock)], FileCall::Random) << DescribeCalls(calls, 0);
  ASSERT_EQ(std::count(calls.begin() + firstBlock, calls.end(), FileCall::Random), 3) << DescribeCalls(calls, 0);
  fs::remove(key);

  for (std::size_t failing = 1; failing <= calls.size(); ++failing) {
    SCOPED_TRACE(DescribeCalls(calls, failing));
    Services.Reset();
    StartFileCallRecord(static_cast<std::int64_t>(failing));
    const KeyOutcome outcome = Make(length);
    const std::vector<FileCall> made = StopFileCallRecord();

    if (outcome == KeyOutcome::Complete && calls[failing - 1] == FileCall::Unnamed) {
      // A file system without unnamed files: a named temporary file takes its place.
      EXPECT_EQ(fs::file_size(key), static_cast<std::uintmax_t>(length));
      fs::remove(key);
      continue;
    }
    if (outcome == KeyOutcome::Complete) {
      // Only a refused no-replace rename may end well: a hard link does its work (POSIX).
      EXPECT_EQ(calls[failing - 1], FileCall::Place);
      EXPECT_NE(std::find(made.begin(), made.end(), FileCall::Link), made.end());
      EXPECT_EQ(fs::file_size(key), static_cast<std::uintmax_t>(length));
      EXPECT_EQ(NamesIn(dir.Root()), std::vector<std::string>{"p.kelkey"});
      fs::remove(key);
      continue;
    }
    if (outcome == KeyOutcome::PlacedNotFlushed) {
      // The folder's flush after the placement: the complete key stays, and the message says so.
      EXPECT_EQ(calls[failing - 1], FileCall::Flush);
      EXPECT_EQ(fs::file_size(key), static_cast<std::uintmax_t>(length));
      fs::remove(key);
      continue;
    }
    const bool beforeTheBlocks = static_cast<std::ptrdiff_t>(failing) <= firstBlock;
    const ServiceCall expected = beforeTheBlocks                          ? FolderMessage
                                 : calls[failing - 1] == FileCall::Random ? RandomMessage
                                                                          : IncompleteMessage;
    EXPECT_EQ(Services.calls, std::vector<ServiceCall>{expected});
    EXPECT_TRUE(fs::is_empty(dir.Root()));
  }
}

TEST_F(KeyFileTest, CancelWhileTheKeyIsWrittenLeavesNothing) {
  StartFileCallRecord(0, false, [](FileCall call) {
    if (call == FileCall::Write) PadCancelRequested = true;
  });
  EXPECT_EQ(Make(3 * PadBlockSize), KeyOutcome::Cancelled);
  StopFileCallRecord();

  EXPECT_EQ(Services.calls, std::vector<ServiceCall>{AbortMessage});
  EXPECT_TRUE(fs::is_empty(dir.Root()));
}

TEST_F(KeyFileTest, CancelWhileTheKeyIsFlushedLeavesNothing) {
  StartFileCallRecord(0, false, [](FileCall call) {
    if (call == FileCall::Flush) PadCancelRequested = true;
  });
  EXPECT_EQ(Make(3 * PadBlockSize), KeyOutcome::Cancelled);
  StopFileCallRecord();

  EXPECT_EQ(Services.calls, std::vector<ServiceCall>{AbortMessage});
  EXPECT_TRUE(fs::is_empty(dir.Root()));
}

// A screen against gross faults (a constant, a repeating or a skewed buffer, a
// generator seeded alike twice), with bands wide enough never to fail by chance.
TEST_F(KeyFileTest, KeysPassASanityScreen) {
  constexpr std::size_t length = 1 << 20;
  ASSERT_EQ(ShowKeyOutcome(Services, MakeKeyFile(U16(dir / "one"), length)), KeyOutcome::Complete);
  ASSERT_EQ(ShowKeyOutcome(Services, MakeKeyFile(U16(dir / "two"), length)), KeyOutcome::Complete);
  const Bytes one = ReadBytes(dir / "one");
  const Bytes two = ReadBytes(dir / "two");
  ASSERT_EQ(one.size(), length);
  ASSERT_EQ(two.size(), length);
  EXPECT_NE(one, two);

  std::set<std::string> blocks;
  std::size_t repeats = 0;
  for (const Bytes* bytes : {&one, &two}) {
    std::array<double, 256> counts{};
    for (const std::uint8_t byte : *bytes) ++counts[byte];
    const double expected = static_cast<double>(length) / 256;
    double chiSquare = 0;
    for (const double count : counts) chiSquare += (count - expected) * (count - expected) / expected;
    // 255 degrees of freedom: mean 255, standard deviation about 22.6.
    EXPECT_GT(chiSquare, 150);
    EXPECT_LT(chiSquare, 400);

    for (std::size_t at = 0; at < length; at += 32) {
      repeats += !blocks.emplace(reinterpret_cast<const char*>(bytes->data() + at), 32).second;
    }
  }
  EXPECT_EQ(repeats, 0u);
}

// Keys are told apart by content: the same pad shares its first or its last 32 bytes with a
// copy, a cut copy or a slice that ends where it ends; other bytes share neither.
TEST(KeyFingerprintTest, CopiesAndSlicesOfOnePadShareAnEnd) {
  TempDir dir;
  const Bytes pad = PatternBytes(5000, 71);
  const auto fingerprint = [&dir](const char* name, const Bytes& bytes) {
    WriteBytes(dir / name, bytes);
    const std::optional<KeyFingerprint> taken = FingerprintOfKeyAt(U16(dir / name));
    EXPECT_TRUE(taken.has_value()) << name;
    return taken.value_or(KeyFingerprint{});
  };
  const KeyFingerprint original = fingerprint("pad", pad);
  const struct {
    const char* name;
    Bytes bytes;
    bool same;
  } rows[] = {
      {"copy", pad, true},
      {"cut copy", Bytes(pad.begin(), pad.begin() + 1000), true},
      {"slice to the end", Bytes(pad.begin() + 1000, pad.end()), true},
      {"slice from the middle", Bytes(pad.begin() + 1000, pad.begin() + 2000), false},
      {"other pad", PatternBytes(5000, 72), false},
      {"one bit apart at each end",
       [&pad] {
         Bytes b = pad;
         b.front() ^= 1;
         b.back() ^= 1;
         return b;
       }(),
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fingerprint(row.name, row.bytes).SharesAnEndWith(original), row.same);
  }
  EXPECT_FALSE(FingerprintOfKeyAt(U16(dir / "missing")).has_value());
}

// The mark a browser puts on a download: where it came from, or only that it came from outside.
TEST(DownloadedFromTest, ReadsTheMarkOfOrigin) {
  TempDir dir;
  WriteBytes(dir / "k", PatternBytes(10, 73));
  std::u16string address = u"stale";
  {
    PadFile key;
    ASSERT_TRUE(key.OpenForReading(U16(dir / "k")));
    EXPECT_FALSE(key.DownloadedFrom(address));
    EXPECT_EQ(address, u"");
  }
  ASSERT_TRUE(MarkAsDownloaded(dir / "k", "https://example.com/k.kelkey"));
  PadFile key;
  ASSERT_TRUE(key.OpenForReading(U16(dir / "k")));
  EXPECT_TRUE(key.DownloadedFrom(address));
  EXPECT_EQ(address, u"https://example.com/k.kelkey");
  key.Close();
  RemoveDownloadMark(dir / "k");
}

}  // namespace
}  // namespace kelvaris::test
