#include "app/native/regfile/reg_file.h"

#include <fcntl.h>
#include <iconv.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/native/platform.h"

namespace regfile {
namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::string_view kRoot = "HKEY_CURRENT_USER";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// `path` is `key` itself or a key below it.
bool AtOrBelow(std::string_view path, std::string_view key) {
  if (path.size() < key.size() || !SameName(path.substr(0, key.size()), key)) return false;
  return path.size() == key.size() || path[key.size()] == '\\';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A quoted string at the start of `s` (which begins with '"'); the rest after the closing quote is
// left in `s`. False when it does not end or holds an unknown escape.
bool TakeQuoted(std::string_view& s, std::string* out) {
  out->clear();
  std::size_t i = 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= s.size()) return false;
      const char e = s[i + 1];
      if (e == '\\' || e == '"') {
        out->push_back(e);
      } else if (e == 'n') {
        out->push_back('\n');
      } else {
        return false;
      }
      i += 2;
      continue;
    }
    out->push_back(c);
    ++i;
  }
  return false;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

bool ParseHexBytes(std::string_view s, std::vector<std::uint8_t>* out) {
  out->clear();
  s = Trim(s);
  if (s.empty()) return true;
  std::size_t i = 0;
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i + 2 > s.size()) return false;
    const int hi = HexDigit(s[i]);
    const int lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    i += 2;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i == s.size()) return true;
    if (s[i] != ',') return false;
    ++i;
  }
}

// The data part of a value line: "text", dword:XXXXXXXX, hex:.., hex(N):..
bool ParseData(std::string_view s, Value* v, std::string* error) {
  s = Trim(s);
  if (!s.empty() && s.front() == '"') {
    std::string text;
    if (!TakeQuoted(s, &text)) {
      *error = "a string that does not end";
      return false;
    }
    if (!Trim(s).empty()) {
      *error = "text after a string";
      return false;
    }
    v->type = native::REG_SZ;
    v->data.assign(text.begin(), text.end());
    return true;
  }
  if (s.substr(0, 6) == "dword:") {
    const std::string_view digits = s.substr(6);
    if (digits.empty() || digits.size() > 8) {
      *error = "a dword needs 1 to 8 hex digits";
      return false;
    }
    std::uint32_t u = 0;
    for (char c : digits) {
      const int d = HexDigit(c);
      if (d < 0) {
        *error = "a dword needs 1 to 8 hex digits";
        return false;
      }
      u = u * 16u + static_cast<std::uint32_t>(d);
    }
    v->type = native::REG_DWORD;
    v->data = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
               static_cast<std::uint8_t>(u >> 24)};
    return true;
  }
  if (s.substr(0, 4) == "hex:" || s.substr(0, 4) == "hex(") {
    std::uint32_t type = native::REG_BINARY;
    std::string_view rest = s.substr(4);
    if (s[3] == '(') {
      const std::size_t close = rest.find(')');
      if (close == std::string_view::npos || close == 0 || close > 8 || close + 1 >= rest.size() || rest[close + 1] != ':') {
        *error = "hex(N): needs a type number in hex";
        return false;
      }
      type = 0;
      for (char c : rest.substr(0, close)) {
        const int d = HexDigit(c);
        if (d < 0) {
          *error = "hex(N): needs a type number in hex";
          return false;
        }
        type = type * 16u + static_cast<std::uint32_t>(d);
      }
      rest = rest.substr(close + 2);
    }
    if (!ParseHexBytes(rest, &v->data)) {
      *error = "hex bytes must be two hex digits each, separated by commas";
      return false;
    }
    v->type = type;
    return true;
  }
  *error = "unknown data (a string, dword: or hex: was expected)";
  return false;
}

std::string HexBytes(const std::vector<std::uint8_t>& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xF]);
  }
  return out;
}

