// Conformance of the Win32 backend with what the core relies on from the native interface, the same
// behaviour the simulated desktop has: timers, queue order, a quit, modal boxes and their loops, errors
// escaping into the window procedure, the toolkit core's close and entry over this backend, registry sizes, windows
// placed without activation, painting.
// Run under Wine by the end-to-end tests (or on Windows). Prints "ok - ..." or "FAIL - ...: ..." per case
// and "N passed, N failed"; exit code 1 on any failure.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/native/platform.h"
#include "app/native/win32/win32_platform.h"
#include "app/native/win32/win32_conformance_core.h"
#include "app/toolkit/text.h"

// Last of all: see there.
#include "app/native/win32/windows_include.h"

namespace {

using native::Handle;

int g_passed = 0;
int g_failed = 0;

void Check(bool good, const std::string& name, const std::string& detail = {}) {
  if (good) {
    ++g_passed;
    std::printf("ok   - %s\n", name.c_str());
  } else {
    ++g_failed;
    std::printf("FAIL - %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  }
  std::fflush(stdout);
}

std::string Utf8(const std::wstring& w) {
  return text::ToUtf8(std::u16string(w.begin(), w.end()));
}

std::wstring Wide(const std::string& s) {
  const std::u16string u = text::ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

class TestSink final : public native::Sink {
 public:
  std::function<bool(const native::Msg&, std::intptr_t*)> onMessage;
  std::function<void(Handle, native::Canvas&)> onPaint;
  bool HandleMessage(const native::Msg& m, std::intptr_t* result) override {
    return onMessage ? onMessage(m, result) : false;
  }
  void Paint(Handle h, native::Canvas& c) override {
    if (onPaint) onPaint(h, c);
  }
};

// A second thread that waits for this process's message box, reads it and presses OK, as a user would.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(DWORD delayMs) {
    thread_ = std::thread([this, delayMs] { Run(delayMs); });
  }
  ~BoxAnswerer() {
    stop_ = true;
    thread_.join();
  }
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;

  bool seen = false;
  std::string text;
  std::string caption;
  HWND owner = nullptr;
  std::string ownerClass;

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
  void Run(DWORD delayMs) {
    const ULONGLONG deadline = GetTickCount64() + 5000;
    HWND box = nullptr;
    while (!stop_ && box == nullptr && GetTickCount64() < deadline) {
      EnumWindows(&BoxAnswerer::Find, reinterpret_cast<LPARAM>(&box));
      if (box == nullptr) Sleep(10);
    }
    if (box == nullptr) return;
    Sleep(delayMs);
    wchar_t buf[512] = {};
    GetDlgItemTextW(box, 0xFFFF, buf, 512);
    text = Utf8(buf);
    GetWindowTextW(box, buf, 512);
    caption = Utf8(buf);
    owner = GetWindow(box, GW_OWNER);
    GetClassNameW(owner, buf, 512);
    ownerClass = Utf8(buf);
    seen = true;
    // Posted: the box's own loop takes it.
    PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Conformance {
 public:
  explicit Conformance(HINSTANCE instance) : p_(win32::MakePlatform(instance)) {
    p_->SetSink(&sink_);
    native::WindowDesc d;
    d.kind = native::WindowKind::Application;
    d.caption = "Conformance";
    app_ = p_->CreateWindow(d);
    d.kind = native::WindowKind::Form;
    d.owner = app_;
    d.caption = "F";
    d.bounds = {100, 100, 222, 182};
    form_ = p_->CreateWindow(d);
  }
  ~Conformance() {
    p_->DestroyWindow(form_);
    p_->DestroyWindow(app_);
    p_->SetSink(nullptr);
  }
  Conformance(const Conformance&) = delete;
  Conformance& operator=(const Conformance&) = delete;

  void Run() {
    Timers();
    QueueOrder();
    SentIntoTheWait();
    Boxes();
    ErrorsInHandlers();
    CoreCloses();
    EntryReports();
    Registry();
    WindowTexts();
    Placement();
    StayOnTop();
    Painting();
    Measuring();
    ScreenQueryCost();
  }

 private:
  // Takes and dispatches (all but a quit) whatever comes for `ms`; returns what was taken, in order.
  std::vector<native::Msg> Pump(DWORD ms) {
    std::vector<native::Msg> taken;
    const ULONGLONG deadline = GetTickCount64() + ms;
    do {
      native::Msg m;
      while (p_->PeekMessage(m)) {
        taken.push_back(m);
        if (m.message != WM_QUIT) p_->DispatchMessage(m);
      }
      Sleep(1);
    } while (GetTickCount64() < deadline);
    return taken;
  }
  // Only what can be taken now, without waiting and without dispatching.
  std::vector<native::Msg> TakeNow() {
    std::vector<native::Msg> taken;
    native::Msg m;
    while (p_->PeekMessage(m)) taken.push_back(m);
    return taken;
  }
  static int Count(const std::vector<native::Msg>& ms, UINT message, std::uintptr_t wParam) {
    int n = 0;
    for (const auto& m : ms) n += (m.message == message && m.wParam == wParam) ? 1 : 0;
    return n;
  }
  // Milliseconds from now until the first tick of timer `id` is taken (-1: none within `limit`).
  long long FirstTick(std::uintptr_t id, DWORD limit) {
    const ULONGLONG start = GetTickCount64();
    while (GetTickCount64() - start < limit) {
      native::Msg m;
      while (p_->PeekMessage(m)) {
        if (m.message == WM_TIMER && m.wParam == id) return static_cast<long long>(GetTickCount64() - start);
      }
      Sleep(1);
    }
    return -1;
  }

  void Timers() {
    // The tick driver switches its timer off for a whole tick and on again at its end: a tick that was
    // already due must not come through, and the next must be one full interval away.
    struct Case {
      const char* name;
      DWORD dueBeforeKill;  // ms the timer runs (undispatched) before it is killed; 0: a fresh timer
      std::uint32_t interval;
    };
    const Case cases[] = {
        {"timer: a fresh timer's first tick comes one full interval later", 0, 200},
        {"timer: killed with a tick waiting and set again, the next tick is a full interval away", 100, 200},
    };
    for (const Case& c : cases) {
      const std::uintptr_t id = 7;
      if (c.dueBeforeKill > 0) {
        p_->SetTimer(app_, id, 20);
        Sleep(c.dueBeforeKill);
        p_->KillTimer(app_, id);
      }
      p_->SetTimer(app_, id, c.interval);
      const long long ms = FirstTick(id, 1000);
      p_->KillTimer(app_, id);
      // Windows counts timers in its own clock ticks (up to ~16 ms).
      Check(ms >= static_cast<long long>(c.interval) - 16 && ms <= static_cast<long long>(c.interval) + 200, c.name,
            "first tick after " + std::to_string(ms) + " ms");
    }

    p_->SetTimer(app_, 8, 20);
    Sleep(100);
    p_->KillTimer(app_, 8);
    Check(Count(Pump(80), WM_TIMER, 8) == 0, "timer: KillTimer stops it at once, a waiting tick included");

    p_->SetTimer(app_, 9, 10);
    Sleep(200);
    const int waiting = Count(TakeNow(), WM_TIMER, 9);
    p_->KillTimer(app_, 9);
    Check(waiting == 1, "timer: at most one tick waits", std::to_string(waiting) + " taken after 20 intervals");
    Pump(20);
  }

  void QueueOrder() {
    p_->SetTimer(app_, 10, 10);
    Sleep(50);
    p_->PostMessage(form_, WM_USER + 1, 0, 0);
    p_->PostMessage(form_, WM_USER + 2, 0, 0);
    p_->PostQuitMessage(0);
    const std::vector<native::Msg> taken = TakeNow();
    p_->KillTimer(app_, 10);
    std::string order;
    for (const auto& m : taken) {
      order += m.message == WM_QUIT ? "quit " : m.message == WM_TIMER ? "tick " : std::to_string(m.message - WM_USER) + " ";
    }
    Check(order == "1 2 quit tick ", "queue: posted messages first, then the quit, then a due tick", order);

    p_->PostQuitMessage(0);
    const std::vector<native::Msg> quit = TakeNow();
    Check(quit.size() == 1 && quit[0].message == WM_QUIT, "queue: a quit is taken once");
  }

  // The shell sends the notification icon's callback from another process. Its handler must run on our
  // own thread, inside the wait or in the peek right after it; which of the two is the system's affair
  // (Wine ends the wait first and runs it in the next peek), so it is printed, not checked. A watchdog
  // ends a wait left hanging, so a fault is a FAIL line and never a hang.
  void SentIntoTheWait() {
    struct Case {
      const char* name;
      bool blockingSend;  // SendMessageTimeoutW (the sender waits for the handler) or SendNotifyMessageW
    };
    const Case cases[] = {
        {"sent: SendNotifyMessage while we wait is handled on our thread", false},
        {"sent: SendMessage while we wait is handled on our thread", true},
    };
    const DWORD self = GetCurrentThreadId();
    for (const Case& c : cases) {
      std::atomic<bool> handledOnOwnThread{false};
      std::atomic<bool> waitOver{false};
      bool waiting = false;
      bool insideWait = false;
      sink_.onMessage = [&](const native::Msg& m, std::intptr_t*) {
        if (m.message != WM_USER + 5) return false;
        handledOnOwnThread = GetCurrentThreadId() == self;
        insideWait = waiting;
        return true;
      };
      const HWND target = reinterpret_cast<HWND>(form_);
      const HWND app = reinterpret_cast<HWND>(app_);
      std::thread sender([&] {
        Sleep(100);
        if (c.blockingSend) {
          DWORD_PTR ignored = 0;
          SendMessageTimeoutW(target, WM_USER + 5, 0, WM_LBUTTONUP, SMTO_NORMAL, 3000, &ignored);
        } else {
          SendNotifyMessageW(target, WM_USER + 5, 0, WM_LBUTTONUP);
        }
      });
      std::thread watchdog([&] {
        for (int i = 0; i < 200 && !waitOver; ++i) Sleep(10);
        if (!waitOver) PostMessageW(app, WM_USER + 6, 0, 0);
      });
      const ULONGLONG start = GetTickCount64();
      waiting = true;
      p_->WaitMessage();
      waiting = false;
      const ULONGLONG waited = GetTickCount64() - start;
      waitOver = true;
      const bool handledInWait = handledOnOwnThread;
      Pump(50);
      sender.join();
      watchdog.join();
      std::printf("info - %s: handled %s; the wait ended after %llu ms%s\n", c.name,
                  handledInWait && insideWait ? "inside the wait" : "in the peek after it",
                  static_cast<unsigned long long>(waited), waited >= 1900 ? " (by the watchdog)" : "");
      Check(handledOnOwnThread, c.name);
    }
    sink_.onMessage = nullptr;
  }

  void Boxes() {
    // The box's own loop goes on dispatching ticks.
    int ticks = 0;
    sink_.onMessage = [&](const native::Msg& m, std::intptr_t*) {
      if (m.message == WM_TIMER && m.wParam == 11) ++ticks;
      return m.message == WM_TIMER;
    };
    p_->SetTimer(app_, 11, 30);
    int answer = 0;
    std::string text;
    std::string caption;
    HWND owner = nullptr;
    {
      BoxAnswerer user(400);
      answer = p_->MessageBox(app_, "Zwei\nZeilen: お知らせ「リタイア！」", "ﾃﾞｰﾀ型 Whirligo", MB_OK | MB_ICONSTOP);
      Sleep(50);
      text = user.text;
      caption = user.caption;
      owner = user.owner;
    }
    p_->KillTimer(app_, 11);
    Check(answer == IDOK, "box: returns the answer", std::to_string(answer));
    Check(text == "Zwei\nZeilen: お知らせ「リタイア！」" && caption == "ﾃﾞｰﾀ型 Whirligo",
          "box: text and caption exactly as given, through the wide functions", text + " | " + caption);
    Check(owner == reinterpret_cast<HWND>(app_), "box: owned by the window given");
    Check(ticks >= 5, "box: its modal loop dispatches ticks", std::to_string(ticks) + " ticks in ~400 ms");

    // A quit taken inside a box's loop ends the box and is left for the loop outside.
    bool posted = false;
    sink_.onMessage = [&](const native::Msg& m, std::intptr_t*) {
      if (m.message == WM_TIMER && m.wParam == 12 && !posted) {
        posted = true;
        p_->PostQuitMessage(0);
      }
      return m.message == WM_TIMER;
    };
    p_->SetTimer(app_, 12, 50);
    bool answeredByUser = false;
    {
      BoxAnswerer user(3000);  // only if the quit did not end it
      p_->MessageBox(app_, "quit", "Conformance", MB_OK);
      answeredByUser = user.seen;
    }
    p_->KillTimer(app_, 12);
    const std::vector<native::Msg> after = TakeNow();
    bool quitLeft = false;
    for (const auto& m : after) quitLeft = quitLeft || m.message == WM_QUIT;
    Check(posted && !answeredByUser, "box: a quit taken in its loop ends it");
    Check(quitLeft, "box: that quit is left for the loop outside");
    sink_.onMessage = nullptr;
  }

  void ErrorsInHandlers() {
    // Whatever the core lets escape is stopped in the window procedure, shown, and dispatch goes on.
    struct Case {
      const char* name;
      std::function<void()> raise;
      const char* text;
    };
    const Case cases[] = {
        {"errors: a C++ error escaping a handler is shown and dispatch goes on", [] { throw std::runtime_error("Boom"); },
         "Boom."},
        {"errors: a thrown non-error is stopped too", [] { throw 42; }, "Unexpected error."},
    };
    for (const Case& c : cases) {
      int later = 0;
      sink_.onMessage = [&](const native::Msg& m, std::intptr_t*) {
        if (m.message == WM_USER + 3) c.raise();
        if (m.message == WM_USER + 4) ++later;
        return m.message == WM_USER + 3 || m.message == WM_USER + 4;
      };
      std::string text;
      std::string caption;
      {
        BoxAnswerer user(100);
        p_->PostMessage(form_, WM_USER + 3, 0, 0);
        p_->PostMessage(form_, WM_USER + 4, 0, 0);
        Pump(600);
        text = user.text;
        caption = user.caption;
      }
      Pump(50);
      Check(text == c.text && caption == "Conformance" && later == 1, c.name,
            "box [" + text + "] caption [" + caption + "], later messages " + std::to_string(later));
    }
    // A close whose handler failed must not fall through to the default close, which destroys.
    sink_.onMessage = [](const native::Msg& m, std::intptr_t*) -> bool {
      if (m.message == WM_CLOSE) throw std::runtime_error("no");
      return false;
    };
    {
      BoxAnswerer user(50);
      p_->PostMessage(form_, WM_CLOSE, 0, 0);
      Pump(400);
    }
    Check(IsWindow(reinterpret_cast<HWND>(form_)) != FALSE, "errors: a failed close leaves the window in place");
    sink_.onMessage = nullptr;
  }

  // The toolkit core over this backend: a close whose handler raised is reported and leaves the form's
  // window in place (the default processing of a close would destroy it), and asks for no quit.
  void CoreCloses() {
    struct Case {
      const char* name;
      bool inGate;  // else in OnClose
    };
    const Case cases[] = {
        {"core: a close whose gate raised is reported and destroys nothing", true},
        {"core: a close whose OnClose raised is reported, destroys nothing and asks no quit", false},
    };
    for (const Case& c : cases) {
      std::string text;
      bool alive = false;
      bool quit = false;
      conformance::CloseWithRaisingHandler(*p_, c.inGate, [&](Handle form) {
        {
          BoxAnswerer user(50);
          p_->PostMessage(form, WM_CLOSE, 0, 0);
          for (const native::Msg& m : Pump(500)) quit = quit || m.message == WM_QUIT;
          text = user.text;
        }
        alive = IsWindow(reinterpret_cast<HWND>(form)) != FALSE;
      });
      p_->SetSink(&sink_);
      Check(text == "Boom." && alive && !quit, c.name,
            "box [" + text + "], window " + (alive ? "alive" : "destroyed") + (quit ? ", quit posted" : ""));
    }
  }

  // The program's entry over this backend, when a window cannot be built for want of memory or for
  // an error that is not the toolkit's: the application's error report, owned by the application
  // window (so shown before the clean-up takes it away), and an orderly end with exit code 0.
  void EntryReports() {
    struct Case {
      const char* name;
      conformance::BuildFailure failure;
      const char* text;
    };
    const Case cases[] = {
        {"entry: no memory while the windows are built is reported by the application", conformance::BuildFailure::OutOfMemory,
         "Out of memory."},
        {"entry: a standard error while the windows are built is reported by the application",
         conformance::BuildFailure::OtherStandardError, "No font."},
    };
    for (const Case& c : cases) {
      int exitCode = -1;
      std::string escaped;
      std::string text;
      std::string caption;
      std::string ownerClass;
      {
        BoxAnswerer user(50);
        try {
          exitCode = conformance::RunProgramFailingAtWindow4(*p_, c.failure);
        } catch (const std::exception& e) {
          escaped = e.what();
        }
        Sleep(100);
        text = user.text;
        caption = user.caption;
        ownerClass = user.ownerClass;
      }
      p_->SetSink(&sink_);
      Check(escaped.empty() && exitCode == 0 && text == c.text && caption == "Whirligo KABLOOEY" &&
                ownerClass == "TWhirligoApplication",
            c.name,
            (escaped.empty() ? "exit " + std::to_string(exitCode) : "escaped the entry: " + escaped) + ", box [" + text +
                "] caption [" + caption + "] owner class [" + ownerClass + "]");
    }
  }

  void Registry() {
    const std::string path = "Software\\Quillfenworks\\WhirligoConformance\\Deep";
    HKEY raw = nullptr;
    const bool parentExisted = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Quillfenworks", 0, KEY_READ, &raw) == ERROR_SUCCESS;
    if (parentExisted) RegCloseKey(raw);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quillfenworks\\WhirligoConformance");
    // The interface's HKEY_CURRENT_USER: the predefined key's 32-bit value.
    const Handle hkcu = 0x80000001u;
    Handle key = 0;
    Check(p_->RegOpenKeyEx(hkcu, path, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS,
          "registry: opening a missing key without creating fails");
    Check(p_->RegCreateKeyEx(hkcu, path, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS && key != 0,
          "registry: creating makes every missing key along the path");
    const std::uint8_t minusFive[4] = {0xFB, 0xFF, 0xFF, 0xFF};
    p_->RegSetValueEx(key, "N", REG_DWORD, minusFive, 4);
    // Strings stored the way another program (or reg.exe) stores them: wide.
    RegOpenKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0, KEY_ALL_ACCESS, &raw);
    for (const wchar_t* v : {L"1", L"123", L"1234", L"12345"}) {
      RegSetValueExW(raw, v, 0, REG_SZ, reinterpret_cast<const BYTE*>(v), static_cast<DWORD>((wcslen(v) + 1) * 2));
    }
    RegCloseKey(raw);

    struct Case {
      const char* name;
      const char* value;
      long rc;
      std::uint32_t type;
      std::uint32_t size;
    };
    // The 4-byte buffer of a number read: a string fits when its ANSI bytes and terminator do.
    const Case cases[] = {
        {"registry: a DWORD reads as its 4 bytes", "N", ERROR_SUCCESS, REG_DWORD, 4},
        {"registry: a 1-character string fits (then fails the type check)", "1", ERROR_SUCCESS, REG_SZ, 2},
        {"registry: a 3-character string fits in 4 bytes", "123", ERROR_SUCCESS, REG_SZ, 4},
        {"registry: a 4-character string does not fit", "1234", ERROR_MORE_DATA, REG_SZ, 5},
        {"registry: a 5-character string does not fit", "12345", ERROR_MORE_DATA, REG_SZ, 6},
        {"registry: a missing value", "missing", ERROR_FILE_NOT_FOUND, REG_NONE, 4},
    };
    for (const Case& c : cases) {
      std::uint8_t buf[4] = {};
      std::uint32_t type = REG_NONE;
      std::uint32_t size = 4;
      const long rc = p_->RegQueryValueEx(key, c.value, &type, buf, &size);
      const bool sizeOk = c.rc == ERROR_FILE_NOT_FOUND || size == c.size;
      Check(rc == c.rc && type == c.type && sizeOk, c.name,
            "rc " + std::to_string(rc) + " type " + std::to_string(type) + " size " + std::to_string(size));
      if (c.type == REG_DWORD && rc == ERROR_SUCCESS) {
        Check(buf[0] == 0xFB && buf[1] == 0xFF && buf[2] == 0xFF && buf[3] == 0xFF,
              "registry: a negative number is stored in two's complement");
      }
    }
    Check(p_->RegCloseKey(key) == ERROR_SUCCESS, "registry: close");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quillfenworks\\WhirligoConformance");
    if (!parentExisted) RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Quillfenworks");
  }

  void WindowTexts() {
    p_->SetWindowText(form_, "お知らせ ÄÖ «1»");
    wchar_t raw[64] = {};
    GetWindowTextW(reinterpret_cast<HWND>(form_), raw, 64);
    Check(std::wstring(raw) == Wide("お知らせ ÄÖ «1»") && p_->GetWindowText(form_, 255) == "お知らせ ÄÖ «1»",
          "texts: a caption goes in and comes back in UTF-16 unchanged", Utf8(raw));
    Check(p_->GetWindowText(form_, 4) == "お知らせ", "texts: reading a caption stops at the given length",
          p_->GetWindowText(form_, 4));
    p_->SetWindowText(form_, "F");
  }

  void Placement() {
    HWND h = reinterpret_cast<HWND>(form_);
    p_->SetWindowPos(app_, {false, 0, 0, false, true});
    const Handle activeBefore = p_->GetActiveWindow();
    p_->ShowWindow(form_, true);
    Pump(50);
    Check(IsWindowVisible(h) != FALSE && p_->GetActiveWindow() == activeBefore, "windows: showing does not activate");
    RECT before{};
    GetWindowRect(h, &before);
    // One motion step: Left, then Top. The native window moves once, at the next pump, to where both put it.
    p_->SetWindowPos(form_, {true, 300, before.top, false, false});
    p_->SetWindowPos(form_, {true, 300, 200, false, false});
    (void)p_->GetSystemMetrics(SM_CXSCREEN);
    RECT held{};
    GetWindowRect(h, &held);
    Check(held.left == before.left && held.top == before.top, "windows: plain moves are held until the next pump",
          std::to_string(held.left) + "," + std::to_string(held.top));
    Pump(0);
    RECT r{};
    GetWindowRect(h, &r);
    RECT c{};
    GetClientRect(h, &c);
    Check(r.left == 300 && r.top == 200 && r.right == 422 && r.bottom == 282 && c.right == 122 && c.bottom == 82 &&
              p_->GetActiveWindow() == activeBefore,
          "windows: a move keeps the size, the client area is the whole window, nothing is activated",
          std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
              std::to_string(r.bottom));
    p_->SetWindowPos(form_, {false, 0, 0, true, true});
    Pump(50);
    Check(p_->GetActiveWindow() == form_, "windows: a raise with activation activates");
    p_->ShowWindow(form_, false);
    Check(IsWindowVisible(h) == FALSE, "windows: hiding");
  }

  // A stay-on-top window stays in front on screen of ordinary windows created, shown, raised and
  // activated after it, as the splash does for the roaming windows; the screen's pixels tell.
  void StayOnTop() {
    native::WindowDesc d;
    d.kind = native::WindowKind::Form;
    d.owner = app_;
    d.caption = "OnTop";
    d.bounds = {300, 300, 500, 420};
    d.topmost = true;
    const Handle top = p_->CreateWindow(d);
    d.caption = "Ordinary";
    d.bounds = {340, 330, 462, 412};
    d.topmost = false;
    const Handle plain = p_->CreateWindow(d);
    sink_.onPaint = [&](Handle h, native::Canvas& c) { c.FillRect({0, 0, 200, 120}, h == top ? 0x0000FF : 0x00FF00); };
    p_->ShowWindow(top, true);
    p_->SetWindowPos(top, {false, 0, 0, true, true});
    Pump(100);
    p_->ShowWindow(plain, true);
    p_->SetWindowPos(plain, {false, 0, 0, true, true});
    Pump(300);
    HDC dc = GetDC(nullptr);
    const unsigned inside = static_cast<unsigned>(GetPixel(dc, 400, 370)) & 0xFFFFFFu;
    ReleaseDC(nullptr, dc);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%06X", inside);
    Check(inside == 0x0000FF, "windows: an ordinary window shown and activated later stays behind a stay-on-top one on screen",
          std::string("pixel ") + buf);
    // Once the stay-on-top window has gone, the window that asked last to be activated is the active one
    // (under Wine its activation waits until then: see the backend).
    p_->DestroyWindow(top);
    Pump(100);
    Check(p_->GetActiveWindow() == plain, "windows: the ordinary window is active once the stay-on-top one has gone");
    sink_.onPaint = nullptr;
    p_->DestroyWindow(plain);
    Pump(50);
  }

  void Painting() {
    // A 2 x 2 picture, rows top to bottom: red, blue / lime, aqua; stretched 4 times.
    static const std::uint8_t bits[8] = {0x9C, 0, 0, 0, 0xAE, 0, 0, 0};
    static const native::Color palette[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                              0x808000, 0xC0C0C0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF,
                                              0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
    const native::Picture4 pic{2, 2, std::span<const std::uint8_t>(bits, 8), std::span<const native::Color, 16>(palette, 16)};
    const native::FontDesc font{"ＭＳ Ｐゴシック", -12, 128, static_cast<std::uint8_t>(native::FontStyle::Underline)};
    sink_.onPaint = [&](Handle, native::Canvas& c) {
      c.FillRect({0, 0, 122, 82}, 0xC0C0C0);
      c.StretchPicture({10, 10, 18, 18}, pic);
      c.Text(40, 40, {40, 40, 84, 56}, "[終了]", font, 0x00FF00, 0x000080);
    };
    p_->SetWindowPos(form_, {true, 200, 150, true, false});
    p_->ShowWindow(form_, true);
    p_->InvalidateWindow(form_);
    UpdateWindow(reinterpret_cast<HWND>(form_));
    Pump(300);
    HDC dc = GetDC(nullptr);
    auto at = [&](int x, int y) { return static_cast<unsigned>(GetPixel(dc, 200 + x, 150 + y)) & 0xFFFFFFu; };
    struct Probe {
      int x;
      int y;
      unsigned color;
    };
    const Probe probes[] = {{11, 11, 0x0000FF}, {16, 11, 0xFF0000}, {11, 16, 0x00FF00}, {16, 16, 0xFFFF00},
                            {5, 5, 0xC0C0C0},   {9, 9, 0xC0C0C0},   {18, 18, 0xC0C0C0}, {83, 55, 0x000080}};
    std::string wrong;
    for (const Probe& p : probes) {
      if (at(p.x, p.y) != p.color) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "(%d,%d)=%06X ", p.x, p.y, at(p.x, p.y));
        wrong += buf;
      }
    }
    int lime = 0;
    for (int y = 40; y < 56; ++y)
      for (int x = 40; x < 84; ++x) lime += at(x, y) == 0x00FF00 ? 1 : 0;
    int outside = 0;
    for (int x = 30; x < 100; ++x) outside += at(x, 60) == 0x00FF00 ? 1 : 0;
    ReleaseDC(nullptr, dc);
    Check(wrong.empty(), "paint: fill, and the 4-bit picture top row first, stretched without blending", wrong);
    Check(lime > 30 && outside == 0, "paint: text in its colour on its background, kept inside its rectangle",
          std::to_string(lime) + " lime pixels inside, " + std::to_string(outside) + " below");
    p_->ShowWindow(form_, false);
    sink_.onPaint = nullptr;
  }

  void Measuring() {
    const native::FontDesc font{"ＭＳ Ｐゴシック", -12, 128, static_cast<std::uint8_t>(native::FontStyle::Underline)};
    const native::Size s = p_->MeasureText("[終了]", font);
    const native::Size e = p_->MeasureText("", font);
    const native::Size wide = p_->MeasureText("[終了][終了]", font);
    std::printf("# label \"[終了]\" measures %dx%d\n", s.cx, s.cy);
    Check(s.cx >= 24 && s.cx <= 48 && s.cy >= 12 && s.cy <= 16, "measure: the label's text in its font",
          std::to_string(s.cx) + "x" + std::to_string(s.cy));
    Check(e.cx == 0 && e.cy == s.cy, "measure: an empty text is one line high and nothing wide",
          std::to_string(e.cx) + "x" + std::to_string(e.cy));
    Check(wide.cx == 2 * s.cx, "measure: widths add up", std::to_string(wide.cx));
  }

  // A figure, not a check: the core asks the screen size afresh at every read (some seven times a tick), and
  // under Wine each GetSystemMetrics is a trip to the server.
  void ScreenQueryCost() {
    constexpr int kCalls = 20000;
    LARGE_INTEGER f{}, t0{}, t1{};
    QueryPerformanceFrequency(&f);
    long long sum = 0;
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < kCalls; ++i) sum += p_->GetSystemMetrics(i % 2 == 0 ? SM_CXSCREEN : SM_CYSCREEN);
    QueryPerformanceCounter(&t1);
    const double us = static_cast<double>(t1.QuadPart - t0.QuadPart) * 1e6 / static_cast<double>(f.QuadPart) / kCalls;
    std::printf("# screen size query (GetSystemMetrics through the backend): %.1f us per call over %d calls (sum %lld)\n",
                us, kCalls, sum);
  }

  std::unique_ptr<native::Platform> p_;
  TestSink sink_;
  Handle app_ = 0;
  Handle form_ = 0;
};

}  // namespace

// The toolkit's main loop ends within moments when a handler reached from outside while it waits takes
// the quit request, however the message came: the shell sends the icon's callback (a notify send from
// Wine's tray), other programs may send it blocking, a robot posts it.
void MainLoopEndsOnACloseFromOutside(HINSTANCE instance) {
  struct Case {
    const char* name;
    std::function<void(Handle)> send;
  };
  const Case cases[] = {
      {"main loop: a close sent with SendNotifyMessage while it waits ends it",
       [](Handle h) { SendNotifyMessageW(reinterpret_cast<HWND>(h), WM_USER + 5, 0, WM_LBUTTONUP); }},
      {"main loop: a close sent with SendMessage while it waits ends it",
       [](Handle h) {
         DWORD_PTR ignored = 0;
         SendMessageTimeoutW(reinterpret_cast<HWND>(h), WM_USER + 5, 0, WM_LBUTTONUP, SMTO_NORMAL, 5000, &ignored);
       }},
      {"main loop: a close posted while it waits ends it",
       [](Handle h) { PostMessageW(reinterpret_cast<HWND>(h), WM_USER + 5, 0, WM_LBUTTONUP); }},
  };
  const std::unique_ptr<native::Platform> p = win32::MakePlatform(instance);
  for (const Case& c : cases) {
    const conformance::LoopOutcome out = conformance::RunLoopEndedBySentClose(
        *p, c.send, [](Handle app) { PostMessageW(reinterpret_cast<HWND>(app), WM_NULL, 0, 0); });
    Check(out.handlerCalls == 1 && !out.endedByWatchdog && out.msFromSendToEnd < 1000, c.name,
          "handler calls " + std::to_string(out.handlerCalls) + ", ended " + std::to_string(out.msFromSendToEnd) +
              " ms after the send" + (out.endedByWatchdog ? " by the watchdog" : ""));
  }
}

int main() {
  {
    Conformance c(GetModuleHandleW(nullptr));
    c.Run();
  }
  MainLoopEndsOnACloseFromOutside(GetModuleHandleW(nullptr));
  std::printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
