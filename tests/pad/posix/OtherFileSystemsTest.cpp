// File systems other than the local disk's: NFS's rules for locks (this kernel
// cannot serve NFS, so the rule is checked on every lock the run takes, and the
// seam makes a lock fail as NFS and FUSE file systems do), and a FAT image, which
// has no unnamed files, mounted as a USB stick would be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pad/FileCalls.h"
#include "pad/PadFile.h"
#include "pad/PadTransform.h"
#include "support/TestFiles.h"
#include "support/posix/FatImage.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

// The flock locks this process holds, as /proc/locks lists them: whether each
// is exclusive, and whether some descriptor of this process open for writing
// refers to its file. NFS grants an exclusive flock only on such a descriptor.
struct HeldLock {
  bool exclusive;
  bool writable;
};

// The kernel hands /proc/locks out a page at a time; a lock taken or dropped by another
// process between two pages shifts the list, and lines come twice or not at all. Two
// readings in a row that agree are a whole one.
std::string SteadyProcLocks() {
  const auto readOnce = [] {
    std::ifstream file("/proc/locks");
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  std::string last = readOnce();
  for (;;) {
    std::string next = readOnce();
    if (next == last) return next;
    last = std::move(next);
  }
}

std::vector<HeldLock> LocksOfThisProcess() {
  std::vector<HeldLock> locks;
  std::istringstream list(SteadyProcLocks());
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, pid, file;
    if (!(fields >> number >> kind >> advisory >> access >> pid >> file) || kind != "FLOCK" ||
        pid != std::to_string(getpid())) {
      continue;
    }
    const ino_t inode = std::stoull(file.substr(file.rfind(':') + 1));
    bool writable = false;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(entry.path().filename().string());
      struct stat st {};
      if (fstat(fd, &st) != 0 || st.st_ino != inode) continue;
      const int flags = fcntl(fd, F_GETFL);
      writable = writable || (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY);
    }
    locks.push_back({access == "WRITE", writable});
  }
  return locks;
}

class OtherFileSystemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(dir / "a", source);
    WriteBytes(dir / "k", key);
  }
  void TearDown() override {
    StopFileCallRecord();
    RefuseUnnamedFiles(false);
  }
  Bytes Result() const { return XorReference(source, key); }

  TempDir dir;
  const Bytes source = PatternBytes(100, 1);
  const Bytes key = PatternBytes(100, 2);
};

// Source and key are shared, the target exclusive: every lock of a run, looked at after each
// call of the file layer, is one NFS would grant.
TEST_F(OtherFileSystemsTest, EveryLockIsOneNfsGrants) {
  for (const bool unnamed : {true, false}) {
    for (const bool replacing : {true, false}) {
      SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named temporary file") + (replacing ? ", replacing" : ", new"));
      if (replacing) WriteBytes(dir / "t", PatternBytes(7, 3));
      RefuseUnnamedFiles(!unnamed);
      std::size_t most = 0;
      std::size_t shared = 0;
      std::size_t refused = 0;
      StartFileCallRecord(0, false, [&](FileCall) {
        const std::vector<HeldLock> locks = LocksOfThisProcess();
        most = std::max(most, locks.size());
        shared = std::max<std::size_t>(
            shared, std::count_if(locks.begin(), locks.end(), [](const HeldLock& lock) { return !lock.exclusive; }));
        refused += std::count_if(locks.begin(), locks.end(),
                                 [](const HeldLock& lock) { return lock.exclusive && !lock.writable; });
      });
      const PadOutcome outcome = TransformFiles(U16(dir / "a"), U16(dir / "t"), U16(dir / "k"));
      StopFileCallRecord();

      EXPECT_EQ(outcome, PadOutcome::Complete);
      EXPECT_EQ(refused, 0u);
      EXPECT_EQ(shared, 2u);
      // The held target's and the named temporary file's exclusive locks.
      EXPECT_EQ(most, 2u + (replacing ? 1 : 0) + (unnamed ? 0 : 1));
      EXPECT_EQ(ReadBytes(dir / "t"), Result());
      fs::remove(dir / "t");
    }
  }
}

