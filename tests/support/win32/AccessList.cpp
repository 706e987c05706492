/*
 * Reads and writes a file's discretionary access list as SDDL text and reads the current user's
 * SID, freeing every system-allocated buffer with LocalFree. Each function reports failure by its
 * return value: "(unreadable)", false or an empty string.
 */
#include "support/win32/AccessList.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace kelvaris::test {

std::wstring AccessListOf(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Only the DACL is requested; the owner, group and list pointers stay null and the whole
  // descriptor comes back in one block that LocalFree releases.
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return L"(unreadable)";
  }
  LPWSTR text = nullptr;
  std::wstring result = L"(unreadable)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    result = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return result;
}

bool SetAccessList(const std::filesystem::path& path, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  const bool set = SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
  LocalFree(descriptor);
  return set;
}

std::wstring UserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  // Room for TOKEN_USER plus the largest possible SID, so one GetTokenInformation call suffices.
  alignas(TOKEN_USER) char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const bool read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  // The token can be closed before the conversion: the SID lies in buffer, not in the token.
  CloseHandle(token);
  LPWSTR sid = nullptr;
  if (!read || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) return {};
  std::wstring text = sid;
  LocalFree(sid);
  return text;
}

}  // namespace kelvaris::test
