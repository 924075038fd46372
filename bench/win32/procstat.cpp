// procstat.exe: the Windows-side figures of bench/run-bench.sh, taken from inside the same Wine prefix (or on
// Windows). Output: UTF-8 `key=value` lines with LF ends on stdout; errors as one `procstat: ...` line on stderr.
// Exit codes: 0 done, 1 bad arguments, 2 timed out / not found, 3 the operation failed.
//
//   procstat mem (--pid P | --exe-name N)
//       GetProcessMemoryInfo and GetProcessTimes of that process (P is a Windows process id; N an exe file
//       name, which must name exactly one running process):
//       pid exe threads peak_working_set working_set pagefile_usage peak_pagefile_usage private_usage
//       page_faults handles user_ms kernel_ms (bytes, milliseconds)
//
//   procstat launch-box <exe> [--timeout ms] [--keep]
//       Starts <exe> with CreateProcessW and polls (Sleep(1) between polls) for a visible top-level dialog-class
//       window (#32770, what MessageBox makes) of that process; then ends the process with TerminateProcess
//       unless --keep. The clock starts just before CreateProcessW, so this program's own start-up is not in
//       the figure; Wine's process creation, the target's loading and initialisation and its box are.
//       pid launch_us box_us polls poll_mean_us box exit_ms
//       (launch_us: CreateProcessW's own duration; box_us: from before CreateProcessW to the box seen visible.)
//
// Built for the GUI subsystem, like robot.exe: under Wine a console program also starts a conhost.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include "tests/e2e/tool_io.h"

#include <cwchar>
#include <cwctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace tool;

