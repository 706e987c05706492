// A file system for power-cut tests: it passes every call through to a
// backing folder and keeps a record of what a strict POSIX file system would
// still have after a power cut: a file's data as of its last fsync or
// fdatasync, and the names in the root folder as of that folder's last fsync.
// Whatever was there at mount counts as flushed.
//
//   kelvaris-powercut-fs BACKING MOUNTPOINT CUT_AFTER REPORT READY_FD
//
// The power goes after call CUT_AFTER (-1: at unmount): every later call
// fails with EIO and changes nothing. At unmount the backing folder is made
// what survived: unflushed names are gone, every surviving name holds its
// file's flushed data. REPORT (a folder) receives "calls" (one line per call),
// "status" ("calls N", "cut yes|no") and live/NAME: for each surviving name,
// its file as the writer had left it when the power went.
#define FUSE_USE_VERSION 35

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

using FileId = unsigned long;

// All of the daemon's state, shared by every FUSE callback through the global S. fuse_loop serves
// one request at a time, so the callbacks use it without locks.
struct State {
  std::string backingPath;
  int backing = -1;  // the backing folder
  // -1 means the power lasts until unmount; otherwise Call refuses every call once calls reaches
  // this count.
  long cutAfter = -1;
  std::string report;
  long calls = 0;
  bool cut = false;
  std::ofstream callLog;

  // Files are tracked by FileId rather than inode. NewIdFor gives a created file a fresh id, so a
  // reused inode number does not inherit an earlier file's flushed data.
  FileId nextId = 1;
  std::map<ino_t, FileId> idOfInode;
  std::map<FileId, std::string> flushedData;    // a file's content as of its last flush
  std::map<std::string, FileId> flushedNames;   // the root folder as of its last flush
  // Filled once, by TakeLiveData, either at the cut or at unmount.
  std::map<std::string, std::string> liveData;  // per surviving name, its file when the power went
  // Entries leave only through Release before the cut, so after it the descriptors stay readable.
  std::map<int, FileId> openFiles;              // backing descriptor -> file
};

State S;

// "/a/b" -> "a/b"; "/" -> "."
std::string Relative(const char* path) { return path[1] == '\0' ? std::string(".") : std::string(path + 1); }

// Gives an inode an id on first sight; later calls return the same id.
FileId IdOf(ino_t inode) {
  auto [at, added] = S.idOfInode.try_emplace(inode, 0);
  if (added) at->second = S.nextId++;
  return at->second;
}

// Always a fresh id, replacing any earlier mapping of this inode.
FileId NewIdFor(ino_t inode) { return S.idOfInode[inode] = S.nextId++; }

// Reads from offset 0 with pread, so the descriptor's own offset is left alone. EINTR is retried,
// and any other error returns false.
bool ReadAll(int fd, std::string& data) {
  data.clear();
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    data.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

// Through /proc, so that a descriptor opened write-only, or a file without a name, can be read.
bool ReadOpenFile(int fd, std::string& data) {
  // Opening the /proc link gives a new read-only descriptor on the same file, even when the
  // original was write-only or its name is gone.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (reader < 0) return false;
  const bool read = ReadAll(reader, data);
  ::close(reader);
  return read;
}

// The root folder's regular files now: name -> inode.
std::map<std::string, ino_t> RootEntries() {
  // Lists only regular files directly in the root: symlinks are not followed and folders are
  // skipped. An entry that vanished between readdir and fstatat is left out.
  std::map<std::string, ino_t> entries;
  const int fd = ::openat(S.backing, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return entries;
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    ::close(fd);
    return entries;
  }
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(S.backing, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      entries[name] = st.st_ino;
    }
  }
  ::closedir(folder);
  return entries;
}

