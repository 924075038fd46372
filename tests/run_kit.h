// Helpers for whole-run scenarios: the run record in the simulated registry, the system's own
// box texts as the transcript shows them, and the few script steps every scenario needs.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "run/run_record.h"
#include "testkit.h"
#include "windows/splash.h"

namespace runkit {

inline const std::string kRecordPath = "Software\\Quillfenworks\\Whirligo\\KABLOOEY";
inline const std::string kEarlierPath = "Software\\Quillfenworks\\Whirligo\\Spinflux";

inline const std::string kTitle = "Whirligo KABLOOEY";
inline const std::string kFirstRunText =
    "このプログラムは Pentium II 以上で実行することを奨励しています。それ未満のコンピュータでは……\n\n"
    "おそろしすぎて、これ以上は私の口から言えません。";
inline const std::string kNoticeText =
    "前作の Whirligo ～Spinflux～、\n前々作の Whirligo を知っていると、\nよりいっそう楽しめます。";
inline const std::string kClearedSuffix = "回目の実行です。\nあんたも好きねぇ。";
inline const std::string kRunningSuffix =
    "回目の実行です。\n\n前回、正常な方法で終了しなかったようですね。\n私にはわかります。うんうん。\n\n"
    "今度こそ、正常な方法で終了してくださいね。";
inline const std::string kRetiredSuffix =
    "回目の実行です。\n\n前回は、リタイアしてしまったようですね。\nつらかったんでしょう。うんうん。\n\n"
    "今度こそ、正常な方法で終了してくださいね。";
inline const std::string kTamperedSuffix = "回目の実行です。\nデータ改造を試みるなんて、あんたも好きねぇ。";
inline const std::string kQuestionText = "リタイアしますか？";
inline const std::string kCongratulationText = "おめでとう！  QUILLFEN スタッフ一同";
inline const std::string kSequelText =
    "次回作、\n\n・Whirligo International (16個のﾃﾞｽｸﾄｯﾌﾟ)\n"
    "・Whirligo Director's cut Dual Shock Ver.(32個、ｷｰﾎﾞｰﾄﾞﾊﾞｲﾌﾞﾚｰｼｮﾝ機能付き)\n"
    "・The King of Whirligo (窓65536個)\n\nをお楽しみ。";
inline const std::string kRetractionText = "うそです。";

// A box as the transcript records it (every box of the program is owned by the application window).
inline std::string Box(const std::string& text, const std::string& caption, unsigned flags) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", flags);
  return "box \"" + text + "\" caption=\"" + caption + "\" flags=" + hex + " owner=app";
}
inline std::string FirstRunBox() { return Box(kFirstRunText, kTitle, 0x30); }
inline std::string NoticeBox() { return Box(kNoticeText, "お知らせ", 0x40); }
inline std::string GreetingBox(const std::string& n, const std::string& suffix) { return Box(n + suffix, kTitle, 0x30); }
inline std::string QuestionBox() { return Box(kQuestionText, "Whirligo 3.1E", 0x24); }
inline std::string CongratulationBox() { return Box(kCongratulationText, kTitle, 0x40); }
inline std::string SequelBox() { return Box(kSequelText, kTitle, 0x40); }
inline std::string RetractionBox() { return Box(kRetractionText, kTitle, 0x0); }
inline std::string ErrorBox(const std::string& text) { return Box(text + ".", kTitle, 0x10); }

// The run record as the registry holds it; a value that is not a 4-byte REG_DWORD reads as absent.
struct Record {
  bool key = false;
  std::optional<std::int32_t> majin;
  std::optional<std::int32_t> ringo;
  friend bool operator==(const Record&, const Record&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Record& r) {
    if (!r.key) return os << "(no key)";
    os << "MAJIN=";
    r.majin ? os << *r.majin : os << "-";
    os << " RINGO=";
    r.ringo ? os << *r.ringo : os << "-";
    return os;
  }
};
inline Record Rec(std::int32_t majin, std::int32_t ringo) { return {true, majin, ringo}; }
inline Record NoKey() { return {}; }

inline void PutRecord(sim::Desktop& d, std::int32_t majin, std::int32_t ringo) {
  d.RegPutDword(kRecordPath, "MAJIN", static_cast<std::uint32_t>(majin));
  d.RegPutDword(kRecordPath, "RINGO", static_cast<std::uint32_t>(ringo));
}
inline Record RecordOf(const sim::Desktop& d) {
  return {d.RegHasKey(kRecordPath), d.RegGetDword(kRecordPath, "MAJIN"), d.RegGetDword(kRecordPath, "RINGO")};
}

// Every box answered at once: OK, and `retire` to the retire question.
inline void AnswerAll(sim::Desktop& d, int retire = native::IDNO) {
  d.boxAnswerer = [retire](const sim::BoxInfo& b) {
    return sim::BoxReply{b.text == kQuestionText ? retire : native::IDOK, 0, {}};
  };
}

inline std::vector<std::string> Boxes(const sim::Desktop& d) { return testkit::Only(d.Lines(sim::kBox), {"box "}); }

// The virtual time of the first transcript entry starting with `prefix`, if any.
inline std::optional<std::uint64_t> TimeOf(const sim::Desktop& d, const std::string& prefix) {
  for (const sim::Entry& e : d.Transcript())
    if (e.text.rfind(prefix, 0) == 0) return e.time;
  return std::nullopt;
}

// The splash of the running start-up, if there is one.
inline TSplash* FindSplash() {
  if (!Application) return nullptr;
  for (TForm* f : Application->Forms())
    if (auto* s = dynamic_cast<TSplash*>(f)) return s;
  return nullptr;
}

// Three clicks on the quit label of every window that is up, as a user would give them now.
inline void DefeatAll(sim::Desktop& d) {
  for (int n = 1; n <= 8; ++n) {
    TRoamingForm* w = RosterWindow(n);
    if (!w->Visible()) continue;
    for (int i = 0; i < 3; ++i) d.Click(w->Handle(), testkit::LabelCentre(*w));
  }
}

}  // namespace runkit
