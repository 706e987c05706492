#include "pad/PadFile.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace kelvaris {
namespace {

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::wstring Wide(std::u16string_view path) { return std::wstring(path.begin(), path.end()); }

// Pipes, consoles and devices are no files to transform.
HANDLE KeepDiskFile(HANDLE handle) {
  if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

}  // namespace

bool PadFile::OpenForReading(std::u16string_view path) {
  Close();
  const HANDLE handle = KeepDiskFile(
      CreateFileW(Wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  return IsOpen();
}

bool PadFile::CreateTarget(std::u16string_view path) {
  Close();
  const std::wstring name = Wide(path);
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  // CREATE_ALWAYS refuses hidden and system files; emptying them keeps their attributes.
  if (handle == INVALID_HANDLE_VALUE) {
    handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr);
  }
  handle_ = reinterpret_cast<std::intptr_t>(KeepDiskFile(handle));
  return IsOpen();
}

std::int64_t PadFile::Size() const {
  LARGE_INTEGER size{};
  if (!IsOpen() || !GetFileSizeEx(Handle(handle_), &size)) return -1;
  return size.QuadPart;
}

std::int64_t PadFile::Read(std::byte* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const DWORD request = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(Handle(handle_), buffer + done, request, &got, nullptr)) return -1;
    if (got == 0) break;
    done += got;
  }
  return static_cast<std::int64_t>(done);
}

bool PadFile::Write(const std::byte* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const DWORD request = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(Handle(handle_), buffer + done, request, &put, nullptr) || put == 0) return false;
    done += put;
  }
  return true;
}

bool PadFile::Close() {
  if (!IsOpen()) return true;
  const HANDLE handle = Handle(handle_);
  handle_ = NoHandle;
  return CloseHandle(handle) != 0;
}

std::int64_t SizeOfFileAt(std::u16string_view path) {
  while (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) path.remove_suffix(1);
  if (path.empty()) return -1;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(Wide(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return -1;
  FindClose(search);
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -2;
  return (static_cast<std::int64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

bool DeleteFileAt(std::u16string_view path) { return DeleteFileW(Wide(path).c_str()) != 0; }

}  // namespace kelvaris
