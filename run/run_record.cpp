/*
 * Keeps the run counter and exit state under one per-user registry key. A start writes both
 * values; the two endings overwrite only the state, so the counter carries over to the next load.
 * When the key does not open, loads and the cleared save return their default result, and the
 * other saves return silently.
 */
#include "run/run_record.h"

#include "app/toolkit/registry.h"

// Each operation has its own registry component; its destructor closes the key, so a read or
// write that throws releases the handle at once.

TLoadedRunRecord LoadRunRecord() {
  TRegistry reg;
  reg.RootKey = native::HKEY_CURRENT_USER;
  TLoadedRunRecord rec;
  if (!reg.OpenKey(RunRecordKey, false)) return rec;
  rec.found = true;
  rec.counter = reg.ReadInteger(RunCounterName);
  rec.code = reg.ReadInteger(ExitStateName);
  reg.CloseKey();
  return rec;
}

bool HasEarlierEdition() {
  TRegistry reg;
  reg.RootKey = native::HKEY_CURRENT_USER;
  if (!reg.OpenKey(EarlierEditionKey, false)) return false;
  reg.CloseKey();
  return true;
}

void SaveRunStart(std::int32_t runNumber) {
  TRegistry reg;
  reg.RootKey = native::HKEY_CURRENT_USER;
  if (!reg.OpenKey(RunRecordKey, true)) return;
  reg.WriteInteger(RunCounterName, runNumber);
  // Stays in the record until an ending replaces it, so a run cut short still reads as running.
  reg.WriteInteger(ExitStateName, esRunning);
  reg.CloseKey();
}

TClearedRunRecord SaveRunCleared() {
  TRegistry reg;
  reg.RootKey = native::HKEY_CURRENT_USER;
  TClearedRunRecord result;
  if (!reg.OpenKey(RunRecordKey, true)) return result;
  result.opened = true;
  // Read before the state is written: if this throws, the run is not marked cleared and RunFinale
  // never reaches its Close().
  result.counter = reg.ReadInteger(RunCounterName);
  reg.WriteInteger(ExitStateName, esCleared);
  reg.CloseKey();
  return result;
}

void SaveRunRetired() {
  TRegistry reg;
  reg.RootKey = native::HKEY_CURRENT_USER;
  if (!reg.OpenKey(RunRecordKey, true)) return;
  reg.WriteInteger(ExitStateName, esRetired);
  reg.CloseKey();
}
