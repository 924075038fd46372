// The native Linux program's registry file: the text format read and written back (numbers byte by byte,
// the older header, regedit's UTF-16, a value listed twice), damaged files left alone, a read-only file,
// and two processes writing at once.
#include "app/native/regfile/reg_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/native/platform.h"

// A value as a failure shows it: its type and bytes.
namespace regfile {
void PrintTo(const Value& v, std::ostream* os) {
  *os << "type " << v.type << " bytes";
  char hex[4];
  for (std::uint8_t b : v.data) {
    std::snprintf(hex, sizeof hex, " %02X", b);
    *os << hex;
  }
}
}  // namespace regfile

namespace {

using regfile::Document;
using regfile::Value;

constexpr const char* kKey = "Software\\Quillfenworks\\Whirligo\\KABLOOEY";
const std::string kKeyLine = "[HKEY_CURRENT_USER\\Software\\Quillfenworks\\Whirligo\\KABLOOEY]";
const std::string kHead = "Windows Registry Editor Version 5.00\n\n" + kKeyLine + "\n";

Value Dword(std::uint32_t u) {
  return {native::REG_DWORD,
          {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
           static_cast<std::uint8_t>(u >> 24)}};
}
Value Sz(const std::string& s) { return {native::REG_SZ, std::vector<std::uint8_t>(s.begin(), s.end())}; }

// UTF-16LE with a byte-order mark, as regedit saves; the compiler makes the code units (surrogate pairs included).
std::string Utf16File(std::u16string_view text) {
  std::string out = "\xFF\xFE";
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

std::string WithoutLastByte(std::string s) {
  s.pop_back();
  return s;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fresh folder per test, the record file inside a subfolder not yet made (as on a first start).
class RegFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wk-regfile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/whirligo-kablooey/user.reg";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  void WriteFile(const std::string& text) {
    mkdir((dir_ + "/whirligo-kablooey").c_str(), 0700);
    Spit(path_, text);
  }
  std::string dir_;
  std::string path_;
};

TEST(RegFileFormat, ReadsWhatItWritesForEveryType) {
  Document doc;
  doc.AddKey(kKey);
  doc.Set(kKey, "MAJIN", Dword(1));
  doc.Set(kKey, "RINGO", Dword(0xFFFFFFFFu));
  doc.Set(kKey, "text", Sz("say \"hi\" \\ back\nslash 終了"));
  doc.Set(kKey, "", Sz("default"));
  doc.Set(kKey, "bin", {native::REG_BINARY, {0x00, 0xAB, 0xFF}});
  doc.Set(kKey, "empty bin", {native::REG_BINARY, {}});
  doc.Set(kKey, "q", {native::REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}});
  doc.Set(kKey, "short dword", {native::REG_DWORD, {1, 2}});  // a dword of the wrong size stays as it is
  doc.Set(kKey, "bad utf8", {native::REG_SZ, {0xFF, 0x41}});
  doc.AddKey("Software\\Other");
  const std::string text = regfile::Serialize(doc);
  const regfile::ParseResult r = regfile::Parse(text);
  ASSERT_TRUE(r.doc) << r.line << ": " << r.error << "\n" << text;
  for (const char* name : {"MAJIN", "RINGO", "text", "", "bin", "empty bin", "q", "short dword", "bad utf8"}) {
    const Value* a = doc.Find(kKey, name);
    const Value* b = r.doc->Find(kKey, name);
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(*a, *b) << name;
  }
  EXPECT_TRUE(r.doc->HasKey("software\\other"));
  // The same text again: nothing drifts on a second round.
  EXPECT_EQ(regfile::Serialize(*r.doc), text);
}

TEST(RegFileFormat, ReadsWhatAPersonMightWrite) {
  const std::string text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; the run record\r\n"
      "[HKEY_CURRENT_USER\\Software\\Quillfenworks\\Whirligo\\KABLOOEY]\r\n"
      "\"majin\" = dword:7FFFFFFF\r\n"
      "\"RINGO\"=dword:2\r\n"
      "\"long\"=hex(b):01,02,03,04,\\\r\n"
      "  05,06,07,08\r\n";
  const regfile::ParseResult r = regfile::Parse(text);
  ASSERT_TRUE(r.doc) << r.line << ": " << r.error;
  EXPECT_EQ(*r.doc->Find("software\\quillfenworks\\whirligo\\kablooey", "MAJIN"), Dword(0x7FFFFFFF));
  EXPECT_EQ(*r.doc->Find(kKey, "ringo"), Dword(2));
  EXPECT_EQ(*r.doc->Find(kKey, "long"), (Value{native::REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}}));
  EXPECT_TRUE(r.doc->HasKey("Software\\Quillfenworks"));  // a parent of a listed key
  EXPECT_FALSE(r.doc->HasKey("Software\\Quill"));         // not a parent: only a prefix of its name
}

