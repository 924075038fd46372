// The native interface's conformance cases (app/native/conformance) over the Win32 backend, with what
// only this backend can do: real input through SendInput, boxes read and answered from a second thread
// as a user would, the colour scheme changed with SetSysColors, messages sent and posted from other
// threads, the screen read with GetPixel.
// Run under Wine by the end-to-end tests (or on Windows). Prints "ok   - ...", "FAIL - ...: ..." or
// "n/a  - ...: why" per case and a summary; exit code 1 on any failure.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/native/conformance/conformance.h"
#include "app/native/platform.h"
#include "app/native/win32/win32_platform.h"
#include "app/toolkit/text.h"

// Last of all: see there.
#include "app/native/win32/windows_include.h"

namespace {

using conformance::BoxSeen;
using conformance::From;
using native::Handle;

std::string Utf8(const std::wstring& w) { return text::ToUtf8(std::u16string(w.begin(), w.end())); }

std::wstring Wide(const std::string& s) {
  const std::u16string u = text::ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

HWND ToHwnd(Handle h) { return reinterpret_cast<HWND>(h); }

// A second thread that waits for this process's message box, reads it and presses a button, as a user would.
class BoxUser {
 public:
  BoxUser(int answer, DWORD delayMs) : thread_([this, answer, delayMs] { Run(answer, delayMs); }) {}
  ~BoxUser() { Finish(); }
  BoxUser(const BoxUser&) = delete;
  BoxUser& operator=(const BoxUser&) = delete;
  BoxSeen Finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  static BOOL CALLBACK Find(HWND h, LPARAM lp) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    wchar_t cls[16] = {};
    GetClassNameW(h, cls, 16);
    if (pid == GetCurrentProcessId() && IsWindowVisible(h) && std::wstring(cls) == L"#32770") {
      *reinterpret_cast<HWND*>(lp) = h;
      return FALSE;
    }
    return TRUE;
  }
  void Run(int answer, DWORD delayMs) {
    const ULONGLONG deadline = GetTickCount64() + 5000;
    HWND box = nullptr;
    while (!stop_ && box == nullptr && GetTickCount64() < deadline) {
      EnumWindows(&BoxUser::Find, reinterpret_cast<LPARAM>(&box));
      if (box == nullptr) Sleep(10);
    }
    if (box == nullptr) return;
    const ULONGLONG pressAt = GetTickCount64() + delayMs;
    while (!stop_ && GetTickCount64() < pressAt) Sleep(10);
    if (stop_ || !IsWindow(box)) return;
    BoxSeen s;
    wchar_t buf[512] = {};
    GetDlgItemTextW(box, 0xFFFF, buf, 512);
    s.text = Utf8(buf);
    GetWindowTextW(box, buf, 512);
    s.caption = Utf8(buf);
    s.owner = reinterpret_cast<Handle>(GetWindow(box, GW_OWNER));
    s.seen = true;
    seen_ = s;
    // Posted: the box's own loop takes it.
    PostMessageW(GetDlgItem(box, answer), BM_CLICK, 0, 0);
  }
  std::atomic<bool> stop_{false};
  BoxSeen seen_;
  std::thread thread_;
};

class Win32Adapter final : public conformance::Adapter {
 public:
  explicit Win32Adapter(HINSTANCE instance)
      : platform_(win32::MakePlatform(instance)),
        underWine_(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr),
        thread_(GetCurrentThreadId()) {
    HKEY raw = nullptr;
    parentExisted_ = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Quillfenworks", 0, KEY_READ, &raw) == ERROR_SUCCESS;
    if (parentExisted_) RegCloseKey(raw);
    GetCursorPos(&pointer_);
  }
  ~Win32Adapter() override {
    Settle();
    // The pointer goes back where it was: the next program on this desktop may follow it.
    SetCursorPos(pointer_.x, pointer_.y);
    if (!parentExisted_) RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Quillfenworks");  // fails unless empty
  }
  Win32Adapter(const Win32Adapter&) = delete;
  Win32Adapter& operator=(const Win32Adapter&) = delete;

  std::string Name() const override { return underWine_ ? "win32-wine" : "win32-windows"; }
  native::Platform& Platform() override { return *platform_; }

  void Click(native::Point s) override {
    // Absolute coordinates land on the pixel when rounded up (measured on every pixel of a 1024 row).
    const int w = GetSystemMetrics(SM_CXSCREEN);
    const int h = GetSystemMetrics(SM_CYSCREEN);
    INPUT in[3] = {};
    for (INPUT& i : in) {
      i.type = INPUT_MOUSE;
      i.mi.dx = static_cast<LONG>((static_cast<long long>(s.x) * 65536 + w - 1) / w);
      i.mi.dy = static_cast<LONG>((static_cast<long long>(s.y) * 65536 + h - 1) / h);
    }
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
    in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
    SendInput(3, in, sizeof(INPUT));
  }

