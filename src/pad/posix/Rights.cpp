#include "pad/posix/Rights.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "pad/posix/Descriptor.h"

namespace kelvaris::posix {
namespace {

constexpr mode_t SetIdBits = S_ISUID | S_ISGID;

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

// Where a download came from: it describes the content, so a result takes it from its
// source, never from the file it replaces.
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

bool CarryOverRights(int old, int result) {
  struct stat oldSt {};
  if (::fstat(old, &oldSt) != 0) return false;
  mode_t mode = oldSt.st_mode & 07777;
  const bool ownerKept = ::fchown(result, oldSt.st_uid, oldSt.st_gid) == 0;
  bool groupKept = ownerKept || ::fchown(result, static_cast<uid_t>(-1), oldSt.st_gid) == 0;
  struct stat now {};
  if (::fstat(result, &now) != 0) return false;
  groupKept = groupKept || now.st_gid == oldSt.st_gid;
  if (!groupKept) mode = NarrowForAnotherGroup(mode);
  mode &= ~SetIdBits;
  attr_copy_fd(nullptr, old, nullptr, result, &OnlyUserAttributes, nullptr);

  if (Fails(FileCall::Rights)) return false;
  AclOwner acl;
  acl.acl = acl_get_fd(old);
  if (acl.acl) {
    // Also a list without named entries: it takes away what the folder's default list gave.
    if (!groupKept && !NarrowForAnotherGroup(acl.acl)) return false;
    // A file system without access lists (FAT) reports one made from the mode, and takes none.
    if (acl_set_fd(result, acl.acl) != 0 && errno != ENOTSUP) return false;
  } else if (errno != ENOTSUP) {
    return false;
  }
  if (Fails(FileCall::Attributes)) return false;
  // FAT through FUSE cannot change a mode; there every file shows the one mode the mount gives.
  if (::fchmod(result, mode) != 0 && !(::fstat(result, &now) == 0 && (now.st_mode & 07777) == mode)) return false;
  return true;
}

Origin ReadOrigin(int source) {
  Origin origin;
  std::string value;
  for (const char* name : OriginAttributes) {
    if (ReadAttribute(source, name, value)) origin.emplace_back(name, value);
  }
  return origin;
}

void WriteOrigin(int result, const Origin& origin) {
  for (const auto& [name, value] : origin) ::fsetxattr(result, name.c_str(), value.data(), value.size(), 0);
}

}  // namespace kelvaris::posix
