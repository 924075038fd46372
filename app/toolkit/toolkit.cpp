#include "app/toolkit/toolkit.h"

#include <algorithm>
#include <cstring>
#include <utility>

TApplication* Application = nullptr;
TScreen* Screen = nullptr;

namespace {

// Counts code points in UTF-8 and cuts after `limit` of them.
std::string CutCodePoints(std::string_view s, std::size_t limit) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (count == limit) break;
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    i += std::min(len, s.size() - i);
    ++count;
  }
  return std::string(s.substr(0, i));
}

// Restores the program's windows when a box closes, whatever way its call is left.
class TaskWindowsDisabled {
 public:
  TaskWindowsDisabled(native::Platform& p, const std::vector<HWND>& candidates) : p_(p) {
    for (HWND h : candidates) {
      if (p_.IsWindowVisible(h) && p_.IsWindowEnabled(h)) {
        p_.EnableWindow(h, false);
        disabled_.push_back(h);
      }
    }
  }
  ~TaskWindowsDisabled() {
    for (HWND h : disabled_) p_.EnableWindow(h, true);
  }
  TaskWindowsDisabled(const TaskWindowsDisabled&) = delete;
  TaskWindowsDisabled& operator=(const TaskWindowsDisabled&) = delete;

 private:
  native::Platform& p_;
  std::vector<HWND> disabled_;
};

}  // namespace

TColor ColorToRGB(TColor c) {
  if ((c & 0xFF000000u) != clSystemColor) return c;
  return Application->Platform().GetSysColor(static_cast<int>(c & 0xFFu));
}

// ---------------------------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
  if (owner_) owner_->InsertComponent(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* last = components_.back();
    components_.pop_back();
    last->owner_ = nullptr;
    delete last;
  }
}

void TComponent::InsertComponent(TComponent* c) { components_.push_back(c); }

void TComponent::RemoveComponent(TComponent* c) {
  auto it = std::find(components_.begin(), components_.end(), c);
  if (it != components_.end()) components_.erase(it);
}

// ---------------------------------------------------------------------------------------------
// TFont

void TFont::SetName(std::string_view name) {
  name_ = CutCodePoints(name, 31);
  Changed();
}
void TFont::SetHeight(int h) {
  height_ = h;
  Changed();
}
void TFont::SetCharset(std::uint8_t c) {
  charset_ = c;
  Changed();
}
void TFont::SetColor(TColor c) {
  color_ = c;
  Changed();
}
void TFont::SetStyle(std::uint8_t s) {
  style_ = s;
  Changed();
}

// ---------------------------------------------------------------------------------------------
// TControl

TControl::~TControl() {
  SetParent(nullptr);
  if (form_) form_->RemoveControl(this);
  for (TControl* c : children_) c->parent_ = nullptr;
}

void TControl::SetBounds(int l, int t, int w, int h) {
  if (l == left_ && t == top_ && w == width_ && h == height_) return;
  Invalidate();
  left_ = l;
  top_ = t;
  width_ = w;
  height_ = h;
  Realign();
  Invalidate();
}

void TControl::SetParent(TControl* parent) {
  if (parent_) {
    auto& sib = parent_->children_;
    sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
  }
  parent_ = parent;
  if (parent_) {
    parent_->children_.push_back(this);
    form_ = parent_->form_;
    parent_->Realign();
  }
}

native::Rect TControl::FormRect() const {
  int x = left_;
  int y = top_;
  for (const TControl* p = parent_; p; p = p->parent_) {
    x += p->left_;
    y += p->top_;
  }
  return {x, y, x + width_, y + height_};
}

void TControl::Realign() {
  const native::Rect inner = ClientRect();
  for (TControl* c : children_) {
    if (c->Align == TAlign::alClient) c->SetBounds(inner.left, inner.top, inner.Width(), inner.Height());
  }
}

void TControl::Invalidate() {
  if (form_) form_->InvalidateClient();
}

// ---------------------------------------------------------------------------------------------
// TPanel

native::Rect TPanel::ClientRect() const {
  int margin = 0;
  if (BevelOuter != TBevelCut::bvNone) margin += BevelWidth;
  if (BevelInner != TBevelCut::bvNone) margin += BevelWidth;
  return {margin, margin, Width() - margin, Height() - margin};
}

