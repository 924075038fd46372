// The run record: how many runs have been started and how the last one ended, kept per user in
// one registry key. Every access goes through the five operations below; each opens the key it
// needs, does its reads and writes in a fixed order and closes the key before it returns.
#pragma once

#include <cstdint>
#include <string_view>

// Where the record lives, under HKEY_CURRENT_USER (the leading backslash marks the path as
// absolute; the registry component strips it).
inline constexpr std::string_view RunRecordKey = "\\Software\\Quillfenworks\\Whirligo\\KABLOOEY";
// The earlier edition's key: only ever tested for presence, never created.
inline constexpr std::string_view EarlierEditionKey = "\\Software\\Quillfenworks\\Whirligo\\Spinflux";

inline constexpr std::string_view RunCounterName = "MAJIN";
inline constexpr std::string_view ExitStateName = "RINGO";

// How the previous run ended. Stored as a plain 32-bit integer, so any other value can be read
// back; such a value means somebody edited the record.
enum TExitState : std::int32_t {
  esCleared = 0,  // ended through the finale
  esRunning = 1,  // written at every start: still there next time means no orderly end
  esRetired = 2,  // ended through a confirmed retire
};

struct TLoadedRunRecord {
  bool found = false;        // the key opened (with full access)
  std::int32_t counter = 0;  // MAJIN: the number of the most recent run started
  std::int32_t code = 0;     // RINGO: a TExitState, or anything an outside edit left
};

struct TClearedRunRecord {
  bool opened = false;
  std::int32_t counter = 0;  // the MAJIN read before RINGO was written
};

// The registry operations throw ERegistryException (get/type/set error) when a read or write
// fails; the operation stops there and nothing already written is taken back.
TLoadedRunRecord LoadRunRecord();
bool HasEarlierEdition();
void SaveRunStart(std::int32_t runNumber);
TClearedRunRecord SaveRunCleared();
void SaveRunRetired();

// The number of the run after `counter`: counter + 1 with 32-bit wrap-around, so the largest
// counter is followed by the smallest.
constexpr std::int32_t NextRunNumber(std::int32_t counter) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1u);
}
