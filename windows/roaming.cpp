/*
 * Builds the shared window layout and keeps the click count that decides both when a window hides
 * and whether it may close. The constructor wires the label and the close query to their handlers,
 * which meet only in ClickCount. Window 1 adds a timer, show and close handlers, and a message
 * filter ahead of the base class. The window pointers start out null and have to be filled in
 * before RosterWindow can return anything else.
 */
#include "windows/roaming.h"

#include <string>

#include "wk_resources.h"

TForm1* Form1 = nullptr;
TForm2* Form2 = nullptr;
TForm3* Form3 = nullptr;
TForm4* Form4 = nullptr;
TForm5* Form5 = nullptr;
TForm6* Form6 = nullptr;
TForm7* Form7 = nullptr;
TForm8* Form8 = nullptr;

// Null means either a number outside 1..8 or a window not yet created, so callers have to check.
TRoamingForm* RosterWindow(int n) {
  switch (n) {
    case 1: return Form1;
    case 2: return Form2;
    case 3: return Form3;
    case 4: return Form4;
    case 5: return Form5;
    case 6: return Form6;
    case 7: return Form7;
    case 8: return Form8;
    default: return nullptr;
  }
}

// Built on the first call and kept until the program ends, so the pointer each Image1 holds stays
// valid. Rows are padded to whole groups of eight pixels at 4 bytes a group: a width of 10 would
// take 2 * 4 = 8 bytes.
const native::Picture4& DesktopPicture() {
  static const native::Picture4 picture{
      res::kDesktopWidth, res::kDesktopHeight,
      std::span<const std::uint8_t>(res::kDesktopBits, static_cast<std::size_t>(((res::kDesktopWidth + 7) / 8) * 4 * res::kDesktopHeight)),
      std::span<const native::Color, 16>(res::kPalette16, 16)};
  return picture;
}

TRoamingForm::TRoamingForm(TComponent* AOwner, int number) : TForm(AOwner) {
  Caption = std::to_string(number);
  BorderStyle = TBorderStyle::bsNone;
  Position = TPosition::poScreenCenter;
  SetClientSize(122, 82);
  OnCloseQuery = [this](TObject* s, bool& c) { FormCloseQuery(s, c); };

  Panel1 = new TPanel(this);
  Panel1->Name = "Panel1";
  AddControl(Panel1);
  Panel1->Align = TAlign::alClient;
  Panel1->SetBounds(0, 0, 122, 82);  // the raised 1-pixel bevel leaves 120 x 80 inside

  Image1 = new TImage(this);
  Image1->Name = "Image1";
  Image1->Align = TAlign::alClient;
  Image1->Stretch = true;
  Image1->Picture = &DesktopPicture();
  Image1->SetParent(Panel1);

  Label1 = new TLabel(this);
  Label1->Name = "Label1";
  Label1->SetParent(Panel1);
  Label1->SetBounds(72, 56, 32, 12);
  Label1->Color = clMaroon;
  Label1->Transparent = false;
  Label1->Font.SetName("ＭＳ Ｐゴシック");
  Label1->Font.SetHeight(-12);
  Label1->Font.SetCharset(SHIFTJIS_CHARSET);
  Label1->Font.SetStyle(fsUnderline);
  Label1->Font.SetColor(clLime);
  Label1->SetCaption("[終了]");
  Label1->OnClick = [this](TObject* s) { Label1Click(s); };
}

void TRoamingForm::Label1Click(TObject*) {
  // Wraps instead of overflowing: clicks queued behind a hidden window only ever add up.
  ClickCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(ClickCount) + 1u);
  // The label goes from lime to yellow to aqua, and every later click takes the last branch.
  if (ClickCount == 1) {
    Label1->Font.SetColor(clYellow);
  } else if (ClickCount == 2) {
    Label1->Font.SetColor(clAqua);
  } else {
    Hide();
  }
}

// Defeated windows (three clicks, or more when clicks were queued behind the third) may close;
// the others refuse every close, log-off and shutdown included.
void TRoamingForm::FormCloseQuery(TObject*, bool& CanClose) { CanClose = ClickCount >= 3; }

TForm1::TForm1(TComponent* AOwner) : TRoamingForm(AOwner, 1) {
  Timer1 = new TTimer(this);
  Timer1->Name = "Timer1";
  // Switched off before the interval and handler are set, so no tick can arrive half configured.
  Timer1->SetEnabled(false);
  Timer1->SetInterval(50);
  Timer1->SetOnTimer([this](TObject* s) { Timer1Timer(s); });
  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
}

void TForm1::Dispatch(TMessage& m) {
  // WM_USER carries the notification-area callback. It is marked handled and stops here, while all
  // other messages go on to the form.
  if (m.Msg == native::WM_USER) {
    TrayMessage(m);
    m.Handled = true;
    return;
  }
  TForm::Dispatch(m);
}
