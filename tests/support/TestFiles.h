// Real files on disk for the tests: a temporary folder per test, byte helpers,
// and the few platform-specific ways of holding or protecting a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pad/FileCalls.h"

namespace kelvaris::test {

using Bytes = std::vector<std::uint8_t>;

// Deterministic bytes that differ for every seed.
Bytes PatternBytes(std::size_t length, std::uint32_t seed);

// The reference: byte i of the source XOR byte i of the key, over the source's length.
Bytes XorReference(const Bytes& source, const Bytes& key);

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadBytes(const std::filesystem::path& path);

inline std::u16string U16(const std::filesystem::path& path) { return path.u16string(); }

// Every file in the folder and its subfolders, named relative to it ("a", "sub/b"), with its
// bytes; a subfolder is there by its name, with no bytes.
std::map<std::string, Bytes> Snapshot(const std::filesystem::path& folder);

// Whether a file name is that of a temporary file a run writes: "." + name + ... + ".kelvaris-part".
bool IsTemporaryName(const std::string& name);

// The names of such temporary files in the folder, in name order.
std::vector<std::string> TemporaryFilesIn(const std::filesystem::path& folder);

// Anything of a run's temporary file, a stream kept apart from it (Wine) included.
bool AnythingTemporaryIn(const std::filesystem::path& folder);

// The names in the folder, in name order.
std::vector<std::string> NamesIn(const std::filesystem::path& folder);

// The bytes written so far to such temporary files in the folder; 0 while there is none.
std::uintmax_t TemporaryBytesIn(const std::filesystem::path& folder);

// A fresh folder, removed with everything in it (read-only files too).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path operator/(const std::filesystem::path& name) const { return root_ / name; }
  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// Another opener that holds the file exclusively while the object lives.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(const std::filesystem::path& path);
  ~ExclusiveHold();
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;
  bool Held() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;
};

// The platform's read-only file: no write bit on POSIX, the attribute on Windows.
void MakeReadOnly(const std::filesystem::path& path);

// Marks the file as a browser marks a download from `address` (user.xdg.origin.url; on
// Windows a Zone.Identifier of the Internet zone, `zone` there); false where that failed.
bool MarkAsDownloaded(const std::filesystem::path& path, const std::string& address, int zone = 3);
// Takes that mark off again. Under Wine it is a file of its own beside the file, whose name
// Windows programs cannot spell: the test folder's removal would stall on it.
void RemoveDownloadMark(const std::filesystem::path& path);

// Whether a result is written without a name until it is placed: on Linux,
// where the file system allows it.
bool UnnamedResultsHere();

// Files (POSIX) or handles (Windows) this process has open.
std::size_t OpenHandleCount();

// A record of file calls for a failure's text: "Open Lock [Read] ...", the call
// numbered `failing` (from 1; 0 for none) in brackets.
std::string DescribeCalls(const std::vector<FileCall>& calls, std::size_t failing);

}  // namespace kelvaris::test
