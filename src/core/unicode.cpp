// UTF-8 walking and the Unicode property and case-mapping helpers over ICU; see unicode.hpp.
#include "core/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <cstdio>
#include <cstdlib>

namespace velmora::core {
namespace {

// Decodes one well-formed UTF-8 sequence at `pos` (shortest form, no surrogates, at most
// U+10FFFF); returns its length, or 0 when the bytes there are ill-formed.
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t value = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    value = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    value = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    value = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - pos < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  cp = value;
  return len;
}

// One case map per thread: opening one costs a locale lookup, and a map may not be shared
// between threads while in use.
UCaseMap* thread_case_map() {
  struct Holder {
    UCaseMap* map = nullptr;
    ~Holder() {
      if (map != nullptr) ucasemap_close(map);
    }
  };
  thread_local Holder holder;
  if (holder.map == nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: no Turkish dotless i or other language-specific rules.
    holder.map = ucasemap_open("", 0, &status);
    if (U_FAILURE(status) || holder.map == nullptr) {
      std::fputs("velmora: ICU case mapping is unavailable\n", stderr);
      std::abort();
    }
  }
  return holder.map;
}

enum class CaseKind : std::uint8_t { Lower, Upper };

std::string map_case(std::string_view text, CaseKind kind) {
  if (text.empty()) return {};
  UCaseMap* map = thread_case_map();
  UErrorCode status = U_ZERO_ERROR;
  std::string out;
  // Full case mapping can grow a text (up to three code points for one); start with room for
  // the common case and retry once with the exact size ICU reports.
  out.resize(text.size() + text.size() / 2 + 8);
  auto run = [&](std::string& dest) -> int32_t {
    status = U_ZERO_ERROR;
    if (kind == CaseKind::Lower) {
      return ucasemap_utf8ToLower(map, dest.data(), static_cast<int32_t>(dest.size()), text.data(),
                                  static_cast<int32_t>(text.size()), &status);
    }
    return ucasemap_utf8ToUpper(map, dest.data(), static_cast<int32_t>(dest.size()), text.data(),
                                static_cast<int32_t>(text.size()), &status);
  };
  int32_t needed = run(out);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(needed));
    needed = run(out);
  }
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
    // Only exhausted memory or a text longer than 2 GiB gets here; the process does not
    // recover from the first, and no field of the system holds the second.
    std::fputs("velmora: ICU case mapping failed\n", stderr);
    std::abort();
  }
  out.resize(static_cast<std::size_t>(needed));
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  char32_t cp = 0;
  while (pos < text.size()) {
    const std::size_t n = decode_at(text, pos, cp);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

bool Utf8Cursor::next(char32_t& cp) {
  if (pos_ >= text_.size()) return false;
  const std::size_t n = decode_at(text_, pos_, cp);
  if (n == 0) {
    cp = U'\uFFFD';
    pos_ += 1;
  } else {
    pos_ += n;
  }
  return true;
}

std::size_t count_code_points(std::string_view text) {
  Utf8Cursor cursor(text);
  std::size_t count = 0;
  char32_t cp = 0;
  while (cursor.next(cp)) ++count;
  return count;
}

std::string_view take_code_points(std::string_view text, std::size_t n) {
  Utf8Cursor cursor(text);
  char32_t cp = 0;
  for (std::size_t i = 0; i < n && cursor.next(cp); ++i) {
  }
  return text.substr(0, cursor.offset());
}

std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  Utf8Cursor cursor(text);
  std::size_t end = 0;
  char32_t cp = 0;
  while (cursor.next(cp) && cursor.offset() <= max_bytes) end = cursor.offset();
  return text.substr(0, end);
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = U'\uFFFD';
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0;
}

bool is_alphabetic(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t cp) {
  const int8_t type = u_charType(static_cast<UChar32>(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_start(std::string_view text) {
  Utf8Cursor cursor(text);
  std::size_t start = 0;
  char32_t cp = 0;
  while (cursor.next(cp) && is_white_space(cp)) start = cursor.offset();
  return text.substr(start);
}

std::string_view trim_end(std::string_view text) {
  // Walk forwards: the end of the last character that is not white space is the cut.
  Utf8Cursor cursor(text);
  std::size_t end = 0;
  char32_t cp = 0;
  while (cursor.next(cp)) {
    if (!is_white_space(cp)) end = cursor.offset();
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool contains_white_space(std::string_view text) {
  Utf8Cursor cursor(text);
  char32_t cp = 0;
  while (cursor.next(cp)) {
    if (is_white_space(cp)) return true;
  }
  return false;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  Utf8Cursor cursor(text);
  std::size_t word_start = 0;
  bool in_word = false;
  for (;;) {
    const std::size_t at = cursor.offset();
    char32_t cp = 0;
    if (!cursor.next(cp)) {
      if (in_word) words.push_back(text.substr(word_start, at - word_start));
      break;
    }
    const bool space = is_white_space(cp);
    if (space && in_word) {
      words.push_back(text.substr(word_start, at - word_start));
      in_word = false;
    } else if (!space && !in_word) {
      word_start = at;
      in_word = true;
    }
  }
  return words;
}

std::string to_lower(std::string_view text) { return map_case(text, CaseKind::Lower); }
std::string to_upper(std::string_view text) { return map_case(text, CaseKind::Upper); }

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace velmora::core
