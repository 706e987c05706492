// The file layer under the pad transform: one implementation per platform.
// A PadFile holds its file exclusively from opening to closing, so no other
// opener (this program included) can use it meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvaris {

class PadFile {
 public:
  PadFile() = default;
  ~PadFile() { Close(); }
  PadFile(const PadFile&) = delete;
  PadFile& operator=(const PadFile&) = delete;

  // An existing regular file, for reading. Fails for folders, devices, pipes
  // and files held by anyone else.
  bool OpenForReading(std::u16string_view path);

  // Creates the file, or empties an existing one once it is held. A read-only
  // file, a folder or a file held elsewhere is refused and left unchanged.
  bool CreateTarget(std::u16string_view path);

  bool IsOpen() const { return handle_ != NoHandle; }

  // Length in bytes, or -1.
  std::int64_t Size() const;

  // Reads until `count` bytes have arrived or the file ends; returns the number
  // of bytes read, or -1 on an error.
  std::int64_t Read(std::byte* buffer, std::size_t count);

  // Writes all `count` bytes; false when any of them could not be written.
  bool Write(const std::byte* buffer, std::size_t count);

  // False when the system reports that written data did not reach the file.
  bool Close();

 private:
  static constexpr std::intptr_t NoHandle = -1;
  std::intptr_t handle_ = NoHandle;
};

// Length of the file at `path`; -1 when the path is empty or nothing is there,
// -2 for a folder. Trailing path separators are ignored.
std::int64_t SizeOfFileAt(std::u16string_view path);

// Deletes the file at `path`; read-only files stay.
bool DeleteFileAt(std::u16string_view path);

}  // namespace kelvaris
