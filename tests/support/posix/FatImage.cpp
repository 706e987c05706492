/*
 * Builds an 8 MiB FAT file system in an image file inside the given folder and mounts it on the
 * folder "stick" beside it, first by a kernel loop mount, then through fusefat. why_ stays empty
 * only on success, and the destructor unmounts by the route the mount took.
 */
#include "support/posix/FatImage.h"

#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kelvaris::test {

namespace fs = std::filesystem;

FatImage::FatImage(const fs::path& folder) : image_(folder / "stick.img"), mount_(folder / "stick") {
  fs::create_directory(mount_);
  if (!fs::exists("/usr/sbin/mkfs.vfat") && !fs::exists("/sbin/mkfs.vfat")) {
    why_ = "mkfs.vfat (dosfstools) is not installed";
    return;
  }
  // Single quotes keep spaces in the paths from splitting the shell words.
  const std::string image = "'" + image_.string() + "'";
  const std::string mountPoint = "'" + mount_.string() + "'";
  if (std::system(("truncate -s 8M " + image + " && mkfs.vfat " + image + " >/dev/null").c_str()) != 0) {
    why_ = "mkfs.vfat failed";
    return;
  }
  if (std::system(("mount -t vfat -o loop " + image + " " + mountPoint + " 2>/dev/null").c_str()) == 0) {
    mounted_ = true;
  } else if (std::system(("fusefat -o rw+ " + image + " " + mountPoint + " >/dev/null 2>&1").c_str()) == 0) {
    mounted_ = true;
    fuse_ = true;
  } else {
    why_ = "this kernel has no vfat and fusefat is not installed or cannot mount";
  }
}

FatImage::~FatImage() {
  if (!mounted_) return;
  if (fuse_) {
    std::system(("fusermount -u '" + mount_.string() + "'").c_str());
  } else {
    ::umount2(mount_.c_str(), MNT_DETACH);
  }
}

}  // namespace kelvaris::test
