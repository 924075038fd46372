// The registry: advapi32's calls over the per-user record file (app/native/regfile: a text file in the
// registry's export format under $XDG_CONFIG_HOME), HKEY_CURRENT_USER only. Values are handed out as the ANSI
// functions hand them (a string in the Japanese code page with its zero), by queue_rules.h's RegQueryValueEx rule.
//
// Implements: RegOpenKeyEx, RegCreateKeyEx (full or read access; a file without write permission denies full
// access), RegQueryValueEx (ERROR_MORE_DATA and the size it needs), RegSetValueEx, RegCloseKey; a damaged file
// reported once on the standard error and never written.
// Cannot: other roots than HKEY_CURRENT_USER; deleting values or keys (the program does neither).

#include <cstdio>
#include <string>
#include <vector>

#include "app/native/gtk/gtk_internal.h"

namespace gtkbackend::impl {

long Platform::RegOpenKeyEx(Handle root, std::string_view subKey, std::uint32_t access, Handle* result) {
  if (root != native::HKEY_CURRENT_USER) return native::ERROR_FILE_NOT_FOUND;
  const long rc = registry_.Open(subKey, access == native::KEY_ALL_ACCESS);
  return Opened(rc, subKey, access, result);
}

long Platform::RegCreateKeyEx(Handle root, std::string_view subKey, std::uint32_t, std::uint32_t access, Handle* result) {
  if (root != native::HKEY_CURRENT_USER) return native::ERROR_ACCESS_DENIED;
  const long rc = registry_.Create(subKey, access == native::KEY_ALL_ACCESS);
  return Opened(rc, subKey, access, result);
}

long Platform::RegQueryValueEx(Handle key, std::string_view name, std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) {
  if (const long rc = native::rules::QueryBuffersValid(data, size); rc != native::ERROR_SUCCESS) return rc;
  auto open = keys_.find(key);
  if (open == keys_.end()) return native::ERROR_INVALID_HANDLE;
  regfile::Value v;
  const long rc = registry_.Query(open->second.path, name, &v);
  Report(rc);
  if (rc != native::ERROR_SUCCESS) return rc;
  // As the ANSI function hands values out: a string in the Japanese code page with its zero.
  const std::vector<std::uint8_t> bytes = v.type == native::REG_SZ ? regfile::AnsiStringData(v.data) : v.data;
  if (type != nullptr) *type = v.type;
  return native::rules::CopyValueOut(bytes, data, size);
}

long Platform::RegSetValueEx(Handle key, std::string_view name, std::uint32_t type, const std::uint8_t* data, std::uint32_t size) {
  if (const long rc = native::rules::SetBufferValid(data, size); rc != native::ERROR_SUCCESS) return rc;
  auto open = keys_.find(key);
  if (open == keys_.end()) return native::ERROR_INVALID_HANDLE;
  if (open->second.access != native::KEY_ALL_ACCESS) return native::ERROR_ACCESS_DENIED;
  regfile::Value v;
  v.type = type;
  v.data = type == native::REG_SZ ? regfile::Utf8FromAnsi(data, size) : std::vector<std::uint8_t>(data, data + size);
  const long rc = registry_.Set(open->second.path, name, v);
  Report(rc);
  return rc;
}

long Platform::RegCloseKey(Handle key) {
  return keys_.erase(key) == 0 ? static_cast<long>(native::ERROR_INVALID_HANDLE) : static_cast<long>(native::ERROR_SUCCESS);
}

long Platform::Opened(long rc, std::string_view subKey, std::uint32_t access, Handle* result) {
  Report(rc);
  if (rc != native::ERROR_SUCCESS) return rc;
  *result = nextKey_++;
  keys_[*result] = {std::string(subKey), access};
  return rc;
}

// A damaged file is left alone and the program goes on as if there were no record; the user learns
// where and why on the standard error, once.
void Platform::Report(long rc) {
  if (rc != regfile::kErrorRegistryCorrupt || reportedDamage_) return;
  reportedDamage_ = true;
  std::fprintf(stderr, "whirligo-kablooey: the run record file is damaged and is left as it is: %s\n",
               registry_.LastDamage().c_str());
}

}  // namespace gtkbackend::impl
