// Who may use a result: the protected access list it is made with, and what it takes of the
// file it replaces (access list, owner, hidden and system attributes).
#pragma once

#include <windows.h>

#include <string>

namespace kelvaris::win32 {

// A protected list for the user and SYSTEM, whatever the folder passes on, self-relative: a
// key keeps it for good, a replacement until it is complete.
bool PrivateSecurity(std::string& security);

// Gives `result` what `old` (the file it replaces, or none for a new target) has now: its
// access list as it stands, its inherited entries and its protection included, its owner where
// this process may set it (with the restore privilege), and its hidden and system attributes.
// A new target looks as a newly created file does.
bool CarryOverRights(HANDLE old, HANDLE result);

}  // namespace kelvaris::win32
