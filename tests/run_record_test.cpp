// The run record's five operations over the simulated registry: what each reads and writes, in
// which order, the full-access rule, the error texts, and where an error stops an operation; and the
// registry component's numbers, byte by byte.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/toolkit/registry.h"
#include "run_kit.h"

using runkit::Rec;
using runkit::Record;
using runkit::RecordOf;
using testkit::SameTrace;

namespace {

// Start of the transcript line for opening the record's key. The cases append the result, " ok" or
// " failed" with the system error code, such as 2 for a missing key and 5 for refused access.
const std::string kOpen = "open Software\\Quillfenworks\\Whirligo\\KABLOOEY";
// The writing operations open the key through a create call, which is logged under its own word. A
// trace therefore shows which way an operation went in.
const std::string kCreate = "create Software\\Quillfenworks\\Whirligo\\KABLOOEY";

// Refuses one registry call: `op` on value `name` (or any key open/create when name is empty).
std::function<long(sim::RegOp, const std::string&, const std::string&)> Refuse(sim::RegOp op, std::string name = "") {
  // The path is ignored and the name must match exactly. Refuse(Set, "RINGO") lets the write of
  // MAJIN through and stops the next one, which is how the cases reach a half-finished operation.
  return [op, name](sim::RegOp o, const std::string&, const std::string& n) -> long {
    return o == op && n == name ? native::ERROR_ACCESS_DENIED : native::ERROR_SUCCESS;
  };
}

class RunRecordTest : public testkit::DesktopTest {
 protected:
  // No test here uses it by name. It is a member so that the toolkit exists from before the test
  // body until after it.
  testkit::ToolkitHost host{desk};

