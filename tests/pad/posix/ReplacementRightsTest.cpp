// Who may read what a run writes: a replaced file grants nobody more than the
// old one did, links planted by others lead nowhere, and a name taken during
// the run is never overwritten. Real users (nobody, with chosen groups), real
// access lists and extended attributes, on this machine's disk and on tmpfs.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "flows/OutcomeMessages.h"
#include "pad/FileCalls.h"
#include "pad/PadFile.h"
#include "pad/PadTransform.h"
#include "support/PadMessages.h"
#include "support/ScriptedServices.h"
#include "support/TestFiles.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

constexpr gid_t Team = 4321;

uid_t Nobody() { return getpwnam("nobody")->pw_uid; }
gid_t NobodysGroup() { return getpwnam("nobody")->pw_gid; }

// Runs `body` in a child process and returns what it passed to _exit.
int InChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// As the user nobody, in the supplementary `groups` only.
int AsNobody(const std::vector<gid_t>& groups, const std::function<int()>& body) {
  return InChild([&] {
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(NobodysGroup()) != 0 || setuid(Nobody()) != 0) {
      return 125;
    }
    return body();
  });
}

std::string Command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  pclose(pipe);
  return output;
}

std::string Acl(const fs::path& file) {
  return Command("getfacl --omit-header --numeric --absolute-names '" + file.string() + "'");
}

std::string Attribute(const fs::path& file, const char* name) {
  char value[256];
  const ssize_t size = getxattr(file.c_str(), name, value, sizeof value);
  return size < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(size));
}

struct stat StatOf(const fs::path& file) {
  struct stat st {};
  lstat(file.c_str(), &st);
  return st;
}

class ReplacementRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Services.Reset();
    // Other users reach the files of the fixture: its folder is open to all.
    fs::permissions(dir.Root(), fs::perms::all);
    WriteBytes(dir / "a", PatternBytes(100, 1));
    WriteBytes(dir / "k", PatternBytes(100, 2));
    fs::permissions(dir / "a", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    fs::permissions(dir / "k", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  }

  PadOutcome Transform(const fs::path& target) { return TransformFiles(U16(dir / "a"), U16(target), U16(dir / "k")); }
  Bytes Result() const { return XorReference(PatternBytes(100, 1), PatternBytes(100, 2)); }

  TempDir dir;
};

// The group of the access list's example: a reader named by the list, the file's group shut out.
TEST_F(ReplacementRightsTest, AccessListAndUserAttributesStayAndNoCapabilityIsCopied) {
  std::vector<fs::path> folders{dir.Root()};
  const fs::path ram = dir / "ram";
  fs::create_directory(ram);
  const bool mounted = mount("tmpfs", ram.c_str(), "tmpfs", 0, "size=1m") == 0;
  if (mounted) folders.push_back(ram);

  bool attributesChecked = false;
  for (const fs::path& folder : folders) {
    SCOPED_TRACE(folder.string());
    const fs::path target = folder / "t";
    WriteBytes(target, PatternBytes(7, 3));
    ASSERT_EQ(std::system(("setfacl -m u:nobody:r--,g::---,o::---,m::r-- '" + target.string() + "'").c_str()), 0);
    const std::string acl = Acl(target);
    ASSERT_NE(acl.find("user:" + std::to_string(Nobody()) + ":r--"), std::string::npos) << acl;
    // Version 2 capability data granting nothing: enough to tell whether it is copied.
    const unsigned char capability[20] = {0, 0, 0, 2};
    const bool withAttributes = setxattr(target.c_str(), "user.origin", "scan", 4, 0) == 0 &&
                                setxattr(target.c_str(), "security.capability", capability, sizeof capability, 0) == 0;
    // Older kernels keep no user attributes on tmpfs: said, not silently passed over.
    if (!withAttributes) {
      std::cout << "note: " << folder << " takes no user or security attributes (" << std::strerror(errno)
                << "): their checks are left out there\n";
    }
    attributesChecked = attributesChecked || withAttributes;

    EXPECT_EQ(Transform(target), PadOutcome::Complete);

    EXPECT_EQ(ReadBytes(target), Result());
    EXPECT_EQ(Acl(target), acl);
    EXPECT_EQ(StatOf(target).st_mode & 0777, 0640u);
    if (withAttributes) {
      EXPECT_EQ(Attribute(target, "user.origin"), "scan");
      EXPECT_EQ(Attribute(target, "security.capability"), "(none)");
    }
  }
  if (mounted) umount2(ram.c_str(), MNT_DETACH);
  if (!attributesChecked) GTEST_SKIP() << "no folder here takes user and security attributes: those checks did not run";
}