namespace {
void DrawBevel(native::Canvas& c, native::Rect r, TBevelCut cut, int width) {
  const TColor light = ColorToRGB(cut == TBevelCut::bvRaised ? clBtnHighlight : clBtnShadow);
  const TColor dark = ColorToRGB(cut == TBevelCut::bvRaised ? clBtnShadow : clBtnHighlight);
  for (int i = 0; i < width; ++i) {
    c.FillRect({r.left, r.top, r.right - 1, r.top + 1}, light);             // top
    c.FillRect({r.left, r.top, r.left + 1, r.bottom - 1}, light);           // left
    c.FillRect({r.left, r.bottom - 1, r.right, r.bottom}, dark);            // bottom
    c.FillRect({r.right - 1, r.top, r.right, r.bottom}, dark);              // right
    r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  }
}
}  // namespace

void TPanel::Paint(native::Canvas& canvas, const native::Rect& at) {
  canvas.FillRect(at, ColorToRGB(Color));
  native::Rect r = at;
  if (BevelOuter != TBevelCut::bvNone) {
    DrawBevel(canvas, r, BevelOuter, BevelWidth);
    r = {r.left + BevelWidth, r.top + BevelWidth, r.right - BevelWidth, r.bottom - BevelWidth};
  }
  if (BevelInner != TBevelCut::bvNone) DrawBevel(canvas, r, BevelInner, BevelWidth);
}

// ---------------------------------------------------------------------------------------------
// TImage

void TImage::Paint(native::Canvas& canvas, const native::Rect& at) {
  if (!Picture) return;
  native::Rect dest = at;
  if (!Stretch) dest = {at.left, at.top, at.left + Picture->width, at.top + Picture->height};
  canvas.StretchPicture(dest, *Picture);
}

// ---------------------------------------------------------------------------------------------
// TLabel

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner) {
  Font.OnChange = [this] {
    AdjustSize();
    Invalidate();
  };
}

void TLabel::SetCaption(std::string_view text) {
  caption_ = std::string(text);
  AdjustSize();
  Invalidate();
}

void TLabel::AdjustSize() {
  if (!AutoSize || !Application) return;
  const native::Size s = Application->Platform().MeasureText(caption_, Font.Desc());
  SetBounds(Left(), Top(), s.cx, s.cy);
}

void TLabel::Paint(native::Canvas& canvas, const native::Rect& at) {
  canvas.Text(at.left, at.top, at, caption_, Font.Desc(), ColorToRGB(Font.Color()),
              Transparent ? native::Canvas::kTransparent : ColorToRGB(Color));
}

// A click is a single press on the label and the release of that button over it; the press of a
// double-click does not arm it.
void TLabel::MouseDown(bool doubleClick, native::Point) { clicked_ = !doubleClick; }

void TLabel::MouseUp(native::Point p) {
  if (!clicked_) return;
  clicked_ = false;
  if (p.x >= 0 && p.y >= 0 && p.x < Width() && p.y < Height() && OnClick) OnClick(this);
}

// ---------------------------------------------------------------------------------------------
// TTimer

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) { id_ = Application->RegisterTimer(this); }

TTimer::~TTimer() {
  if (Application) {
    Application->Platform().KillTimer(Application->Handle(), id_);
    Application->UnregisterTimer(this);
  }
}

void TTimer::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  UpdateTimer();
}

void TTimer::SetInterval(std::uint32_t value) {
  if (value == interval_) return;
  interval_ = value;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
  onTimer_ = std::move(handler);
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  native::Platform& p = Application->Platform();
  // Only a running system timer is stopped: the tick switches its timer off and on every time, and stopping
  // one that is not there is still a trip to the window server.
  if (systemTimerSet_) {
    p.KillTimer(Application->Handle(), id_);
    systemTimerSet_ = false;
  }
  if (enabled_ && interval_ != 0 && onTimer_) {
    if (!p.SetTimer(Application->Handle(), id_, interval_)) throw EOutOfResources("ﾀｲﾏｰを取得できません");
    systemTimerSet_ = true;
  }
}

void TTimer::Fire() {
  if (enabled_ && onTimer_) onTimer_(this);
}

// ---------------------------------------------------------------------------------------------
// TForm

TForm::TForm(TComponent* AOwner) : TComponent(AOwner) { Application->RegisterForm(this); }

TForm::~TForm() {
  destroying_ = true;
  // Child components go first, while the form can still answer their removal.
  DestroyComponents();
  DestroyHandle();
  if (Application) Application->UnregisterForm(this);
}

void TForm::SetLeft(int v) {
  left_ = v;
  if (handle_) Application->Platform().SetWindowPos(handle_, {true, left_, top_, false, false});
}

void TForm::SetTop(int v) {
  top_ = v;
  if (handle_) Application->Platform().SetWindowPos(handle_, {true, left_, top_, false, false});
}

