// POSIX stand-ins for what Windows gives the transform: refusing pipes and
// devices without waiting, links to a held file, and real write failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "flows/OutcomeMessages.h"
#include "pad/FileCalls.h"
#include "pad/KeyFile.h"
#include "pad/PadFile.h"
#include "pad/PadTransform.h"
#include "pad/PathText.h"
#include "support/PadMessages.h"
#include "support/ScriptedServices.h"
#include "support/TestFiles.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

class PadFilePosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Services.Reset();
    WriteBytes(dir / "a", PatternBytes(100, 1));
    WriteBytes(dir / "k", PatternBytes(100, 2));
  }
  void TearDown() override { RefuseUnnamedFiles(false); }

  PadOutcome Transform(const fs::path& source, const fs::path& target, const fs::path& key) {
    return PadTransform(Services, U16(source), U16(target), U16(key));
  }

  // Runs `body` in a child process and returns what it passed to _exit.
  static int InChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  TempDir dir;
};

// A FIFO with no writer would block an open for reading for ever.
TEST_F(PadFilePosixTest, PipesAndDevicesAreRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Row {
    fs::path source, target, key;
    ServiceCall message;
  };
  const Row rows[] = {
      {dir / "fifo", dir / "t", dir / "k", SourceMessage}, {dir / "a", dir / "t", dir / "fifo", KeyMessage},
      {dir / "a", dir / "fifo", dir / "k", TargetMessage}, {"/dev/zero", dir / "t", dir / "k", SourceMessage},
      {dir / "a", dir / "t", "/dev/zero", KeyMessage},     {dir / "a", "/dev/null", dir / "k", TargetMessage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source.string() + " " + row.target.string() + " " + row.key.string());
    Services.Reset();
    Transform(row.source, row.target, row.key);
    EXPECT_EQ(Services.calls, std::vector<ServiceCall>{row.message});
    EXPECT_FALSE(fs::exists(dir / "t"));
  }
}

TEST_F(PadFilePosixTest, LinksToTheHeldSourceOrKeyAreRefused) {
  fs::create_symlink(dir / "a", dir / "link to a");
  fs::create_hard_link(dir / "k", dir / "hard link to k");
  const Bytes key = ReadBytes(dir / "k");

  Transform(dir / "a", dir / "t", dir / "link to a");
  Transform(dir / "a", dir / "hard link to k", dir / "k");

  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{KeyMessage, TargetMessage}));
  EXPECT_EQ(ReadBytes(dir / "k"), key);
  EXPECT_FALSE(fs::exists(dir / "t"));
}

// Tests run as root, which the kernel lets write anywhere: the program itself refuses.
TEST_F(PadFilePosixTest, TargetWithoutAnyWriteBitIsRefusedEvenForRoot) {
  WriteBytes(dir / "t", PatternBytes(5, 3));
  fs::permissions(dir / "t", fs::perms::owner_read | fs::perms::owner_exec);

  EXPECT_EQ(Transform(dir / "a", dir / "t", dir / "k"), PadOutcome::TargetNotCreated);

  EXPECT_EQ(ReadBytes(dir / "t"), PatternBytes(5, 3));
}

TEST_F(PadFilePosixTest, WriteFailureLeavesTheTargetPathAsItWas) {
  WriteBytes(dir / "big", PatternBytes(3 * PadBlockSize + 11, 4));
  WriteBytes(dir / "bigkey", PatternBytes(3 * PadBlockSize + 11, 5));
  WriteBytes(dir / "old", PatternBytes(20, 6));
  for (const char* target : {"big.kelvaris", "old"}) {
    SCOPED_TRACE(target);
    const int status = InChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{PadBlockSize + 100, PadBlockSize + 100};
      setrlimit(RLIMIT_FSIZE, &limit);
      const PadOutcome outcome = Transform(dir / "big", dir / target, dir / "bigkey");
      const bool shown = Services.calls == std::vector<ServiceCall>{IncompleteMessage};
      return outcome == PadOutcome::TargetIncomplete && shown ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
  }
  EXPECT_FALSE(fs::exists(dir / "big.kelvaris"));
  EXPECT_EQ(ReadBytes(dir / "old"), PatternBytes(20, 6));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Root()), fs::directory_iterator()), 5);
}