  // Holds the calls made by the code under test. What the setups place directly in the registry
  // does not appear: the case that puts two values still has a trace beginning with the open.
  std::vector<std::string> Registry() { return desk.Lines(sim::kRegistry); }
  // Runs `op`, returning the registry error's text, or "" when it raised none.
  std::string ErrorOf(const std::function<void()>& op) {
    // Catches the registry component's exception and no other kind, so an unexpected type of error
    // leaves this function and fails the test instead of passing for a text.
    try {
      op();
    } catch (const ERegistryException& e) {
      return e.Message();
    }
    return "";
  }
};

// --- LoadRunRecord ----------------------------------------------------------------------------

struct LoadCase {
  const char* name;
  std::function<void(sim::Desktop&)> setup;
  // Compared only when no error is expected, so the failing cases leave it empty.
  TLoadedRunRecord expected;
  std::string error;
  std::vector<std::string> registry;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadTest : public RunRecordTest, public ::testing::WithParamInterface<LoadCase> {};

// The traces also fix the clean-up: a key that was opened is closed even when a read fails
// halfway, while a key that did not open has no close.
TEST_P(LoadTest, ReadsMajinThenRingoFromAKeyOpenedWithFullAccess) {
  const LoadCase& c = GetParam();
  c.setup(desk);
  // Taken after the setup and compared at the end, so a load that repaired, completed or created
  // anything would be noticed.
  const Record before = RecordOf(desk);
  TLoadedRunRecord got;
  // The result is assigned inside the guarded call. When the load throws, the variable keeps its
  // initial value, which is why the fields are checked for error-free cases alone.
  EXPECT_EQ(ErrorOf([&] { got = LoadRunRecord(); }), c.error);
  if (c.error.empty()) {
    EXPECT_EQ(got.found, c.expected.found);
    EXPECT_EQ(got.counter, c.expected.counter);
    EXPECT_EQ(got.code, c.expected.code);
  }
  EXPECT_TRUE(SameTrace(c.registry, Registry()));
  EXPECT_EQ(RecordOf(desk), before) << "reading never writes";
}

void Put(sim::Desktop& d, std::int32_t m, std::int32_t r) { runkit::PutRecord(d, m, r); }

INSTANTIATE_TEST_SUITE_P(
    Record, LoadTest,
    ::testing::Values(
        LoadCase{"NoKey", [](sim::Desktop&) {}, {false, 0, 0}, "", {kOpen + " failed 2"}},
        LoadCase{"Plain", [](sim::Desktop& d) { Put(d, 7, 2); }, {true, 7, 2}, "",
                 {kOpen + " ok", "query MAJIN ok", "query RINGO ok", "close"}},
        LoadCase{"ExtremesAsSigned", [](sim::Desktop& d) { Put(d, 2147483647, -1); }, {true, 2147483647, -1}, "",
                 {kOpen + " ok", "query MAJIN ok", "query RINGO ok", "close"}},
        // Every byte different, or one set byte that moves: each must come out in its place.
        LoadCase{"NumbersWithDistinctBytes",
                 [](sim::Desktop& d) {
                   // Read from the lowest byte up, 04 03 02 01 is 0x01020304. In the next value
                   // the single 1 stands in the second byte, so it counts 256.
                   d.RegPut(runkit::kRecordPath, "MAJIN", {native::REG_DWORD, {0x04, 0x03, 0x02, 0x01}});
                   d.RegPut(runkit::kRecordPath, "RINGO", {native::REG_DWORD, {0x00, 0x01, 0x00, 0x00}});
                 },
                 {true, 0x01020304, 256}, "", {kOpen + " ok", "query MAJIN ok", "query RINGO ok", "close"}},
        // A key the user may read but not fully use counts as no key at all.
        LoadCase{"WithoutFullAccess",
                 [](sim::Desktop& d) {
                   Put(d, 7, 2);
                   // The false withdraws full access and leaves the values in place. The open then
                   // fails with 5 and the load reports "not found" without an error, although 7
                   // and 2 are still stored.
                   d.RegPutKey(runkit::kRecordPath, false);
                 },
                 {false, 0, 0}, "", {kOpen + " failed 5"}},
        LoadCase{"EmptyKey", [](sim::Desktop& d) { d.RegPutKey(runkit::kRecordPath); }, {}, "'MAJIN' の取得に失敗しました",
                 {kOpen + " ok", "query MAJIN failed 2", "close"}},
        LoadCase{"NoMajin", [](sim::Desktop& d) { d.RegPutDword(runkit::kRecordPath, "RINGO", 0); }, {},
                 "'MAJIN' の取得に失敗しました", {kOpen + " ok", "query MAJIN failed 2", "close"}},
        LoadCase{"NoRingo", [](sim::Desktop& d) { d.RegPutDword(runkit::kRecordPath, "MAJIN", 3); }, {},
                 "'RINGO' の取得に失敗しました", {kOpen + " ok", "query MAJIN ok", "query RINGO failed 2", "close"}},
        LoadCase{"RingoAsOneCharacterString",
                 [](sim::Desktop& d) {
                   d.RegPutDword(runkit::kRecordPath, "MAJIN", 3);
                   // Short enough to fit in the four bytes of a number, so the query itself
                   // succeeds and it is the check of the type that rejects it. The error text
                   // differs from that of a failed query.
                   d.RegPutString(runkit::kRecordPath, "RINGO", "1");
                 },
                 {}, "'RINGO' のﾃﾞｰﾀ型が不正です", {kOpen + " ok", "query MAJIN ok", "query RINGO ok", "close"}},
        LoadCase{"RingoAsFiveCharacterString",
                 [](sim::Desktop& d) {
                   d.RegPutDword(runkit::kRecordPath, "MAJIN", 3);
                   // Five characters do not fit in four bytes, so the query already fails with
                   // 234, the system's code for more data than the buffer holds, and the type is
                   // never looked at.
                   d.RegPutString(runkit::kRecordPath, "RINGO", "12345");
                 },
                 {}, "'RINGO' の取得に失敗しました", {kOpen + " ok", "query MAJIN ok", "query RINGO failed 234", "close"}},
        LoadCase{"MajinAsQword",
                 [](sim::Desktop& d) {
                   // Eight bytes are too many for a four-byte number, so this fails in the query
                   // like the long string, not in the type check.
                   d.RegPut(runkit::kRecordPath, "MAJIN", {native::REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}});
                 },
                 {}, "'MAJIN' の取得に失敗しました", {kOpen + " ok", "query MAJIN failed 234", "close"}},
        LoadCase{"MajinAsFourBinaryBytes",
                 [](sim::Desktop& d) { d.RegPut(runkit::kRecordPath, "MAJIN", {native::REG_BINARY, {1, 0, 0, 0}}); }, {},
                 "'MAJIN' のﾃﾞｰﾀ型が不正です", {kOpen + " ok", "query MAJIN ok", "close"}},
        LoadCase{"QueryRefused",
                 [](sim::Desktop& d) {
                   Put(d, 7, 2);
                   // Both values are present and valid, and the refusal alone causes the error.
                   // RINGO is not queried afterwards because the first failure ends the load.
                   d.regFault = Refuse(sim::RegOp::Query, "MAJIN");
                 },
                 {}, "'MAJIN' の取得に失敗しました", {kOpen + " ok", "query MAJIN failed 5", "close"}}),
    [](const ::testing::TestParamInfo<LoadCase>& i) { return std::string(i.param.name); });

// --- HasEarlierEdition ------------------------------------------------------------------------

struct EarlierCase {
  const char* name;
  std::function<void(sim::Desktop&)> setup;
  bool expected;
  std::vector<std::string> registry;
};

void PrintTo(const EarlierCase& c, std::ostream* os) { *os << c.name; }

class EarlierTest : public RunRecordTest, public ::testing::WithParamInterface<EarlierCase> {};

TEST_P(EarlierTest, OnlyTestsWhetherTheKeyOpens) {
  const EarlierCase& c = GetParam();
  c.setup(desk);
  // Compared with the state before the call, not with the expected answer: a key without full
  // access exists and is still answered with false.
  const bool existed = desk.RegHasKey(runkit::kEarlierPath);
  EXPECT_EQ(HasEarlierEdition(), c.expected);
  EXPECT_TRUE(SameTrace(c.registry, Registry()));
  EXPECT_EQ(desk.RegHasKey(runkit::kEarlierPath), existed) << "never created";
}

const std::string kOpenEarlier = "open Software\\Quillfenworks\\Whirligo\\Spinflux";

// Any open that fails, for a missing key or for lack of access, gives false and raises nothing. An
// open that succeeds is followed by a close, with no value read in between.
INSTANTIATE_TEST_SUITE_P(
    Key, EarlierTest,
    ::testing::Values(EarlierCase{"Absent", [](sim::Desktop&) {}, false, {kOpenEarlier + " failed 2"}},
                      EarlierCase{"Present", [](sim::Desktop& d) { d.RegPutKey(runkit::kEarlierPath); }, true,
                                  {kOpenEarlier + " ok", "close"}},
                      EarlierCase{"WithoutFullAccess", [](sim::Desktop& d) { d.RegPutKey(runkit::kEarlierPath, false); },
                                  false, {kOpenEarlier + " failed 5"}},
                      // The run record's own key says nothing about the earlier edition.
                      EarlierCase{"OnlyTheRecordKey", [](sim::Desktop& d) { runkit::PutRecord(d, 1, 0); }, false,
                                  {kOpenEarlier + " failed 2"}}),
    [](const ::testing::TestParamInfo<EarlierCase>& i) { return std::string(i.param.name); });

// --- The writing operations -------------------------------------------------------------------

struct SaveCase {
  const char* name;
  std::function<void(sim::Desktop&)> setup;
  // All three operations share this signature so that one test body can run them. The parameter
  // receives a result where there is one.
  std::function<void(TClearedRunRecord&)> op;
  // State of the registry afterwards, checked for failing cases as well, since what a broken-off
  // operation leaves behind is part of its behaviour.
  Record after;
  std::string error;
  std::vector<std::string> registry;
  TClearedRunRecord cleared = {};  // SaveRunCleared's result, where it runs
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveTest : public RunRecordTest, public ::testing::WithParamInterface<SaveCase> {};

// Two kinds of failure are kept apart. If the key cannot be opened or created, the operation ends
// silently and writes nothing. If a single query or set fails on an open key, it raises an error,
// and what was written before stays.
TEST_P(SaveTest, WritesInOrderAndStopsAtTheFirstFailure) {
  const SaveCase& c = GetParam();
  c.setup(desk);
  // No case expects this pair, so an operation that returns normally without filling in its result
  // is caught.
  TClearedRunRecord cleared{true, -99};
  EXPECT_EQ(ErrorOf([&] { c.op(cleared); }), c.error);
  EXPECT_EQ(RecordOf(desk), c.after);
  EXPECT_TRUE(SameTrace(c.registry, Registry()));
  if (c.error.empty()) {
    EXPECT_EQ(cleared.opened, c.cleared.opened);
    EXPECT_EQ(cleared.counter, c.cleared.counter);
  }
}

// The operation under test; Start and Retired report nothing, so their "result" is fixed.
auto Start(std::int32_t n) {
  return [n](TClearedRunRecord& r) {
    // Replaces the test's marker value with the default result, which is also what a case that
    // names no result expects.
    r = {};
    SaveRunStart(n);
  };
}
auto Cleared() {
  // The assignment happens only if the operation returns. When it throws, the marker value stays,
  // and the test does not look at it.
  return [](TClearedRunRecord& r) { r = SaveRunCleared(); };
}
auto Retired() {
  return [](TClearedRunRecord& r) {
    r = {};
    SaveRunRetired();
  };
}
auto With(std::int32_t m, std::int32_t r) {
  return [m, r](sim::Desktop& d) { runkit::PutRecord(d, m, r); };
}
// The values go in first and full access is withdrawn afterwards, so a case can show that the old
// numbers survive an operation that was shut out.
auto Locked(std::int32_t m, std::int32_t r) {
  return [m, r](sim::Desktop& d) {
    runkit::PutRecord(d, m, r);
    d.RegPutKey(runkit::kRecordPath, false);
  };
}
// Runs the two setups in the given order, for cases that need both a stored record and a refused
// call.
auto Then(std::function<void(sim::Desktop&)> a, std::function<void(sim::Desktop&)> b) {
  return [a, b](sim::Desktop& d) {
    a(d);
    b(d);
  };
}
// With no name the refusal applies to opening or creating the key, with a name to that one value.
// It stays in force for the rest of the test.
auto Failing(sim::RegOp op, std::string name = "") {
  return [op, name](sim::Desktop& d) { d.regFault = Refuse(op, name); };
}
const std::function<void(sim::Desktop&)> kNoKey = [](sim::Desktop&) {};
// The key exists and neither value can be read as a number. This is what clearing without a key
// leaves, since the key is created before the read of MAJIN fails.
const Record kKeyOnly{true, std::nullopt, std::nullopt};

// The half-finished start shows the order at work: from (5, 0), a refused MAJIN leaves (5, 0),
// while a refused RINGO leaves (6, 0), the new number with the old state.
INSTANTIATE_TEST_SUITE_P(
    Record, SaveTest,
    ::testing::Values(
        // SaveRunStart: MAJIN, then RINGO = 1, creating the key (and the path) when missing.
        SaveCase{"StartCreatesTheKey", kNoKey, Start(1), Rec(1, 1), "",
                 {kCreate + " ok", "set MAJIN=1 ok", "set RINGO=1 ok", "close"}},
        SaveCase{"StartOverwrites", With(41, 2), Start(42), Rec(42, 1), "",
                 {kCreate + " ok", "set MAJIN=42 ok", "set RINGO=1 ok", "close"}},
        SaveCase{"StartWithTheSmallestNumber", With(2147483647, 0), Start(-2147483647 - 1), Rec(-2147483647 - 1, 1), "",
                 {kCreate + " ok", "set MAJIN=-2147483648 ok", "set RINGO=1 ok", "close"}},
        SaveCase{"StartWithTheTwoHundredFiftySeventhRun", With(256, 0), Start(257), Rec(257, 1), "",
                 {kCreate + " ok", "set MAJIN=257 ok", "set RINGO=1 ok", "close"}},
        SaveCase{"StartWithDistinctBytes", With(0x01020303, 2), Start(0x01020304), Rec(0x01020304, 1), "",
                 {kCreate + " ok", "set MAJIN=16909060 ok", "set RINGO=1 ok", "close"}},
        SaveCase{"StartOnAKeyWithoutFullAccessIsSilent", Locked(5, 0), Start(6), Rec(5, 0), "", {kCreate + " failed 5"}},
        SaveCase{"StartWhenTheKeyCannotBeCreatedIsSilent", Failing(sim::RegOp::Create), Start(1), runkit::NoKey(), "",
                 {kCreate + " failed 5"}},
        SaveCase{"StartMajinRefused", Then(With(5, 0), Failing(sim::RegOp::Set, "MAJIN")), Start(6), Rec(5, 0),
                 "'MAJIN' の設定に失敗しました", {kCreate + " ok", "set MAJIN=6 failed 5", "close"}},
        SaveCase{"StartRingoRefusedKeepsTheNewNumber", Then(With(5, 0), Failing(sim::RegOp::Set, "RINGO")), Start(6),
                 Rec(6, 0), "'RINGO' の設定に失敗しました",
                 {kCreate + " ok", "set MAJIN=6 ok", "set RINGO=1 failed 5", "close"}},
        // SaveRunCleared: reads MAJIN first, then RINGO = 0.
        SaveCase{"Cleared", With(15, 1), Cleared(), Rec(15, 0), "",
                 {kCreate + " ok", "query MAJIN ok", "set RINGO=0 ok", "close"}, {true, 15}},
        SaveCase{"ClearedOnAKeyWithoutFullAccess", Locked(15, 1), Cleared(), Rec(15, 1), "", {kCreate + " failed 5"},
                 {false, 0}},
        // A key removed meanwhile comes back empty: the read of MAJIN fails before RINGO is written.
        SaveCase{"ClearedWithoutAKey", kNoKey, Cleared(), kKeyOnly, "'MAJIN' の取得に失敗しました",
                 {kCreate + " ok", "query MAJIN failed 2", "close"}},
        SaveCase{"ClearedMajinNotADword",
                 [](sim::Desktop& d) {
                   // A one-character string passes the query and fails the type check. RINGO keeps
                   // its 1 because it is written after MAJIN has been read, and the record shows
                   // MAJIN as absent because it is not a number.
                   d.RegPutString(runkit::kRecordPath, "MAJIN", "7");
                   d.RegPutDword(runkit::kRecordPath, "RINGO", 1);
                 },
                 Cleared(), Record{true, std::nullopt, 1}, "'MAJIN' のﾃﾞｰﾀ型が不正です",
                 {kCreate + " ok", "query MAJIN ok", "close"}},
        SaveCase{"ClearedRingoRefused", Then(With(15, 1), Failing(sim::RegOp::Set, "RINGO")), Cleared(), Rec(15, 1),
                 "'RINGO' の設定に失敗しました", {kCreate + " ok", "query MAJIN ok", "set RINGO=0 failed 5", "close"}},
        // SaveRunRetired: RINGO = 2 only.
        SaveCase{"Retired", With(8, 1), Retired(), Rec(8, 2), "", {kCreate + " ok", "set RINGO=2 ok", "close"}},
        SaveCase{"RetiredWithoutAKeyWritesOnlyRingo", kNoKey, Retired(), Record{true, std::nullopt, 2}, "",
                 {kCreate + " ok", "set RINGO=2 ok", "close"}},
        SaveCase{"RetiredOnAKeyWithoutFullAccess", Locked(8, 1), Retired(), Rec(8, 1), "", {kCreate + " failed 5"}},
        SaveCase{"RetiredRefused", Then(With(8, 1), Failing(sim::RegOp::Set, "RINGO")), Retired(), Rec(8, 1),
                 "'RINGO' の設定に失敗しました", {kCreate + " ok", "set RINGO=2 failed 5", "close"}}),
    [](const ::testing::TestParamInfo<SaveCase>& i) { return std::string(i.param.name); });

// --- The registry component's numbers, byte by byte ---------------------------------------------

// A REG_DWORD's four bytes are the number least significant first. Values whose bytes all differ, or whose
// one set byte moves, show each byte in its place both ways (0, small numbers and -1 cannot).
TEST_F(RunRecordTest, IntegersAreReadAndWrittenLeastSignificantByteFirst) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::int32_t value;
  };
  // The last three rows exercise the sign bit: 7F as top byte stays positive, 80 gives
  // -2147483647, and 0xFCFDFEFF is 0x03020101, or 50462977, below 2 to the power of 32 and so
  // reads as -50462977.
  const Case cases[] = {
      {{0x04, 0x03, 0x02, 0x01}, 0x01020304},
      {{0x00, 0x01, 0x00, 0x00}, 256},
      {{0x00, 0x00, 0x01, 0x00}, 65536},
      {{0x00, 0x00, 0x00, 0x01}, 0x01000000},
      {{0xFE, 0xFF, 0xFF, 0x7F}, 0x7FFFFFFE},
      {{0x01, 0x00, 0x00, 0x80}, -2147483647},
      {{0xFF, 0xFE, 0xFD, 0xFC}, -50462977},  // 0xFCFDFEFF
  };
  TRegistry reg;
  // Nothing was set up, so the key does not exist yet and the open succeeds because the second
  // argument allows it to be created. Without an open key the loop would have nothing to test.
  ASSERT_TRUE(reg.OpenKey(RunRecordKey, true));
  for (const Case& c : cases) {
    // The bytes are placed behind the component's back, so the read is tested against known data
    // and not against something the component wrote itself.
    desk.RegPut(runkit::kRecordPath, "N", {native::REG_DWORD, c.bytes});
    EXPECT_EQ(reg.ReadInteger("N"), c.value) << "read of " << ::testing::PrintToString(c.bytes);
    // Written under a second name, so the bytes checked below cannot be those just put there for
    // the read.
    reg.WriteInteger("W", c.value);
    const std::optional<sim::RegValue> written = desk.RegGet(runkit::kRecordPath, "W");
    // Stops the test before the optional is dereferenced if the write stored nothing.
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->type, native::REG_DWORD);
    // Compares raw bytes instead of reading the number back, because a read and a write that both
    // reversed the order would agree with each other.
    EXPECT_EQ(written->data, c.bytes) << "write of " << c.value;
  }
}

// --- The next run's number --------------------------------------------------------------------

TEST(NextRunNumber, AddsOneWithThirtyTwoBitWrapAround) {
  struct Case {
    std::int32_t counter;
    std::int32_t next;
  };
  // The largest number is followed by the smallest, so the counter can turn negative and then
  // climbs again: -11 gives -10 and -1 gives 0. The smallest is written as -2147483647 - 1 because
  // 2147483648 itself does not fit in a 32-bit int.
  const Case cases[] = {{0, 1}, {1, 2}, {9, 10}, {-1, 0}, {-11, -10}, {2147483646, 2147483647},
                        {2147483647, -2147483647 - 1}, {-2147483647 - 1, -2147483647}};
  for (const Case& c : cases) EXPECT_EQ(NextRunNumber(c.counter), c.next) << c.counter;
  static_assert(NextRunNumber(2147483647) == -2147483647 - 1, "usable in constant expressions, so free of UB");
}

}  // namespace