// For each name in the last flushed listing, this finds the file's current data. It looks first
// under any current name with the same id, so a rename after the flush still finds the file.
// Otherwise it reads through a descriptor still open on that id. A name whose file turns up
// neither way gets no live entry.
void TakeLiveData() {
  const std::map<std::string, ino_t> entries = RootEntries();
  for (const auto& [name, id] : S.flushedNames) {
    std::string data;
    bool found = false;
    for (const auto& [liveName, inode] : entries) {
      // The first name with a matching id ends the search, whether or not its read succeeds.
      if (IdOf(inode) != id) continue;
      const int fd = ::openat(S.backing, liveName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      found = fd >= 0 && ReadAll(fd, data);
      if (fd >= 0) ::close(fd);
      break;
    }
    for (const auto& [fd, openId] : S.openFiles) {
      if (found) break;
      if (openId == id) found = ReadOpenFile(fd, data);
    }
    if (found) S.liveData[name] = data;
  }
}

// Counts the call; false once the power is gone.
bool Call(const char* operation, const char* path, const char* other = nullptr) {
  // The call after cutAfter passed calls is the one that cuts. With cutAfter 2, the third call
  // sets cut, takes the live data and fails; that call is neither counted nor logged.
  if (S.cut) return false;
  if (S.cutAfter >= 0 && S.calls >= S.cutAfter) {
    S.cut = true;
    TakeLiveData();
    return false;
  }
  ++S.calls;
  // Log line format: the running count, the operation, the path and an optional second name, which
  // the harness splits on the first space.
  S.callLog << S.calls << ' ' << operation << ' ' << (path ? path : "(unnamed)");
  if (other) S.callLog << ' ' << other;
  S.callLog << '\n';
  return true;
}

// Every operation except the releases starts with this, so a refused call returns EIO before it
// touches the backing folder.
#define POWER(operation, ...) \
  if (!Call(operation, __VA_ARGS__)) return -EIO

// Turns a failed system call into FUSE's negative errno and passes other values through.
int Result(int value) { return value < 0 ? -errno : value; }

void* Init(fuse_conn_info*, fuse_config* config) {
  // use_ino passes the backing inode numbers to callers. The zero timeouts make the kernel ask
  // again for every lookup and attribute, so each such request reaches Call and is counted.
  config->use_ino = 1;
  config->hard_remove = 1;  // no .fuse_hidden files: an open file loses its name as on a disk
  config->nullpath_ok = 0;  // paths for the log, where the file still has one
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  POWER("getattr", path);
  // With an open file handle, the backing descriptor is used, which still works when the name is
  // gone.
  if (fi) return Result(::fstat(static_cast<int>(fi->fh), st));
  return Result(::fstatat(S.backing, Relative(path).c_str(), st, AT_SYMLINK_NOFOLLOW));
}

int Access(const char* path, int mask) {
  POWER("access", path);
  return Result(::faccessat(S.backing, Relative(path).c_str(), mask, AT_SYMLINK_NOFOLLOW));
}

int ReadLink(const char* path, char* buffer, size_t size) {
  POWER("readlink", path);
  // Leaves room for the terminator, so a longer target is cut short.
  const ssize_t n = ::readlinkat(S.backing, Relative(path).c_str(), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}

int MakeNode(const char* path, mode_t mode, dev_t device) {
  POWER("mknod", path);
  if (::mknodat(S.backing, Relative(path).c_str(), mode, device) != 0) return -errno;
  struct stat st {};
  // A new node gets a fresh id.
  if (::fstatat(S.backing, Relative(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) NewIdFor(st.st_ino);
  return 0;
}

int MakeFolder(const char* path, mode_t mode) {
  POWER("mkdir", path);
  return Result(::mkdirat(S.backing, Relative(path).c_str(), mode));
}

int Unlink(const char* path) {
  POWER("unlink", path);
  return Result(::unlinkat(S.backing, Relative(path).c_str(), 0));
}

int RemoveFolder(const char* path) {
  POWER("rmdir", path);
  return Result(::unlinkat(S.backing, Relative(path).c_str(), AT_REMOVEDIR));
}

int SymLink(const char* target, const char* path) {
  POWER("symlink", path, target);
  return Result(::symlinkat(target, S.backing, Relative(path).c_str()));
}

int Rename(const char* from, const char* to, unsigned int flags) {
  // Flags pass through to renameat2 unchanged. The file keeps its id because the id follows the
  // inode, not the name.
  POWER(flags ? "rename2" : "rename", from, to);
  return Result(::renameat2(S.backing, Relative(from).c_str(), S.backing, Relative(to).c_str(), flags));
}

int Link(const char* from, const char* to) {
  POWER("link", from, to);
  return Result(::linkat(S.backing, Relative(from).c_str(), S.backing, Relative(to).c_str(), 0));
}

int ChangeMode(const char* path, mode_t mode, fuse_file_info* fi) {
  POWER("chmod", path);
  if (fi) return Result(::fchmod(static_cast<int>(fi->fh), mode));
  return Result(::fchmodat(S.backing, Relative(path).c_str(), mode, 0));
}

int ChangeOwner(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  POWER("chown", path);
  if (fi) return Result(::fchown(static_cast<int>(fi->fh), uid, gid));
  return Result(::fchownat(S.backing, Relative(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  POWER("truncate", path);
  if (fi) return Result(::ftruncate(static_cast<int>(fi->fh), size));
  const int fd = ::openat(S.backing, Relative(path).c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -errno;
  const int result = Result(::ftruncate(fd, size));
  ::close(fd);
  return result;
}

int SetTimes(const char* path, const struct timespec times[2], fuse_file_info* fi) {
  POWER("utimens", path);
  if (fi) return Result(::futimens(static_cast<int>(fi->fh), times));
  return Result(::utimensat(S.backing, Relative(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  POWER("create", path);
  struct stat before {};
  // Checked before the open: opening an existing file keeps its id and flushed data, while a new
  // file gets a fresh id.
  const bool existed = ::fstatat(S.backing, Relative(path).c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
  const int fd = ::openat(S.backing, Relative(path).c_str(), fi->flags | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  struct stat st {};
  ::fstat(fd, &st);
  S.openFiles[fd] = existed ? IdOf(st.st_ino) : NewIdFor(st.st_ino);
  // The backing descriptor becomes the handle that read, write, fsync and release use.
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  POWER("open", path);
  const int fd = ::openat(S.backing, Relative(path).c_str(), fi->flags | O_CLOEXEC);
  if (fd < 0) return -errno;
  struct stat st {};
  ::fstat(fd, &st);
  // An opened file keeps the id its inode already has, or gets one on first sight.
  S.openFiles[fd] = IdOf(st.st_ino);
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  POWER("read", path);
  const ssize_t n = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  POWER("write", path);
  const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int StatFs(const char* path, struct statvfs* st) {
  POWER("statfs", path);
  return Result(::fstatvfs(S.backing, st));
}

int Flush(const char* path, fuse_file_info* fi) {
  POWER("flush", path);
  // Closing a duplicate lets the backing file system see the writer's close while fi->fh stays
  // open. Nothing is recorded as flushed.
  const int copy = ::dup(static_cast<int>(fi->fh));
  return copy < 0 ? -errno : Result(::close(copy));
}

// Closing flushes nothing: the descriptor goes even after the cut.
int Release(const char*, fuse_file_info* fi) {
  // Not guarded by POWER, so the kernel's release always succeeds.
  const int fd = static_cast<int>(fi->fh);
  if (S.cut) return 0;  // kept open, so that TakeLiveData could still read it
  S.openFiles.erase(fd);
  ::close(fd);
  return 0;
}

int SyncFile(const char* path, int dataOnly, fuse_file_info* fi) {
  // Only this moves data into the flushed record. After the real fsync, the whole file is read
  // back and stored under its id; fsync and fdatasync are treated alike.
  POWER(dataOnly ? "fdatasync" : "fsync", path);
  const int fd = static_cast<int>(fi->fh);
  if (::fsync(fd) != 0) return -errno;
  std::string data;
  struct stat st {};
  // When the file cannot be read back, the error reported is EIO.
  if (::fstat(fd, &st) != 0 || !ReadOpenFile(fd, data)) return -EIO;
  S.flushedData[IdOf(st.st_ino)] = std::move(data);
  return 0;
}

int OpenFolder(const char* path, fuse_file_info* fi) {
  POWER("opendir", path);
  const int fd = ::openat(S.backing, Relative(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    ::close(fd);
    return -ENOMEM;
  }
  // The DIR pointer itself is the handle that ReadFolder, SyncFolder and ReleaseFolder use.
  fi->fh = reinterpret_cast<uint64_t>(folder);
  return 0;
}

// Ignores the offset and lists the whole folder from the start in one pass, filling in only the
// inode and type. A nonzero return from fill, when the buffer is full, stops the listing.
int ReadFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags) {
  POWER("readdir", path);
  DIR* folder = reinterpret_cast<DIR*>(fi->fh);
  ::rewinddir(folder);
  while (const dirent* entry = ::readdir(folder)) {
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  return 0;
}

int ReleaseFolder(const char*, fuse_file_info* fi) {
  ::closedir(reinterpret_cast<DIR*>(fi->fh));
  return 0;
}

int SyncFolder(const char* path, int dataOnly, fuse_file_info* fi) {
  POWER(dataOnly ? "fdatasync-folder" : "fsync-folder", path);
  if (::fsync(::dirfd(reinterpret_cast<DIR*>(fi->fh))) != 0) return -errno;
  // Syncing any folder other than the root records nothing.
  if (std::strcmp(path ? path : "", "/") != 0) return 0;  // the tests' files live in the root
  // A root sync replaces the flushed listing entirely. A name removed since the last sync is
  // dropped, and every current regular file is kept under its id.
  S.flushedNames.clear();
  for (const auto& [name, inode] : RootEntries()) S.flushedNames[name] = IdOf(inode);
  return 0;
}

int Allocate(const char* path, int mode, off_t offset, off_t length, fuse_file_info* fi) {
  POWER("fallocate", path);
  return Result(::fallocate(static_cast<int>(fi->fh), mode, offset, length));
}

// The xattr calls work on full backing paths; the FUSE path already begins with "/".
std::string Full(const char* path) { return S.backingPath + path; }

int SetAttribute(const char* path, const char* name, const char* value, size_t size, int flags) {
  POWER("setxattr", path, name);
  return Result(::lsetxattr(Full(path).c_str(), name, value, size, flags));
}

int GetAttribute(const char* path, const char* name, char* value, size_t size) {
  POWER("getxattr", path, name);
  const ssize_t n = ::lgetxattr(Full(path).c_str(), name, value, size);
  return n < 0 ? -errno : static_cast<int>(n);
}

int ListAttributes(const char* path, char* list, size_t size) {
  POWER("listxattr", path);
  const ssize_t n = ::llistxattr(Full(path).c_str(), list, size);
  return n < 0 ? -errno : static_cast<int>(n);
}

int RemoveAttribute(const char* path, const char* name) {
  POWER("removexattr", path, name);
  return Result(::lremovexattr(Full(path).c_str(), name));
}

// Whatever the mount found is on the disk already.
bool RecordWhatIsThere() {
  // Everything present at mount gets a fresh id, its content counts as flushed and its name as
  // synced. A file that cannot be opened or read fails the startup.
  for (const auto& [name, inode] : RootEntries()) {
    const FileId id = NewIdFor(inode);
    const int fd = ::openat(S.backing, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || !ReadAll(fd, S.flushedData[id])) return false;
    ::close(fd);
    S.flushedNames[name] = id;
  }
  return true;
}

bool WriteFile(int folder, const std::string& name, const std::string& data) {
  // Creates or truncates, then writes once; a short write counts as failure.
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  return ::close(fd) == 0 && written;
}

// The disk as it comes back after the cut.
bool KeepOnlyWhatWasFlushed() {
  // Deletes every regular file in the root, then writes each flushed name with its id's flushed
  // data. A name whose file was never fsynced comes back empty. Because files are rewritten, two
  // names of one id become separate files.
  for (const auto& [name, inode] : RootEntries()) {
    if (::unlinkat(S.backing, name.c_str(), 0) != 0) return false;
  }
  bool kept = true;
  for (const auto& [name, id] : S.flushedNames) {
    const auto data = S.flushedData.find(id);
    // A failed write does not stop the loop; the failure is reported at the end.
    kept = WriteFile(S.backing, name, data == S.flushedData.end() ? std::string() : data->second) && kept;
  }
  return kept;
}

bool WriteReport() {
  const int report = ::open(S.report.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (report < 0) return false;
  // An existing live folder is accepted.
  bool written = ::mkdirat(report, "live", 0700) == 0 || errno == EEXIST;
  const int live = ::openat(report, "live", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure to open the live folder fails the report only when there is live data to write.
  for (const auto& [name, data] : S.liveData) written = live >= 0 && WriteFile(live, name, data) && written;
  const std::string status = "calls " + std::to_string(S.calls) + "\ncut " + (S.cut ? "yes" : "no") + "\n";
  written = WriteFile(report, "status", status) && written;
  if (live >= 0) ::close(live);
  ::close(report);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT CUT_AFTER REPORT READY_FD\n", argv[0]);
    return 2;
  }
  S.backingPath = argv[1];
  S.backing = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The cut count as a number; -1 keeps the power on until unmount.
  S.cutAfter = std::atol(argv[3]);
  S.report = argv[4];
  const int ready = std::atoi(argv[5]);
  // The call log is opened before the mount, so the first call can be logged.
  S.callLog.open(S.report + "/calls");
  // The flushed state must be recorded before mounting, while nothing can change the folder.
  if (S.backing < 0 || !S.callLog || !RecordWhatIsThere()) {
    std::fprintf(stderr, "%s: cannot use %s or %s\n", argv[0], argv[1], argv[4]);
    return 1;
  }

  // Operations without a callback here are not provided by the mount.
  fuse_operations operations{};
  operations.init = Init;
  operations.getattr = GetAttr;
  operations.access = Access;
  operations.readlink = ReadLink;
  operations.mknod = MakeNode;
  operations.mkdir = MakeFolder;
  operations.unlink = Unlink;
  operations.rmdir = RemoveFolder;
  operations.symlink = SymLink;
  operations.rename = Rename;
  operations.link = Link;
  operations.chmod = ChangeMode;
  operations.chown = ChangeOwner;
  operations.truncate = Truncate;
  operations.utimens = SetTimes;
  operations.create = Create;
  operations.open = Open;
  operations.read = Read;
  operations.write = Write;
  operations.statfs = StatFs;
  operations.flush = Flush;
  operations.release = Release;
  operations.fsync = SyncFile;
  operations.opendir = OpenFolder;
  operations.readdir = ReadFolder;
  operations.releasedir = ReleaseFolder;
  operations.fsyncdir = SyncFolder;
  operations.fallocate = Allocate;
  operations.setxattr = SetAttribute;
  operations.getxattr = GetAttribute;
  operations.listxattr = ListAttributes;
  operations.removexattr = RemoveAttribute;

  char program[] = "kelvaris-powercut-fs";
  char optionFlag[] = "-o";
  char options[] = "fsname=kelvaris-powercut,subtype=powercut";
  char* fuseArgv[] = {program, optionFlag, options, nullptr};
  // Only the program name and options go to libfuse. The mount point goes to fuse_mount, and
  // fuse_loop runs in the foreground.
  fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
  fuse* f = fuse_new(&args, &operations, sizeof operations, nullptr);
  if (!f || fuse_mount(f, argv[2]) != 0) return 1;
  fuse_session* session = fuse_get_session(f);
  fuse_set_signal_handlers(session);
  (void)!::write(ready, "m", 1);
  ::close(ready);
  // The ready byte went out only after fuse_mount succeeded, which is what the harness waits for.
  // fuse_loop then serves requests until the unmount ends the connection.
  const int looped = fuse_loop(f);
  fuse_remove_signal_handlers(session);
  fuse_unmount(f);
  fuse_destroy(f);

  // For a run the power outlasted, the live copies are taken here from the files as they are at
  // unmount. Descriptors closed by Release are gone by then, so only named files are found.
  if (!S.cut) TakeLiveData();
  S.callLog.close();
  // Runs after the live data is taken, so the live copies hold the writer's data rather than the
  // flushed data.
  const bool kept = KeepOnlyWhatWasFlushed();
  // The unmount ends the connection: libfuse says so with 0, or, where this kernel marks the
  // ended connection aborted, passes its ECONNABORTED on.
  const bool ended = looped == 0 || looped == -ECONNABORTED;
  // Exit status 0 only when the report was written, the backing folder was restored and the loop
  // ended by unmount.
  return WriteReport() && kept && ended ? 0 : 1;
}
