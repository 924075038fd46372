#include <string>

#include "app/toolkit/text.h"
#include "run/run_record.h"
#include "windows/roaming.h"

namespace {

// The wide record's tip field holds 64 UTF-16 units with the terminator.
constexpr std::size_t kTipUnits = 63;

// Cuts after the 63rd unit, but never between the halves of a surrogate pair: a lone high half
// would show as a broken character.
std::u16string TipText(const char* tip) {
  if (tip == nullptr) return {};
  std::u16string u = text::ToUtf16(tip);
  if (u.size() > kTipUnits) {
    std::size_t cut = kTipUnits;
    if (u[cut - 1] >= 0xD800 && u[cut - 1] <= 0xDBFF) --cut;
    u.resize(cut);
  }
  return u;
}

}  // namespace

void TForm1::AddTrayIcon(HWND hWnd, std::uint32_t uID, HWND hIcon, const char* tip) {
  native::NotifyIconData d;
  d.hWnd = hWnd;
  d.uID = uID;
  d.uFlags = native::NIF_MESSAGE | native::NIF_ICON | native::NIF_TIP;
  d.uCallbackMessage = native::WM_USER;
  d.hIcon = hIcon;
  d.szTip = TipText(tip);
  sys::ShellNotifyIcon(native::NIM_ADD, d);
}

void TForm1::RemoveTrayIcon(HWND hWnd, std::uint32_t uID) {
  native::NotifyIconData d;
  d.hWnd = hWnd;
  d.uID = uID;
  sys::ShellNotifyIcon(native::NIM_DELETE, d);
}

void TForm1::FormClose(TObject*, TCloseAction&) { RemoveTrayIcon(Handle(), 0); }

// A left or right click on the icon asks whether to retire. Busy keeps the question from opening
// twice: the pumps and the box's own loop below hand further icon messages back to us.
void TForm1::TrayMessage(TMessage& Message) {
  if (Message.LParam != native::WM_LBUTTONUP && Message.LParam != native::WM_RBUTTONUP) return;
  if (Busy) return;
  Busy = true;
  sys::SetActiveWindow(Handle());
  Application->ProcessMessages();
  const int answer =
      Application->MessageBox("リタイアしますか？", "Whirligo 3.1E", native::MB_YESNO | native::MB_ICONQUESTION);
  if (answer == native::IDYES) {
    Timer1->SetEnabled(false);
    ClickCount = 3;  // so the close gate lets window 1 go
    try {
      SaveRunRetired();
    } catch (...) {
      // The user asked to stop: a record that cannot be written is reported, and the run still
      // ends (the record keeps saying "running", which the next start reports as such).
      Application->HandleException();
    }
    Close();
  }
  Application->ProcessMessages();
  Busy = false;
}
