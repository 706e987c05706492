#include "pad/PadFile.h"

#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "pad/FileCalls.h"

namespace kelvaris {
namespace {

// The longest path the system's file calls take without the long-path prefix.
constexpr std::size_t MaxPathLength = MAX_PATH - 1;
constexpr std::size_t TemporaryBaseLength = 64;
// ".", ".", eight hexadecimal digits and ".kelvaris-part": what a temporary name adds to the target's.
constexpr std::size_t TemporaryNameFixedPart = 24;
// How long a move refused by a scanner or indexer that holds the old target is tried again.
constexpr DWORD MoveRetryMilliseconds = 2000;
constexpr DWORD MoveRetryPause = 50;
// What the target had that a replacement keeps; everything else starts afresh.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// DELETE on the old target: a folder or access list that would refuse the
// replacement at the end refuses the run before any work instead.
constexpr DWORD HeldTargetAccess = GENERIC_READ | GENERIC_WRITE | READ_CONTROL | DELETE;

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

// A file marked so goes when its last handle closes, also when the program is
// killed; the mark can be taken back until then.
bool SetDeletionMark(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Moves the file through its own handle, so the move cannot reach another file
// put at the temporary name.
bool MoveTo(HANDLE file, const std::wstring& path, bool replace) {
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + (path.size() + 1) * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(path.size() * sizeof(wchar_t));
  std::copy(path.begin(), path.end(), rename->FileName);
  return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != 0;
}

// Unpredictable, so that nobody can place anything at the name beforehand.
bool RandomNonce(std::uint32_t& nonce) {
  return BCRYPT_SUCCESS(
      BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&nonce), sizeof nonce, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool IdentityOf(HANDLE handle, FileIdentity& identity, DWORD* attributes = nullptr) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity = {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  if (attributes) *attributes = info.dwFileAttributes;
  return true;
}

// Whether `path` itself, a link not followed, is the file `expected`. Opening
// for attributes only passes any share mode, the program's own included.
bool FileAtIs(const std::wstring& path, const FileIdentity& expected) {
  const HANDLE handle =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FileIdentity found;
  DWORD attributes = 0;
  const bool known = IdentityOf(handle, found, &attributes);
  CloseHandle(handle);
  return known && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && found.volume == expected.volume &&
         found.file == expected.file;
}

struct LocalDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalDeleter>;

// The old target's owner and access list, self-relative.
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

// A protected list for the user and SYSTEM, whatever the folder passes on: a
// key for good, a replacement until it is complete.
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

// Gives `file` the access list of `security` as it stands, its inherited
// entries and its protection included, and its owner where this process may
// set it (with the restore privilege); elsewhere the owner stays the user.
bool ApplySecurity(HANDLE file, const std::string& security) {
  auto* descriptor = const_cast<char*>(security.data());
  if (!SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, descriptor)) return false;
  SetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, descriptor);
  return true;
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

// Windows' "Mark of the Web": where a file came from, for Office's Protected View,
// SmartScreen and Explorer's warnings.
constexpr wchar_t ZoneMarkStream[] = L":Zone.Identifier";
// Far beyond a real mark (a zone and two addresses); anything larger is no mark.
constexpr DWORD LongestZoneMark = 1u << 20;

// False only where a mark is there and cannot be read; `mark` is empty where there is none.
bool ReadZoneMark(HANDLE file, std::string& mark) {
  mark.clear();
  std::wstring path;
  if (!LongPathOf(file, path)) return false;
  const HANDLE stream =
      CreateFileW((path + ZoneMarkStream).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (stream == INVALID_HANDLE_VALUE) {
    // No stream, or a file system without streams.
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
           error == ERROR_INVALID_PARAMETER;
  }
  LARGE_INTEGER size{};
  bool read = GetFileSizeEx(stream, &size);
  if (read && size.QuadPart <= LongestZoneMark) {
    mark.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    read = mark.empty() ||
           (ReadFile(stream, mark.data(), static_cast<DWORD>(mark.size()), &got, nullptr) && got == mark.size());
  }
  CloseHandle(stream);
  if (!read) mark.clear();
  return read;
}

// The written stream's handle, so that one that cannot travel can be deleted
// again; none where the file system has no streams (FAT).
HANDLE WriteZoneMark(const std::wstring& path, const std::string& mark, DWORD disposition) {
  const HANDLE stream =
      CreateFileW((path + ZoneMarkStream).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, disposition, 0, nullptr);
  if (stream == INVALID_HANDLE_VALUE) return stream;
  DWORD put = 0;
  if (!WriteFile(stream, mark.data(), static_cast<DWORD>(mark.size()), &put, nullptr) || put != mark.size()) {
    SetDeletionMark(stream, true);
    CloseHandle(stream);
    return INVALID_HANDLE_VALUE;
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

// The result gets the source's mark, none of the old target's: the mark tells where
// the content came from. It goes on the new temporary file before its deletion mark
// (NTFS opens no stream of a file that is to be deleted), so it travels with the move
// and the result never has its name without it. Where streams stay behind at a move
// (Wine), it is written once the result is in place. False where a file system that
// keeps streams refuses it; one without streams (FAT) keeps no mark at all.
bool MarkNewFile(HANDLE temporary, const std::wstring& name, std::string& mark, bool& afterMove) {
  afterMove = false;
  if (mark.empty()) return true;
  const HANDLE stream = WriteZoneMark(name, mark, CREATE_NEW);
  if (stream == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const bool noStreams =
        error == ERROR_INVALID_NAME || error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED;
    if (noStreams) mark.clear();
    return noStreams;
  }
  afterMove = !HasZoneMarkStream(temporary);
  if (afterMove) SetDeletionMark(stream, true);
  CloseHandle(stream);
  return true;
}

// Where streams stay behind at a move (Wine), the old target's mark is still at
// the name: the source's replaces it, or it goes.
void SettleZoneMark(HANDLE placed, const std::string& mark, bool afterMove) {
  std::wstring path;
  if (!LongPathOf(placed, path)) return;
  if (mark.empty()) {
    DeleteFileW((path + ZoneMarkStream).c_str());
  } else if (afterMove) {
    const HANDLE stream = WriteZoneMark(path, mark, CREATE_ALWAYS);
    if (stream != INVALID_HANDLE_VALUE) CloseHandle(stream);
  }
}

bool RefusedByAnotherHolder(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED; }

// Each try checks the name again (`stillThere`), so a file saved there
// meanwhile is never replaced; a new target's name is taken only while it is free.
template <typename StillThere>
bool MoveIntoPlace(HANDLE temporary, const std::wstring& finalName, bool replace, StillThere stillThere, DWORD& error) {
  const FileCall step = replace ? FileCall::Replace : FileCall::Place;
  const ULONGLONG until = GetTickCount64() + MoveRetryMilliseconds;
  for (;;) {
    if (replace && !stillThere()) {
      error = ERROR_FILE_NOT_FOUND;
      return false;
    }
    // Unmarked for the move alone: a program killed while it waits leaves nothing.
    if (!SetDeletionMark(temporary, false)) {
      error = GetLastError();
      return false;
    }
    const bool moved = !Fails(step, ERROR_WRITE_PROTECT) && MoveTo(temporary, finalName, replace);
    error = GetLastError();
    if (moved) return true;
    SetDeletionMark(temporary, true);
    if (!RefusedByAnotherHolder(error) || GetTickCount64() >= until) return false;
    Sleep(MoveRetryPause);
  }
}

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash + 1);
}

// A name Windows would store as another one: it drops trailing blanks and dots, a colon
// names a stream of another file, and the old device names (CON, NUL, COM1, ...) with
// any extension are devices. Writing to such a name would replace what the other name holds.
bool NameWindowsWouldChange(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  const std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name.back() == u' ' || name.back() == u'.' || name.find(u':') != std::u16string_view::npos) {
    return true;
  }
  std::u16string base(name.substr(0, name.find(u'.')));
  while (!base.empty() && base.back() == u' ') base.pop_back();
  for (char16_t& c : base) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  if (base == u"CON" || base == u"PRN" || base == u"AUX" || base == u"NUL") return true;
  return base.size() == 4 && (base.starts_with(u"COM") || base.starts_with(u"LPT")) && base[3] >= u'1' &&
         base[3] <= u'9';
}

// The folder of `path` as given, held so that it cannot be renamed or removed
// while the run works in it; nothing where it cannot be opened.
HANDLE HoldFolderOf(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  std::wstring folder = slash == std::u16string_view::npos ? std::wstring(L".") : Wide(path.substr(0, slash));
  if (folder.empty() || folder.back() == L':') folder += L'\\';
  // Attribute-only access would not take part in the share check that refuses a rename.
  const HANDLE held = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return held == INVALID_HANDLE_VALUE ? nullptr : held;
}

}  // namespace

std::u16string FilePlace::Name() const {
  const std::size_t slash = name_.find_last_of(u"\\/");
  return slash == std::u16string::npos ? name_ : name_.substr(slash + 1);
}

void FilePlace::Release() {
  if (folder_ != NoHandle && folder_ != 0) CloseHandle(Handle(folder_));
  folder_ = NoHandle;
  name_.clear();
}

bool PadFile::OpenForReading(std::u16string_view path) {
  Close();
  handle_ = Stored(OpenFile(Wide(path), GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  if (!IsOpen()) return false;
  place_.folder_ = Stored(HoldFolderOf(path));
  place_.name_ = path;
  return true;
}

bool PadFile::OpenBeside(const FilePlace& place, std::u16string_view suffix) {
  Close();
  if (!place.IsHeld()) return false;
  handle_ = Stored(OpenFile(Wide(place.name_) + Wide(suffix), GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  return IsOpen();
}

bool PadFile::Identity(FileIdentity& identity) const { return IsOpen() && IdentityOf(Handle(handle_), identity); }

bool PadFile::IsSameFile(const PadFile& other) const {
  FileIdentity mine;
  FileIdentity theirs;
  return IsOpen() && other.IsOpen() && IdentityOf(Handle(handle_), mine) && IdentityOf(Handle(other.handle_), theirs) &&
         mine.volume == theirs.volume && mine.file == theirs.file;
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

void PadFile::Close() {
  CloseQuietly(handle_);
  place_.Release();
}

bool TargetFile::Open(std::u16string_view targetPath, const PadFile* besides) {
  Discard();
  place_.Release();
  newOnly_ = false;
  nameTaken_ = false;
  originNotCarried_ = false;
  if (targetPath.empty() || NameWindowsWouldChange(targetPath)) return false;
  const std::wstring name = Wide(targetPath);
  std::u16string finalPath(targetPath);
  place_.folder_ = Stored(HoldFolderOf(targetPath));
  place_.name_ = targetPath;

  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    // Share mode 0 refuses a file held by anyone; write access refuses a read-only one.
    const HANDLE held = OpenFile(name, HeldTargetAccess, OPEN_EXISTING, 0);
    if (held == INVALID_HANDLE_VALUE) return false;
    held_ = Stored(held);
    FileIdentity identity;
    // The replacement is the user's alone until it is complete; it gets the old
    // target's rights, as they are then, at the end.
    if (!IdentityOf(held, identity) || !PrivateSecurity(keptSecurity_)) {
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
    keptVolume_ = identity.volume;
    keptFile_ = identity.file;
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  if (besides && besides->IsOpen() && !ReadZoneMark(Handle(besides->handle_), zoneMark_)) {
    originNotCarried_ = true;
    Discard();
    return false;
  }
  return CreateTemporaryBeside(finalPath);
}

bool TargetFile::OpenBeside(const FilePlace& place, std::u16string_view suffix) {
  Discard();
  place_.Release();
  return place.IsHeld() && Open(place.name_ + std::u16string(suffix));
}

bool TargetFile::OpenNew(std::u16string_view path) {
  Discard();
  place_.Release();
  newOnly_ = true;
  nameTaken_ = false;
  originNotCarried_ = false;
  if (path.empty() || NameWindowsWouldChange(path)) return false;
  if (GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
    nameTaken_ = true;
    return false;
  }
  return GetLastError() == ERROR_FILE_NOT_FOUND && PrivateSecurity(keptSecurity_) && CreateTemporaryBeside(path);
}

// The temporary file is marked for deletion from its creation on, so that a
// killed program leaves nothing; it is held with share mode 0 until it is
// placed, so nobody can open it before it is complete.
bool TargetFile::CreateTemporaryBeside(std::u16string_view targetPath) {
  const std::size_t slash = targetPath.find_last_of(u"\\/");
  const std::u16string_view folder =
      slash == std::u16string_view::npos ? std::u16string_view() : targetPath.substr(0, slash + 1);
  const std::u16string_view base = slash == std::u16string_view::npos ? targetPath : targetPath.substr(slash + 1);
  // The target's name gives way to the path limit.
  const std::size_t fixed = folder.size() + TemporaryNameFixedPart;
  const std::size_t room = MaxPathLength > fixed ? MaxPathLength - fixed : 0;
  // A new target gets the folder's inherited rights, as any saved file.
  SECURITY_ATTRIBUTES security{sizeof security, keptSecurity_.empty() ? nullptr : keptSecurity_.data(), FALSE};
  const DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE | (existed_ ? WRITE_DAC | WRITE_OWNER : 0);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint32_t nonce = 0;
    if (!RandomNonce(nonce)) break;
    std::u16string candidate(folder);
    candidate += TemporaryNameFor(base, nonce, std::min(room, TemporaryBaseLength));
    const std::wstring name = Wide(candidate);
    const HANDLE temporary =
        Fails(FileCall::Open)
            ? INVALID_HANDLE_VALUE
            : KeepDiskFile(CreateFileW(name.c_str(), access, 0, &security, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (temporary == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (temporary == INVALID_HANDLE_VALUE) break;
    if (!MarkNewFile(temporary, name, zoneMark_, zoneMarkAfterMove_)) {
      CloseHandle(temporary);
      DeleteFileW(name.c_str());
      originNotCarried_ = true;
      break;
    }
    if (!SetDeletionMark(temporary, true)) {
      // Where the mark is not to be had the file is still empty: it goes by its name.
      CloseHandle(temporary);
      DeleteFileW(name.c_str());
      break;
    }
    temporary_ = Stored(temporary);
    temporaryPath_ = std::move(candidate);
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

// Taken from the old target now, not when it was opened: a change made to it
// during a long run counts. The file is still held with share mode 0, so the
// wider rights open it to nobody before it is in place.
bool TargetFile::CarryOverRights() {
  DWORD kept = 0;
  if (existed_) {
    BY_HANDLE_FILE_INFORMATION info{};
    std::string security;
    if (!GetFileInformationByHandle(Handle(held_), &info) || Fails(FileCall::Rights) ||
        !ReadSecurity(Handle(held_), security) || !ApplySecurity(Handle(temporary_), security)) {
      return false;
    }
    kept = info.dwFileAttributes & KeptAttributes;
  }
  // A new target looks as a newly created file does; a replaced one stays hidden or system.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE | kept;
  return !Fails(FileCall::Attributes) &&
         SetFileInformationByHandle(Handle(temporary_), FileBasicInfo, &basic, sizeof basic);
}

bool TargetFile::StillHeldAtItsName() const {
  return !Fails(FileCall::Identity, ERROR_FILE_NOT_FOUND) && FileAtIs(Wide(finalPath_), {keptVolume_, keptFile_});
}

CommitResult TargetFile::Commit(bool (*cancelled)(), const std::function<bool()>& beforePlacing) {
  if (temporary_ == NoHandle || placed_) return CommitResult::NotPlaced;
  const HANDLE placed = Handle(temporary_);
  if (!CarryOverRights() || Fails(FileCall::Flush) || !FlushFileBuffers(placed) || (cancelled && cancelled()) ||
      (beforePlacing && !beforePlacing())) {
    Discard();
    return CommitResult::NotPlaced;
  }
  // Windows cannot replace a file that is held open, even by this program, so
  // the hold ends only here.
  CloseQuietly(held_);
  DWORD error = 0;
  if (!MoveIntoPlace(
          placed, Wide(finalPath_), existed_, [this] { return StillHeldAtItsName(); }, error)) {
    nameTaken_ = newOnly_ && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS);
    Discard();
    return CommitResult::NotPlaced;
  }
  // From here on the handle is the result's: it is flushed and, for an empty
  // result, removed through it, never reopened by a name a scanner may hold.
  placed_ = true;
  existed_ = false;
  if (!newOnly_) SettleZoneMark(placed, zoneMark_, zoneMarkAfterMove_);
  const bool flushed = !Fails(FileCall::Flush) && FlushFileBuffers(placed);
  // Not every file system lets a folder be opened for writing; where it does, its entry is flushed too.
  const HANDLE folder = CreateFileW(FolderOf(Wide(finalPath_)).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder != INVALID_HANDLE_VALUE) {
    FlushFileBuffers(folder);
    CloseHandle(folder);
  }
  return flushed ? CommitResult::Placed : CommitResult::PlacedNotFlushed;
}

bool TargetFile::RemovePlaced() {
  if (temporary_ == NoHandle || !placed_) return false;
  const HANDLE placed = Handle(temporary_);
  FileIdentity identity;
  if (!IdentityOf(placed, identity) || Fails(FileCall::Identity, ERROR_FILE_NOT_FOUND) ||
      !FileAtIs(Wide(finalPath_), identity) || Fails(FileCall::Delete) || !SetDeletionMark(placed, true)) {
    return false;
  }
  std::wstring path;
  const bool markApart = zoneMarkAfterMove_ && LongPathOf(placed, path);
  CloseQuietly(temporary_);
  placed_ = false;
  if (markApart) DeleteFileW((path + ZoneMarkStream).c_str());
  return true;
}

void TargetFile::Discard() {
  // Not yet placed: the mark set at its creation takes it away as the handle closes.
  if (temporary_ != NoHandle && !placed_ && !Fails(FileCall::Delete)) {
    SetDeletionMark(Handle(temporary_), true);
  }
  CloseQuietly(temporary_);
  temporaryPath_.clear();
  CloseQuietly(held_);
  existed_ = false;
  keptAttributes_ = 0;
  keptSecurity_.clear();
  zoneMark_.clear();
  zoneMarkAfterMove_ = false;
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

BesideEntry LookBeside(const FilePlace& place, std::u16string_view suffix) {
  BesideEntry entry;
  if (!place.IsHeld()) return entry;
  const std::wstring path = Wide(place.name_) + Wide(suffix);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Only a name that is surely free counts as nothing there.
    const DWORD error = GetLastError();
    entry.present = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    return entry;
  }
  entry.present = true;
  const HANDLE handle =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return entry;
  const bool known = IdentityOf(handle, entry.identity);
  CloseHandle(handle);
  entry.removable = known && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
  return entry;
}

// Through a handle of the entry itself, so that nothing that took the name meanwhile goes.
bool RemoveBeside(const FilePlace& place, std::u16string_view suffix, const FileIdentity& expected) {
  if (!place.IsHeld()) return false;
  const std::wstring path = Wide(place.name_) + Wide(suffix);
  const HANDLE handle =
      CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  FileIdentity found;
  const bool removed =
      IdentityOf(handle, found) && found == expected && !Fails(FileCall::Delete) && SetDeletionMark(handle, true);
  CloseHandle(handle);
  return removed;
}

}  // namespace kelvaris
