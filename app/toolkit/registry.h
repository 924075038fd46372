// The registry component: open a key (optionally creating it), read and write 32-bit integers,
// close. Full access is asked for even to read, so a key the user may not fully use counts as
// absent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/toolkit/toolkit.h"

class TRegistry : public TObject {
 public:
  TRegistry();
  ~TRegistry() override;  // closes the open key
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HWND RootKey = native::HKEY_CURRENT_USER;

  // A leading backslash marks the path as absolute under the root key; it is stripped.
  bool OpenKey(std::string_view key, bool canCreate);
  void CloseKey();
  bool KeyOpen() const { return current_ != 0; }

  // Throws ERegistryException: the get error when the value is missing or longer than 4 bytes,
  // the type error when it is not a REG_DWORD.
  std::int32_t ReadInteger(std::string_view name);
  // Throws ERegistryException (the set error) when the write is refused.
  void WriteInteger(std::string_view name, std::int32_t value);

 private:
  HWND current_ = 0;
};

// The registry errors' texts, "%s" replaced by the value name.
std::string RegistryGetErrorText(std::string_view name);
std::string RegistryTypeErrorText(std::string_view name);
std::string RegistrySetErrorText(std::string_view name);