// One character of UTF-8 at s[*i], moving *i past it. False (and *i unmoved) for bytes that are not
// UTF-8: a stray or missing continuation, an overlong form, a surrogate, beyond U+10FFFF.
bool NextUtf8(std::string_view s, std::size_t* i, char32_t* out) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = byte(*i);
  std::size_t n = 0;
  char32_t cp = 0;
  char32_t least = 0;
  if (c < 0x80) {
    n = 1, cp = c;
  } else if ((c >> 5) == 0x6) {
    n = 2, cp = c & 0x1Fu, least = 0x80;
  } else if ((c >> 4) == 0xE) {
    n = 3, cp = c & 0x0Fu, least = 0x800;
  } else if ((c >> 3) == 0x1E) {
    n = 4, cp = c & 0x07u, least = 0x10000;
  } else {
    return false;
  }
  if (*i + n > s.size()) return false;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(*i + k) & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (byte(*i + k) & 0x3Fu);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  *i += n;
  *out = cp;
  return true;
}

bool ValidUtf8(std::string_view s) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size();)
    if (!NextUtf8(s, &i, &cp)) return false;
  return true;
}

bool ValidUtf8(const std::vector<std::uint8_t>& s) {
  return ValidUtf8(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::vector<std::uint8_t> Convert(const char* to, const char* from, const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::vector<std::uint8_t>(data, data + size);
  const bool fromUtf8 = std::string_view(from) == "UTF-8";
  std::vector<char> in(data, data + size);
  char* inp = in.data();
  std::size_t inLeft = in.size();
  char buf[256];
  while (inLeft > 0) {
    char* outp = buf;
    std::size_t outLeft = sizeof buf;
    const std::size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    out.insert(out.end(), buf, outp);
    if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // A character the other side lacks, or broken bytes: one '?' for it, as the system's conversion does.
    out.push_back('?');
    std::size_t skip = 1;
    if (fromUtf8) {
      const auto c = static_cast<std::uint8_t>(*inp);
      skip = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
      skip = std::min(skip, inLeft);
    }
    inp += skip;
    inLeft -= skip;
  }
  iconv_close(cd);
  return out;
}

constexpr std::string_view kBomUtf8 = "\xEF\xBB\xBF";
constexpr std::string_view kBomUtf16Le = "\xFF\xFE";
constexpr std::string_view kBomUtf16Be = "\xFE\xFF";

// The file's bytes as UTF-8 text, with the form they came in; on damage, the line and the reason.
struct Decoded {
  std::string text;
  TextForm form;
  int line = 0;  // non-zero: damaged there
  std::string error;
};

Decoded DecodeUtf16Le(std::string_view body) {
  Decoded d;
  d.form.encoding = Encoding::Utf16Le;
  int line = 1;
  const auto unit = [&](std::size_t k) {
    return static_cast<char16_t>(static_cast<std::uint8_t>(body[2 * k]) | (static_cast<std::uint8_t>(body[2 * k + 1]) << 8));
  };
  const std::size_t units = body.size() / 2;
  for (std::size_t k = 0; k < units; ++k) {
    const char16_t u = unit(k);
    char32_t cp = u;
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(unit(k + 1)) - 0xDC00);
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      d.line = line;
      d.error = "half of a UTF-16 surrogate pair";
      return d;
    }
    if (cp == '\n') ++line;
    AppendUtf8(&d.text, cp);
  }
  // A byte left over: the file was cut short or is not UTF-16 at all. It is refused, not guessed at.
  if (body.size() % 2 != 0) {
    d.line = line;
    d.error = "a UTF-16 file with an odd number of bytes (cut short?)";
  }
  return d;
}

// Code page 932 to UTF-8, every byte accounted for; false with the offset of the first byte that is no
// character there. (No byte of a two-byte character is a line feed, so lines count as in ASCII.)
bool DecodeAnsi(std::string_view bytes, std::string* out, std::size_t* bad) {
  out->clear();
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    *bad = 0;
    return false;
  }
  std::vector<char> in(bytes.begin(), bytes.end());
  char* inp = in.data();
  std::size_t inLeft = in.size();
  bool ok = true;
  char buf[256];
  while (inLeft > 0) {
    char* outp = buf;
    std::size_t outLeft = sizeof buf;
    const std::size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    out->append(buf, outp);
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      ok = false;
      *bad = static_cast<std::size_t>(inp - in.data());
      break;
    }
  }
  iconv_close(cd);
  return ok;
}