std::string hex(ULONG_PTR v) {
  std::string s;
  do {
    s.insert(s.begin(), "0123456789abcdef"[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return "0x" + s;
}

// --- arguments --------------------------------------------------------------------------------------------

struct Args {
  std::vector<std::wstring> pos;
  std::vector<std::pair<std::wstring, std::wstring>> opts;

  const std::wstring* get(std::wstring_view name) const {
    for (const auto& [k, v] : opts)
      if (k == name) return &v;
    return nullptr;
  }
  bool has(std::wstring_view name) const { return get(name) != nullptr; }
};

Args parse_args(int argc, wchar_t** argv, int first) {
  Args a;
  for (int i = first; i < argc; ++i) {
    const std::wstring s = argv[i];
    if (s.rfind(L"--", 0) == 0) {
      if (s == L"--keep") {
        a.opts.emplace_back(s, L"");
        continue;
      }
      if (i + 1 >= argc) fail(kExitUsage, "option " + utf8(s) + " needs a value");
      a.opts.emplace_back(s, argv[++i]);
    } else {
      a.pos.push_back(s);
    }
  }
  return a;
}

unsigned long number(const std::wstring& s, const char* what) {
  wchar_t* end = nullptr;
  const unsigned long v = std::wcstoul(s.c_str(), &end, 0);
  if (s.empty() || end == s.c_str() || *end != L'\0') fail(kExitUsage, std::string(what) + ": not a number: " + utf8(s));
  return v;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

struct ProcessEntry {
  DWORD pid = 0;
  DWORD threads = 0;
  std::wstring exe;
};

std::vector<ProcessEntry> processes() {
  std::vector<ProcessEntry> out;
  const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) fail(kExitFailed, "CreateToolhelp32Snapshot failed");
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) out.push_back({e.th32ProcessID, e.cntThreads, e.szExeFile});
  CloseHandle(snap);
  return out;
}

ULONGLONG filetime_100ns(const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

// --- verbs ----------------------------------------------------------------------------------------------

int verb_mem(const Args& a) {
  const std::wstring* pid_arg = a.get(L"--pid");
  const std::wstring* name_arg = a.get(L"--exe-name");
  if ((pid_arg == nullptr) == (name_arg == nullptr)) fail(kExitUsage, "usage: mem (--pid P | --exe-name N)");
  ProcessEntry target;
  int matches = 0;
  for (const ProcessEntry& p : processes()) {
    const bool hit = pid_arg ? p.pid == number(*pid_arg, "--pid") : same_name(p.exe, *name_arg);
    if (hit) {
      target = p;
      ++matches;
    }
  }
  if (matches == 0) fail(kExitTimeout, "no such process");
  if (matches > 1) fail(kExitUsage, std::to_string(matches) + " processes named " + utf8(*name_arg));

  const HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, target.pid);
  if (h == nullptr) fail(kExitFailed, "OpenProcess failed: " + std::to_string(GetLastError()));
  PROCESS_MEMORY_COUNTERS_EX m{};
  m.cb = sizeof m;
  const BOOL mem_ok = GetProcessMemoryInfo(h, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m);
  FILETIME created{}, exited{}, kernel{}, user{};
  const BOOL times_ok = GetProcessTimes(h, &created, &exited, &kernel, &user);
  DWORD handles = 0;
  const BOOL handles_ok = GetProcessHandleCount(h, &handles);
  CloseHandle(h);
  if (!mem_ok) fail(kExitFailed, "GetProcessMemoryInfo failed: " + std::to_string(GetLastError()));

  emit("pid", target.pid);
  emit("exe", utf8(target.exe));
  emit("threads", target.threads);
  emit("peak_working_set", m.PeakWorkingSetSize);
  emit("working_set", m.WorkingSetSize);
  emit("pagefile_usage", m.PagefileUsage);
  emit("peak_pagefile_usage", m.PeakPagefileUsage);
  emit("private_usage", m.PrivateUsage);
  emit("page_faults", m.PageFaultCount);
  if (handles_ok) emit("handles", handles);
  if (times_ok) {
    emit("user_ms", filetime_100ns(user) / 10000);
    emit("kernel_ms", filetime_100ns(kernel) / 10000);
  }
  return 0;
}

// A visible top-level window of the dialog class belonging to that process.
HWND find_box(DWORD pid) {
  for (HWND h = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); h != nullptr;
       h = FindWindowExW(nullptr, h, L"#32770", nullptr)) {
    DWORD owner_pid = 0;
    GetWindowThreadProcessId(h, &owner_pid);
    if (owner_pid == pid && IsWindowVisible(h)) return h;
  }
  return nullptr;
}

int verb_launch_box(const Args& a) {
  if (a.pos.size() != 1) fail(kExitUsage, "usage: launch-box <exe> [--timeout ms] [--keep]");
  const unsigned long timeout_ms = a.has(L"--timeout") ? number(*a.get(L"--timeout"), "--timeout") : 20000;
  std::wstring cmd = L"\"" + a.pos[0] + L"\"";

  LARGE_INTEGER freq, t0, t_created, t_now;
  QueryPerformanceFrequency(&freq);
  const auto us = [&](const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    return static_cast<unsigned long long>((to.QuadPart - from.QuadPart) * 1000000 / freq.QuadPart);
  };

  STARTUPINFOW si{};
  si.cb = sizeof si;
  // No standard handles for the child: it must not hold our stdout open (a caller reading it to the end would
  // wait for the child too, with --keep).
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nullptr;
  PROCESS_INFORMATION pi{};
  QueryPerformanceCounter(&t0);
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    fail(kExitFailed, "CreateProcessW failed: " + std::to_string(GetLastError()));
  QueryPerformanceCounter(&t_created);
  CloseHandle(pi.hThread);

  unsigned long long polls = 0;
  HWND box = nullptr;
  for (;;) {
    ++polls;
    box = find_box(pi.dwProcessId);
    QueryPerformanceCounter(&t_now);
    if (box != nullptr) break;
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
      CloseHandle(pi.hProcess);
      fail(kExitFailed, "the process ended without showing a box");
    }
    if (us(t0, t_now) / 1000 >= timeout_ms) {
      TerminateProcess(pi.hProcess, 1);
      CloseHandle(pi.hProcess);
      fail(kExitTimeout, "no box within " + std::to_string(timeout_ms) + " ms");
    }
    Sleep(1);
  }
  const unsigned long long box_us = us(t0, t_now);

  emit("pid", pi.dwProcessId);
  emit("launch_us", us(t0, t_created));
  emit("box_us", box_us);
  emit("polls", polls);
  emit("poll_mean_us", polls > 1 ? (box_us - us(t0, t_created)) / (polls - 1) : 0);
  emit("box", hex(reinterpret_cast<ULONG_PTR>(box)));
  if (!a.has(L"--keep")) {
    LARGE_INTEGER t_kill, t_gone;
    QueryPerformanceCounter(&t_kill);
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 10000);
    QueryPerformanceCounter(&t_gone);
    emit("exit_ms", us(t_kill, t_gone) / 1000);
  }
  CloseHandle(pi.hProcess);
  return 0;
}

int usage() {
  write_handle(STD_ERROR_HANDLE,
               "usage: procstat <verb> ...\n"
               "  mem (--pid P | --exe-name N)\n"
               "  launch-box <exe> [--timeout ms] [--keep]\n");
  return kExitUsage;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return usage();
  const std::wstring verb = argv[1];
  try {
    const Args a = parse_args(argc, argv, 2);
    if (verb == L"mem") return verb_mem(a);
    if (verb == L"launch-box") return verb_launch_box(a);
    return usage();
  } catch (const Failure& f) {
    write_handle(STD_ERROR_HANDLE, "procstat: " + utf8(verb) + ": " + f.message + "\n");
    return f.code;
  }
}
