#include "platform/registry_format.h"

#include <algorithm>
#include <cstdio>

#include "platform/text.h"

namespace strova {
namespace {

constexpr std::string_view kVersion5Header = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRegedit4Header = "REGEDIT4";

std::string_view TrimLeft(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

std::string_view TrimRight(std::string_view s) {
  size_t e = s.find_last_not_of(" \t");
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

// A comment line as kept: without the blanks and CRs at its end. Only LF ends
// a line (a CR before it belongs to the line end), so a CR elsewhere is text;
// at the end of a comment, which has no quoting, it would be written back as
// part of a CR LF line end and read differently.
std::string_view CommentText(std::string_view line) {
  size_t e = line.find_last_not_of(" \t\r");
  return e == std::string_view::npos ? std::string_view() : line.substr(0, e + 1);
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCaseAscii(s.substr(0, prefix.size()), prefix);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses 1 to `max_digits` hex digits (all of `s`).
bool ParseHex(std::string_view s, size_t max_digits, uint32_t* out) {
  if (s.empty() || s.size() > max_digits) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

// Turns the file's bytes into UTF-8 text and notes the encoding.
bool DecodeFile(std::string_view bytes, RegistryEncoding* encoding, std::string* text,
                std::string* error) {
  // The casts matter where char is signed: a plain 0xFF byte would be negative there and never
  // equal 0xFF. Neither mark can begin valid UTF-8, so testing for them first takes nothing from
  // the UTF-8 branch.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    *encoding = RegistryEncoding::kUtf16Le;
    bytes.remove_prefix(2);
    if (bytes.size() % 2 != 0) {
      *error = "UTF-16 file with an odd number of bytes";
      return false;
    }
    // The units are put together byte by byte, low byte first, so the result does not depend on
    // the byte order of the machine. Bytes 41 00 give 0x0041.
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    if (!Utf16ToUtf8(units, text)) {
      *error = "invalid UTF-16 text";
      return false;
    }
    return true;
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    *error = "UTF-16 big-endian files are not supported";
    return false;
  }
  *encoding = RegistryEncoding::kUtf8;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    *encoding = RegistryEncoding::kUtf8Bom;
    bytes.remove_prefix(3);
  }
  // The converted text is thrown away; the conversion serves only to prove that the bytes are
  // valid UTF-8 before they are taken over unchanged.
  std::u16string check;
  if (!Utf8ToUtf16(bytes, &check)) {
    *error = "the file is neither UTF-8 nor UTF-16 with a byte-order mark";
    return false;
  }
  text->assign(bytes);
  return true;
}

// Reads a quoted text starting at s[0] == '"', undoing \\ and \" escapes; any
// other backslash is kept as it is. Sets *rest to what follows the closing quote.
bool ParseQuoted(std::string_view s, std::string* out, std::string_view* rest) {
  out->clear();
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      *rest = s.substr(i + 1);
      return true;
    }
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      out->push_back(s[++i]);
    } else {
      out->push_back(c);
    }
  }
  return false;
}

// True when nothing but blanks or a ';' comment follows.
bool OnlyCommentLeft(std::string_view rest) {
  rest = TrimLeft(rest);
  return rest.empty() || rest[0] == ';';
}

// Reads comma-separated bytes of one or two hex digits, with blanks allowed around them. An empty
// list is valid and gives empty data. "01,2" gives the bytes 01 02, and "01,,02" fails.
bool ParseHexList(std::string_view list, std::string* out) {
  out->clear();
  size_t semicolon = list.find(';');
  if (semicolon != std::string_view::npos) list = list.substr(0, semicolon);
  list = Trim(list);
  if (list.empty()) return true;
  size_t pos = 0;
  // The bound includes list.size() so that the empty item after a trailing comma is still visited:
  // for "01," the second round starts at position 3, finds no further comma and ends the loop.
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string_view item = Trim(list.substr(pos, comma == std::string_view::npos ? list.npos : comma - pos));
    bool last = comma == std::string_view::npos;
    if (item.empty()) {
      if (!last) return false;  // only a trailing comma may leave an empty item
    } else {
      uint32_t byte;
      if (!ParseHex(item, 2, &byte)) return false;
      out->push_back(static_cast<char>(byte));
    }
    if (last) break;
    pos = comma + 1;
  }
  return true;
}