// Whether the header (the first line that is neither empty nor a comment) is the older one.
bool IsRegedit4(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    if (!line.empty() && line.front() != ';') return line == kHeader4;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

Decoded Decode(std::string_view bytes) {
  if (bytes.substr(0, 2) == kBomUtf16Le) return DecodeUtf16Le(bytes.substr(2));
  Decoded d;
  if (bytes.substr(0, 2) == kBomUtf16Be) {
    d.line = 1;
    d.error = "UTF-16 big-endian is not read (regedit writes UTF-16LE)";
    return d;
  }
  if (bytes.substr(0, 3) == kBomUtf8) {
    d.form.encoding = Encoding::Utf8Bom;
    bytes.remove_prefix(3);
  } else if (IsRegedit4(bytes) && !ValidUtf8(bytes)) {
    // The older format's text is in the system's ANSI code page. Bytes that are not even that are
    // refused rather than guessed at: a write would otherwise put '?' in their place for good.
    d.form.encoding = Encoding::Ansi;
    std::size_t bad = 0;
    if (!DecodeAnsi(bytes, &d.text, &bad)) {
      d.line = 1 + static_cast<int>(std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bad), '\n'));
      d.error = "neither UTF-8 nor code page 932";
    }
    return d;
  }
  d.text = std::string(bytes);
  return d;
}

