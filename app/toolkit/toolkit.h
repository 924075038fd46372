// Our window toolkit: application object, forms, panel, image, label, font, timer, screen and
// error classes, written once over the native interface. Every rule about order and nesting
// (what runs first on a show, when the close gate is asked, what a timer does when switched on
// twice, how a quit taken inside a nested pump ends the main loop) lives here, so no backend can
// drift from it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/native/platform.h"

using HWND = native::Handle;
using TColor = native::Color;

// Colours by the toolkit's names (0x00BBGGRR).
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;
// System colours: not a colour but an entry of the user's colour scheme, looked up when painted.
inline constexpr TColor clSystemColor = 0xFF000000;
inline constexpr TColor clBtnFace = clSystemColor | native::COLOR_BTNFACE;
inline constexpr TColor clBtnHighlight = clSystemColor | native::COLOR_BTNHIGHLIGHT;  // light bevel edges
inline constexpr TColor clBtnShadow = clSystemColor | native::COLOR_BTNSHADOW;        // dark bevel edges

// The 0x00BBGGRR value of a colour at this moment: a system colour as the scheme now has it.
TColor ColorToRGB(TColor c);

inline constexpr std::uint8_t ANSI_CHARSET = 0;
inline constexpr std::uint8_t DEFAULT_CHARSET = 1;
inline constexpr std::uint8_t SHIFTJIS_CHARSET = 128;

// ---------------------------------------------------------------------------------------------
// Errors

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A silent error: ends the handler, never shown.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

class EOutOfResources : public Exception {
 public:
  using Exception::Exception;
};

// ---------------------------------------------------------------------------------------------
// Components

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Owns its components and destroys them, the last created first.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  std::string Name;

  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);
  const std::vector<TComponent*>& Components() const { return components_; }

 protected:
  // Destroys the owned components now (last created first); used where a derived destructor
  // must see them gone before its own members go.
  void DestroyComponents();

 private:
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
};

enum TFontStyle : std::uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

class TFont {
 public:
  const std::string& Name() const { return name_; }
  void SetName(std::string_view name);  // at most 31 characters are kept, as a face name holds
  int Height() const { return height_; }
  void SetHeight(int h);
  std::uint8_t Charset() const { return charset_; }
  void SetCharset(std::uint8_t c);
  TColor Color() const { return color_; }
  void SetColor(TColor c);
  std::uint8_t Style() const { return style_; }
  void SetStyle(std::uint8_t s);

  native::FontDesc Desc() const { return {name_, height_, charset_, style_}; }
  std::function<void()> OnChange;

 private:
  void Changed() {
    if (OnChange) OnChange();
  }
  std::string name_ = "MS Sans Serif";
  int height_ = -11;
  std::uint8_t charset_ = DEFAULT_CHARSET;
  std::uint8_t style_ = 0;
  TColor color_ = clBlack;
};

enum class TAlign : std::uint8_t { alNone, alClient };

class TForm;

// A control drawn inside a form (no native window of its own).
class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner) : TComponent(AOwner) {}

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  virtual void SetBounds(int l, int t, int w, int h);

  TControl* Parent() const { return parent_; }
  void SetParent(TControl* parent);  // nullptr: the form's client area is the parent
  TForm* Form() const { return form_; }
  void SetForm(TForm* f) { form_ = f; }

  TAlign Align = TAlign::alNone;
  bool Visible = true;

  // Where children sit: the whole control unless a frame takes a margin.
  virtual native::Rect ClientRect() const { return {0, 0, width_, height_}; }
  // The rectangle in form client coordinates.
  native::Rect FormRect() const;

  const std::vector<TControl*>& Children() const { return children_; }
  void Realign();
  void Invalidate();

  virtual void Paint(native::Canvas& canvas, const native::Rect& at) = 0;
  // Mouse, in the control's own coordinates.
  virtual void MouseDown(bool /*doubleClick*/, native::Point /*p*/) {}
  virtual void MouseUp(native::Point /*p*/) {}
  // The press in progress will get no release (the mouse capture was lost).
  virtual void MouseCancel() {}
  virtual bool WantsMouse() const { return false; }

  ~TControl() override;

 private:
  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
  TControl* parent_ = nullptr;
  TForm* form_ = nullptr;
  std::vector<TControl*> children_;
};

