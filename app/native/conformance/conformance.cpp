#include "app/native/conformance/conformance.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/native/forwarding_platform.h"
#include "app/program.h"
#include "app/toolkit/toolkit.h"

namespace conformance {
namespace {

constexpr std::uint32_t kUser = native::WM_USER;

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

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

// The outcome of one case: empty when it holds, else what differs.
struct Verdict {
  std::vector<std::string> problems;
  void Expect(bool good, const std::string& what) {
    if (!good) problems.push_back(what);
  }
  // An ordered log against its expected table, both printed in full where they part.
  void Same(const std::vector<std::string>& expected, const std::vector<std::string>& actual, const std::string& what) {
    if (expected == actual) return;
    std::string s = what + ":\n     # | expected                         | actual\n";
    const std::size_t n = std::max(expected.size(), actual.size());
    for (std::size_t i = 0; i < n; ++i) {
      const std::string e = i < expected.size() ? expected[i] : "(none)";
      const std::string a = i < actual.size() ? actual[i] : "(none)";
      char row[400];
      std::snprintf(row, sizeof row, "  %s %2zu | %-32s | %s\n", e == a ? "  " : ">>", i, e.c_str(), a.c_str());
      s += row;
    }
    problems.push_back(s);
  }
};

// The state every case shares: the adapter, an application window and one form (both ours, made
// through the interface), a sink the case fills, and names for the windows a log mentions.
class Ctx {
 public:
  explicit Ctx(Adapter& adapter) : a(adapter), p(adapter.Platform()) {
    p.SetSink(&sink);
    native::WindowDesc d;
    d.kind = native::WindowKind::Application;
    d.caption = "Conformance";
    app = p.CreateWindow(d);
    d.kind = native::WindowKind::Form;
    d.owner = app;
    d.caption = "F";
    d.bounds = {100, 100, 222, 182};
    form = p.CreateWindow(d);
  }
  ~Ctx() {
    p.DestroyWindow(form);
    p.DestroyWindow(app);
    p.SetSink(nullptr);
  }
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  Handle NewForm(const char* caption, native::Rect bounds, bool topmost = false) {
    native::WindowDesc d;
    d.kind = native::WindowKind::Form;
    d.owner = app;
    d.caption = caption;
    d.bounds = bounds;
    d.topmost = topmost;
    const Handle h = p.CreateWindow(d);
    names.push_back({h, caption});
    return h;
  }
  void Forget(Handle h) {
    names.erase(std::remove_if(names.begin(), names.end(), [h](const auto& n) { return n.first == h; }), names.end());
  }
  std::string Name(Handle h) const {
    if (h == 0) return "none";
    if (h == app) return "app";
    if (h == form) return "F";
    for (const auto& [handle, name] : names)
      if (handle == h) return name;
    return "other";
  }
  // A message as the logs show it; empty for those no case is about (mouse moves, paints, the
  // system's own traffic).
  std::string Describe(const native::Msg& m) const {
    switch (m.message) {
      case native::WM_QUIT: return "quit";
      case native::WM_TIMER: return Name(m.hwnd) + " timer " + std::to_string(m.wParam);
      case native::WM_LBUTTONDOWN: return Name(m.hwnd) + " ldown";
      case native::WM_LBUTTONUP: return Name(m.hwnd) + " lup";
      case native::WM_CANCELMODE: return Name(m.hwnd) + " cancelmode";
      case native::WM_CAPTURECHANGED: return Name(m.hwnd) + " capturechanged to " + Name(static_cast<Handle>(m.lParam));
      default: break;
    }
    if (m.message >= kUser && m.message < kUser + 0x100) return Name(m.hwnd) + " user+" + std::to_string(m.message - kUser);
    return {};
  }

  // Takes and dispatches (all but a quit) whatever comes for `ms`; returns the logged ones, in order.
  std::vector<std::string> Pump(std::uint32_t ms) {
    std::vector<std::string> taken;
    const std::uint32_t start = p.GetTickCount();
    do {
      native::Msg m;
      while (p.PeekMessage(m)) {
        if (std::string s = Describe(m); !s.empty()) taken.push_back(s);
        if (m.message != native::WM_QUIT) p.DispatchMessage(m);
      }
      p.Sleep(1);
    } while (p.GetTickCount() - start < ms);
    return taken;
  }
  // Only what can be taken now, without waiting and without dispatching.
  std::vector<std::string> TakeNow() {
    std::vector<std::string> taken;
    native::Msg m;
    while (p.PeekMessage(m))
      if (std::string s = Describe(m); !s.empty()) taken.push_back(s);
    return taken;
  }
  // Milliseconds from now until the first tick of timer `id` is taken (-1: none within `limit`).
  long long FirstTick(std::uintptr_t id, std::uint32_t limit) {
    const std::uint32_t start = p.GetTickCount();
    while (p.GetTickCount() - start < limit) {
      native::Msg m;
      while (p.PeekMessage(m))
        if (m.message == native::WM_TIMER && m.wParam == id) return static_cast<long long>(p.GetTickCount() - start);
      p.Sleep(1);
    }
    return -1;
  }