std::string EncodeUtf16Le(std::string_view text) {
  std::string out(kBomUtf16Le);
  const auto put = [&](char32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    if (!NextUtf8(text, &i, &cp)) {
      cp = 0xFFFD;  // bytes that are no text (a name given so): shown as the replacement character
      ++i;
    }
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

std::string Encode(std::string_view text, Encoding encoding) {
  switch (encoding) {
    case Encoding::Utf8: return std::string(text);
    case Encoding::Utf8Bom: return std::string(kBomUtf8) + std::string(text);
    case Encoding::Utf16Le: return EncodeUtf16Le(text);
    case Encoding::Ansi: {
      const std::vector<std::uint8_t> ansi = Convert("CP932", "UTF-8", reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      return std::string(ansi.begin(), ansi.end());
    }
  }
  return std::string(text);
}

// An advisory lock on a file beside the record (the record itself is replaced by each write, so a
// lock on it would not outlive the rename). Held for one operation only.
class FileLock {
 public:
  FileLock(const std::string& recordPath, bool exclusive) {
    const std::string lockPath = recordPath + ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) fd_ = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      // No lock file can be made (a folder the user may not write): reads go ahead, since a rename
      // replaces the file whole; a write fails on its own there.
      held_ = !exclusive;
      return;
    }
    // A few seconds at most: the other process holds it for one small read or write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
      if (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return held_; }
  bool Exists() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

long ErrnoToError(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
      return native::ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    default:
      return kErrorWriteFault;
  }
}

bool WriteAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string DirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p, the last folder private to the user.
bool MakeDirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::string parent = DirOf(dir);
  if (parent != dir && !MakeDirs(parent)) return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Document

bool Document::HasKey(std::string_view path) const {
  for (const Key& k : keys)
    if (AtOrBelow(k.path, path)) return true;
  return false;
}

const Value* Document::Find(std::string_view path, std::string_view name) const {
  // A key listed twice holds the values of both sections; a later one of the same name wins.
  const Value* found = nullptr;
  for (const Key& k : keys) {
    if (!SameName(k.path, path)) continue;
    for (const NamedValue& v : k.values)
      if (SameName(v.name, name)) found = &v.value;
  }
  return found;
}

void Document::AddKey(std::string_view path) {
  for (const Key& k : keys)
    if (SameName(k.path, path)) return;
  keys.push_back({std::string(path), {}});
}

void Document::Set(std::string_view path, std::string_view name, Value v) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t lastSection = kNone;  // the key's last section: where a new value goes
  std::size_t copySection = kNone;  // where the value's last copy is, and its place there
  std::size_t copyIndex = kNone;
  for (std::size_t s = 0; s < keys.size(); ++s) {
    if (!SameName(keys[s].path, path)) continue;
    lastSection = s;
    for (std::size_t i = 0; i < keys[s].values.size(); ++i)
      if (SameName(keys[s].values[i].name, name)) copySection = s, copyIndex = i;
  }
  if (copySection != kNone) {
    keys[copySection].values[copyIndex].value = std::move(v);
    // Earlier copies would tell a reader of the file an old value: they go.
    for (std::size_t s = 0; s <= copySection; ++s) {
      if (!SameName(keys[s].path, path)) continue;
      auto& values = keys[s].values;
      const auto end = s == copySection ? values.begin() + static_cast<std::ptrdiff_t>(copyIndex) : values.end();
      values.erase(std::remove_if(values.begin(), end, [&](const NamedValue& nv) { return SameName(nv.name, name); }), end);
    }
    return;
  }
  if (lastSection == kNone) {
    keys.push_back({std::string(path), {}});
    lastSection = keys.size() - 1;
  }
  keys[lastSection].values.push_back({std::string(name), std::move(v)});
}

// ---------------------------------------------------------------------------------------------
// Text

ParseResult Parse(std::string_view bytes) {
  ParseResult r;
  Decoded decoded = Decode(bytes);
  if (decoded.line != 0) {
    r.line = decoded.line;
    r.error = std::move(decoded.error);
    return r;
  }
  const std::string_view text = decoded.text;
  TextForm form = decoded.form;
  const std::size_t firstEnd = text.find('\n');
  form.crlf = firstEnd != std::string_view::npos && firstEnd > 0 && text[firstEnd - 1] == '\r';
  // Physical lines; a hex value may go on over several, each but the last ending in a backslash.
  std::vector<std::pair<int, std::string>> lines;
  {
    int number = 0;
    std::string pending;
    int pendingStart = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
      const std::size_t end = text.find('\n', pos);
      std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
      ++number;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!pending.empty()) {
        pending += Trim(line);
      } else {
        pending = std::string(line);
        pendingStart = number;
      }
      const std::string_view t = Trim(pending);
      const bool continues = !t.empty() && t.back() == '\\' && t.find("=hex") != std::string_view::npos;
      if (continues) {
        pending = std::string(t.substr(0, t.size() - 1));
      } else {
        lines.emplace_back(pendingStart, std::move(pending));
        pending.clear();
      }
      if (end == std::string_view::npos) break;
      pos = end + 1;
    }
    if (!pending.empty()) {
      r.line = pendingStart;
      r.error = "a hex value goes on past the end of the file";
      return r;
    }
  }

  Document doc;
  bool header = false;
  Key* current = nullptr;
  for (auto& [number, raw] : lines) {
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';') continue;
    auto fail = [&, n = number](std::string why) {
      r.line = n;
      r.error = std::move(why);
      return r;
    };
    if (!header) {
      if (line != kHeader5 && line != kHeader4)
        return fail("the first line must be \"" + std::string(kHeader5) + "\" (or \"" + std::string(kHeader4) + "\")");
      header = true;
      form.regedit4 = line == kHeader4;
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') return fail("a key line must end with ]");
      std::string_view path = line.substr(1, line.size() - 2);
      if (!path.empty() && path.front() == '-') return fail("deleting keys is not supported here");
      if (!AtOrBelow(path, kRoot) || path.size() == kRoot.size()) return fail("only keys below HKEY_CURRENT_USER belong here");
      path.remove_prefix(kRoot.size() + 1);
      if (path.empty() || path.back() == '\\' || path.find("\\\\") != std::string_view::npos)
        return fail("a key path has an empty part");
      doc.keys.push_back({std::string(path), {}});
      current = &doc.keys.back();
      continue;
    }
    if (current == nullptr) return fail("a value before any key");
    std::string name;
    std::string_view rest = line;
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else if (rest.front() == '"') {
      if (!TakeQuoted(rest, &name)) return fail("a value name that does not end");
    } else {
      return fail("a value line must start with \"name\" or @");
    }
    rest = Trim(rest);
    if (rest.empty() || rest.front() != '=') return fail("= expected after the value name");
    rest.remove_prefix(1);
    if (Trim(rest) == "-") return fail("deleting values is not supported here");
    Value v;
    std::string why;
    if (!ParseData(rest, &v, &why)) return fail(why);
    current->values.push_back({std::move(name), std::move(v)});
  }
  if (!header) {
    r.line = 1;
    r.error = "the file is empty (the first line must be \"" + std::string(kHeader5) + "\")";
    return r;
  }
  doc.form = form;
  r.doc = std::move(doc);
  return r;
}

