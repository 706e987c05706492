// Windows' "Mark of the Web" (the Zone.Identifier stream): where a file came from, for Office's
// Protected View, SmartScreen and Explorer's warnings. A result carries its source's mark, never
// the one of the file it replaces: the mark tells where the content came from.
#pragma once

#include <windows.h>

#include <string>

namespace kelvaris::win32 {

// False only where a mark is there and cannot be read; `mark` is empty where there is none.
bool ReadZoneMark(HANDLE file, std::string& mark);

// Puts `mark` on the new temporary file `temporary` (named `name`) before its deletion mark
// (NTFS opens no stream of a file that is to be deleted), so it travels with the move and the
// result never has its name without it. Where streams stay behind at a move (Wine), `afterMove`
// says so: the mark is written once the result is in place. False where a file system that
// keeps streams refuses it; one without streams (FAT) keeps no mark at all, and `mark` is
// emptied.
bool MarkNewFile(HANDLE temporary, const std::wstring& name, std::string& mark, bool& afterMove);

// Once `placed` is in place: where streams stay behind at a move (Wine), the old target's mark
// is still at the name; the source's replaces it, or it goes.
void SettleZoneMark(HANDLE placed, const std::string& mark, bool afterMove);

// The path of the mark of `file` where it is kept apart from the file (Wine), so that it can go
// with the file; empty where the file's path is not to be had.
std::wstring ZoneMarkPathOf(HANDLE file);

}  // namespace kelvaris::win32
