#include "pad/posix/Placement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pad/PathText.h"
#include "pad/TemporaryName.h"

namespace kelvaris::posix {
namespace {

FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A file, or a link at a target's name that the result replaces.
bool NamedHere(int folder, const std::string& name, const FileIdentity& identity) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && IdentityOf(st) == identity;
}

bool StillNamedHere(int folder, const std::string& name, const FileIdentity& identity) {
  return !Fails(FileCall::Identity, ENOENT) && NamedHere(folder, name, identity);
}

// FAT through FUSE can neither rename without replacing nor link: an empty file
// of the run's own takes the name first, and the rename replaces only that.
bool PlaceOverPlaceholder(int folder, const std::string& from, const std::string& to) {
  struct stat st {};
  bool made = false;
  {
    const Descriptor placeholder = OpenFileAt(folder, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!placeholder) return false;
    made = ::fstat(placeholder.Get(), &st) == 0;
  }
  if (made && NamedHere(folder, to, IdentityOf(st)) && !Fails(FileCall::Replace) &&
      ::renameat(folder, from.c_str(), folder, to.c_str()) == 0) {
    return true;
  }
  const int error = errno;
  if (made && NamedHere(folder, to, IdentityOf(st))) UnlinkAt(folder, to);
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

}  // namespace

bool UnlinkAt(int folder, const std::string& name) {
  return !Fails(FileCall::Delete, EACCES) && ::unlinkat(folder, name.c_str(), 0) == 0;
}

// Without a name on file systems that allow it; elsewhere under a hidden random one.
bool TemporaryFile::Create(int folder, std::u16string_view finalName, mode_t mode) {
  identity_ = {};
  swapped_ = false;
  if (!Fails(FileCall::Unnamed, EOPNOTSUPP)) {
    file_ = Descriptor(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (file_) {
      struct stat st {};
      if (::fstat(file_.Get(), &st) != 0) return false;
      identity_ = IdentityOf(st);
      unnamed_ = true;
      return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) return false;
  }
  return TryTemporaryNames(finalName, TemporaryBaseLength, [&](std::u16string_view name) {
    const std::string candidate = ToUtf8(name);
    file_ = OpenFileAt(folder, candidate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (!file_) return errno == EEXIST ? NameTry::Taken : NameTry::Failed;
    name_ = candidate;
    struct stat st {};
    if (::fstat(file_.Get(), &st) != 0) return NameTry::Failed;
    identity_ = IdentityOf(st);
    return Hold(file_.Get(), LOCK_EX) ? NameTry::Made : NameTry::Failed;
  });
}

// A name only for the moment of the rename, which cannot replace with an unnamed file.
bool TemporaryFile::GiveName(int folder, std::u16string_view finalName) {
  return TryTemporaryNames(finalName, TemporaryBaseLength, [&](std::u16string_view name) {
    const std::string candidate = ToUtf8(name);
    if (LinkUnnamed(file_.Get(), folder, candidate, FileCall::Link)) {
      name_ = candidate;
      return NameTry::Made;
    }
    return errno == EEXIST ? NameTry::Taken : NameTry::Failed;
  });
}

// The temporary name must still be this run's file: in a folder others may write, it can be swapped.
bool TemporaryFile::PlaceNew(int folder, std::u16string_view finalName) {
  const std::string to = ToUtf8(finalName);
  if (unnamed_) return LinkUnnamed(file_.Get(), folder, to, FileCall::Place);
  return StillNamedHere(folder, name_, identity_) && PlaceWithoutReplacing(folder, name_, to) && Arrived(folder, to);
}

// On POSIX the old target can stay held through the rename: it is never emptied.
bool TemporaryFile::Replace(int folder, std::u16string_view finalName, const FileIdentity& kept) {
  if (unnamed_ && name_.empty() && !GiveName(folder, finalName)) return false;
  const std::string to = ToUtf8(finalName);
  return StillNamedHere(folder, name_, identity_) && StillNamedHere(folder, to, kept) && !Fails(FileCall::Replace) &&
         ::renameat(folder, name_.c_str(), folder, to.c_str()) == 0 && Arrived(folder, to);
}

// Between the check of the temporary name and the step, anyone who may write the folder can
// swap what the name holds: what arrived must be this file.
bool TemporaryFile::Arrived(int folder, const std::string& name) {
  swapped_ = !NamedHere(folder, name, identity_);
  return !swapped_;
}

void TemporaryFile::Placed() {
  name_.clear();
  file_.Reset();
}

bool TemporaryFile::RemovePlaced(int folder, std::u16string_view finalName) const {
  const std::string name = ToUtf8(finalName);
  return NamedHere(folder, name, identity_) && UnlinkAt(folder, name);
}

// The program's own file goes whatever its permission bits, but only while the name is still its own.
void TemporaryFile::Discard(int folder) {
  if (!name_.empty() && NamedHere(folder, name_, identity_)) UnlinkAt(folder, name_);
  file_.Reset();
  name_.clear();
  unnamed_ = false;
}

bool FlushFolder(int folder) {
  const Descriptor flushable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!flushable) return errno == EACCES;
  return !Fails(FileCall::Flush) && ::fsync(flushable.Get()) == 0;
}

}  // namespace kelvaris::posix