// Escapes exactly the two characters that ParseQuoted undoes, so C:\a is written as "C:\\a" and
// reads back the same.
void AppendEscaped(std::string_view s, std::string* out) {
  out->push_back('"');
  for (char c : s) {
    if (c == '\\' || c == '"') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

// The text of a REG_SZ value when its bytes are exactly that text written as a
// "name"="text" line would give; otherwise false (the value is written as hex).
bool CleanStringText(const RegistryValue& v, std::string* text) {
  const std::string& d = v.data;
  // The data must be whole UTF-16 units ending in a zero unit, because reading a quoted text adds
  // that terminator by itself. Data without one would come back two bytes longer.
  if (d.size() < 2 || d.size() % 2 != 0) return false;
  if (d[d.size() - 1] != '\0' || d[d.size() - 2] != '\0') return false;
  std::u16string units;
  // The bound leaves out the terminator: bytes 41 00 00 00 give the single unit A, and a lone
  // terminator gives an empty text.
  for (size_t i = 0; i + 2 < d.size(); i += 2) {
    char16_t u = static_cast<char16_t>(static_cast<unsigned char>(d[i]) |
                                       (static_cast<unsigned char>(d[i + 1]) << 8));
    // A line break would split the value over two lines of the file and make it unreadable, and a
    // zero inside the text is data that a quoted line is not used for. Such values go to hex,
    // which keeps every byte.
    if (u == 0 || u == u'\r' || u == u'\n') return false;
    units.push_back(u);
  }
  return Utf16ToUtf8(units, text);
}

// `line` arrives holding the name and '=', and is taken by value because it is reused as the
// buffer for the line being filled.
void AppendHexValue(const RegistryValue& v, std::string line, const std::string& eol,
                    std::string* out) {
  char buf[32];
  if (v.type == kRegBinary) {
    line += "hex:";
  } else {
    // The type number is written in hex, as ParseValueData reads it: type 7 gives "hex(7):" and
    // type 11 gives "hex(b):".
    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
    line += buf;
  }
  // A continuation line starts with two blanks and takes 3 columns per byte, so after 25 bytes it
  // is 77 wide and a further "xx," would make 80, leaving no column for the backslash. The last
  // byte has no comma and still fits at 79. The test for more than 2 columns keeps a line from
  // being broken while it holds only its indent. A very long name may break right after the colon,
  // which the reader accepts.
  for (size_t i = 0; i < v.data.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x%s", static_cast<unsigned char>(v.data[i]),
                  i + 1 < v.data.size() ? "," : "");
    // Keep each line within 80 columns, the trailing backslash included.
    if (line.size() + std::char_traits<char>::length(buf) > 79 && line.size() > 2) {
      *out += line + "\\" + eol;
      line = "  ";
    }
    line += buf;
  }
  *out += line + eol;
}

bool IsTextType(uint32_t type) { return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz; }

// REGEDIT4 byte lists of text types hold 8-bit text; stored as UTF-16LE.
std::string FromAnsiText(uint32_t type, std::string bytes) {
  std::u16string units;
  if (!IsTextType(type) || !Utf8ToUtf16(bytes, &units)) return bytes;
  std::string data;
  for (char16_t u : units) {
    data.push_back(static_cast<char>(u & 0xFF));
    data.push_back(static_cast<char>(u >> 8));
  }
  return data;
}

// The 8-bit form of a text value for a REGEDIT4 byte list; false when the data
// is not UTF-16 text (then the raw bytes are written).
bool ToAnsiText(const RegistryValue& v, std::string* bytes) {
  if (!IsTextType(v.type) || v.data.size() % 2 != 0) return false;
  std::u16string units;
  for (size_t i = 0; i < v.data.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(v.data[i]) |
                                          (static_cast<unsigned char>(v.data[i + 1]) << 8)));
  }
  return Utf16ToUtf8(units, bytes);
}