TEST(RegFileFormat, DamagedTextsAreRefusedWithTheirLine) {
  const std::string head = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\K]\n";
  struct Case {
    std::string text;
    int line;
  };
  const Case cases[] = {
      {"", 1},
      {"not a registry file\n", 1},
      {"Windows Registry Editor Version 5.00\n\"MAJIN\"=dword:00000001\n", 2},           // a value before any key
      {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\K]\n", 2},  // another root
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\K\n", 2},   // no ]
      {"Windows Registry Editor Version 5.00\n[-HKEY_CURRENT_USER\\Software\\K]\n", 2},
      {head + "\"MAJIN\"=dword:000000001\n", 4},  // nine digits
      {head + "\"MAJIN\"=dword:0000000g\n", 4},
      {head + "\"MAJIN\"=dword:\n", 4},
      {head + "\"MAJIN\"=1\n", 4},
      {head + "\"MAJIN\"=\"1\n", 4},  // a string that does not end
      {head + "\"MAJIN\"=\"1\" x\n", 4},
      {head + "\"MAJ\\qIN\"=dword:1\n", 4},  // an unknown escape
      {head + "MAJIN=dword:1\n", 4},
      {head + "\"MAJIN\"=hex:1,2\n", 4},
      {head + "\"MAJIN\"=hex(zz):01\n", 4},
      {head + "\"MAJIN\"=-\n", 4},
      {head + "\"MAJIN\"=hex:01,\\\n", 4},  // a continued line at the end of the file
      {"REGEDIT5\n", 1},                      // neither header
      {"REGEDIT 4\n", 1},
      // regedit's UTF-16 cut short: a byte left over at the end, on the last line.
      {WithoutLastByte(Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\K]\r\n\"A\"=\"b\"\r\n")), 4},
      // half of a surrogate pair (a character above U+FFFF cut in two)
      {Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\K]\r\n\"A\"=\"\xD83D\"\r\n"), 4},
      {Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\K]\r\n\"A\"=\"\xDE00x\"\r\n"), 4},
      {"\xFE\xFF" + std::string("\0W", 2), 1},  // UTF-16 big-endian: not what regedit writes
      // REGEDIT4 in neither UTF-8 nor code page 932 (0x85 0x40 is unassigned there): refused, not turned into '?'
      {"REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\K]\r\n\"A\"=\"\x8FI\"\r\n\"B\"=\"\x85\x40\"\r\n", 5},
  };
  for (const Case& c : cases) {
    const regfile::ParseResult r = regfile::Parse(c.text);
    EXPECT_FALSE(r.doc) << c.text;
    EXPECT_EQ(r.line, c.line) << c.text << " -> " << r.error;
    EXPECT_FALSE(r.error.empty()) << c.text;
  }
}

