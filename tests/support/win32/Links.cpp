/*
 * Makes and removes links of each Windows kind for the tests. Under Wine a Unix link is made and
 * removed by the host's ln and rm through RunHostProgram, which returns without waiting, so
 * WaitForName polls until the name appears or goes. A Windows symbolic link is judged by the
 * attributes at the link, and a junction is set on a fresh empty folder by writing a mount-point
 * reparse buffer. LinksMade removes the links a test recorded, and only them.
 */
#include "support/win32/Links.h"

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

// The mount point's part of REPARSE_DATA_BUFFER, which the SDK keeps to the driver kit.
struct MountPointData {
  ULONG ReparseTag;
  USHORT ReparseDataLength;
  USHORT Reserved;
  USHORT SubstituteNameOffset;
  USHORT SubstituteNameLength;
  USHORT PrintNameOffset;
  USHORT PrintNameLength;
  WCHAR PathBuffer[1];
};

// Starts a program of the host in `folder`. Wine neither waits for a Unix program nor reports
// its exit status, so the caller waits for what it makes.
bool RunHostProgram(std::wstring commandLine, const fs::path& folder) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // CreateProcessW may write into the command line, hence the copy taken by value; the working
  // folder lets the command use bare file names.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, folder.c_str(),
                      &startup, &started)) {
    return false;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// Until something is at `path` (or nothing, `there` false), for a generous while.
bool WaitForName(const fs::path& path, bool there) {
  for (int tries = 0; tries < 1000; ++tries) {
    if ((GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) == there) return true;
    Sleep(10);
  }
  return false;
}

}  // namespace

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool MakeUnixLink(const fs::path& link, const fs::path& to) {
  if (!UnderWine()) return false;
  // Relative to the link's folder: a link dir/lnk to dir/echt/innen gets the target "echt/innen".
  const std::wstring text = to.lexically_relative(link.parent_path()).generic_wstring();
  if (!RunHostProgram(L"Z:\\usr\\bin\\ln -s " + Quoted(text) + L" " + Quoted(link.filename().wstring()),
                      link.parent_path())) {
    return false;
  }
  return WaitForName(link, true);
}

bool MakeSymbolicLink(const fs::path& link, const fs::path& to) {
  // The return value is not relied on; only a reparse point actually at the link's name counts as
  // made.
  CreateSymbolicLinkW(link.c_str(), to.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool MakeJunction(const fs::path& link, const fs::path& folder) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder, and OPEN_REPARSE_POINT opens the folder
  // itself.
  const HANDLE made = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  bool set = false;
  if (made != INVALID_HANDLE_VALUE) {
    const std::wstring substitute = L"\\??\\" + folder.wstring();
    const std::wstring print = folder.wstring();
    const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<std::byte> buffer(offsetof(MountPointData, PathBuffer) + names);
    auto* data = reinterpret_cast<MountPointData*>(buffer.data());
    data->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
    // Counted from SubstituteNameOffset on: the 8 bytes before it are left out, PathBuffer starts
    // at 16, so 16 + 28 = 44 bytes give 36; SubstituteNameOffset stays 0 from the zeroed vector.
    data->ReparseDataLength = static_cast<USHORT>(buffer.size() - offsetof(MountPointData, SubstituteNameOffset));
    data->SubstituteNameLength = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
    data->PrintNameOffset = static_cast<USHORT>((substitute.size() + 1) * sizeof(wchar_t));
    data->PrintNameLength = static_cast<USHORT>(print.size() * sizeof(wchar_t));
    std::memcpy(data->PathBuffer, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(data->PathBuffer + substitute.size() + 1, print.c_str(), (print.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    set = DeviceIoControl(made, FSCTL_SET_REPARSE_POINT, data, static_cast<DWORD>(buffer.size()), nullptr, 0, &returned,
                          nullptr);
    CloseHandle(made);
  }
  // A failed junction leaves no empty folder behind.
  if (!set) RemoveDirectoryW(link.c_str());
  return set;
}

LinksMade::~LinksMade() {
  for (const fs::path& link : links_) {
    if (UnderWine()) {
      if (RunHostProgram(L"Z:\\usr\\bin\\rm -f " + Quoted(link.filename().wstring()), link.parent_path())) {
        WaitForName(link, false);
      }
      continue;
    }
    // Windows removes a link itself, never what it leads to.
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    // A link that shows as a folder goes by RemoveDirectoryW, every other by DeleteFileW; a name
    // already gone is skipped.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      RemoveDirectoryW(link.c_str());
    } else {
      DeleteFileW(link.c_str());
    }
  }
}

}  // namespace kelvaris::test
