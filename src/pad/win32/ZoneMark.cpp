#include "pad/win32/ZoneMark.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "pad/win32/HandleMove.h"
#include "pad/win32/OwnedHandle.h"

namespace kelvaris::win32 {
namespace {

constexpr wchar_t ZoneMarkStream[] = L":Zone.Identifier";
// Far beyond a real mark (a zone and two addresses); anything larger is no mark.
constexpr DWORD LongestZoneMark = 1u << 20;

// The long form of the path the handle's file has now: "\\?\C:\..." or "\\?\UNC\...".
bool LongPathOf(HANDLE file, std::wstring& path) {
  std::wstring buffer(1024, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return false;
    if (length < buffer.size()) {
      path.assign(buffer.data(), length);
      return true;
    }
    buffer.resize(length + 1);
  }
  return false;
}

// The written stream, so that one that cannot travel can be deleted again; none where the
// file system has no streams (FAT).
OwnedHandle WriteZoneMark(const std::wstring& path, const std::string& mark, DWORD disposition) {
  OwnedHandle stream(
      CreateFileW((path + ZoneMarkStream).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, disposition, 0, nullptr));
  if (!stream) return stream;
  DWORD put = 0;
  if (!WriteFile(stream.Get(), mark.data(), static_cast<DWORD>(mark.size()), &put, nullptr) || put != mark.size()) {
    SetDeletionMark(stream.Get(), true);
    return {};
  }
  return stream;
}

// Whether `file` itself lists the stream: Wine keeps "NAME:Zone.Identifier" as a
// file of its own beside NAME, which a move leaves behind.
bool HasZoneMarkStream(HANDLE file) {
  alignas(FILE_STREAM_INFO) std::byte buffer[4096];
  if (!GetFileInformationByHandleEx(file, FileStreamInfo, buffer, sizeof buffer)) return false;
  for (std::size_t offset = 0;;) {
    const auto* entry = reinterpret_cast<const FILE_STREAM_INFO*>(buffer + offset);
    if (std::wstring_view(entry->StreamName, entry->StreamNameLength / sizeof(wchar_t)) ==
        std::wstring_view(L":Zone.Identifier:$DATA")) {
      return true;
    }
    if (entry->NextEntryOffset == 0) return false;
    offset += entry->NextEntryOffset;
  }
}

// The path for the file calls without their length limit: "\\?\C:\..." or "\\?\UNC\...".
std::wstring WithoutLengthLimit(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return path;
  if (path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
  return path;
}

// False only where a mark is at `markPath` and cannot be read; `found` says whether one is.
bool ReadMarkAt(const std::wstring& markPath, std::string& mark, bool* found = nullptr) {
  mark.clear();
  if (found) *found = false;
  const OwnedHandle stream(
      CreateFileW(markPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!stream) {
    // No stream, or a file system without streams.
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
           error == ERROR_INVALID_PARAMETER;
  }
  if (found) *found = true;
  LARGE_INTEGER size{};
  bool read = GetFileSizeEx(stream.Get(), &size);
  if (read) {
    mark.resize(static_cast<std::size_t>(std::min<LONGLONG>(size.QuadPart, LongestZoneMark)));
    DWORD got = 0;
    read = mark.empty() ||
           (ReadFile(stream.Get(), mark.data(), static_cast<DWORD>(mark.size()), &got, nullptr) && got == mark.size());
  }
  // Too large to carry whole, a mark still gives its zone; without one there, it cannot be read.
  if (read && size.QuadPart > LongestZoneMark) {
    mark = ZoneOnly(mark);
    read = !mark.empty();
  }
  if (!read) mark.clear();
  return read;
}

// The name the temporary file `temporary` is to take, beside it, in the long form.
std::wstring NameBeside(HANDLE temporary, const std::wstring& finalPath) {
  const std::size_t slash = finalPath.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? finalPath : finalPath.substr(slash + 1);
  std::wstring path;
  if (!LongPathOf(temporary, path)) return WithoutLengthLimit(finalPath);
  return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

}  // namespace

std::string ZoneOnly(const std::string& mark) {
  for (std::size_t start = 0; start < mark.size();) {
    std::size_t end = mark.find('\n', start);
    if (end == std::string::npos) end = mark.size();
    std::string_view line(mark.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("ZoneId=")) return "[ZoneTransfer]\r\n" + std::string(line) + "\r\n";
    start = end + 1;
  }
  return {};
}

bool ReadZoneMark(HANDLE file, const std::wstring& openedPath, std::string& mark) {
  std::wstring path;
  if (!LongPathOf(file, path)) path = WithoutLengthLimit(openedPath);
  return ReadMarkAt(path + ZoneMarkStream, mark);
}

bool MarkNewFile(HANDLE temporary, const std::wstring& name, std::string& mark, bool& apart) {
  apart = false;
  if (mark.empty()) return true;
  const OwnedHandle stream = Fails(FileCall::Mark) ? OwnedHandle() : WriteZoneMark(name, mark, CREATE_NEW);
  if (!stream) {
    const DWORD error = GetLastError();
    const bool noStreams =
        error == ERROR_INVALID_NAME || error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED;
    if (noStreams) mark.clear();
    return noStreams;
  }
  apart = !HasZoneMarkStream(temporary);
  if (apart) SetDeletionMark(stream.Get(), true);
  return true;
}

bool MarkTheName(HANDLE temporary, const std::wstring& finalPath, HANDLE oldTarget, const std::string& mark, bool apart,
                 MarkAtName& saved) {
  saved = {};
  // Where streams travel, the result's goes with it, and the old target's with the file it is on.
  if (mark.empty() ? oldTarget && HasZoneMarkStream(oldTarget) : !apart) return true;
  const std::wstring namePath = NameBeside(temporary, finalPath);
  const std::wstring markPath = namePath + ZoneMarkStream;
  // A file that took a new target's name meanwhile keeps its mark; the move will refuse the name.
  if (mark.empty() && !oldTarget && GetFileAttributesW(namePath.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  std::string old;
  bool had = false;
  if (!ReadMarkAt(markPath, old, &had)) return false;
  if (mark.empty() && !had) return true;
  if (Fails(FileCall::Mark)) return false;
  saved = {namePath, had, std::move(old)};
  const bool done = mark.empty() ? DeleteFileW(markPath.c_str()) != 0
                                 : static_cast<bool>(WriteZoneMark(namePath, mark, CREATE_ALWAYS));
  if (done) return true;
  RestoreMarkAtName(saved);
  saved = {};
  return false;
}

void RestoreMarkAtName(const MarkAtName& saved) {
  if (saved.path.empty()) return;
  if (saved.had) {
    WriteZoneMark(saved.path, saved.old, CREATE_ALWAYS);
  } else {
    DeleteFileW((saved.path + ZoneMarkStream).c_str());
  }
}

std::wstring ZoneMarkPathOf(HANDLE file) {
  std::wstring path;
  return LongPathOf(file, path) ? path + ZoneMarkStream : std::wstring();
}

}  // namespace kelvaris::win32