// The result without a name, as this process holds it: its entry in /proc/self/fd.
fs::path UnnamedResultIn(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string text = fs::read_symlink(entry.path(), error).string();
    if (!error && text.starts_with(folder.string() + "/") && text.ends_with(" (deleted)")) return entry.path();
  }
  return {};
}

// The order of the result's rights, seen at the calls that set them: the access list goes to a
// file that is still 0600 and has no name, the user attributes come before the mode, and the
// mode comes last of all (the sticky bit, which no access list carries, shows when).
TEST_F(ReplacementRightsTest, AccessListGoesToAPrivateUnnamedResultAndTheModeComesLast) {
  const fs::path target = dir / "t";
  WriteBytes(target, PatternBytes(7, 3));
  ASSERT_EQ(chown(target.c_str(), Nobody(), NobodysGroup()), 0);
  ASSERT_EQ(chmod(target.c_str(), 01640), 0);
  ASSERT_EQ(std::system(("setfacl -m u:" + std::to_string(Team) + ":r-- '" + target.string() + "'").c_str()), 0);
  if (setxattr(target.c_str(), "user.tag", "kept", 4, 0) != 0) {
    GTEST_SKIP() << dir.Root() << " takes no user attributes (" << std::strerror(errno) << ")";
  }
  struct Seen {
    bool found = false;
    mode_t mode = 0;
    uid_t owner = 0;
    bool accessList = false;
    bool attribute = false;
    bool named = false;
  };
  std::map<FileCall, Seen> seen;
  StartFileCallRecord(0, false, [&](FileCall call) {
    if (call != FileCall::Rights && call != FileCall::Attributes) return;
    const fs::path result = UnnamedResultIn(dir.Root());
    struct stat st {};
    stat(result.c_str(), &st);
    seen[call] = {!result.empty(),
                  st.st_mode & 07777,
                  st.st_uid,
                  getxattr(result.c_str(), "system.posix_acl_access", nullptr, 0) > 0,
                  Attribute(result, "user.tag") == "kept",
                  !TemporaryFilesIn(dir.Root()).empty()};
  });
  EXPECT_EQ(Transform(target), PadOutcome::Complete);
  const std::vector<FileCall> calls = StopFileCallRecord();

  const Seen& beforeList = seen[FileCall::Rights];
  if (!beforeList.found && beforeList.named) GTEST_SKIP() << dir.Root() << " makes no files without a name";
  ASSERT_TRUE(beforeList.found) << "the result is not open";
  EXPECT_EQ(beforeList.mode, 0600u);
  EXPECT_EQ(beforeList.owner, Nobody());
  EXPECT_FALSE(beforeList.accessList);
  EXPECT_TRUE(beforeList.attribute);
  EXPECT_FALSE(beforeList.named);
  const Seen& beforeMode = seen[FileCall::Attributes];
  ASSERT_TRUE(beforeMode.found) << "the result has a name or is not open";
  EXPECT_TRUE(beforeMode.accessList);
  EXPECT_EQ(beforeMode.mode & S_ISVTX, 0u);
  EXPECT_FALSE(beforeMode.named);
  const auto mode = std::find(calls.begin(), calls.end(), FileCall::Attributes);
  EXPECT_EQ(std::count(mode, calls.end(), FileCall::Rights), 0);
  EXPECT_EQ(std::count(mode, calls.end(), FileCall::Attributes), 1);

  EXPECT_EQ(StatOf(target).st_mode & 07777, 01640u);
  EXPECT_NE(Acl(target).find("user:" + std::to_string(Team) + ":r--"), std::string::npos);
  EXPECT_EQ(Attribute(target, "user.tag"), "kept");
  EXPECT_EQ(ReadBytes(target), Result());
}

