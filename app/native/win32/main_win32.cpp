// The Windows entry: builds the Win32 backend and runs one whole process of the program on it.

// The native interface first: <windows.h> would otherwise rewrite its member names and constants.
#include <exception>
#include <memory>
#include <string>

#include "app/native/win32/win32_platform.h"
#include "app/program.h"
#include "app/toolkit/text.h"

// Last of all: see there.
#include "app/native/win32/windows_include.h"

namespace {

// The program reports its own errors; this is only for what escapes it (no memory for the
// report, say), so the process still ends with a word instead of an abort.
void ReportEscaped(const char* what) noexcept {
  try {
    const std::u16string u = text::ToUtf16(std::string(what) + ".");
    const std::wstring w(u.begin(), u.end());
    MessageBoxW(nullptr, w.c_str(), L"Whirligo KABLOOEY", MB_OK | MB_ICONSTOP);
  } catch (...) {
  }
}

}  // namespace

// All four arguments are ignored; the exit code is always 0.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  try {
    const std::unique_ptr<native::Platform> platform = win32::MakePlatform(instance);
    return program::RunProcess(*platform);
  } catch (const std::exception& e) {
    ReportEscaped(e.what());
  } catch (...) {
    ReportEscaped("Unexpected error");
  }
  return 0;
}
