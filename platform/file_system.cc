#include "platform/file_system.h"

#include <utf8proc.h>

#include <cerrno>

namespace strova {

int FsErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return kFsSuccess;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return kFsFileNotFound;
    case ENOTEMPTY:
      return kFsDirNotEmpty;
    case EEXIST:
      return kFsAlreadyExists;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EBUSY:
    case ETXTBSY:
    case ENXIO:
      return kFsAccessDenied;
    case ENOSPC:
    case EDQUOT:
      return kFsDiskFull;
    case ENAMETOOLONG:
    case EILSEQ:
      return kFsInvalidName;
    default:
      return kFsGenericFailure;
  }
}

namespace {

// Maps each character of a UTF-8 text with `map`, a lower-casing mapping;
// invalid UTF-8 is returned unchanged. ASCII characters, most of every name,
// are lowered here without the character tables: both mappings agree there.
std::string MapCharacters(std::string_view text, utf8proc_int32_t (*map)(utf8proc_int32_t)) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    if (*p < 0x80) {
      const char c = static_cast<char>(*p);
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) return std::string(text);
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t m = utf8proc_encode_char(map(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

}  // namespace

std::string LowerCase(std::string_view text) {
  return MapCharacters(text, utf8proc_tolower);
}

std::string FoldCase(std::string_view name) {
  // Upper then lower: the two simple mappings together put every character
  // of a simple case-folding class on one representative (final sigma,
  // long s and the Kelvin sign included), without the full foldings that
  // turn one character into several.
  return MapCharacters(name, [](utf8proc_int32_t cp) {
    return utf8proc_tolower(utf8proc_toupper(cp));
  });
}

bool IsValidEntryName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
    switch (c) {
      case '<': case '>': case ':': case '"': case '|':
      case '?': case '*': case '/': case '\\':
        return false;
      default:
        break;
    }
  }
  char last = name.back();
  return last != '.' && last != ' ';
}

}  // namespace strova