// The forms are tried from most to least readable, and each is used only if it can carry the data.
// A REG_SZ value without a terminator, or a REG_DWORD that is not 4 bytes long, therefore ends up
// as a hex list with its type and bytes kept.
void AppendValue(const RegistryValue& v, bool ansi, const std::string& eol, std::string* out) {
  std::string line;
  if (v.name.empty()) {
    line = "@";
  } else {
    AppendEscaped(v.name, &line);
  }
  line += "=";
  std::string text;
  if (v.type == kRegSz && CleanStringText(v, &text)) {
    AppendEscaped(text, &line);
    *out += line + eol;
  } else if (v.type == kRegDword && v.data.size() == 4) {
    uint32_t n = 0;
    // Goes from the highest byte down because the data is little-endian: 02 01 00 00 gives 0x102,
    // written as dword:00000102.
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.data[i]);
    char buf[32];
    std::snprintf(buf, sizeof buf, "dword:%08x", n);
    *out += line + buf + eol;
  } else if (std::string bytes; ansi && ToAnsiText(v, &bytes)) {
    // The narrowing is done on a copy, so that formatting leaves the registry's own UTF-16 data
    // unchanged.
    RegistryValue eight_bit = v;
    eight_bit.data = std::move(bytes);
    AppendHexValue(eight_bit, line, eol, out);
  } else {
    AppendHexValue(v, line, eol, out);
  }
}

// Parses the value part of a value line (after '='): -, "text", dword:, hex.
// Sets *remove for a deletion.
bool ParseValueData(std::string_view s, bool* remove, uint32_t* type, std::string* data) {
  *remove = false;
  if (!s.empty() && s[0] == '-') {
    *remove = true;
    return OnlyCommentLeft(s.substr(1));
  }
  if (!s.empty() && s[0] == '"') {
    std::string text;
    std::string_view rest;
    if (!ParseQuoted(s, &text, &rest) || !OnlyCommentLeft(rest)) return false;
    *type = kRegSz;
    *data = RegistryStringData(text);
    return true;
  }
  if (StartsWithNoCase(s, "dword:")) {
    // The comment is cut off before parsing because ParseHex accepts nothing but digits: "dword:a
    // ; ten" leaves "a", which gives 10.
    std::string_view digits = s.substr(6);
    size_t semicolon = digits.find(';');
    if (semicolon != std::string_view::npos) digits = digits.substr(0, semicolon);
    uint32_t n;
    if (!ParseHex(Trim(digits), 8, &n)) return false;
    *type = kRegDword;
    *data = RegistryDwordData(n);
    return true;
  }
  if (StartsWithNoCase(s, "hex:")) {
    *type = kRegBinary;
    return ParseHexList(s.substr(4), data);
  }
  if (StartsWithNoCase(s, "hex(")) {
    // Searching for "):" as a pair makes the colon obligatory. An empty type, as in "hex():",
    // fails because ParseHex refuses an empty text.
    size_t close = s.find("):");
    if (close == std::string_view::npos || !ParseHex(s.substr(4, close - 4), 8, type)) return false;
    return ParseHexList(s.substr(close + 2), data);
  }
  return false;
}

// Accepts paths that begin with HKEY_ and have no empty component. "HKEY_X\\A" written with two
// backslashes in a row fails at the second one, and a path ending in a backslash fails because
// nothing follows it.
bool ValidKeyPath(std::string_view path) {
  if (!StartsWithNoCase(path, "HKEY_")) return false;
  size_t pos = 0;
  while (true) {
    size_t slash = path.find('\\', pos);
    if (slash == pos) return false;  // empty component
    if (slash == std::string_view::npos) return pos < path.size();
    pos = slash + 1;
  }
}

}  // namespace

