// Paths walked part by part: links with relative texts, chains, loops, texts ending
// in "/", and a link that cannot be read, on the source, the key and the target.
#include <gtest/gtest.h>
#include <unistd.h>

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

class PathWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Services.Reset();
    fs::create_directories(dir / "sub" / "deeper");
    WriteBytes(dir / "sub" / "a", source);
    WriteBytes(dir / "sub" / "k", key);
  }
  void TearDown() override { StopFileCallRecord(); }

  PadOutcome Transform(const std::string& source, const std::string& key, const std::string& target) {
    return PadTransform(Services, U16(dir / source), U16(dir / target), U16(dir / key));
  }

  std::string Listing() const {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(dir.Root())) text += entry.path().string() + "\n";
    return text;
  }

  void Link(const std::string& text, const std::string& at) { fs::create_symlink(text, dir / at); }

  TempDir dir;
  const Bytes source = PatternBytes(3000, 1);
  const Bytes key = PatternBytes(3000, 2);
};

// Relative texts count from the link's own folder, never from the working folder.
TEST_F(PathWalkTest, RelativeLinksAndChainsLeadWhereTheyPoint) {
  Link("../a", "sub/deeper/to-a");            // up and back
  Link("deeper/to-a", "sub/chain-1");         // a chain of two
  Link("sub/chain-1", "chain-0");             // and of three, from another folder
  Link("sub/", "folder");                     // a folder, its text ending in "/"
  Link("../deeper/../k", "sub/deeper/to-k");  // ".." after a link-free part
  Link(fs::absolute(dir / "sub" / "k").string(), "absolute-k");
  struct Row {
    std::string source;
    std::string key;
  } rows[] = {
      {"sub/deeper/to-a", "sub/k"},
      {"chain-0", "sub/deeper/to-k"},
      {"folder/a", "folder/deeper/to-k"},
      {"folder/deeper/../chain-1", "absolute-k"},
  };
  const fs::path elsewhere = fs::current_path();
  fs::current_path("/");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source + " " + row.key);
    Services.Reset();
    fs::remove(dir / "out");
    EXPECT_EQ(Transform(row.source, row.key, "out"), PadOutcome::Complete);
    ASSERT_TRUE(fs::exists(dir / "out")) << Listing();
    EXPECT_EQ(ReadBytes(dir / "out"), XorReference(source, key));
    EXPECT_TRUE(Services.calls.empty());
  }
  fs::current_path(elsewhere);
  EXPECT_EQ(ReadBytes(dir / "sub" / "a"), source);
}

// A loop, a chain longer than the kernel follows, a file named as a folder by a trailing
// "/" in a link's text, and a link to nowhere: each file gets its own message, and nothing is made.
TEST_F(PathWalkTest, LoopsOverlongChainsAndFilesTakenForFoldersAreRefused) {
  Link("loop-2", "loop-1");
  Link("loop-1", "loop-2");
  Link("sub/a", "long-0");
  for (int hop = 1; hop <= 40; ++hop) Link("long-" + std::to_string(hop - 1), "long-" + std::to_string(hop));
  Link("sub/a/", "file-as-folder");
  Link("sub/nowhere", "dangling");
  WriteBytes(dir / "old", PatternBytes(10, 3));
  Link("old/", "old-as-folder");
  const std::vector<std::string> refused = {"loop-1", "long-40", "file-as-folder", "dangling"};
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    Services.Reset();
    EXPECT_EQ(Transform(path, "sub/k", "out"), PadOutcome::SourceNotOpened);
    EXPECT_EQ(Services.calls, std::vector<ServiceCall>{SourceMessage});
    Services.Reset();
    EXPECT_EQ(Transform("sub/a", path, "out"), PadOutcome::KeyNotUsable);
    EXPECT_EQ(Services.calls, std::vector<ServiceCall>{KeyMessage});
  }
  // On the way to a target they are refused; at its name they are links, replaced by the result.
  for (const char* path : {"loop-1/out", "long-40/out", "file-as-folder/out"}) {
    SCOPED_TRACE(path);
    Services.Reset();
    EXPECT_EQ(Transform("sub/a", "sub/k", path), PadOutcome::TargetNotCreated);
    EXPECT_EQ(Services.calls, std::vector<ServiceCall>{TargetMessage});
  }
  for (const char* path : {"loop-1", "long-40", "old-as-folder", "dangling"}) {
    SCOPED_TRACE(path);
    Services.Reset();
    EXPECT_EQ(Transform("sub/a", "sub/k", path), PadOutcome::Complete);
    EXPECT_FALSE(fs::is_symlink(dir / path));
    EXPECT_EQ(ReadBytes(dir / path), XorReference(source, key));
  }
  // Forty links are followed, as the kernel follows them (long-39 to long-0 lead to sub/a).
  Services.Reset();
  EXPECT_EQ(Transform("long-39", "sub/k", "out"), PadOutcome::Complete);
  EXPECT_EQ(ReadBytes(dir / "out"), XorReference(source, key));
  fs::remove(dir / "out");

  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_FALSE(fs::exists(dir / "sub" / "nowhere"));
  EXPECT_EQ(ReadBytes(dir / "old"), PatternBytes(10, 3));
  EXPECT_EQ(ReadBytes(dir / "sub" / "a"), source);
}

