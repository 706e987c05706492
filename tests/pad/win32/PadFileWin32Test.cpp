#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "flows/OutcomeMessages.h"
#include "pad/FileCalls.h"
#include "pad/PadFile.h"
#include "pad/PadTransform.h"
#include "support/ScriptedServices.h"
#include "support/TestFiles.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

constexpr DWORD HiddenAndSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

DWORD AttributesOf(const fs::path& path) { return GetFileAttributesW(path.c_str()); }

class PadFileWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Services.Reset();
    WriteBytes(dir / "a", source);
    WriteBytes(dir / "k", key);
  }
  PadOutcome Transform() { return PadTransform(U16(dir / "a"), U16(dir / "a.kelvaris"), U16(dir / "k")); }

  TempDir dir;
  const Bytes source = PatternBytes(33, 1);
  const Bytes key = PatternBytes(40, 2);
};

// A replaced target keeps its hidden and system attributes; a new or normal
// one looks like any newly written file. (Wine does not refuse CREATE_ALWAYS
// on hidden files as Windows does; the replacement does not depend on it.)
TEST_F(PadFileWin32Test, ReplacedTargetKeepsHiddenAndSystemAttributes) {
  const struct {
    const char* name;
    bool existing;
    DWORD attributes;
  } rows[] = {
      {"new", false, 0},
      {"normal", true, FILE_ATTRIBUTE_NORMAL},
      {"hidden", true, FILE_ATTRIBUTE_HIDDEN},
      {"hidden and system", true, HiddenAndSystem},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(dir / "a.kelvaris");
    if (row.existing) {
      WriteBytes(dir / "a.kelvaris", PatternBytes(500, 3));
      SetFileAttributesW((dir / "a.kelvaris").c_str(), row.attributes);
    }

    EXPECT_EQ(Transform(), PadOutcome::Complete);

    EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), XorReference(source, key));
    EXPECT_EQ(AttributesOf(dir / "a.kelvaris") & HiddenAndSystem, row.attributes & HiddenAndSystem);
    SetFileAttributesW((dir / "a.kelvaris").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  EXPECT_TRUE(Services.calls.empty());
}

TEST_F(PadFileWin32Test, TemporaryFileIsHiddenWhileTheResultIsWritten) {
  DWORD temporaryAttributes = 0;
  StartFileCallRecord(0, false, [&](FileCall call) {
    if (call != FileCall::Write) return;
    for (const auto& entry : fs::directory_iterator(dir.Root())) {
      if (entry.path().filename().wstring().ends_with(L".kelvaris-part")) temporaryAttributes = AttributesOf(entry);
    }
  });
  EXPECT_EQ(Transform(), PadOutcome::Complete);
  StopFileCallRecord();
  EXPECT_NE(temporaryAttributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(PadFileWin32Test, HeldAndReadOnlyTargetsAreRefusedAndKept) {
  const ServiceCall refusal = Box(u"Information", u"Die Zieldatei kann nicht angelegt werden.", 0x30);
  WriteBytes(dir / "a.kelvaris", PatternBytes(7, 4));
  {
    ExclusiveHold otherProgram(dir / "a.kelvaris");
    ASSERT_TRUE(otherProgram.Held());
    EXPECT_EQ(Transform(), PadOutcome::TargetNotCreated);
  }
  MakeReadOnly(dir / "a.kelvaris");
  EXPECT_EQ(Transform(), PadOutcome::TargetNotCreated);

  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{refusal, refusal}));
  EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), PatternBytes(7, 4));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Root()), fs::directory_iterator()), 3);
}

}  // namespace
}  // namespace kelvaris::test
