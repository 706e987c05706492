// POSIX has no share modes. The source and the key are held with a shared
// flock, the target with an exclusive one, so a file in use by another run is
// refused as a target; a key that is the source is refused by its identity.
// Every path is walked part by part under the protected-links rule; a link at
// the name of a file that is written is followed only when it is the user's
// own. The result has no name until it is complete wherever the file system
// allows it.
#include "pad/PadFile.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <string>

#include "pad/FileCalls.h"
#include "pad/PathText.h"

namespace kelvaris {
namespace {

constexpr mode_t AnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t SetIdBits = S_ISUID | S_ISGID;
// As many links as the kernel follows in one path.
constexpr int MaxLinkHops = 40;

// Keeps a name of at most 64 UTF-16 characters of the target in the temporary
// file's name: at most 192 bytes of UTF-8, well inside NAME_MAX with the rest.
constexpr std::size_t TemporaryBaseLength = 64;

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// Sets errno as the system would for the call the test makes fail.
bool Fails(FileCall call, int error = EIO) {
  if (!FileCallFails(call)) return false;
  errno = FailingCallError() != 0 ? FailingCallError() : error;
  return true;
}

void CloseQuietly(std::intptr_t& handle) {
  if (handle == -1) return;
  ::close(Fd(handle));
  handle = -1;
}

bool IsRegular(int fd, struct stat& st) { return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode); }

// A file system without locks (some network and FUSE ones) does not make the file unusable.
bool Hold(int fd, int how) {
  const bool held = !Fails(FileCall::Lock, EWOULDBLOCK) && ::flock(fd, how | LOCK_NB) == 0;
  return held || errno == ENOLCK || errno == EOPNOTSUPP;
}

int OpenFileAt(int folder, const std::string& name, int flags, mode_t mode = 0666) {
  if (Fails(FileCall::Open, EACCES)) return -1;
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A folder is only walked through and named in, so it need not be readable.
int OpenFolderAt(int folder, const char* name) {
  if (Fails(FileCall::Folder, EACCES)) return -1;
  return ::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool UnlinkAt(int folder, const std::string& name) {
  return !Fails(FileCall::Delete, EACCES) && ::unlinkat(folder, name.c_str(), 0) == 0;
}

bool IsGuardedFolder(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// In a sticky, world-writable folder only what the user or the folder's owner
// put there is trusted: anyone else may have planted it.
bool PlantedIn(int folder, const struct stat& entry) {
  struct stat folderSt {};
  if (::fstat(folder, &folderSt) != 0) return true;
  return IsGuardedFolder(folderSt) && entry.st_uid != ::geteuid() && entry.st_uid != folderSt.st_uid;
}

// Renaming over a file in a sticky folder is for its owner, the folder's owner and root.
bool StickyBitForbidsReplacing(int folder, const struct stat& target) {
  struct stat folderSt {};
  if (::fstat(folder, &folderSt) != 0) return true;
  const uid_t user = ::geteuid();
  return (folderSt.st_mode & S_ISVTX) != 0 && user != 0 && target.st_uid != user && folderSt.st_uid != user;
}

void SplitInto(const std::string& text, std::deque<std::string>& parts) {
  std::deque<std::string> split;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t slash = std::min(text.find('/', at), text.size());
    if (slash > at) split.push_back(text.substr(at, slash - at));
    at = slash + 1;
  }
  parts.insert(parts.begin(), split.begin(), split.end());
}

// How a link in the last place of a path is met.
enum class LastLink {
  Kept,      // not followed: the name itself is what the path means
  Followed,  // followed as a link on the way is
  OwnOnly,   // followed only when it is the user's own: a file is written where it leads
};

// Reads the text of the link `name` in `folder` when it may be followed. The
// text comes from the very link that was checked, so a link swapped in
// meanwhile is never read.
bool ReadTrustedLink(int folder, const std::string& name, bool ownOnly, std::string& text) {
  const int link = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (link < 0) return false;
  struct stat st {};
  bool trusted = ::fstat(link, &st) == 0 && S_ISLNK(st.st_mode) && !PlantedIn(folder, st);
  // Anyone who may write the folder could have put another's link there.
  if (trusted && ownOnly && st.st_uid != ::geteuid()) trusted = false;
  ssize_t length = -1;
  text.assign(PATH_MAX, '\0');
  if (trusted && !Fails(FileCall::ReadLink)) length = ::readlinkat(link, "", text.data(), text.size());
  const int error = trusted ? errno : EACCES;
  ::close(link);
  errno = error;
  if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) return false;
  text.resize(static_cast<std::size_t>(length));
  return true;
}

// Where a path leads: the folder of its last part, held open, and that part's
// name in it. Each part is looked at once. Links are followed as the kernel's
// protected-links rule follows them, whatever this machine's setting, and on
// every part of the path: in a sticky, world-writable folder only a link of
// the user's own or of the folder's owner. `lastLink` says how a link in the
// last place is met; `followedLast` tells whether one was followed.
struct Resolved {
  std::intptr_t folder = -1;
  std::string name;
  bool followedLast = false;
};

// `start`, when given, is the folder a relative path begins in; it is taken over. With
// `wantFolder` the path must lead to a folder, which `out.folder` then holds.
bool Resolve(const std::string& path, LastLink lastLink, Resolved& out, std::intptr_t start = -1,
             bool wantFolder = false) {
  CloseQuietly(out.folder);
  out.followedLast = false;
  if (path.empty()) {
    CloseQuietly(start);
    return false;
  }
  std::deque<std::string> parts;
  SplitInto(path, parts);
  bool mustBeFolder = path.back() == '/';
  std::intptr_t folder = start;
  if (folder < 0 || path.front() == '/') {
    CloseQuietly(folder);
    folder = OpenFolderAt(AT_FDCWD, path.front() == '/' ? "/" : ".");
  }
  if (folder < 0) return false;
  if (wantFolder && parts.empty()) {
    out.folder = folder;
    out.name.clear();
    return true;
  }
  int hops = 0;
  while (!parts.empty()) {
    const std::string name = std::move(parts.front());
    parts.pop_front();
    const bool last = parts.empty();
    struct stat st {};
    if (::fstatat(Fd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A link that leads nowhere is refused, so nothing is created where it points.
      if (last && errno == ENOENT && !mustBeFolder && !out.followedLast && !wantFolder) {
        out.folder = folder;
        out.name = name;
        return true;
      }
      break;
    }
    if (S_ISLNK(st.st_mode) && (!last || lastLink != LastLink::Kept)) {
      std::string text;
      if (++hops > MaxLinkHops || !ReadTrustedLink(Fd(folder), name, last && lastLink == LastLink::OwnOnly, text)) {
        break;
      }
      if (last) {
        out.followedLast = true;
        mustBeFolder = mustBeFolder || text.back() == '/';
      }
      SplitInto(text, parts);
      if (text.front() == '/') {
        const std::intptr_t root = OpenFolderAt(AT_FDCWD, "/");
        if (root < 0) break;
        CloseQuietly(folder);
        folder = root;
      }
      if (parts.empty()) parts.push_back(".");  // a link to "/"
      continue;
    }
    if (last && !S_ISDIR(st.st_mode) && !mustBeFolder && !wantFolder) {
      out.folder = folder;
      out.name = name;
      return true;
    }
    if (!S_ISDIR(st.st_mode) || (last && !wantFolder)) {
      errno = last ? EISDIR : ENOTDIR;
      break;
    }
    const std::intptr_t next = OpenFolderAt(Fd(folder), name.c_str());
    if (next < 0) break;
    CloseQuietly(folder);
    folder = next;
    if (last) {
      out.folder = folder;
      out.name.clear();
      return true;
    }
  }
  const int error = errno;
  CloseQuietly(folder);
  errno = error;
  return false;
}

// The folder that holds the last part of `path` as given (the working folder when the path has
// no folder part), and that part's name; a link there is not followed yet.
bool OpenFolderOf(const std::string& path, std::intptr_t& folder, std::string& name) {
  const std::size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  std::string folderPath(".");
  if (slash != std::string::npos) folderPath.assign(path, 0, std::max<std::size_t>(slash, 1));
  Resolved resolved;
  if (!Resolve(folderPath, LastLink::Followed, resolved, -1, true)) return false;
  folder = resolved.folder;
  return true;
}

std::intptr_t Duplicate(std::intptr_t fd) { return ::fcntl(Fd(fd), F_DUPFD_CLOEXEC, 0); }

std::string FolderText(std::u16string_view path) {
  const std::string text = ToUtf8(path);
  const std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

bool NamedHere(int folder, const std::string& name, std::uint64_t volume, std::uint64_t file);

// FAT through FUSE can neither rename without replacing nor link: an empty file
// of the run's own takes the name first, and the rename replaces only that.
bool PlaceOverPlaceholder(int folder, const std::string& from, const std::string& to) {
  const int fd = OpenFileAt(folder, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  struct stat st {};
  const bool made = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (made && NamedHere(folder, to, st.st_dev, st.st_ino) && !Fails(FileCall::Replace) &&
      ::renameat(folder, from.c_str(), folder, to.c_str()) == 0) {
    return true;
  }
  const int error = errno;
  if (made && NamedHere(folder, to, st.st_dev, st.st_ino)) UnlinkAt(folder, to);
  errno = error;
  return false;
}

// Puts `from` at `to` only while nothing is there. RENAME_NOREPLACE works on
// local file systems, FAT included, which has no hard links; NFS and many FUSE
// file systems refuse it, and there a hard link does the same.
bool PlaceWithoutReplacing(int folder, const std::string& from, const std::string& to) {
  // A made-up failure looks like such a file system's refusal.
  if (!Fails(FileCall::Place, EINVAL) && ::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (Fails(FileCall::Link) || ::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) {
    return errno == EPERM && PlaceOverPlaceholder(folder, from, to);
  }
  if (UnlinkAt(folder, from)) return true;
  // Two names for the key would leave a copy behind; the caller removes the temporary one.
  const int error = errno;
  UnlinkAt(folder, to);
  errno = error;
  return false;
}

// Gives the unnamed file `fd` the name `name` in `folder`; fails on an existing name.
bool LinkUnnamed(int fd, int folder, const std::string& name, FileCall call) {
  if (Fails(call)) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  // Without /proc, the same by the descriptor itself, which needs a capability.
  if (errno != ENOENT) return false;
  return ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Unpredictable, so that nobody can place anything at the name beforehand.
bool RandomNonce(std::uint32_t& nonce) {
  if (Fails(FileCall::Random)) return false;
  if (TakeScriptedNonce(nonce)) return true;
  ssize_t got;
  do {
    got = ::getrandom(&nonce, sizeof nonce, 0);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof nonce);
}

bool SameIdentity(const struct stat& st, std::uint64_t volume, std::uint64_t file) {
  return S_ISREG(st.st_mode) && st.st_dev == static_cast<dev_t>(volume) && st.st_ino == static_cast<ino_t>(file);
}

bool NamedHere(int folder, const std::string& name, std::uint64_t volume, std::uint64_t file) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && SameIdentity(st, volume, file);
}

bool StillNamedHere(int folder, const std::string& name, std::uint64_t volume, std::uint64_t file) {
  return !Fails(FileCall::Identity, ENOENT) && NamedHere(folder, name, volume, file);
}

// The owning group's entry and the others' entry each get only what both had:
// the file's new group had the others' rights before, and the old group now
// counts among the others.
mode_t NarrowForAnotherGroup(mode_t mode) {
  const mode_t shared = (mode >> 3) & mode & 07;
  return (mode & ~mode_t{077}) | shared << 3 | shared;
}

struct AclOwner {
  acl_t acl = nullptr;
  ~AclOwner() {
    if (acl) acl_free(acl);
  }
};

bool NarrowForAnotherGroup(acl_t acl) {
  acl_perm_t shared = ACL_READ | ACL_WRITE | ACL_EXECUTE;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t perms;
    if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0) return false;
    if (tag != ACL_GROUP_OBJ && tag != ACL_OTHER) continue;
    for (const acl_perm_t perm : {ACL_READ, ACL_WRITE, ACL_EXECUTE}) {
      if (acl_get_perm(perms, perm) != 1) shared &= ~perm;
    }
  }
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t perms;
    if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0) return false;
    if (tag != ACL_GROUP_OBJ && tag != ACL_OTHER) continue;
    acl_clear_perms(perms);
    for (const acl_perm_t perm : {ACL_READ, ACL_WRITE, ACL_EXECUTE}) {
      if (shared & perm) acl_add_perm(perms, perm);
    }
    if (acl_set_permset(entry, perms) != 0) return false;
  }
  return true;
}

// Where a download came from, as browsers and file managers record it: it describes the
// content, so a result takes it from its source, never from the file it replaces.
constexpr const char* OriginAttributes[] = {"user.xdg.origin.url", "user.xdg.referrer.url"};

bool IsOriginAttribute(const char* name) {
  return std::any_of(std::begin(OriginAttributes), std::end(OriginAttributes),
                     [name](const char* origin) { return std::strcmp(name, origin) == 0; });
}

// The user's own attributes (tags, checksums) go with the content;
// security.* and trusted.* ones, a file capability among them, never do.
int OnlyUserAttributes(const char* name, struct error_context*) {
  return std::strncmp(name, "user.", 5) == 0 && !IsOriginAttribute(name) ? 1 : 0;
}

bool ReadAttribute(int fd, const char* name, std::string& value) {
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: it grew meanwhile
  }
}

}  // namespace