// A download's origin describes the content: the result takes the source's, never the
// replaced file's, and keeps the replaced file's other user attributes.
TEST_F(ReplacementRightsTest, DownloadOriginComesFromTheSourceNotFromTheReplacedFile) {
  std::vector<fs::path> folders{dir.Root()};
  const fs::path ram = dir / "ram";
  fs::create_directory(ram);
  const bool mounted = mount("tmpfs", ram.c_str(), "tmpfs", 0, "size=1m") == 0;
  if (mounted) folders.push_back(ram);

  for (const fs::path& folder : folders) {
    SCOPED_TRACE(folder.string());
    const fs::path source = folder / "bericht.pdf";
    WriteBytes(source, PatternBytes(100, 1));
    if (setxattr(source.c_str(), "user.xdg.origin.url", "https://example.org/b", 21, 0) != 0) {
      ADD_FAILURE() << "no user attributes on " << folder << ": " << std::strerror(errno);
      continue;
    }
    ASSERT_EQ(setxattr(source.c_str(), "user.xdg.referrer.url", "https://example.org/", 20, 0), 0);
    const fs::path marked = folder / "bericht.pdf.kelvaris";
    EXPECT_EQ(TransformFiles(U16(source), U16(marked), U16(dir / "k")), PadOutcome::Complete);
    EXPECT_EQ(Attribute(marked, "user.xdg.origin.url"), "https://example.org/b");
    EXPECT_EQ(Attribute(marked, "user.xdg.referrer.url"), "https://example.org/");

    // An unmarked source over a marked old target: the old mark goes, its tag stays.
    const fs::path plain = folder / "plain";
    WriteBytes(plain, PatternBytes(100, 4));
    ASSERT_EQ(setxattr(marked.c_str(), "user.tag", "rot", 3, 0), 0);
    EXPECT_EQ(TransformFiles(U16(plain), U16(marked), U16(dir / "k")), PadOutcome::Complete);
    EXPECT_EQ(Attribute(marked, "user.xdg.origin.url"), "(none)");
    EXPECT_EQ(Attribute(marked, "user.xdg.referrer.url"), "(none)");
    EXPECT_EQ(Attribute(marked, "user.tag"), "rot");
  }
  if (mounted) umount2(ram.c_str(), MNT_DETACH);
}

// Whoever gets an encrypted file learns nothing of where its plaintext was downloaded from: an
// encryption's result takes no mark of origin. A decryption's takes the encrypted file's, which
// tells where the receiver got it.
TEST_F(ReplacementRightsTest, EncryptionCarriesNoMarkOfOriginAndDecryptionCarriesTheEncryptedFiles) {
  const fs::path source = dir / "bericht.pdf";
  WriteBytes(source, PatternBytes(100, 1));
  WriteBytes(dir / "s.kelkey", PatternBytes(132, 2));
  ASSERT_EQ(setxattr(source.c_str(), "user.xdg.origin.url", "https://example.org/b", 21, 0), 0);
  ASSERT_EQ(setxattr(source.c_str(), "user.xdg.referrer.url", "https://example.org/", 20, 0), 0);
  const fs::path encrypted = dir / "bericht.pdf.kelvaris";

  ASSERT_EQ(
      TransformFiles(U16(source), U16(encrypted), U16(dir / "s.kelkey"), {}, EmptyResult::Remove, SealRole::Write),
      PadOutcome::Complete);
  EXPECT_EQ(Attribute(encrypted, "user.xdg.origin.url"), "(none)");
  EXPECT_EQ(Attribute(encrypted, "user.xdg.referrer.url"), "(none)");

  ASSERT_EQ(setxattr(encrypted.c_str(), "user.xdg.origin.url", "https://mail.example/att", 24, 0), 0);
  fs::remove(source);
  ASSERT_EQ(TransformFiles(U16(encrypted), U16(source), U16(dir / "s.kelkey"), {}, EmptyResult::Keep, SealRole::Check),
            PadOutcome::Complete);
  EXPECT_EQ(Attribute(source, "user.xdg.origin.url"), "https://mail.example/att");
  EXPECT_EQ(Attribute(source, "user.xdg.referrer.url"), "(none)");
}

