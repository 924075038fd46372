/*
 * Keeps at most one registry key open and reads and writes 32-bit integers under it, with every
 * registry call going through the current platform. OpenKey sets the handle that ReadInteger and
 * WriteInteger use, so it must succeed before either is called. A refused open is reported by a
 * false result, while a failed read or write throws with a text naming the value.
 */
#include "app/toolkit/registry.h"

#include <array>

namespace {
std::string Quoted(std::string_view name, std::string_view tail) {
  std::string s = "'";
  s += name;
  s += "' ";
  s += tail;
  return s;
}
}  // namespace

std::string RegistryGetErrorText(std::string_view name) { return Quoted(name, "の取得に失敗しました"); }
std::string RegistryTypeErrorText(std::string_view name) { return Quoted(name, "のﾃﾞｰﾀ型が不正です"); }
std::string RegistrySetErrorText(std::string_view name) { return Quoted(name, "の設定に失敗しました"); }

TRegistry::TRegistry() = default;

TRegistry::~TRegistry() { CloseKey(); }

bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
  // The old key goes first, so after a failed open no key is open, not even the previous one.
  CloseKey();
  if (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  native::Platform& p = sys::Current();
  HWND h = 0;
  const long rc = canCreate ? p.RegCreateKeyEx(RootKey, key, native::REG_OPTION_NON_VOLATILE, native::KEY_ALL_ACCESS, &h)
                            : p.RegOpenKeyEx(RootKey, key, native::KEY_ALL_ACCESS, &h);
  if (rc != native::ERROR_SUCCESS) return false;
  current_ = h;
  return true;
}

void TRegistry::CloseKey() {
  if (!current_) return;
  const HWND h = current_;
  // Cleared before the platform call, so a repeated close, such as the destructor's after an
  // explicit one, returns early.
  current_ = 0;
  sys::Current().RegCloseKey(h);
}

std::int32_t TRegistry::ReadInteger(std::string_view name) {
  std::array<std::uint8_t, 4> buf{};
  std::uint32_t type = native::REG_NONE;
  std::uint32_t size = static_cast<std::uint32_t>(buf.size());
  const long rc = sys::Current().RegQueryValueEx(current_, name, &type, buf.data(), &size);
  if (rc != native::ERROR_SUCCESS) throw ERegistryException(RegistryGetErrorText(name));
  if (type != native::REG_DWORD) throw ERegistryException(RegistryTypeErrorText(name));
  // Joined lowest byte first, whatever the host's byte order: 02 01 00 00 gives 258.
  const std::uint32_t u = static_cast<std::uint32_t>(buf[0]) | (static_cast<std::uint32_t>(buf[1]) << 8) |
                          (static_cast<std::uint32_t>(buf[2]) << 16) | (static_cast<std::uint32_t>(buf[3]) << 24);
  return static_cast<std::int32_t>(u);  // two's complement, well defined since C++20
}

void TRegistry::WriteInteger(std::string_view name, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  // Same byte order as ReadInteger: -2 is stored as FE FF FF FF.
  const std::array<std::uint8_t, 4> buf{static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                                        static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
  const long rc = sys::Current().RegSetValueEx(current_, name, native::REG_DWORD, buf.data(), 4);
  if (rc != native::ERROR_SUCCESS) throw ERegistryException(RegistrySetErrorText(name));
}