  void TypeKey(char key) override {
    const WORD vk = key == '\r' ? static_cast<WORD>(VK_RETURN) : static_cast<WORD>(key - 'a' + 'A');
    INPUT in[2] = {};
    for (INPUT& i : in) {
      i.type = INPUT_KEYBOARD;
      i.ki.wVk = vk;
      i.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    }
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
    // Windows routes input on a thread of its own, so the keys may not be in our queue yet when SendInput
    // returns (Wine queues them at once); the caller's next peek must find them. The focus is on this thread.
    const ULONGLONG deadline = GetTickCount64() + 2000;
    while ((HIWORD(GetQueueStatus(QS_KEY)) & QS_KEY) == 0 && GetTickCount64() < deadline) Sleep(1);
  }

  void AnswerNextBox(int answer, std::uint32_t afterMs) override { box_ = std::make_unique<BoxUser>(answer, afterMs); }
  BoxSeen LastBox() override {
    if (!box_) return {};
    const BoxSeen s = box_->Finish();
    box_.reset();
    return s;
  }

  void SetSysColor(int index, native::Color c) override {
    const INT element = index;
    const COLORREF value = static_cast<COLORREF>(c);
    SetSysColors(1, &element, &value);
  }

  void FromOutside(From how, Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                   std::uint32_t afterMs, std::shared_ptr<std::atomic<bool>> cancel) override {
    outside_.emplace_back([=] {
      const ULONGLONG at = GetTickCount64() + afterMs;
      while (GetTickCount64() < at && !(cancel && *cancel)) Sleep(5);
      if (cancel && *cancel) return;
      const HWND hwnd = ToHwnd(h);
      if (how == From::Post) {
        PostMessageW(hwnd, message, wParam, lParam);
      } else if (how == From::SendNotify) {
        SendNotifyMessageW(hwnd, message, wParam, lParam);
      } else {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_NORMAL, 5000, &ignored);
      }
    });
  }
  void Settle() override {
    for (std::thread& t : outside_) t.join();
    outside_.clear();
  }

  void RegPutForeignString(const std::string& path, const std::string& name, const std::string& value) override {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    const std::wstring v = Wide(value);
    RegSetValueExW(key, Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                   static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  void RegPutForeignDword(const std::string& path, const std::string& name, std::uint32_t value) override {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    const DWORD number = value;
    RegSetValueExW(key, Wide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);
  }
  void RegRemoveTree(const std::string& path) override { RegDeleteTreeW(HKEY_CURRENT_USER, Wide(path).c_str()); }

  native::Rect WindowRect(Handle h) override {
    RECT r{};
    GetWindowRect(ToHwnd(h), &r);
    return {r.left, r.top, r.right, r.bottom};
  }
  bool IsWindow(Handle h) override { return ::IsWindow(ToHwnd(h)) != FALSE; }
  native::Color PixelAt(native::Point s) override {
    HDC dc = GetDC(nullptr);
    const COLORREF c = GetPixel(dc, s.x, s.y);
    ReleaseDC(nullptr, dc);
    return static_cast<native::Color>(c) & 0xFFFFFFu;
  }
  bool OnCasesThread() override { return GetCurrentThreadId() == thread_; }

 private:
  std::unique_ptr<native::Platform> platform_;
  bool underWine_;
  DWORD thread_;
  bool parentExisted_ = false;
  POINT pointer_{};
  std::unique_ptr<BoxUser> box_;
  std::vector<std::thread> outside_;
};

// A figure, not a check: the core asks the screen size afresh at every read (some seven times a tick), and
// under Wine each GetSystemMetrics is a trip to the server.
void ScreenQueryCost(native::Platform& p) {
  constexpr int kCalls = 20000;
  LARGE_INTEGER f{}, t0{}, t1{};
  QueryPerformanceFrequency(&f);
  long long sum = 0;
  QueryPerformanceCounter(&t0);
  for (int i = 0; i < kCalls; ++i) sum += p.GetSystemMetrics(i % 2 == 0 ? SM_CXSCREEN : SM_CYSCREEN);
  QueryPerformanceCounter(&t1);
  const double us = static_cast<double>(t1.QuadPart - t0.QuadPart) * 1e6 / static_cast<double>(f.QuadPart) / kCalls;
  std::printf("# screen size query (GetSystemMetrics through the backend): %.1f us per call over %d calls (sum %lld)\n", us,
              kCalls, sum);
}

}  // namespace

int main() {
  int failed = 0;
  {
    Win32Adapter adapter(GetModuleHandleW(nullptr));
    failed = conformance::RunAll(adapter);
    ScreenQueryCost(adapter.Platform());
  }
  return failed == 0 ? 0 : 1;
}
