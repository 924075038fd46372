// libFuzzer target: one whole process of the program on the simulated desktop per input.
//
// The input builds the run record the process starts with (key present or not, full access or
// not, MAJIN and RINGO each missing or of any registry type, the earlier edition's key), a plan of
// registry writes that fail, and a script of what the user and the system do meanwhile (clicks,
// icon messages, box answers, close requests, log-off queries, outside edits of the record,
// virtual time passing). After the run it checks, and aborts with a message when one fails:
//   - every box is one of the program's own, with its caption and flags, or an error report;
//   - the greeting, the registry error reports and the sequel joke come exactly where the run
//     record says they must, and the record afterwards is exactly what the writes the run made
//     leave (see RecordModel: it follows the record operations from the boxes the user answered);
//   - the process ends only through the close of Form1 (a quit request right after Form1's
//     OnClose, with Form1 past its close gate), or from outside; a log-off is allowed exactly when
//     every roaming window's gate allows it.
//
// Input layout (bytes read from the front; a short input reads as zeros), see README.md: a header
// of 29 bytes (flags, MAJIN and RINGO 10 bytes each, fault plan 2, tick base 4, cursor 2), then
// ops of 4 bytes each: kind, delay, two arguments.
//
// WK_FUZZ_TRACE=1 in the environment prints the decoded scenario and the whole transcript.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "app/native/sim/sim_desktop.h"
#include "app/program.h"
#include "app/toolkit/toolkit.h"
#include "windows/roaming.h"
#include "windows/splash.h"

namespace {

using native::IDNO;
using native::IDOK;
using native::IDYES;

const std::string kRecordPath = "Software\\Quillfenworks\\Whirligo\\KABLOOEY";
const std::string kEarlierPath = "Software\\Quillfenworks\\Whirligo\\Spinflux";

const std::string kTitle = "Whirligo KABLOOEY";
const std::string kFirstRunText =
    "このプログラムは Pentium II 以上で実行することを奨励しています。それ未満のコンピュータでは……\n\n"
    "おそろしすぎて、これ以上は私の口から言えません。";
const std::string kNoticeText =
    "前作の Whirligo ～Spinflux～、\n前々作の Whirligo を知っていると、\nよりいっそう楽しめます。";
const std::string kNoticeCaption = "お知らせ";
const std::string kClearedSuffix = "回目の実行です。\nあんたも好きねぇ。";
const std::string kRunningSuffix =
    "回目の実行です。\n\n前回、正常な方法で終了しなかったようですね。\n私にはわかります。うんうん。\n\n"
    "今度こそ、正常な方法で終了してくださいね。";
const std::string kRetiredSuffix =
    "回目の実行です。\n\n前回は、リタイアしてしまったようですね。\nつらかったんでしょう。うんうん。\n\n"
    "今度こそ、正常な方法で終了してくださいね。";
const std::string kTamperedSuffix = "回目の実行です。\nデータ改造を試みるなんて、あんたも好きねぇ。";
const std::string kQuestionText = "リタイアしますか？";
const std::string kQuestionCaption = "Whirligo 3.1E";
const std::string kCongratulationText = "おめでとう！  QUILLFEN スタッフ一同";
const std::string kSequelText =
    "次回作、\n\n・Whirligo International (16個のﾃﾞｽｸﾄｯﾌﾟ)\n"
    "・Whirligo Director's cut Dual Shock Ver.(32個、ｷｰﾎﾞｰﾄﾞﾊﾞｲﾌﾞﾚｰｼｮﾝ機能付き)\n"
    "・The King of Whirligo (窓65536個)\n\nをお楽しみ。";
const std::string kRetractionText = "うそです。";

std::string GetError(const std::string& name) { return "'" + name + "' の取得に失敗しました"; }
std::string TypeError(const std::string& name) { return "'" + name + "' のﾃﾞｰﾀ型が不正です"; }
std::string SetError(const std::string& name) { return "'" + name + "' の設定に失敗しました"; }

// The virtual time a run may take at most, and the number of script steps read.
constexpr std::uint64_t kMaxRunMs = 60'000;
constexpr std::uint64_t kMinRunMs = 9'000;  // long enough for a first run's start-up
constexpr std::size_t kMaxOps = 200;
// Timer messages the program takes after each scripted action before the rest of the stretch
// until the next one passes in one step (the timer then fires once, as for a machine that slept):
// the ticks between two actions all do the same; a run of a grown corpus took 345 on average, 11 now.
constexpr int kIdleTicks = 2;

// What the transcript keeps while fuzzing: the kinds Check reads. WK_FUZZ_TRACE=1 keeps the
// simulated desktop's usual kinds (input, windows, enabling, registry calls too) for a replay.
constexpr std::uint32_t kCheckedKinds = sim::kBox | sim::kIcon | sim::kQuit | sim::kSleep | sim::kProcess;
bool Tracing() {
  static const bool trace = std::getenv("WK_FUZZ_TRACE") != nullptr;
  return trace;
}

// --- Reading the input ----------------------------------------------------------------------

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return pos_ >= size_; }
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return v;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

sim::RegValue Dword(std::uint32_t v) {
  return {native::REG_DWORD,
          {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
           static_cast<std::uint8_t>(v >> 24)}};
}

constexpr std::array<std::int32_t, 16> kSpecialCounters{0,  -1, 1,  3,   4,   8, 9, 13, 14, -6, -11, -16,
                                                         std::numeric_limits<std::int32_t>::max(),
                                                         std::numeric_limits<std::int32_t>::min(), 2147483644, 2147483646};
constexpr std::array<std::int32_t, 8> kSpecialCodes{0, 1, 2, 3, -1, 5, std::numeric_limits<std::int32_t>::min(), 256};

