// An 8 MiB FAT image mounted as a USB stick would be: through the kernel's vfat
// where it has one, otherwise through fusefat (Debian 12's cloud kernels have none).
#pragma once

#include <filesystem>
#include <string>

namespace kelvaris::test {

class FatImage {
 public:
  explicit FatImage(const std::filesystem::path& folder);
  ~FatImage();
  FatImage(const FatImage&) = delete;
  FatImage& operator=(const FatImage&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& WhyNot() const { return why_; }
  std::filesystem::path operator/(const char* name) const { return mount_ / name; }
  const std::filesystem::path& Root() const { return mount_; }

 private:
  std::filesystem::path image_;
  std::filesystem::path mount_;
  bool mounted_ = false;
  bool fuse_ = false;
  std::string why_;
};

}  // namespace kelvaris::test
