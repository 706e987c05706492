// Other users in the same folders: one who watches every name that appears and
// opens what it can, links and files planted in sticky folders, a folder swapped
// during the run, rights changed during it, set-ID bits and a folder the user may
// write but not read. Real users (nobody, 1234), real sticky folders and access lists.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "flows/OutcomeMessages.h"
#include "pad/FileCalls.h"
#include "pad/KeyFile.h"
#include "pad/PadFile.h"
#include "pad/PadTransform.h"
#include "pad/PathText.h"
#include "pad/Seal.h"
#include "pad/TemporaryName.h"
#include "support/PadMessages.h"
#include "support/ScriptedServices.h"
#include "support/TestFiles.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

constexpr gid_t Team = 4321;
constexpr uid_t Stranger = 1234;

uid_t Nobody() { return getpwnam("nobody")->pw_uid; }
gid_t NoGroup() { return getpwnam("nobody")->pw_gid; }

// Runs `body` in a child process as `user` with `group` and the supplementary
// `groups` only, and returns what it passed to _exit.
int AsUser(uid_t user, gid_t group, const std::vector<gid_t>& groups, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(group) != 0 || setuid(user) != 0) _exit(125);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct stat StatOf(const fs::path& file) {
  struct stat st {};
  lstat(file.c_str(), &st);
  return st;
}

// What the watching user saw: every name that appeared in the folder, and for
// every file it could open, the name and how many bytes it read.
struct Sighting {
  std::set<std::string> names;
  std::vector<std::pair<std::string, long>> opened;
};

// Another user's inotify-and-open loop over a folder, in a child process: each
// name that appears is opened again and again while it is there.
class Watcher {
 public:
  Watcher(const fs::path& folder, uid_t user, gid_t group, const std::vector<gid_t>& groups) {
    int stop[2];
    int report[2];
    if (pipe(stop) != 0 || pipe(report) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(stop[1]);
      close(report[0]);
      if (setgroups(groups.size(), groups.data()) != 0 || setgid(group) != 0 || setuid(user) != 0) _exit(125);
      Watch(folder, stop[0], report[1]);
    }
    close(stop[0]);
    close(report[1]);
    stop_ = stop[1];
    report_ = report[0];
    // The watch is in place once the child says so.
    char ready = 0;
    if (read(report_, &ready, 1) != 1) pid_ = -1;
  }

  bool Running() const { return pid_ > 0; }

  Sighting Stop() {
    Sighting seen;
    if (write(stop_, "x", 1) != 1) return seen;
    close(stop_);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(report_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(report_);
    waitpid(pid_, nullptr, 0);
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      if (line.starts_with("seen ")) seen.names.insert(line.substr(5));
      if (line.starts_with("opened ")) {
        const std::size_t blank = line.rfind(' ');
        seen.opened.emplace_back(line.substr(7, blank - 7), std::stol(line.substr(blank + 1)));
      }
    }
    return seen;
  }