enum class TBevelCut : std::uint8_t { bvNone, bvLowered, bvRaised };

class TPanel : public TControl {
 public:
  explicit TPanel(TComponent* AOwner) : TControl(AOwner) {}
  TBevelCut BevelOuter = TBevelCut::bvRaised;
  TBevelCut BevelInner = TBevelCut::bvNone;
  int BevelWidth = 1;
  TColor Color = clBtnFace;

  native::Rect ClientRect() const override;
  void Paint(native::Canvas& canvas, const native::Rect& at) override;
};

class TImage : public TControl {
 public:
  explicit TImage(TComponent* AOwner) : TControl(AOwner) {}
  const native::Picture4* Picture = nullptr;
  bool Stretch = false;
  void Paint(native::Canvas& canvas, const native::Rect& at) override;
};

class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* AOwner);

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string_view text);
  TFont Font;
  TColor Color = clBtnFace;  // background
  bool Transparent = false;
  bool AutoSize = true;
  TNotifyEvent OnClick;

  void AdjustSize();  // re-measure now (AutoSize)
  void Paint(native::Canvas& canvas, const native::Rect& at) override;
  void MouseDown(bool doubleClick, native::Point p) override;
  void MouseUp(native::Point p) override;
  void MouseCancel() override { clicked_ = false; }
  bool WantsMouse() const override { return true; }

 private:
  std::string caption_;
  bool clicked_ = false;  // a single press is pending its release
};

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  std::uint32_t Interval() const { return interval_; }
  void SetInterval(std::uint32_t value);
  // Assigning the handler (re)starts the system timer when the timer is enabled.
  void SetOnTimer(TNotifyEvent handler);
  bool HasOnTimer() const { return static_cast<bool>(onTimer_); }

  std::uintptr_t Id() const { return id_; }
  void Fire();  // called by the application for its WM_TIMER

 private:
  void UpdateTimer();
  bool enabled_ = true;
  bool systemTimerSet_ = false;  // a system timer of ours is running
  std::uint32_t interval_ = 1000;
  std::uintptr_t id_ = 0;
  TNotifyEvent onTimer_;
};

// ---------------------------------------------------------------------------------------------
// Forms

enum class TPosition : std::uint8_t { poDesigned, poScreenCenter };
enum class TFormStyle : std::uint8_t { fsNormal, fsStayOnTop };
enum class TBorderStyle : std::uint8_t { bsNone, bsSingle };
enum class TCloseAction : std::uint8_t { caNone, caHide, caFree, caMinimize };

using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

// One window message as a form's dispatch sees it.
struct TMessage {
  std::uint32_t Msg = 0;
  std::uintptr_t WParam = 0;
  std::intptr_t LParam = 0;
  std::intptr_t Result = 0;
  bool Handled = false;
};

class TForm : public TComponent {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  // Layout.
  std::string Caption;
  TBorderStyle BorderStyle = TBorderStyle::bsSingle;
  TPosition Position = TPosition::poDesigned;
  TFormStyle FormStyle = TFormStyle::fsNormal;
  TFont Font;

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v);
  void SetTop(int v);
  // Borderless: the client size is the window size.
  void SetClientSize(int w, int h);

  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }

  void Close();
  bool CloseQuery();
  void Release();

  HWND Handle();
  bool HandleAllocated() const { return handle_ != 0; }

  TNotifyEvent OnShow;
  TCloseQueryEvent OnCloseQuery;
  TCloseEvent OnClose;

  // Controls placed directly on the client area, back to front.
  void AddControl(TControl* c);
  const std::vector<TControl*>& Controls() const { return controls_; }
  void RemoveControl(TControl* c);

  // The one-message dispatch a form class may override; the default is WndProc.
  virtual void Dispatch(TMessage& m);
  void WndProc(TMessage& m);

  void PaintAll(native::Canvas& canvas);
  void InvalidateClient();
  // Process-exit clean-up: hides the native window without running any handler.
  void HideForExit();

 private:
  friend class TApplication;
  void CreateHandle();
  void DestroyHandle();
  void RouteMouse(std::uint32_t msg, native::Point p);
  void CancelMouse();
  TControl* HitTest(native::Point p, native::Point* local);
  void Placement();

  HWND handle_ = 0;
  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool visible_ = false;
  bool shownOnce_ = false;
  bool destroying_ = false;
  std::vector<TControl*> controls_;
  TControl* mouseControl_ = nullptr;  // the control holding the mouse between press and release
};