// A string's length as the program's 4-byte read counts it: code page 932 and a terminating zero.
TEST(RegFileFormat, StringsAreHandedOutAsTheJapaneseCodePage) {
  struct Case {
    std::string utf8;
    std::vector<std::uint8_t> ansi;
  };
  const Case cases[] = {
      {"1", {'1', 0}},
      {"1234", {'1', '2', '3', '4', 0}},
      {"ｱ", {0xB1, 0}},            // half-width kana: one byte (three in UTF-8)
      {"日本", {0x93, 0xFA, 0x96, 0x7B, 0}},
      {"a\xF0\x9F\x98\x80" "b", {'a', '?', 'b', 0}},  // not in the code page
      {"", {0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(regfile::AnsiStringData(std::vector<std::uint8_t>(c.utf8.begin(), c.utf8.end())), c.ansi) << c.utf8;
  }
  const std::vector<std::uint8_t> back = regfile::Utf8FromAnsi(cases[3].ansi.data(), cases[3].ansi.size());
  EXPECT_EQ(std::string(back.begin(), back.end()), "日本");
}

TEST_F(RegFileTest, NoFileThenCreateSetQuery) {
  regfile::Store s(path_);
  EXPECT_EQ(s.Open(kKey, true), native::ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(s.Create(kKey, true), native::ERROR_SUCCESS);
  EXPECT_EQ(s.Open(kKey, true), native::ERROR_SUCCESS);
  EXPECT_EQ(s.Open("Software\\Quillfenworks\\Whirligo\\Spinflux", true), native::ERROR_FILE_NOT_FOUND);
  Value v;
  EXPECT_EQ(s.Query(kKey, "MAJIN", &v), native::ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(s.Set(kKey, "MAJIN", Dword(1)), native::ERROR_SUCCESS);
  ASSERT_EQ(s.Set(kKey, "RINGO", Dword(1)), native::ERROR_SUCCESS);
  ASSERT_EQ(s.Set(kKey, "ringo", Dword(2)), native::ERROR_SUCCESS);  // the same value, any case
  EXPECT_EQ(Slurp(path_),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Quillfenworks\\Whirligo\\KABLOOEY]\n"
            "\"MAJIN\"=dword:00000001\n"
            "\"RINGO\"=dword:00000002\n");
  ASSERT_EQ(s.Query(kKey, "RINGO", &v), native::ERROR_SUCCESS);
  EXPECT_EQ(v, Dword(2));
  // No new file left behind.
  struct stat st {};
  EXPECT_NE(stat((path_ + ".new").c_str(), &st), 0);
}

TEST_F(RegFileTest, KeyGoneAfterOpen) {
  regfile::Store s(path_);
  ASSERT_EQ(s.Create(kKey, true), native::ERROR_SUCCESS);
  WriteFile("Windows Registry Editor Version 5.00\n");  // deleted by hand while it was open
  Value v;
  EXPECT_EQ(s.Query(kKey, "MAJIN", &v), regfile::kErrorKeyDeleted);
  EXPECT_EQ(s.Set(kKey, "RINGO", Dword(2)), regfile::kErrorKeyDeleted);
  EXPECT_EQ(Slurp(path_), "Windows Registry Editor Version 5.00\n");
  EXPECT_EQ(s.Create(kKey, true), native::ERROR_SUCCESS);  // a writing operation makes it again
}

// A file that does not parse fails every call and is never written, so the user's edit (or a file cut
// short on its way from Windows) stays to be mended; the reason names the line.
TEST_F(RegFileTest, DamagedFileIsNeverWritten) {
  struct Case {
    const char* what;
    std::string file;
    int line;
  };
  const Case cases[] = {
      {"a bad digit", kHead + "\"MAJIN\"=dword:00000003\n\"RINGO\"=dword:0000000Z\n", 5},
      {"regedit's UTF-16 with a byte left over",
       WithoutLastByte(Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                 u"[HKEY_CURRENT_USER\\Software\\Quillfenworks\\Whirligo\\KABLOOEY]\r\n"
                                 u"\"MAJIN\"=dword:00000003\r\n\"RINGO\"=dword:00000000\r\n")),
       5},
      {"regedit's UTF-16 with half a surrogate pair",
       Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n"
                 u"[HKEY_CURRENT_USER\\Software\\Quillfenworks\\Whirligo\\KABLOOEY]\r\n"
                 u"\"MAJIN\"=dword:00000003\r\n\"\xD83D\"=\"\"\r\n"),
       5},
  };
  for (const Case& c : cases) {
    WriteFile(c.file);
    regfile::Store s(path_);
    Value v;
    EXPECT_EQ(s.Open(kKey, true), regfile::kErrorRegistryCorrupt) << c.what;
    EXPECT_EQ(s.Create(kKey, true), regfile::kErrorRegistryCorrupt) << c.what;
    EXPECT_EQ(s.Create("Software\\New", true), regfile::kErrorRegistryCorrupt) << c.what;
    EXPECT_EQ(s.Query(kKey, "MAJIN", &v), regfile::kErrorRegistryCorrupt) << c.what;
    EXPECT_EQ(s.Set(kKey, "RINGO", Dword(2)), regfile::kErrorRegistryCorrupt) << c.what;
    EXPECT_EQ(Slurp(path_), c.file) << c.what;
    EXPECT_NE(s.LastDamage().find("user.reg:" + std::to_string(c.line) + ":"), std::string::npos)
        << c.what << ": " << s.LastDamage();
  }
}

// A file without write permission: a key the user may not change. Read by mode, so it holds for root.
TEST_F(RegFileTest, ReadOnlyFileDeniesFullAccess) {
  const std::string text =
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Quillfenworks\\Whirligo\\KABLOOEY]\n"
      "\"MAJIN\"=dword:00000003\n\"RINGO\"=dword:00000000\n";
  WriteFile(text);
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  regfile::Store s(path_);
  EXPECT_EQ(s.Open(kKey, true), native::ERROR_ACCESS_DENIED);
  EXPECT_EQ(s.Open(kKey, false), native::ERROR_SUCCESS);
  EXPECT_EQ(s.Create(kKey, true), native::ERROR_ACCESS_DENIED);
  EXPECT_EQ(s.Create("Software\\New", true), native::ERROR_ACCESS_DENIED);
  EXPECT_EQ(s.Set(kKey, "RINGO", Dword(2)), native::ERROR_ACCESS_DENIED);
  Value v;
  EXPECT_EQ(s.Query(kKey, "MAJIN", &v), native::ERROR_SUCCESS);
  EXPECT_EQ(Slurp(path_), text);
  // Made writable again, a write keeps the file's mode.
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  ASSERT_EQ(s.Set(kKey, "RINGO", Dword(2)), native::ERROR_SUCCESS);
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// What a writer killed before its rename leaves: a half-written new file beside an intact record.
TEST_F(RegFileTest, LeftoversOfAKilledWriterDoNotMatter) {
  regfile::Store s(path_);
  ASSERT_EQ(s.Create(kKey, true), native::ERROR_SUCCESS);
  ASSERT_EQ(s.Set(kKey, "MAJIN", Dword(7)), native::ERROR_SUCCESS);
  Spit(path_ + ".new", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Soft");
  Value v;
  ASSERT_EQ(s.Query(kKey, "MAJIN", &v), native::ERROR_SUCCESS);
  EXPECT_EQ(v, Dword(7));
  ASSERT_EQ(s.Set(kKey, "RINGO", Dword(1)), native::ERROR_SUCCESS);
  ASSERT_EQ(s.Query(kKey, "MAJIN", &v), native::ERROR_SUCCESS);
  EXPECT_EQ(v, Dword(7));
}

// Two processes writing different values at the same time: every value of both is there at the end.
// Without the lock, each rewrite from a stale read drops the other's latest values.
TEST_F(RegFileTest, TwoWritersAtOnceLoseNoValue) {
  {
    regfile::Store s(path_);
    ASSERT_EQ(s.Create(kKey, true), native::ERROR_SUCCESS);
  }
  constexpr int kEach = 60;
  std::vector<pid_t> children;
  for (const char* prefix : {"A", "B"}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      regfile::Store s(path_);
      int failures = 0;
      for (int i = 0; i < kEach; ++i)
        failures += s.Set(kKey, std::string(prefix) + std::to_string(i), Dword(static_cast<std::uint32_t>(i))) != 0;
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  regfile::Store s(path_);
  int missing = 0;
  for (const char* prefix : {"A", "B"}) {
    for (int i = 0; i < kEach; ++i) {
      Value v;
      if (s.Query(kKey, std::string(prefix) + std::to_string(i), &v) != native::ERROR_SUCCESS ||
          v != Dword(static_cast<std::uint32_t>(i)))
        ++missing;
    }
  }
  EXPECT_EQ(missing, 0);
}

// Numbers whose four bytes differ (or whose one set byte moves) in every form a file gives them: each
// byte must land in its place, least significant first, on the way in and on the way back out.
TEST_F(RegFileTest, NumbersKeepEveryByteInItsPlace) {
  struct Case {
    std::string inFile;
    std::vector<std::uint8_t> bytes;
    std::string written;  // as a write puts it back
  };
  const Case cases[] = {
      {"dword:01020304", {0x04, 0x03, 0x02, 0x01}, "dword:01020304"},
      {"dword:00000100", {0x00, 0x01, 0x00, 0x00}, "dword:00000100"},  // MAJIN 256
      {"dword:00010000", {0x00, 0x00, 0x01, 0x00}, "dword:00010000"},
      {"dword:7ffffffe", {0xFE, 0xFF, 0xFF, 0x7F}, "dword:7ffffffe"},
      {"dword:80000001", {0x01, 0x00, 0x00, 0x80}, "dword:80000001"},
      {"dword:100", {0x00, 0x01, 0x00, 0x00}, "dword:00000100"},  // typed short
      {"hex(4):04,03,02,01", {0x04, 0x03, 0x02, 0x01}, "dword:01020304"},  // the same number as its raw bytes
      {"hex(4):00,01,00,00", {0x00, 0x01, 0x00, 0x00}, "dword:00000100"},
  };
  for (const Case& c : cases) {
    WriteFile(kHead + "\"MAJIN\"=" + c.inFile + "\n");
    regfile::Store s(path_);
    Value v;
    ASSERT_EQ(s.Query(kKey, "MAJIN", &v), native::ERROR_SUCCESS) << c.inFile;
    EXPECT_EQ(v, (Value{native::REG_DWORD, c.bytes})) << c.inFile;
    // Any write rewrites the whole file: the number goes back as it came.
    ASSERT_EQ(s.Set(kKey, "RINGO", Dword(0)), native::ERROR_SUCCESS) << c.inFile;
    EXPECT_EQ(Slurp(path_), kHead + "\"MAJIN\"=" + c.written + "\n\"RINGO\"=dword:00000000\n") << c.inFile;
  }
}

std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The forms the record may come in: read, and written back in the same form (header, encoding, line ends),
// so the file goes back to the tool that made it as it was. A string value in Japanese (and, where the form
// can hold it, a character beyond U+FFFF, two UTF-16 units) shows that the text is read and written whole.
TEST_F(RegFileTest, EachFormIsReadAndWrittenBackInItsOwnForm) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string& majin)> before;  // the file with MAJIN's digits
    std::function<std::string(const std::string& majin)> after;   // the file after a write of MAJIN
    std::string text;                                              // the string value as read (UTF-8)
  };
  const auto own = [](const std::string& m) { return kHead + "\"MAJIN\"=dword:" + m + "\n\"名前\"=\"終了 😀\"\n"; };
  const auto withBom = [](const std::string& m) {
    return "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n" + kKeyLine + "\r\n\"MAJIN\"=dword:" + m +
           "\r\n\"名前\"=\"終了 😀\"\r\n";
  };
  const auto regedit4 = [](const std::string& m) { return "REGEDIT4\n\n" + kKeyLine + "\n\"MAJIN\"=dword:" + m + "\n\"名前\"=\"終了\"\n"; };
  // 名前 = 96 BC 91 4F, 終了 = 8F 49 97 B9 in code page 932.
  const auto regedit4Ansi = [](const std::string& m) {
    return "REGEDIT4\r\n\r\n" + kKeyLine + "\r\n\"MAJIN\"=dword:" + m + "\r\n\"\x96\xBC\x91O\"=\"\x8FI\x97\xB9\"\r\n";
  };
  // As regedit saves a key: UTF-16LE with its mark, CR LF, a blank line at the end (a write leaves that out).
  const auto utf16 = [](const std::string& m, bool blankAtEnd) {
    return Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n" + Widen(kKeyLine) + u"\r\n\"MAJIN\"=dword:" + Widen(m) +
                     u"\r\n\"名前\"=\"終了 😀\"\r\n" + (blankAtEnd ? u"\r\n" : u""));
  };
  const Case cases[] = {
      {"UTF-8, as this program writes it", own, own, "終了 😀"},
      {"UTF-8 with a byte-order mark and CR LF", withBom, withBom, "終了 😀"},
      {"REGEDIT4 in UTF-8", regedit4, regedit4, "終了"},
      {"REGEDIT4 in code page 932 with CR LF, as regedit on a Japanese Windows exports it", regedit4Ansi, regedit4Ansi, "終了"},
      {"UTF-16LE as regedit saves it", [&](const std::string& m) { return utf16(m, true); },
       [&](const std::string& m) { return utf16(m, false); }, "終了 😀"},
  };
  for (const Case& c : cases) {
    WriteFile(c.before("00000100"));
    regfile::Store s(path_);
    Value v;
    ASSERT_EQ(s.Query(kKey, "MAJIN", &v), native::ERROR_SUCCESS) << c.what << ": " << s.LastDamage();
    EXPECT_EQ(v, Dword(256)) << c.what;
    ASSERT_EQ(s.Query(kKey, "名前", &v), native::ERROR_SUCCESS) << c.what;
    EXPECT_EQ(v, Sz(c.text)) << c.what;
    ASSERT_EQ(s.Set(kKey, "MAJIN", Dword(257)), native::ERROR_SUCCESS) << c.what;
    const std::string written = Slurp(path_);
    EXPECT_EQ(written, c.after("00000101")) << c.what;
    // Read back, the write changed nothing else.
    ASSERT_EQ(s.Query(kKey, "名前", &v), native::ERROR_SUCCESS) << c.what;
    EXPECT_EQ(v, Sz(c.text)) << c.what;
    // The document remembers the form, so a second round gives the same bytes.
    const regfile::ParseResult again = regfile::Parse(written);
    ASSERT_TRUE(again.doc) << c.what;
    EXPECT_EQ(regfile::Serialize(*again.doc), written) << c.what;
  }
}