 private:
  [[noreturn]] static void Watch(const fs::path& folder, int stop, int report) {
    const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (events < 0 || inotify_add_watch(events, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0) _exit(124);
    if (write(report, "r", 1) != 1) _exit(124);
    std::set<std::string> seen;
    std::set<std::string> present;
    std::string log;
    // Bounded, should the test never say stop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    pollfd stopped{stop, POLLIN, 0};
    while (poll(&stopped, 1, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
      alignas(inotify_event) char buffer[4096];
      ssize_t n;
      while ((n = read(events, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(at);
          if (event->len > 0) {
            seen.insert(event->name);
            present.insert(event->name);
          }
          at += sizeof(inotify_event) + event->len;
        }
      }
      for (auto name = present.begin(); name != present.end();) {
        const int fd = openat(AT_FDCWD, (folder / *name).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
        if (fd >= 0) {
          char content[4096];
          const ssize_t got = read(fd, content, sizeof content);
          close(fd);
          log += "opened " + *name + " " + std::to_string(got) + "\n";
        }
        name = fd < 0 && errno == ENOENT ? present.erase(name) : std::next(name);
      }
    }
    for (const std::string& name : seen) log += "seen " + name + "\n";
    std::size_t done = 0;
    while (done < log.size()) {
      const ssize_t n = write(report, log.data() + done, log.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }

  pid_t pid_ = -1;
  int stop_ = -1;
  int report_ = -1;
};

class SharedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Services.Reset();
    // Other users reach the files of the fixture: its folder is open to all.
    fs::permissions(dir.Root(), fs::perms::all);
    WriteBytes(dir / "a", source);
    WriteBytes(dir / "k", key);
    chmod((dir / "a").c_str(), 0644);
    chmod((dir / "k").c_str(), 0644);
  }
  void TearDown() override {
    RefuseUnnamedFiles(false);
    StopFileCallRecord();
  }

  fs::path Folder(const char* name, mode_t mode, uid_t owner = 0) {
    const fs::path folder = dir / name;
    fs::create_directory(folder);
    chown(folder.c_str(), owner, owner);
    chmod(folder.c_str(), mode);
    return folder;
  }
  PadOutcome Transform(const fs::path& target) { return TransformFiles(U16(dir / "a"), U16(target), U16(dir / "k")); }
  Bytes Result() const { return XorReference(source, key); }

  TempDir dir;
  const Bytes source = PatternBytes(100, 1);
  const Bytes key = PatternBytes(100, 2);
};

// The team may not read the old file; a member watches the folder during 50 decryptions. Before
// its rights are final, the result cannot be opened; without a name, it is not even seen.
TEST_F(SharedFolderTest, WatchingUserNeverOpensTheResultBeforeItHasItsFinalRights) {
  const fs::path folder = Folder("shared", 0755);
  const fs::path target = folder / "t";
  WriteBytes(target, PatternBytes(7, 3));
  ASSERT_EQ(chown(target.c_str(), 0, Team), 0);
  ASSERT_EQ(
      std::system(
          ("setfacl -m u:" + std::to_string(Stranger) + ":r--,g::---,o::---,m::r-- '" + target.string() + "'").c_str()),
      0);
  struct Row {
    const char* what;
    bool unnamed;
    bool replacing;
  };
  const Row rows[] = {{"replacing, unnamed", true, true},
                      {"replacing, named temporary file", false, true},
                      {"new target, unnamed", true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.unnamed && !UnnamedResultsHere()) {
      std::printf("skipped, %s: this file system has no files without a name\n", row.what);
      continue;
    }
    RefuseUnnamedFiles(!row.unnamed);
    const fs::path result = row.replacing ? target : folder / "n";
    Watcher watcher(folder, Nobody(), NoGroup(), {Team});
    ASSERT_TRUE(watcher.Running());
    for (int run = 0; run < 50; ++run) {
      ASSERT_EQ(Transform(result), PadOutcome::Complete);
      if (!row.replacing) fs::remove(result);
    }
    const Sighting seen = watcher.Stop();
    RefuseUnnamedFiles(false);

    if (row.replacing) {
      EXPECT_TRUE(seen.opened.empty()) << seen.opened.size() << " times, first " << seen.opened.front().first;
    } else {
      // A new file is anyone's to read once it has a name, and then it is complete.
      for (const auto& [name, size] : seen.opened) EXPECT_EQ(size, static_cast<long>(source.size())) << name;
    }
    std::set<std::string> names;
    for (const std::string& name : seen.names) {
      // The kernel reports the unnamed file's changes as "#" and its inode number, which is no
      // entry of the folder: had it been one, it would be among the opened files above.
      if (!name.starts_with('#')) names.insert(name);
    }
    for (const std::string& name : names) {
      // The name a replacement needs for the moment of the rename comes with the final rights.
      const bool allowed = name == result.filename() || (row.replacing && IsTemporaryName(name));
      EXPECT_TRUE(allowed) << name;
    }
    if (row.unnamed && !row.replacing) {
      EXPECT_EQ(names, std::set<std::string>{"n"});
    }
    if (row.replacing) {
      EXPECT_EQ(ReadBytes(target), Result());
    }
    EXPECT_TRUE(TemporaryFilesIn(folder).empty());
  }
}

// The kernel's protected-links rule on every part of the source's and the key's path: in a
// sticky, world-writable folder only a link of the user's own or of the folder's owner is
// followed. Otherwise the source is not opened, and the key gets its message.
TEST_F(SharedFolderTest, LinksPlantedByAnotherUserOnTheSourceOrKeyPathAreNotFollowed) {
  const fs::path sticky = Folder("tmp", 01777);
  const fs::path strangers = Folder("strangers", 01777, Stranger);
  const fs::path open = Folder("open", 0777);
  const fs::path private_ = Folder("private", 0700);
  WriteBytes(private_ / "notes.kelvaris", PatternBytes(100, 4));
  WriteBytes(private_ / "k", key);
  struct Row {
    const char* what;
    fs::path link;
    fs::path linkTo;
    uid_t linkOwner;
    fs::path source, target, keyPath;
    PadOutcome outcome;
    std::vector<ServiceCall> messages;
  };
  const Row rows[] = {
      {"source planted by another user",
       sticky / "report.kelvaris",
       private_ / "notes.kelvaris",
       Nobody(),
       sticky / "report.kelvaris",
       sticky / "report",
       private_ / "k",
       PadOutcome::SourceNotOpened,
       {SourceMessage}},
      {"folder on the source's path planted",
       sticky / "docs",
       private_,
       Nobody(),
       sticky / "docs" / "notes.kelvaris",
       dir / "notes",
       private_ / "k",
       PadOutcome::SourceNotOpened,
       {SourceMessage}},
      {"key planted by another user",
       sticky / "p.kelkey",
       private_ / "k",
       Nobody(),
       dir / "a",
       dir / "a.kelvaris",
       sticky / "p.kelkey",
       PadOutcome::KeyNotUsable,
       {KeyMessage}},
      {"folder on the key's path planted",
       sticky / "keys",
       private_,
       Nobody(),
       dir / "a",
       dir / "a.kelvaris",
       sticky / "keys" / "k",
       PadOutcome::KeyNotUsable,
       {KeyMessage}},
      {"source of the user's own",
       sticky / "report.kelvaris",
       private_ / "notes.kelvaris",
       0,
       sticky / "report.kelvaris",
       sticky / "report",
       private_ / "k",
       PadOutcome::Complete,
       {}},
      {"source of the folder's owner",
       strangers / "report.kelvaris",
       private_ / "notes.kelvaris",
       Stranger,
       strangers / "report.kelvaris",
       strangers / "report",
       private_ / "k",
       PadOutcome::Complete,
       {}},
      {"key of another user in a folder without the sticky bit",
       open / "p.kelkey",
       private_ / "k",
       Nobody(),
       dir / "a",
       dir / "a.kelvaris",
       open / "p.kelkey",
       PadOutcome::Complete,
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Services.Reset();
    fs::create_symlink(row.linkTo, row.link);
    ASSERT_EQ(lchown(row.link.c_str(), row.linkOwner, row.linkOwner), 0);

    EXPECT_EQ(PadTransform(Services, U16(row.source), U16(row.target), U16(row.keyPath)), row.outcome);

    EXPECT_EQ(Services.calls, row.messages);
    EXPECT_EQ(fs::exists(row.target), row.outcome == PadOutcome::Complete);
    fs::remove(row.link);
    fs::remove(row.target);
  }
}

// The source's folder is swapped for a link to another folder once the source is open: the
// result still goes where the source is, and the other folder's file of that name stays.
TEST_F(SharedFolderTest, FolderSwappedForALinkDuringTheRunIsNotFollowedByTheTarget) {
  const fs::path work = Folder("work", 0755);
  fs::create_directory(work / "sub");
  fs::create_directory(dir / "victim");
  WriteBytes(work / "sub" / "a.kelvaris", source);
  WriteBytes(dir / "victim" / "a", PatternBytes(9, 5));
  bool swapped = false;
  StartFileCallRecord(0, false, [&](FileCall call) {
    // The first lock is the source's: it is open, the target not yet looked for.
    if (call != FileCall::Lock || swapped) return;
    swapped = true;
    fs::rename(work / "sub", work / "moved");
    fs::create_directory_symlink(dir / "victim", work / "sub");
  });
  const PadOutcome outcome =
      PadTransform(Services, U16(work / "sub" / "a.kelvaris"), U16(work / "sub" / "a"), U16(dir / "k"));
  StopFileCallRecord();

  ASSERT_TRUE(swapped);
  EXPECT_EQ(outcome, PadOutcome::Complete);
  EXPECT_EQ(ReadBytes(dir / "victim" / "a"), PatternBytes(9, 5));
  EXPECT_EQ(ReadBytes(work / "moved" / "a"), Result());
}

// The same swap in sealed runs: encrypting, the file and its seal both go into the folder held
// from the start; decrypting, the seal read is the one beside the held source. The other
// folder's files of those names stay, and nothing is written there.
TEST_F(SharedFolderTest, FolderSwappedForALinkDuringASealedRunIsNotFollowedByTheTargetOrItsSeal) {
  const Bytes sealKey = PatternBytes(source.size() + SealKeySize, 6);
  WriteBytes(dir / "k32", sealKey);
  // The seal this source and key make, from a run in a folder left alone.
  fs::create_directory(dir / "apart");
  WriteBytes(dir / "apart" / "a", source);
  SealReport apart;
  ASSERT_EQ(TransformFiles(U16(dir / "apart" / "a"), U16(dir / "apart" / "a.kelvaris"), U16(dir / "k32"), {},
                           EmptyResult::Remove, SealRole::Write, &apart),
            PadOutcome::Complete);
  ASSERT_TRUE(apart.written);
  const Bytes encrypted = ReadBytes(dir / "apart" / "a.kelvaris");
  const Bytes seal = ReadBytes(dir / "apart" / "a.kelvaris.siegel");

  for (const bool encrypting : {true, false}) {
    SCOPED_TRACE(encrypting ? "encrypting" : "decrypting");
    const fs::path work = Folder(encrypting ? "work-e" : "work-d", 0755);
    const fs::path victim = dir / (encrypting ? "victim-e" : "victim-d");
    fs::create_directory(work / "sub");
    fs::create_directory(victim);
    if (encrypting) {
      WriteBytes(work / "sub" / "a", source);
    } else {
      WriteBytes(work / "sub" / "a.kelvaris", encrypted);
      WriteBytes(work / "sub" / "a.kelvaris.siegel", seal);
    }
    // Decoys at every name the run reads or writes; a seal read there would not fit.
    for (const char* name : {"a", "a.kelvaris", "a.kelvaris.siegel"}) WriteBytes(victim / name, PatternBytes(32, 5));
    const auto victimBefore = Snapshot(victim);
    bool swapped = false;
    StartFileCallRecord(0, false, [&](FileCall call) {
      // The first lock is the source's: it is open, the target not yet looked for.
      if (call != FileCall::Lock || swapped) return;
      swapped = true;
      fs::rename(work / "sub", work / "moved");
      fs::create_directory_symlink(victim, work / "sub");
    });
    SealReport report;
    const PadOutcome outcome =
        encrypting ? TransformFiles(U16(work / "sub" / "a"), U16(work / "sub" / "a.kelvaris"), U16(dir / "k32"), {},
                                    EmptyResult::Remove, SealRole::Write, &report)
                   : TransformFiles(U16(work / "sub" / "a.kelvaris"), U16(work / "sub" / "a"), U16(dir / "k32"), {},
                                    EmptyResult::Keep, SealRole::Require, &report);
    StopFileCallRecord();

    ASSERT_TRUE(swapped);
    EXPECT_EQ(outcome, PadOutcome::Complete);
    EXPECT_EQ(Snapshot(victim), victimBefore);
    if (encrypting) {
      EXPECT_TRUE(report.written);
      EXPECT_EQ(ReadBytes(work / "moved" / "a.kelvaris"), encrypted);
      EXPECT_EQ(ReadBytes(work / "moved" / "a.kelvaris.siegel"), seal);
    } else {
      EXPECT_TRUE(report.checked);
      EXPECT_EQ(ReadBytes(work / "moved" / "a"), source);
    }
    EXPECT_EQ(NamesIn(work / "moved"), (std::vector<std::string>{"a", "a.kelvaris", "a.kelvaris.siegel"}));
  }
}

// In a sticky, world-writable folder a file at the target's name that neither the user nor the
// folder's owner made may have been planted: refused at the start, for root as well.
TEST_F(SharedFolderTest, PlantedTargetInAStickyFolderIsRefusedAlsoForRoot) {
  const fs::path sticky = Folder("tmp", 01777);
  const fs::path strangers = Folder("strangers", 01777, Stranger);
  struct Row {
    const char* what;
    fs::path target;
    uid_t owner;
    bool replaced;
  };
  const Row rows[] = {
      {"planted by another user", sticky / "rep", Nobody(), false},
      {"the user's own", sticky / "rep", 0, true},
      {"the folder owner's", strangers / "rep", Stranger, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteBytes(row.target, PatternBytes(7, 3));
    ASSERT_EQ(chown(row.target.c_str(), row.owner, row.owner), 0);
    ASSERT_EQ(chmod(row.target.c_str(), 0666), 0);
    StartFileCallRecord();
    const PadOutcome outcome = Transform(row.target);
    const std::vector<FileCall> calls = StopFileCallRecord();

    EXPECT_EQ(outcome, row.replaced ? PadOutcome::Complete : PadOutcome::TargetNotCreated);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), FileCall::Write), row.replaced ? 1 : 0);
    EXPECT_EQ(ReadBytes(row.target), row.replaced ? Result() : PatternBytes(7, 3));
    EXPECT_EQ(StatOf(row.target).st_uid, row.owner);
    EXPECT_TRUE(TemporaryFilesIn(row.target.parent_path()).empty());
    fs::remove(row.target);
  }
}

enum class WrittenFile { Target, Seal, Key, Temporary };

// The temporary name a new target "y" is first given in a folder that takes no unnamed file.
std::string FirstTemporaryName() { return ToUtf8(TemporaryNameFor(u"y", 7, 64)); }

// Writes `bytes` as `kind` named `name` in `folder`, through the file layer as a run does: 0 when
// it was placed, 1 when it was refused at the start, more for any other end. A temporary file is
// the one of a new target "y", named `name` first.
int WriteAsRunDoes(WrittenFile kind, const fs::path& folder, const std::string& name, const Bytes& bytes) {
  if (kind == WrittenFile::Temporary) {
    RefuseUnnamedFiles(true);
    ScriptNonces({7, 8});
    return WriteAsRunDoes(WrittenFile::Target, folder, "y", bytes);
  }
  if (kind == WrittenFile::Key) {
    const KeyOutcome made = MakeKeyFile(U16(folder / name), static_cast<std::int64_t>(bytes.size()));
    return made == KeyOutcome::KeyExists ? 1 : made == KeyOutcome::Complete ? 0 : 2;
  }
  PadFile beside;
  TargetFile file;
  if (kind == WrittenFile::Seal) {
    const std::string besideName = name.substr(0, name.size() - SealFileSuffix.size());
    if (!beside.OpenForReading(U16(folder / besideName))) return 3;
    if (!file.OpenBeside(beside.Place(), SealFileSuffix)) return 1;
  } else if (!file.Open(U16(folder / name))) {
    return 1;
  }
  if (!file.Write(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size())) return 4;
  return file.Commit() == CommitResult::Placed ? 0 : 5;
}

// Root decrypting in a user's folder where the user made the target a link to root's set-user-ID
// program must not write into it, nor may a link that came in an archive lead the plaintext
// anywhere. At the name of each file a run writes, a link is never written through: the running
// user's own is replaced by the file, as rename replaces it, anyone else's refuses the run; a key
// or a temporary file never takes a linked name. What a link named always stays as it was.
TEST_F(SharedFolderTest, LinkAtTheNameOfAWrittenFileIsReplacedOnlyWhenTheUsersOwnAndNeverWrittenThrough) {
  const fs::path victim = Folder("victims", 0777) / "program";
  const std::pair<const char*, fs::path> folders[] = {{"in the other user's folder", Folder("nobodys", 0755, Nobody())},
                                                      {"in root's folder", Folder("roots", 0755)},
                                                      {"in a sticky folder", Folder("tmp", 01777)}};
  const std::pair<WrittenFile, std::string> kinds[] = {{WrittenFile::Target, "x"},
                                                       {WrittenFile::Seal, "x.kelvaris.siegel"},
                                                       {WrittenFile::Key, "x.kelkey"},
                                                       {WrittenFile::Temporary, FirstTemporaryName()}};
  const Bytes victimBytes = PatternBytes(9, 4);
  const Bytes written = PatternBytes(32, 5);
  for (const auto& [where, folder] : folders) {
    WriteBytes(folder / "x.kelvaris", PatternBytes(5, 6));
    ASSERT_EQ(chmod((folder / "x.kelvaris").c_str(), 0644), 0);
    for (const uid_t user : {uid_t{0}, Nobody()}) {
      for (const uid_t linkOwner : {uid_t{0}, Nobody(), Stranger}) {
        for (const auto& [kind, name] : kinds) {
          SCOPED_TRACE(name + " " + where + ", link of " + std::to_string(linkOwner) + ", run by " +
                       std::to_string(user));
          WriteBytes(victim, victimBytes);
          ASSERT_EQ(chown(victim.c_str(), 0, 0), 0);
          ASSERT_EQ(chmod(victim.c_str(), 0666), 0);
          const fs::path link = folder / name;
          fs::create_symlink(victim, link);
          ASSERT_EQ(lchown(link.c_str(), linkOwner, linkOwner), 0);

          const int status = AsUser(user, user == 0 ? 0 : NoGroup(), {}, [&, kind = kind, name = name] {
            return WriteAsRunDoes(kind, folder, name, written);
          });

          const bool mayWrite = user == 0 || folder.filename() != "roots";
          const bool replaced =
              (kind == WrittenFile::Target || kind == WrittenFile::Seal) && linkOwner == user && mayWrite;
          // Another name is taken for the temporary file, where the user may create one.
          const bool placedBeside = kind == WrittenFile::Temporary && mayWrite;
          EXPECT_EQ(status, replaced || placedBeside ? 0 : 1);
          EXPECT_EQ(fs::exists(folder / "y"), placedBeside);
          if (placedBeside) {
            EXPECT_EQ(ReadBytes(folder / "y"), written);
          }
          EXPECT_EQ(fs::is_symlink(link), !replaced);
          if (replaced) {
            EXPECT_EQ(ReadBytes(link), written);
          } else {
            EXPECT_EQ(fs::read_symlink(link), victim);
            EXPECT_EQ(StatOf(link).st_uid, linkOwner);
          }
          EXPECT_EQ(ReadBytes(victim), victimBytes);
          EXPECT_EQ(StatOf(victim).st_mode & 07777, 0666u);
          EXPECT_EQ(TemporaryFilesIn(folder),
                    kind == WrittenFile::Temporary ? std::vector<std::string>{name} : std::vector<std::string>{});
          EXPECT_TRUE(TemporaryFilesIn(victim.parent_path()).empty());
          fs::remove(link);
          fs::remove(folder / "y");
        }
      }
    }
  }
}

// The user's own link at the target's name is swapped for another user's while the result is
// written: the result does not take the name of a link it did not check, and neither link's
// file is written.
TEST_F(SharedFolderTest, LinkSwappedAfterItsCheckIsNotTheOneReplaced) {
  const fs::path victims = Folder("victims", 0777);
  const fs::path folder = Folder("nobodys", 0777, Nobody());
  WriteBytes(victims / "own", PatternBytes(9, 3));
  WriteBytes(victims / "program", PatternBytes(9, 4));
  const fs::path link = folder / "x";
  fs::create_symlink(victims / "own", link);
  bool swapped = false;
  StartFileCallRecord(0, false, [&](FileCall call) {
    if (call != FileCall::Write || swapped) return;
    swapped = true;
    fs::create_symlink(victims / "program", folder / "planted");
    lchown((folder / "planted").c_str(), Nobody(), NoGroup());
    fs::rename(folder / "planted", link);
  });
  const PadOutcome outcome = Transform(link);
  StopFileCallRecord();

  ASSERT_TRUE(swapped);
  EXPECT_EQ(outcome, PadOutcome::TargetIncomplete);
  EXPECT_EQ(fs::read_symlink(link), victims / "program");
  EXPECT_EQ(ReadBytes(victims / "program"), PatternBytes(9, 4));
  EXPECT_EQ(ReadBytes(victims / "own"), PatternBytes(9, 3));
  EXPECT_TRUE(TemporaryFilesIn(folder).empty());
}

// In a folder others may write (without the sticky bit), the temporary file is swapped for another
// user's link right before it takes the target's name. What arrived there is not the result: the
// run says so and never claims to be done, and nothing the link leads to is written.
TEST_F(SharedFolderTest, TemporaryNameSwappedRightBeforeThePlacementIsSaidSo) {
  const fs::path folder = Folder("open", 0777);
  const fs::path victim = Folder("victims", 0777) / "program";
  WriteBytes(victim, PatternBytes(9, 4));
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "over an old target" : "a new target");
    const fs::path target = folder / "x";
    if (existing) WriteBytes(target, PatternBytes(7, 3));
    RefuseUnnamedFiles(true);
    bool swapped = false;
    const FileCall moment = existing ? FileCall::Replace : FileCall::Place;
    StartFileCallRecord(0, false, [&](FileCall call) {
      if (call != moment || swapped) return;
      const std::vector<std::string> temporary = TemporaryFilesIn(folder);
      if (temporary.size() != 1) return;
      swapped = true;
      fs::rename(folder / temporary[0], folder / "stolen");
      fs::create_symlink(victim, folder / temporary[0]);
      lchown((folder / temporary[0]).c_str(), Nobody(), NoGroup());
    });
    const PadOutcome outcome = PadTransform(Services, U16(dir / "a"), U16(target), U16(dir / "k"));
    StopFileCallRecord();
    RefuseUnnamedFiles(false);

    ASSERT_TRUE(swapped);
    EXPECT_EQ(outcome, PadOutcome::TargetSwapped);
    EXPECT_EQ(Services.Boxes(), std::vector<ServiceCall>{Box(MessageId::TargetSwapped)});
    EXPECT_EQ(ReadBytes(victim), PatternBytes(9, 4));
    Services.Reset();
    fs::remove(target);
    fs::remove(folder / "stolen");
  }
}

// Rights are read at the end, after the result's flush: what the owner changes during a long run,
// or while the flush takes its seconds, is what the result gets.
TEST_F(SharedFolderTest, RightsChangedDuringTheRunAreKept) {
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::function<void(const fs::path&)> check;
  };
  const Row rows[] = {
      {"chmod 600", [](const fs::path& t) { chmod(t.c_str(), 0600); },
       [](const fs::path& t) { EXPECT_EQ(StatOf(t).st_mode & 07777, 0600u); }},
      {"chown", [](const fs::path& t) { chown(t.c_str(), Stranger, Team); },
       [](const fs::path& t) {
         EXPECT_EQ(StatOf(t).st_uid, Stranger);
         EXPECT_EQ(StatOf(t).st_gid, Team);
       }},
      {"an access list",
       [](const fs::path& t) { std::system(("setfacl -m u:nobody:r-- '" + t.string() + "'").c_str()); },
       [](const fs::path& t) { EXPECT_GT(getxattr(t.c_str(), "system.posix_acl_access", nullptr, 0), 0); }},
      {"a user attribute", [](const fs::path& t) { setxattr(t.c_str(), "user.farbe", "rot", 3, 0); },
       [](const fs::path& t) {
         char value[8] = {};
         EXPECT_EQ(getxattr(t.c_str(), "user.farbe", value, sizeof value), 3);
         EXPECT_STREQ(value, "rot");
       }},
  };
  WriteBytes(dir / "probe", {});
  const bool userAttributes = setxattr((dir / "probe").c_str(), "user.probe", "1", 1, 0) == 0;
  fs::remove(dir / "probe");
  // The first flush is the result's own, held here right before it starts.
  for (const FileCall moment : {FileCall::Write, FileCall::Flush}) {
    for (const Row& row : rows) {
      if (!userAttributes && std::string_view(row.what) == "a user attribute") continue;
      SCOPED_TRACE(std::string(row.what) + " at the " + FileCallName(moment));
      const fs::path target = dir / "t";
      WriteBytes(target, PatternBytes(7, 3));
      chmod(target.c_str(), 0644);
      bool changed = false;
      StartFileCallRecord(0, false, [&](FileCall call) {
        if (call != moment || changed) return;
        changed = true;
        row.change(target);
      });
      EXPECT_EQ(Transform(target), PadOutcome::Complete);
      StopFileCallRecord();

      EXPECT_TRUE(changed);
      row.check(target);
      EXPECT_EQ(ReadBytes(target), Result());
      fs::remove(target);
    }
  }
  if (!userAttributes) GTEST_SKIP() << "this file system takes no user.* attributes: that row did not run";
}