namespace {

// Opens `name` in `given` (taken over) for reading, links followed under the path walk's rules.
int OpenForReadingIn(std::intptr_t given, const std::string& name) {
  Resolved resolved;
  if (!Resolve(name, LastLink::Followed, resolved, given)) return -1;
  // Folders, devices and FIFOs are refused before they are opened, so that
  // opening never waits and never touches a device.
  struct stat st {};
  const bool regular =
      ::fstatat(Fd(resolved.folder), resolved.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  const int fd = regular ? OpenFileAt(Fd(resolved.folder), resolved.name, O_RDONLY | O_NOFOLLOW) : -1;
  CloseQuietly(resolved.folder);
  struct stat held {};
  if (fd < 0 || !IsRegular(fd, held) || held.st_ino != st.st_ino || held.st_dev != st.st_dev || !Hold(fd, LOCK_SH)) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::u16string FilePlace::Name() const { return name_; }

void FilePlace::Release() {
  CloseQuietly(folder_);
  name_.clear();
}

bool PadFile::OpenForReading(std::u16string_view path) {
  Close();
  std::intptr_t given = -1;
  std::string name;
  if (!OpenFolderOf(ToUtf8(path), given, name)) return false;
  const int fd = OpenForReadingIn(Duplicate(given), name);
  if (fd < 0) {
    CloseQuietly(given);
    return false;
  }
  handle_ = fd;
  place_.folder_ = given;
  place_.name_ = FromUtf8(name);
  folderText_ = FolderText(path);
  return true;
}

bool PadFile::OpenBeside(const FilePlace& place, std::u16string_view suffix) {
  Close();
  if (!place.IsHeld()) return false;
  const int fd = OpenForReadingIn(Duplicate(place.folder_), ToUtf8(place.name_) + ToUtf8(suffix));
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

bool PadFile::Identity(FileIdentity& identity) const {
  struct stat st {};
  if (!IsOpen() || ::fstat(Fd(handle_), &st) != 0) return false;
  identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool PadFile::IsSameFile(const PadFile& other) const {
  struct stat mine {};
  struct stat theirs {};
  return IsOpen() && other.IsOpen() && ::fstat(Fd(handle_), &mine) == 0 && ::fstat(Fd(other.handle_), &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

std::int64_t PadFile::Size() const {
  struct stat st {};
  if (!IsOpen() || ::fstat(Fd(handle_), &st) != 0) return -1;
  return st.st_size;
}

std::int64_t PadFile::Read(std::byte* buffer, std::size_t count) {
  if (Fails(FileCall::Read)) return -1;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(Fd(handle_), buffer + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

// The lock goes with the last descriptor. Nothing was written, so a failed close loses nothing.
void PadFile::Close() {
  CloseQuietly(handle_);
  place_.Release();
  folderText_.clear();
}

bool TargetFile::Open(std::u16string_view targetPath, const PadFile* besides) {
  Discard();
  place_.Release();
  const std::string path = ToUtf8(targetPath);
  if (path.empty() || path.back() == '/') return false;
  // The source's folder, when the target's is the same text, is not looked up a second time.
  std::intptr_t given = -1;
  std::string lastPart;
  if (besides && besides->place_.folder_ != FilePlace::NoHandle && FolderText(targetPath) == besides->folderText_) {
    const std::size_t slash = path.rfind('/');
    lastPart = slash == std::string::npos ? path : path.substr(slash + 1);
    if (lastPart != "." && lastPart != "..") given = Duplicate(besides->place_.folder_);
  } else if (!OpenFolderOf(path, given, lastPart)) {
    return false;
  }
  return given >= 0 && OpenIn(given, FromUtf8(lastPart));
}

bool TargetFile::OpenBeside(const FilePlace& place, std::u16string_view suffix) {
  Discard();
  place_.Release();
  if (!place.IsHeld()) return false;
  const std::intptr_t given = Duplicate(place.folder_);
  return given >= 0 && OpenIn(given, place.name_ + std::u16string(suffix));
}

// `folder` is taken over.
bool TargetFile::OpenIn(std::intptr_t folder, std::u16string_view lastPart) {
  newOnly_ = false;
  nameTaken_ = false;
  originNotCarried_ = false;
  place_.folder_ = Duplicate(folder);
  place_.name_ = lastPart;
  Resolved resolved;
  if (place_.folder_ < 0 || !Resolve(ToUtf8(lastPart), LastLink::OwnOnly, resolved, folder)) {
    place_.Release();
    return false;
  }
  folder_ = resolved.folder;
  throughLink_ = resolved.followedLast;
  const std::string& name = resolved.name;

  struct stat st {};
  if (::fstatat(Fd(folder_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // A file without any write bit is read-only here even for root, as on Windows.
    if (!S_ISREG(st.st_mode) || (st.st_mode & AnyWriteBit) == 0) return false;
    if (StickyBitForbidsReplacing(Fd(folder_), st) || PlantedIn(Fd(folder_), st)) return false;
    // Read and write: NFS grants an exclusive lock only on a descriptor open for writing.
    const int fd = OpenFileAt(Fd(folder_), name, O_RDWR | O_NOFOLLOW);
    if (fd < 0) return false;
    held_ = fd;
    struct stat heldSt {};
    if (!IsRegular(fd, heldSt) || heldSt.st_ino != st.st_ino || !Hold(fd, LOCK_EX)) {
      CloseQuietly(held_);
      return false;
    }
    existed_ = true;
    keptVolume_ = heldSt.st_dev;
    keptFile_ = heldSt.st_ino;
  } else if (errno != ENOENT) {
    return false;
  }
  return CreateTemporaryBeside(FromUtf8(name));
}

bool TargetFile::OpenNew(std::u16string_view path) {
  Discard();
  place_.Release();
  newOnly_ = true;
  nameTaken_ = false;
  originNotCarried_ = false;
  Resolved resolved;
  std::intptr_t given = -1;
  std::string name;
  if (!OpenFolderOf(ToUtf8(path), given, name)) return false;
  if (!Resolve(name, LastLink::Kept, resolved, given)) {
    nameTaken_ = errno == EISDIR;
    return false;
  }
  folder_ = resolved.folder;
  // A link, even a dangling one, takes the name as much as a file does.
  struct stat st {};
  if (::fstatat(Fd(folder_), resolved.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    nameTaken_ = true;
    return false;
  }
  return errno == ENOENT && CreateTemporaryBeside(FromUtf8(resolved.name));
}

// The file is created for its owner alone where it replaces a file (its own
// rights come at the end) and for a key; a new target gets what any new file
// gets, since nobody can open it before it has a name. Without a name on
// file systems that allow it; elsewhere under a hidden random one.
bool TargetFile::CreateTemporaryBeside(std::u16string_view finalName) {
  finalPath_ = finalName;
  const mode_t mode = existed_ || newOnly_ ? 0600 : 0666;
  if (!Fails(FileCall::Unnamed, EOPNOTSUPP)) {
    const int fd = ::openat(Fd(folder_), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) {
      temporary_ = fd;
      struct stat st {};
      if (::fstat(fd, &st) != 0) {
        Discard();
        return false;
      }
      placedVolume_ = st.st_dev;
      placedFile_ = st.st_ino;
      unnamed_ = true;
      return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
      Discard();
      return false;
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint32_t nonce = 0;
    if (!RandomNonce(nonce)) break;
    const std::string candidate = ToUtf8(TemporaryNameFor(finalName, nonce, TemporaryBaseLength));
    const int fd = OpenFileAt(Fd(folder_), candidate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    temporary_ = fd;
    temporaryPath_ = FromUtf8(candidate);
    struct stat st {};
    if (::fstat(fd, &st) != 0) break;
    placedVolume_ = st.st_dev;
    placedFile_ = st.st_ino;
    if (!Hold(fd, LOCK_EX)) break;
    return true;
  }
  Discard();
  return false;
}

void TargetFile::TakeOriginFrom(const PadFile& source) {
  origin_.clear();
  std::string value;
  for (const char* name : OriginAttributes) {
    if (ReadAttribute(Fd(source.handle_), name, value)) origin_.emplace_back(name, value);
  }
}

namespace {

// What a run writes goes to the disk in steps while the run goes on, and each
// step waits for the one before the previous: only about three steps of it are
// ever waiting, other programs' writes do not queue behind a whole run, and the
// final flush finds little left. Steps much smaller than this cost more in
// calls than they save.
constexpr off_t WriteBackStep = off_t{8} << 20;

// Where the file system cannot do this (EINVAL, ESPIPE, ENOSYS) the final flush
// does it all. Any other error is the write's own: the wait has taken it, so
// the final flush would not report it.
bool WriteBack(int fd, std::size_t count) {
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < 0) return true;
  const off_t from = (end - static_cast<off_t>(count)) / WriteBackStep * WriteBackStep;
  const off_t to = end / WriteBackStep * WriteBackStep;
  if (to == from) return true;
  const auto unsupported = [] { return errno == EINVAL || errno == ESPIPE || errno == ENOSYS; };
  if (::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE) != 0) return unsupported();
  const off_t waited = from - WriteBackStep;
  if (waited <= 0) return true;
  constexpr unsigned Wait = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  return ::sync_file_range(fd, 0, waited, Wait) == 0 || unsupported();
}

}  // namespace

bool TargetFile::Write(const std::byte* buffer, std::size_t count) {
  if (Fails(FileCall::Write, ENOSPC)) return false;
  const int fd = Fd(temporary_);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, buffer + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return WriteBack(fd, count);
}

// What the old target has now, after the result's flush, goes to the new file: owner and group
// where the system lets this user set them, the group alone where only that is allowed; otherwise
// the rights the old file gave its group go to no other group. The access list comes while the
// file is still its owner's alone and unnamed, the mode last. Set-ID bits never come: the new
// bytes are not the program its owner or group let others run as them.
bool TargetFile::CarryOverRights() {
  const int fd = Fd(temporary_);
  const int held = Fd(held_);
  struct stat old {};
  if (::fstat(held, &old) != 0) return false;
  mode_t mode = old.st_mode & 07777;
  const bool ownerKept = ::fchown(fd, old.st_uid, old.st_gid) == 0;
  bool groupKept = ownerKept || ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  groupKept = groupKept || now.st_gid == old.st_gid;
  if (!groupKept) mode = NarrowForAnotherGroup(mode);
  mode &= ~SetIdBits;
  attr_copy_fd(nullptr, held, nullptr, fd, &OnlyUserAttributes, nullptr);

  if (Fails(FileCall::Rights)) return false;
  AclOwner acl;
  acl.acl = acl_get_fd(held);
  if (acl.acl) {
    // Also a list without named entries: it takes away what the folder's default list gave.
    if (!groupKept && !NarrowForAnotherGroup(acl.acl)) return false;
    // A file system without access lists (FAT) reports one made from the mode, and takes none.
    if (acl_set_fd(fd, acl.acl) != 0 && errno != ENOTSUP) return false;
  } else if (errno != ENOTSUP) {
    return false;
  }
  if (Fails(FileCall::Attributes)) return false;
  // FAT through FUSE cannot change a mode; there every file shows the one mode the mount gives.
  if (::fchmod(fd, mode) != 0 && !(::fstat(fd, &now) == 0 && (now.st_mode & 07777) == mode)) return false;
  return true;
}

CommitResult TargetFile::Commit(bool (*cancelled)(), const std::function<bool()>& beforePlacing) {
  const int fd = Fd(temporary_);
  // A file system without user attributes takes none, and that is no failure.
  for (const auto& [name, value] : origin_) ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
  if (Fails(FileCall::Flush) || ::fsync(fd) != 0) {
    Discard();
    return CommitResult::NotPlaced;
  }
  // The rights are read only now: the flush can take seconds, and a chmod meanwhile counts.
  if ((cancelled && cancelled()) || (existed_ && !CarryOverRights()) || (beforePlacing && !beforePlacing())) {
    Discard();
    return CommitResult::NotPlaced;
  }
  const std::string finalName = ToUtf8(finalPath_);
  // Another program may have saved a file at the name meanwhile: it is never overwritten.
  // On POSIX the old target can stay held through the rename: it is never emptied.
  bool placed = false;
  if (unnamed_ && !existed_) {
    placed = LinkUnnamed(fd, Fd(folder_), finalName, FileCall::Place);
    nameTaken_ = newOnly_ && !placed && errno == EEXIST;
  } else if (unnamed_) {
    // A name only for the moment of the rename, which cannot replace with an unnamed file.
    for (int attempt = 0; attempt < 100 && temporaryPath_.empty(); ++attempt) {
      std::uint32_t nonce = 0;
      if (!RandomNonce(nonce)) break;
      const std::u16string candidate = TemporaryNameFor(finalPath_, nonce, TemporaryBaseLength);
      if (LinkUnnamed(fd, Fd(folder_), ToUtf8(candidate), FileCall::Link)) {
        temporaryPath_ = candidate;
      } else if (errno != EEXIST) {
        break;
      }
    }
  }
  if (!temporaryPath_.empty()) {
    const std::string temporaryName = ToUtf8(temporaryPath_);
    // The temporary name must still be this run's file: in a folder others may write, it can be swapped.
    const bool ours = StillNamedHere(Fd(folder_), temporaryName, placedVolume_, placedFile_);
    if (existed_) {
      placed = ours && StillNamedHere(Fd(folder_), finalName, keptVolume_, keptFile_) && !Fails(FileCall::Replace) &&
               ::renameat(Fd(folder_), temporaryName.c_str(), Fd(folder_), finalName.c_str()) == 0;
    } else {
      placed = ours && PlaceWithoutReplacing(Fd(folder_), temporaryName, finalName);
      nameTaken_ = newOnly_ && !placed && errno == EEXIST;
    }
  }
  if (!placed) {
    Discard();
    return CommitResult::NotPlaced;
  }
  temporaryPath_.clear();
  placed_ = true;
  CloseQuietly(temporary_);
  CloseQuietly(held_);
  existed_ = false;
  // A folder the user may write but not read cannot be opened to be flushed.
  const int flushable = ::openat(Fd(folder_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (flushable < 0) return errno == EACCES ? CommitResult::Placed : CommitResult::PlacedNotFlushed;
  const bool flushed = !Fails(FileCall::Flush) && ::fsync(flushable) == 0;
  ::close(flushable);
  return flushed ? CommitResult::Placed : CommitResult::PlacedNotFlushed;
}

bool TargetFile::RemovePlaced() {
  if (!placed_) return false;
  const std::string finalName = ToUtf8(finalPath_);
  const bool removed =
      NamedHere(Fd(folder_), finalName, placedVolume_, placedFile_) && UnlinkAt(Fd(folder_), finalName);
  placed_ = !removed;
  return removed;
}

void TargetFile::Discard() {
  // The program's own file goes whatever its permission bits, but only while the name is still its own.
  if (!temporaryPath_.empty()) {
    const std::string name = ToUtf8(temporaryPath_);
    if (NamedHere(Fd(folder_), name, placedVolume_, placedFile_)) UnlinkAt(Fd(folder_), name);
  }
  CloseQuietly(temporary_);
  temporaryPath_.clear();
  CloseQuietly(held_);
  CloseQuietly(folder_);
  existed_ = false;
  placed_ = false;
  unnamed_ = false;
  throughLink_ = false;
  origin_.clear();
}

std::int64_t SizeOfFileAt(std::u16string_view path) {
  while (!path.empty() && path.back() == u'/') path.remove_suffix(1);
  if (path.empty()) return -1;
  struct stat st {};
  if (::stat(ToUtf8(path).c_str(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return -2;
  if (!S_ISREG(st.st_mode)) return -3;
  return st.st_size;
}

void WipeMemory(void* memory, std::size_t size) { ::explicit_bzero(memory, size); }

std::int64_t PadFile::ReadAt(std::int64_t offset, std::byte* buffer, std::size_t count) {
  if (Fails(FileCall::Read)) return -1;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(Fd(handle_), buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

BesideEntry LookBeside(const FilePlace& place, std::u16string_view suffix) {
  BesideEntry entry;
  if (!place.IsHeld()) return entry;
  const std::string name = ToUtf8(place.name_) + ToUtf8(suffix);
  struct stat st {};
  if (::fstatat(Fd(place.folder_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Only a name that is surely free counts as nothing there.
    entry.present = errno != ENOENT;
    return entry;
  }
  entry.present = true;
  entry.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  // A file without any write bit is read-only here even for root, as on Windows; a link
  // goes by itself, never what it names.
  const bool kind = S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & AnyWriteBit) != 0);
  entry.removable = kind && !PlantedIn(Fd(place.folder_), st) && !StickyBitForbidsReplacing(Fd(place.folder_), st);
  return entry;
}

bool RemoveBeside(const FilePlace& place, std::u16string_view suffix, const FileIdentity& expected) {
  if (!place.IsHeld()) return false;
  const std::string name = ToUtf8(place.name_) + ToUtf8(suffix);
  struct stat st {};
  if (::fstatat(Fd(place.folder_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (st.st_dev != static_cast<dev_t>(expected.volume) || st.st_ino != static_cast<ino_t>(expected.file)) return false;
  return UnlinkAt(Fd(place.folder_), name);
}

}  // namespace kelvaris
