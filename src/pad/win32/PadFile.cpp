#include "pad/PadFile.h"

#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <string>

#include "pad/FileCalls.h"

namespace kelvaris {
namespace {

// The longest path the system's file calls take without the long-path prefix.
constexpr std::size_t MaxPathLength = MAX_PATH - 1;
constexpr std::size_t TemporaryBaseLength = 64;
// ".", ".", eight hexadecimal digits and ".kelvaris-part": what a temporary name adds to the target's.
constexpr std::size_t TemporaryNameFixedPart = 24;
// How long a move refused by a scanner or indexer that holds the fresh file is tried again.
constexpr DWORD MoveRetryMilliseconds = 2000;
constexpr DWORD MoveRetryPause = 50;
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

// Unpredictable, so that nobody can place anything at the name beforehand.
bool RandomNonce(std::uint32_t& nonce) {
  return BCRYPT_SUCCESS(
      BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&nonce), sizeof nonce, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool known = false;
};

bool IdentityOf(HANDLE handle, FileIdentity& identity, DWORD* attributes = nullptr) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity = {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, true};
  if (attributes) *attributes = info.dwFileAttributes;
  return true;
}

// What is at `path` itself, a link not followed; none when nothing is there.
bool IdentityAt(const std::wstring& path, FileIdentity& identity, DWORD& attributes) {
  const HANDLE handle =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = IdentityOf(handle, identity, &attributes);
  CloseHandle(handle);
  return known;
}

bool SameFile(const FileIdentity& a, std::uint64_t volume, std::uint64_t file) {
  return a.known && a.volume == volume && a.file == file;
}

struct LocalDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalDeleter>;

// The old target's security descriptor, self-relative, for the file that replaces it.
bool ReadSecurity(HANDLE held, std::string& security) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(held, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const LocalMemory owned(descriptor);
  security.assign(static_cast<const char*>(descriptor), GetSecurityDescriptorLength(descriptor));
  return true;
}

// A key is its owner's alone: a protected list for the user and SYSTEM, whatever the folder passes on.
bool PrivateSecurity(std::string& security) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  alignas(TOKEN_USER) char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const bool queried = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
  CloseHandle(token);
  LPWSTR sid = nullptr;
  if (!queried || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) return false;
  const LocalMemory ownedSid(sid);
  const std::wstring text = std::wstring(L"D:P(A;;FA;;;") + sid + L")(A;;FA;;;SY)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ULONG length = 0;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, &length)) {
    return false;
  }
  const LocalMemory owned(descriptor);
  security.assign(static_cast<const char*>(descriptor), length);
  return true;
}

// The access list only: an owner the process may not set would make the creation fail.
bool AccessListOnly(const std::string& security, SECURITY_DESCRIPTOR& creation) {
  auto* descriptor = const_cast<char*>(security.data());
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
      !GetSecurityDescriptorControl(descriptor, &control, &revision) ||
      !InitializeSecurityDescriptor(&creation, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&creation, present, dacl, FALSE)) {
    return false;
  }
  return SetSecurityDescriptorControl(&creation, SE_DACL_PROTECTED, control & SE_DACL_PROTECTED) != 0;
}

// Where a link at the target path leads: the real file is replaced beside itself.
bool FinalPathOf(HANDLE held, std::u16string& path) {
  wchar_t buffer[1024];
  const DWORD length = GetFinalPathNameByHandleW(held, buffer, 1024, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= 1024) return false;
  std::wstring_view text(buffer, length);
  std::wstring plain;
  if (text.starts_with(L"\\\\?\\UNC\\")) {
    plain = L"\\\\" + std::wstring(text.substr(8));
  } else if (text.starts_with(L"\\\\?\\")) {
    plain = std::wstring(text.substr(4));
  } else {
    plain = std::wstring(text);
  }
  if (plain.size() > MaxPathLength) return false;
  path.assign(plain.begin(), plain.end());
  return true;
}

bool RefusedByAnotherHolder(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED; }

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash + 1);
}

}  // namespace

