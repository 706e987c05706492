/*
 * Tests that PadTransform writes the byte-wise XOR of the source and the start of the key to the
 * target, and that it refuses bad inputs without changing the disk. Every test works in its own
 * TempDir. Each fixture test starts by clearing the recorded Services calls, because every check
 * of `Services.calls` expects only the messages of its own run. Parameterised suites run the
 * length table and the failure table. Plain tests cover the round trip, reuse of one key,
 * overwriting a target, files held by another process, handle release, SizeOfFileAt's return codes
 * and XorInto.
 */
#include "pad/PadTransform.h"

#include "pad/PadFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "flows/OutcomeMessages.h"
#include "services/DialogServices.h"
#include "support/PadMessages.h"
#include "support/ScriptedServices.h"
#include "support/TestFiles.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

class PadTransformTest : public ::testing::Test {
 protected:
  // Services is shared by every test, so it is reset here; otherwise one test's messages would
  // appear in the next test's `calls` comparison.
  void SetUp() override { Services.Reset(); }

  // Paths go through U16 because PadTransform takes UTF-16 strings, the same form the non-BMP path
  // test relies on.
  PadOutcome Transform(const fs::path& source, const fs::path& target, const fs::path& key) {
    return PadTransform(Services, U16(source), U16(target), U16(key));
  }

  TempDir dir;
};

// In every generated case the key is at least as long as the source, so each case is expected to
// complete.
struct LengthCase {
  std::size_t sourceLength;
  std::size_t keyLength;
};

class PadTransformLengthTest : public PadTransformTest, public ::testing::WithParamInterface<LengthCase> {};

// Beyond the XOR result, the test requires that source and key are read only and that a successful
// run shows no message at all.
TEST_P(PadTransformLengthTest, TargetIsByteWiseXorOfSourceAndKeyStart) {
  const auto [sourceLength, keyLength] = GetParam();
  const Bytes source = PatternBytes(sourceLength, 1);
  const Bytes key = PatternBytes(keyLength, 2);
  WriteBytes(dir / "a.pdf", source);
  WriteBytes(dir / "p.kelkey", key);

  EXPECT_EQ(Transform(dir / "a.pdf", dir / "a.pdf.kelvaris", dir / "p.kelkey"), PadOutcome::Complete);

  EXPECT_EQ(ReadBytes(dir / "a.pdf.kelvaris"), XorReference(source, key));
  EXPECT_EQ(ReadBytes(dir / "a.pdf"), source);
  EXPECT_EQ(ReadBytes(dir / "p.kelkey"), key);
  EXPECT_TRUE(Services.calls.empty());
}

// The first loop yields 162 cases, lengths 0 to 80 each with an equal key and a key 1000 bytes
// longer. The second adds 10 cases around PadBlockSize. For example, 3 * PadBlockSize + 59 ends
// with three full blocks followed by 59 = 7 * 8 + 3 bytes.
std::vector<LengthCase> LengthCases() {
  std::vector<LengthCase> cases;
  for (std::size_t length = 0; length <= 80; ++length) {
    cases.push_back({length, length});
    cases.push_back({length, length + 1000});
  }
  // Around the block size, and several blocks with every remainder of 8 at the end.
  for (const std::size_t length :
       {PadBlockSize - 1, PadBlockSize, PadBlockSize + 1, 3 * PadBlockSize + 5, 3 * PadBlockSize + 7 * 8 + 3}) {
    cases.push_back({length, length});
    // The surplus is more than a block, so a transform that read a whole key block past the
    // source's end would still find bytes there; only the result shows whether the extra bytes
    // were ignored.
    cases.push_back({length, length + PadBlockSize + 13});
  }
  return cases;
}

// Names are built from both lengths, for example sourceLength 5 and keyLength 1005 gives
// "L5_K1005".
INSTANTIATE_TEST_SUITE_P(Lengths, PadTransformLengthTest, ::testing::ValuesIn(LengthCases()), [](const auto& info) {
  std::string name = "L";
  name += std::to_string(info.param.sourceLength);
  name += "_K";
  name += std::to_string(info.param.keyLength);
  return name;
});