bool IsRegistryPathWithin(std::string_view path, std::string_view ancestor) {
  if (path.size() < ancestor.size()) return false;
  if (!EqualsNoCaseAscii(path.substr(0, ancestor.size()), ancestor)) return false;
  // A matching prefix is not enough; it must end at a component boundary. Without this test
  // HKEY_X\Software would count as lying below HKEY_X\Soft, and deleting the shorter key would
  // remove the longer one too.
  return path.size() == ancestor.size() || path[ancestor.size()] == '\\';
}

bool RegistryData::KeyExists(std::string_view path) const {
  // A path without a backslash names a root, which needs no listed key to exist.
  if (path.find('\\') == std::string_view::npos && StartsWithNoCase(path, "HKEY_")) return true;
  return std::any_of(keys.begin(), keys.end(),
                     [&](const RegistryKey& k) { return IsRegistryPathWithin(k.path, path); });
}

const RegistryKey* RegistryData::FindKey(std::string_view path) const {
  for (const RegistryKey& k : keys) {
    if (EqualsNoCaseAscii(k.path, path)) return &k;
  }
  return nullptr;
}

RegistryKey* RegistryData::FindMutableKey(std::string_view path) {
  return const_cast<RegistryKey*>(FindKey(path));
}

const RegistryValue* RegistryData::FindValue(std::string_view path, std::string_view name) const {
  const RegistryKey* key = FindKey(path);
  if (key == nullptr) return nullptr;
  for (const RegistryValue& v : key->values) {
    if (EqualsNoCaseAscii(v.name, name)) return &v;
  }
  return nullptr;
}

// With HKEY_X\A\B and HKEY_X\a\C listed, the names below HKEY_X are just "A": the first spelling
// met is kept and later ones that differ only in case are dropped.
std::vector<std::string> RegistryData::SubKeyNames(std::string_view path) const {
  std::vector<std::string> names;
  for (const RegistryKey& k : keys) {
    // Keys no longer than `path` are passed over first, which leaves out the key itself and
    // guarantees that the substr below starts within the string, just after the separating
    // backslash.
    if (k.path.size() <= path.size() || !IsRegistryPathWithin(k.path, path)) continue;
    std::string_view rest = std::string_view(k.path).substr(path.size() + 1);
    std::string_view name = rest.substr(0, rest.find('\\'));
    bool known = std::any_of(names.begin(), names.end(),
                             [&](const std::string& n) { return EqualsNoCaseAscii(n, name); });
    if (!known) names.emplace_back(name);
  }
  return names;
}

// Returns a pointer into `keys`, so an insertion or removal of a key may make it stale.
RegistryKey* RegistryData::CreateKey(std::string_view path) {
  if (RegistryKey* key = FindMutableKey(path)) return key;
  // Otherwise after the last key that shares the most leading path
  // components with it, so that a key's subtree stays together.
  const auto common = [&](std::string_view other) {
    size_t count = 0;
    size_t pos = 0;
    while (pos <= path.size() && pos <= other.size()) {
      size_t a = path.find('\\', pos);
      size_t b = other.find('\\', pos);
      if (a == std::string_view::npos) a = path.size();
      if (b == std::string_view::npos) b = other.size();
      if (a != b || !EqualsNoCaseAscii(path.substr(pos, a - pos), other.substr(pos, b - pos))) break;
      ++count;
      pos = a + 1;
    }
    return count;
  };
  // A key goes before the keys below it.
  for (size_t i = 0; i < keys.size(); ++i) {
    // Inserting before the first listed descendant keeps parents ahead of children even when the
    // child was listed first.
    if (IsRegistryPathWithin(keys[i].path, path)) {
      return &*keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(i), RegistryKey{std::string(path), {}, {}});
    }
  }
  size_t best = 0;
  size_t insert_at = keys.size();
  for (size_t i = 0; i < keys.size(); ++i) {
    size_t c = common(keys[i].path);
    // Using >= lets a later key with an equal count win, which gives the end of the group. With
    // HKEY_X\A, HKEY_X\A\B and HKEY_X\D listed, the new HKEY_X\A\C goes to index 2, before
    // HKEY_X\D. A key that shares not even its root with another goes to the end.
    if (c > 0 && c >= best) {
      best = c;
      insert_at = i + 1;
    }
  }
  auto it = keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(insert_at),
                        RegistryKey{std::string(path), {}, {}});
  return &*it;
}