// ---------------------------------------------------------------------------------------------
// Application, screen, icon

class TIcon {
 public:
  HWND Handle();

 private:
  HWND handle_ = 0;
};

class TApplication : public TComponent, public native::Sink {
 public:
  explicit TApplication(native::Platform& platform);
  ~TApplication() override;

  native::Platform& Platform() { return platform_; }

  void Initialize();
  const std::string& Title() const { return title_; }
  void SetTitle(std::string_view title);
  HWND Handle() const { return handle_; }
  TForm* MainForm() const { return mainForm_; }
  TIcon Icon;
  bool Terminated() const { return terminated_; }

  // Form creation: the reference is stored before the constructor runs and cleared if it throws;
  // the first form becomes the main form and gets its native window at once.
  template <class T>
  void CreateForm(T*& ref) {
    void* mem = ::operator new(sizeof(T));
    std::memset(mem, 0, sizeof(T));
    ref = static_cast<T*>(mem);
    T* obj = nullptr;
    try {
      obj = ::new (mem) T(this);
    } catch (...) {
      ref = nullptr;
      ::operator delete(mem);
      throw;
    }
    ref = obj;
    if (mainForm_ == nullptr) {
      mainForm_ = obj;
      obj->Handle();
    }
  }

  void Run();
  void Terminate();
  bool ProcessMessage();
  void ProcessMessages();
  void HandleMessage();

  int MessageBox(std::string_view text, std::string_view caption, std::uint32_t flags);
  void ShowException(const Exception& e);
  // The per-message error guard's verdict for whatever is being thrown right now.
  void HandleException();

  // Process-exit clean-up: hide every window owned by the application window, then destroy every
  // owned component, the last created first. No handler of a form runs.
  void DoneApplication();

  // native::Sink
  bool HandleMessage(const native::Msg& msg, std::intptr_t* result) override;
  void Paint(HWND hwnd, native::Canvas& canvas) override;

  // Bookkeeping for forms and timers.
  void RegisterForm(TForm* f);
  void UnregisterForm(TForm* f);
  std::uintptr_t RegisterTimer(TTimer* t);
  void UnregisterTimer(TTimer* t);
  const std::vector<TForm*>& Forms() const { return forms_; }

 private:
  TForm* FindForm(HWND h) const;
  void DispatchToForm(TForm* form, const native::Msg& msg, std::intptr_t* result, bool* handled);

  native::Platform& platform_;
  std::string title_;
  HWND handle_ = 0;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  bool waitingForMessage_ = false;  // the main loop is parked in the native wait
  bool exitCleanupRegistered_ = false;
  std::vector<TForm*> forms_;
  std::vector<TTimer*> timers_;
  std::uintptr_t nextTimerId_ = 1;
};

class TScreen {
 public:
  int Width() const;
  int Height() const;
};

// The process-wide objects, as the toolkit provides them.
extern TApplication* Application;
extern TScreen* Screen;

// Windows functions the program calls directly, over the current platform.
namespace sys {
native::Platform& Current();
void ShowWindow(HWND h, bool show);
void SetActiveWindow(HWND h);
native::Point GetCursorPos();
std::uint32_t GetTickCount();
void Sleep(std::uint32_t ms);
int GetSystemMetrics(int index);
bool ShellNotifyIcon(std::uint32_t op, const native::NotifyIconData& data);
}  // namespace sys