// A registry value as an outside edit may have left it: missing, REG_DWORD (any or a telling
// value), REG_SZ, REG_BINARY of 0 to 8 bytes, REG_QWORD. Always 10 bytes of input, whatever the
// kind, so that a mutation of one field does not shift the fields after it.
std::optional<sim::RegValue> ReadValue(Reader& r, bool counter) {
  const std::uint8_t kind = r.Byte();
  std::array<std::uint8_t, 9> b{};
  for (std::uint8_t& x : b) x = r.Byte();
  const std::size_t len = b[0] % 9;
  switch (kind % 6) {
    case 0:
      return std::nullopt;
    case 1:
      return Dword(b[1] | (b[2] << 8) | (b[3] << 16) | (static_cast<std::uint32_t>(b[4]) << 24));
    case 2:
      return Dword(static_cast<std::uint32_t>(counter ? kSpecialCounters[b[0] % kSpecialCounters.size()]
                                                      : kSpecialCodes[b[0] % kSpecialCodes.size()]));
    case 3: {  // as the ANSI query sees a string: its characters and the terminating zero
      std::vector<std::uint8_t> data;
      for (std::size_t i = 0; i < len; ++i) data.push_back(static_cast<std::uint8_t>('0' + b[i + 1] % 75));
      data.push_back(0);
      return sim::RegValue{native::REG_SZ, std::move(data)};
    }
    case 4:
      return sim::RegValue{native::REG_BINARY, std::vector<std::uint8_t>(b.begin() + 1, b.begin() + 1 + static_cast<std::ptrdiff_t>(len))};
    default:
      return sim::RegValue{native::REG_QWORD, std::vector<std::uint8_t>(b.begin() + 1, b.end())};
  }
}

// The same from two bytes, for an outside edit inside the script.
std::optional<sim::RegValue> CompactValue(std::uint8_t kind, std::uint8_t b, bool counter) {
  switch (kind % 6) {
    case 0:
      return std::nullopt;
    case 1:
      return Dword(static_cast<std::uint32_t>(counter ? kSpecialCounters[b % kSpecialCounters.size()]
                                                      : kSpecialCodes[b % kSpecialCodes.size()]));
    case 2:
      return Dword(static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(b))));
    case 3: {
      std::vector<std::uint8_t> data(b % 9, static_cast<std::uint8_t>('0' + b % 10));
      data.push_back(0);
      return sim::RegValue{native::REG_SZ, std::move(data)};
    }
    case 4: {
      std::vector<std::uint8_t> data;
      for (int i = 0; i < b % 9; ++i) data.push_back(static_cast<std::uint8_t>(b + i));
      return sim::RegValue{native::REG_BINARY, std::move(data)};
    }
    default:
      return sim::RegValue{native::REG_QWORD, std::vector<std::uint8_t>(8, b)};
  }
}

std::string Describe(const std::optional<sim::RegValue>& v) {
  if (!v) return "-";
  std::string s;
  switch (v->type) {
    case native::REG_DWORD: s = "DWORD"; break;
    case native::REG_SZ: s = "SZ"; break;
    case native::REG_BINARY: s = "BINARY"; break;
    case native::REG_QWORD: s = "QWORD"; break;
    default: s = "type" + std::to_string(v->type); break;
  }
  if (v->type == native::REG_DWORD && v->data.size() == 4) {
    const std::uint32_t u = v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) | (static_cast<std::uint32_t>(v->data[3]) << 24);
    return s + "(" + std::to_string(static_cast<std::int32_t>(u)) + ")";
  }
  s += "[";
  for (std::uint8_t b : v->data) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", b);
    s += hex;
  }
  return s + "]";
}

bool SameValue(const std::optional<sim::RegValue>& a, const std::optional<sim::RegValue>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->type == b->type && a->data == b->data);
}

// --- The scenario -----------------------------------------------------------------------------

struct Edit {
  enum Kind { DeleteKey, PutMajin, PutRingo, Access } kind = DeleteKey;
  std::optional<sim::RegValue> value;  // PutMajin/PutRingo (nullopt: the edit leaves the value as is)
  bool full = true;                    // Access
  std::string Text() const {
    switch (kind) {
      case DeleteKey: return "delete the record key";
      case PutMajin: return "put MAJIN " + Describe(value);
      case PutRingo: return "put RINGO " + Describe(value);
      default: return std::string("record key access ") + (full ? "full" : "read only");
    }
  }
};

struct Answer {
  bool yes = false;
  bool never = false;
  std::uint32_t afterMs = 0;
};

struct Op {
  enum Kind {
    Click, DoubleClick, PressOnly, ReleaseOnly, RightClick, Defeat, DefeatAll, ClickScreen, Icon, Close,
    LogOff, Edit, Cursor, Kill, Paint, kKinds
  } kind = Click;
  std::uint64_t at = 0;
  int window = 1;          // 1..8
  bool onLabel = true;
  native::Point point{};   // client point (off the label) or screen point
  std::uint32_t message = 0;
  int target = 0;          // Close: 0 application window, 1..8 roster, 9 splash, 10 a handle nobody has
  std::size_t edit = 0;    // index into Scenario::edits
};

struct Scenario {
  bool key = false;
  bool keyFull = true;
  std::optional<sim::RegValue> majin, ringo;
  bool earlier = false;
  bool earlierFull = true;
  int screenW = 800, screenH = 600;
  bool faultOn = false;
  int failAt = 0;
  bool sticky = false;
  long faultCode = native::ERROR_ACCESS_DENIED;
  std::uint32_t tickBase = 0;
  native::Point cursor{};
  std::deque<Answer> answers;
  bool yesByDefault = false;  // the retire question, once the scripted answers are used up
  std::vector<Op> ops;
  std::vector<Edit> edits;
  std::uint64_t deadline = kMinRunMs;
};