RegistryValue* RegistryData::SetValue(std::string_view path, std::string_view name, uint32_t type,
                                     std::string data) {
  RegistryKey* key = CreateKey(path);
  // Replacing a match in place keeps names unique within a key, which is why the lookups and
  // DeleteValue can stop at the first match.
  for (RegistryValue& v : key->values) {
    if (EqualsNoCaseAscii(v.name, name)) {
      v.type = type;
      v.data = std::move(data);
      return &v;
    }
  }
  key->values.push_back(RegistryValue{std::string(name), type, std::move(data), {}});
  return &key->values.back();
}

// The key stays listed even when its last value is removed.
bool RegistryData::DeleteValue(std::string_view path, std::string_view name) {
  RegistryKey* key = FindMutableKey(path);
  if (key == nullptr) return false;
  auto it = std::find_if(key->values.begin(), key->values.end(),
                         [&](const RegistryValue& v) { return EqualsNoCaseAscii(v.name, name); });
  if (it == key->values.end()) return false;
  key->values.erase(it);
  return true;
}

bool RegistryData::DeleteKey(std::string_view path) {
  size_t before = keys.size();
  // Also works for a key that is only implied by keys below it: those are removed and the result
  // is true. Comments stored with the removed keys and their values go with them.
  std::erase_if(keys, [&](const RegistryKey& k) { return IsRegistryPathWithin(k.path, path); });
  return keys.size() != before;
}

std::string RegistryStringData(std::string_view utf8) {
  std::u16string units = ToUtf16(utf8);
  std::string data;
  // The extra unit is the terminator: "A" becomes 41 00 00 00, and an empty text still gives two
  // zero bytes.
  data.reserve((units.size() + 1) * 2);
  for (char16_t u : units) {
    data.push_back(static_cast<char>(u & 0xFF));
    data.push_back(static_cast<char>(u >> 8));
  }
  data.append(2, '\0');
  return data;
}

std::string RegistryDwordData(uint32_t value) {
  std::string data(4, '\0');
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return data;
}

std::string RegistryDataText(std::string_view data) {
  std::u16string units;
  // The bound ignores an odd last byte, and data without a terminator is read to its end.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t u = static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                       (static_cast<unsigned char>(data[i + 1]) << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return ToUtf8(units);
}

