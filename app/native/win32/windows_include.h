// <windows.h> for the sources of this backend. Include it after app/native/platform.h (and anything
// that includes that): <windows.h> defines A/W macros under names that the native interface also uses
// for its members (CreateWindow, MessageBox, PeekMessage, RegOpenKeyEx, ...). Those macros are taken
// back here, so a member call keeps its name; the Windows functions are called by their W (or A) names.
// Its constants (WM_CLOSE, MB_OK, ...) stay macros with the same values as the interface's.
#pragma once

// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
// clang-format on

#undef CreateWindow
#undef SetWindowText
#undef GetWindowText
#undef PostMessage
#undef PeekMessage
#undef DispatchMessage
#undef MessageBox
#undef RegOpenKeyEx
#undef RegCreateKeyEx
#undef RegQueryValueEx
#undef RegSetValueEx