// A folder's default list would give the fresh file entries the old target never had.
TEST_F(ReplacementRightsTest, TargetWithoutAccessListGetsNoneFromTheFolder) {
  const fs::path folder = dir / "shared";
  fs::create_directory(folder);
  ASSERT_EQ(std::system(("setfacl -d -m u:nobody:rw- '" + folder.string() + "'").c_str()), 0);
  WriteBytes(folder / "t", PatternBytes(7, 3));
  ASSERT_EQ(std::system(("setfacl -b '" + (folder / "t").string() + "'").c_str()), 0);
  fs::permissions(folder / "t", fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(Transform(folder / "t"), PadOutcome::Complete);

  EXPECT_EQ(Attribute(folder / "t", "system.posix_acl_access"), "(none)");
  EXPECT_EQ(StatOf(folder / "t").st_mode & 0777, 0600u);
}

// A user replacing a file of the team in a shared folder: the team keeps it,
// and where the group cannot be kept, the team's rights go to nobody else.
TEST_F(ReplacementRightsTest, OwnerThatCannotBeKeptLeavesTheGroupOrNarrowsTheRights) {
  struct Row {
    const char* what;
    std::vector<gid_t> groups;
    mode_t mode;
    gid_t group;
    mode_t expected;
  };
  const Row rows[] = {
      {"member of the team", {Team}, 0660, Team, 0660},
      // Others must be able to write for a user outside the team to replace it at all.
      {"not a member, the team as the others", {}, 0666, NobodysGroup(), 0666},
      {"not a member, the team with more", {}, 0676, NobodysGroup(), 0666},
      {"not a member, the team shut out", {}, 0606, NobodysGroup(), 0600},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path target = dir / "t";
    WriteBytes(target, PatternBytes(7, 3));
    ASSERT_EQ(chown(target.c_str(), 0, Team), 0);
    ASSERT_EQ(chmod(target.c_str(), row.mode), 0);

    EXPECT_EQ(AsNobody(row.groups, [&] { return Transform(target) == PadOutcome::Complete ? 0 : 1; }), 0);

    const struct stat st = StatOf(target);
    EXPECT_EQ(st.st_uid, Nobody());
    EXPECT_EQ(st.st_gid, row.group);
    EXPECT_EQ(st.st_mode & 07777, row.expected);
    EXPECT_EQ(ReadBytes(target), Result());
    fs::remove(target);
  }
}

TEST_F(ReplacementRightsTest, AccessListOfAGroupThatCannotBeKeptIsNarrowedToo) {
  const fs::path target = dir / "t";
  WriteBytes(target, PatternBytes(7, 3));
  ASSERT_EQ(chown(target.c_str(), 0, Team), 0);
  ASSERT_EQ(std::system(("setfacl -m u:1234:rw-,g::rwx,o::rw-,m::rwx '" + target.string() + "'").c_str()), 0);

  EXPECT_EQ(AsNobody({}, [&] { return Transform(target) == PadOutcome::Complete ? 0 : 1; }), 0);

  const std::string acl = Acl(target);
  EXPECT_NE(acl.find("user:1234:rw-"), std::string::npos) << acl;
  EXPECT_NE(acl.find("group::rw-"), std::string::npos) << acl;
  EXPECT_NE(acl.find("other::rw-"), std::string::npos) << acl;
}

// A link at the target's name never leads the result anywhere: the user's own is replaced by
// the result, another user's stays and refuses the run, in a sticky folder and in any other.
TEST_F(ReplacementRightsTest, LinkAtTheTargetsNameIsReplacedOnlyWhenTheUsersOwnAndNeverFollowed) {
  const fs::path sticky = dir / "tmp";
  fs::create_directory(sticky);
  fs::create_directory(dir / "private");
  fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
  const fs::path victim = dir / "private" / ".bashrc";
  struct Row {
    const char* what;
    fs::path folder;
    uid_t linkOwner;
    bool replaced;
  };
  const Row rows[] = {
      {"planted by another user", sticky, Nobody(), false},
      {"the user's own", sticky, 0, true},
      {"the user's own in an ordinary folder", dir.Root(), 0, true},
      {"another user's in an ordinary folder", dir.Root(), Nobody(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Services.Reset();
    WriteBytes(victim, PatternBytes(9, 4));
    const fs::path link = row.folder / "report";
    fs::create_symlink(victim, link);
    ASSERT_EQ(lchown(link.c_str(), row.linkOwner, row.linkOwner), 0);

    EXPECT_EQ(PadTransform(Services, U16(dir / "a"), U16(link), U16(dir / "k")),
              row.replaced ? PadOutcome::Complete : PadOutcome::TargetNotCreated);

    EXPECT_EQ(fs::is_symlink(link), !row.replaced);
    if (row.replaced) {
      EXPECT_EQ(ReadBytes(link), Result());
    }
    EXPECT_EQ(ReadBytes(victim), PatternBytes(9, 4));
    EXPECT_EQ(Services.calls, row.replaced ? std::vector<ServiceCall>{} : std::vector<ServiceCall>{TargetMessage});
    EXPECT_TRUE(TemporaryFilesIn(row.folder).empty());
    EXPECT_TRUE(TemporaryFilesIn(victim.parent_path()).empty());
    fs::remove(link);
  }
}

// In a sticky folder only its owner, the file's owner and root may replace a
// file: refused before a byte is written, not after all the work.
TEST_F(ReplacementRightsTest, TargetTheStickyBitProtectsIsRefusedAtTheStart) {
  const fs::path sticky = dir / "tmp";
  fs::create_directory(sticky);
  fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
  const fs::path target = sticky / "t";
  for (const uid_t owner : {uid_t{1234}, Nobody()}) {
    SCOPED_TRACE(owner);
    WriteBytes(target, PatternBytes(7, 3));
    ASSERT_EQ(chown(target.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    const bool own = owner == Nobody();

    const int status = AsNobody({}, [&] {
      StartFileCallRecord();
      const PadOutcome outcome = Transform(target);
      const std::vector<FileCall> calls = StopFileCallRecord();
      const bool wrote = std::find(calls.begin(), calls.end(), FileCall::Write) != calls.end();
      return outcome == (own ? PadOutcome::Complete : PadOutcome::TargetNotCreated) && wrote == own ? 0 : 1;
    });

    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadBytes(target), own ? Result() : PatternBytes(7, 3));
    EXPECT_TRUE(TemporaryFilesIn(sticky).empty());
    fs::remove(target);
  }
}

// Another program saves at the target's name during the run: its file stays,
// the run fails and its temporary file goes.
TEST_F(ReplacementRightsTest, NameTakenDuringTheRunIsNeverOverwritten) {
  struct Row {
    const char* what;
    bool targetBefore;
  };
  for (const Row& row : {Row{"renamed over the held target", true}, Row{"created where there was none", false}}) {
    SCOPED_TRACE(row.what);
    Services.Reset();
    const fs::path target = dir / "t";
    if (row.targetBefore) WriteBytes(target, PatternBytes(7, 3));
    bool saved = false;
    StartFileCallRecord(0, false, [&](FileCall call) {
      if (call != FileCall::Write || saved) return;
      saved = true;
      WriteBytes(dir / "saved by an editor", PatternBytes(11, 5));
      fs::rename(dir / "saved by an editor", target);
    });
    const PadOutcome outcome = PadTransform(Services, U16(dir / "a"), U16(target), U16(dir / "k"));
    StopFileCallRecord();

    EXPECT_EQ(outcome, PadOutcome::TargetIncomplete);
    EXPECT_EQ(Services.calls, std::vector<ServiceCall>{IncompleteMessage});
    EXPECT_EQ(ReadBytes(target), PatternBytes(11, 5));
    EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
    fs::remove(target);
  }
}

// An empty encryption result is removed through the file the run placed: an old target goes,
// a link and the file it names stay.
TEST_F(ReplacementRightsTest, EmptyResultIsRemovedOnlyWhereTheRunPlacedIt) {
  WriteBytes(dir / "empty", {});
  WriteBytes(dir / "old", PatternBytes(9, 6));
  WriteBytes(dir / "real", PatternBytes(9, 7));
  fs::create_symlink(dir / "real", dir / "link");

  ASSERT_EQ(TransformFiles(U16(dir / "empty"), U16(dir / "placed"), U16(dir / "k"), {}, EmptyResult::Remove),
            PadOutcome::Complete);
  EXPECT_FALSE(fs::exists(dir / "placed"));
  ASSERT_EQ(TransformFiles(U16(dir / "empty"), U16(dir / "old"), U16(dir / "k"), {}, EmptyResult::Remove),
            PadOutcome::Complete);
  EXPECT_FALSE(fs::exists(dir / "old"));

  ASSERT_EQ(TransformFiles(U16(dir / "empty"), U16(dir / "link"), U16(dir / "k"), {}, EmptyResult::Remove),
            PadOutcome::Complete);
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(ReadBytes(dir / "real"), PatternBytes(9, 7));

  // Decryption keeps an empty result.
  ASSERT_EQ(TransformFiles(U16(dir / "empty"), U16(dir / "kept"), U16(dir / "k")), PadOutcome::Complete);
  EXPECT_EQ(fs::file_size(dir / "kept"), 0u);
  EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
}

}  // namespace
}  // namespace kelvaris::test