// Decrypting over an existing file on a nearly full disk must not lose that file.
TEST_F(PadFilePosixTest, FullDiskKeepsTheOldTarget) {
  const fs::path disk = dir / "disk";
  fs::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here; the file-size limit test covers the write failure";
  }
  const auto unmount = [&] { ::umount2(disk.c_str(), MNT_DETACH); };
  const Bytes old = PatternBytes(300'000, 7);
  WriteBytes(disk / "a.pdf", old);
  WriteBytes(disk / "a.pdf.kelvaris", PatternBytes(600'000, 8));
  WriteBytes(dir / "k", PatternBytes(600'000, 9));

  const PadOutcome outcome = Transform(disk / "a.pdf.kelvaris", disk / "a.pdf", dir / "k");
  const std::size_t entries =
      static_cast<std::size_t>(std::distance(fs::directory_iterator(disk), fs::directory_iterator()));
  const Bytes kept = ReadBytes(disk / "a.pdf");
  unmount();

  // Said as it is: the disk is full, not merely that the file could not be written.
  EXPECT_EQ(outcome, PadOutcome::DiskFull);
  EXPECT_EQ(Services.calls, std::vector<ServiceCall>{Box(MessageId::DiskFull)});
  EXPECT_EQ(kept, old);
  EXPECT_EQ(entries, 2u);
}

TEST_F(PadFilePosixTest, ReplacedTargetKeepsItsPermissionsAndOwner) {
  WriteBytes(dir / "t", PatternBytes(5, 3));
  fs::permissions(dir / "t", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(::chown((dir / "t").c_str(), 1234, 5678), 0);

  EXPECT_EQ(Transform(dir / "a", dir / "t", dir / "k"), PadOutcome::Complete);

  struct stat st {};
  ASSERT_EQ(::stat((dir / "t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(ReadBytes(dir / "t"), XorReference(PatternBytes(100, 1), PatternBytes(100, 2)));
}

TEST_F(PadFilePosixTest, NewTargetGetsTheUmasksBits) {
  const int status = InChild([&] {
    ::umask(027);
    if (Transform(dir / "a", dir / "t", dir / "k") != PadOutcome::Complete) return 1;
    struct stat st {};
    return ::stat((dir / "t").c_str(), &st) == 0 && (st.st_mode & 07777) == 0640 ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

// A link at the target's name is replaced by the result, as rename replaces it; the file it
// led to, or the place a dangling one names, stays as it was.
TEST_F(PadFilePosixTest, LinkAtTheTargetPathIsReplacedAndWhereItLedStaysAsItWas) {
  fs::create_directory(dir / "elsewhere");
  WriteBytes(dir / "elsewhere" / "real", PatternBytes(9, 3));
  fs::create_symlink(dir / "elsewhere" / "real", dir / "t");
  fs::create_symlink(dir / "missing", dir / "dangling");
  const Bytes result = XorReference(PatternBytes(100, 1), PatternBytes(100, 2));

  EXPECT_EQ(Transform(dir / "a", dir / "t", dir / "k"), PadOutcome::Complete);
  EXPECT_EQ(Transform(dir / "a", dir / "dangling", dir / "k"), PadOutcome::Complete);

  for (const char* name : {"t", "dangling"}) {
    EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
    EXPECT_EQ(ReadBytes(dir / name), result) << name;
  }
  EXPECT_EQ(ReadBytes(dir / "elsewhere" / "real"), PatternBytes(9, 3));
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_TRUE(Services.calls.empty());
}

// A Latin-1 name from an old disk is no UTF-8, and still a file to encrypt.
TEST_F(PadFilePosixTest, NamesThatAreNotUtf8AreTransformed) {
  const std::string source = dir.Root().string() + "/caf\xE9.txt";
  WriteBytes(source, PatternBytes(30, 3));

  EXPECT_EQ(PadTransform(Services, FromUtf8(source), FromUtf8(source + ".kelvaris"), U16(dir / "k")),
            PadOutcome::Complete);

  EXPECT_EQ(ReadBytes(source + ".kelvaris"), XorReference(PatternBytes(30, 3), PatternBytes(100, 2)));
}

// Past 2^31 bytes a 32-bit byte count would overflow (the block loop is the same
// on Windows; this runs only natively because moving 2 GiB under Wine is slow). Sparse files keep this cheap
// to set up; the marked bytes at the far end show every block was moved.
// Writes a result of 2 GiB into the test's folder (the inputs are sparse), which goes with the folder.
TEST_F(PadFilePosixTest, SourcesOfTwoGibibytesAndMoreAreTransformedWhole) {
  constexpr std::uintmax_t length = (std::uintmax_t{1} << 31) + 3;
  if (const auto space = fs::space(dir.Root()); space.available < length + (std::uintmax_t{512} << 20)) {
    GTEST_SKIP() << "needs 2.5 GiB free in " << dir.Root() << " for the result; " << (space.available >> 20)
                 << " MiB are";
  }
  const auto makeSparse = [&](const char* name, char marker) {
    { std::ofstream(dir / name, std::ios::binary); }
    fs::resize_file(dir / name, length);
    std::fstream file(dir / name, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(length - 2));
    file.put(marker);
  };
  makeSparse("big", 0x5A);
  makeSparse("bigkey", 0x0F);

  ASSERT_EQ(Transform(dir / "big", dir / "big.kelvaris", dir / "bigkey"), PadOutcome::Complete);

  ASSERT_EQ(fs::file_size(dir / "big.kelvaris"), length);
  std::ifstream target(dir / "big.kelvaris", std::ios::binary);
  target.seekg(static_cast<std::streamoff>(length - 4));
  char tail[4] = {};
  target.read(tail, 4);
  EXPECT_EQ(std::string(tail, 4), std::string("\0\0\x55\0", 4));
}

// NFS and many FUSE file systems refuse RENAME_NOREPLACE (made up here by the
// seam); a hard link then puts the key in place, and it too fails on a taken name.
TEST_F(PadFilePosixTest, KeyIsLinkedInPlaceWhereRenamingWithoutReplacingIsRefused) {
  const fs::path key = dir / "p.kelkey";
  RefuseUnnamedFiles(true);  // such file systems have no unnamed files either
  StartFileCallRecord();
  ASSERT_EQ(ShowKeyOutcome(Services, MakeKeyFile(U16(key), 1000)), KeyOutcome::Complete);
  const std::vector<FileCall> calls = StopFileCallRecord();
  const auto place = std::find(calls.begin(), calls.end(), FileCall::Place) - calls.begin() + 1;
  fs::remove(key);

  for (const bool takenMeanwhile : {false, true}) {
    SCOPED_TRACE(takenMeanwhile ? "taken meanwhile" : "free");
    Services.Reset();
    StartFileCallRecord(place, false, [&](FileCall call) {
      if (call == FileCall::Link && takenMeanwhile) WriteBytes(key, PatternBytes(10, 3));
    });
    const KeyOutcome outcome = ShowKeyOutcome(Services, MakeKeyFile(U16(key), 1000));
    StopFileCallRecord();

    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    if (takenMeanwhile) {
      EXPECT_EQ(outcome, KeyOutcome::KeyExists);
      EXPECT_EQ(ReadBytes(key), PatternBytes(10, 3));
    } else {
      EXPECT_EQ(outcome, KeyOutcome::Complete);
      EXPECT_EQ(st.st_size, 1000);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_nlink, 1u);
    }
    // The three files of the fixture: a, k and the key path.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Root()), fs::directory_iterator()), 3);
    fs::remove(key);
  }
}

// Runs in a fresh copy of this test program: a forked child would inherit
// freed blocks from earlier tests, from which a buffer could still be taken.
TEST_F(PadFilePosixTest, WorkingMemoryNotObtainedCreatesNothing) {
  if (const char* folder = std::getenv("KELVARIS_SHORT_OF_MEMORY_IN")) {
    const fs::path work(folder);
    // _exit runs no destructors: this copy's own folder, which it never uses, goes by hand.
    std::error_code ignored;
    fs::remove_all(dir.Root(), ignored);
    // Leave room for small allocations but not for a block-sized buffer, which
    // must come from a new mapping rather than from memory the heap already has.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    malloc_trim(0);
    const long pages = [] {
      long size = 0;
      FILE* statm = fopen("/proc/self/statm", "r");
      if (statm == nullptr || fscanf(statm, "%ld", &size) != 1) return 0L;
      fclose(statm);
      return size;
    }();
    const rlim_t room = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + PadBlockSize / 2;
    const rlimit limit{room, room};
    setrlimit(RLIMIT_AS, &limit);
    // A sanitizer's report of a refused allocation can hang for want of memory: end it.
    alarm(60);
    const PadOutcome outcome = Transform(work / "big", work / "big.kelvaris", work / "bigkey");
    const bool shown = Services.calls == std::vector<ServiceCall>{MemoryMessage};
    _exit(outcome == PadOutcome::OutOfMemory && shown ? 0 : 1);
  }

  WriteBytes(dir / "big", PatternBytes(2 * PadBlockSize, 6));
  WriteBytes(dir / "bigkey", PatternBytes(2 * PadBlockSize, 7));
  const int status = InChild([&] {
    setenv("KELVARIS_SHORT_OF_MEMORY_IN", dir.Root().c_str(), 1);
    // AddressSanitizer's allocator otherwise stops the program when a mapping is refused.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(sanitizer ? sanitizer : "") + ":allocator_may_return_null=1";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    const std::string filter = "--gtest_filter=PadFilePosixTest.WorkingMemoryNotObtainedCreatesNothing";
    execl("/proc/self/exe", "pad_tests", filter.c_str(), static_cast<char*>(nullptr));
    return 127;
  });

  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(dir / "big.kelvaris"));
}

// The target is named after the path as given: decrypting a link to an encrypted file elsewhere
// writes beside the link, not beside the file it names.
TEST_F(PadFilePosixTest, TargetOfASourceReachedThroughALinkIsBesideTheLink) {
  fs::create_directory(dir / "elsewhere");
  WriteBytes(dir / "elsewhere" / "real.kelvaris", PatternBytes(100, 1));
  fs::create_symlink(dir / "elsewhere" / "real.kelvaris", dir / "x.kelvaris");

  EXPECT_EQ(Transform(dir / "x.kelvaris", dir / "x", dir / "k"), PadOutcome::Complete);

  EXPECT_EQ(ReadBytes(dir / "x"), XorReference(PatternBytes(100, 1), PatternBytes(100, 2)));
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "x"));
}

}  // namespace
}  // namespace kelvaris::test
