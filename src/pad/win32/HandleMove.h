// The result's way into place on Windows: it is moved through its own handle, so the move
// cannot reach another file put at the temporary name, and it is marked for deletion at every
// moment it is not in place, so a killed program leaves nothing.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace kelvaris::win32 {

// A file marked so goes when its last handle closes, also when the program is
// killed; the mark can be taken back until then.
bool SetDeletionMark(HANDLE file, bool marked);

// Moves `temporary` to `finalName`: over the file there when `replace` is set, while
// `stillThere` says the name still holds the file the run began with (each try asks again,
// so a file saved there meanwhile is never replaced); otherwise only while the name is free.
// A move refused by a scanner or indexer that holds the old target is tried again for a
// while. `error` is the last error of the last try.
bool MoveIntoPlace(HANDLE temporary, const std::wstring& finalName, bool replace,
                   const std::function<bool()>& stillThere, DWORD& error);

}  // namespace kelvaris::win32
