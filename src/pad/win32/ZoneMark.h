// Windows' "Mark of the Web" (the Zone.Identifier stream): where a file came from, for Office's
// Protected View, SmartScreen and Explorer's warnings. A result carries its source's mark, never
// the one of the file it replaces: the mark tells where the content came from.
#pragma once

#include <windows.h>

#include <string>

namespace kelvaris::win32 {

// False only where a mark is there and cannot be read; `mark` is empty where there is none.
// `openedPath` is the path `file` was opened by, asked where the system cannot name the file
// from its handle: held with share mode 0 in a held folder, it still names the same file.
bool ReadZoneMark(HANDLE file, const std::wstring& openedPath, std::string& mark);

// The mark's zone alone ("[ZoneTransfer]", "ZoneId=N"), without the addresses; empty where it has none.
std::string ZoneOnly(const std::string& mark);

// Puts `mark` on the new temporary file `temporary` (named `name`) before its deletion mark
// (NTFS opens no stream of a file that is to be deleted), so it travels with the move and the
// result never has its name without it. Where streams stay behind at a move (Wine), `apart`
// says so: the mark is then put at the target's name right before the move (MarkTheName).
// False where a file system that keeps streams refuses it; one without streams (FAT) keeps no
// mark at all, and `mark` is emptied.
bool MarkNewFile(HANDLE temporary, const std::wstring& name, std::string& mark, bool& apart);

// The mark at a target's name before MarkTheName changed it, for a move that fails.
struct MarkAtName {
  std::wstring path;  // the name's; empty where nothing was changed
  bool had = false;
  std::string old;
};

// Right before `temporary` moves to `finalPath`, over `oldTarget` where one is held: where
// streams stay behind at a move (Wine), the result's mark is put at the name now, and an old
// mark kept apart there goes where the result has none, so that the result never has its name
// with another mark or none. False where that is refused; the name's mark is then as it was.
bool MarkTheName(HANDLE temporary, const std::wstring& finalPath, HANDLE oldTarget, const std::string& mark, bool apart,
                 MarkAtName& saved);

// After a move that failed: the name's mark as it was before MarkTheName.
void RestoreMarkAtName(const MarkAtName& saved);

// The path of the mark of `file` where it is kept apart from the file (Wine), so that it can go
// with the file; empty where the file's path is not to be had.
std::wstring ZoneMarkPathOf(HANDLE file);

}  // namespace kelvaris::win32
