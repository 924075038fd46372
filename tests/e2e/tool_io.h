// Output and failure handling shared by our small Windows tools (robot.exe, bench/win32/procstat.exe):
// UTF-8 `key=value` lines on stdout, one line per value, and failures carried as exceptions to main.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace tool {

inline constexpr int kExitUsage = 1;
inline constexpr int kExitTimeout = 2;
inline constexpr int kExitFailed = 3;

struct Failure {
  int code;
  std::string message;
};

[[noreturn]] inline void fail(int code, std::string message) { throw Failure{code, std::move(message)}; }

inline std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Values stay on one line whatever the text holds, so bash can read them with `sed -n 's/^key=//p'`.
inline std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\x";
          out += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
          out += hex[static_cast<unsigned char>(c) & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Built for the GUI subsystem: under Wine a console program also starts a conhost, which doubles the cost of
// every call (~0.2 s against ~0.09 s). Started from a Windows console without redirection, such a program has
// no standard handles, so it borrows the parent's console.
inline HANDLE std_handle(DWORD which) {
  const HANDLE h = GetStdHandle(which);
  if (h != nullptr && h != INVALID_HANDLE_VALUE) return h;
  static const HANDLE console = [] {
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return INVALID_HANDLE_VALUE;
    return CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
  }();
  return console;
}

// WriteFile on the raw handle: no CRT text-mode CRs, no code-page conversion, bytes as they are.
inline void write_handle(DWORD which, const std::string& s) {
  const HANDLE h = std_handle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  size_t done = 0;
  while (done < s.size()) {
    DWORD n = 0;
    if (!WriteFile(h, s.data() + done, static_cast<DWORD>(s.size() - done), &n, nullptr) || n == 0) return;
    done += n;
  }
}

inline void emit(std::string_view key, std::string_view value) {
  std::string line(key);
  line += '=';
  line += escape(value);
  line += '\n';
  write_handle(STD_OUTPUT_HANDLE, line);
}
inline void emit(std::string_view key, std::wstring_view value) { emit(key, std::string_view(utf8(value))); }
inline void emit(std::string_view key, long long value) { emit(key, std::string_view(std::to_string(value))); }

}  // namespace tool