bool ParseRegistryText(std::string_view bytes, RegistryData* out, std::string* error) {
  RegistryData data;
  std::string text;
  if (!DecodeFile(bytes, &data.encoding, &text, error)) return false;
  data.crlf = text.find("\r\n") != std::string::npos;

  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    std::string_view line = std::string_view(text).substr(pos, nl == std::string::npos ? text.npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }

  const auto fail = [&](size_t index, const char* what) {
    *error = "line " + std::to_string(index + 1) + ": " + what;
    return false;
  };

  size_t i = 0;
  while (i < lines.size() && Trim(lines[i]).empty()) ++i;
  if (i == lines.size()) {
    *out = std::move(data);
    return true;
  }
  std::string_view header = Trim(lines[i]);
  if (header == kVersion5Header) {
    data.header = RegistryHeader::kVersion5;
  } else if (header == kRegedit4Header) {
    data.header = RegistryHeader::kRegedit4;
  } else {
    return fail(i, "not a registry file header");
  }

  std::string current;  // path of the key that values belong to; empty: none
  std::vector<std::string> comments;  // waiting for the entry they precede
  const auto attach = [&](std::vector<std::string>* to) {
    to->insert(to->end(), comments.begin(), comments.end());
    comments.clear();
  };
  for (++i; i < lines.size(); ++i) {
    size_t first = i;
    std::string_view line = Trim(lines[i]);
    if (line.empty()) continue;
    if (line[0] == ';') {
      comments.emplace_back(CommentText(lines[i]));
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']') return fail(i, "key line without closing bracket");
      std::string_view path = line.substr(1, line.size() - 2);
      bool remove = !path.empty() && path[0] == '-';
      if (remove) path.remove_prefix(1);
      if (!ValidKeyPath(path)) return fail(i, "invalid key path");
      if (remove) {
        data.DeleteKey(path);
        current.clear();
      } else {
        RegistryKey* key = data.CreateKey(path);
        current = key->path;
        attach(&key->comments);
      }
      continue;
    }
    std::string name;
    std::string_view rest;
    if (line[0] == '@') {
      rest = line.substr(1);
    } else if (line[0] == '"') {
      if (!ParseQuoted(line, &name, &rest)) return fail(i, "value name without closing quote");
    } else {
      return fail(i, "line not understood");
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest[0] != '=') return fail(i, "value without '='");
    rest = TrimLeft(rest.substr(1));
    // Byte lists continue on the next line after a trailing backslash.
    const bool byte_list = StartsWithNoCase(rest, "hex");
    std::string joined;
    if (byte_list) {
      joined.assign(rest);
      while (!joined.empty() && joined.back() == '\\') {
        joined.pop_back();
        if (++i == lines.size()) return fail(first, "continuation line missing");
        joined.append(Trim(lines[i]));
      }
      rest = joined;
    }
    if (current.empty()) return fail(first, "value outside a key");
    bool remove;
    uint32_t type = kRegNone;
    std::string value;
    if (!ParseValueData(rest, &remove, &type, &value)) return fail(first, "value data not understood");
    if (remove) {
      data.DeleteValue(current, name);
    } else {
      if (byte_list && data.header == RegistryHeader::kRegedit4) {
        value = FromAnsiText(type, std::move(value));
      }
      attach(&data.SetValue(current, name, type, std::move(value))->comments);
    }
  }
  attach(&data.trailing_comments);
  *out = std::move(data);
  return true;
}

std::string FormatRegistryText(const RegistryData& data) {
  const std::string eol = data.crlf ? "\r\n" : "\n";
  std::string text(data.header == RegistryHeader::kRegedit4 ? kRegedit4Header : kVersion5Header);
  // A blank line follows the header, and another follows the values of a key; the reader skips
  // both.
  text += eol + eol;
  const bool ansi = data.header == RegistryHeader::kRegedit4;
  for (const RegistryKey& key : data.keys) {
    for (const std::string& c : key.comments) text += c + eol;
    text += "[" + key.path + "]" + eol;
    for (const RegistryValue& v : key.values) {
      for (const std::string& c : v.comments) text += c + eol;
      AppendValue(v, ansi, eol, &text);
    }
    text += eol;
  }
  for (const std::string& c : data.trailing_comments) text += c + eol;
  switch (data.encoding) {
    case RegistryEncoding::kUtf8:
      return text;
    case RegistryEncoding::kUtf8Bom:
      return "\xEF\xBB\xBF" + text;
    case RegistryEncoding::kUtf16Le: {
      // Converting the finished text at once also widens the line ends and the header, so the
      // whole file after the mark is UTF-16LE.
      std::u16string units = ToUtf16(text);
      std::string bytes = "\xFF\xFE";
      bytes.reserve(2 + units.size() * 2);
      for (char16_t u : units) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
      }
      return bytes;
    }
  }
  return text;
}

}  // namespace strova