constexpr std::array<native::Size, 8> kScreens{{{800, 600}, {1024, 768}, {640, 480}, {1920, 1080},
                                                {320, 240}, {100, 60}, {122, 82}, {2, 2}}};
constexpr std::array<long, 6> kFaultCodes{native::ERROR_ACCESS_DENIED, native::ERROR_FILE_NOT_FOUND, 1018, 87, 1, 1450};
// Icon callbacks: every mouse message the shell may pass, and now and then any value at all.
constexpr std::array<std::uint32_t, 12> kIconMessages{0x200, 0x201, 0x202, 0x203, 0x204, 0x205,
                                                      0x206, 0x207, 0x208, 0x209, 0x202, 0x205};

std::uint64_t Delay(std::uint8_t d) {
  if (d < 128) return d * 10u;                  // 0 .. 1.27 s, finely
  if (d < 192) return (d - 128u) * 100u;        // 0 .. 6.3 s
  return (d - 192u) * 1000u;                    // 0 .. 63 s
}

Scenario Decode(const std::uint8_t* data, std::size_t size) {
  Reader r(data, size);
  Scenario s;
  const std::uint8_t flags = r.Byte();
  s.key = flags & 1;
  s.keyFull = !(flags & 2);
  s.earlier = flags & 4;
  s.earlierFull = !(flags & 8);
  s.yesByDefault = flags & 0x80;
  const native::Size screen = kScreens[(flags >> 4) & 7];
  s.screenW = screen.cx;
  s.screenH = screen.cy;
  s.majin = ReadValue(r, true);
  s.ringo = ReadValue(r, false);
  const std::uint8_t fault = r.Byte();
  s.faultOn = fault & 0x80;
  s.sticky = fault & 0x40;
  s.failAt = fault & 0x3F;
  s.faultCode = kFaultCodes[r.Byte() % kFaultCodes.size()];
  s.tickBase = r.U32();
  s.cursor = {r.Byte() * s.screenW / 255, r.Byte() * s.screenH / 255};

  // Ops: four bytes each (kind, delay, two arguments).
  std::uint64_t t = 0;
  while (!r.Empty() && s.ops.size() < kMaxOps) {
    const std::uint8_t kind = r.Byte();
    const std::uint8_t d = r.Byte();
    const std::uint8_t a = r.Byte();
    const std::uint8_t b = r.Byte();
    t += Delay(d);
    Op op;
    op.at = t;
    switch (kind % 16) {
      case 0: case 1:
        op.kind = Op::Click;
        op.window = a % 8 + 1;
        op.onLabel = (a & 0x80) == 0;
        op.point = {(b & 15) * 8 - 4, (b >> 4) * 6 - 4};  // anywhere on the window and just off it
        break;
      case 2: op.kind = Op::DoubleClick; op.window = a % 8 + 1; break;
      case 3:
        op.kind = (a & 0x30) == 0 ? Op::PressOnly : (a & 0x30) == 0x10 ? Op::ReleaseOnly : Op::RightClick;
        op.window = a % 8 + 1;
        break;
      case 4: op.kind = Op::Defeat; op.window = a % 8 + 1; break;
      case 5: op.kind = Op::DefeatAll; break;
      case 6:
        op.kind = Op::ClickScreen;
        op.point = {a * s.screenW / 255, b * s.screenH / 255};
        break;
      case 7:
        op.kind = Op::Icon;
        if (a < 0xF0) {
          op.message = kIconMessages[a % kIconMessages.size()];
        } else if (a == 0xF0) {
          op.message = 0x200u + b;  // any mouse message and its neighbours
        } else if (a == 0xF1) {
          op.message = b;
        } else {
          op.message = (static_cast<std::uint32_t>(b) << 24 | 0x10000u) | (a & 1 ? 0x205u : 0x202u);  // a release in the low word only
        }
        break;
      case 8: op.kind = Op::Close; op.target = a % 11; break;
      case 9: op.kind = Op::LogOff; break;
      case 10: case 11: {
        // Not timed: the answer for the next box that opens (answers are taken in order).
        Answer ans;
        ans.yes = a & 1;
        ans.never = (a >> 1) == 127;
        ans.afterMs = (a >> 1) * 50u;
        s.answers.push_back(ans);
        t -= Delay(d);
        continue;
      }
      case 12: {
        op.kind = Op::Edit;
        Edit e;
        switch (a % 4) {
          case 0: e.kind = Edit::DeleteKey; break;
          case 1: e.kind = Edit::PutMajin; e.value = CompactValue(static_cast<std::uint8_t>(a >> 2), b, true); break;
          case 2: e.kind = Edit::PutRingo; e.value = CompactValue(static_cast<std::uint8_t>(a >> 2), b, false); break;
          default: e.kind = Edit::Access; e.full = (a & 4) != 0; break;
        }
        op.edit = s.edits.size();
        s.edits.push_back(e);
        break;
      }
      case 13: op.kind = Op::Cursor; op.point = {a * s.screenW / 255, b * s.screenH / 255}; break;
      case 14: op.kind = Op::Kill; break;
      default: op.kind = Op::Paint; op.target = a % 10; break;
    }
    s.ops.push_back(op);
  }
  s.deadline = std::clamp<std::uint64_t>(t + 2000, kMinRunMs, kMaxRunMs);
  return s;
}

