// `strova2-admin reg`: query, add and delete keys and values of the registry file
// with the syntax, texts and exit codes of Windows' reg command:
//   reg query  KEY [/v NAME | /ve] [/s]
//   reg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   reg delete KEY [/v NAME | /ve | /va] [/f]
// KEY begins with a root (HKLM, HKCR, HKCU, HKU, HKCC or the full HKEY_ name).
// Options may start with '/' or '-' and are not case-sensitive.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/admin_command.h"
#include "platform/port_settings.h"
#include "platform/registry.h"
#include "platform/registry_file.h"
#include "platform/text.h"

namespace strova {
namespace {

constexpr const char* kSuccess = "The operation completed successfully.";
constexpr const char* kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.";
constexpr const char* kUsage =
    "  reg query  KEY [/v NAME | /ve] [/s]\n"
    "  reg add    KEY [/v NAME | /ve] [/t REG_SZ|REG_DWORD|REG_QWORD|REG_EXPAND_SZ|REG_MULTI_SZ|REG_BINARY]\n"
    "             [/s SEPARATOR] [/d DATA] [/f]\n"
    "  reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "KEY: HKLM\\SOFTWARE\\Velmora\\... (or HKEY_LOCAL_MACHINE\\..., HKCR, HKCU, HKU, HKCC)\n";
constexpr const char* kCanceled = "The operation was canceled by the user.";
// What a change returns when it leaves the service key with a value the
// service would not start on (Windows' ERROR_INVALID_DATA).
constexpr int32_t kInvalidData = 13;

// Returns the exit code 1, so that callers can print and leave in one statement. op is expected in
// upper case, as it is put into the hint as given.
int SyntaxError(const std::string& op, const std::string& why) {
  std::fprintf(stderr, "ERROR: Invalid syntax. %s\nType \"REG %s /?\" for usage.\n", why.c_str(),
               op.c_str());
  return 1;
}

// Chooses the text by the registry error code and then prints message, when there is one, on a
// line of its own. The exit code is 1 whatever the error was.
int ReportFailure(int32_t code, const std::string& message) {
  switch (code) {
    case kRegistryAccessDenied:
      std::fprintf(stderr, "ERROR: Access is denied.\n");
      break;
    case kRegistryDiskFull:
      std::fprintf(stderr, "ERROR: There is not enough space on the disk.\n");
      break;
    case kRegistryBadFile:
      std::fprintf(stderr, "ERROR: The configuration registry database is corrupt.\n");
      break;
    default:
      std::fprintf(stderr, "ERROR: The registry file could not be used (error %d).\n", code);
  }
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

// Changes ASCII letters only and does not depend on the locale, so the bytes of multi-byte
// characters pass through untouched.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Turns "HKLM\SOFTWARE\X" into "HKEY_LOCAL_MACHINE\SOFTWARE\X". False for an
// unknown root or an empty path component.
bool CanonicalKey(const std::string& key, std::string* out) {
  // Short and full names both lead to the full one. The keys are in upper case because the lookup
  // uses Upper(), which makes roots case-insensitive.
  static const std::map<std::string, std::string> kRoots = {
      {"HKLM", "HKEY_LOCAL_MACHINE"}, {"HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE"},
      {"HKCR", "HKEY_CLASSES_ROOT"},  {"HKEY_CLASSES_ROOT", "HKEY_CLASSES_ROOT"},
      {"HKCU", "HKEY_CURRENT_USER"},  {"HKEY_CURRENT_USER", "HKEY_CURRENT_USER"},
      {"HKU", "HKEY_USERS"},          {"HKEY_USERS", "HKEY_USERS"},
      {"HKCC", "HKEY_CURRENT_CONFIG"}, {"HKEY_CURRENT_CONFIG", "HKEY_CURRENT_CONFIG"},
  };
  std::string path = key;
  while (!path.empty() && path.back() == '\\') path.pop_back();
  // Without a backslash this is npos, and substr(0, npos) then takes the whole path as the root
  // name.
  size_t slash = path.find('\\');
  auto root = kRoots.find(Upper(path.substr(0, slash)));
  if (root == kRoots.end()) return false;
  // rest keeps its leading backslash, so it can be appended to the root directly:
  // "hklm\Software\X\" gives "HKEY_LOCAL_MACHINE" plus "\Software\X". Only the root's spelling is
  // normalized.
  std::string rest = slash == std::string::npos ? "" : path.substr(slash);
  if (rest.find("\\\\") != std::string::npos) return false;
  *out = root->second + rest;
  return true;
}

// Expects the output of CanonicalKey, where trailing backslashes are gone; "HKLM\" as typed would
// otherwise not count as a root. Add and Delete use this to refuse changes to a root itself.
bool IsRoot(const std::string& canonical_key) { return canonical_key.find('\\') == std::string::npos; }

// Parsed arguments of one reg operation.
struct RegArgs {
  std::string key;                  // canonical
  // Absent means that the operation concerns the key, while an empty string means its default
  // value. Test has_value() rather than comparing with "", or the two cases merge.
  std::optional<std::string> name;  // /v NAME or /ve ("")
  std::optional<std::string> type;
  std::optional<std::string> data;
  // Splits the data of a REG_MULTI_SZ; Add falls back to the two characters backslash and zero
  // when it is absent.
  std::optional<std::string> separator;
  bool force = false;
  bool all_values = false;  // /va
  bool recursive = false;   // /s on query
};

// Parses KEY and the options allowed for `op`. Returns 0, or the exit code after
// printing the error.
int ParseArgs(const std::string& op, const std::vector<std::string>& tokens, RegArgs* args) {
  if (tokens.empty()) return SyntaxError(op, "A key name is required.");
  if (!CanonicalKey(tokens[0], &args->key)) {
    std::fprintf(stderr, "ERROR: Invalid key name.\nType \"REG %s /?\" for usage.\n", op.c_str());
    return 1;
  }
  for (size_t i = 1; i < tokens.size(); ++i) {
    // Stays bound to the option even after take() has moved i on to its value, so the error
    // message below names the option and not the value.
    const std::string& t = tokens[i];
    // The length check also turns away a lone "/" or "-", which would leave an empty option name.
    if (t.size() < 2 || (t[0] != '/' && t[0] != '-')) return SyntaxError(op, "Unexpected \"" + t + "\".");
    std::string opt = Upper(t.substr(1));
    // Takes the next token as the option's value, whatever it begins with, so "/d /x" stores "/x".
    // Fails when the option was given before or when no token follows; i moves only on success.
    const auto take = [&](std::optional<std::string>* slot) {
      if (slot->has_value() || i + 1 >= tokens.size()) return false;
      *slot = tokens[++i];
      return true;
    };
    bool ok;
    if (opt == "V") {
      ok = take(&args->name);
    } else if (opt == "VE") {
      // /ve is stored as /v with an empty name. Both share one slot, so giving the two together is
      // rejected as a repetition, in either order.
      ok = !args->name.has_value();
      args->name = "";
    } else if (opt == "VA" && op == "DELETE") {
      ok = !args->all_values;
      args->all_values = true;
    } else if (opt == "T" && op == "ADD") {
      ok = take(&args->type);
    } else if (opt == "D" && op == "ADD") {
      ok = take(&args->data);
    } else if (opt == "S" && op == "ADD") {
      // /s has two meanings: on add it takes a separator as its value, on query it is a plain flag
      // for recursion.
      ok = take(&args->separator);
    } else if (opt == "S" && op == "QUERY") {
      ok = !args->recursive;
      args->recursive = true;
    } else if (opt == "F" && op != "QUERY") {
      ok = !args->force;
      args->force = true;
    } else {
      ok = false;
    }
    if (!ok) return SyntaxError(op, "The option \"" + t + "\" is unknown, repeated or lacks its value.");
  }
  // Checked after the loop so that the order in which the options were given does not matter.
  if (args->all_values && args->name.has_value()) return SyntaxError(op, "/va cannot be given with /v or /ve.");
  return 0;
}

// Asks on stdout and reads the answer from stdin; true for yes.
bool Confirm(const std::string& question, bool space = true) {
  std::printf("%s%s(Yes/No)? ", question.c_str(), space ? " " : "");
  // The question ends without a newline, so it could stay in the buffer while the program already
  // waits for the answer.
  std::fflush(stdout);
  std::string answer;
  // End of input counts as no: a script run without /f and without input cancels instead of
  // changing the registry.
  if (!std::getline(std::cin, answer)) return false;
  answer = Upper(answer);
  return answer == "Y" || answer == "YES";
}

// Types without a constant are listed by their number. The result is for display only; MakeData
// accepts a smaller set of names.
const char* TypeName(uint32_t type) {
  switch (type) {
    case kRegNone: return "REG_NONE";
    case kRegSz: return "REG_SZ";
    case kRegExpandSz: return "REG_EXPAND_SZ";
    case kRegBinary: return "REG_BINARY";
    case kRegDword: return "REG_DWORD";
    case 5: return "REG_DWORD_BIG_ENDIAN";
    case 6: return "REG_LINK";
    case kRegMultiSz: return "REG_MULTI_SZ";
    case 8: return "REG_RESOURCE_LIST";
    case 9: return "REG_FULL_RESOURCE_DESCRIPTOR";
    case 10: return "REG_RESOURCE_REQUIREMENTS_LIST";
    case kRegQword: return "REG_QWORD";
    default: return "REG_UNKNOWN";
  }
}

std::string HexBytes(const std::string& data) {
  std::string out;
  char buf[4];
  for (char c : data) {
    // The cast matters where char is signed: 0xFF would otherwise be widened to a negative int and
    // print as FFFFFFFF, cut short by the buffer, instead of FF.
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(c));
    out += buf;
  }
  return out;
}

// Goes from the last byte to the first, shifting as it goes: the bytes 10 27 00 00 give 0x2710,
// which is 10000. Meant for at most 8 bytes; with more, the highest would be shifted out. ShowData
// checks for 4 or 8 before calling.
uint64_t LittleEndian(const std::string& data) {
  uint64_t v = 0;
  for (size_t i = data.size(); i > 0; --i) v = (v << 8) | static_cast<unsigned char>(data[i - 1]);
  return v;
}

// The value's data as reg shows it.
std::string ShowData(const RegistryValue& v) {
  char buf[32];
  switch (v.type) {
    case kRegSz:
    case kRegExpandSz:
      return RegistryDataText(v.data);
    case kRegMultiSz: {
      std::string out;
      std::string rest = v.data;
      // Peels off one string per pass, relying on RegistryDataText to stop at the terminator. For
      // the items "ab" and "c" the data has 6 + 4 + 2 bytes: the passes erase (2 + 1) * 2 and (1 +
      // 1) * 2 bytes, then the closing terminator yields an empty item and ends the loop. The
      // result reads ab\0c, with a visible backslash and zero between the items.
      while (rest.size() >= 2) {
        std::string item = RegistryDataText(rest);
        // The length is counted in UTF-16 units because that is how the data is stored;
        // item.size() would give a wrong offset for text outside ASCII.
        size_t units = ToUtf16(item).size();
        if (units == 0) break;
        if (!out.empty()) out += "\\0";
        out += item;
        rest.erase(0, std::min(rest.size(), (units + 1) * 2));
      }
      return out;
    }
    case kRegDword:
      // Data of the wrong size leaves the switch and is shown as plain hex bytes below, rather
      // than as a number it does not hold.
      if (v.data.size() != 4) break;
      std::snprintf(buf, sizeof buf, "0x%" PRIx64, LittleEndian(v.data));
      return buf;
    case kRegQword:
      if (v.data.size() != 8) break;
      std::snprintf(buf, sizeof buf, "0x%" PRIx64, LittleEndian(v.data));
      return buf;
  }
  return HexBytes(v.data);
}

// Settings that hold secrets are shown only when asked for by name.
bool IsSecret(const std::string& name) {
  std::string upper = Upper(name);
  // Two names are matched whole, the other words anywhere in the name, so "DbPassword" and
  // "pwd_old" count as secrets as well.
  return upper == "CIPHERKEYVALUE" || upper == "CONNECTIONSTRING" ||
         upper.find("PASSWORD") != std::string::npos || upper.find("PWD") != std::string::npos ||
         upper.find("SECRET") != std::string::npos;
}

// Query passes reveal as true exactly when the user named the value with /v or /ve; listings pass
// false and get the placeholder for secrets. An empty name is the key's default value.
void PrintValue(const RegistryValue& v, bool reveal) {
  std::string data = reveal || !IsSecret(v.name) ? ShowData(v) : "(hidden; query it with /v)";
  std::printf("    %s    %s    %s\n", v.name.empty() ? "(Default)" : v.name.c_str(), TypeName(v.type),
              data.c_str());
}

// The key's path as the file spells it, or as given when it is only implied.
std::string DisplayPath(const RegistryData& data, const std::string& key) {
  const RegistryKey* k = data.FindKey(key);
  return k != nullptr ? k->path : key;
}

// Works on one snapshot of the registry in three modes: a single named value, a recursive search,
// or the key's own values followed by its direct subkeys. /s takes precedence, so a name given
// with it acts as a filter.
int Query(const RegArgs& args) {
  std::shared_ptr<const RegistryData> data;
  std::string error;
  int32_t rc = ProcessRegistryFile().Read(&data, &error);
  if (rc != kRegistrySuccess) return ReportFailure(rc, error);
  if (!data->KeyExists(args.key)) {
    std::fprintf(stderr, "%s\n", kNotFound);
    return 1;
  }
  if (args.name.has_value() && !args.recursive) {
    const RegistryValue* v = data->FindValue(args.key, *args.name);
    // A default value that was never set is not an error: it is shown as such with exit code 0,
    // whereas a missing named value fails with 1.
    if (v == nullptr && args.name->empty()) {
      std::printf("\n%s\n    (Default)    REG_SZ    (value not set)\n\n", DisplayPath(*data, args.key).c_str());
      return 0;
    }
    if (v == nullptr) {
      std::fprintf(stderr, "%s\n", kNotFound);
      return 1;
    }
    std::printf("\n%s\n", DisplayPath(*data, args.key).c_str());
    PrintValue(*v, true);
    std::printf("\n");
    return 0;
  }
  if (args.recursive) {
    // Every key at or below KEY, each with its values (or only the named value).
    size_t matches = 0;
    for (const RegistryKey& k : data->keys) {
      if (!IsRegistryPathWithin(k.path, args.key)) continue;
      // Holds pointers into the snapshot, which stays valid as long as data does, so no value is
      // copied.
      std::vector<const RegistryValue*> shown;
      for (const RegistryValue& v : k.values) {
        if (!args.name.has_value() || EqualsNoCaseAscii(v.name, *args.name)) shown.push_back(&v);
      }
      // With a name given, keys without that value are left out; without one, even a key that has
      // no values is listed.
      if (args.name.has_value() && shown.empty()) continue;
      std::printf("\n%s\n", k.path.c_str());
      for (const RegistryValue* v : shown) PrintValue(*v, args.name.has_value());
      // Counts values when a name was given and keys otherwise: three keys holding five values
      // between them count as 3 without /v. Zero matches still end with exit code 0.
      matches += args.name.has_value() ? shown.size() : 1;
    }
    std::printf("\nEnd of search: %zu match(es) found.\n", matches);
    return 0;
  }
  std::string path = DisplayPath(*data, args.key);
  std::printf("\n%s\n", path.c_str());
  // A key that exists only as the parent of deeper keys has no record of its own; it then shows no
  // values, just its subkeys.
  if (const RegistryKey* k = data->FindKey(args.key)) {
    for (const RegistryValue& v : k->values) PrintValue(v, false);
  }
  std::printf("\n");
  for (const std::string& sub : data->SubKeyNames(args.key)) std::printf("%s\\%s\n", path.c_str(), sub.c_str());
  return 0;
}

// Builds the raw data of a value given to reg add. False with a message when the
// text does not fit the type.
bool MakeData(const std::string& type, const std::string& text, const std::string& separator,
              uint32_t* type_code, std::string* data, std::string* why) {
  // The type name is accepted in any case, but the message for an unknown type quotes it as the
  // user typed it.
  std::string t = Upper(type);
  if (t == "REG_SZ" || t == "REG_EXPAND_SZ") {
    *type_code = t == "REG_SZ" ? kRegSz : kRegExpandSz;
    *data = RegistryStringData(text);
    return true;
  }
  if (t == "REG_MULTI_SZ") {
    *type_code = kRegMultiSz;
    data->clear();
    size_t pos = 0;
    // "a\0b" with the separator \0 (two characters) yields "a" from position 0 and "b" from
    // position 3. The bound is <= and not < so that "a\0", where pos reaches the size 3, gives an
    // empty last item and is refused. An empty separator is found at pos itself, so it ends in the
    // same error instead of looping forever.
    while (!text.empty() && pos <= text.size()) {
      size_t next = text.find(separator, pos);
      std::string item = text.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
      if (item.empty()) {
        *why = "REG_MULTI_SZ items may not be empty.";
        return false;
      }
      *data += RegistryStringData(item);
      if (next == std::string::npos) break;
      pos = next + separator.size();
    }
    // The list is closed by one more UTF-16 terminator, and an empty text gives just these two
    // bytes. ShowData stops at this mark.
    data->append(2, '\0');
    return true;
  }
  if (t == "REG_DWORD" || t == "REG_QWORD") {
    bool dword = t == "REG_DWORD";
    *type_code = dword ? kRegDword : kRegQword;
    // /v with a numeric type but without /d stores 0.
    std::string digits = text.empty() ? "0" : text;
    int base = 10;
    // Needs at least one digit after the prefix: a bare "0x" stays decimal and then fails on the
    // x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      base = 16;
      digits = digits.substr(2);
    }
    uint64_t v = 0;
    for (char c : digits) {
      int d = (c >= '0' && c <= '9') ? c - '0'
              : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (base == 16 && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                      : -1;
      uint64_t limit = dword ? 0xFFFFFFFFull : ~0ull;
      // Tests before multiplying, so v cannot wrap around even for REG_QWORD. For the decimal
      // DWORD 4294967295, v is 429496729 before the last digit, and (4294967295 - 5) / 10 is the
      // same, so it passes; a last digit of 6 lowers the bound to 429496728 and is refused. Signs
      // and blanks give d = -1 and are refused too.
      if (d < 0 || v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
        *why = "The data is not a valid " + t + " number.";
        return false;
      }
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    data->clear();
    // Writes the lowest byte first, the order LittleEndian reads back: 258 becomes 02 01 00 00 as
    // a DWORD.
    for (int i = 0; i < (dword ? 4 : 8); ++i) data->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return true;
  }
  if (t == "REG_BINARY" || t == "REG_NONE") {
    *type_code = t == "REG_BINARY" ? kRegBinary : kRegNone;
    if (text.size() % 2 != 0) {
      *why = "Binary data needs two hex digits per byte.";
      return false;
    }
    data->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
      unsigned int byte;
      // sscanf alone is too lenient, since %2x skips blanks and takes a sign, so " 1" or "+1"
      // would pass as a byte. Hence both characters are checked as hex digits as well.
      if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &byte) != 1 ||
          !std::isxdigit(static_cast<unsigned char>(text[i])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
        *why = "Binary data needs two hex digits per byte.";
        return false;
      }
      data->push_back(static_cast<char>(byte));
    }
    return true;
  }
  *why = "Unknown type \"" + type + "\".";
  return false;
}

// Reads the registry for a check made before a change; false after reporting.
bool ReadForCheck(std::shared_ptr<const RegistryData>* data, int* exit_code) {
  std::string error;
  int32_t rc = ProcessRegistryFile().Read(data, &error);
  if (rc == kRegistrySuccess) return true;
  *exit_code = ReportFailure(rc, error);
  return false;
}

int Add(const RegArgs& args) {
  if (IsRoot(args.key)) {
    std::fprintf(stderr, "ERROR: Invalid key name.\nType \"REG ADD /?\" for usage.\n");
    return 1;
  }
  uint32_t type = kRegSz;
  std::string data;
  if (args.name.has_value()) {
    std::string why;
    if (!MakeData(args.type.value_or("REG_SZ"), args.data.value_or(""), args.separator.value_or("\\0"), &type,
                  &data, &why)) {
      return SyntaxError("ADD", why);
    }
  } else if (args.type || args.data) {
    return SyntaxError("ADD", "/t and /d need /v or /ve.");
  }
  // Ask before taking the file's lock, so that other writers never wait for a person.
  if (args.name.has_value() && !args.force) {
    std::shared_ptr<const RegistryData> current;
    int exit_code;
    if (!ReadForCheck(&current, &exit_code)) return exit_code;
    if (current->FindValue(args.key, *args.name) != nullptr &&
        !Confirm("Value " + (args.name->empty() ? std::string("(Default)") : *args.name) + " exists, overwrite", false)) {
      std::printf("%s\n", kCanceled);
      return 1;
    }
  }
  std::string error;
  std::string refused;
  int32_t rc = ProcessRegistryFile().Update(
      [&](RegistryData* registry) {
        if (!args.name.has_value()) {
          registry->CreateKey(args.key);
          return kRegistrySuccess;
        }
        registry->SetValue(args.key, *args.name, type, data);
        // A port of the service is checked as the service checks it at start:
        // the value written, and with a bound of the passive range the range.
        if (registry->FindKey(args.key) == registry->FindKey(kServiceKeyFullPath)) {
          const std::string name = Upper(*args.name);
          PortSettings ports = ReadPortSettings(*registry, kServiceKeyFullPath);
          if (name != Upper(kServerPortSetting)) ports.server.reset();
          if (name != Upper(kPasvMinPortSetting) && name != Upper(kPasvMaxPortSetting)) {
            ports.pasv_min.reset();
            ports.pasv_max.reset();
          }
          refused = PortSettingsError(ports);
          if (!refused.empty()) return kInvalidData;
        }
        return kRegistrySuccess;
      },
      &error);
  if (!refused.empty()) {
    std::fprintf(stderr, "ERROR: %s; the value is not written.\n", refused.c_str());
    return 1;
  }
  if (rc != kRegistrySuccess) return ReportFailure(rc, error);
  std::printf("%s\n", kSuccess);
  return 0;
}

int Delete(const RegArgs& args) {
  if (IsRoot(args.key)) {
    std::fprintf(stderr, "ERROR: Invalid key name.\nType \"REG DELETE /?\" for usage.\n");
    return 1;
  }
  if (!args.force) {
    std::shared_ptr<const RegistryData> current;
    int exit_code;
    if (!ReadForCheck(&current, &exit_code)) return exit_code;
    // Nothing is asked about a key or value that does not exist; the update below then reports it
    // as not found, the same way as with /f.
    bool exists = current->KeyExists(args.key) &&
                  (!args.name.has_value() || current->FindValue(args.key, *args.name) != nullptr);
    if (exists) {
      std::string question =
          args.name.has_value()  ? "Delete the registry value " + (args.name->empty() ? std::string("(Default)") : *args.name)
          : args.all_values      ? "Delete all values under the registry key " + args.key
                                 : "Permanently delete the registry key " + args.key;
      if (!Confirm(question)) {
        std::printf("%s\n", kCanceled);
        return 1;
      }
    }
  }
  std::string error;
  int32_t rc = ProcessRegistryFile().Update(
      [&](RegistryData* registry) {
        // Checked again on the registry being updated, because the file may have changed while the
        // question waited for its answer, and with /f nothing has been checked yet.
        if (!registry->KeyExists(args.key)) return kRegistryFileNotFound;
        if (args.name.has_value()) {
          if (!registry->DeleteValue(args.key, *args.name)) return kRegistryFileNotFound;
        } else if (args.all_values) {
          // KeyExists is also true for a key that is merely implied by a deeper one and has no
          // record. CreateKey supplies the record in either case, so there is always a list of
          // values to clear; the key and its subkeys stay.
          registry->CreateKey(args.key)->values.clear();
        } else {
          registry->DeleteKey(args.key);
        }
        return kRegistrySuccess;
      },
      &error);
  // This code comes from the callback for a missing key or value and gets reg's own text, not the
  // general message of ReportFailure.
  if (rc == kRegistryFileNotFound) {
    std::fprintf(stderr, "%s\n", kNotFound);
    return 1;
  }
  if (rc != kRegistrySuccess) return ReportFailure(rc, error);
  std::printf("%s\n", kSuccess);
  return 0;
}

int RunReg(const std::vector<std::string>& tokens) {
  if (tokens.empty()) {
    std::fprintf(stderr, "ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n");
    return 1;
  }
  // Brought to upper case once here, since ParseArgs compares op with upper-case names and the
  // messages print it.
  std::string op = Upper(tokens[0]);
  if (op == "/?" || op == "-?") {
    std::printf("%s", kUsage);
    return 0;
  }
  if (op != "QUERY" && op != "ADD" && op != "DELETE") {
    std::fprintf(stderr, "ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n");
    return 1;
  }
  RegArgs args;
  // A nonzero result is the exit code, and the error has been printed by then.
  if (int rc = ParseArgs(op, std::vector<std::string>(tokens.begin() + 1, tokens.end()), &args)) return rc;
  if (op == "QUERY") return Query(args);
  if (op == "ADD") return Add(args);
  return Delete(args);
}

}  // namespace

void AddRegCommand(CLI::App* app, AdminAction* action) {
  CLI::App* reg = app->add_subcommand("reg", "Query, add and delete registry settings as Windows' reg does");
  reg->footer(kUsage);
  // Makes CLI11 stop at the first argument it does not know and leave the rest in remaining().
  // Without it, options in reg's style such as -v or -f would be parsed, and rejected, by CLI11
  // instead of reaching ParseArgs.
  reg->prefix_command();
  // The tokens are copied into the action, which runs only after parsing has ended.
  reg->callback([reg, action] {
    std::vector<std::string> tokens = reg->remaining();
    *action = [tokens] { return RunReg(tokens); };
  });
}

}  // namespace strova
