/*
 * Converts between UTF-8 and UTF-16 one code point at a time, and checks, cuts and compares text.
 * DecodeUtf8 holds the validity rules that both the conversion to UTF-16 and IsValidUtf8 depend
 * on. The strict and lossy public forms share one converter per direction and differ in its lossy
 * flag: strict clears the output and fails, lossy puts in U+FFFD and goes on.
 */
#include "platform/text.h"

#include <cstdint>
#include <cstring>

namespace strova {
namespace {

// Decodes one character at in[*pos]; returns -1 when the sequence is invalid.
long DecodeUtf8(std::string_view in, size_t* pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
  unsigned char lead = byte(*pos);
  if (lead < 0x80) {
    ++*pos;
    return lead;
  }
  int extra;
  long cp;
  long min;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // The last byte needed is at *pos + extra: a three-byte character at 5 needs a size of at least
  // 8.
  if (*pos + extra >= in.size()) return -1;
  for (int i = 1; i <= extra; ++i) {
    unsigned char c = byte(*pos + i);
    if ((c & 0xC0) != 0x80) return -1;
    // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  *pos += extra + 1;
  return cp;
}

void AppendUtf8(long cp, std::string* out) {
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

void AppendUtf16(long cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 leaves 0xF600: the top ten bits give D83D, the low ten DE00.
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Converts, replacing invalid sequences with U+FFFD when lossy, else failing.
bool ConvertToUtf16(std::string_view in, std::u16string* out, bool lossy) {
  out->clear();
  out->reserve(in.size());
  size_t pos = 0;
  while (pos < in.size()) {
    long cp = DecodeUtf8(in, &pos);
    if (cp < 0) {
      if (!lossy) {
        out->clear();
        return false;
      }
      cp = 0xFFFD;
      // DecodeUtf8 leaves pos alone on failure, so without this step the loop wouldn't end. One
      // byte is skipped at a time: a text ending in E2 82 yields two U+FFFD.
      ++pos;
    }
    AppendUtf16(cp, out);
  }
  return true;
}

bool ConvertToUtf8(std::u16string_view in, std::string* out, bool lossy) {
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    long cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of i passes the low
      // half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (!lossy) {
        out->clear();
        return false;
      }
      cp = 0xFFFD;
    }
    AppendUtf8(cp, out);
  }
  return true;
}

}  // namespace

bool Utf8ToUtf16(std::string_view in, std::u16string* out) {
  return ConvertToUtf16(in, out, false);
}

bool Utf16ToUtf8(std::u16string_view in, std::string* out) {
  return ConvertToUtf8(in, out, false);
}

bool IsValidUtf8(std::string_view in) {
  size_t pos = 0;
  while (pos < in.size()) {
    // Command lines are mostly ASCII: skip eight such bytes at a time.
    if (in.size() - pos >= 8) {
      uint64_t word;
      std::memcpy(&word, in.data() + pos, sizeof word);
      // A clear top bit in all eight bytes means ASCII, whatever the byte order. Otherwise one
      // character is decoded and the test is tried again after it.
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    if (DecodeUtf8(in, &pos) < 0) return false;
  }
  return true;
}

std::u16string ToUtf16(std::string_view in) {
  std::u16string out;
  ConvertToUtf16(in, &out, true);
  return out;
}

std::string ToUtf8(std::u16string_view in) {
  std::string out;
  ConvertToUtf8(in, &out, true);
  return out;
}

size_t Utf8PrefixLength(std::string_view in, size_t max_bytes) {
  if (in.size() <= max_bytes) return in.size();
  // in[end] is the first byte left out, and is in range because the text is longer than max_bytes.
  // For 61 C3 A9 and a limit of 2, end goes from 2 to 1, so the split character is dropped whole.
  size_t end = max_bytes;
  // Step back over continuation bytes so that the cut falls before a lead byte.
  while (end > 0 && (static_cast<unsigned char>(in[end]) & 0xC0) == 0x80) --end;
  return end;
}

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Bytes outside A to Z must match exactly, whatever the locale.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace strova