std::string OpText(const Op& op, const Scenario& s) {
  const std::string w = "window " + std::to_string(op.window);
  std::string what;
  switch (op.kind) {
    case Op::Click:
      what = "click " + w + (op.onLabel ? " label" : " at (" + std::to_string(op.point.x) + "," + std::to_string(op.point.y) + ")");
      break;
    case Op::DoubleClick: what = "double-click " + w + " label"; break;
    case Op::PressOnly: what = "press " + w + " label"; break;
    case Op::ReleaseOnly: what = "release " + w + " label"; break;
    case Op::RightClick: what = "right-click " + w + " label"; break;
    case Op::Defeat: what = "three clicks " + w + " label"; break;
    case Op::DefeatAll: what = "three clicks on every visible label"; break;
    case Op::ClickScreen: what = "click screen (" + std::to_string(op.point.x) + "," + std::to_string(op.point.y) + ")"; break;
    case Op::Icon: {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%X", op.message);
      what = std::string("icon event ") + hex;
      break;
    }
    case Op::Close: what = "close request to target " + std::to_string(op.target); break;
    case Op::LogOff: what = "log-off query"; break;
    case Op::Edit: what = "outside edit: " + s.edits[op.edit].Text(); break;
    case Op::Cursor: what = "cursor to (" + std::to_string(op.point.x) + "," + std::to_string(op.point.y) + ")"; break;
    case Op::Kill: what = "kill"; break;
    case Op::Paint: what = "paint target " + std::to_string(op.target); break;
    default: what = "?"; break;
  }
  return "@" + std::to_string(op.at) + " " + what;
}

std::string ScenarioText(const Scenario& s) {
  std::string out = "record key: ";
  out += s.key ? (s.keyFull ? "present" : "present, read only") : "absent";
  if (s.key) out += ", MAJIN " + Describe(s.majin) + ", RINGO " + Describe(s.ringo);
  out += "\nearlier edition key: ";
  out += s.earlier ? (s.earlierFull ? "present" : "present, read only") : "absent";
  out += "\nscreen " + std::to_string(s.screenW) + "x" + std::to_string(s.screenH) + ", tick base " + std::to_string(s.tickBase) +
         ", cursor (" + std::to_string(s.cursor.x) + "," + std::to_string(s.cursor.y) + ")";
  out += "\nregistry writes: ";
  if (!s.faultOn) {
    out += "all succeed";
  } else {
    out += "write call #" + std::to_string(s.failAt) + (s.sticky ? " and every later one" : "") + " fails with " +
           std::to_string(s.faultCode);
  }
  out += "\nbox answers in order:";
  for (const Answer& a : s.answers)
    out += a.never ? " never" : std::string(" ") + (a.yes ? "yes" : "no/ok") + "@+" + std::to_string(a.afterMs);
  out += s.yesByDefault ? " (then ok/yes at once)\nscript:\n" : " (then ok/no at once)\nscript:\n";
  for (const Op& op : s.ops) out += "  " + OpText(op, s) + "\n";
  out += "deadline " + std::to_string(s.deadline) + " ms\n";
  return out;
}

// --- The record as the run must leave it ------------------------------------------------------

// The run record key under the rules of the record operations: reads fail with the get error when
// the value is missing or longer than 4 bytes and with the type error when it is not a REG_DWORD;
// a write that fails raises the set error and ends the operation; creating the key fails on a key
// without full access. Write calls (create and set) are counted in the order the operations make
// them, and the fault plan fails the chosen ones, as the simulated registry does.
struct RecordModel {
  bool key = false;
  bool full = true;
  std::optional<sim::RegValue> majin, ringo;
  bool faultOn = false;
  int failAt = 0;
  bool sticky = false;
  int writes = 0;

  bool Fault() {
    const int i = writes++;
    return faultOn && (i == failAt || (sticky && i > failAt));
  }
  std::optional<sim::RegValue>& Value(const std::string& name) { return name == "MAJIN" ? majin : ringo; }

  // The error text, or nothing with *out set.
  std::optional<std::string> Read(const std::string& name, std::int32_t* out) {
    const std::optional<sim::RegValue>& v = Value(name);
    if (!v || v->data.size() > 4) return GetError(name);
    if (v->type != native::REG_DWORD) return TypeError(name);
    std::uint32_t u = 0;
    for (std::size_t i = 0; i < v->data.size(); ++i) u |= static_cast<std::uint32_t>(v->data[i]) << (8 * i);
    *out = static_cast<std::int32_t>(u);
    return std::nullopt;
  }
  std::optional<std::string> Write(const std::string& name, std::int32_t value) {
    if (Fault()) return SetError(name);
    Value(name) = Dword(static_cast<std::uint32_t>(value));
    return std::nullopt;
  }
  bool Create() {
    if (Fault()) return false;
    if (key && !full) return false;
    if (!key) {
      key = true;
      full = true;
      majin.reset();
      ringo.reset();
    }
    return true;
  }