void TForm::SetClientSize(int w, int h) {
  width_ = w;
  height_ = h;
}

HWND TForm::Handle() {
  if (!handle_) CreateHandle();
  return handle_;
}

void TForm::CreateHandle() {
  native::WindowDesc d;
  d.kind = native::WindowKind::Form;
  d.owner = Application->Handle();
  d.caption = Caption;
  d.bounds = {left_, top_, left_ + width_, top_ + height_};
  d.topmost = FormStyle == TFormStyle::fsStayOnTop;
  handle_ = Application->Platform().CreateWindow(d);
}

void TForm::DestroyHandle() {
  if (!handle_) return;
  const HWND h = handle_;
  handle_ = 0;
  Application->Platform().DestroyWindow(h);
}

void TForm::Placement() {
  if (Position != TPosition::poScreenCenter) return;
  // Truncated halves, never negative: a form larger than the screen starts at its top-left.
  const int x = (Screen->Width() - width_) / 2;
  const int y = (Screen->Height() - height_) / 2;
  left_ = std::max(x, 0);
  top_ = std::max(y, 0);
  if (handle_) Application->Platform().SetWindowPos(handle_, {true, left_, top_, false, false});
}

void TForm::SetVisible(bool v) {
  if (v == visible_) return;
  if (v) {
    // OnShow runs to its end first, under the error guard, before anything shows.
    if (OnShow) {
      try {
        OnShow(this);
      } catch (...) {
        Application->HandleException();
      }
    }
    Handle();
    if (!shownOnce_) {
      shownOnce_ = true;
      Placement();
    }
    visible_ = true;
    native::Platform& p = Application->Platform();
    p.ShowWindow(handle_, true);
    p.SetWindowPos(handle_, {false, 0, 0, true, true});
  } else {
    visible_ = false;
    if (handle_) Application->Platform().ShowWindow(handle_, false);
  }
}

bool TForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

void TForm::Close() {
  if (!CloseQuery()) return;
  TCloseAction action = TCloseAction::caHide;
  if (OnClose) OnClose(this, action);
  if (action == TCloseAction::caNone) return;
  if (Application->MainForm() == this) {
    Application->Terminate();
  } else if (action == TCloseAction::caFree) {
    Release();
  } else {
    Hide();
  }
}

void TForm::Release() { Application->Platform().PostMessage(Handle(), native::WM_WK_RELEASE, 0, 0); }

void TForm::AddControl(TControl* c) {
  controls_.push_back(c);
  c->SetForm(this);
}

void TForm::RemoveControl(TControl* c) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), c), controls_.end());
  if (mouseControl_ == c) mouseControl_ = nullptr;
}

void TForm::Dispatch(TMessage& m) { WndProc(m); }

void TForm::WndProc(TMessage& m) {
  using namespace native;
  switch (m.Msg) {
    case WM_CLOSE:
      Close();
      m.Handled = true;
      return;
    case WM_QUERYENDSESSION:
      m.Result = CloseQuery() ? 1 : 0;
      m.Handled = true;
      return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
      RouteMouse(m.Msg, MouseLParamPoint(m.LParam));
      m.Handled = true;
      return;
    case WM_CANCELMODE:
    case WM_CAPTURECHANGED:
      // A box disabling the window, or anyone taking the capture: the press in progress is void.
      // (Wine also tells a window that takes the capture again that it lost it to itself.)
      // Left unhandled, so the default processing (releasing the capture) still runs.
      if (m.Msg == WM_CAPTURECHANGED && static_cast<HWND>(m.LParam) == handle_) return;
      CancelMouse();
      return;
    case WM_WK_RELEASE:
      m.Handled = true;
      delete this;
      return;
    default:
      return;
  }
}

TControl* TForm::HitTest(native::Point p, native::Point* local) {
  // Front to back: the last control added is in front, children in front of their parent.
  std::function<TControl*(const std::vector<TControl*>&)> search = [&](const std::vector<TControl*>& list) -> TControl* {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      TControl* c = *it;
      if (!c->Visible) continue;
      const native::Rect r = c->FormRect();
      if (!r.Contains(p)) continue;
      if (TControl* inner = search(c->Children())) return inner;
      *local = {p.x - r.left, p.y - r.top};
      return c;
    }
    return nullptr;
  };
  return search(controls_);
}

