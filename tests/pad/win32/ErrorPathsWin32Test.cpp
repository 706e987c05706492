// Windows names that are no files (NUL, CON, a pipe) and paths by another route (\\?\ and
// UNC). A move refused until its time runs out is in PadFileWin32Test: nobody can open the
// fresh file any more, so only the old target can be held against the move.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "flows/OutcomeMessages.h"
#include "pad/FileCalls.h"
#include "pad/PadTransform.h"
#include "support/PadMessages.h"
#include "support/ScriptedServices.h"
#include "support/TestFiles.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

class ErrorPathsWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Services.Reset();
    WriteBytes(dir / "a", source);
    WriteBytes(dir / "k", key);
    previous_ = fs::current_path();
    // A device name has no folder: whatever a run made beside it would land here.
    fs::current_path(dir.Root());
  }
  void TearDown() override {
    StopFileCallRecord();
    fs::current_path(previous_);
  }

  TempDir dir;
  const Bytes source = PatternBytes(33, 1);
  const Bytes key = PatternBytes(40, 2);

 private:
  fs::path previous_;
};

// Device names and pipes are refused with the message of the file they stand for,
// and nothing is read from, written to or made beside them.
TEST_F(ErrorPathsWin32Test, DevicesAndPipesAreRefusedAsSourceKeyOrTarget) {
  const std::wstring pipeName = L"\\\\.\\pipe\\kelvaris-error-paths-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                       PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const std::u16string a = U16(dir / "a");
  const std::u16string k = U16(dir / "k");
  for (const std::wstring& device : {std::wstring(L"NUL"), std::wstring(L"CON"), pipeName}) {
    const std::u16string name(device.begin(), device.end());
    SCOPED_TRACE(fs::path(device).string());
    const struct {
      std::u16string source;
      std::u16string target;
      std::u16string key;
      PadOutcome outcome;
      ServiceCall message;
    } rows[] = {
        {name, U16(dir / "out"), k, PadOutcome::SourceNotOpened, SourceMessage},
        {a, U16(dir / "out"), name, PadOutcome::KeyNotUsable, KeyMessage},
        {a, name, k, PadOutcome::TargetNotCreated, TargetMessage},
    };
    for (const auto& row : rows) {
      Services.Reset();
      EXPECT_EQ(PadTransform(Services, row.source, row.target, row.key), row.outcome);
      EXPECT_EQ(Services.calls, std::vector<ServiceCall>{row.message});
    }
  }
  CloseHandle(pipe);
  EXPECT_EQ(NamesIn(dir.Root()), (std::vector<std::string>{"a", "k"}));
  EXPECT_EQ(ReadBytes(dir / "a"), source);
}

// The long-path form names the same files; a share that does not exist refuses its file.
TEST_F(ErrorPathsWin32Test, LongPathFormWorksAndAMissingShareIsRefused) {
  const std::u16string prefix = u"\\\\?\\";
  EXPECT_EQ(PadTransform(Services, prefix + U16(fs::absolute(dir / "a")), prefix + U16(fs::absolute(dir / "out")),
                         prefix + U16(fs::absolute(dir / "k"))),
            PadOutcome::Complete);
  EXPECT_EQ(ReadBytes(dir / "out"), XorReference(source, key));

  const std::u16string share = u"\\\\kelvaris-no-such-server\\share\\";
  Services.Reset();
  EXPECT_EQ(PadTransform(Services, share + u"a", U16(dir / "out2"), U16(dir / "k")), PadOutcome::SourceNotOpened);
  EXPECT_EQ(PadTransform(Services, U16(dir / "a"), share + u"a.kelvaris", U16(dir / "k")),
            PadOutcome::TargetNotCreated);
  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{SourceMessage, TargetMessage}));
  EXPECT_FALSE(fs::exists(dir / "out2"));
}

}  // namespace
}  // namespace kelvaris::test