// XOR with the same key bytes undoes itself, so transforming the target again must reproduce the
// source exactly, here over 100003 bytes with a 200000-byte key.
TEST_F(PadTransformTest, TransformingTheTargetAgainGivesBackTheSource) {
  const Bytes source = PatternBytes(100'003, 3);
  WriteBytes(dir / "a", source);
  WriteBytes(dir / "k", PatternBytes(200'000, 4));

  ASSERT_EQ(Transform(dir / "a", dir / "a.kelvaris", dir / "k"), PadOutcome::Complete);
  // Renaming the original away makes the second transform create "a" from nothing, so the final
  // check cannot pass by reading the untouched source.
  fs::rename(dir / "a", dir / "original");
  ASSERT_EQ(Transform(dir / "a.kelvaris", dir / "a", dir / "k"), PadOutcome::Complete);

  EXPECT_EQ(ReadBytes(dir / "a"), source);
}

// Both runs must start at key offset 0: the key is never advanced or consumed, and it is still
// unchanged afterwards.
TEST_F(PadTransformTest, TwoSourcesWithOneKeyBothUseItsFirstBytes) {
  const Bytes key = PatternBytes(64, 5);
  const Bytes first = PatternBytes(40, 6);
  const Bytes second = PatternBytes(20, 7);
  WriteBytes(dir / "k", key);
  WriteBytes(dir / "one", first);
  WriteBytes(dir / "two", second);

  ASSERT_EQ(Transform(dir / "one", dir / "one.kelvaris", dir / "k"), PadOutcome::Complete);
  ASSERT_EQ(Transform(dir / "two", dir / "two.kelvaris", dir / "k"), PadOutcome::Complete);

  EXPECT_EQ(ReadBytes(dir / "one.kelvaris"), XorReference(first, key));
  EXPECT_EQ(ReadBytes(dir / "two.kelvaris"), XorReference(second, key));
  EXPECT_EQ(ReadBytes(dir / "k"), key);
}

// The old target is 5000 bytes and the result is only 10, so any tail left behind by writing in
// place would make the comparison fail.
TEST_F(PadTransformTest, ExistingLongerTargetIsReplacedByExactlyTheResult) {
  const Bytes source = PatternBytes(10, 8);
  const Bytes key = PatternBytes(10, 9);
  WriteBytes(dir / "a", source);
  WriteBytes(dir / "k", key);
  WriteBytes(dir / "a.kelvaris", PatternBytes(5000, 10));

  ASSERT_EQ(Transform(dir / "a", dir / "a.kelvaris", dir / "k"), PadOutcome::Complete);

  EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), XorReference(source, key));
}

// An empty source still counts as Complete with no message, and an existing 30-byte target must
// end up empty rather than left alone.
TEST_F(PadTransformTest, EmptySourceGivesEmptyTargetAndEmptiesAnExistingOne) {
  WriteBytes(dir / "a", {});
  WriteBytes(dir / "k", PatternBytes(3, 11));
  WriteBytes(dir / "a.kelvaris", PatternBytes(30, 12));

  EXPECT_EQ(Transform(dir / "a", dir / "a.kelvaris", dir / "k"), PadOutcome::Complete);

  EXPECT_TRUE(ReadBytes(dir / "a.kelvaris").empty());
  EXPECT_TRUE(Services.calls.empty());
}

// Umlauts and the emoji (a surrogate pair in UTF-16) appear in both folder and file names, so the
// path conversion is tested on every path the transform opens.
TEST_F(PadTransformTest, UmlautsAndCharactersOutsideTheBmpInPaths) {
  const fs::path folder = dir / fs::path(u"Schlüssel 🔑 Ördner");
  fs::create_directory(folder);
  const Bytes source = PatternBytes(77, 13);
  const Bytes key = PatternBytes(80, 14);
  WriteBytes(folder / fs::path(u"Bericht für Ärztin 📄.pdf"), source);
  WriteBytes(folder / fs::path(u"geheim 🔐.kelkey"), key);

  EXPECT_EQ(Transform(folder / fs::path(u"Bericht für Ärztin 📄.pdf"),
                      folder / fs::path(u"Bericht für Ärztin 📄.pdf.kelvaris"), folder / fs::path(u"geheim 🔐.kelkey")),
            PadOutcome::Complete);

  EXPECT_EQ(ReadBytes(folder / fs::path(u"Bericht für Ärztin 📄.pdf.kelvaris")), XorReference(source, key));
}

// One row of the failure table: what is set up, what the transform says and
// shows, and that nothing on disk changed.
struct FailureCase {
  // Used both as the test's generated name and by PrintTo.
  const char* name;
  // Optional extra setup on top of the common files; nullptr means none.
  std::function<void(const TempDir&)> setUp;
  // Source, target and key are names inside the test folder; an empty string stands for an empty
  // path.
  const char* source;
  const char* target;
  const char* key;
  PadOutcome outcome;
  // Compared in full and in order, so a second message or a missing one fails the row.
  std::vector<ServiceCall> messages;
};

// Lets gtest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }

class PadTransformFailureTest : public PadTransformTest, public ::testing::WithParamInterface<FailureCase> {};

// Every row starts from the same files: "a" and "k" with 100 bytes, "short" one byte shorter than
// "a", a 7-byte "old.kelvaris" and an empty "folder".
TEST_P(PadTransformFailureTest, ShowsOneMessageAndChangesNothingOnDisk) {
  const FailureCase& row = GetParam();
  WriteBytes(dir / "a", PatternBytes(100, 20));
  WriteBytes(dir / "k", PatternBytes(100, 21));
  WriteBytes(dir / "short", PatternBytes(99, 22));
  WriteBytes(dir / "old.kelvaris", PatternBytes(7, 23));
  fs::create_directory(dir / "folder");
  if (row.setUp) row.setUp(dir);
  // The snapshot is taken after the row's own setUp, so only changes made by the transform count
  // as changes.
  const auto before = Snapshot(dir.Root());

  // An empty name must become an empty path; `dir / ""` would instead name the folder itself.
  const auto path = [&](const char* name) { return *name ? U16(dir / name) : std::u16string(); };
  EXPECT_EQ(PadTransform(Services, path(row.source), path(row.target), path(row.key)), row.outcome);

  EXPECT_EQ(Services.calls, row.messages);
  EXPECT_EQ(Snapshot(dir.Root()), before);
}

// Together the rows fix the checking order: source, then key, then target. With source and key
// both missing only the source message appears. With an empty source a missing key is still
// refused, as is a read-only target. A key or target that is the same file as another input is
// refused under that argument's own outcome.
INSTANTIATE_TEST_SUITE_P(
    Failures, PadTransformFailureTest,
    ::testing::Values(
        FailureCase{
            "MissingSource", nullptr, "missing", "old.kelvaris", "k", PadOutcome::SourceNotOpened, {SourceMessage}},
        FailureCase{"MissingSourceAndKey",
                    nullptr,
                    "missing",
                    "t",
                    "missing too",
                    PadOutcome::SourceNotOpened,
                    {SourceMessage}},
        FailureCase{"FolderAsSource", nullptr, "folder", "t", "k", PadOutcome::SourceNotOpened, {SourceMessage}},
        FailureCase{"EmptySourcePath", nullptr, "", "t", "k", PadOutcome::SourceNotOpened, {SourceMessage}},
        FailureCase{"MissingKey", nullptr, "a", "old.kelvaris", "missing", PadOutcome::KeyNotUsable, {KeyMessage}},
        FailureCase{"MissingKeyForEmptySource",
                    [](const TempDir& d) { WriteBytes(d / "empty", {}); },
                    "empty",
                    "t",
                    "missing",
                    PadOutcome::KeyNotUsable,
                    {KeyMessage}},
        FailureCase{"FolderAsKey", nullptr, "a", "t", "folder", PadOutcome::KeyNotUsable, {KeyMessage}},
        FailureCase{"KeyIsTheSource", nullptr, "a", "t", "a", PadOutcome::KeyNotUsable, {KeyMessage}},
        FailureCase{"KeyOneByteShort", nullptr, "a", "old.kelvaris", "short", PadOutcome::KeyNotUsable, {KeyMessage}},
        FailureCase{"TargetIsTheKey", nullptr, "a", "k", "k", PadOutcome::TargetNotCreated, {TargetMessage}},
        FailureCase{"TargetIsTheSource", nullptr, "a", "a", "k", PadOutcome::TargetNotCreated, {TargetMessage}},
        FailureCase{"TargetIsAFolder", nullptr, "a", "folder", "k", PadOutcome::TargetNotCreated, {TargetMessage}},
        FailureCase{"EmptyTargetPath", nullptr, "a", "", "k", PadOutcome::TargetNotCreated, {TargetMessage}},
        FailureCase{"TargetInMissingFolder",
                    nullptr,
                    "a",
                    "no such folder/t",
                    "k",
                    PadOutcome::TargetNotCreated,
                    {TargetMessage}},
        FailureCase{"ReadOnlyTarget",
                    [](const TempDir& d) { MakeReadOnly(d / "old.kelvaris"); },
                    "a",
                    "old.kelvaris",
                    "k",
                    PadOutcome::TargetNotCreated,
                    {TargetMessage}},
        FailureCase{"ReadOnlyTargetForEmptySource",
                    [](const TempDir& d) {
                      WriteBytes(d / "empty", {});
                      MakeReadOnly(d / "old.kelvaris");
                    },
                    "empty",
                    "old.kelvaris",
                    "k",
                    PadOutcome::TargetNotCreated,
                    {TargetMessage}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each of the three files is held exclusively in turn, and only that file's message may appear.
// The existing 3-byte target must come through all three runs unchanged.
TEST_F(PadTransformTest, FilesHeldByAnotherProgramAreRefused) {
  WriteBytes(dir / "a", PatternBytes(10, 30));
  WriteBytes(dir / "k", PatternBytes(10, 31));
  WriteBytes(dir / "t", PatternBytes(3, 32));
  const std::vector<std::pair<const char*, ServiceCall>> rows = {
      {"a", SourceMessage}, {"k", KeyMessage}, {"t", TargetMessage}};
  for (const auto& [held, message] : rows) {
    SCOPED_TRACE(held);
    Services.Reset();
    ExclusiveHold hold(dir / held);
    // Without a real hold the refusal would not be tested, so the row stops here.
    ASSERT_TRUE(hold.Held());
    // The outcome is ignored; the single expected message is the check.
    Transform(dir / "a", dir / "t", dir / "k");
    EXPECT_EQ(Services.calls, std::vector<ServiceCall>{message});
  }
  EXPECT_EQ(ReadBytes(dir / "t"), PatternBytes(3, 32));
}

// Covers a success, a short-key refusal and a target-equals-key refusal. Afterwards an exclusive
// hold must succeed on each listed file, which requires that every path closed its handles.
TEST_F(PadTransformTest, NoFileIsHeldAfterwardsOnAnyPath) {
  WriteBytes(dir / "a", PatternBytes(10, 40));
  WriteBytes(dir / "k", PatternBytes(10, 41));
  WriteBytes(dir / "short", PatternBytes(9, 42));
  Transform(dir / "a", dir / "t", dir / "k");
  Transform(dir / "a", dir / "t2", dir / "short");
  Transform(dir / "a", dir / "k", dir / "k");
  for (const char* name : {"a", "k", "short", "t"}) {
    ExclusiveHold hold(dir / name);
    EXPECT_TRUE(hold.Held()) << name;
  }
}

// Return codes: the size for a file, -2 for a folder (also written with a trailing separator), and
// -1 for a missing name or an empty path.
TEST(PadFileTest, SizeOfFileAtTellsFilesFoldersAndNothing) {
  TempDir dir;
  WriteBytes(dir / "f", PatternBytes(12, 8));
  fs::create_directory(dir / "d");
  EXPECT_EQ(SizeOfFileAt(U16(dir / "f")), 12);
  EXPECT_EQ(SizeOfFileAt(U16(dir / "d")), -2);
  EXPECT_EQ(SizeOfFileAt(U16(dir / "d") + char16_t(fs::path::preferred_separator)), -2);
  EXPECT_EQ(SizeOfFileAt(U16(dir / "missing")), -1);
  EXPECT_EQ(SizeOfFileAt(u""), -1);
}

// Runs XorInto over every start offset 0 to 7 and every length that still fits in 64 bytes. Every
// byte outside the range is compared as well. For example, offset 3 and length 10 must change
// exactly indices 3 to 12.
TEST(XorIntoTest, MatchesByteWiseXorAtEveryOffsetAndLength) {
  const Bytes data = PatternBytes(64, 50);
  const Bytes pad = PatternBytes(64, 51);
  for (std::size_t offset = 0; offset < 8; ++offset) {
    // `length + offset <= 64` keeps every range inside the 64-byte buffers.
    for (std::size_t length = 0; length + offset <= 64; ++length) {
      Bytes result = data;
      XorInto(reinterpret_cast<std::byte*>(result.data() + offset),
              reinterpret_cast<const std::byte*>(pad.data() + offset), length);
      for (std::size_t i = 0; i < 64; ++i) {
        const bool inside = i >= offset && i < offset + length;
        ASSERT_EQ(result[i], inside ? data[i] ^ pad[i] : data[i]) << offset << " " << length << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace kelvaris::test