std::string Serialize(const Document& doc) {
  const std::string_view eol = doc.form.crlf ? "\r\n" : "\n";
  std::string out(doc.form.regedit4 ? kHeader4 : kHeader5);
  out += eol;
  for (const Key& k : doc.keys) {
    out += eol;
    out += "[";
    out += kRoot;
    out += "\\";
    out += k.path;
    out += "]";
    out += eol;
    for (const NamedValue& nv : k.values) {
      out += nv.name.empty() ? std::string("@") : Quote(nv.name);
      out += "=";
      const Value& v = nv.value;
      if (v.type == native::REG_DWORD && v.data.size() == 4) {
        char buf[16];
        const std::uint32_t u = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<std::uint32_t>(v.data[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08x", u);
        out += buf;
      } else if (v.type == native::REG_SZ && ValidUtf8(v.data)) {
        out += Quote(std::string(v.data.begin(), v.data.end()));
      } else if (v.type == native::REG_BINARY) {
        out += "hex:" + HexBytes(v.data);
      } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        out += buf + HexBytes(v.data);
      }
      out += eol;
    }
  }
  return Encode(out, doc.form.encoding);
}

std::vector<std::uint8_t> AnsiStringData(const std::vector<std::uint8_t>& utf8) {
  std::vector<std::uint8_t> out = Convert("CP932", "UTF-8", utf8.data(), utf8.size());
  out.push_back(0);
  return out;
}

std::vector<std::uint8_t> Utf8FromAnsi(const std::uint8_t* data, std::size_t size) {
  while (size > 0 && data[size - 1] == 0) --size;
  return Convert("UTF-8", "CP932", data, size);
}

std::string DefaultPath() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // XDG's rules for the base directories ignore a relative value.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
      const passwd* pw = ::getpwuid(::getuid());
      home = pw != nullptr ? pw->pw_dir : "/tmp";
    }
    base = std::string(home) + "/.config";
  }
  return base + "/whirligo-kablooey/user.reg";
}

// ---------------------------------------------------------------------------------------------
// Store

Store::LoadState Store::Read(Document* doc) {
  damage_.clear();
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      *doc = Document{};
      return LoadState::Missing;
    }
    damage_ = path_ + ": cannot be read";
    return LoadState::Unreadable;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      damage_ = path_ + ": cannot be read";
      return LoadState::Unreadable;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  ParseResult r = Parse(text);
  if (!r.doc) {
    damage_ = path_ + ":" + std::to_string(r.line) + ": " + r.error;
    return LoadState::Damaged;
  }
  *doc = std::move(*r.doc);
  return LoadState::Ok;
}

// Write permission is taken from the file's mode, so a file made read-only reads as such for root too.
bool Store::ReadOnly() const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return false;
  return (st.st_mode & S_IWUSR) == 0 || ::access(path_.c_str(), W_OK) != 0;
}

