// Links at the names of real files, of each kind a Windows file system may hold, as far as this
// system can make them. Each maker says false where it cannot; the test says so and skips.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelvaris::test {

// Whether this process runs under Wine.
bool UnderWine();

// A Unix symbolic link at `link` to `to`, made by the host's `ln` (Wine runs a Unix program
// named on its drive Z:): Wine shows one to a file as that file itself and one to a folder as a
// folder that is a reparse point. False where no such link can be made (not under Wine).
bool MakeUnixLink(const std::filesystem::path& link, const std::filesystem::path& to);

// A Windows symbolic link to a file. False where none is made: without the right to make one,
// and under Wine, which reports success and makes none.
bool MakeSymbolicLink(const std::filesystem::path& link, const std::filesystem::path& to);

// A junction (a mount point) to a folder. False where none is made: Wine does not set reparse
// points.
bool MakeJunction(const std::filesystem::path& link, const std::filesystem::path& folder);

// Removes the links of a test, never what they lead to, when the test ends. A Unix link goes by
// the host's `rm`: Wine would delete the file a link leads to for DeleteFileW on the link.
class LinksMade {
 public:
  LinksMade() = default;
  ~LinksMade();
  LinksMade(const LinksMade&) = delete;
  LinksMade& operator=(const LinksMade&) = delete;

  void Add(const std::filesystem::path& link) { links_.push_back(link); }

 private:
  std::vector<std::filesystem::path> links_;
};

}  // namespace kelvaris::test
