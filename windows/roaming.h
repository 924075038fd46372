// The eight roaming windows: a borderless 122 x 82 miniature desktop with a quit label. Three
// clicks on the label hide the window; the close gate refuses until then.
#pragma once

#include <cstdint>

#include "app/toolkit/toolkit.h"
#include "motion/motion_rules.h"

// The stored layout and behaviour shared by all eight windows. Each window is also what the
// motion rules see of it.
class TRoamingForm : public TForm, public TMotionWindow {
 public:
  TRoamingForm(TComponent* AOwner, int number);

  TPanel* Panel1 = nullptr;
  TImage* Image1 = nullptr;
  TLabel* Label1 = nullptr;

  std::int32_t ClickCount = 0;

  void Label1Click(TObject* Sender);
  void FormCloseQuery(TObject* Sender, bool& CanClose);

  // TMotionWindow
  int GetLeft() const override { return Left(); }
  void SetLeft(int v) override { TForm::SetLeft(v); }
  int GetTop() const override { return Top(); }
  void SetTop(int v) override { TForm::SetTop(v); }
  int GetWidth() const override { return Width(); }
  int GetHeight() const override { return Height(); }
  bool GetVisible() const override { return Visible(); }
  int GetClickCount() const override { return ClickCount; }
};

// Window 1: the main window, which also carries the run.
class TForm1 : public TRoamingForm {
 public:
  explicit TForm1(TComponent* AOwner);

  TTimer* Timer1 = nullptr;
  bool Busy = false;

  void Timer1Timer(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void RunFinale();

  // Notification-area icon, and its callback through the message map.
  void AddTrayIcon(HWND hWnd, std::uint32_t uID, HWND hIcon, const char* tip);
  void RemoveTrayIcon(HWND hWnd, std::uint32_t uID);
  void TrayMessage(TMessage& Message);
  void Dispatch(TMessage& m) override;
};

class TForm2 : public TRoamingForm {
 public:
  explicit TForm2(TComponent* AOwner) : TRoamingForm(AOwner, 2) {}
};
class TForm3 : public TRoamingForm {
 public:
  explicit TForm3(TComponent* AOwner) : TRoamingForm(AOwner, 3) {}
};
class TForm4 : public TRoamingForm {
 public:
  explicit TForm4(TComponent* AOwner) : TRoamingForm(AOwner, 4) {}
};
class TForm5 : public TRoamingForm {
 public:
  explicit TForm5(TComponent* AOwner) : TRoamingForm(AOwner, 5) {}
};
class TForm6 : public TRoamingForm {
 public:
  explicit TForm6(TComponent* AOwner) : TRoamingForm(AOwner, 6) {}
};
class TForm7 : public TRoamingForm {
 public:
  explicit TForm7(TComponent* AOwner) : TRoamingForm(AOwner, 7) {}
};
class TForm8 : public TRoamingForm {
 public:
  explicit TForm8(TComponent* AOwner) : TRoamingForm(AOwner, 8) {}
};

// The roster: set once at start, pointing at the single instance of each class.
extern TForm1* Form1;
extern TForm2* Form2;
extern TForm3* Form3;
extern TForm4* Form4;
extern TForm5* Form5;
extern TForm6* Form6;
extern TForm7* Form7;
extern TForm8* Form8;

// Window N of the roster (1..8), or nullptr.
TRoamingForm* RosterWindow(int n);

// The desktop picture every roaming window shows.
const native::Picture4& DesktopPicture();