long Store::Write(const Document& doc) {
  const std::string dir = DirOf(path_);
  if (!MakeDirs(dir)) return ErrnoToError(errno);
  // One fixed name for the new file: only the holder of the exclusive lock writes it, and whatever a
  // killed writer left there is simply written over by the next one.
  const std::string fresh = path_ + ".new";
  struct stat old {};
  const bool hadFile = ::stat(path_.c_str(), &old) == 0;
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoToError(errno);
  bool ok = true;
  int err = 0;
  if (hadFile && ::fchmod(fd, old.st_mode & 07777) != 0) ok = false, err = errno;
  if (ok && !WriteAll(fd, Serialize(doc))) ok = false, err = errno;
  if (ok && ::fsync(fd) != 0) ok = false, err = errno;
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (ok && ::rename(fresh.c_str(), path_.c_str()) != 0) ok = false, err = errno;
  if (!ok) {
    ::unlink(fresh.c_str());
    return ErrnoToError(err);
  }
  // The rename itself reaches the disk with the folder.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return native::ERROR_SUCCESS;
}

// Reads the file as a registry call sees it: a damaged file is a corrupt registry, an unreadable one a key
// the user may not read, and a missing one whatever `missing` says for this call.
long Store::Load(Document* doc, long missing) {
  switch (Read(doc)) {
    case LoadState::Missing: return missing;
    case LoadState::Damaged: return kErrorRegistryCorrupt;
    case LoadState::Unreadable: return native::ERROR_ACCESS_DENIED;
    case LoadState::Ok: break;
  }
  return native::ERROR_SUCCESS;
}

long Store::Open(std::string_view subKey, bool fullAccess) {
  FileLock lock(path_, false);
  Document doc;
  if (const long rc = Load(&doc, native::ERROR_FILE_NOT_FOUND); rc != native::ERROR_SUCCESS) return rc;
  if (!doc.HasKey(subKey)) return native::ERROR_FILE_NOT_FOUND;
  if (fullAccess && ReadOnly()) return native::ERROR_ACCESS_DENIED;
  return native::ERROR_SUCCESS;
}

long Store::Create(std::string_view subKey, bool fullAccess) {
  FileLock lock(path_, true);
  Document doc;
  // No file yet: the key is created in a new one.
  if (const long rc = Load(&doc, native::ERROR_SUCCESS); rc != native::ERROR_SUCCESS) return rc;
  if (doc.HasKey(subKey)) return fullAccess && ReadOnly() ? native::ERROR_ACCESS_DENIED : native::ERROR_SUCCESS;
  if (ReadOnly()) return native::ERROR_ACCESS_DENIED;
  if (lock.Exists() && !lock.Held()) return kErrorLockViolation;
  doc.AddKey(subKey);
  return Write(doc);
}

long Store::Query(std::string_view subKey, std::string_view name, Value* out) {
  FileLock lock(path_, false);
  Document doc;
  if (const long rc = Load(&doc, kErrorKeyDeleted); rc != native::ERROR_SUCCESS) return rc;
  if (!doc.HasKey(subKey)) return kErrorKeyDeleted;
  const Value* v = doc.Find(subKey, name);
  if (v == nullptr) return native::ERROR_FILE_NOT_FOUND;
  *out = *v;
  return native::ERROR_SUCCESS;
}

long Store::Set(std::string_view subKey, std::string_view name, const Value& v) {
  FileLock lock(path_, true);
  if (lock.Exists() && !lock.Held()) return kErrorLockViolation;
  Document doc;
  if (const long rc = Load(&doc, kErrorKeyDeleted); rc != native::ERROR_SUCCESS) return rc;
  if (!doc.HasKey(subKey)) return kErrorKeyDeleted;
  if (ReadOnly()) return native::ERROR_ACCESS_DENIED;
  doc.Set(subKey, name, v);
  return Write(doc);
}

}  // namespace regfile
