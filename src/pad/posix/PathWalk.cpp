#include "pad/posix/PathWalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>

namespace kelvaris::posix {
namespace {

// As many links as the kernel follows in one path.
constexpr int MaxLinkHops = 40;

bool IsGuardedFolder(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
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

// Reads the text of the link `name` in `folder` when it may be followed. The text comes from
// the very link that was checked, so a link swapped in meanwhile is never read.
bool ReadTrustedLink(int folder, const std::string& name, std::string& text) {
  const Descriptor link(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!link) return false;
  struct stat st {};
  const bool trusted = ::fstat(link.Get(), &st) == 0 && S_ISLNK(st.st_mode) && !PlantedIn(folder, st);
  ssize_t length = -1;
  text.assign(PATH_MAX, '\0');
  if (trusted && !Fails(FileCall::ReadLink)) length = ::readlinkat(link.Get(), "", text.data(), text.size());
  if (!trusted) errno = EACCES;
  if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) return false;
  text.resize(static_cast<std::size_t>(length));
  return true;
}

// What the walk is to end on.
enum class Goal {
  Entry,   // anything but a folder, or nothing yet
  Folder,  // a folder, which the result then holds
};

// The walk itself, from `folder` (the working folder where none is given) or from the root
// for an absolute path.
std::optional<Entry> Walk(Descriptor folder, const std::string& path, LastLink lastLink, Goal goal) {
  if (path.empty()) return std::nullopt;
  std::deque<std::string> parts;
  SplitInto(path, parts);
  bool mustBeFolder = path.back() == '/';
  if (!folder || path.front() == '/') {
    folder.Reset();
    folder = OpenFolderAt(AT_FDCWD, path.front() == '/' ? "/" : ".");
  }
  if (!folder) return std::nullopt;
  if (goal == Goal::Folder && parts.empty()) return Entry{std::move(folder), {}, false};
  bool followedLast = false;
  int hops = 0;
  while (!parts.empty()) {
    const std::string name = std::move(parts.front());
    parts.pop_front();
    const bool last = parts.empty();
    struct stat st {};
    if (::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A link that leads nowhere is refused, so nothing is created where it points.
      if (last && errno == ENOENT && !mustBeFolder && !followedLast && goal == Goal::Entry) {
        return Entry{std::move(folder), name, followedLast};
      }
      break;
    }
    if (S_ISLNK(st.st_mode) && (!last || lastLink != LastLink::Kept)) {
      std::string text;
      if (++hops > MaxLinkHops || !ReadTrustedLink(folder.Get(), name, text)) break;
      if (last) {
        followedLast = true;
        mustBeFolder = mustBeFolder || text.back() == '/';
      }
      SplitInto(text, parts);
      if (text.front() == '/') {
        Descriptor root = OpenFolderAt(AT_FDCWD, "/");
        if (!root) break;
        folder = std::move(root);
      }
      if (parts.empty()) parts.push_back(".");  // a link to "/"
      continue;
    }
    if (last && !S_ISDIR(st.st_mode) && !mustBeFolder && goal == Goal::Entry) {
      return Entry{std::move(folder), name, followedLast};
    }
    if (!S_ISDIR(st.st_mode) || (last && goal == Goal::Entry)) {
      errno = last ? EISDIR : ENOTDIR;
      break;
    }
    Descriptor next = OpenFolderAt(folder.Get(), name.c_str());
    if (!next) break;
    folder = std::move(next);
    if (last) return Entry{std::move(folder), {}, followedLast};
  }
  return std::nullopt;
}

}  // namespace

Descriptor OpenFolder(const std::string& path) {
  std::optional<Entry> found = Walk(Descriptor(), path, LastLink::Followed, Goal::Folder);
  return found ? std::move(found->folder) : Descriptor();
}

std::optional<Entry> OpenFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string folderPath(".");
  if (slash != std::string::npos) folderPath.assign(path, 0, std::max<std::size_t>(slash, 1));
  Descriptor folder = OpenFolder(folderPath);
  if (!folder) return std::nullopt;
  return Entry{std::move(folder), std::move(name), false};
}

std::optional<Entry> ResolveEntry(Descriptor folder, const std::string& path, LastLink lastLink) {
  if (!folder) {
    errno = EBADF;
    return std::nullopt;
  }
  return Walk(std::move(folder), path, lastLink, Goal::Entry);
}

bool PlantedIn(int folder, const struct stat& entry) {
  struct stat folderSt {};
  if (::fstat(folder, &folderSt) != 0) return true;
  return IsGuardedFolder(folderSt) && entry.st_uid != ::geteuid() && entry.st_uid != folderSt.st_uid;
}

bool StickyBitForbidsReplacing(int folder, const struct stat& target) {
  struct stat folderSt {};
  if (::fstat(folder, &folderSt) != 0) return true;
  const uid_t user = ::geteuid();
  return (folderSt.st_mode & S_ISVTX) != 0 && user != 0 && target.st_uid != user && folderSt.st_uid != user;
}

std::string FolderText(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace kelvaris::posix
