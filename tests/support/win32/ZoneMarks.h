// The "Mark of the Web" (Zone.Identifier stream) of real files, as Office, SmartScreen and
// Explorer read it. Under Wine a stream is a file "NAME:Zone.Identifier" of its own.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kelvaris::test {

inline std::wstring ZoneMarkPath(const std::filesystem::path& path) { return path.wstring() + L":Zone.Identifier"; }

// The mark of a file, or none.
inline std::optional<std::string> ZoneMarkOf(const std::filesystem::path& path) {
  const HANDLE stream = CreateFileW(ZoneMarkPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (stream == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string mark(4096, '\0');
  DWORD got = 0;
  ReadFile(stream, mark.data(), static_cast<DWORD>(mark.size()), &got, nullptr);
  CloseHandle(stream);
  mark.resize(got);
  return mark;
}

inline bool SetZoneMark(const std::filesystem::path& path, const std::string& mark) {
  const HANDLE stream = CreateFileW(ZoneMarkPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (stream == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool written =
      WriteFile(stream, mark.data(), static_cast<DWORD>(mark.size()), &put, nullptr) && put == mark.size();
  CloseHandle(stream);
  return written;
}

// Wine's stand-ins for streams are files whose names Windows programs cannot spell; a test
// removes them itself, or its folder's removal stalls on them.
inline void RemoveZoneMark(const std::filesystem::path& path) { DeleteFileW(ZoneMarkPath(path).c_str()); }

}  // namespace kelvaris::test
