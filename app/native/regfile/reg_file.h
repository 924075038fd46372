// The per-user registry of the native Linux program: one text file in the registry's own export
// format, so that a user (or a test) can read and edit the run record with any text editor:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Quillfenworks\Whirligo\KABLOOEY]
//   "MAJIN"=dword:00000001
//   "RINGO"=dword:00000001
//
// Strings are "..." (\\ \" \n escaped), binary data hex:.., any other type hex(N):...
//
// The text is read in whatever form the tools that make such files write it: UTF-8 with or without a
// byte-order mark (an editor), UTF-16LE with a byte-order mark (regedit's own export), the older
// REGEDIT4 header, whose text is UTF-8 or, when it is not, the Japanese ANSI code page (regedit on a
// Japanese Windows). A write keeps that form, header and line ends included, so the file goes back to
// the tool it came from as it was; a new file is UTF-8 with the 5.00 header.
//
// Every operation reads the file afresh; every change rewrites it whole: a new file beside it,
// flushed, then renamed over it, all under an exclusive lock on a lock file, so a process killed at
// any moment leaves a readable file and two processes writing at once lose no value. A file that does
// not parse is never written: every call on it fails, as a registry that cannot be read does. A file
// without write permission is a key the user may read but not change (ERROR_ACCESS_DENIED for full access).
//
// No GTK here: the host tests run it as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace regfile {

// Error codes beyond those of the native interface (advapi32 values).
enum : long {
  kErrorWriteFault = 29,        // ERROR_WRITE_FAULT
  kErrorLockViolation = 33,     // ERROR_LOCK_VIOLATION: another process held the lock too long
  kErrorDiskFull = 112,         // ERROR_DISK_FULL
  kErrorRegistryCorrupt = 1015, // ERROR_REGISTRY_CORRUPT: the file does not parse
  kErrorKeyDeleted = 1018,      // ERROR_KEY_DELETED: the key went away after it was opened
};

struct Value {
  std::uint32_t type = 0;
  // REG_SZ: the text in UTF-8, without a terminator; every other type: the raw bytes.
  std::vector<std::uint8_t> data;
  friend bool operator==(const Value&, const Value&) = default;
};

struct NamedValue {
  std::string name;  // "" is the key's default value (@ in the file)
  Value value;
};

struct Key {
  std::string path;  // below HKEY_CURRENT_USER, backslash-separated, as written
  std::vector<NamedValue> values;
};

// The form a file's text came in, and is written back in.
enum class Encoding : std::uint8_t {
  Utf8,     // no byte-order mark
  Utf8Bom,  // with a byte-order mark
  Utf16Le,  // with a byte-order mark, as regedit saves
  Ansi,     // code page 932: a REGEDIT4 file that is not UTF-8
};

struct TextForm {
  Encoding encoding = Encoding::Utf8;
  // The older header. Kept on a write: it tells regedit how to read the hex bytes of string types
  // (ANSI under REGEDIT4, UTF-16 under 5.00), and values this program never touches keep their meaning.
  bool regedit4 = false;
  bool crlf = false;  // line ends CR LF (as Windows tools write them)
  friend bool operator==(const TextForm&, const TextForm&) = default;
};

struct Document {
  std::vector<Key> keys;
  TextForm form;

  // Names compare without regard to ASCII case, as the registry's do. A key exists when it or any
  // key below it is listed (every key along a path exists once a deeper one does).
  bool HasKey(std::string_view path) const;
  const Value* Find(std::string_view path, std::string_view name) const;
  // Adds the key (at the end) if it is not there.
  void AddKey(std::string_view path);
  // Replaces the value of that name in place, else appends it (making the key when it is missing). A
  // value listed more than once (a hand edit) is the last copy, as Find and the registry import take
  // it: that copy is replaced, and the earlier ones, which the write makes stale, are dropped.
  void Set(std::string_view path, std::string_view name, Value v);
};

struct ParseResult {
  std::optional<Document> doc;  // empty: damaged
  int line = 0;                 // where the damage is (1-based)
  std::string error;
};

// `bytes`: the file as it is on disk, in any of the forms above (the form is kept in the document).
ParseResult Parse(std::string_view bytes);
// The file's bytes, in the document's form.
std::string Serialize(const Document& doc);

// REG_SZ data as the ANSI registry functions hand it out on a Japanese system: code page 932 and the
// terminating zero (characters the code page lacks become '?'). The length of a string is counted
// the way the program's 4-byte reads count it.
std::vector<std::uint8_t> AnsiStringData(const std::vector<std::uint8_t>& utf8);
// The reverse, for a REG_SZ written through the interface (a terminating zero is dropped).
std::vector<std::uint8_t> Utf8FromAnsi(const std::uint8_t* data, std::size_t size);

// $XDG_CONFIG_HOME/whirligo-kablooey/user.reg ($XDG_CONFIG_HOME defaulting to ~/.config).
std::string DefaultPath();

class Store {
 public:
  explicit Store(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }

  // Each returns ERROR_SUCCESS or an error code, as the registry functions do.
  long Open(std::string_view subKey, bool fullAccess);
  long Create(std::string_view subKey, bool fullAccess);
  long Query(std::string_view subKey, std::string_view name, Value* out);
  long Set(std::string_view subKey, std::string_view name, const Value& v);

  // What went wrong with the file the last time it was read ("" when it parsed).
  const std::string& LastDamage() const { return damage_; }

 private:
  enum class LoadState { Ok, Missing, Damaged, Unreadable };
  LoadState Read(Document* doc);
  long Load(Document* doc, long missing);
  bool ReadOnly() const;
  long Write(const Document& doc);

  std::string path_;
  std::string damage_;
};

}  // namespace regfile
