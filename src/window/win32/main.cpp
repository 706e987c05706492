/*
 * The Windows program's entry point, which hands the whole run to RunKelvaris.
 */
#include <windows.h>

#include "window/win32/EventLoop.h"

// The arguments are unused; RunKelvaris's result becomes the exit code.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return kelvaris::RunKelvaris(); }