// A chain of links at the target path: the first is replaced, and none of what it led to changes.
TEST_F(PathWalkTest, RelativeLinkAtTheTargetIsReplacedAndTheFilesItNamesStay) {
  WriteBytes(dir / "sub" / "deeper" / "old", PatternBytes(10, 3));
  Link("deeper/old", "sub/t");
  Link("sub/t", "t");
  EXPECT_EQ(Transform("sub/a", "sub/k", "t"), PadOutcome::Complete);
  EXPECT_FALSE(fs::is_symlink(dir / "t"));
  EXPECT_EQ(ReadBytes(dir / "t"), XorReference(source, key));
  EXPECT_TRUE(fs::is_symlink(dir / "sub" / "t"));
  EXPECT_EQ(ReadBytes(dir / "sub" / "deeper" / "old"), PatternBytes(10, 3));
}

// readlinkat failing on the way along each of the three paths gives that path's message.
TEST_F(PathWalkTest, LinkThatCannotBeReadRefusesItsPath) {
  Link("sub/a", "a");
  Link("sub/k", "k");
  WriteBytes(dir / "sub" / "old", PatternBytes(10, 3));
  Link("sub", "linked");
  StartFileCallRecord();
  ASSERT_EQ(Transform("a", "k", "linked/old"), PadOutcome::Complete);
  const std::vector<FileCall> calls = StopFileCallRecord();
  ASSERT_EQ(std::count(calls.begin(), calls.end(), FileCall::ReadLink), 3);
  const ServiceCall messages[] = {SourceMessage, KeyMessage, TargetMessage};
  const Bytes result = ReadBytes(dir / "sub" / "old");

  int readLinks = 0;
  for (std::size_t failing = 1; failing <= calls.size(); ++failing) {
    if (calls[failing - 1] != FileCall::ReadLink) continue;
    SCOPED_TRACE(readLinks);
    Services.Reset();
    WriteBytes(dir / "sub" / "old", PatternBytes(10, 3));
    StartFileCallRecord(static_cast<std::int64_t>(failing));
    EXPECT_NE(Transform("a", "k", "linked/old"), PadOutcome::Complete);
    StopFileCallRecord();
    EXPECT_EQ(Services.calls, std::vector<ServiceCall>{messages[readLinks]});
    EXPECT_EQ(ReadBytes(dir / "sub" / "old"), PatternBytes(10, 3));
    ++readLinks;
  }
  EXPECT_EQ(readLinks, 3);
  EXPECT_EQ(result, XorReference(source, key));
}

}  // namespace
}  // namespace kelvaris::test