// A new file, and a key made in an empty folder, are UTF-8 with the 5.00 header and LF: the form the README shows.
TEST(RegFileFormat, ANewDocumentIsUtf8WithTheCurrentHeader) {
  Document doc;
  doc.Set(kKey, "MAJIN", Dword(1));
  EXPECT_EQ(regfile::Serialize(doc), kHead + "\"MAJIN\"=dword:00000001\n");
}

// A value listed twice by a hand edit: the later copy is the value, for reads and writes alike (as the
// registry import takes the lines in order, the later one wins). A write replaces that copy and drops the
// earlier ones, which would otherwise tell a reader of the file an old number; other values stay as they are.
TEST_F(RegFileTest, AValueListedTwiceIsItsLaterCopy) {
  WriteFile(kHead +
            "\"MAJIN\"=dword:00000005\n"
            "\"RINGO\"=dword:00000000\n"
            "\"majin\"=dword:00000009\n"
            "\"other\"=dword:00000001\n"
            "\"other\"=dword:00000002\n"
            "\n" + kKeyLine + "\n"
            "\"RINGO\"=dword:00000002\n");
  regfile::Store s(path_);
  Value v;
  ASSERT_EQ(s.Query(kKey, "MAJIN", &v), native::ERROR_SUCCESS);
  EXPECT_EQ(v, Dword(9));
  ASSERT_EQ(s.Query(kKey, "RINGO", &v), native::ERROR_SUCCESS);
  EXPECT_EQ(v, Dword(2)) << "the key listed twice: its later section's copy";
  ASSERT_EQ(s.Set(kKey, "MAJIN", Dword(10)), native::ERROR_SUCCESS);
  ASSERT_EQ(s.Set(kKey, "RINGO", Dword(1)), native::ERROR_SUCCESS);
  EXPECT_EQ(Slurp(path_), kHead +
                              "\"majin\"=dword:0000000a\n"
                              "\"other\"=dword:00000001\n"
                              "\"other\"=dword:00000002\n"
                              "\n" + kKeyLine + "\n"
                              "\"RINGO\"=dword:00000001\n");
  ASSERT_EQ(s.Query(kKey, "other", &v), native::ERROR_SUCCESS);
  EXPECT_EQ(v, Dword(2));
}