  struct Loaded {
    bool found = false;
    std::int32_t counter = 0, code = 0;
    std::optional<std::string> error;
  };
  Loaded Load() {
    Loaded l;
    if (!key || !full) return l;
    l.found = true;
    l.error = Read("MAJIN", &l.counter);
    if (!l.error) l.error = Read("RINGO", &l.code);
    return l;
  }
  std::optional<std::string> SaveRunStart(std::int32_t n) {
    if (!Create()) return std::nullopt;
    if (auto e = Write("MAJIN", n)) return e;
    return Write("RINGO", 1);
  }
  std::optional<std::string> SaveRunRetired() {
    if (!Create()) return std::nullopt;
    return Write("RINGO", 2);
  }
  struct Cleared {
    bool opened = false;
    std::int32_t counter = 0;
    std::optional<std::string> error;
  };
  Cleared SaveRunCleared() {
    Cleared c;
    if (!Create()) return c;
    c.opened = true;
    c.error = Read("MAJIN", &c.counter);
    if (!c.error) c.error = Write("RINGO", 0);
    return c;
  }
  void Apply(const Edit& e) {
    switch (e.kind) {
      case Edit::DeleteKey:
        key = false;
        full = true;
        majin.reset();
        ringo.reset();
        break;
      case Edit::PutMajin:
      case Edit::PutRingo:
        if (!e.value) break;
        if (!key) {
          key = true;
          full = true;
        }
        Value(e.kind == Edit::PutMajin ? "MAJIN" : "RINGO") = e.value;
        break;
      case Edit::Access:
        key = true;
        full = e.full;
        break;
    }
  }
  std::string Text() const {
    if (!key) return "(no key)";
    return std::string(full ? "" : "read-only ") + "MAJIN " + Describe(majin) + " RINGO " + Describe(ringo);
  }
};

// --- One run ----------------------------------------------------------------------------------

enum class BoxKind { FirstRun, Notice, Greeting, Question, Congratulation, Sequel, Retraction, Error, Unknown };

