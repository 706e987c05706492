// The path walk: where a path leads, found part by part through folders held open, each part
// looked at once. Links are followed as the kernel's protected-links rule follows them,
// whatever this machine's setting, and on every part of the path: in a sticky, world-writable
// folder only a link of the user's own or of the folder's owner.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "pad/posix/Descriptor.h"

namespace kelvaris::posix {

// How a link in the last place of a path is met.
enum class LastLink {
  Kept,      // not followed: the name itself is what the path means
  Followed,  // followed as a link on the way is
};

// An entry found by the walk: the folder it is in, held, and its name there.
struct Entry {
  Descriptor folder;
  std::string name;
  bool throughLink = false;  // a link in the last place was followed to get here
};

// The folder `path` leads to, links followed; a relative path starts in the working folder.
// None, with errno set, where it leads nowhere or to anything but a folder.
Descriptor OpenFolder(const std::string& path);

// The folder that holds the last part of `path` as given (the working folder when the path
// has no folder part), and that part's name; a link there is not followed yet. None for a
// path that ends in a separator, ".", or "..", or whose folder cannot be opened.
std::optional<Entry> OpenFolderOf(const std::string& path);

// Where the relative `path` leads from `folder`: the folder of its last part and that part's
// name. Something that is not there counts as found in its last place (it is to be created),
// unless a link leads there. A folder in the last place is refused (EISDIR); `lastLink` says
// how a link there is met. None, with errno set, where the walk stops.
std::optional<Entry> ResolveEntry(Descriptor folder, const std::string& path, LastLink lastLink);

// In a sticky, world-writable folder only what the user or the folder's owner put there is
// trusted: anyone else may have planted `entry`.
bool PlantedIn(int folder, const struct stat& entry);

// Renaming over a file in a sticky folder is for its owner, the folder's owner and root.
bool StickyBitForbidsReplacing(int folder, const struct stat& target);

// The folder's part of `path` as given, with its last separator; empty where it has none.
std::string FolderText(const std::string& path);

}  // namespace kelvaris::posix
