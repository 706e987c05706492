// The power-cut file system itself: a careful writer survives every cut, and
// each writer that leaves out one step of the care is caught.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "powercut/PowerCut.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  // Closed here, so that its result counts.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

enum class Flaw {
  None,
  FileNotFlushed,     // renamed without fsync of the file
  FolderNotFlushed,   // no fsync of the folder after the rename
  TemporaryNameKept,  // the folder flushed while the temporary name is in it
};

bool WriteAll(int fd, const Bytes& data) {
  return ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

bool FlushFolder(const fs::path& folder) {
  const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.Get() >= 0 && ::fsync(fd.Get()) == 0;
}

// Write beside, flush, rename over, flush the folder: less the one flaw. Stops
// at the first failure, as the power cut makes every call fail.
int ReplaceCarefully(const fs::path& folder, const std::string& name, const Bytes& data, Flaw flaw) {
  const fs::path temporary = folder / ("." + name + ".part");
  Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (file.Get() < 0) return 1;
  if (flaw == Flaw::TemporaryNameKept && !FlushFolder(folder)) return 1;
  if (!WriteAll(file.Get(), data)) return 1;
  if (flaw != Flaw::FileNotFlushed && ::fsync(file.Get()) != 0) return 1;
  if (!file.Close()) return 1;
  if (std::rename(temporary.c_str(), (folder / name).c_str()) != 0) return 1;
  if (flaw != Flaw::FolderNotFlushed && !FlushFolder(folder)) return 1;
  return 0;
}

// The same with a file that has no name until it is complete.
int PlaceUnnamed(const fs::path& folder, const std::string& name, const Bytes& data) {
  Descriptor file(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (file.Get() < 0 || !WriteAll(file.Get(), data) || ::fsync(file.Get()) != 0) return 1;
  const fs::path temporary = folder / ("." + name + ".part");
  const std::string self = "/proc/self/fd/" + std::to_string(file.Get());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) return 1;
  if (!file.Close() || std::rename(temporary.c_str(), (folder / name).c_str()) != 0) return 1;
  return FlushFolder(folder) ? 0 : 1;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

bool AnyContains(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

struct WriterCase {
  const char* name;
  Flaw flaw;
  bool targetExists;
  const char* fault;  // what the file system must find; none for a careful writer
};

void PrintTo(const WriterCase& row, std::ostream* out) { *out << row.name; }

class PowerCutFs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = PowerCutUnavailable(); !why.empty()) GTEST_SKIP() << why;
  }

  Promise PromiseFor(bool targetExists) const {
    Promise promise;
    promise.target = "a";
    if (targetExists) promise.before = before;
    promise.result = after;
    promise.untouched = {{"other", other}};
    return promise;
  }

  Preparation SetupFor(bool targetExists) const {
    return [this, targetExists](const fs::path& folder) {
      if (targetExists) WriteBytes(folder / "a", before);
      WriteBytes(folder / "other", other);
    };
  }

  TempDir work;
  const Bytes before = PatternBytes(3000, 1);
  const Bytes after = PatternBytes(5000, 2);
  const Bytes other = PatternBytes(100, 3);
};

class PowerCutWriters : public PowerCutFs, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(PowerCutWriters, FindsWhatTheWriterLeftOut) {
  const WriterCase& row = GetParam();
  const CutSeries series = CutAfterEveryCall(work.Root(), SetupFor(row.targetExists), [&](const fs::path& folder) {
    return ReplaceCarefully(folder, "a", after, row.flaw);
  });
  ASSERT_EQ(series.failure, "");
  const std::vector<std::string> broken = BrokenPromises(series, PromiseFor(row.targetExists));
  if (!row.fault) {
    EXPECT_EQ(Joined(broken), "");
    // The cuts fell before the new file was in place and after it.
    std::size_t old = 0;
    std::size_t result = 0;
    for (const AfterCut& cut : series.cuts) {
      const auto target = cut.files.find("a");
      old += target == cut.files.end() || target->second == before;
      result += target != cut.files.end() && target->second == after;
    }
    EXPECT_GT(old, 3u);
    EXPECT_GT(result, 0u);
  } else {
    EXPECT_TRUE(AnyContains(broken, row.fault)) << "found:\n" << Joined(broken);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, PowerCutWriters,
    ::testing::Values(WriterCase{"CarefulOverAnOldFile", Flaw::None, true, nullptr},
                      WriterCase{"CarefulToANewName", Flaw::None, false, nullptr},
                      WriterCase{"FileNotFlushedOverAnOldFile", Flaw::FileNotFlushed, true,
                                 "the finished run's result is not on the disk: the target holds 0 bytes"},
                      WriterCase{"FileNotFlushedToANewName", Flaw::FileNotFlushed, false,
                                 "the finished run's result is not on the disk: the target holds 0 bytes"},
                      WriterCase{"FolderNotFlushedOverAnOldFile", Flaw::FolderNotFlushed, true,
                                 "the finished run's result is not on the disk: the target holds its old content"},
                      WriterCase{"FolderNotFlushedToANewName", Flaw::FolderNotFlushed, false,
                                 "the finished run's result is not on the disk: the target is missing"},
                      WriterCase{"TemporaryNameFlushed", Flaw::TemporaryNameKept, true, ".a.part is left over"}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

// Where FUSE passes O_TMPFILE on, the unnamed way is held to the same promise.
TEST_F(PowerCutFs, UnnamedFileSurvivesEveryCut) {
  if (const std::string refused = UnnamedFilesRefused(work.Root()); !refused.empty()) {
    GTEST_SKIP() << "this FUSE refuses O_TMPFILE (" << refused << "): the programs use a named temporary file here";
  }
  const CutSeries series = CutAfterEveryCall(work.Root(), SetupFor(true),
                                             [&](const fs::path& folder) { return PlaceUnnamed(folder, "a", after); });
  EXPECT_EQ(Joined(BrokenPromises(series, PromiseFor(true))), "");
}

}  // namespace
}  // namespace kelvaris::test
