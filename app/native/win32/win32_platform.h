// The Win32 backend: the native interface over user32, gdi32, shell32, advapi32 and kernel32.
//
// Only a factory is visible here. <windows.h> turns many of the interface's member names
// (CreateWindow, MessageBox, PeekMessage, RegOpenKeyEx, ...) and constants (WM_CLOSE, MB_OK, ...)
// into macros, so the class lives in the one source file that includes both, in a fixed order.
// Include this header (and everything that brings in app/native/platform.h) before <windows.h>.
#pragma once

#include <memory>

#include "app/native/platform.h"

namespace win32 {

// `instance` is the module's HINSTANCE (resources and window classes come from it).
std::unique_ptr<native::Platform> MakePlatform(void* instance);

}  // namespace win32