void TForm::RouteMouse(std::uint32_t msg, native::Point p) {
  native::Platform& plat = Application->Platform();
  if (msg == native::WM_LBUTTONUP) {
    TControl* c = mouseControl_;
    mouseControl_ = nullptr;
    plat.ReleaseCapture();
    if (c) {
      const native::Rect r = c->FormRect();
      c->MouseUp({p.x - r.left, p.y - r.top});
    }
    return;
  }
  native::Point local;
  TControl* c = HitTest(p, &local);
  if (c && c->WantsMouse()) {
    // Captured first: taking the capture may tell whoever held it that it was lost.
    plat.SetCapture(handle_);
    mouseControl_ = c;
    c->MouseDown(msg == native::WM_LBUTTONDBLCLK, local);
  } else {
    mouseControl_ = nullptr;
  }
}

void TForm::CancelMouse() {
  TControl* c = mouseControl_;
  mouseControl_ = nullptr;
  if (c) c->MouseCancel();
}

void TForm::PaintAll(native::Canvas& canvas) {
  std::function<void(const std::vector<TControl*>&)> paint = [&](const std::vector<TControl*>& list) {
    for (TControl* c : list) {
      if (!c->Visible) continue;
      c->Paint(canvas, c->FormRect());
      paint(c->Children());
    }
  };
  paint(controls_);
}

void TForm::InvalidateClient() {
  if (handle_ && !destroying_) Application->Platform().InvalidateWindow(handle_);
}

void TForm::HideForExit() {
  if (handle_ && visible_) Application->Platform().ShowWindow(handle_, false);
  visible_ = false;
}

// ---------------------------------------------------------------------------------------------
// TIcon, TScreen

HWND TIcon::Handle() {
  if (!handle_) handle_ = Application->Platform().LoadMainIcon();
  return handle_;
}

int TScreen::Width() const { return Application->Platform().GetSystemMetrics(native::SM_CXSCREEN); }
int TScreen::Height() const { return Application->Platform().GetSystemMetrics(native::SM_CYSCREEN); }

// ---------------------------------------------------------------------------------------------
// TApplication

TApplication::TApplication(native::Platform& platform) : TComponent(nullptr), platform_(platform) {
  platform_.SetSink(this);
}

TApplication::~TApplication() {
  DestroyComponents();
  if (handle_) platform_.DestroyWindow(handle_);
  platform_.SetSink(nullptr);
}

void TApplication::Initialize() {
  if (handle_) return;
  native::WindowDesc d;
  d.kind = native::WindowKind::Application;
  d.caption = title_;
  handle_ = platform_.CreateWindow(d);
  // The zero-size application window is what carries the taskbar button.
  platform_.ShowWindow(handle_, true);
}

void TApplication::SetTitle(std::string_view title) {
  title_ = std::string(title);
  if (handle_) platform_.SetWindowText(handle_, title_);
}

void TApplication::Run() {
  exitCleanupRegistered_ = true;
  if (mainForm_) {
    mainForm_->Show();
    do {
      try {
        HandleMessage();
      } catch (...) {
        HandleException();
      }
    } while (!terminated_);
  }
}

void TApplication::Terminate() { platform_.PostQuitMessage(0); }

bool TApplication::ProcessMessage() {
  native::Msg m;
  if (!platform_.PeekMessage(m)) return false;
  if (m.message == native::WM_QUIT) {
    terminated_ = true;
  } else {
    platform_.DispatchMessage(m);
  }
  return true;
}

// A quit taken here still lets the pump drain what is left; the main loop ends on it later.
void TApplication::ProcessMessages() {
  while (ProcessMessage()) {
  }
}

// One step of the main loop. The shell sends some messages (the notification icon's callback) instead
// of posting them: their handlers run inside the peek or the wait below, and may take the quit request
// there through a pump. The loop then ends without handling another message and without waiting for
// one: the handler's return wakes the wait (see the sink below).
void TApplication::HandleMessage() {
  native::Msg m;
  if (platform_.PeekMessage(m)) {
    if (terminated_) return;  // taken by a handler sent in during the peek: this one is never handled
    if (m.message == native::WM_QUIT) {
      terminated_ = true;
    } else {
      platform_.DispatchMessage(m);
    }
    return;
  }
  if (terminated_) return;
  waitingForMessage_ = true;
  platform_.WaitMessage();
  waitingForMessage_ = false;
}

int TApplication::MessageBox(std::string_view text, std::string_view caption, std::uint32_t flags) {
  const HWND active = platform_.GetActiveWindow();
  int answer = 0;
  {
    std::vector<HWND> ours;
    for (TForm* f : forms_)
      if (f->HandleAllocated()) ours.push_back(f->handle_);
    TaskWindowsDisabled disabled(platform_, ours);
    answer = platform_.MessageBox(handle_, text, caption, flags);
  }
  if (active) platform_.SetActiveWindow(active);
  return answer;
}

