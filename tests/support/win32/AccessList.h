// A file's access list as SDDL text, to read and to set, and the SID of this process's user.
#pragma once

#include <filesystem>
#include <string>

namespace kelvaris::test {

// "D:P(A;;FA;;;S-1-5-...)"; "(unreadable)" where it cannot be read.
std::wstring AccessListOf(const std::filesystem::path& path);

bool SetAccessList(const std::filesystem::path& path, const std::wstring& sddl);

// "S-1-5-21-..."
std::wstring UserSid();

}  // namespace kelvaris::test
