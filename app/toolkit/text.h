// UTF-8 <-> UTF-16 for the boundaries that need wide text (Win32 calls, the icon's tip).
#pragma once

#include <string>
#include <string_view>

namespace text {
// Malformed bytes become U+FFFD; nothing is dropped silently.
std::u16string ToUtf16(std::string_view utf8);
std::string ToUtf8(std::u16string_view utf16);
}  // namespace text
