// What the classes of pad/PadFile.h hold on POSIX.
#pragma once

#include <string>

#include "pad/PadFile.h"
#include "pad/posix/Descriptor.h"
#include "pad/posix/Placement.h"
#include "pad/posix/Rights.h"

namespace kelvaris {

struct FilePlaceState {
  posix::Descriptor folder;
  std::u16string name;  // the file's name in `folder`
};

struct PadFileState {
  posix::Descriptor file;
  std::string folderText;  // the folder's part of the path as given, to tell a target in the same folder
};

struct TargetFileState {
  posix::Descriptor folder;  // where the result goes (past a link at the target's name), for every step in it
  posix::TemporaryFile temporary;
  std::u16string finalName;  // the result's name in `folder`
  posix::Descriptor held;    // the old target, if any
  FileIdentity kept;         // the old target's
  bool existed = false;
  bool linkAtName = false;  // what `kept` names is a link, to be replaced by the result
  bool placed = false;
  bool newOnly = false;
  posix::Origin origin;  // the source's, for the result
  OriginTaken originTaken = OriginTaken::Whole;
};

}  // namespace kelvaris
