// Parsing, formatting and random generation of UUIDs; see uuid.hpp.
#include "core/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/unicode.hpp"

namespace velmora::core {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// Nine bytes long: `parse` relies on that when it cuts the prefix with `substr(9)` and expects 45
// (9 + 36) bytes in total.
constexpr std::string_view kUrnPrefix = "urn:uuid:";
// Offsets of the four hyphens in the 36-character form, and the group lengths.
constexpr std::size_t kHyphenAt[4] = {8, 13, 18, 23};
// The lengths add up to 32 digits, two for each of the 16 bytes.
constexpr std::size_t kGroupLength[5] = {8, 4, 4, 4, 12};

// Returns 0 to 15, or -1 for anything that is not a hex digit; callers test the sign, so -1 must
// stay outside the digit range.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs at least 32 bytes in `s`, because it indexes without a bounds check. On failure `out` may
// already hold the leading bytes, so callers must not use it then.
bool parse_simple(std::string_view s, std::array<std::uint8_t, 16>& out) {
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_value(s[2 * i]);
    int lo = hex_value(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return true;
}

// Needs exactly 36 bytes: the hyphen offsets are read unchecked, and 36 less the four skipped
// positions fills `digits` exactly. A stray hyphen elsewhere is copied as a digit and then refused
// by `parse_simple`.
bool parse_hyphenated(std::string_view s, std::array<std::uint8_t, 16>& out) {
  for (std::size_t h : kHyphenAt) {
    if (s[h] != '-') return false;
  }
  char digits[32];
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    digits[n++] = s[i];
  }
  return parse_simple(std::string_view(digits, 32), out);
}

// The fast path failed; work out which rule the text breaks so the user can mend it.
UuidParseError diagnose(std::string_view text) {
  UuidParseError err;
  // Must come first: the cursor below replaces ill-formed bytes with U+FFFD, which would be
  // reported as an invalid character instead.
  if (!is_valid_utf8(text)) {
    err.kind = UuidParseError::Kind::NonUtf8;
    return err;
  }
  std::string_view inner = text;
  std::size_t offset = 0;
  bool simple = true;
  // The size test keeps a lone "{" from counting as a pair and `text.size() - 2` from wrapping
  // around. `offset` remembers how many bytes were cut, so positions can still refer to the whole
  // text.
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    inner = text.substr(1, text.size() - 2);
    offset = 1;
    simple = false;
  } else if (text.starts_with(kUrnPrefix)) {
    inner = text.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
    simple = false;
  }

  std::size_t hyphens = 0;
  std::size_t group_lengths[5] = {0, 0, 0, 0, 0};
  std::size_t current = 0;
  Utf8Cursor cursor(inner);
  for (;;) {
    // Taken before `next` moves the cursor, so it marks where the current character begins.
    std::size_t at = cursor.offset();
    char32_t cp = 0;
    if (!cursor.next(cp)) break;
    if (cp == U'-') {
      // Counting goes on past five groups so that the real number can be reported, but only the
      // first five lengths have a slot to be stored in.
      if (hyphens < 5) group_lengths[hyphens] = current;
      ++hyphens;
      // The range test must precede the narrowing cast: U+0130 cut down to one byte would be 0x30,
      // the digit "0".
      current = 0;
    } else if (cp < 0x80 && hex_value(static_cast<char>(cp)) >= 0) {
      ++current;
    } else {
      err.kind = UuidParseError::Kind::InvalidCharacter;
      // Copies all bytes of the character, so a multi-byte one stays whole in the message. For
      // "urn:uuid:12x", `offset` is 9 and `at` is 2, giving position 12.
      err.character = std::string(inner.substr(at, cursor.offset() - at));
      // Every character before this one is ASCII, so the byte offset is also the character
      // position.
      err.position = offset + at + 1;
      return err;
    }
  }
  // The last group has no hyphen after it, so the end of the text closes it.
  if (hyphens < 5) group_lengths[hyphens] = current;