// A file system without locks (ENOLCK on NFS without a lock manager, EOPNOTSUPP on some FUSE
// ones) does not make its files unusable; a file locked by someone else does.
TEST_F(OtherFileSystemsTest, LockRefusedByTheFileSystemDoesNotRefuseTheFile) {
  WriteBytes(dir / "t", PatternBytes(7, 3));
  StartFileCallRecord();
  ASSERT_EQ(TransformFiles(U16(dir / "a"), U16(dir / "t"), U16(dir / "k")), PadOutcome::Complete);
  const std::vector<FileCall> calls = StopFileCallRecord();
  std::vector<std::int64_t> locks;
  for (std::size_t at = 0; at < calls.size(); ++at) {
    if (calls[at] == FileCall::Lock) locks.push_back(static_cast<std::int64_t>(at) + 1);
  }
  ASSERT_EQ(locks.size(), 3u);
  const PadOutcome whenHeld[] = {PadOutcome::SourceNotOpened, PadOutcome::KeyNotUsable, PadOutcome::TargetNotCreated};

  for (std::size_t which = 0; which < locks.size(); ++which) {
    for (const int error : {ENOLCK, EOPNOTSUPP, EWOULDBLOCK}) {
      SCOPED_TRACE(std::string("lock ") + std::to_string(which + 1) + ": " + strerror(error));
      WriteBytes(dir / "t", PatternBytes(7, 3));
      StartFileCallRecord(locks[which]);
      SetFailingCallError(error);
      const PadOutcome outcome = TransformFiles(U16(dir / "a"), U16(dir / "t"), U16(dir / "k"));
      StopFileCallRecord();

      const bool held = error == EWOULDBLOCK;
      EXPECT_EQ(outcome, held ? whenHeld[which] : PadOutcome::Complete);
      EXPECT_EQ(ReadBytes(dir / "t"), held ? PatternBytes(7, 3) : Result());
    }
  }
}

// A FAT image as a USB stick: the kernel's vfat where it has one, otherwise fusefat.
// FAT has no unnamed files: the result is written under a hidden name, which is gone afterwards,
// whether the run succeeds or fails.
TEST_F(OtherFileSystemsTest, FatStickUsesTheNamedTemporaryFileAndLeavesNoneBehind) {
  const FatImage stick(dir.Root());
  if (!stick.Mounted()) GTEST_SKIP() << stick.WhyNot();
  WriteBytes(stick / "a.pdf", source);
  struct Row {
    const char* what;
    fs::path source;
    fs::path target;
    bool failing;
  };
  const Row rows[] = {
      {"encrypting to a new file", stick / "a.pdf", stick / "a.pdf.kelvaris", false},
      {"decrypting over an existing file", stick / "a.pdf.kelvaris", stick / "a.pdf", false},
      {"a write that fails", stick / "a.pdf", stick / "b.kelvaris", true},
  };
  std::int64_t firstWrite = 0;  // in a run to a new file, as the first row's
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Bytes input = ReadBytes(row.source);
    std::vector<std::string> hiddenWhileWriting;
    StartFileCallRecord(row.failing ? firstWrite : 0, false, [&](FileCall call) {
      if (call == FileCall::Write) hiddenWhileWriting = TemporaryFilesIn(stick.Root());
    });
    const PadOutcome outcome = TransformFiles(U16(row.source), U16(row.target), U16(dir / "k"));
    const std::vector<FileCall> calls = StopFileCallRecord();
    if (firstWrite == 0) firstWrite = std::find(calls.begin(), calls.end(), FileCall::Write) - calls.begin() + 1;

    EXPECT_EQ(hiddenWhileWriting.size(), 1u);
    EXPECT_TRUE(TemporaryFilesIn(stick.Root()).empty());
    if (row.failing) {
      EXPECT_EQ(outcome, PadOutcome::TargetIncomplete);
      EXPECT_FALSE(fs::exists(row.target));
    } else {
      EXPECT_EQ(outcome, PadOutcome::Complete);
      EXPECT_EQ(ReadBytes(row.target), XorReference(input, key));
    }
  }
}

}  // namespace
}  // namespace kelvaris::test