  Adapter& a;
  native::Platform& p;
  TestSink sink;
  Handle app = 0;
  Handle form = 0;
  std::vector<std::pair<Handle, std::string>> names;
};

int Count(const std::vector<std::string>& log, const std::string& entry) {
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

// --- the toolkit core over the backend ------------------------------------------------------------

// The toolkit's application and screen over the platform, as the program's entry sets them up, taken
// down again (the clean-up of a process's end, then no application) when it goes.
struct Toolkit {
  TApplication app;
  TScreen screen;
  Toolkit(native::Platform& platform, std::string_view title) : app(platform) {
    Application = &app;
    Screen = &screen;
    app.Initialize();
    app.SetTitle(title);
  }
  ~Toolkit() {
    app.DoneApplication();
    Application = nullptr;
    Screen = nullptr;
  }
  Toolkit(const Toolkit&) = delete;
  Toolkit& operator=(const Toolkit&) = delete;
};

class TPlainForm : public TForm {
 public:
  explicit TPlainForm(TComponent* owner) : TForm(owner) {
    BorderStyle = TBorderStyle::bsNone;
    SetClientSize(40, 30);
  }
  int calls = 0;
  // What the retire does with the icon's callback, on its release (a tray's real click sends the press
  // first): pump, close the main form (the quit request), pump.
  void Dispatch(TMessage& m) override {
    if (m.Msg != kUser + 5 || m.LParam != native::WM_LBUTTONUP) {
      TForm::Dispatch(m);
      return;
    }
    ++calls;
    Application->ProcessMessages();
    Close();
    Application->ProcessMessages();
    m.Handled = true;
  }
};

// The backend as it is, except that measuring a text fails while the fourth window is being built.
class FailingAtWindow4 final : public native::ForwardingPlatform {
 public:
  FailingAtWindow4(native::Platform& inner, bool outOfMemory) : ForwardingPlatform(inner), outOfMemory_(outOfMemory) {}
  native::Size MeasureText(std::string_view t, const native::FontDesc& f) override {
    if (Application && Application->Forms().size() == 4) {
      if (outOfMemory_) throw std::bad_alloc();
      throw std::runtime_error("No font");
    }
    return ForwardingPlatform::MeasureText(t, f);
  }

 private:
  bool outOfMemory_;
};

// --- the cases ------------------------------------------------------------------------------------

using CaseFn = std::function<void(Ctx&, Verdict&)>;

struct Cannot {
  const char* backend;
  const char* why;
};

struct Case {
  const char* name;
  CaseFn run;
  std::vector<Cannot> cannot;
  // Backends with a known fault the case shows: it runs there, and a failure is reported as known
  // ("todo"), not counted; a pass says that the row can go.
  std::vector<Cannot> known = {};
};

void TimerFirstTick(Ctx& c, Verdict& v, std::uint32_t runBeforeKill) {
  // The tick driver switches its timer off for a whole tick and on again at its end: a tick that was
  // already due must not come through, and the next must be one full interval away.
  const std::uintptr_t id = 7;
  const std::uint32_t interval = 200;
  if (runBeforeKill > 0) {
    c.p.SetTimer(c.app, id, 20);
    c.p.Sleep(runBeforeKill);
    c.p.KillTimer(c.app, id);
  }
  c.p.SetTimer(c.app, id, interval);
  const long long ms = c.FirstTick(id, 1000);
  c.p.KillTimer(c.app, id);
  // Windows counts timers in its own clock ticks (up to ~16 ms).
  v.Expect(ms >= interval - 16 && ms <= interval + 200, "first tick after " + std::to_string(ms) + " ms, not ~200");
}

// SetTimer on a timer that runs (the same window and id) replaces it: its interval and due time count
// afresh from the call, and there is still one timer, so one tick at most ever waits.
void TimerSetAgain(Ctx& c, Verdict& v) {
  const std::uintptr_t id = 15;
  const std::uint32_t interval = 200;
  c.p.SetTimer(c.app, id, 30);
  c.p.SetTimer(c.app, id, interval);
  const long long first = c.FirstTick(id, 1000);
  // Over two intervals: one tick waits, however many were due.
  c.p.Sleep(2 * interval + 50);
  const std::vector<std::string> waiting = c.TakeNow();
  c.p.KillTimer(c.app, id);
  c.Pump(20);
  v.Expect(first >= interval - 16 && first <= interval + 200,
           "first tick after " + std::to_string(first) + " ms, not ~200 (the 30 ms timer it replaced still runs?)");
  v.Same({"app timer 15"}, waiting, "the ticks waiting after two intervals");
}

void QueueOrder(Ctx& c, Verdict& v) {
  c.p.ShowWindow(c.form, true);
  c.p.SetWindowPos(c.form, {true, 200, 150, true, false});
  c.Pump(100);
  c.p.SetTimer(c.app, 10, 10);
  c.p.Sleep(50);
  c.p.PostMessage(c.form, kUser + 1, 0, 0);
  c.p.PostMessage(c.form, kUser + 2, 0, 0);
  c.p.PostQuitMessage(0);
  const native::Rect r = c.a.WindowRect(c.form);
  c.a.Click({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  c.p.Sleep(50);
  std::vector<std::string> taken = c.TakeNow();
  c.p.KillTimer(c.app, 10);
  c.p.ShowWindow(c.form, false);
  // On a loaded machine the taking itself may outlast the next due time: another tick at the end is the
  // same rule again, not a fault of the order.
  while (taken.size() > 1 && taken.back() == "app timer 10" && taken[taken.size() - 2] == "app timer 10") taken.pop_back();
  v.Same({"F user+1", "F user+2", "quit", "F ldown", "F lup", "app timer 10"}, taken,
         "posted messages first, then the quit, then input, then a due tick");
  c.p.PostQuitMessage(0);
  v.Same({"quit"}, c.TakeNow(), "a quit is taken once");
  c.Pump(20);
}

// A message sent from outside while the loop waits is handled on the program's own thread, inside the
// wait or in the peek right after it, and never taken off the queue: a peek does not return it (the
// icon's click is sent by the shell; posted, it would wait behind whatever else is queued, and a box's
// own loop would handle it in its place). Whether the handler runs inside the wait or in the next peek
// is the system's affair, and so is whether the wait then ends (Wine ends it first and runs the handler
// in the next peek): it is printed, not checked. A watchdog ends a wait that goes on, so the case never
// hangs. Where a send is a tray's real click, the press comes first; the release is the message logged
// as handled, and anything of the icon's taken off the queue is logged too.
void SentIntoTheWait(Ctx& c, Verdict& v, From how) {
  bool ownThread = true;
  std::vector<std::string> log;
  auto mouse = [](std::intptr_t lParam) -> std::string {
    return lParam == native::WM_LBUTTONDOWN ? "ldown" : lParam == native::WM_LBUTTONUP ? "lup" : "mouse " + std::to_string(lParam);
  };
  c.sink.onMessage = [&](const native::Msg& m, std::intptr_t*) {
    if (m.message != kUser + 5) return false;
    ownThread = ownThread && c.a.OnCasesThread();
    if (m.lParam == native::WM_LBUTTONUP) log.push_back("handled " + c.Name(m.hwnd) + " user+5 lup");
    return true;
  };
  auto over = std::make_shared<std::atomic<bool>>(false);
  c.a.FromOutside(how, c.form, kUser + 5, 0, native::WM_LBUTTONUP, 100);
  c.a.FromOutside(From::Post, c.app, kUser + 6, 0, 0, 2000, over);
  const std::uint32_t start = c.p.GetTickCount();
  c.p.WaitMessage();
  const std::uint32_t waited = c.p.GetTickCount() - start;
  *over = true;
  bool watchdog = false;
  do {
    native::Msg m;
    while (c.p.PeekMessage(m)) {
      if (m.message == kUser + 5) log.push_back("taken off the queue: " + c.Name(m.hwnd) + " user+5 " + mouse(m.lParam));
      watchdog = watchdog || m.message == kUser + 6;
      if (m.message != native::WM_QUIT) c.p.DispatchMessage(m);
    }
    c.p.Sleep(1);
  } while (c.p.GetTickCount() - start < waited + 50);
  c.a.Settle();
  c.sink.onMessage = nullptr;
  std::printf("# %s: the wait ended after %u ms%s\n", how == From::SendNotify ? "SendNotifyMessage" : "SendMessage", waited,
              watchdog ? " (by the watchdog: the handler ran inside the wait)" : "");
  v.Same({"handled F user+5 lup"}, log, "the release sent from outside: handled once, never taken off the queue");
  v.Expect(ownThread, "handled on another thread");
}

void BoxBasics(Ctx& c, Verdict& v) {
  // The box's own loop goes on dispatching ticks.
  int ticks = 0;
  c.sink.onMessage = [&](const native::Msg& m, std::intptr_t*) {
    if (m.message == native::WM_TIMER && m.wParam == 11) ++ticks;
    return m.message == native::WM_TIMER;
  };
  c.p.SetTimer(c.app, 11, 30);
  c.a.AnswerNextBox(native::IDOK, 400);
  const int answer = c.p.MessageBox(c.app, "Zwei\nZeilen: お知らせ「リタイア！」", "ﾃﾞｰﾀ型 Whirligo", native::MB_OK | native::MB_ICONSTOP);
  const BoxSeen seen = c.a.LastBox();
  c.p.KillTimer(c.app, 11);
  c.sink.onMessage = nullptr;
  v.Expect(answer == native::IDOK, "answer " + std::to_string(answer));
  v.Expect(seen.text == "Zwei\nZeilen: お知らせ「リタイア！」" && seen.caption == "ﾃﾞｰﾀ型 Whirligo",
           "text and caption [" + seen.text + "] [" + seen.caption + "]");
  v.Expect(seen.owner == c.app, "owned by " + c.Name(seen.owner));
  v.Expect(ticks >= 5, std::to_string(ticks) + " ticks in ~400 ms");
}

void BoxEndedByQuit(Ctx& c, Verdict& v) {
  bool posted = false;
  c.sink.onMessage = [&](const native::Msg& m, std::intptr_t*) {
    if (m.message == native::WM_TIMER && m.wParam == 12 && !posted) {
      posted = true;
      c.p.PostQuitMessage(0);
    }
    return m.message == native::WM_TIMER;
  };
  c.p.SetTimer(c.app, 12, 50);
  c.a.AnswerNextBox(native::IDOK, 3000);  // only if the quit did not end it
  c.p.MessageBox(c.app, "quit", "Conformance", native::MB_OK);
  const BoxSeen seen = c.a.LastBox();
  c.p.KillTimer(c.app, 12);
  const std::vector<std::string> after = c.TakeNow();
  c.sink.onMessage = nullptr;
  v.Expect(posted && !seen.seen, "the box was answered by the user, not ended by the quit");
  v.Expect(Count(after, "quit") == 1, "the quit is not left for the loop outside");
}

// While a box is up it is the active window (none of ours); when it closes, activation goes back to
// its owner. The core restores whichever window was active before (see the core's case below).
void BoxTakesActivation(Ctx& c, Verdict& v) {
  c.p.ShowWindow(c.form, true);
  c.p.SetWindowPos(c.form, {true, 200, 150, true, true});
  c.Pump(100);
  std::vector<std::string> log{"before " + c.Name(c.p.GetActiveWindow())};
  bool logged = false;
  c.sink.onMessage = [&](const native::Msg& m, std::intptr_t*) {
    if (m.message == native::WM_TIMER && m.wParam == 13 && !logged) {
      logged = true;
      log.push_back("during " + c.Name(c.p.GetActiveWindow()));
    }
    return m.message == native::WM_TIMER;
  };
  c.p.SetTimer(c.app, 13, 100);
  c.a.AnswerNextBox(native::IDOK, 400);
  c.p.MessageBox(c.app, "active", "Conformance", native::MB_OK);
  c.a.LastBox();
  c.p.KillTimer(c.app, 13);
  c.Pump(100);
  c.sink.onMessage = nullptr;
  log.push_back("after " + c.Name(c.p.GetActiveWindow()));
  c.p.ShowWindow(c.form, false);
  v.Same({"before F", "during other", "after app"}, log, "the active window around a box owned by the application window");
}

// A window holding the mouse capture is told to cancel its mode when a box opens, and (left to the
// default processing) loses the capture: a press in progress gets no release.
void BoxTakesCapture(Ctx& c, Verdict& v) {
  c.p.ShowWindow(c.form, true);
  c.p.SetWindowPos(c.form, {true, 200, 150, true, true});
  c.Pump(100);
  std::vector<std::string> log;
  bool boxOpen = false;
  c.sink.onMessage = [&](const native::Msg& m, std::intptr_t*) {
    if (m.hwnd == c.form && (m.message == native::WM_CANCELMODE || m.message == native::WM_CAPTURECHANGED))
      log.push_back((boxOpen ? "box: " : "") + c.Describe(m));
    return false;
  };
  c.p.SetCapture(c.form);
  c.a.AnswerNextBox(native::IDOK, 300);
  boxOpen = true;
  c.p.MessageBox(c.app, "capture", "Conformance", native::MB_OK);
  boxOpen = false;
  c.a.LastBox();
  c.Pump(50);
  c.p.ReleaseCapture();
  c.sink.onMessage = nullptr;
  c.p.ShowWindow(c.form, false);
  v.Same({"box: F cancelmode", "box: F capturechanged to none"}, log, "what the window holding the capture is told");
}

// Keys as the queue carries them (Win32 numbers), for the logs; a backend that hands keys to its box
// itself never shows them.
constexpr std::uint32_t kKeyDown = 0x0100;
constexpr std::uint32_t kKeyUp = 0x0101;
constexpr std::uint32_t kChar = 0x0102;

std::string KeyMessage(const native::Msg& m) {
  const std::string what = m.message == kKeyDown ? "keydown " : m.message == kKeyUp ? "keyup " : m.message == kChar ? "char " : "";
  if (what.empty()) return {};
  if (m.wParam == 0x0D) return what + "Return";
  if (m.wParam >= 0x20 && m.wParam < 0x7F) return what + static_cast<char>(m.wParam);
  return what + Hex(static_cast<std::uint32_t>(m.wParam));
}

std::string AnswerName(int answer) {
  switch (answer) {
    case native::IDOK: return "1 (OK)";
    case native::IDCANCEL: return "2 (Cancel)";
    case native::IDYES: return "6 (Yes)";
    case native::IDNO: return "7 (No)";
    default: return std::to_string(answer);
  }
}

// The tick pumps while a box is open (the retire question stays up over the running game), so a key the
// user types into the box can be taken off the queue by that pump instead of the box's own loop. It must
// answer the box all the same. A user's click after a while is the way out when the key is lost.
void BoxKeyTakenByOurPump(Ctx& c, Verdict& v, char key, int expected, int otherwise) {
  const std::uintptr_t id = 14;
  bool typed = false;
  int others = 0;
  std::vector<std::string> keys;  // the key messages our pump took
  c.sink.onMessage = [&](const native::Msg& m, std::intptr_t*) {
    if (m.message != native::WM_TIMER || m.wParam != id) return false;
    if (!typed) {
      typed = true;
      c.p.KillTimer(c.app, id);
      c.a.TypeKey(key);
      // As the core's pump: whatever can be taken now, dispatched.
      native::Msg k;
      while (c.p.PeekMessage(k)) {
        if (std::string s = KeyMessage(k); !s.empty()) {
          keys.push_back(s);
        } else {
          ++others;
        }
        if (k.message != native::WM_QUIT) c.p.DispatchMessage(k);
      }
    }
    return true;
  };
  c.p.SetTimer(c.app, id, 100);
  c.a.AnswerNextBox(otherwise, 3000);
  const int answer = c.p.MessageBox(c.app, "キーで答えてください", "Conformance", native::MB_YESNO | native::MB_ICONQUESTION);
  const BoxSeen clicked = c.a.LastBox();
  c.p.KillTimer(c.app, id);
  c.sink.onMessage = nullptr;
  c.Pump(50);
  const std::string name = key == '\r' ? "Return" : std::string(1, key);
  std::string got = !typed ? "no tick while the box was open" : "answer " + AnswerName(answer);
  if (typed && clicked.seen) got += ", by the user's click 3 s later: the key was lost";
  std::string pumped;
  for (const std::string& k : keys) pumped += (pumped.empty() ? "" : ", ") + k;
  v.Same({"answer " + AnswerName(expected)}, {got},
         "'" + name + "' typed into a Yes/No box during a tick whose pump took it (our pump took: " +
             (pumped.empty() ? "no key message" : pumped) + ", and " + std::to_string(others) + " other messages)");
}

// Input goes to the topmost window under the pointer that can take it; a disabled window gets none.
void InputRouting(Ctx& c, Verdict& v) {
  const Handle lower = c.NewForm("A", {300, 300, 422, 382});
  const Handle upper = c.NewForm("B", {340, 320, 462, 402});
  c.p.ShowWindow(lower, true);
  c.p.ShowWindow(upper, true);
  c.p.SetWindowPos(lower, {false, 0, 0, true, false});
  c.p.SetWindowPos(upper, {false, 0, 0, true, false});
  c.Pump(100);
  const native::Point overlap{380, 350};
  std::vector<std::string> log;
  auto click = [&](const char* step) {
    log.push_back(step);
    c.a.Click(overlap);
    for (const std::string& s : c.Pump(100))
      if (s.find("ldown") != std::string::npos || s.find("lup") != std::string::npos) log.push_back(s);
  };
  click("B on top");
  c.p.SetWindowPos(lower, {false, 0, 0, true, false});
  click("A raised");
  c.p.EnableWindow(lower, false);
  click("A disabled");
  c.p.EnableWindow(lower, true);
  c.p.ShowWindow(lower, false);
  click("A hidden");
  c.p.DestroyWindow(upper);
  c.p.DestroyWindow(lower);
  c.Forget(upper);
  c.Forget(lower);
  c.Pump(50);
  v.Same({"B on top", "B ldown", "B lup", "A raised", "A ldown", "A lup", "A disabled", "A hidden", "B ldown", "B lup"}, log,
         "where a click in the overlap goes");
}

void SchemeOfTheMoment(Ctx& c, Verdict& v) {
  const native::Color before = c.p.GetSysColor(native::COLOR_BTNFACE);
  c.a.SetSysColor(native::COLOR_BTNFACE, 0x123456);
  const native::Color changed = c.p.GetSysColor(native::COLOR_BTNFACE);
  c.a.SetSysColor(native::COLOR_BTNFACE, before);
  const native::Color back = c.p.GetSysColor(native::COLOR_BTNFACE);
  c.Pump(50);
  v.Expect(changed == 0x123456 && back == before, "button face read " + Hex(changed) + ", then " + Hex(back));
  v.Expect(c.p.GetSysColor(native::COLOR_MENUBAR + 1) == 0 && c.p.GetSysColor(-1) == 0,
           "an index outside the table answers " + Hex(c.p.GetSysColor(native::COLOR_MENUBAR + 1)));
}

// The colours a fresh Wine prefix gives the entries the toolkit paints with (the simulated desktop's
// default scheme is that one).
void FreshScheme(Ctx& c, Verdict& v) {
  std::vector<std::string> seen;
  for (int i : {native::COLOR_BTNFACE, native::COLOR_BTNSHADOW, native::COLOR_BTNHIGHLIGHT})
    seen.push_back(std::to_string(i) + " " + Hex(c.p.GetSysColor(i)));
  v.Same({"15 0xF5F5F5", "16 0xA6A6A6", "20 0xFFFFFF"}, seen, "button face, shadow, highlight");
}

void CoreCloseRaises(Ctx& c, Verdict& v, bool inGate) {
  std::string text;
  bool alive = false;
  bool quit = false;
  {
    Toolkit toolkit(c.p, "Core");
    TForm* form = nullptr;
    toolkit.app.CreateForm(form);
    form->OnCloseQuery = [inGate](TObject*, bool&) {
      if (inGate) throw Exception("Boom");
    };
    form->OnClose = [inGate](TObject*, TCloseAction&) {
      if (!inGate) throw Exception("Boom");
    };
    const Handle h = form->Handle();
    c.a.AnswerNextBox(native::IDOK, 50);
    c.p.PostMessage(h, native::WM_CLOSE, 0, 0);
    quit = Count(c.Pump(500), "quit") > 0;
    text = c.a.LastBox().text;
    alive = c.a.IsWindow(h);
  }
  c.p.SetSink(&c.sink);
  v.Expect(text == "Boom." && alive && !quit,
           "box [" + text + "], window " + (alive ? "alive" : "destroyed") + (quit ? ", quit posted" : ""));
}

// The program's entry, when a window cannot be built for want of memory or for an error that is not
// the toolkit's: the application's error report, owned by the application window (so shown before the
// clean-up takes it away), and an orderly end with exit code 0.
void EntryReports(Ctx& c, Verdict& v, bool outOfMemory, const char* expected) {
  int exitCode = -1;
  std::string escaped;
  c.a.AnswerNextBox(native::IDOK, 50);
  {
    FailingAtWindow4 failing(c.p, outOfMemory);
    try {
      exitCode = program::RunProcess(failing);
    } catch (const std::exception& e) {
      escaped = e.what();
    }
  }
  const BoxSeen seen = c.a.LastBox();
  c.p.SetSink(&c.sink);
  v.Expect(escaped.empty() && exitCode == 0, escaped.empty() ? "exit " + std::to_string(exitCode) : "escaped the entry: " + escaped);
  v.Same({std::string("box [") + expected + "] caption [Whirligo KABLOOEY] owner [an application window]"},
         {"box [" + seen.text + "] caption [" + seen.caption + "] owner [" +
          (seen.owner != 0 && seen.owner != c.app && seen.owner != c.form ? "an application window" : c.Name(seen.owner)) + "]"},
         "the report");
}

// The toolkit's main loop ends within moments when a handler reached from outside while it waits takes
// the quit request, however the message came.
void LoopEndsOnCloseFromOutside(Ctx& c, Verdict& v, From how) {
  int calls = 0;
  std::uint32_t sentAt = 0;
  std::uint32_t endedAt = 0;
  auto over = std::make_shared<std::atomic<bool>>(false);
  {
    Toolkit toolkit(c.p, "Conformance loop");
    TPlainForm* form = nullptr;
    toolkit.app.CreateForm(form);
    sentAt = c.p.GetTickCount() + 300;
    c.a.FromOutside(how, form->Handle(), kUser + 5, 0, native::WM_LBUTTONUP, 300);
    // The watchdog ends a loop left waiting.
    c.a.FromOutside(From::Post, toolkit.app.Handle(), native::WM_NULL, 0, 0, 3300, over);
    toolkit.app.Run();
    endedAt = c.p.GetTickCount();
    *over = true;
    calls = form->calls;
  }
  c.a.Settle();
  c.p.SetSink(&c.sink);
  const long long ms = static_cast<std::int32_t>(endedAt - sentAt);
  v.Expect(calls == 1 && ms < 1000, "handler calls " + std::to_string(calls) + ", ended " + std::to_string(ms) + " ms after the send");
}

// The toolkit's box gives activation back to the window that had it before.
void CoreBoxRestoresActive(Ctx& c, Verdict& v) {
  Handle activeAfter = 0;
  Handle second = 0;
  {
    Toolkit toolkit(c.p, "Core");
    TForm* main = nullptr;
    TForm* other = nullptr;
    toolkit.app.CreateForm(main);
    toolkit.app.CreateForm(other);
    main->BorderStyle = other->BorderStyle = TBorderStyle::bsNone;
    main->SetClientSize(60, 40);
    other->SetClientSize(60, 40);
    other->SetLeft(300);
    main->Show();
    other->Show();  // shown last: the active one
    c.Pump(100);
    second = other->Handle();
    c.a.AnswerNextBox(native::IDOK, 200);
    toolkit.app.MessageBox("active", "Core", native::MB_OK);
    c.a.LastBox();
    c.Pump(100);
    activeAfter = c.p.GetActiveWindow();
    v.Expect(activeAfter == second, std::string("active after the box: ") + (activeAfter == main->Handle() ? "the other form" : activeAfter == toolkit.app.Handle() ? "the application window" : activeAfter == 0 ? "none" : "another window"));
  }
  c.p.SetSink(&c.sink);
}

void ErrorsStoppedInTheBackend(Ctx& c, Verdict& v, std::function<void()> raise, const char* expected) {
  int later = 0;
  c.sink.onMessage = [&](const native::Msg& m, std::intptr_t*) {
    if (m.message == kUser + 3) raise();
    if (m.message == kUser + 4) ++later;
    return m.message == kUser + 3 || m.message == kUser + 4;
  };
  c.a.AnswerNextBox(native::IDOK, 100);
  c.p.PostMessage(c.form, kUser + 3, 0, 0);
  c.p.PostMessage(c.form, kUser + 4, 0, 0);
  c.Pump(600);
  const BoxSeen seen = c.a.LastBox();
  c.Pump(50);
  c.sink.onMessage = nullptr;
  v.Expect(seen.text == expected && seen.caption == "Conformance" && later == 1,
           "box [" + seen.text + "] caption [" + seen.caption + "], later messages " + std::to_string(later));
}

void FailedCloseKeepsTheWindow(Ctx& c, Verdict& v) {
  c.sink.onMessage = [](const native::Msg& m, std::intptr_t*) -> bool {
    if (m.message == native::WM_CLOSE) throw std::runtime_error("no");
    return false;
  };
  c.a.AnswerNextBox(native::IDOK, 50);
  c.p.PostMessage(c.form, native::WM_CLOSE, 0, 0);
  c.Pump(400);
  c.a.LastBox();
  c.sink.onMessage = nullptr;
  v.Expect(c.a.IsWindow(c.form), "the window was destroyed");
}

void Registry(Ctx& c, Verdict& v) {
  const std::string top = "Software\\Quillfenworks\\WhirligoConformance";
  const std::string path = top + "\\Deep";
  c.a.RegRemoveTree(top);
  Handle key = 0;
  v.Expect(c.p.RegOpenKeyEx(native::HKEY_CURRENT_USER, path, native::KEY_ALL_ACCESS, &key) != native::ERROR_SUCCESS,
           "opening a missing key without creating succeeded");
  const long created = c.p.RegCreateKeyEx(native::HKEY_CURRENT_USER, path, native::REG_OPTION_NON_VOLATILE, native::KEY_ALL_ACCESS, &key);
  v.Expect(created == native::ERROR_SUCCESS && key != 0, "creating every missing key along the path: " + std::to_string(created));
  if (created != native::ERROR_SUCCESS) return;
  const std::uint8_t minusFive[4] = {0xFB, 0xFF, 0xFF, 0xFF};
  c.p.RegSetValueEx(key, "N", native::REG_DWORD, minusFive, 4);
  for (const char* s : {"1", "123", "1234", "12345"}) c.a.RegPutForeignString(path, s, s);
  struct Row {
    const char* value;
    long rc;
    std::uint32_t type;
    std::uint32_t size;
  };
  // The 4-byte buffer of a number read: a string fits when its ANSI bytes and terminator do.
  const Row rows[] = {
      {"N", native::ERROR_SUCCESS, native::REG_DWORD, 4},    {"1", native::ERROR_SUCCESS, native::REG_SZ, 2},
      {"123", native::ERROR_SUCCESS, native::REG_SZ, 4},     {"1234", native::ERROR_MORE_DATA, native::REG_SZ, 5},
      {"12345", native::ERROR_MORE_DATA, native::REG_SZ, 6}, {"missing", native::ERROR_FILE_NOT_FOUND, native::REG_NONE, 4},
  };
  std::vector<std::string> expected;
  std::vector<std::string> actual;
  for (const Row& r : rows) {
    std::uint8_t buf[4] = {};
    std::uint32_t type = native::REG_NONE;
    std::uint32_t size = 4;
    const long rc = c.p.RegQueryValueEx(key, r.value, &type, buf, &size);
    if (rc == native::ERROR_FILE_NOT_FOUND) size = r.size;  // left as the system likes
    expected.push_back(std::string(r.value) + ": rc " + std::to_string(r.rc) + " type " + std::to_string(r.type) + " size " + std::to_string(r.size));
    actual.push_back(std::string(r.value) + ": rc " + std::to_string(rc) + " type " + std::to_string(type) + " size " + std::to_string(size));
    if (r.type == native::REG_DWORD && rc == native::ERROR_SUCCESS)
      v.Expect(buf[0] == 0xFB && buf[1] == 0xFF && buf[2] == 0xFF && buf[3] == 0xFF, "-5 is not stored in two's complement");
  }
  v.Same(expected, actual, "a number read into 4 bytes");

  // Numbers whose bytes all differ (or whose one set byte moves), each stored by another program: read
  // into 4 bytes least significant first, as the system keeps a REG_DWORD. One of ours read back too.
  struct Number {
    const char* name;
    std::uint32_t value;
  };
  const Number numbers[] = {{"D01020304", 0x01020304u}, {"D256", 256u}, {"D65536", 65536u}, {"D7FFFFFFE", 0x7FFFFFFEu},
                            {"D80000001", 0x80000001u}};
  for (const Number& n : numbers) c.a.RegPutForeignDword(path, n.name, n.value);
  const std::uint8_t ours[4] = {0x04, 0x03, 0x02, 0x01};
  c.p.RegSetValueEx(key, "Ours", native::REG_DWORD, ours, 4);
  auto bytesOf = [](const std::uint8_t* b) {
    char s[16];
    std::snprintf(s, sizeof s, "%02X %02X %02X %02X", b[0], b[1], b[2], b[3]);
    return std::string(s);
  };
  std::vector<std::string> expectedBytes;
  std::vector<std::string> actualBytes;
  auto readBack = [&](const char* name, const std::uint8_t* want) {
    std::uint8_t buf[4] = {};
    std::uint32_t type = native::REG_NONE;
    std::uint32_t size = 4;
    const long rc = c.p.RegQueryValueEx(key, name, &type, buf, &size);
    expectedBytes.push_back(std::string(name) + ": rc 0 type 4 size 4 bytes " + bytesOf(want));
    actualBytes.push_back(std::string(name) + ": rc " + std::to_string(rc) + " type " + std::to_string(type) + " size " +
                          std::to_string(size) + " bytes " + bytesOf(buf));
  };
  for (const Number& n : numbers) {
    const std::uint8_t want[4] = {static_cast<std::uint8_t>(n.value), static_cast<std::uint8_t>(n.value >> 8),
                                  static_cast<std::uint8_t>(n.value >> 16), static_cast<std::uint8_t>(n.value >> 24)};
    readBack(n.name, want);
  }
  readBack("Ours", ours);
  v.Same(expectedBytes, actualBytes, "numbers with distinct bytes, each byte in its place");
  v.Expect(c.p.RegCloseKey(key) == native::ERROR_SUCCESS, "close failed");
  c.a.RegRemoveTree(top);
}

void WindowTexts(Ctx& c, Verdict& v) {
  c.p.SetWindowText(c.form, "お知らせ ÄÖ «1»");
  const std::string whole = c.p.GetWindowText(c.form, 255);
  const std::string cut = c.p.GetWindowText(c.form, 4);
  c.p.SetWindowText(c.form, "F");
  v.Same({"お知らせ ÄÖ «1»", "お知らせ"}, {whole, cut}, "the caption read whole, then 4 characters of it");
}

void Placement(Ctx& c, Verdict& v) {
  c.p.SetWindowPos(c.app, {false, 0, 0, false, true});
  c.Pump(50);
  const Handle activeBefore = c.p.GetActiveWindow();
  c.p.ShowWindow(c.form, true);
  c.Pump(50);
  v.Expect(c.p.IsWindowVisible(c.form) && c.p.GetActiveWindow() == activeBefore,
           "showing activated " + c.Name(c.p.GetActiveWindow()) + " (before: " + c.Name(activeBefore) + ")");
  c.p.SetWindowPos(c.form, {true, 300, 150, false, false});
  c.p.SetWindowPos(c.form, {true, 300, 200, false, false});
  c.Pump(20);
  const native::Rect r = c.a.WindowRect(c.form);
  v.Same({"300,200,422,282 active " + c.Name(activeBefore)},
         {std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom) +
          " active " + c.Name(c.p.GetActiveWindow())},
         "a move keeps the size and activates nothing");
  c.p.SetWindowPos(c.form, {false, 0, 0, true, true});
  c.Pump(50);
  v.Expect(c.p.GetActiveWindow() == c.form, "a raise with activation left " + c.Name(c.p.GetActiveWindow()) + " active");
  c.p.ShowWindow(c.form, false);
  v.Expect(!c.p.IsWindowVisible(c.form), "still visible after hiding");
}

// A stay-on-top window stays in front on screen of ordinary windows created, shown, raised and
// activated after it, as the splash does for the roaming windows; the screen's pixels tell.
void StayOnTop(Ctx& c, Verdict& v) {
  const Handle top = c.NewForm("OnTop", {300, 300, 500, 420}, true);
  const Handle plain = c.NewForm("Ordinary", {340, 330, 462, 412});
  c.sink.onPaint = [&](Handle h, native::Canvas& cv) { cv.FillRect({0, 0, 200, 120}, h == top ? 0x0000FF : 0x00FF00); };
  c.p.ShowWindow(top, true);
  c.p.SetWindowPos(top, {false, 0, 0, true, true});
  c.Pump(100);
  c.p.ShowWindow(plain, true);
  c.p.SetWindowPos(plain, {false, 0, 0, true, true});
  c.Pump(300);
  const native::Color inside = c.a.PixelAt({400, 370});
  v.Expect(inside == 0x0000FF, "the pixel in the overlap is " + Hex(inside));
  // Once the stay-on-top window has gone, the window that asked last to be activated is the active one.
  c.p.DestroyWindow(top);
  c.Pump(100);
  v.Expect(c.p.GetActiveWindow() == plain, "active once it has gone: " + c.Name(c.p.GetActiveWindow()));
  c.sink.onPaint = nullptr;
  c.p.DestroyWindow(plain);
  c.Forget(top);
  c.Forget(plain);
  c.Pump(50);
}

// Shown without activation (SW_SHOWNA), an ordinary window made after a stay-on-top one stays behind it, also
// when shown again after a hide; a stay-on-top window shown so comes back in front of an ordinary one; and the
// active window stays the one it was. The roaming windows are made after the splash and shown behind it.
void ShownWithoutActivation(Ctx& c, Verdict& v) {
  const Handle top = c.NewForm("OnTop", {300, 300, 500, 420}, true);
  c.sink.onPaint = [&](Handle h, native::Canvas& cv) { cv.FillRect({0, 0, 200, 120}, h == top ? 0x0000FF : 0x00FF00); };
  c.p.ShowWindow(top, true);
  c.Pump(100);
  const Handle active = c.p.GetActiveWindow();
  const Handle plain = c.NewForm("Ordinary", {340, 330, 462, 412});
  std::vector<std::string> log;
  auto look = [&](const char* step) {
    c.Pump(300);
    const Handle now = c.p.GetActiveWindow();
    log.push_back(std::string(step) + ": overlap " + Hex(c.a.PixelAt({400, 370})) + ", active " +
                  (now == active ? "unchanged" : c.Name(now)));
  };
  c.p.ShowWindow(plain, true);
  look("ordinary made later, shown");
  c.p.ShowWindow(plain, false);
  c.Pump(50);
  c.p.ShowWindow(plain, true);
  look("ordinary shown again");
  c.p.ShowWindow(top, false);
  c.Pump(50);
  c.p.ShowWindow(top, true);
  look("stay-on-top shown again");
  c.sink.onPaint = nullptr;
  c.p.DestroyWindow(plain);
  c.p.DestroyWindow(top);
  c.Forget(plain);
  c.Forget(top);
  c.Pump(50);
  v.Same({"ordinary made later, shown: overlap 0xFF, active unchanged", "ordinary shown again: overlap 0xFF, active unchanged",
          "stay-on-top shown again: overlap 0xFF, active unchanged"},
         log, "the stay-on-top window in front (0xFF) after each show without activation");
}

// What a pump painted stays on the screen through the Sleep after it (nothing is painted during a Sleep),
// also when, in the same pump, a window shown over a stay-on-top one and put back behind it has exposed a
// part of it: the splash's status line, changed as the next group of roaming windows appears. The screen is
// read when the Sleep is over, before anything else is taken: Sleep dispatches nothing, so that is what was
// shown during it.
void PaintedBeforeSleep(Ctx& c, Verdict& v) {
  const Handle top = c.NewForm("OnTop", {300, 300, 500, 420}, true);
  native::Color content = 0x0000FF;
  c.sink.onPaint = [&](Handle h, native::Canvas& cv) { cv.FillRect({0, 0, 200, 120}, h == top ? content : 0x00FF00); };
  c.p.ShowWindow(top, true);
  c.p.SetWindowPos(top, {false, 0, 0, true, true});
  c.Pump(100);
  // Made after the stay-on-top window, as each group of roaming windows is made after the splash.
  const Handle plain = c.NewForm("Ordinary", {340, 330, 462, 412});
  c.p.ShowWindow(plain, true);
  c.p.SetWindowPos(plain, {false, 0, 0, true, true});
  content = 0xFF0000;
  c.p.InvalidateWindow(top);
  // Looked at before the pump, without a check: on X the look waits for the server, so the exposure is at
  // the program when the pump starts (the order in which the splash lost its caption).
  c.a.PixelAt({400, 370});
  native::Msg m;
  while (c.p.PeekMessage(m))
    if (m.message != native::WM_QUIT) c.p.DispatchMessage(m);
  c.p.Sleep(300);
  const native::Color away = c.a.PixelAt({310, 410});  // the stay-on-top window outside the overlap
  const native::Color over = c.a.PixelAt({400, 370});
  v.Same({"away 0xFF0000", "overlap 0xFF0000"}, {"away " + Hex(away), "overlap " + Hex(over)},
         "the stay-on-top window during the Sleep, painted afresh before it");
  c.sink.onPaint = nullptr;
  c.p.DestroyWindow(plain);
  c.p.DestroyWindow(top);
  c.Forget(plain);
  c.Forget(top);
  c.Pump(50);
}

void Painting(Ctx& c, Verdict& v) {
  // A 2 x 2 picture, rows top to bottom: red, blue / lime, aqua; stretched 4 times.
  static const std::uint8_t bits[8] = {0x9C, 0, 0, 0, 0xAE, 0, 0, 0};
  static const native::Color palette[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
                                            0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
  const native::Picture4 pic{2, 2, std::span<const std::uint8_t>(bits, 8), std::span<const native::Color, 16>(palette, 16)};
  const native::FontDesc font{"ＭＳ Ｐゴシック", -12, 128, static_cast<std::uint8_t>(native::FontStyle::Underline)};
  c.sink.onPaint = [&](Handle, native::Canvas& cv) {
    cv.FillRect({0, 0, 122, 82}, 0xC0C0C0);
    cv.StretchPicture({10, 10, 18, 18}, pic);
    cv.Text(40, 40, {40, 40, 84, 56}, "[終了]", font, 0x00FF00, 0x000080);
  };
  c.p.SetWindowPos(c.form, {true, 200, 150, true, false});
  c.p.ShowWindow(c.form, true);
  c.p.InvalidateWindow(c.form);
  c.Pump(300);
  auto at = [&](int x, int y) { return c.a.PixelAt({200 + x, 150 + y}) & 0xFFFFFFu; };
  std::vector<std::string> expected;
  std::vector<std::string> actual;
  const int probes[][3] = {{11, 11, 0x0000FF}, {16, 11, 0xFF0000}, {11, 16, 0x00FF00}, {16, 16, 0xFFFF00},
                           {5, 5, 0xC0C0C0},   {9, 9, 0xC0C0C0},   {18, 18, 0xC0C0C0}, {83, 55, 0x000080}};
  for (const auto& pr : probes) {
    const std::string where = "(" + std::to_string(pr[0]) + "," + std::to_string(pr[1]) + ") ";
    expected.push_back(where + Hex(static_cast<std::uint32_t>(pr[2])));
    actual.push_back(where + Hex(at(pr[0], pr[1])));
  }
  v.Same(expected, actual, "fill, and the 4-bit picture top row first, stretched without blending");
  int lime = 0;
  for (int y = 40; y < 56; ++y)
    for (int x = 40; x < 84; ++x) lime += at(x, y) == 0x00FF00 ? 1 : 0;
  int outside = 0;
  for (int x = 30; x < 100; ++x) outside += at(x, 60) == 0x00FF00 ? 1 : 0;
  v.Expect(lime > 30 && outside == 0, "text: " + std::to_string(lime) + " lime pixels inside, " + std::to_string(outside) + " below");
  c.p.ShowWindow(c.form, false);
  c.sink.onPaint = nullptr;
}

void Measuring(Ctx& c, Verdict& v) {
  const native::FontDesc font{"ＭＳ Ｐゴシック", -12, 128, static_cast<std::uint8_t>(native::FontStyle::Underline)};
  const native::Size s = c.p.MeasureText("[終了]", font);
  const native::Size e = c.p.MeasureText("", font);
  const native::Size wide = c.p.MeasureText("[終了][終了]", font);
  std::printf("# label \"[終了]\" measures %dx%d\n", s.cx, s.cy);
  v.Expect(s.cx >= 24 && s.cx <= 48 && s.cy >= 12 && s.cy <= 16, "the label's text: " + std::to_string(s.cx) + "x" + std::to_string(s.cy));
  v.Expect(e.cx == 0 && e.cy == s.cy, "an empty text: " + std::to_string(e.cx) + "x" + std::to_string(e.cy));
  v.Expect(wide.cx == 2 * s.cx, "twice the text: " + std::to_string(wide.cx) + " wide");
}

constexpr Cannot kGtkNoWaitingSend{"gtk",
                                   "X has no send whose sender waits for the receiver's handler: a client's events are "
                                   "one-way, and the one message this backend takes sent is the tray icon's click"};

constexpr Cannot kSimNoFrames{"sim",
                              "no callback frames of its own: an error from the sink passes to whoever called DispatchMessage, "
                              "and the core's guard is the only one"};

std::vector<Case> Cases() {
  return {
      {"timer: a fresh timer's first tick comes one full interval later", [](Ctx& c, Verdict& v) { TimerFirstTick(c, v, 0); }, {}},
      {"timer: killed with a tick waiting and set again, the next tick is a full interval away",
       [](Ctx& c, Verdict& v) { TimerFirstTick(c, v, 100); }, {}},
      {"timer: KillTimer stops it at once, a waiting tick included",
       [](Ctx& c, Verdict& v) {
         c.p.SetTimer(c.app, 8, 20);
         c.p.Sleep(100);
         c.p.KillTimer(c.app, 8);
         v.Same({}, c.Pump(80), "taken after the kill");
       },
       {}},
      {"timer: SetTimer on a running timer replaces it: a fresh interval, one timer", TimerSetAgain, {}},
      {"timer: at most one tick waits",
       [](Ctx& c, Verdict& v) {
         c.p.SetTimer(c.app, 9, 10);
         c.p.Sleep(200);
         const std::vector<std::string> taken = c.TakeNow();
         c.p.KillTimer(c.app, 9);
         v.Same({"app timer 9"}, taken, "taken after 20 intervals");
         c.Pump(20);
       },
       {}},
      {"queue: posted messages, then the quit, then input, then a due tick; a quit is taken once", QueueOrder, {}},
      {"sent: SendNotifyMessage while the loop waits is handled once, on the loop's thread, never taken off the queue",
       [](Ctx& c, Verdict& v) { SentIntoTheWait(c, v, From::SendNotify); }, {}},
      {"sent: SendMessage while the loop waits is handled once, on the loop's thread, never taken off the queue",
       [](Ctx& c, Verdict& v) { SentIntoTheWait(c, v, From::SendBlocking); }, {kGtkNoWaitingSend}},
      {"box: returns the answer, shows text and caption exactly, is owned by the window given, its loop dispatches ticks",
       BoxBasics, {}},
      {"box: a quit taken in its loop ends it and is left for the loop outside", BoxEndedByQuit, {}},
      {"box: it takes activation while open and gives it to its owner when it closes", BoxTakesActivation, {}},
      {"box: the window holding the capture loses it when a box opens", BoxTakesCapture, {}},
      {"box: a key typed into it and taken by a pump of ours inside its loop answers it (N: No)",
       [](Ctx& c, Verdict& v) { BoxKeyTakenByOurPump(c, v, 'n', native::IDNO, native::IDYES); }, {}},
      {"box: a key typed into it and taken by a pump of ours inside its loop answers it (Return: the default, Yes)",
       [](Ctx& c, Verdict& v) { BoxKeyTakenByOurPump(c, v, '\r', native::IDYES, native::IDNO); }, {}},
      {"input: a click reaches the topmost window under the pointer, never a disabled or hidden one", InputRouting, {}},
      {"colours: GetSysColor answers the user's scheme as it is now; outside the table, 0", SchemeOfTheMoment, {}},
      {"colours: a fresh prefix's button face, shadow and highlight", FreshScheme,
       {{"win32-windows", "on Windows the scheme comes from the user's theme; only a fresh Wine prefix has a known one"},
        {"gtk", "on GTK the scheme comes from the user's GTK theme (Adwaita's by default); only a fresh Wine prefix has this one"}}},
      {"errors: a C++ error escaping a handler is shown by the backend and dispatch goes on",
       [](Ctx& c, Verdict& v) { ErrorsStoppedInTheBackend(c, v, [] { throw std::runtime_error("Boom"); }, "Boom."); },
       {kSimNoFrames}},
      {"errors: a thrown non-error is stopped too",
       [](Ctx& c, Verdict& v) { ErrorsStoppedInTheBackend(c, v, [] { throw 42; }, "Unexpected error."); }, {kSimNoFrames}},
      {"errors: a failed close leaves the window in place", FailedCloseKeepsTheWindow, {kSimNoFrames}},
      {"core: a close whose gate raised is reported and destroys nothing", [](Ctx& c, Verdict& v) { CoreCloseRaises(c, v, true); }, {}},
      {"core: a close whose OnClose raised is reported, destroys nothing and asks no quit",
       [](Ctx& c, Verdict& v) { CoreCloseRaises(c, v, false); }, {}},
      {"core: the window active before a box is active after it", CoreBoxRestoresActive, {}},
      {"entry: no memory while the windows are built is reported by the application",
       [](Ctx& c, Verdict& v) { EntryReports(c, v, true, "Out of memory."); }, {}},
      {"entry: a standard error while the windows are built is reported by the application",
       [](Ctx& c, Verdict& v) { EntryReports(c, v, false, "No font."); }, {}},
      {"main loop: a close sent with SendNotifyMessage while it waits ends it",
       [](Ctx& c, Verdict& v) { LoopEndsOnCloseFromOutside(c, v, From::SendNotify); }, {}},
      {"main loop: a close sent with SendMessage while it waits ends it",
       [](Ctx& c, Verdict& v) { LoopEndsOnCloseFromOutside(c, v, From::SendBlocking); }, {kGtkNoWaitingSend}},
      {"main loop: a close posted while it waits ends it", [](Ctx& c, Verdict& v) { LoopEndsOnCloseFromOutside(c, v, From::Post); }, {}},
      {"registry: missing key, created path, DWORD and string sizes read into 4 bytes, each byte of a number in its place", Registry, {}},
      {"texts: a caption goes in and comes back unchanged, and its read stops at the given length", WindowTexts, {}},
      {"windows: showing and moving activate nothing, a move keeps the size, a raise with activation activates", Placement, {}},
      {"windows: an ordinary window shown and activated later stays behind a stay-on-top one", StayOnTop, {}},
      {"windows: shown without activation, a stay-on-top window stays in front and the active window stays",
       ShownWithoutActivation, {}},
      {"paint: what a pump painted is on the screen through the Sleep after it, a window shown over a stay-on-top one meanwhile",
       PaintedBeforeSleep, {}},
      {"paint: fill, picture and text where they belong", Painting, {}},
      {"measure: the label's text, an empty text, widths that add up", Measuring, {}},
  };
}

}  // namespace

int RunAll(Adapter& adapter, std::string_view only) {
  int passed = 0;
  int failed = 0;
  int notApplicable = 0;
  int knownFaults = 0;
  Ctx ctx(adapter);
  const std::string backend = adapter.Name();
  // A row names a backend or a family of them ("win32" covers "win32-wine" and "win32-windows").
  auto rowFor = [&](const std::vector<Cannot>& rows) {
    return std::find_if(rows.begin(), rows.end(), [&](const Cannot& x) {
      const std::string_view b = x.backend;
      return backend == b || (backend.size() > b.size() && backend.compare(0, b.size(), b) == 0 && backend[b.size()] == '-');
    });
  };
  for (const Case& c : Cases()) {
    if (!only.empty() && std::string_view(c.name).find(only) == std::string_view::npos) continue;
    const auto no = rowFor(c.cannot);
    const auto known = rowFor(c.known);
    if (no != c.cannot.end()) {
      ++notApplicable;
      std::printf("n/a  - %s: %s\n", c.name, no->why);
      std::fflush(stdout);
      continue;
    }
    Verdict v;
    c.run(ctx, v);
    std::string detail;
    for (const std::string& p : v.problems) detail += (detail.empty() ? "" : "; ") + p;
    if (v.problems.empty()) {
      ++passed;
      if (known != c.known.end()) {
        std::printf("ok   - %s (the known-fault row for %s can go)\n", c.name, known->backend);
      } else {
        std::printf("ok   - %s\n", c.name);
      }
    } else if (known != c.known.end()) {
      ++knownFaults;
      std::printf("todo - %s: known fault: %s; %s\n", c.name, known->why, detail.c_str());
    } else {
      ++failed;
      std::printf("FAIL - %s: %s\n", c.name, detail.c_str());
    }
    std::fflush(stdout);
  }
  std::printf("%s: %d passed, %d failed, %d not applicable, %d known faults\n", backend.c_str(), passed, failed, notApplicable,
              knownFaults);
  return failed;
}

}  // namespace conformance
