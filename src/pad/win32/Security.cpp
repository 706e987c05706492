/*
 * Builds and copies file security on Windows, with each descriptor kept as a self-relative byte
 * string. PrivateSecurity makes a protected access list that gives full access to the current user
 * and SYSTEM. CarryOverRights gives a result the old target's owner, access list and hidden and
 * system bits. Without an old target, the result gets only the archive attribute.
 */
#include "pad/win32/Security.h"

#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "pad/win32/OwnedHandle.h"

namespace kelvaris::win32 {
namespace {

// What the target had that a replacement keeps; everything else starts afresh.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Frees what GetSecurityInfo and the SDDL conversion calls allocate with LocalAlloc.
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
  // The copy below holds the whole descriptor length, so the string stays usable after this block
  // frees the original.
  const LocalMemory owned(descriptor);
  security.assign(static_cast<const char*>(descriptor), GetSecurityDescriptorLength(descriptor));
  return true;
}

// Where this process may not set the owner, it stays the user.
bool ApplySecurity(HANDLE file, const std::string& security) {
  auto* descriptor = const_cast<char*>(security.data());
  // Only the access list has to succeed.
  if (!SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, descriptor)) return false;
  // The result of setting the owner is ignored, so a missing privilege leaves the current owner in
  // place.
  SetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, descriptor);
  return true;
}

}  // namespace

bool PrivateSecurity(std::string& security) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const OwnedHandle ownedToken(token);
  // Room for TOKEN_USER plus the largest possible SID, so a single call is always enough.
  alignas(TOKEN_USER) char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  LPWSTR sid = nullptr;
  if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
    return false;
  }
  const LocalMemory ownedSid(sid);
  // In SDDL, "D:P" is a protected DACL that inherits nothing, and FA grants full file access. The
  // entries are the user's SID and SY (SYSTEM).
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

bool CarryOverRights(HANDLE old, HANDLE result) {
  DWORD kept = 0;
  // A null `old` means a new target: nothing is copied, and `kept` stays 0.
  if (old) {
    BY_HANDLE_FILE_INFORMATION info{};
    std::string security;
    if (!GetFileInformationByHandle(old, &info) || Fails(FileCall::Rights) || !ReadSecurity(old, security) ||
        !ApplySecurity(result, security)) {
      return false;
    }
    kept = info.dwFileAttributes & KeptAttributes;
  }
  // A new target looks as a newly created file does; a replaced one stays hidden or system.
  FILE_BASIC_INFO basic{};
  // For example, an old file that was hidden and read-only gives archive plus hidden; the
  // read-only bit is dropped.
  basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE | kept;
  return !Fails(FileCall::Attributes) && SetFileInformationByHandle(result, FileBasicInfo, &basic, sizeof basic);
}

}  // namespace kelvaris::win32
