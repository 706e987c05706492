#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "pad/PadFile.h"
#include "pad/PadTransform.h"
#include "support/ScriptedServices.h"
#include "support/TestFiles.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

// On Windows CREATE_ALWAYS refuses a hidden file and the second attempt empties
// it, keeping the attribute. Wine does not refuse CREATE_ALWAYS on hidden files,
// so here the test shows the outcome (written, still hidden), not which attempt won.
TEST(PadFileWin32Test, HiddenTargetIsWrittenAndStaysHidden) {
  Services.Reset();
  TempDir dir;
  const Bytes source = PatternBytes(33, 1);
  const Bytes key = PatternBytes(40, 2);
  WriteBytes(dir / "a", source);
  WriteBytes(dir / "k", key);
  WriteBytes(dir / "a.kelvaris", PatternBytes(500, 3));
  SetFileAttributesW((dir / "a.kelvaris").c_str(), FILE_ATTRIBUTE_HIDDEN);

  EXPECT_EQ(PadTransform(U16(dir / "a"), U16(dir / "a.kelvaris"), U16(dir / "k")), PadOutcome::Complete);

  EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), XorReference(source, key));
  EXPECT_NE(GetFileAttributesW((dir / "a.kelvaris").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

}  // namespace
}  // namespace kelvaris::test
