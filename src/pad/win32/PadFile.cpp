// Windows holds each file with share mode 0 from opening to closing. The result is written
// into a hidden temporary file beside the target, marked for deletion until it is moved into
// place through its own handle (HandleMove.h); it is made for the user alone where it replaces
// a file or is a key and takes the old target's rights at the end (Security.h), and it carries
// its source's mark of origin (ZoneMark.h). A link at a name the run writes is replaced as a
// file is, never written through.
#include "pad/PadFile.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "pad/FileCalls.h"
#include "pad/PathText.h"
#include "pad/SystemPath.h"
#include "pad/TemporaryName.h"
#include "pad/win32/HandleMove.h"
#include "pad/win32/OwnedHandle.h"
#include "pad/win32/PadFileState.h"
#include "pad/win32/Security.h"
#include "pad/win32/ZoneMark.h"

namespace kelvaris {

using win32::Fails;
using win32::OwnedHandle;
using win32::Wide;

namespace {

// The longest path the system's file calls take without the long-path prefix.
constexpr std::size_t MaxPathLength = MAX_PATH - 1;
// ".", ".", eight hexadecimal digits and ".kelvaris-part": what a temporary name adds to the target's.
constexpr std::size_t TemporaryNameFixedPart = 24;
// DELETE on the old target: a folder or access list that would refuse the
// replacement at the end refuses the run before any work instead.
constexpr DWORD HeldTargetAccess = GENERIC_READ | GENERIC_WRITE | READ_CONTROL | DELETE;

// Pipes, consoles and devices are no files to transform.
OwnedHandle KeepDiskFile(OwnedHandle file) {
  if (file && GetFileType(file.Get()) != FILE_TYPE_DISK) return {};
  return file;
}

OwnedHandle OpenFile(const std::wstring& path, DWORD access, DWORD disposition, DWORD attributes) {
  if (Fails(FileCall::Open)) return {};
  return KeepDiskFile(OwnedHandle(CreateFileW(path.c_str(), access, 0, nullptr, disposition, attributes, nullptr)));
}

bool IdentityOf(HANDLE handle, FileIdentity& identity, DWORD* attributes = nullptr) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity = {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  if (attributes) *attributes = info.dwFileAttributes;
  return true;
}

// The entry at `path` itself, a link not followed, for its attributes only: that passes any
// share mode, the program's own included.
OwnedHandle OpenEntry(const std::wstring& path, DWORD access) {
  return OwnedHandle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// A handle's file as the system names it now: "\\?\C:\..." or "\\?\UNC\...".
bool FinalPathOf(HANDLE handle, std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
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

bool SameInAnyCase(std::wstring_view one, std::wstring_view other) {
  return CompareStringOrdinal(one.data(), static_cast<int>(one.size()), other.data(), static_cast<int>(other.size()),
                              TRUE) == CSTR_EQUAL;
}

// A link the system shows as one: a symbolic link, a junction, a WSL link.
bool ShowsLink(HANDLE entry) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag);
}

// A link the system follows even for a handle of the entry itself, as Wine follows a Unix
// link: the file the handle has is named elsewhere than at `path` in the held `folder`.
bool FollowedLink(HANDLE entry, HANDLE folder, const std::wstring& path) {
  std::wstring file;
  std::wstring here;
  // Where the system cannot name them, only what it shows counts.
  if (!folder || !FinalPathOf(entry, file) || !FinalPathOf(folder, here)) return false;
  if (!here.ends_with(L'\\')) here += L'\\';
  const std::u16string given(path.begin(), path.end());
  // The system names a file by its long name, also where a short one was given.
  const std::u16string_view name = NameOf(given);
  const std::u16string longName(NameOf(SystemPath(given)));
  return !SameInAnyCase(file, here + std::wstring(name.begin(), name.end())) &&
         !SameInAnyCase(file, here + std::wstring(longName.begin(), longName.end()));
}

bool IsLink(HANDLE entry, HANDLE folder, const std::wstring& path) {
  return ShowsLink(entry) || FollowedLink(entry, folder, path);
}

// Whether `path` itself, a link not followed, is the file `expected`.
bool FileAtIs(const std::wstring& path, const FileIdentity& expected) {
  const OwnedHandle entry = OpenEntry(path, FILE_READ_ATTRIBUTES);
  if (!entry) return false;
  FileIdentity found;
  DWORD attributes = 0;
  return IdentityOf(entry.Get(), found, &attributes) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         found.volume == expected.volume && found.file == expected.file;
}

// Whether `path` in the held `folder` is still the link `expected`: itself where the system
// shows links, the file it leads to where the system follows it.
bool LinkAtIs(const std::wstring& path, HANDLE folder, const FileIdentity& expected) {
  const OwnedHandle entry = OpenEntry(path, FILE_READ_ATTRIBUTES);
  FileIdentity found;
  return entry && IdentityOf(entry.Get(), found) && found == expected && IsLink(entry.Get(), folder, path);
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
OwnedHandle HoldFolderOf(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  std::wstring folder = slash == std::u16string_view::npos ? std::wstring(L".") : Wide(path.substr(0, slash));
  if (folder.empty() || folder.back() == L':') folder += L'\\';
  // Attribute-only access would not take part in the share check that refuses a rename.
  return OwnedHandle(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

enum class Created {
  Yes,
  No,
  MarkRefused,  // the source's mark could not be put on it
};

// The temporary file is marked for deletion from its creation on, so that a
// killed program leaves nothing; it is held with share mode 0 until it is
// placed, so nobody can open it before it is complete.
Created CreateTemporary(TargetFileState& target, std::u16string_view targetPath) {
  const std::size_t slash = targetPath.find_last_of(u"\\/");
  const std::u16string_view folder =
      slash == std::u16string_view::npos ? std::u16string_view() : targetPath.substr(0, slash + 1);
  const std::u16string_view base = slash == std::u16string_view::npos ? targetPath : targetPath.substr(slash + 1);
  // The target's name gives way to the path limit.
  const std::size_t fixed = folder.size() + TemporaryNameFixedPart;
  const std::size_t room = MaxPathLength > fixed ? MaxPathLength - fixed : 0;
  // A new target gets the folder's inherited rights, as any saved file.
  SECURITY_ATTRIBUTES security{sizeof security,
                               target.privateSecurity.empty() ? nullptr : target.privateSecurity.data(), FALSE};
  const DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE | (target.held ? WRITE_DAC | WRITE_OWNER : 0);
  Created created = Created::No;
  TryTemporaryNames(base, std::min(room, TemporaryBaseLength), [&](std::u16string_view name) {
    const std::wstring path = Wide(std::u16string(folder) + std::u16string(name));
    OwnedHandle temporary;
    if (!Fails(FileCall::Open)) {
      temporary = KeepDiskFile(
          OwnedHandle(CreateFileW(path.c_str(), access, 0, &security, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr)));
    }
    if (!temporary) return GetLastError() == ERROR_FILE_EXISTS ? NameTry::Taken : NameTry::Failed;
    if (!win32::MarkNewFile(temporary.Get(), path, target.zoneMark, target.zoneMarkApart)) {
      // Through its handle: by its name, whatever took the name meanwhile would go.
      if (!win32::SetDeletionMark(temporary.Get(), true)) {
        temporary.Reset();
        DeleteFileW(path.c_str());
      }
      created = Created::MarkRefused;
      return NameTry::Failed;
    }
    if (Fails(FileCall::DeletionMark) || !win32::SetDeletionMark(temporary.Get(), true)) {
      // Where the mark is not to be had the file is still empty: it goes by its name.
      temporary.Reset();
      DeleteFileW(path.c_str());
      return NameTry::Failed;
    }
    target.temporary = std::move(temporary);
    target.finalPath = targetPath;
    created = Created::Yes;
    return NameTry::Made;
  });
  return created;
}

bool StillHeldAtItsName(const TargetFileState& target, HANDLE folder) {
  if (Fails(FileCall::Identity, ERROR_FILE_NOT_FOUND)) return false;
  const std::wstring path = Wide(target.finalPath);
  return target.linkAtName ? LinkAtIs(path, folder, target.kept) : FileAtIs(path, target.kept);
}

// Removes a link the system follows even for a handle of the entry itself (Wine): deleting
// through that handle would delete the file the link leads to. An empty file of the run's own
// takes the link's place, as a result would, and goes by its own handle.
bool RemoveFollowedLink(const std::wstring& path, HANDLE folder, const FileIdentity& expected) {
  TargetFileState empty;
  if (CreateTemporary(empty, std::u16string(path.begin(), path.end())) != Created::Yes) return false;
  DWORD error = 0;
  const bool moved = win32::MoveIntoPlace(
      empty.temporary.Get(), path, true, [&] { return LinkAtIs(path, folder, expected); }, error);
  // Placed or not, it goes as its handle closes.
  return win32::SetDeletionMark(empty.temporary.Get(), true) && moved;
}

}  // namespace

FilePlace::FilePlace() : state_(std::make_unique<FilePlaceState>()) {}

FilePlace::~FilePlace() = default;

bool FilePlace::IsHeld() const { return state_->folder && !state_->path.empty(); }

std::u16string FilePlace::Name() const {
  const std::u16string& path = state_->path;
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

void FilePlace::Release() {
  state_->folder.Reset();
  state_->path.clear();
}

PadFile::PadFile() : state_(std::make_unique<PadFileState>()) {}

PadFile::~PadFile() { Close(); }

bool PadFile::IsOpen() const { return static_cast<bool>(state_->file); }

bool PadFile::OpenForReading(std::u16string_view path) {
  Close();
  // Windows would open the file without the name's trailing dots or blanks: another file.
  if (path.empty() || path.back() == u'.' || path.back() == u' ') return false;
  state_->file = OpenFile(Wide(path), GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (!IsOpen()) return false;
  // What lies beside the file is found through its folder, never by the path's text alone.
  place_.state_->folder = HoldFolderOf(path);
  if (!place_.state_->folder) {
    Close();
    return false;
  }
  place_.state_->path = path;
  return true;
}

bool PadFile::OpenBeside(const FilePlace& place, std::u16string_view suffix) {
  Close();
  if (!place.IsHeld()) return false;
  state_->file = OpenFile(Wide(place.state_->path) + Wide(suffix), GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  return IsOpen();
}

bool PadFile::Identity(FileIdentity& identity) const { return IsOpen() && IdentityOf(state_->file.Get(), identity); }

bool PadFile::DownloadedFrom(std::u16string& address) const {
  address.clear();
  std::string mark;
  if (!IsOpen() || !win32::ReadZoneMark(state_->file.Get(), Wide(place_.state_->path), mark)) return false;
  bool downloaded = false;
  std::size_t start = 0;
  while (start < mark.size()) {
    std::size_t end = mark.find('\n', start);
    if (end == std::string::npos) end = mark.size();
    std::string_view line(mark.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The Internet zone (3) and the Restricted Sites zone (4).
    if (line == "ZoneId=3" || line == "ZoneId=4") downloaded = true;
    if (line.starts_with("HostUrl=")) {
      line.remove_prefix(8);
      address = FromUtf8(line);
    }
    start = end + 1;
  }
  if (!downloaded) address.clear();
  return downloaded;
}

bool PadFile::IsSameFile(const PadFile& other) const {
  FileIdentity mine;
  FileIdentity theirs;
  return IsOpen() && other.IsOpen() && IdentityOf(state_->file.Get(), mine) &&
         IdentityOf(other.state_->file.Get(), theirs) && mine.volume == theirs.volume && mine.file == theirs.file;
}

std::int64_t PadFile::Size() const {
  LARGE_INTEGER size{};
  if (!IsOpen() || !GetFileSizeEx(state_->file.Get(), &size)) return -1;
  return size.QuadPart;
}

std::int64_t PadFile::Read(std::byte* buffer, std::size_t count) {
  if (Fails(FileCall::Read)) return -1;
  std::size_t done = 0;
  while (done < count) {
    const DWORD request = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(state_->file.Get(), buffer + done, request, &got, nullptr)) return -1;
    if (got == 0) break;
    done += got;
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t PadFile::ReadAt(std::int64_t offset, std::byte* buffer, std::size_t count) {
  const HANDLE file = state_->file.Get();
  LARGE_INTEGER here{};
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  if (!SetFilePointerEx(file, LARGE_INTEGER{}, &here, FILE_CURRENT) ||
      !SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
    return -1;
  }
  const std::int64_t done = Read(buffer, count);
  return SetFilePointerEx(file, here, nullptr, FILE_BEGIN) ? done : -1;
}

void PadFile::Close() {
  state_->file.Reset();
  place_.Release();
}

TargetFile::TargetFile() : state_(std::make_unique<TargetFileState>()) {}

TargetFile::~TargetFile() { Discard(); }

bool TargetFile::Open(std::u16string_view targetPath, const PadFile* besides, OriginTaken origin) {
  Discard();
  place_.Release();
  TargetFileState& target = *state_;
  target.newOnly = false;
  nameTaken_ = false;
  originNotCarried_ = false;
  diskFull_ = false;
  nameSwapped_ = false;
  if (targetPath.empty() || NameWindowsWouldChange(targetPath)) return false;
  const std::wstring name = Wide(targetPath);
  place_.state_->folder = HoldFolderOf(targetPath);
  if (!place_.state_->folder) return false;
  place_.state_->path = targetPath;

  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // A folder, or a link to one (a junction): Windows moves no file over a folder's entry.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return false;
    bool link = false;
    {
      const OwnedHandle entry = OpenEntry(name, FILE_READ_ATTRIBUTES);
      if (!entry || !IdentityOf(entry.Get(), target.kept)) return false;
      link = IsLink(entry.Get(), place_.state_->folder.Get(), name);
    }
    target.existed = true;
    if (link) {
      // Replaced by the result, never written through: whoever put it there chose where it
      // leads. The result is a new file, as there is none to take rights from.
      target.linkAtName = true;
      throughLink_ = true;
      if (!OpenEntry(name, DELETE)) {
        Discard();
        return false;
      }
    } else {
      // Share mode 0 refuses a file held by anyone; write access refuses a read-only one.
      target.held = OpenFile(name, HeldTargetAccess, OPEN_EXISTING, 0);
      FileIdentity held;
      // The replacement is the user's alone until it is complete; it gets the old
      // target's rights, as they are then, at the end.
      if (!target.held || !IdentityOf(target.held.Get(), held) || held != target.kept ||
          !win32::PrivateSecurity(target.privateSecurity)) {
        Discard();
        return false;
      }
    }
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  if (besides && besides->IsOpen() &&
      !win32::ReadZoneMark(besides->state_->file.Get(), Wide(besides->place_.state_->path), target.zoneMark)) {
    originNotCarried_ = true;
    Discard();
    return false;
  }
  if (origin == OriginTaken::ZoneOnly) target.zoneMark = win32::ZoneOnly(target.zoneMark);
  const Created created = CreateTemporary(target, targetPath);
  if (created == Created::Yes) return true;
  originNotCarried_ = created == Created::MarkRefused;
  Discard();
  return false;
}

bool TargetFile::OpenBeside(const FilePlace& place, std::u16string_view suffix) {
  Discard();
  place_.Release();
  return place.IsHeld() && Open(place.state_->path + std::u16string(suffix));
}

bool TargetFile::OpenNew(std::u16string_view path) {
  Discard();
  place_.Release();
  TargetFileState& target = *state_;
  target.newOnly = true;
  nameTaken_ = false;
  originNotCarried_ = false;
  diskFull_ = false;
  nameSwapped_ = false;
  if (path.empty() || NameWindowsWouldChange(path)) return false;
  if (GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
    nameTaken_ = true;
    return false;
  }
  if (GetLastError() != ERROR_FILE_NOT_FOUND || !win32::PrivateSecurity(target.privateSecurity)) return false;
  if (CreateTemporary(target, path) == Created::Yes) return true;
  Discard();
  return false;
}

void TargetFile::TakeOriginFrom(const PadFile&) {}

bool TargetFile::Write(const std::byte* buffer, std::size_t count) {
  if (Fails(FileCall::Write, ERROR_WRITE_FAULT)) return false;
  std::size_t done = 0;
  while (done < count) {
    const DWORD request = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(state_->temporary.Get(), buffer + done, request, &put, nullptr) || put == 0) {
      const DWORD error = GetLastError();
      diskFull_ = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
      return false;
    }
    done += put;
  }
  return true;
}

// The rights are taken from the old target now, not when it was opened: a change made to it
// during a long run counts. The file is still held with share mode 0, so the wider rights
// open it to nobody before it is in place.
CommitResult TargetFile::Commit(bool (*cancelled)(), const std::function<bool()>& beforePlacing) {
  TargetFileState& target = *state_;
  if (!target.temporary || target.placed) return CommitResult::NotPlaced;
  const HANDLE placed = target.temporary.Get();
  // A link at the name gives nothing: the result is a new file.
  if (!win32::CarryOverRights(target.held.Get(), placed) || Fails(FileCall::Flush) || !FlushFileBuffers(placed) ||
      (cancelled && cancelled()) || (beforePlacing && !beforePlacing())) {
    Discard();
    return CommitResult::NotPlaced;
  }
  win32::MarkAtName markBefore;
  if (!target.newOnly && !win32::MarkTheName(placed, Wide(target.finalPath), target.held.Get(), target.zoneMark,
                                             target.zoneMarkApart, markBefore)) {
    originNotCarried_ = true;
    Discard();
    return CommitResult::NotPlaced;
  }
  // Windows cannot replace a file that is held open, even by this program, so
  // the hold ends only here.
  target.held.Reset();
  DWORD error = 0;
  if (!win32::MoveIntoPlace(
          placed, Wide(target.finalPath), target.existed,
          [this, &target] { return StillHeldAtItsName(target, place_.state_->folder.Get()); }, error)) {
    nameTaken_ = target.newOnly && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS);
    win32::RestoreMarkAtName(markBefore);
    Discard();
    return CommitResult::NotPlaced;
  }
  // From here on the handle is the result's: it is flushed and, for an empty
  // result, removed through it, never reopened by a name a scanner may hold.
  target.placed = true;
  target.existed = false;
  const bool flushed = !Fails(FileCall::Flush) && FlushFileBuffers(placed);
  // Not every file system lets a folder be opened for writing; where it does, its entry is flushed too.
  const OwnedHandle folder(CreateFileW(FolderOf(Wide(target.finalPath)).c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (folder) FlushFileBuffers(folder.Get());
  return flushed ? CommitResult::Placed : CommitResult::PlacedNotFlushed;
}

bool TargetFile::RemovePlaced() {
  TargetFileState& target = *state_;
  if (!target.temporary || !target.placed) return false;
  const HANDLE placed = target.temporary.Get();
  FileIdentity identity;
  if (!IdentityOf(placed, identity) || Fails(FileCall::Identity, ERROR_FILE_NOT_FOUND) ||
      !FileAtIs(Wide(target.finalPath), identity) || Fails(FileCall::Delete) || !win32::SetDeletionMark(placed, true)) {
    return false;
  }
  const std::wstring markApart = target.zoneMarkApart ? win32::ZoneMarkPathOf(placed) : std::wstring();
  target.temporary.Reset();
  target.placed = false;
  if (!markApart.empty()) DeleteFileW(markApart.c_str());
  return true;
}

void TargetFile::Discard() {
  TargetFileState& target = *state_;
  // Not yet placed: the mark set at its creation takes it away as the handle closes.
  if (target.temporary && !target.placed && !Fails(FileCall::Delete)) {
    win32::SetDeletionMark(target.temporary.Get(), true);
  }
  target.temporary.Reset();
  target.held.Reset();
  target.existed = false;
  target.linkAtName = false;
  target.privateSecurity.clear();
  target.zoneMark.clear();
  target.zoneMarkApart = false;
  target.placed = false;
  throughLink_ = false;
}

BesideEntry LookBeside(const FilePlace& place, std::u16string_view suffix) {
  BesideEntry entry;
  if (!place.IsHeld()) return entry;
  const std::wstring path = Wide(place.state_->path) + Wide(suffix);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Only a name that is surely free counts as nothing there.
    const DWORD error = GetLastError();
    entry.present = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    return entry;
  }
  entry.present = true;
  const OwnedHandle found = OpenEntry(path, FILE_READ_ATTRIBUTES);
  if (!found) return entry;
  const bool known = IdentityOf(found.Get(), entry.identity);
  entry.removable = known && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
  entry.link = IsLink(found.Get(), place.state_->folder.Get(), path);
  return entry;
}

// Through a handle of the entry itself, so that nothing that took the name meanwhile goes.
bool RemoveBeside(const FilePlace& place, std::u16string_view suffix, const FileIdentity& expected) {
  if (!place.IsHeld()) return false;
  const std::wstring path = Wide(place.state_->path) + Wide(suffix);
  OwnedHandle found = OpenEntry(path, DELETE | FILE_READ_ATTRIBUTES);
  if (!found) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  FileIdentity identity;
  if (!IdentityOf(found.Get(), identity) || identity != expected || Fails(FileCall::Delete)) return false;
  const HANDLE folder = place.state_->folder.Get();
  if (!ShowsLink(found.Get()) && FollowedLink(found.Get(), folder, path)) {
    // Nothing of the file it leads to may stay open: Wine moves nothing over a link to an open file.
    found.Reset();
    return RemoveFollowedLink(path, folder, expected);
  }
  return win32::SetDeletionMark(found.Get(), true);
}

std::int64_t SizeOfFileAt(std::u16string_view path) {
  while (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) path.remove_suffix(1);
  if (path.empty()) return -1;
  // Windows would find the file without the name's trailing dots or blanks: another file.
  const std::u16string_view name = path.substr(path.find_last_of(u"\\/") + 1);
  if (name != u"." && name != u".." && (name.back() == u'.' || name.back() == u' ')) return -1;
  // FindFirstFileW takes these as a pattern and would find some other file.
  if (path.find_first_of(u"*?<>|\"") != std::u16string_view::npos) return -1;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(Wide(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return -1;
  FindClose(search);
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -2;
  return (static_cast<std::int64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

void WipeMemory(void* memory, std::size_t size) { SecureZeroMemory(memory, size); }

}  // namespace kelvaris