bool PadFile::OpenForReading(std::u16string_view path) {
  Close();
  handle_ = Stored(OpenFile(Wide(path), GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  return IsOpen();
}

bool PadFile::IsSameFile(const PadFile& other) const {
  FileIdentity mine;
  FileIdentity theirs;
  return IsOpen() && other.IsOpen() && IdentityOf(Handle(handle_), mine) && IdentityOf(Handle(other.handle_), theirs) &&
         SameFile(mine, theirs.volume, theirs.file);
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

bool TargetFile::Open(std::u16string_view targetPath, const PadFile*) {
  Discard();
  newOnly_ = false;
  nameTaken_ = false;
  if (targetPath.empty()) return false;
  const std::wstring name = Wide(targetPath);
  std::u16string finalPath(targetPath);

  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    // Share mode 0 refuses a file held by anyone; write access refuses a read-only one.
    const HANDLE held = OpenFile(name, GENERIC_READ | GENERIC_WRITE | READ_CONTROL, OPEN_EXISTING, 0);
    if (held == INVALID_HANDLE_VALUE) return false;
    held_ = Stored(held);
    FileIdentity identity;
    DWORD heldAttributes = 0;
    if (!IdentityOf(held, identity, &heldAttributes) || !ReadSecurity(held, keptSecurity_)) {
      Discard();
      return false;
    }
    // A link is followed to its file, which is replaced beside itself; the
    // link stays. Without an answer only a path that is no link may go on.
    if (!FinalPathOf(held, finalPath) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      Discard();
      return false;
    }
    existed_ = true;
    throughLink_ = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    keptAttributes_ = heldAttributes & KeptAttributes;
    keptVolume_ = identity.volume;
    keptFile_ = identity.file;
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  return CreateTemporaryBeside(finalPath);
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
  return GetLastError() == ERROR_FILE_NOT_FOUND && PrivateSecurity(keptSecurity_) && CreateTemporaryBeside(path);
}

// A replacement gets the old target's access list before its first byte, a
// key a private one; a new target the folder's inherited rights, as any saved file.
bool TargetFile::CreateTemporaryBeside(std::u16string_view targetPath) {
  const std::size_t slash = targetPath.find_last_of(u"\\/");
  const std::u16string_view folder =
      slash == std::u16string_view::npos ? std::u16string_view() : targetPath.substr(0, slash + 1);
  const std::u16string_view base = slash == std::u16string_view::npos ? targetPath : targetPath.substr(slash + 1);
  // The target's name gives way to the path limit.
  const std::size_t fixed = folder.size() + TemporaryNameFixedPart;
  const std::size_t room = MaxPathLength > fixed ? MaxPathLength - fixed : 0;
  SECURITY_DESCRIPTOR creation{};
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
  if (!keptSecurity_.empty()) {
    if (!AccessListOnly(keptSecurity_, creation)) return false;
    security.lpSecurityDescriptor = &creation;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint32_t nonce = 0;
    if (!RandomNonce(nonce)) break;
    std::u16string candidate(folder);
    candidate += TemporaryNameFor(base, nonce, std::min(room, TemporaryBaseLength));
    const HANDLE temporary =
        Fails(FileCall::Open)
            ? INVALID_HANDLE_VALUE
            : KeepDiskFile(CreateFileW(Wide(candidate).c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_OWNER, 0,
                                       keptSecurity_.empty() ? nullptr : &security, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN,
                                       nullptr));
    if (temporary == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (temporary == INVALID_HANDLE_VALUE) break;
    temporary_ = Stored(temporary);
    temporaryPath_ = std::move(candidate);
    FileIdentity identity;
    if (!IdentityOf(temporary, identity)) break;
    placedVolume_ = identity.volume;
    placedFile_ = identity.file;
    if (existed_) {
      // The owner too, where this process may set it (with the restore privilege); elsewhere it stays the user.
      PSID owner = nullptr;
      BOOL defaulted = FALSE;
      if (GetSecurityDescriptorOwner(keptSecurity_.data(), &owner, &defaulted) && owner) {
        SetSecurityInfo(temporary, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr, nullptr);
      }
    }
    finalPath_ = targetPath;
    return true;
  }
  Discard();
  return false;
}

void TargetFile::TakeOriginFrom(const PadFile&) {}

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

// Rights travel with the temporary file from its creation; only the attributes are set here.
bool TargetFile::CarryOverRights() {
  // A new target looks as a newly created file does; a replaced one stays hidden or system.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE | keptAttributes_;
  return !Fails(FileCall::Attributes) &&
         SetFileInformationByHandle(Handle(temporary_), FileBasicInfo, &basic, sizeof basic);
}

bool TargetFile::StillHeldAtItsName() const {
  FileIdentity identity;
  DWORD attributes = 0;
  return !Fails(FileCall::Identity, ERROR_FILE_NOT_FOUND) && IdentityAt(Wide(finalPath_), identity, attributes) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && SameFile(identity, keptVolume_, keptFile_);
}

CommitResult TargetFile::Commit(bool (*cancelled)()) {
  if (!CarryOverRights() || Fails(FileCall::Flush) || !FlushFileBuffers(Handle(temporary_))) {
    Discard();
    return CommitResult::NotPlaced;
  }
  const HANDLE temporary = Handle(temporary_);
  temporary_ = NoHandle;
  const bool closed = CloseHandle(temporary) != 0;
  if (Fails(FileCall::Close) || !closed) {
    Discard();
    return CommitResult::NotPlaced;
  }
  if (cancelled && cancelled()) {
    Discard();
    return CommitResult::NotPlaced;
  }
  // Windows cannot replace a file that is held open, even by this program, so
  // the hold ends only here; until then nobody could rename anything over it.
  CloseQuietly(held_);
  if (existed_ && !StillHeldAtItsName()) {
    Discard();
    return CommitResult::NotPlaced;
  }
  const std::wstring temporaryName = Wide(temporaryPath_);
  const std::wstring finalName = Wide(finalPath_);
  // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name:
  // a file another program saved there meanwhile stays.
  const FileCall step = existed_ ? FileCall::Replace : FileCall::Place;
  const DWORD flags = existed_ ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH : MOVEFILE_WRITE_THROUGH;
  bool moved = !Fails(step, ERROR_WRITE_PROTECT);
  if (moved) {
    const ULONGLONG until = GetTickCount64() + MoveRetryMilliseconds;
    while (!(moved = MoveFileExW(temporaryName.c_str(), finalName.c_str(), flags) != 0) &&
           RefusedByAnotherHolder(GetLastError()) && GetTickCount64() < until) {
      Sleep(MoveRetryPause);
    }
  }
  if (!moved) {
    const DWORD error = GetLastError();
    nameTaken_ = newOnly_ && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS);
    Discard();
    return CommitResult::NotPlaced;
  }
  temporaryPath_.clear();
  existed_ = false;
  keptAttributes_ = 0;
  placed_ = true;

  // The new file and its folder entry on disk before the run counts as done. A
  // scanner may hold the fresh file already, so it is opened as others allow.
  const HANDLE placed = Fails(FileCall::Flush) ? INVALID_HANDLE_VALUE
                                               : CreateFileW(finalName.c_str(), GENERIC_WRITE,
                                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                             nullptr, OPEN_EXISTING, 0, nullptr);
  const bool flushed = placed != INVALID_HANDLE_VALUE && FlushFileBuffers(placed);
  if (placed != INVALID_HANDLE_VALUE) CloseHandle(placed);
  // Not every file system lets a folder be opened for writing; where it does, its entry is flushed too.
  const HANDLE folder =
      CreateFileW(FolderOf(finalName).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder != INVALID_HANDLE_VALUE) {
    FlushFileBuffers(folder);
    CloseHandle(folder);
  }
  return flushed ? CommitResult::Placed : CommitResult::PlacedNotFlushed;
}

bool TargetFile::RemovePlaced() {
  FileIdentity identity;
  DWORD attributes = 0;
  if (!placed_ || !IdentityAt(Wide(finalPath_), identity, attributes)) return false;
  if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      !SameFile(identity, placedVolume_, placedFile_)) {
    return false;
  }
  placed_ = !Delete(Wide(finalPath_));
  return !placed_;
}

void TargetFile::Discard() {
  CloseQuietly(temporary_);
  if (!temporaryPath_.empty()) Delete(Wide(temporaryPath_));
  temporaryPath_.clear();
  CloseQuietly(held_);
  existed_ = false;
  keptAttributes_ = 0;
  keptSecurity_.clear();
  placed_ = false;
  throughLink_ = false;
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

void WipeMemory(void* memory, std::size_t size) { SecureZeroMemory(memory, size); }

std::int64_t PadFile::ReadAt(std::int64_t offset, std::byte* buffer, std::size_t count) {
  LARGE_INTEGER here{};
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  if (!SetFilePointerEx(Handle(handle_), LARGE_INTEGER{}, &here, FILE_CURRENT) ||
      !SetFilePointerEx(Handle(handle_), at, nullptr, FILE_BEGIN)) {
    return -1;
  }
  const std::int64_t done = Read(buffer, count);
  return SetFilePointerEx(Handle(handle_), here, nullptr, FILE_BEGIN) ? done : -1;
}

bool RemoveStaleFile(std::u16string_view path) {
  if (path.empty()) return false;
  const std::wstring name = Wide(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return true;
  return Delete(name);
}

}  // namespace kelvaris