const char* Name(BoxKind k) {
  switch (k) {
    case BoxKind::FirstRun: return "first-run";
    case BoxKind::Notice: return "earlier-edition notice";
    case BoxKind::Greeting: return "greeting";
    case BoxKind::Question: return "retire question";
    case BoxKind::Congratulation: return "congratulation";
    case BoxKind::Sequel: return "sequel announcement";
    case BoxKind::Retraction: return "retraction";
    case BoxKind::Error: return "error report";
    default: return "unknown box";
  }
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsGreeting(const std::string& text) {
  for (const std::string* suffix : {&kClearedSuffix, &kRunningSuffix, &kRetiredSuffix, &kTamperedSuffix}) {
    if (!EndsWith(text, *suffix)) continue;
    const std::string number = text.substr(0, text.size() - suffix->size());
    // Decimal, a "-" when negative, no grouping, no leading zeros.
    std::size_t i = number.size() > 0 && number[0] == '-' ? 1 : 0;
    if (i == number.size()) return false;
    if (number[i] == '0' && number.size() != i + 1) return false;
    for (; i < number.size(); ++i)
      if (number[i] < '0' || number[i] > '9') return false;
    return true;
  }
  return false;
}

BoxKind Classify(const sim::BoxInfo& b) {
  if (b.caption == kTitle && b.flags == 0x10 && EndsWith(b.text, ".")) return BoxKind::Error;
  if (b.text == kFirstRunText && b.caption == kTitle && b.flags == 0x30) return BoxKind::FirstRun;
  if (b.text == kNoticeText && b.caption == kNoticeCaption && b.flags == 0x40) return BoxKind::Notice;
  if (b.caption == kTitle && b.flags == 0x30 && IsGreeting(b.text)) return BoxKind::Greeting;
  if (b.text == kQuestionText && b.caption == kQuestionCaption && b.flags == 0x24) return BoxKind::Question;
  if (b.text == kCongratulationText && b.caption == kTitle && b.flags == 0x40) return BoxKind::Congratulation;
  if (b.text == kSequelText && b.caption == kTitle && b.flags == 0x40) return BoxKind::Sequel;
  if (b.text == kRetractionText && b.caption == kTitle && b.flags == 0x0) return BoxKind::Retraction;
  return BoxKind::Unknown;
}

struct ExpectedBox {
  std::string text, caption;
  std::uint32_t flags = 0;
  BoxKind kind = BoxKind::Unknown;
};
ExpectedBox ErrorBox(const std::string& text) { return {text + ".", kTitle, 0x10, BoxKind::Error}; }

std::string Suffix(std::int32_t p) {
  switch (p) {
    case 0: return kClearedSuffix;
    case 1: return kRunningSuffix;
    case 2: return kRetiredSuffix;
    default: return kTamperedSuffix;
  }
}

const std::string kScriptNote = "script op ";
const std::string kIconRelease = "script: a button released over the icon";

// What a paint hands the canvas, checked as a drawing would read it, with nothing drawn: the bytes
// of the picture that a stretch reads, row by row, must lie inside the picture's bits and in
// memory AddressSanitizer finds whole, and so must the palette, every text and its font's name.
// The pixels themselves are what the host tests check. (Drawing them was a third of a run's
// work: a roaming window is 122 x 82 pixels, the splash 427 x 273.)
class CheckingCanvas final : public native::Canvas {
 public:
  void FillRect(const native::Rect&, native::Color) override {}
  void StretchPicture(const native::Rect& d, const native::Picture4& pic) override {
    if (d.Width() <= 0 || d.Height() <= 0 || pic.width <= 0 || pic.height <= 0) return;  // nothing drawn, nothing read
    const std::size_t stride = static_cast<std::size_t>(pic.Stride());
    const std::size_t rowBytes = static_cast<std::size_t>(pic.width + 1) / 2;
    if (stride * static_cast<std::size_t>(pic.height - 1) + rowBytes > pic.bits.size())
      failure = "a picture of " + std::to_string(pic.width) + " x " + std::to_string(pic.height) + " with only " +
                std::to_string(pic.bits.size()) + " bytes";
    for (int y = 0; y < pic.height && failure.empty(); ++y) Whole(pic.bits.data() + stride * static_cast<std::size_t>(y), rowBytes);
    Whole(pic.palette.data(), pic.palette.size_bytes());
  }
  void Text(int, int, const native::Rect&, std::string_view utf8, const native::FontDesc& font, native::Color,
            native::Color) override {
    Whole(utf8.data(), utf8.size());
    Whole(font.name.data(), font.name.size());
  }
  std::string failure;  // set when a call could not be drawn from

 private:
  // A read of the first bad byte, if there is one: AddressSanitizer reports it as the drawing would.
  static void Whole(const void* p, std::size_t n) {
    if (n == 0) return;
    if (const void* bad = __asan_region_is_poisoned(const_cast<void*>(p), n)) (void)*static_cast<const volatile char*>(bad);
  }
};

class Run {
 public:
  explicit Run(const Scenario& s) : s_(s) {}

  void Go() {
    Setup();
    outcome_ = sim::RunProgram(desk_);
    Check();
    if (Tracing()) Dump(stdout);
  }

 private:
  void Setup() {
    desk_.SetScreenSize(s_.screenW, s_.screenH);
    desk_.SetCursorPos(s_.cursor);
    desk_.SetTickCountBase(s_.tickBase);
    desk_.SetDeadline(s_.deadline);
    desk_.SetIdleTickLimit(kIdleTicks);
    if (!Tracing()) desk_.SetRecordMask(kCheckedKinds);
    if (s_.key) {
      desk_.RegPutKey(kRecordPath, s_.keyFull);
      if (s_.majin) desk_.RegPut(kRecordPath, "MAJIN", *s_.majin);
      if (s_.ringo) desk_.RegPut(kRecordPath, "RINGO", *s_.ringo);
    }
    if (s_.earlier) desk_.RegPutKey(kEarlierPath, s_.earlierFull);

    desk_.regFault = [this](sim::RegOp op, const std::string&, const std::string&) -> long {
      if (op != sim::RegOp::Create && op != sim::RegOp::Set) return native::ERROR_SUCCESS;
      const int i = writes_++;
      const bool fail = s_.faultOn && (i == s_.failAt || (s_.sticky && i > s_.failAt));
      return fail ? s_.faultCode : native::ERROR_SUCCESS;
    };
    desk_.boxAnswerer = [this](const sim::BoxInfo& b) -> std::optional<sim::BoxReply> {
      boxes_.push_back(b);
      const sim::WindowState* owner = desk_.Window(b.owner);
      ownedByApp_.push_back(owner && owner->kind == native::WindowKind::Application);
      const bool question = b.text == kQuestionText;
      if (answers_.empty()) return sim::BoxReply{question ? (s_.yesByDefault ? IDYES : IDNO) : IDOK, 0, {}};
      const Answer a = answers_.front();
      answers_.pop_front();
      if (a.never) return std::nullopt;
      return sim::BoxReply{question ? (a.yes ? IDYES : IDNO) : IDOK, a.afterMs, {}};
    };
    desk_.onIconCall = [this](std::uint32_t op, bool) {
      // The only removal of the icon is Form1's OnClose: Form1 must be past its close gate.
      if (op == native::NIM_DELETE && Form1 && Form1->ClickCount < 3)
        Fail("Form1 closed (its icon removed) with ClickCount " + std::to_string(Form1->ClickCount));
    };
    answers_ = s_.answers;

    if (!s_.ops.empty()) desk_.At(s_.ops.front().at, [this] { Step(0); });
  }

  // One op waits on the desktop at a time, the next queued before this one runs (so that a loop
  // nested in it still finds the next due): the same order as all queued at the start, with a
  // short queue. An index, not a copy of the op, so that std::function needs no allocation.
  void Step(std::size_t i) {
    if (i + 1 < s_.ops.size()) desk_.At(s_.ops[i + 1].at, [this, i] { Step(i + 1); });
    Perform(i);
  }

  // The label centre of window n in its client coordinates, when the window exists natively.
  static TRoamingForm* Window(int n) {
    TRoamingForm* w = RosterWindow(n);
    return w && w->HandleAllocated() ? w : nullptr;
  }
  static native::Point LabelCentre(const TRoamingForm& w) {
    const native::Rect r = w.Label1->FormRect();
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  // 0 the application window, 1..8 the roster, 9 the splash, anything else a handle nobody has.
  static HWND Target(int target) {
    if (target == 0) return Application ? Application->Handle() : 0;
    if (target <= 8) {
      TRoamingForm* w = Window(target);
      return w ? w->Handle() : 0;
    }
    if (target == 9 && Application) {
      for (TForm* f : Application->Forms())
        if (dynamic_cast<TSplash*>(f) && f->HandleAllocated()) return f->Handle();
      return 0;
    }
    return 0xDEAD0;
  }

  void Perform(std::size_t index) {
    const Op& op = s_.ops[index];
    // The op's number only; Dump writes out what it was.
    desk_.Note(sim::kProcess, kScriptNote + std::to_string(index));
    switch (op.kind) {
      case Op::Click:
      case Op::DoubleClick:
      case Op::PressOnly:
      case Op::ReleaseOnly:
      case Op::RightClick:
      case Op::Defeat: {
        TRoamingForm* w = Window(op.window);
        if (!w) return;
        const native::Point p = op.onLabel ? LabelCentre(*w) : op.point;
        switch (op.kind) {
          case Op::Click: desk_.Click(w->Handle(), p); break;
          case Op::DoubleClick: desk_.DoubleClick(w->Handle(), p); break;
          case Op::PressOnly: desk_.Press(w->Handle(), p); break;
          case Op::ReleaseOnly: desk_.Release(w->Handle(), p); break;
          case Op::RightClick: desk_.RightClick(w->Handle(), p); break;
          default:
            for (int i = 0; i < 3; ++i) desk_.Click(w->Handle(), p);
            break;
        }
        return;
      }
      case Op::DefeatAll:
        for (int n = 1; n <= 8; ++n) {
          TRoamingForm* w = Window(n);
          if (!w || !w->Visible()) continue;
          for (int i = 0; i < 3; ++i) desk_.Click(w->Handle(), LabelCentre(*w));
        }
        return;
      case Op::ClickScreen:
        desk_.ClickScreen(op.point);
        return;
      case Op::Icon:
        // A button release over the icon, as Check counts them: the shell calls back only while
        // the icon is there.
        if (desk_.Icon() && (op.message == native::WM_LBUTTONUP || op.message == native::WM_RBUTTONUP))
          desk_.Note(sim::kProcess, kIconRelease);
        desk_.IconEvent(op.message);
        return;
      case Op::Close:
        desk_.PostClose(Target(op.target));
        return;
      case Op::Paint: {
        // The program paints the window's client area.
        CheckingCanvas canvas;
        desk_.Paint(Target(op.target), canvas);
        if (!canvas.failure.empty()) Fail("paint: " + canvas.failure);
        return;
      }
      case Op::LogOff: {
        // Allowed exactly when the close gate of every roaming window that exists on the desktop
        // agrees, that is when its count is 3 or more (clicks queued behind the third take it past
        // 3; the gate lets such a window go too). Windows 2 to 8 exist there only once shown:
        // after a start-up cut short by the record they were never shown, so nobody asks them.
        bool mayEnd = true;
        for (int n = 1; n <= 8; ++n)
          if (TRoamingForm* w = Window(n); w && w->ClickCount < 3) mayEnd = false;
        try {
          desk_.QueryEndSession();
        } catch (const sim::ProcessEnded&) {
          if (!mayEnd) Fail("log-off allowed while a roaming window is still in play");
          throw;
        }
        if (mayEnd) Fail("log-off refused although every roaming window is defeated");
        return;
      }
      case Op::Edit: {
        const Edit& e = s_.edits[op.edit];
        switch (e.kind) {
          case Edit::DeleteKey: desk_.RegDeleteKey(kRecordPath); break;
          case Edit::PutMajin:
            if (e.value) desk_.RegPut(kRecordPath, "MAJIN", *e.value);
            break;
          case Edit::PutRingo:
            if (e.value) desk_.RegPut(kRecordPath, "RINGO", *e.value);
            break;
          case Edit::Access: desk_.RegPutKey(kRecordPath, e.full); break;
        }
        desk_.Note(sim::kProcess, "edit " + std::to_string(op.edit));
        return;
      }
      case Op::Cursor:
        desk_.SetCursorPos(op.point);
        return;
      case Op::Kill:
        desk_.Kill("killed by the script");
      default:
        return;
    }
  }

  // Walks the transcript in order: boxes opened and answered, outside edits, pauses; follows the
  // record operations each answer sets off, and checks every box against what must come.
  void Check() {
    RecordModel m;
    m.key = s_.key;
    m.full = s_.keyFull;
    if (s_.key) {
      m.majin = s_.majin;
      m.ringo = s_.ringo;
    }
    m.faultOn = s_.faultOn;
    m.failAt = s_.failAt;
    m.sticky = s_.sticky;

    const RecordModel::Loaded loaded = m.Load();
    std::int32_t n = 1, p = 0;
    bool started = false;  // the start write has been made without error
    std::optional<ExpectedBox> next;
    if (loaded.error) {
      next = ErrorBox(*loaded.error);
    } else {
      if (loaded.found) {
        n = static_cast<std::int32_t>(static_cast<std::uint32_t>(loaded.counter) + 1u);
        p = loaded.code;
      }
      if (n == 1) {
        next = ExpectedBox{kFirstRunText, kTitle, 0x30, BoxKind::FirstRun};
      } else {
        next = ExpectedBox{std::to_string(n) + Suffix(p), kTitle, 0x30, BoxKind::Greeting};
      }
    }
    const bool earlierSeen = s_.earlier && s_.earlierFull;

    auto start = [&] {
      if (auto e = m.SaveRunStart(n)) {
        next = ErrorBox(*e);
      } else {
        started = true;
      }
    };

    std::vector<BoxKind> open;
    std::size_t boxIndex = 0;
    int sleeps = 0;
    int releases = 0;  // left or right button releases over the icon since the last question
    bool iconAdded = false;
    for (const sim::Entry& e : desk_.Transcript()) {
      const std::string& t = e.text;
      if (e.kind == sim::kSleep) {
        ++sleeps;
      } else if (e.kind == sim::kProcess && t == kIconRelease) {
        ++releases;
      } else if (e.kind == sim::kIcon && t.rfind("icon add ", 0) == 0) {
        iconAdded = true;
      } else if (e.kind == sim::kProcess && t.rfind("edit ", 0) == 0) {
        m.Apply(s_.edits[std::stoul(t.substr(5))]);
      } else if (e.kind == sim::kBox && t.rfind("box \"", 0) == 0) {
        if (boxIndex >= boxes_.size()) Fail("a box the script never saw");
        const sim::BoxInfo& b = boxes_[boxIndex++];
        if (!ownedByApp_[boxIndex - 1]) Fail("box \"" + b.text + "\" not owned by the application window");
        const BoxKind kind = Classify(b);
        if (kind == BoxKind::Unknown)
          Fail("a box that is none of the program's own: \"" + b.text + "\" caption \"" + b.caption + "\" flags " + std::to_string(b.flags));
        if (next) {
          if (b.text != next->text || b.caption != next->caption || b.flags != next->flags)
            Fail("expected the " + std::string(Name(next->kind)) + " box \"" + next->text + "\", got \"" + b.text + "\" (" + Name(kind) + ")");
          next.reset();
        } else if (kind == BoxKind::Question) {
          if (!started || !iconAdded || sleeps < 3) Fail("the retire question before the start-up has ended");
          if (releases == 0) Fail("a retire question with no button release over the icon since the last one");
          releases = 0;
          if (std::find(open.begin(), open.end(), BoxKind::Question) != open.end())
            Fail("a second retire question while one is open");
        } else if (kind == BoxKind::Congratulation) {
          if (!started || sleeps < 3) Fail("the congratulation before the start-up has ended");
          if (std::find(open.begin(), open.end(), BoxKind::Congratulation) != open.end())
            Fail("a second congratulation while one is open");
        } else if (kind == BoxKind::Error) {
          Fail("an error report where no record operation failed: \"" + b.text + "\"");
        } else {
          Fail(std::string("the ") + Name(kind) + " box out of place");
        }
        open.push_back(kind);
      } else if (e.kind == sim::kBox && (t.rfind("answer ", 0) == 0 || t == "box ended by a quit request")) {
        if (open.empty()) Fail("an answer with no box open");
        const BoxKind kind = open.back();
        open.pop_back();
        const int answer = t[0] == 'a' ? std::stoi(t.substr(7)) : 0;
        switch (kind) {
          case BoxKind::FirstRun:
            if (!earlierSeen) {
              next = ExpectedBox{kNoticeText, kNoticeCaption, 0x40, BoxKind::Notice};
            } else {
              start();
            }
            break;
          case BoxKind::Notice:
          case BoxKind::Greeting:
            start();
            break;
          case BoxKind::Question:
            if (answer == IDYES)
              if (auto err = m.SaveRunRetired()) next = ErrorBox(*err);
            break;
          case BoxKind::Congratulation: {
            const RecordModel::Cleared c = m.SaveRunCleared();
            if (c.error) {
              next = ErrorBox(*c.error);
            } else if (c.opened && c.counter % 10 == 5) {
              next = ExpectedBox{kSequelText, kTitle, 0x40, BoxKind::Sequel};
            }
            break;
          }
          case BoxKind::Sequel:
            next = ExpectedBox{kRetractionText, kTitle, 0x0, BoxKind::Retraction};
            break;
          default:
            break;
        }
      }
    }
    if (boxIndex != boxes_.size()) Fail("boxes the transcript does not show");
    if (next) Fail("the " + std::string(Name(next->kind)) + " box \"" + next->text + "\" never came");

    // The record afterwards.
    const bool key = desk_.RegHasKey(kRecordPath);
    const auto majin = desk_.RegGet(kRecordPath, "MAJIN");
    const auto ringo = desk_.RegGet(kRecordPath, "RINGO");
    if (key != m.key || (key && (!SameValue(majin, m.majin) || !SameValue(ringo, m.ringo)))) {
      const std::string actual = key ? "MAJIN " + Describe(majin) + " RINGO " + Describe(ringo) : "(no key)";
      Fail("run record afterwards is " + actual + ", expected " + m.Text());
    }
    if (writes_ != m.writes)
      Fail("the program made " + std::to_string(writes_) + " registry write calls, the record operations make " +
           std::to_string(m.writes));

    // How the process ended.
    if (outcome_.ended) {
      const std::string& why = outcome_.why;
      if (why != "out of time" && why != "logged off" && why != "killed by the script" && why.rfind("stalled: ", 0) != 0)
        Fail("process ended from outside for an unknown reason: " + why);
    } else {
      if (outcome_.exitCode != 0) Fail("exit code " + std::to_string(outcome_.exitCode));
      // Every quit request comes from Form1's close: its OnClose removes the icon just before.
      std::string previous;
      bool quit = false;
      for (const std::string& l : desk_.Lines(sim::kIcon | sim::kQuit)) {
        if (l.rfind("quit posted", 0) == 0) {
          quit = true;
          if (l != "quit posted (0)") Fail("quit request with a code: " + l);
          if (previous != "icon delete hwnd=1 id=0" && previous != "icon delete (none) hwnd=1 id=0")
            Fail("a quit request not preceded by Form1's OnClose (last: \"" + previous + "\")");
        }
        previous = l;
      }
      if (!quit) Fail("the process ended without a quit request");
    }
  }

  void Dump(std::FILE* f) const {
    std::fprintf(f, "--- scenario\n%s--- transcript%s\n", ScenarioText(s_).c_str(),
                 Tracing() ? "" : " (the kinds the checks read; WK_FUZZ_TRACE=1 replays the input with all)");
    for (const sim::Entry& e : desk_.Transcript()) {
      std::string text = e.text;
      if (e.kind == sim::kProcess && text.rfind(kScriptNote, 0) == 0)
        text = "script: " + OpText(s_.ops[std::stoul(text.substr(kScriptNote.size()))], s_);
      std::fprintf(f, "%8llu %s\n", static_cast<unsigned long long>(e.time), text.c_str());
    }
    std::fprintf(f, "--- outcome: %s\n", outcome_.ended ? ("ended from outside: " + outcome_.why).c_str() : "exit 0");
    std::fprintf(f, "--- %llu timer messages in %llu ms\n", static_cast<unsigned long long>(desk_.TimerFires()),
                 static_cast<unsigned long long>(desk_.Now()));
  }

  [[noreturn]] void Fail(const std::string& what) const {
    std::fflush(stdout);
    Dump(stderr);
    std::fprintf(stderr, "\n*** WK-FUZZ VIOLATION: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
  }

  const Scenario& s_;
  sim::Desktop desk_;
  sim::Outcome outcome_;
  std::deque<Answer> answers_;
  std::vector<sim::BoxInfo> boxes_;
  std::vector<bool> ownedByApp_;
  int writes_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Scenario s = Decode(data, size);
  Run run(s);
  run.Go();
  return 0;
}
