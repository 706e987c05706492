/*
 * Drives a writer through repeated power cuts and judges what each cut left behind.
 * CutAfterEveryCall runs one iteration per cut count. Each iteration starts the power-cut file
 * system daemon through PowerCutMount, runs the writer in the mount and unmounts, so the daemon
 * rewrites the backing folder to what survived. It then reads the daemon's report into an
 * AfterCut. The series ends with the first run whose report says the power outlasted it.
 * BrokenPromises then checks every AfterCut against a Promise. PowerCutUnavailable is the only
 * caller of PrivateMounts, so calling it first places the later mounts in a private mount
 * namespace.
 */
#include "powercut/PowerCut.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

// How long the daemon may take to signal its mount over the ready pipe. The second limit is how
// long it may take to exit after the unmount.
constexpr auto DaemonStartLimit = std::chrono::seconds(10);
constexpr auto DaemonEndLimit = std::chrono::seconds(10);
// Far more calls than any run here makes: a run that never ends before the cut is a fault.
constexpr long MostCalls = 2000;

// The mounts live in this process's own mount namespace, so that not even a
// killed test leaves one behind; unmounting stays the rule on every path.
bool PrivateMounts() {
  // A function-local static, so unshare and the remount run once per process and later calls
  // return the first outcome. MS_REC | MS_PRIVATE on / keeps mounts made afterwards from
  // propagating out of the new namespace.
  static const bool made =
      ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return made;
}