// Runs of the native program over such a file, each as it uses the record at its start: open with full
// access, read MAJIN and RINGO, write the next number and RINGO = 1. The counter advances run by run.
TEST_F(RegFileTest, TheCounterAdvancesAcrossRunsWhenMajinIsListedTwice) {
  WriteFile(kHead + "\"MAJIN\"=dword:00000005\n\"RINGO\"=dword:00000000\n\"MAJIN\"=dword:00000009\n");
  std::vector<std::uint32_t> seen;
  for (int run = 0; run < 3; ++run) {
    regfile::Store s(path_);
    ASSERT_EQ(s.Open(kKey, true), native::ERROR_SUCCESS);
    Value majin;
    Value ringo;
    ASSERT_EQ(s.Query(kKey, "MAJIN", &majin), native::ERROR_SUCCESS);
    ASSERT_EQ(s.Query(kKey, "RINGO", &ringo), native::ERROR_SUCCESS);
    ASSERT_EQ(majin.data.size(), 4u);
    const std::uint32_t n = majin.data[0] | (majin.data[1] << 8) | (majin.data[2] << 16) | (static_cast<std::uint32_t>(majin.data[3]) << 24);
    seen.push_back(n);
    ASSERT_EQ(s.Create(kKey, true), native::ERROR_SUCCESS);
    ASSERT_EQ(s.Set(kKey, "MAJIN", Dword(n + 1)), native::ERROR_SUCCESS);
    ASSERT_EQ(s.Set(kKey, "RINGO", Dword(1)), native::ERROR_SUCCESS);
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{9, 10, 11}));
}

TEST(RegFilePath, FollowsXdgConfigHome) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = oldXdg ? oldXdg : "";
  const char* home = std::getenv("HOME");
  setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  EXPECT_EQ(regfile::DefaultPath(), "/x/cfg/whirligo-kablooey/user.reg");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // ignored, as the base directory rules say
  EXPECT_EQ(regfile::DefaultPath(), std::string(home ? home : "") + "/.config/whirligo-kablooey/user.reg");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(regfile::DefaultPath(), std::string(home ? home : "") + "/.config/whirligo-kablooey/user.reg");
  if (oldXdg) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
