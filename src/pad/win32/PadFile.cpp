#include "pad/PadFile.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "pad/FileCalls.h"

namespace kelvaris {
namespace {

// The longest path the system's file calls take without the long-path prefix.
constexpr std::size_t MaxPathLength = MAX_PATH - 1;
constexpr std::size_t TemporaryBaseLength = 64;
// What the target had that a replacement keeps; everything else starts afresh.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t Stored(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

std::wstring Wide(std::u16string_view path) { return std::wstring(path.begin(), path.end()); }

// Sets the last error as the system would for the call the test makes fail.
bool Fails(FileCall call, DWORD error = ERROR_ACCESS_DENIED) {
  if (!FileCallFails(call)) return false;
  SetLastError(error);
  return true;
}

// Pipes, consoles and devices are no files to transform.
HANDLE KeepDiskFile(HANDLE handle) {
  if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

HANDLE OpenFile(const std::wstring& path, DWORD access, DWORD disposition, DWORD attributes) {
  if (Fails(FileCall::Open)) return INVALID_HANDLE_VALUE;
  return KeepDiskFile(CreateFileW(path.c_str(), access, 0, nullptr, disposition, attributes, nullptr));
}

void CloseQuietly(std::intptr_t& handle) {
  if (handle == -1) return;
  CloseHandle(Handle(handle));
  handle = -1;
}

bool Delete(const std::wstring& path) { return !Fails(FileCall::Delete) && DeleteFileW(path.c_str()) != 0; }

std::uint32_t NextNonce() {
  static std::uint32_t counter = 0;
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<std::uint32_t>(now.QuadPart) ^ (GetCurrentProcessId() << 16) ^ (++counter * 0x9E3779B9u);
}

}  // namespace

bool PadFile::OpenForReading(std::u16string_view path) {
  Close();
  handle_ = Stored(OpenFile(Wide(path), GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  return IsOpen();
}

std::int64_t PadFile::Size() const {
  LARGE_INTEGER size{};
  if (!IsOpen() || !GetFileSizeEx(Handle(handle_), &size)) return -1;
  return size.QuadPart;
}

std::int64_t PadFile::Read(std::byte* buffer, std::size_t count) {
  if (Fails(FileCall::Read)) return -1;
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

void PadFile::Close() { CloseQuietly(handle_); }

bool TargetFile::Open(std::u16string_view targetPath) {
  Discard();
  newOnly_ = false;
  nameTaken_ = false;
  if (targetPath.empty()) return false;
  const std::wstring name = Wide(targetPath);

  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    // Share mode 0 refuses a file held by anyone; write access refuses a read-only one.
    const HANDLE held = OpenFile(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0);
    if (held == INVALID_HANDLE_VALUE) return false;
    held_ = Stored(held);
    existed_ = true;
    keptAttributes_ = attributes & KeptAttributes;
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  return CreateTemporaryBeside(targetPath);
}

bool TargetFile::OpenNew(std::u16string_view path) {
  Discard();
  newOnly_ = true;
  nameTaken_ = false;
  if (path.empty()) return false;
  if (GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
    nameTaken_ = true;
    return false;
  }
  return GetLastError() == ERROR_FILE_NOT_FOUND && CreateTemporaryBeside(path);
}

// Created with no security descriptor of its own: the folder's default applies.
bool TargetFile::CreateTemporaryBeside(std::u16string_view targetPath) {
  const std::size_t slash = targetPath.find_last_of(u"\\/");
  const std::u16string_view folder =
      slash == std::u16string_view::npos ? std::u16string_view() : targetPath.substr(0, slash + 1);
  const std::u16string_view base = slash == std::u16string_view::npos ? targetPath : targetPath.substr(slash + 1);
  // The fixed part of the name is 23 characters; the target's name gives way to the path limit.
  const std::size_t room = MaxPathLength > folder.size() + 23 ? MaxPathLength - folder.size() - 23 : 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::u16string candidate(folder);
    candidate += TemporaryNameFor(base, NextNonce(), std::min(room, TemporaryBaseLength));
    const HANDLE temporary = OpenFile(Wide(candidate), GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
    if (temporary == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (temporary == INVALID_HANDLE_VALUE) break;
    temporary_ = Stored(temporary);
    temporaryPath_ = std::move(candidate);
    finalPath_ = targetPath;
    return true;
  }
  Discard();
  return false;
}

bool TargetFile::Write(const std::byte* buffer, std::size_t count) {
  if (Fails(FileCall::Write, ERROR_DISK_FULL)) return false;
  std::size_t done = 0;
  while (done < count) {
    const DWORD request = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(Handle(temporary_), buffer + done, request, &put, nullptr) || put == 0) return false;
    done += put;
  }
  return true;
}

bool TargetFile::Commit(bool (*cancelled)()) {
  // A new target looks as a newly created file does; a replaced one stays hidden or system.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE | keptAttributes_;
  if (Fails(FileCall::Attributes) ||
      !SetFileInformationByHandle(Handle(temporary_), FileBasicInfo, &basic, sizeof basic)) {
    Discard();
    return false;
  }
  if (Fails(FileCall::Flush) || !FlushFileBuffers(Handle(temporary_))) {
    Discard();
    return false;
  }
  const HANDLE temporary = Handle(temporary_);
  temporary_ = NoHandle;
  const bool closed = CloseHandle(temporary) != 0;
  if (Fails(FileCall::Close) || !closed) {
    Discard();
    return false;
  }
  if (cancelled && cancelled()) {
    Discard();
    return false;
  }
  // Windows cannot replace a file that is held open, even by this program, so
  // the hold ends only here, just before the move.
  CloseQuietly(held_);
  const std::wstring temporaryName = Wide(temporaryPath_);
  const std::wstring finalName = Wide(finalPath_);
  // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
  const FileCall step = newOnly_ ? FileCall::Place : FileCall::Replace;
  const DWORD flags = newOnly_ ? MOVEFILE_WRITE_THROUGH : MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (Fails(step) || !MoveFileExW(temporaryName.c_str(), finalName.c_str(), flags)) {
    const DWORD error = GetLastError();
    nameTaken_ = newOnly_ && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS);
    Discard();
    return false;
  }
  temporaryPath_.clear();
  existed_ = false;
  keptAttributes_ = 0;
  return true;
}

void TargetFile::Discard() {
  CloseQuietly(temporary_);
  if (!temporaryPath_.empty()) Delete(Wide(temporaryPath_));
  temporaryPath_.clear();
  CloseQuietly(held_);
  existed_ = false;
  keptAttributes_ = 0;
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

// Windows never creates a read-only target, so DeleteFileW's refusal of
// read-only files only ever keeps files the program did not make.
bool DeleteFileAt(std::u16string_view path) { return Delete(Wide(path)); }

void WipeMemory(void* memory, std::size_t size) { SecureZeroMemory(memory, size); }

}  // namespace kelvaris