// New bytes never run as the old file's owner or group: set-user-ID and set-group-ID bits go,
// whoever replaces the file and whatever stays of owner and group; the other bits stay.
TEST_F(SharedFolderTest, SetIdBitsNeverStayOnTheResult) {
  const fs::path folder = Folder("open", 0777);
  const fs::path target = folder / "t";
  struct Row {
    const char* what;
    uid_t user;
    std::vector<gid_t> groups;
    uid_t owner;
    gid_t group;
    mode_t before;
    mode_t after;
  };
  const Row rows[] = {
      {"root keeps owner and group", 0, {}, Nobody(), NoGroup(), 06777, 0777},
      {"root keeps the sticky bit", 0, {}, Nobody(), NoGroup(), 07755, 01755},
      {"the owner keeps owner and group", Nobody(), {}, Nobody(), NoGroup(), 06777, 0777},
      {"the owner, set-group-ID only", Nobody(), {}, Nobody(), NoGroup(), 02770, 0770},
      {"another user keeps neither", Stranger, {}, Stranger, Stranger, 06777, 0777},
      {"another user in the group keeps the group only", Stranger, {NoGroup()}, Stranger, NoGroup(), 06777, 0777},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteBytes(target, PatternBytes(7, 3));
    ASSERT_EQ(chown(target.c_str(), Nobody(), NoGroup()), 0);
    ASSERT_EQ(chmod(target.c_str(), row.before), 0);

    const gid_t group = row.user == 0 ? 0 : row.user == Nobody() ? NoGroup() : Stranger;
    EXPECT_EQ(AsUser(row.user, group, row.groups, [&] { return Transform(target) == PadOutcome::Complete ? 0 : 1; }),
              0);

    const struct stat st = StatOf(target);
    EXPECT_EQ(st.st_uid, row.owner);
    EXPECT_EQ(st.st_gid, row.group);
    EXPECT_EQ(st.st_mode & 07777, row.after);
    EXPECT_EQ(ReadBytes(target), Result());
    fs::remove(target);
  }
}

// A drop box: the user may create and replace files in the folder but not list it.
TEST_F(SharedFolderTest, FolderTheUserMayWriteButNotReadWorks) {
  const fs::path folder = Folder("dropbox", 0703);
  WriteBytes(folder / "a", source);
  chown((folder / "a").c_str(), Nobody(), NoGroup());
  for (const bool unnamed : {true, false}) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named temporary file") + (replacing ? ", replacing" : ", new"));
      const fs::path target = folder / "a.kelvaris";
      if (replacing) {
        WriteBytes(target, PatternBytes(7, 3));
        chown(target.c_str(), Nobody(), NoGroup());
      }

      const int status = AsUser(Nobody(), NoGroup(), {}, [&] {
        RefuseUnnamedFiles(!unnamed);
        return TransformFiles(U16(folder / "a"), U16(target), U16(dir / "k")) == PadOutcome::Complete ? 0 : 1;
      });

      EXPECT_EQ(status, 0);
      EXPECT_EQ(ReadBytes(target), Result());
      EXPECT_EQ(StatOf(target).st_uid, Nobody());
      EXPECT_TRUE(TemporaryFilesIn(folder).empty());
      fs::remove(target);
    }
  }
}

}  // namespace
}  // namespace kelvaris::test