void TApplication::ShowException(const Exception& e) {
  // The full stop is appended whatever the text already ends with.
  const std::string text = e.Message() + ".";
  const std::string caption = platform_.GetWindowText(handle_, 255);
  MessageBox(text, caption, native::MB_OK | native::MB_ICONSTOP);
}

void TApplication::HandleException() {
  try {
    throw;
  } catch (const EAbort&) {
  } catch (const Exception& e) {
    ShowException(e);
  } catch (const std::bad_alloc&) {
    ShowException(EOutOfResources("Out of memory"));
  } catch (const std::exception& e) {
    ShowException(Exception(e.what()));
  }
}

void TApplication::DoneApplication() {
  if (exitCleanupRegistered_) {
    for (TForm* f : forms_) f->HideForExit();
  }
  DestroyComponents();
}

void TApplication::RegisterForm(TForm* f) { forms_.push_back(f); }

void TApplication::UnregisterForm(TForm* f) {
  forms_.erase(std::remove(forms_.begin(), forms_.end(), f), forms_.end());
  if (mainForm_ == f) mainForm_ = nullptr;
}

std::uintptr_t TApplication::RegisterTimer(TTimer* t) {
  timers_.push_back(t);
  return nextTimerId_++;
}

void TApplication::UnregisterTimer(TTimer* t) { timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end()); }

TForm* TApplication::FindForm(HWND h) const {
  for (TForm* f : forms_)
    if (f->handle_ == h) return f;
  return nullptr;
}

bool TApplication::HandleMessage(const native::Msg& msg, std::intptr_t* result) {
  // A message delivered while the main loop waits was sent from outside. When its handlers have taken
  // the quit request, nothing else may ever come to end that wait: a message of our own wakes it.
  struct WakeOnQuit {
    TApplication& app;
    bool insideWait;
    ~WakeOnQuit() {
      app.waitingForMessage_ = insideWait;
      if (insideWait && app.terminated_) app.platform_.PostMessage(app.handle_, native::WM_NULL, 0, 0);
    }
  } wake{*this, std::exchange(waitingForMessage_, false)};

  // The error guard: whatever escapes the handlers of this one message ends them here.
  bool handled = false;
  *result = 0;
  try {
    if (msg.hwnd == handle_) {
      switch (msg.message) {
        case native::WM_TIMER:
          for (TTimer* t : timers_) {
            if (t->Id() == msg.wParam) {
              handled = true;
              t->Fire();
              break;
            }
          }
          break;
        case native::WM_CLOSE:
          handled = true;
          if (mainForm_) mainForm_->Close();
          break;
        default:
          break;
      }
    } else if (TForm* f = FindForm(msg.hwnd)) {
      DispatchToForm(f, msg, result, &handled);
    }
  } catch (...) {
    // The error ended the handler, and with it the message: no default processing may follow
    // behind its back (for a close, that would destroy a window the form still owns).
    handled = true;
    *result = 0;
    HandleException();
  }
  return handled;
}

void TApplication::DispatchToForm(TForm* form, const native::Msg& msg, std::intptr_t* result, bool* handled) {
  if (form->destroying_) return;
  TMessage m{msg.message, msg.wParam, msg.lParam, 0, false};
  *handled = false;
  form->Dispatch(m);
  // The form may be gone now (release); only the local message is touched.
  *result = m.Result;
  *handled = m.Handled;
}

void TApplication::Paint(HWND hwnd, native::Canvas& canvas) {
  if (TForm* f = FindForm(hwnd)) f->PaintAll(canvas);
}

// ---------------------------------------------------------------------------------------------
// sys

namespace sys {
native::Platform& Current() { return Application->Platform(); }
void ShowWindow(HWND h, bool show) { Current().ShowWindow(h, show); }
void SetActiveWindow(HWND h) { Current().SetActiveWindow(h); }
native::Point GetCursorPos() { return Current().GetCursorPos(); }
std::uint32_t GetTickCount() { return Current().GetTickCount(); }
void Sleep(std::uint32_t ms) { Current().Sleep(ms); }
int GetSystemMetrics(int index) { return Current().GetSystemMetrics(index); }
bool ShellNotifyIcon(std::uint32_t op, const native::NotifyIconData& data) { return Current().ShellNotifyIcon(op, data); }
}  // namespace sys