  // Only bare text gets the length message; 32 digits inside braces fall through and are reported
  // as one group instead of five.
  if (hyphens == 0 && simple) {
    err.kind = UuidParseError::Kind::SimpleLength;
    err.found = text.size();
    return err;
  }
  if (hyphens != 4) {
    err.kind = UuidParseError::Kind::GroupCount;
    err.found = hyphens + 1;
    return err;
  }
  // Reports the first wrong group only. A text one digit short at its end gives group 4, expected
  // 12, found 11.
  for (std::size_t g = 0; g < 5; ++g) {
    if (group_lengths[g] != kGroupLength[g]) {
      err.kind = UuidParseError::Kind::GroupLength;
      err.group = g;
      err.expected = kGroupLength[g];
      err.found = group_lengths[g];
      return err;
    }
  }
  err.kind = UuidParseError::Kind::Other;
  return err;
}

}  // namespace

std::string describe_uuid_error(const UuidParseError& error) {
  using Kind = UuidParseError::Kind;
  switch (error.kind) {
    case Kind::InvalidCharacter:
      return "invalid character: expected an optional prefix of `urn:uuid:` followed by "
             "[0-9a-fA-F-], found `" +
             error.character + "` at " + std::to_string(error.position);
    case Kind::SimpleLength:
      return "invalid length: expected length 32 for simple format, found " +
             std::to_string(error.found);
    case Kind::GroupCount:
      return "invalid group count: expected 5, found " + std::to_string(error.found);
    case Kind::GroupLength:
      return "invalid group length in group " + std::to_string(error.group) + ": expected " +
             std::to_string(error.expected) + ", found " + std::to_string(error.found);
    case Kind::NonUtf8:
      return "non-UTF8 input";
    case Kind::Other:
      break;
  }
  return "failed to parse a UUID";
}

std::expected<Uuid, UuidParseError> Uuid::parse(std::string_view text) {
  std::array<std::uint8_t, 16> bytes{};
  bool ok = false;
  // The byte length alone picks the form: 32 digits, 36 with hyphens, 38 with braces, 45 with the
  // prefix. It also guarantees the sizes the two helpers index without checking. Any other length,
  // or a failed attempt, goes to `diagnose`.
  switch (text.size()) {
    case 32:
      ok = parse_simple(text, bytes);
      break;
    case 36:
      ok = parse_hyphenated(text, bytes);
      break;
    case 38:
      ok = text.front() == '{' && text.back() == '}' && parse_hyphenated(text.substr(1, 36), bytes);
      break;
    case 45:
      ok = text.starts_with(kUrnPrefix) && parse_hyphenated(text.substr(9), bytes);
      break;
    default:
      break;
  }
  if (ok) return Uuid(bytes);
  return std::unexpected(diagnose(text));
}

Uuid Uuid::new_v4() {
  std::array<std::uint8_t, 16> bytes{};
  fill_os_random(bytes.data(), bytes.size());
  return v4_from_random(bytes);
}

Uuid Uuid::v4_from_random(std::array<std::uint8_t, 16> bytes) {
  // Replaces the high nibble and keeps the low one: 0xFF becomes 0x4F. In byte 8 only the top two
  // bits change, so 0xFF becomes 0xBF, and 122 random bits remain.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

void Uuid::write_hyphenated(char* out) const {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    // A hyphen precedes bytes 4, 6, 8 and 10, which puts it at text offsets 8, 13, 18 and 23. The
    // caller's buffer must have room for all 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out[pos++] = '-';
    out[pos++] = kHexDigits[bytes_[i] >> 4];
    out[pos++] = kHexDigits[bytes_[i] & 0x0F];
  }
}

std::string Uuid::to_string() const {
  std::string s(kHyphenatedLength, '\0');
  write_hyphenated(s.data());
  return s;
}

std::string Uuid::to_simple_string() const {
  std::string s(kSimpleLength, '\0');
  for (std::size_t i = 0; i < 16; ++i) {
    s[2 * i] = kHexDigits[bytes_[i] >> 4];
    s[2 * i + 1] = kHexDigits[bytes_[i] & 0x0F];
  }
  return s;
}

void fill_os_random(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    // May deliver fewer bytes than requested, so the loop advances `p` and asks for the rest.
    ssize_t n = ::getrandom(p, size, 0);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    // A signal interrupted the call before any byte arrived; trying again is enough. Any other
    // error, or a result of zero, ends the process.
    if (n < 0 && errno == EINTR) continue;
    // Identifiers and codes drawn from a broken source would collide or be guessable; no
    // caller can do anything sensible with fewer random bytes than it asked for.
    std::fputs("velmora: the operating system's random source failed\n", stderr);
    std::abort();
  }
}

}  // namespace velmora::core
