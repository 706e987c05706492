/*
 * Windows versions of the platform helpers: a share-nothing open, the read-only attribute, the
 * process handle count and the Zone.Identifier stream.
 */
#include <windows.h>

#include <filesystem>

#include "support/TestFiles.h"
#include "support/win32/ZoneMarks.h"

namespace kelvaris::test {

ExclusiveHold::ExclusiveHold(const std::filesystem::path& path) {
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(handle);
}

ExclusiveHold::~ExclusiveHold() {
  if (Held()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void MakeReadOnly(const std::filesystem::path& path) {
  SetFileAttributesW(path.c_str(), GetFileAttributesW(path.c_str()) | FILE_ATTRIBUTE_READONLY);
}

std::size_t OpenHandleCount() {
  DWORD count = 0;
  // Counts every kernel handle of the process, not only files; a failed call leaves 0.
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

bool UnnamedResultsHere() { return false; }

bool MarkAsDownloaded(const std::filesystem::path& path, const std::string& address, int zone) {
  // Zone 3 and an address A give "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=A\r\n"; an empty address
  // leaves out the HostUrl line.
  std::string mark = "[ZoneTransfer]\r\nZoneId=" + std::to_string(zone) + "\r\n";
  if (!address.empty()) mark += "HostUrl=" + address + "\r\n";
  return SetZoneMark(path, mark);
}

void RemoveDownloadMark(const std::filesystem::path& path) { RemoveZoneMark(path); }

}  // namespace kelvaris::test
