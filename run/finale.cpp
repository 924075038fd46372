#include "run/run_record.h"
#include "windows/roaming.h"

namespace {

constexpr std::string_view kCaption = "Whirligo KABLOOEY";

constexpr std::string_view kCongratulation = "おめでとう！  QUILLFEN スタッフ一同";
constexpr std::string_view kSequels =
    "次回作、\n\n"
    "・Whirligo International (16個のﾃﾞｽｸﾄｯﾌﾟ)\n"
    "・Whirligo Director's cut Dual Shock Ver.(32個、ｷｰﾎﾞｰﾄﾞﾊﾞｲﾌﾞﾚｰｼｮﾝ機能付き)\n"
    "・The King of Whirligo (窓65536個)\n\n"
    "をお楽しみ。";
constexpr std::string_view kRetraction = "うそです。";

}  // namespace

// The end of a won run, called by a tick that found all eight windows hidden. A registry error
// ends it (and the tick) before the close: the run then goes on, still, until the user retires.
void TForm1::RunFinale() {
  Application->MessageBox(kCongratulation, kCaption, native::MB_ICONINFORMATION);
  const TClearedRunRecord record = SaveRunCleared();
  // Runs 5, 15, 25, ...: the remainder keeps the counter's sign, so -5 does not qualify.
  if (record.opened && record.counter % 10 == 5) {
    Application->MessageBox(kSequels, kCaption, native::MB_ICONINFORMATION);
    Application->MessageBox(kRetraction, kCaption, native::MB_OK);
  }
  Close();
}