// Waits for the child, at most `limit`; -1 when it did not end in time.
int WaitFor(pid_t child, std::chrono::milliseconds limit) {
  // Polls with WNOHANG every 2 ms rather than blocking, so the deadline can be kept. A normal exit
  // gives its exit status; a death by signal gives 128 plus the signal, so SIGKILL (9) gives 137.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // EINTR is retried; any other waitpid error, such as no such child, counts as not ended.
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Reaps the child after SIGKILL, so no zombie stays behind.
void Kill(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// The power-cut file system over `backing`, mounted at `mountPoint` while the object lives.
class PowerCutMount {
 public:
  // Forks the daemon and waits up to DaemonStartLimit for it to write 'm' on the pipe, which it
  // does only after fuse_mount succeeded. On any other outcome failure_ says why and mounted_
  // stays false.
  PowerCutMount(const fs::path& backing, const fs::path& mountPoint, const fs::path& report, long cutAfter)
      : mountPoint_(mountPoint) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
      failure_ = std::string("pipe: ") + std::strerror(errno);
      return;
    }
    daemon_ = ::fork();
    if (daemon_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(ready[0]);
      // The pipe was made O_CLOEXEC; dup gives a copy without the flag, so this one write end
      // survives execl. Its number is passed as READY_FD.
      const int readyFd = ::dup(ready[1]);  // without O_CLOEXEC
      const std::string cut = std::to_string(cutAfter);
      const std::string fd = std::to_string(readyFd);
      ::execl(KELVARIS_POWERCUT_FS_PATH, KELVARIS_POWERCUT_FS_PATH, backing.c_str(), mountPoint.c_str(), cut.c_str(),
              report.c_str(), fd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    char sign = 0;
    pollfd waiting{ready[0], POLLIN, 0};
    const int limit = static_cast<int>(std::chrono::milliseconds(DaemonStartLimit).count());
    // The parent has closed its own write end. When the daemon exits, or execl fails, without
    // writing, poll reports the hang-up and read returns 0, so this fails at once instead of after
    // the whole limit.
    if (daemon_ > 0 && ::poll(&waiting, 1, limit) == 1 && ::read(ready[0], &sign, 1) == 1 && sign == 'm') {
      mounted_ = true;
    } else if (daemon_ > 0) {
      failure_ = "the power-cut file system did not mount";
      // The daemon is killed and reaped, and daemon_ is reset, so Unmount and the destructor do
      // nothing more.
      Kill(daemon_);
      daemon_ = -1;
    } else {
      failure_ = std::string("fork: ") + std::strerror(errno);
    }
    ::close(ready[0]);
  }

  // Unmounts and reaps the daemon on every path, including a caller's early return.
  ~PowerCutMount() { Unmount(); }
  PowerCutMount(const PowerCutMount&) = delete;
  PowerCutMount& operator=(const PowerCutMount&) = delete;

  // The file system then writes back what survived and its report.
  bool Unmount() {
    // Only the first call does the work. Later calls, and calls after a failed start, return false
    // and leave failure_ as it is.
    if (daemon_ <= 0) return false;
    // A plain unmount is tried first; when it fails, the mount is detached lazily with MNT_DETACH.
    if (mounted_ && ::umount2(mountPoint_.c_str(), 0) != 0) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    mounted_ = false;
    // The daemon rewrites the backing folder and the report only after its loop ends, so both are
    // complete only once it has exited. A daemon that outlasts DaemonEndLimit is killed and
    // reported with status -1.
    const int status = WaitFor(daemon_, DaemonEndLimit);
    if (status < 0) Kill(daemon_);
    daemon_ = -1;
    if (status != 0) failure_ = "the power-cut file system ended with status " + std::to_string(status);
    return status == 0;
  }

  bool Mounted() const { return mounted_; }
  const std::string& Failure() const { return failure_; }

 private:
  fs::path mountPoint_;
  pid_t daemon_ = -1;
  bool mounted_ = false;
  std::string failure_;
};

// A missing file gives an empty vector, since the failed stream yields no lines.
std::vector<std::string> Lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Non-recursive and keyed by file name only. Non-regular entries appear with empty bytes. A
// missing folder fills the error code instead of throwing and gives an empty map, as for a report
// without a live folder.
std::map<std::string, Bytes> FilesIn(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(folder, missing)) {
    files[entry.path().filename().string()] = entry.is_regular_file() ? ReadBytes(entry.path()) : Bytes{};
  }
  return files;
}

void MakeEmptyFolder(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

std::string Describe(const Bytes& found, const Promise& promise) {
  // Used only when a finished run left a wrong target, to tell the old content from a partial
  // result.
  if (promise.before && found == *promise.before) return "its old content";
  return std::to_string(found.size()) + " bytes, not the complete result";
}

bool IsResult(const Bytes& found, const AfterCut& cut, const Promise& promise) {
  if (promise.result) return found == *promise.result;
  const auto live = cut.live.find(promise.target);
  return found.size() == promise.resultSize && live != cut.live.end() && live->second == found;
}

// Makes three checks: no file besides the target and the untouched ones, each untouched file
// present and unchanged, and the target's state. A finished run needs status 0 and the complete
// result. A cut run may leave the old content, the complete result, or no target when there was
// none before.
std::vector<std::string> BrokenPromises(const AfterCut& cut, const Promise& promise) {
  std::vector<std::string> broken;
  for (const auto& [name, bytes] : cut.files) {
    if (name != promise.target && !promise.untouched.contains(name)) broken.push_back(name + " is left over");
  }
  for (const auto& [name, bytes] : promise.untouched) {
    const auto found = cut.files.find(name);
    if (found == cut.files.end()) {
      broken.push_back(name + " is gone");
    } else if (found->second != bytes) {
      broken.push_back(name + " changed");
    }
  }
  const auto target = cut.files.find(promise.target);
  const bool present = target != cut.files.end();
  if (!cut.duringRun) {
    if (cut.status != 0) {
      broken.push_back("the run failed (status " + std::to_string(cut.status) + ") though the power lasted");
    } else if (!present) {
      broken.push_back("the finished run's result is not on the disk: the target is missing");
    } else if (!IsResult(target->second, cut, promise)) {
      broken.push_back("the finished run's result is not on the disk: the target holds " +
                       Describe(target->second, promise));
    }
    return broken;
  }
  if (!present) {
    // A missing target is a fault only when there was old content to keep.
    if (promise.before) broken.push_back("the target is lost");
  } else if (!(promise.before && target->second == *promise.before) && !IsResult(target->second, cut, promise)) {
    broken.push_back("the target holds " + std::to_string(target->second.size()) +
                     " bytes, neither its old content nor the complete result");
  }
  return broken;
}

}  // namespace

std::string PowerCutUnavailable() {
  // Root is needed to mount, and /dev/fuse must be readable and writable. Only when both hold is
  // the private mount namespace entered.
  if (::geteuid() != 0) return "mounting the power-cut file system needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is not there: no FUSE on this machine";
  PrivateMounts();
  return {};
}

std::string UnnamedFilesRefused(const fs::path& work) {
  const fs::path backing = work / "probe-disk";
  const fs::path mountPoint = work / "probe-mount";
  const fs::path report = work / "probe-report";
  for (const fs::path& folder : {backing, mountPoint, report}) MakeEmptyFolder(folder);
  // A cut count of -1 keeps the power on until the unmount, so the open below runs on a working
  // mount.
  PowerCutMount mount(backing, mountPoint, report, -1);
  if (!mount.Mounted()) return mount.Failure();
  const int fd = ::open(mountPoint.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // errno is saved before close and Unmount can overwrite it; an empty string means the O_TMPFILE
  // open worked.
  const int error = errno;
  if (fd >= 0) ::close(fd);
  mount.Unmount();
  return fd >= 0 ? std::string() : std::strerror(error);
}

CutSeries CutAfterEveryCall(const fs::path& work, const Preparation& setup, const Writer& run) {
  CutSeries series;
  const fs::path backing = work / "disk";
  const fs::path mountPoint = work / "mount";
  const fs::path report = work / "report";
  // The mount point is made once and reused by every run; the backing and report folders are
  // emptied per run, so each run starts from the setup's files alone.
  fs::create_directories(mountPoint);
  // cutAfter is how many calls the daemon lets through: 0 cuts before the first call, n after the
  // nth call.
  for (long cutAfter = 0; cutAfter <= MostCalls; ++cutAfter) {
    MakeEmptyFolder(backing);
    MakeEmptyFolder(report);
    setup(backing);
    AfterCut cut;
    cut.cutAfter = cutAfter;
    {
      PowerCutMount mount(backing, mountPoint, report, cutAfter);
      if (!mount.Mounted()) {
        series.failure = mount.Failure();
        return series;
      }
      cut.status = run(mountPoint);
      if (!mount.Unmount()) {
        series.failure = mount.Failure();
        return series;
      }
    }
    const std::vector<std::string> status = Lines(report / "status");
    const std::vector<std::string> calls = Lines(report / "calls");
    // The daemon writes exactly two status lines, "calls N" and "cut yes" or "cut no".
    if (status.size() != 2) {
      series.failure = "the power-cut file system left no report";
      return series;
    }
    cut.duringRun = status[1] == "cut yes";
    // Each call line reads "N operation path [other]". The cutAfter-th line is the last call
    // before the cut, and the text after its first space drops the number. For example, cutAfter 3
    // with line "3 write /a.pdf" gives "write /a.pdf". A cutAfter of 0 leaves lastCall empty.
    if (cut.cutAfter > 0 && static_cast<std::size_t>(cut.cutAfter) <= calls.size()) {
      const std::string& call = calls[static_cast<std::size_t>(cut.cutAfter) - 1];
      cut.lastCall = call.substr(call.find(' ') + 1);
    }
    cut.files = FilesIn(backing);
    cut.live = FilesIn(report / "live");
    series.cuts.push_back(std::move(cut));
    // The first run the power outlasts ends the series, and its call log is kept as the whole
    // run's calls.
    if (!series.cuts.back().duringRun) {
      series.callsOfFullRun = calls;
      return series;
    }
  }
  // Reached only when all MostCalls + 1 runs were cut during the run.
  series.failure = "the run never ended before the power went";
  return series;
}

std::vector<std::string> BrokenPromises(const CutSeries& series, const Promise& promise) {
  std::vector<std::string> broken;
  // A harness failure comes first, without a prefix, and the cuts gathered before it are still
  // judged.
  if (!series.failure.empty()) broken.push_back(series.failure);
  for (const AfterCut& cut : series.cuts) {
    std::ostringstream when;
    if (cut.duringRun) {
      // Each fault gets a prefix saying when its cut came, so one line names both the cut and the
      // fault.
      when << "cut after call " << cut.cutAfter << " (" << (cut.lastCall.empty() ? "none" : cut.lastCall) << "): ";
    } else {
      when << "cut after the whole run (" << series.callsOfFullRun.size() << " calls): ";
    }
    for (const std::string& fault : BrokenPromises(cut, promise)) broken.push_back(when.str() + fault);
  }
  return broken;
}

}  // namespace kelvaris::test
