// Names for screen readers where a control's window text cannot give one.
#pragma once

#include <windows.h>

namespace kelvaris {

// From now on `control` answers Microsoft Active Accessibility with this name and
// description; everything else comes from the system's standard object for it.
void GiveAccessibleName(HWND control, const wchar_t* name, const wchar_t* description);

}  // namespace kelvaris
