#include <string>
#include <string_view>

#include "run/run_record.h"
#include "windows/roaming.h"
#include "windows/splash.h"

namespace {

constexpr std::string_view kCaption = "Whirligo KABLOOEY";

constexpr std::string_view kFirstRunText =
    "このプログラムは Pentium II 以上で実行することを奨励しています。それ未満のコンピュータでは……\n\n"
    "おそろしすぎて、これ以上は私の口から言えません。";
constexpr std::string_view kEarlierEditionText =
    "前作の Whirligo ～Spinflux～、\n前々作の Whirligo を知っていると、\nよりいっそう楽しめます。";
constexpr std::string_view kEarlierEditionCaption = "お知らせ";

constexpr char kTrayTip[] = "リタイア！";

std::string_view GreetingSuffix(std::int32_t previous) {
  switch (previous) {
    case esCleared:
      return "回目の実行です。\nあんたも好きねぇ。";
    case esRunning:
      return "回目の実行です。\n\n前回、正常な方法で終了しなかったようですね。\n私にはわかります。うんうん。\n\n"
             "今度こそ、正常な方法で終了してくださいね。";
    case esRetired:
      return "回目の実行です。\n\n前回は、リタイアしてしまったようですね。\nつらかったんでしょう。うんうん。\n\n"
             "今度こそ、正常な方法で終了してくださいね。";
    default:
      return "回目の実行です。\nデータ改造を試みるなんて、あんたも好きねぇ。";
  }
}

// The status line's captions, by stage, for the three kinds of start.
enum class TStartKind { FirstRun, TenthRun, LaterRun };

struct TStageCaptions {
  const char* stage1;  // nullptr: the stored caption stays
  const char* stage2;
  const char* stage3;
};

TStageCaptions CaptionsFor(TStartKind kind) {
  switch (kind) {
    case TStartKind::TenthRun:
      return {"G... G-Virus...", "I have to bring it to Umbrella.", "BIOHAZARD2 The豆腐survival より抜粋(一部改)"};
    case TStartKind::LaterRun:
      return {"You once again stepped into", "the world of survival horror.", "Good luck..."};
    case TStartKind::FirstRun:
    default:
      return {nullptr, "They were parted by an unescapable destiny.", "This is just the begining of the worst nightmare."};
  }
}

void CentreStatusLine(TSplash& splash) {
  splash.Label4->SetLeft((splash.Width() - splash.Label4->Width()) / 2);
}

}  // namespace

// The staged start of a run. Runs once, inside the first show of Form1, before Form1 itself
// appears. A registry error ends it at the failing step (the toolkit's guard reports it), leaving
// a motionless Form1: nothing here is undone or retried.
void TForm1::FormShow(TObject*) {
  // Owned by Form1: if the sequence is cut short, it goes with Form1 at process exit.
  auto* Splash = new TSplash(this);

  const TLoadedRunRecord record = LoadRunRecord();
  const std::int32_t n = record.found ? NextRunNumber(record.counter) : 1;
  const std::int32_t p = record.found ? record.code : esCleared;
  const bool firstRun = n == 1;
  // % truncates toward zero, so runs 0, -10, ... count as tenth runs as well.
  const bool tenthRun = n % 10 == 0 && p == esCleared;
  const TStartKind kind = firstRun ? TStartKind::FirstRun : tenthRun ? TStartKind::TenthRun : TStartKind::LaterRun;
  const TStageCaptions captions = CaptionsFor(kind);

  if (firstRun) {
    Application->MessageBox(kFirstRunText, kCaption, native::MB_ICONEXCLAMATION);
    if (!HasEarlierEdition()) {
      Application->MessageBox(kEarlierEditionText, kEarlierEditionCaption, native::MB_ICONINFORMATION);
    }
  } else {
    const std::string greeting = std::to_string(n) + std::string(GreetingSuffix(p));
    Application->MessageBox(greeting, kCaption, native::MB_ICONEXCLAMATION);
  }

  // Written only once the greeting is dismissed: a process ended during it leaves the record as it was.
  SaveRunStart(n);

  if (captions.stage1) Splash->Label4->SetCaption(captions.stage1);
  CentreStatusLine(*Splash);
  Splash->Show();
  Application->ProcessMessages();

  // First group: windows 2 and 3 (window 1 appears only after this handler).
  ClickCount = 0;
  Form2->ClickCount = 0;
  Form2->Show();
  Form3->ClickCount = 0;
  Form3->Show();
  Application->ProcessMessages();
  sys::Sleep(2000);

  // Second group: windows 4 to 6.
  for (int i = 4; i <= 6; ++i) {
    TRoamingForm* w = RosterWindow(i);
    w->ClickCount = 0;
    w->Show();
  }
  Splash->Label4->SetCaption(captions.stage2);
  CentreStatusLine(*Splash);
  Application->ProcessMessages();
  sys::Sleep(firstRun ? 3000 : 2000);

  // Last group: windows 7 and 8, then the icon, with the retire control held off until the end.
  for (int i = 7; i <= 8; ++i) {
    TRoamingForm* w = RosterWindow(i);
    w->ClickCount = 0;
    w->Show();
  }
  Busy = true;
  AddTrayIcon(Handle(), 0, Application->Icon.Handle(), kTrayTip);
  // The program's taskbar button goes; the icon is the way out from now on.
  sys::ShowWindow(Application->Handle(), false);

  if (kind == TStartKind::TenthRun) {
    Splash->Label4->Font.SetCharset(SHIFTJIS_CHARSET);
    Splash->Label4->Font.SetName("ＭＳ Ｐゴシック");
  }
  Splash->Label4->SetCaption(captions.stage3);
  CentreStatusLine(*Splash);
  Application->ProcessMessages();
  sys::Sleep(firstRun ? 3000 : 2000);

  Timer1->SetEnabled(true);
  Splash->Release();
  Busy = false;
}
