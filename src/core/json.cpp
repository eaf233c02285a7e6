// The JSON reader, writers and message builders declared in json.hpp; not the canonical
// writer, which lives with the digests.
#include "core/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace velmora::core::json {

namespace {

// Reads JSON text into a Value tree or straight into typed fields, and turns values back into text
// and into the wording of errors. The Reader moves one cursor over the text and keeps a nesting
// budget, a flag for a key whose colon is still unread and a flag for a container just opened.
// Containers are driven in a fixed order: begin, then next_key or next_element before a value,
// then end. Errors take their line and column from the cursor when they are made, so where it
// stands at that moment matters. Records can be filled from text or from a parsed Value, following
// the same field table.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kLoneTrailingSurrogate = "lone trailing surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

inline bool is_ws(char c) noexcept { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The longest 64-bit values, such as 18446744073709551615 or -9223372036854775808, take 20
// characters, so the conversion cannot run out of room and its error code is not looked at.
void append_decimal(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_decimal(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
void append_one_of(std::string& out, std::span<const std::string_view> names) {
  auto tick = [&](std::string_view n) {
    out += '`';
    out += n;
    out += '`';
  };
  if (names.size() == 1) {
    tick(names[0]);
  } else if (names.size() == 2) {
    tick(names[0]);
    out += " or ";
    tick(names[1]);
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      tick(names[i]);
    }
  }
}

Error unknown_name(std::string_view what, std::string_view none, std::string_view got,
                   std::span<const std::string_view> expected) {
  std::string m = "unknown ";
  m += what;
  m += " `";
  m += got;
  m += "`, ";
  // append_one_of has no wording for an empty list and would leave "one of " hanging, so that case
  // is answered here with `none`.
  if (expected.empty()) {
    m += none;
  } else {
    m += "expected ";
    append_one_of(m, expected);
  }
  return Error{std::move(m)};
}

// Length of the well-formed UTF-8 sequence starting at s[i] (a byte >= 0x80), or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) noexcept {
  // Goes through unsigned char because plain char may be signed, and a byte such as 0xE2 would
  // then compare as negative.
  auto b = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  const std::size_t n = s.size();
  const unsigned c = b(i);
  // The bounds test comes first, so a sequence cut off by the end of the text counts as malformed
  // and is not read past.
  auto cont = [&](std::size_t k, unsigned lo, unsigned hi) {
    return k < n && b(k) >= lo && b(k) <= hi;
  };
  // Lead bytes 0xC0 and 0xC1 are left out: they could only spell ASCII characters in two bytes.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1, 0x80, 0xBF) ? 2 : 0;
  // A second byte below 0xA0 would be an overlong spelling of a code point under U+0800.
  if (c == 0xE0) return cont(i + 1, 0xA0, 0xBF) && cont(i + 2, 0x80, 0xBF) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
    return cont(i + 1, 0x80, 0xBF) && cont(i + 2, 0x80, 0xBF) ? 3 : 0;
  // A second byte above 0x9F would encode a surrogate, U+D800 to U+DFFF, which is not valid in
  // UTF-8.
  if (c == 0xED) return cont(i + 1, 0x80, 0x9F) && cont(i + 2, 0x80, 0xBF) ? 3 : 0;
  // A second byte below 0x90 would be an overlong spelling of a code point under U+10000.
  if (c == 0xF0)
    return cont(i + 1, 0x90, 0xBF) && cont(i + 2, 0x80, 0xBF) && cont(i + 3, 0x80, 0xBF) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3)
    return cont(i + 1, 0x80, 0xBF) && cont(i + 2, 0x80, 0xBF) && cont(i + 3, 0x80, 0xBF) ? 4 : 0;
  // A second byte above 0x8F would go past U+10FFFF, the last code point.
  if (c == 0xF4)
    return cont(i + 1, 0x80, 0x8F) && cont(i + 2, 0x80, 0xBF) && cont(i + 3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

// Encodes one code point as UTF-8 without checking it; scan_string has already ruled out lone
// surrogates. U+20AC takes the three-byte branch: 0x2, 0x02 and 0x2C give E2 82 AC.
void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal magnitude of a number literal (the power of ten of its leading digit, plus one),
// enough to tell an overflow from an underflow when the conversion reports out of range.
long long literal_magnitude(std::string_view lit) noexcept {
  std::size_t i = 0;
  if (i < lit.size() && lit[i] == '-') ++i;
  long long mag = 0;
  bool nonzero = false;
  long long int_digits = 0;
  // Leading zeros do not count, so "1234.5" gets 4 here and "0.5" leaves the decision to the
  // fraction.
  for (; i < lit.size() && is_digit(lit[i]); ++i) {
    if (lit[i] != '0' || nonzero) {
      nonzero = true;
      ++int_digits;
    }
  }
  if (nonzero) {
    mag = int_digits;
  }
  if (i < lit.size() && lit[i] == '.') {
    ++i;
    long long zeros = 0;
    for (; i < lit.size() && is_digit(lit[i]); ++i) {
      if (!nonzero) {
        if (lit[i] == '0') {
          ++zeros;
        } else {
          nonzero = true;
          // The first nonzero digit after the point fixes the magnitude: "0.0012" has two zeros
          // before it and gives -2, since the value is 0.12 * 10^-2.
          mag = -zeros;
        }
      }
    }
  }
  // A zero stays zero whatever its exponent, so "0e999" must not look like an overflow. The
  // exponent is therefore not read at all.
  if (!nonzero) return LLONG_MIN / 4;
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) neg = lit[i++] == '-';
    long long e = 0;
    // The exponent is capped at a billion while it is read, so a very long run of digits cannot
    // overflow `e`. The cap is far beyond the range of a double.
    for (; i < lit.size() && is_digit(lit[i]); ++i) e = std::min<long long>(e * 10 + (lit[i] - '0'), 1'000'000'000LL);
    mag += neg ? -e : e;
  }
  return mag;
}

// Converts a float literal; out of range is an overflow (error) or an underflow (signed zero).
template <class F>
bool convert_float(std::string_view lit, F& out) noexcept {
  // The literal has already passed parse_number's grammar, so the failure left to handle is a
  // value out of range, which from_chars reports alike for too large and too small.
  auto r = std::from_chars(lit.data(), lit.data() + lit.size(), out);
  if (r.ec == std::errc()) return true;
  // "1e400" has magnitude 401 and is refused; "1e-400" has -399 and falls through to zero.
  if (literal_magnitude(lit) > 0) return false;
  // The sign is kept, so "-1e-400" becomes -0.0.
  out = (!lit.empty() && lit[0] == '-') ? -F(0) : F(0);
  return true;
}

// Splits the shortest scientific text of a finite double into sign, digits and exponent
// (value = 0.d1d2... * 10^point).
struct Digits {
  // For 12.5 the digits are "125", `count` is 3 and `point` is 2. The digits are not meant as a
  // zero-terminated string; use `count`.
  bool negative;
  char digits[24];
  int count;
  int point;
};

// Needs a finite value, which is why callers deal with NaN and infinities first. 12.5 is printed
// as "1.25e+01": the digits are collected without the point, and exponent 1 becomes point 2. Zero
// gives the digit "0" with point 1.
Digits shortest_digits(double v) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  Digits d{};
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') d.digits[d.count++] = *p;
  int exp = 0;
  // from_chars accepts a minus but not a plus, so a plus is stepped over by hand.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exp);
  d.point = exp + 1;
  return d;
}

// Returns true when it has written the whole text, and the caller then has nothing more to do. The
// words are for messages and plain formatting; Writer writes null for such numbers.
bool append_non_finite(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

// Escapes for append_quoted: 0 = as is, 'u' = \u00xx, other = the letter after a backslash.
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  // Every control character starts with the long form; the assignments below then replace those
  // that have a short escape.
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// Applies the key policy to one object, not to the objects inside it. For members b:1, a:2, b:3,
// `keep` changes nothing, `sorted` gives a:2, b:3, and the remaining policy gives b:3, a:2.
void apply_keys(Object& obj, Keys keys) {
  if (keys == Keys::keep || obj.size() < 2) return;
  if (keys == Keys::sorted) {
    std::stable_sort(obj.begin(), obj.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    // Compacts in place: `i` reads and `w` marks the next place to fill. Since `w` never passes
    // `i`, no unread member is overwritten.
    std::size_t w = 0;
    for (std::size_t i = 0; i < obj.size(); ++i) {
      // Of a run of equal keys keep the last, which the stable sort left last.
      if (i + 1 < obj.size() && obj[i + 1].key == obj[i].key) continue;
      // Skipped when both indices agree, so that a member is not moved onto itself.
      if (w != i) obj[w] = std::move(obj[i]);
      ++w;
    }
    obj.resize(w);
    return;
  }
  // last_wins: first place, last value.
  Object out;
  out.reserve(obj.size());
  // Small objects are searched linearly, which spares them a hash table; larger ones use an index
  // so that the work does not grow with the square of the member count.
  if (obj.size() <= 16) {
    for (auto& m : obj) {
      auto it = std::find_if(out.begin(), out.end(), [&](const Member& o) { return o.key == m.key; });
      if (it != out.end())
        it->value = std::move(m.value);
      else
        out.push_back(std::move(m));
    }
  } else {
    // The views point into `out`, which never reallocates (reserved above).
    std::unordered_map<std::string_view, std::size_t> where;
    where.reserve(obj.size());
    for (auto& m : obj) {
      auto it = where.find(m.key);
      if (it != where.end()) {
        // Only the value moves; the key already in `out` stays, so the views in `where` remain
        // good.
        out[it->second].value = std::move(m.value);
      } else {
        // The member is moved first and the view taken from its new home. A short string can keep
        // its characters inside itself, so a view of `m.key` would not follow the move.
        out.push_back(std::move(m));
        where.emplace(out.back().key, out.size() - 1);
      }
    }
  }
  obj = std::move(out);
}

}  // namespace

// ---- Errors ---------------------------------------------------------------------------------

std::string Error::to_string() const {
  // Lines count from 1, so 0 marks an error that has no position.
  if (line == 0) return message;
  std::string s = message;
  s += " at line ";
  append_decimal(s, line);
  s += " column ";
  append_decimal(s, column);
  return s;
}

// The builders from here on fill in the message alone. A Reader adds line and column when it
// passes such an error through its error method; errors from reading a parsed Value stay without
// them.
Error custom(std::string message) { return Error{std::move(message)}; }

Error missing_field(std::string_view name) {
  std::string m = "missing field `";
  m += name;
  m += '`';
  return Error{std::move(m)};
}

Error duplicate_field(std::string_view name) {
  std::string m = "duplicate field `";
  m += name;
  m += '`';
  return Error{std::move(m)};
}

Error invalid_type(std::string_view unexpected, std::string_view expected) {
  std::string m = "invalid type: ";
  m += unexpected;
  m += ", expected ";
  m += expected;
  return Error{std::move(m)};
}

Error invalid_value(std::string_view unexpected, std::string_view expected) {
  std::string m = "invalid value: ";
  m += unexpected;
  m += ", expected ";
  m += expected;
  return Error{std::move(m)};
}

Error invalid_length(std::size_t n, std::string_view expected) {
  std::string m = "invalid length ";
  // The cast picks one overload: size_t may be a different type from both 64-bit integers, which
  // would make the call ambiguous.
  append_decimal(m, static_cast<std::uint64_t>(n));
  m += ", expected ";
  m += expected;
  return Error{std::move(m)};
}

Error unknown_variant(std::string_view got, std::span<const std::string_view> expected) {
  return unknown_name("variant", "there are no variants", got, expected);
}

Error unknown_field(std::string_view got, std::span<const std::string_view> expected) {
  return unknown_name("field", "there are no fields", got, expected);
}

// ---- Value ----------------------------------------------------------------------------------

double Value::to_double() const noexcept {
  // Integers above 2^53 may be rounded to the nearest double. A value that is not a number gives
  // 0, so callers that care must test the kind first.
  switch (kind()) {
    case Kind::u64: return static_cast<double>(as_u64());
    case Kind::i64: return static_cast<double>(as_i64());
    case Kind::f64: return as_f64();
    default: return 0;
  }
}

// Searches from the back, so with repeated keys the last one wins, in line with the policies of
// apply_keys. Gives null for a missing key and also when the value is not an object.
const Value* Value::find(std::string_view key) const noexcept {
  const Object* obj = if_object();
  if (!obj) return nullptr;
  for (auto it = obj->rbegin(); it != obj->rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

bool operator==(const Value& a, const Value& b) noexcept { return a.v_ == b.v_; }

void normalize(Value& v, Keys keys) {
  if (keys == Keys::keep) return;
  if (v.is_array()) {
    for (auto& e : v.as_array()) normalize(e, keys);
  } else if (v.is_object()) {
    // Inner values are put in order before apply_keys moves the members about or drops some of
    // them.
    for (auto& m : v.as_object()) normalize(m.value, keys);
    apply_keys(v.as_object(), keys);
  }
}

Result<Value> parse(std::string_view text, Keys keys) {
  Reader r(text);
  auto v = r.read_value(keys);
  if (!v) return v;
  // Only white space may follow the value, so "1 2" is refused even though "1" was read without
  // trouble.
  if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
  return v;
}

// ---- Describing values ----------------------------------------------------------------------

std::string describe_u64(std::uint64_t v) {
  std::string s = "integer `";
  append_decimal(s, v);
  s += '`';
  return s;
}

std::string describe_i64(std::int64_t v) {
  std::string s = "integer `";
  append_decimal(s, v);
  s += '`';
  return s;
}

std::string describe_f64(double v) {
  std::string s = "floating point `";
  // append_double marks whole numbers as floats, so 3.0 shows as `3.0` and cannot be taken for an
  // integer in a message.
  append_double(s, v);
  s += '`';
  return s;
}

std::string describe_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "string \"";
  s.reserve(s.size() + text.size() + 1);
  auto hex_escape = [&](unsigned cp) {
    s += "\\u{";
    char buf[8];
    int n = 0;
    do {
      buf[n++] = kHex[cp & 0xF];
      cp >>= 4;
    } while (cp);
    while (n) s += buf[--n];
    s += '}';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The `continue` in these cases moves on to the next byte of the outer loop, past the tests
    // below the switch.
    switch (c) {
      case '"': s += "\\\""; continue;
      case '\\': s += "\\\\"; continue;
      case '\n': s += "\\n"; continue;
      case '\r': s += "\\r"; continue;
      case '\t': s += "\\t"; continue;
      case '\0': s += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      hex_escape(c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // C1 control characters U+0080..U+009F.
      hex_escape(static_cast<unsigned char>(text[i + 1]) & 0xFF);
      // The second byte of the pair has been used up by the escape.
      ++i;
    } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // The line and paragraph separators are escaped like the other line breaks, so a quoted
      // string cannot split a message.
      hex_escape(text[i + 2] == '\xA8' ? 0x2028 : 0x2029);
      i += 2;
    } else {
      // Multi-byte characters that need no escape pass through here one byte at a time and come
      // out unchanged.
      s += static_cast<char>(c);
    }
  }
  s += '"';
  return s;
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::u64: return describe_u64(v.as_u64());
    case Kind::i64: return describe_i64(v.as_i64());
    case Kind::f64: return describe_f64(v.as_f64());
    case Kind::string: return describe_string(v.as_string());
    // Containers are named without their contents, which keeps messages short however large the
    // value is.
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "null";
}

// ---- Number text ----------------------------------------------------------------------------

void append_double(std::string& out, double v) {
  if (append_non_finite(out, v)) return;
  const Digits d = shortest_digits(v);
  if (d.negative) out += '-';
  const int k = d.count;
  const int p = d.point;
  // Plain notation while it stays short (up to 16 integer digits, or 5 leading zeros after the
  // point), exponent notation beyond; the text always reads back as a float.
  if (p >= k && p <= 16) {
    // Whole numbers: 1500 has digits "15" and point 4, so two zeros are padded and ".0" added,
    // giving 1500.0.
    out.append(d.digits, k);
    out.append(static_cast<std::size_t>(p - k), '0');
    out += ".0";
  } else if (p > 0 && p <= 16) {
    // The point falls inside the digits: "125" with point 2 gives 12.5.
    out.append(d.digits, p);
    out += '.';
    out.append(d.digits + p, k - p);
  } else if (p > -5 && p <= 0) {
    // Values below 1: 0.00012 has digits "12" and point -3, giving "0.", three zeros and "12". The
    // smallest point accepted is -4, so 1e-5 is written as 0.00001 and 1e-6 goes to the exponent
    // form.
    out += "0.";
    out.append(static_cast<std::size_t>(-p), '0');
    out.append(d.digits, k);
  } else {
    // One digit stands before the point here, so the exponent is one less than `point`: 1e16 has
    // point 17 and is written 1e16, while 1e15 with point 16 still gets plain notation.
    out += d.digits[0];
    if (k > 1) {
      out += '.';
      out.append(d.digits + 1, k - 1);
    }
    out += 'e';
    append_decimal(out, static_cast<std::int64_t>(p - 1));
  }
}

std::string format_double(double v) {
  std::string s;
  append_double(s, v);
  return s;
}

std::string format_double_plain(double v) {
  std::string s;
  if (append_non_finite(s, v)) return s;
  // The shortest digits padded with zeros, not the exact binary expansion that a fixed-format
  // conversion would spell out for large values.
  const Digits d = shortest_digits(v);
  if (d.negative) s += '-';
  const int k = d.count;
  const int p = d.point;
  // The same three layouts as append_double but without the limits on length and without a ".0":
  // 1500.0 gives "1500", and 1e22 gives a 1 followed by 22 zeros.
  if (p <= 0) {
    s += "0.";
    s.append(static_cast<std::size_t>(-p), '0');
    s.append(d.digits, k);
  } else if (p >= k) {
    s.append(d.digits, k);
    s.append(static_cast<std::size_t>(p - k), '0');
  } else {
    s.append(d.digits, p);
    s += '.';
    s.append(d.digits + p, k - p);
  }
  return s;
}

// ---- Writers --------------------------------------------------------------------------------

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  // `run` is the start of the stretch not yet copied. Plain bytes are appended in whole stretches
  // when an escape or the end is reached, and not one by one.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const char e = kEscape[c];
    if (!e) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    out += '\\';
    if (e == 'u') {
      out += "u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += e;
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void Writer::before_value() {
  // The key has already written the comma and indentation, so its value follows on the same line
  // and just clears the flag.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A value at the top level has no neighbours and gets no separator.
  if (open_ == 0) return;
  if (!first_) out_ += ',';
  if (style_ == Style::pretty) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level_) * 2, ' ');
  }
  first_ = false;
}

void Writer::open_container(char bracket) {
  // Must run before the counters change: the comma and indentation in front of the bracket belong
  // to the enclosing container.
  before_value();
  out_ += bracket;
  ++open_;
  ++level_;
  first_ = true;
}

// An empty container closes on the same line: "{}" and "[]" in both styles.
void Writer::close_container(char bracket) {
  --open_;
  --level_;
  // `first_` still being set means that nothing was written inside, so the bracket needs no line
  // of its own.
  if (!first_ && style_ == Style::pretty) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level_) * 2, ' ');
  }
  out_ += bracket;
  // The closed container now counts as a member of the one around it, so what follows there gets a
  // comma.
  first_ = false;
}

void Writer::begin_object() { open_container('{'); }
void Writer::end_object() { close_container('}'); }
void Writer::begin_array() { open_container('['); }
void Writer::end_array() { close_container(']'); }

// Must be followed by exactly one value. The flag set here is what stops before_value from putting
// a comma between the two.
void Writer::key(std::string_view name) {
  before_value();
  append_quoted(out_, name);
  out_ += style_ == Style::pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::number(std::uint64_t n) {
  before_value();
  append_decimal(out_, n);
}

void Writer::number(std::int64_t n) {
  before_value();
  append_decimal(out_, n);
}

void Writer::number(double d) {
  before_value();
  // JSON has no spelling for NaN or the infinities, so they are written as null and will not read
  // back as numbers.
  if (std::isfinite(d))
    append_double(out_, d);
  else
    out_ += "null";
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::null: null(); return;
    case Kind::boolean: boolean(v.as_bool()); return;
    case Kind::u64: number(v.as_u64()); return;
    case Kind::i64: number(v.as_i64()); return;
    case Kind::f64: number(v.as_f64()); return;
    case Kind::string: string(v.as_string()); return;
    case Kind::array:
      begin_array();
      for (const auto& e : v.as_array()) value(e);
      end_array();
      return;
    case Kind::object:
      begin_object();
      // Members go out in stored order, repeated keys included. A caller that wants sorted or
      // unique keys has to normalize the value first.
      for (const auto& m : v.as_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      return;
  }
}

void write(const Value& v, std::string& out, Style style) {
  Writer w(out, style);
  w.value(v);
}

std::string dump(const Value& v, Style style) {
  std::string s;
  write(v, s, style);
  return s;
}

std::string length_text(const Shape& shape) {
  std::string s(shape.expecting);
  s += " with ";
  append_decimal(s, static_cast<std::uint64_t>(shape.fields.size()));
  s += shape.fields.size() == 1 ? " element" : " elements";
  return s;
}

// ---- Reader: positions and white space ------------------------------------------------------

namespace {
Error at(Error e, std::string_view text, std::size_t index) {
  // An error that already has a position keeps it, so passing it up through outer readers does not
  // move it away from where the problem was found.
  if (e.has_position()) return e;
  // peek_error asks for one byte past the cursor, which at the end of the text would lie outside
  // it.
  index = std::min(index, text.size());
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  e.line = line;
  // Columns count bytes, not characters. As `index` is the number of bytes consumed, the result is
  // the 1-based column of the last one.
  e.column = index - line_start;
  return e;
}
}  // namespace

Error Reader::error(Error e) const { return at(std::move(e), text_, pos_); }
Error Reader::error(std::string_view message) const {
  return at(Error{std::string(message)}, text_, pos_);
}
Error Reader::peek_error(std::string_view message) const {
  // Blames the byte about to be read, where error blames the one just consumed. In "[1 2]" the
  // cursor stands at index 3 when the comma is missed, which reports column 4, the place of the 2.
  return at(Error{std::string(message)}, text_, pos_ + 1);
}

void Reader::skip_ws() noexcept {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

bool Reader::take_colon_if_pending(Error& err) {
  if (!colon_pending_) return true;
  // next_key leaves the colon unread and sets this flag, so the check happens when the value is
  // asked for. It is cleared first, so one colon cannot be demanded twice.
  colon_pending_ = false;
  skip_ws();
  if (pos_ == text_.size()) {
    err = peek_error(kEofObject);
    return false;
  }
  if (text_[pos_] != ':') {
    err = peek_error(kExpectedColon);
    return false;
  }
  ++pos_;
  return true;
}

// Returns the first byte of the next value without consuming it. The value readers start here,
// which makes this the one place where a pending colon and leading white space are dealt with for
// them.
Result<char> Reader::peek_value() {
  Error err;
  if (!take_colon_if_pending(err)) return std::unexpected(std::move(err));
  // A value inside a container has been reached, so the next call for a key or an element must
  // find a comma. The begin methods set the flag again after this call.
  fresh_ = false;
  skip_ws();
  if (pos_ == text_.size()) return std::unexpected(peek_error(kEofValue));
  return text_[pos_];
}

Status Reader::finish() {
  skip_ws();
  if (pos_ != text_.size()) return std::unexpected(peek_error(kTrailingCharacters));
  return {};
}

Status Reader::enter() {
  // The check comes before the bracket is consumed, so the error points at the bracket.
  if (--depth_left_ == 0) {
    // Undoes the decrement, so a refused container leaves the budget as it was.
    ++depth_left_;
    return std::unexpected(peek_error(kRecursionLimit));
  }
  return {};
}

// ---- Reader: tokens -------------------------------------------------------------------------

Status Reader::parse_ident(std::string_view rest) {
  // The caller has consumed the first letter and passes the rest. What comes after the word is not
  // looked at: in "nullx" the x is left for the next check to refuse.
  for (char expected : rest) {
    if (pos_ == text_.size()) return std::unexpected(error(kEofValue));
    // Steps over the byte before comparing, so the error column is that of the wrong letter.
    if (text_[pos_++] != expected) return std::unexpected(error(kExpectedIdent));
  }
  return {};
}

// Starts just after the opening quote and ends just after the closing one. With a null `out` the
// string is checked in full, escapes and UTF-8 included, but nothing is stored.
Status Reader::scan_string(std::string* out) {
  const std::size_t n = text_.size();
  const char* s = text_.data();
  for (;;) {
    const std::size_t start = pos_;
    // Runs over everything that can be copied as it stands. It stops at a quote, a backslash, a
    // control character or malformed UTF-8, and the code below finds out which.
    while (pos_ < n) {
      const auto c = static_cast<unsigned char>(s[pos_]);
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
        ++pos_;
      } else if (c >= 0x80) {
        const std::size_t len = utf8_sequence(text_, pos_);
        if (len == 0) break;
        pos_ += len;
      } else {
        break;
      }
    }
    if (out) out->append(s + start, pos_ - start);
    if (pos_ == n) return std::unexpected(error(kEofString));
    const auto c = static_cast<unsigned char>(s[pos_]);
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c >= 0x80) {
      // Steps onto the bad byte so that the error column names it.
      ++pos_;
      return std::unexpected(error(kInvalidUnicode));
    }
    if (c < 0x20) {
      ++pos_;
      return std::unexpected(error(kControlCharacter));
    }
    // A backslash escape.
    ++pos_;
    if (pos_ == n) return std::unexpected(error(kEofString));
    const char e = s[pos_++];
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return std::unexpected(error(kInvalidEscape));
    }
    if (e != 'u') {
      if (out) *out += plain;
      continue;
    }
    auto hex4 = [&]() -> Result<char32_t> {
      if (n - pos_ < 4) {
        // The cursor goes to the end so that the error is reported there and not in the middle of
        // the cut-off escape.
        pos_ = n;
        return std::unexpected(error(kEofString));
      }
      char32_t v = 0;
      bool ok = true;
      // All four characters are read before the verdict, so an invalid digit is reported at the
      // end of the escape, wherever in it the digit stood.
      for (int k = 0; k < 4; ++k) {
        const int h = hex_value(s[pos_ + k]);
        if (h < 0) ok = false;
        v = (v << 4) | static_cast<char32_t>(h < 0 ? 0 : h);
      }
      pos_ += 4;
      if (!ok) return std::unexpected(error(kInvalidEscape));
      return v;
    };
    auto first = hex4();
    if (!first) return std::unexpected(std::move(first.error()));
    char32_t cp = *first;
    // A trailing surrogate is legal only as the second half of a pair, which is read further down.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error(kLoneTrailingSurrogate));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A leading surrogate must be followed at once by the escape of a trailing one.
      for (char want : {'\\', 'u'}) {
        if (pos_ == n) return std::unexpected(error(kEofString));
        if (s[pos_++] != want) return std::unexpected(error(kUnexpectedEndOfHexEscape));
      }
      auto second = hex4();
      if (!second) return std::unexpected(std::move(second.error()));
      if (*second < 0xDC00 || *second > 0xDFFF)
        return std::unexpected(error(kLoneLeadingSurrogate));
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
    }
    if (out) append_code_point(*out, cp);
  }
}

// Expects the cursor on a minus or a digit. Integers are gathered exactly in `sig`, and the text
// is converted as a float when it has a fraction or an exponent or does not fit a 64-bit integer.
Result<Value> Reader::parse_number() {
  const std::size_t n = text_.size();
  const char* s = text_.data();
  const std::size_t start = pos_;
  bool negative = false;
  if (s[pos_] == '-') {
    negative = true;
    ++pos_;
    if (pos_ == n) return std::unexpected(error(kEofValue));
  }
  std::uint64_t sig = 0;
  bool overflow = false;
  if (s[pos_] == '0') {
    ++pos_;
    // A leading zero must stand alone, so "012" is refused at the 1.
    if (pos_ < n && is_digit(s[pos_])) return std::unexpected(peek_error(kInvalidNumber));
  } else if (is_digit(s[pos_])) {
    while (pos_ < n && is_digit(s[pos_])) {
      const unsigned d = static_cast<unsigned>(s[pos_] - '0');
      if (!overflow) {
        // Tests whether sig * 10 + d would pass the maximum without computing it. With `sig` at
        // 1844674407370955161, a 5 still fits and a 6 does not.
        if (sig > (UINT64_MAX - d) / 10)
          overflow = true;
        else
          sig = sig * 10 + d;
      }
      // After an overflow the digits are still consumed, because the float conversion needs the
      // whole literal.
      ++pos_;
    }
  } else {
    ++pos_;
    return std::unexpected(error(kInvalidNumber));
  }
  bool is_float = overflow;
  if (pos_ < n && s[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ == n) return std::unexpected(peek_error(kEofValue));
    if (!is_digit(s[pos_])) return std::unexpected(peek_error(kInvalidNumber));
    while (pos_ < n && is_digit(s[pos_])) ++pos_;
  }
  if (pos_ < n && (s[pos_] == 'e' || s[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < n && (s[pos_] == '+' || s[pos_] == '-')) ++pos_;
    if (pos_ == n) return std::unexpected(error(kEofValue));
    if (!is_digit(s[pos_])) {
      ++pos_;
      return std::unexpected(error(kInvalidNumber));
    }
    while (pos_ < n && is_digit(s[pos_])) ++pos_;
  }
  if (!is_float) {
    if (!negative) return Value(sig);
    // "-0" has no integer form of its own: it is the float -0.0.
    if (sig == 0) return Value(-0.0);
    // Negative integers reach down to -2^63. Subtracting in unsigned arithmetic covers that last
    // value too, where negating a signed number would overflow. A lower one, such as
    // -9223372036854775809, goes on to the float path.
    if (sig <= (std::uint64_t{1} << 63))
      return Value(static_cast<std::int64_t>(std::uint64_t{0} - sig));
  }
  double d = 0;
  if (!convert_float(text_.substr(start, pos_ - start), d))
    return std::unexpected(error(kNumberOutOfRange));
  return Value(d);
}

// ---- Reader: whole values -------------------------------------------------------------------

Status Reader::parse_any(Value* out, Keys keys) {
  // One routine serves both building and skipping. A null `out` runs the same syntax checks and
  // stores nothing, so skipped text is held to the same grammar.
  auto c = peek_value();
  if (!c) return std::unexpected(std::move(c.error()));
  switch (*c) {
    case 'n':
      ++pos_;
      if (auto s = parse_ident("ull"); !s) return s;
      if (out) *out = Value();
      return {};
    case 't':
      ++pos_;
      if (auto s = parse_ident("rue"); !s) return s;
      if (out) *out = Value(true);
      return {};
    case 'f':
      ++pos_;
      if (auto s = parse_ident("alse"); !s) return s;
      if (out) *out = Value(false);
      return {};
    case '"': {
      ++pos_;
      if (!out) return scan_string(nullptr);
      std::string str;
      if (auto s = scan_string(&str); !s) return s;
      *out = Value(std::move(str));
      return {};
    }
    case '[': return parse_array(out, keys);
    case '{': return parse_object(out, keys);
    default:
      // A number is returned as soon as its grammar ends; whatever follows it is left for the
      // enclosing container or finish to judge.
      if (*c == '-' || is_digit(*c)) {
        auto num = parse_number();
        if (!num) return std::unexpected(std::move(num.error()));
        if (out) *out = *num;
        return {};
      }
      return std::unexpected(peek_error(kExpectedValue));
  }
}

Status Reader::parse_array(Value* out, Keys keys) {
  if (auto s = enter(); !s) return s;
  ++pos_;
  const std::size_t n = text_.size();
  Array arr;
  skip_ws();
  if (pos_ == n) return std::unexpected(peek_error(kEofList));
  if (text_[pos_] != ']') {
    for (;;) {
      if (out) {
        arr.emplace_back();
        // The element is parsed in place. Nested arrays build their own storage, so `arr` does not
        // grow while this pointer is in use.
        if (auto s = parse_any(&arr.back(), keys); !s) return s;
      } else if (auto s = parse_any(nullptr, keys); !s) {
        return s;
      }
      skip_ws();
      if (pos_ == n) return std::unexpected(peek_error(kEofList));
      const char c = text_[pos_];
      if (c == ']') break;
      if (c != ',') return std::unexpected(peek_error(kExpectedListCommaOrEnd));
      ++pos_;
      skip_ws();
      // After a comma another element is due, so the end of text here is a missing value and not
      // an unfinished list, and "[1,]" gets its own message.
      if (pos_ == n) return std::unexpected(peek_error(kEofValue));
      if (text_[pos_] == ']') return std::unexpected(peek_error(kTrailingComma));
    }
  }
  ++pos_;
  leave();
  if (out) *out = Value(std::move(arr));
  return {};
}

Status Reader::parse_object(Value* out, Keys keys) {
  if (auto s = enter(); !s) return s;
  ++pos_;
  const std::size_t n = text_.size();
  Object obj;
  skip_ws();
  if (pos_ == n) return std::unexpected(peek_error(kEofObject));
  if (text_[pos_] != '}') {
    if (text_[pos_] != '"') return std::unexpected(peek_error(kKeyMustBeString));
    for (;;) {
      // On entry the cursor is known to be on a quote: the check before the loop covers the first
      // key, and the one at the bottom covers those after it.
      ++pos_;  // the key's opening quote
      Member* m = nullptr;
      if (out) {
        // The pointer stays good until the next member is added, which is after this member's
        // value has been read.
        m = &obj.emplace_back();
        if (auto s = scan_string(&m->key); !s) return s;
      } else if (auto s = scan_string(nullptr); !s) {
        return s;
      }
      skip_ws();
      if (pos_ == n) return std::unexpected(peek_error(kEofObject));
      if (text_[pos_] != ':') return std::unexpected(peek_error(kExpectedColon));
      ++pos_;
      if (auto s = parse_any(m ? &m->value : nullptr, keys); !s) return s;
      skip_ws();
      if (pos_ == n) return std::unexpected(peek_error(kEofObject));
      const char c = text_[pos_];
      if (c == '}') break;
      if (c != ',') return std::unexpected(peek_error(kExpectedObjectCommaOrEnd));
      ++pos_;
      skip_ws();
      if (pos_ == n) return std::unexpected(peek_error(kEofValue));
      if (text_[pos_] == '}') return std::unexpected(peek_error(kTrailingComma));
      if (text_[pos_] != '"') return std::unexpected(peek_error(kKeyMustBeString));
    }
  }
  ++pos_;
  leave();
  if (out) {
    // Runs once the object is complete. Objects nested in its values have been through the same
    // step in their own calls.
    apply_keys(obj, keys);
    *out = Value(std::move(obj));
  }
  return {};
}

Result<Value> Reader::read_value(Keys keys) {
  Value v;
  if (auto s = parse_any(&v, keys); !s) return std::unexpected(std::move(s.error()));
  return v;
}

// Strings, numbers and nesting are still checked, so a malformed value fails even when nobody
// wants it. Repeated keys inside it go unnoticed.
Status Reader::skip_value() { return parse_any(nullptr, Keys::keep); }

Result<Value> Reader::read_embedded_value(Keys keys) {
  if (embedded_ == Embedded::enclosing_depth) return read_value(keys);
  const int outer = depth_left_;
  // The embedded value gets a budget of its own. As enter refuses when the count reaches 0, 127
  // nested containers are accepted and the 128th is not.
  depth_left_ = 128;
  Value v;
  auto s = parse_any(&v, keys);
  // Restored before the result is looked at, so the outer budget comes back after a failure as
  // well.
  depth_left_ = outer;
  if (!s) return std::unexpected(std::move(s.error()));
  return v;
}

// On false the cursor is left at the start of the value, with any pending colon already consumed,
// so a typed read can follow directly. A word that starts with n but is not null is an error, not
// a false.
Result<bool> Reader::take_null() {
  auto c = peek_value();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c != 'n') return false;
  ++pos_;
  if (auto s = parse_ident("ull"); !s) return std::unexpected(std::move(s.error()));
  return true;
}

// ---- Reader: typed scalars ------------------------------------------------------------------

Error Reader::invalid_type(std::string_view expected) {
  // Reads a scalar in order to quote it in the message, so the position comes after the value. A
  // syntax error inside it is returned in place of the type error. Containers are named from their
  // bracket alone and are not consumed.
  auto c = peek_value();
  if (!c) return std::move(c.error());
  std::string unexpected;
  switch (*c) {
    case 'n':
      ++pos_;
      if (auto s = parse_ident("ull"); !s) return std::move(s.error());
      unexpected = "null";
      break;
    case 't':
      ++pos_;
      if (auto s = parse_ident("rue"); !s) return std::move(s.error());
      unexpected = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (auto s = parse_ident("alse"); !s) return std::move(s.error());
      unexpected = "boolean `false`";
      break;
    case '"': {
      ++pos_;
      std::string str;
      if (auto s = scan_string(&str); !s) return std::move(s.error());
      unexpected = describe_string(str);
      break;
    }
    case '[': unexpected = "sequence"; break;
    case '{': unexpected = "map"; break;
    default:
      if (*c == '-' || is_digit(*c)) {
        auto num = parse_number();
        if (!num) return std::move(num.error());
        unexpected = describe(*num);
        break;
      }
      return peek_error(kExpectedValue);
  }
  // The qualifier is needed because this method hides the free function of the same name.
  return error(json::invalid_type(unexpected, expected));
}

Result<bool> Reader::read_bool(std::string_view expected) {
  auto c = peek_value();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c == 't' || *c == 'f') {
    ++pos_;
    if (auto s = parse_ident(*c == 't' ? "rue" : "alse"); !s)
      return std::unexpected(std::move(s.error()));
    // `c` still holds the first letter, which tells the two words apart.
    return *c == 't';
  }
  return std::unexpected(invalid_type(expected));
}

Status Reader::read_string(std::string& out, std::string_view expected) {
  auto c = peek_value();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c != '"') return std::unexpected(invalid_type(expected));
  ++pos_;
  // The buffer may hold text from an earlier call, and scan_string only appends.
  out.clear();
  return scan_string(&out);
}

Result<std::string> Reader::read_string(std::string_view expected) {
  std::string s;
  if (auto st = read_string(s, expected); !st) return std::unexpected(std::move(st.error()));
  return s;
}

Status Reader::read_optional_string(std::optional<std::string>& out, std::string_view expected) {
  auto is_null = take_null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) {
    out.reset();
    return {};
  }
  // Read into a local first, so a failure leaves the caller's value as it was.
  std::string s;
  if (auto st = read_string(s, expected); !st) return st;
  out = std::move(s);
  return {};
}

Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  auto c = peek_value();
  if (!c) return std::unexpected(std::move(c.error()));
  // Anything but a number is a type error, described from the text. Numbers are parsed before
  // being judged, so the message can quote them.
  if (*c != '-' && !is_digit(*c)) return std::unexpected(invalid_type(expected));
  auto num = parse_number();
  if (!num) return std::unexpected(std::move(num.error()));
  if (num->is_u64()) {
    if (num->as_u64() <= max) return num->as_u64();
    // An integer out of range is an invalid value, while a float is an invalid type. With a
    // maximum of 255, 300 is refused as integer `300` and 3.0 as floating point `3.0`; "-0" also
    // counts as a float.
    return std::unexpected(error(invalid_value(describe_u64(num->as_u64()), expected)));
  }
  if (num->is_i64())
    return std::unexpected(error(invalid_value(describe_i64(num->as_i64()), expected)));
  return std::unexpected(error(json::invalid_type(describe_f64(num->as_f64()), expected)));
}

Result<std::int64_t> Reader::read_signed(std::int64_t min, std::int64_t max,
                                         std::string_view expected) {
  auto c = peek_value();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c != '-' && !is_digit(*c)) return std::unexpected(invalid_type(expected));
  auto num = parse_number();
  if (!num) return std::unexpected(std::move(num.error()));
  if (num->is_u64()) {
    // The sign of `max` is tested before the cast, which would turn a negative limit into a huge
    // unsigned one and let large values through.
    if (max >= 0 && num->as_u64() <= static_cast<std::uint64_t>(max))
      return static_cast<std::int64_t>(num->as_u64());
    return std::unexpected(error(invalid_value(describe_u64(num->as_u64()), expected)));
  }
  if (num->is_i64()) {
    if (num->as_i64() >= min && num->as_i64() <= max) return num->as_i64();
    return std::unexpected(error(invalid_value(describe_i64(num->as_i64()), expected)));
  }
  return std::unexpected(error(json::invalid_type(describe_f64(num->as_f64()), expected)));
}

Result<std::uint32_t> Reader::read_u32() {
  auto v = read_unsigned(UINT32_MAX, "u32");
  if (!v) return std::unexpected(std::move(v.error()));
  // Cannot lose bits, because read_unsigned has kept the value within the 32-bit range.
  return static_cast<std::uint32_t>(*v);
}

Result<std::uint8_t> Reader::read_u8() {
  auto v = read_unsigned(UINT8_MAX, "u8");
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::uint8_t>(*v);
}

Result<std::int32_t> Reader::read_i32() {
  auto v = read_signed(INT32_MIN, INT32_MAX, "i32");
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::int32_t>(*v);
}

Result<double> Reader::read_f64(std::string_view expected) {
  auto c = peek_value();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c != '-' && !is_digit(*c)) return std::unexpected(invalid_type(expected));
  auto num = parse_number();
  if (!num) return std::unexpected(std::move(num.error()));
  // Integers are accepted as well and converted, so 3 reads as 3.0.
  return num->to_double();
}

Result<float> Reader::read_f32(std::string_view expected) {
  auto c = peek_value();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c != '-' && !is_digit(*c)) return std::unexpected(invalid_type(expected));
  // Taken after peek_value has passed the colon and white space, so the text from here to the
  // cursor after parsing is exactly the literal.
  const std::size_t start = pos_;
  auto num = parse_number();
  if (!num) return std::unexpected(std::move(num.error()));
  if (num->is_u64()) return static_cast<float>(num->as_u64());
  if (num->is_i64()) return static_cast<float>(num->as_i64());
  // Read the literal itself at 32-bit precision: rounding through a double first could round
  // twice and land on the wrong float.
  float f = 0;
  // A literal such as 1e39 fits a double but not a float, so it gets past parse_number and is
  // refused here.
  if (!convert_float(text_.substr(start, pos_ - start), f))
    return std::unexpected(error(kNumberOutOfRange));
  return f;
}

Result<std::size_t> Reader::read_variant(std::span<const std::string_view> names, std::string_view expected) {
  // Returns the number of names when there is no match, an index that no name can have.
  auto match = [&](std::string_view name) -> std::size_t {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return names.size();
  };
  auto c = peek_value();
  if (!c) return std::unexpected(std::move(c.error()));
  std::string name;
  // Two spellings are accepted: the bare name, or an object with that name as its single key and
  // null as its value.
  if (*c == '"') {
    ++pos_;
    if (auto s = scan_string(&name); !s) return std::unexpected(std::move(s.error()));
    const std::size_t i = match(name);
    if (i == names.size()) return std::unexpected(error(unknown_variant(name, names)));
    return i;
  }
  if (*c != '{') {
    if (!expected.empty()) return std::unexpected(invalid_type(expected));
    return std::unexpected(peek_error(kExpectedValue));
  }
  if (auto s = enter(); !s) return std::unexpected(std::move(s.error()));
  ++pos_;
  auto k = peek_value();
  if (!k) return std::unexpected(std::move(k.error()));
  if (*k != '"') return std::unexpected(invalid_type("variant identifier"));
  ++pos_;
  if (auto s = scan_string(&name); !s) return std::unexpected(std::move(s.error()));
  const std::size_t i = match(name);
  if (i == names.size()) return std::unexpected(error(unknown_variant(name, names)));
  // The colon is left for take_null, whose peek_value consumes it, as with the keys from next_key.
  colon_pending_ = true;
  auto isnull = take_null();
  if (!isnull) return std::unexpected(std::move(isnull.error()));
  if (!*isnull) return std::unexpected(invalid_type("unit"));
  skip_ws();
  if (pos_ == text_.size()) return std::unexpected(error(kEofObject));
  // A comma fails here too, so a second key is not possible.
  if (text_[pos_] != '}') return std::unexpected(error(kExpectedValue));
  ++pos_;
  leave();
  return i;
}

// ---- Reader: containers ---------------------------------------------------------------------

Status Reader::begin_object(std::string_view expected) {
  auto c = peek_value();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c != '{') return std::unexpected(invalid_type(expected));
  // Comes after the type check, so a value of the wrong kind costs no depth. The matching leave is
  // in end_object.
  if (auto s = enter(); !s) return s;
  ++pos_;
  // Set last, since peek_value has just cleared it. It tells next_key that the first key comes
  // without a comma.
  fresh_ = true;
  return {};
}

// Gives false at the closing brace without consuming it, so end_object must still be called. After
// true, the value must be read or skipped before the next call.
Result<bool> Reader::next_key(std::string& key) {
  skip_ws();
  if (pos_ == text_.size()) return std::unexpected(peek_error(kEofObject));
  char c = text_[pos_];
  if (c == '}') {
    fresh_ = false;
    return false;
  }
  if (fresh_) {
    fresh_ = false;
    if (c != '"') return std::unexpected(peek_error(kKeyMustBeString));
  } else if (c == ',') {
    ++pos_;
    skip_ws();
    if (pos_ == text_.size()) return std::unexpected(peek_error(kEofValue));
    c = text_[pos_];
    if (c == '}') return std::unexpected(peek_error(kTrailingComma));
    if (c != '"') return std::unexpected(peek_error(kKeyMustBeString));
  } else {
    return std::unexpected(peek_error(kExpectedObjectCommaOrEnd));
  }
  ++pos_;
  key.clear();
  if (auto s = scan_string(&key); !s) return std::unexpected(std::move(s.error()));
  // Reading the colon is put off until the value is read, so a caller can first refuse the key
  // itself.
  colon_pending_ = true;
  return true;
}

Status Reader::end_object() {
  skip_ws();
  if (pos_ == text_.size()) return std::unexpected(peek_error(kEofObject));
  const char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    leave();
    fresh_ = false;
    return {};
  }
  // A comma is called trailing here because the caller has declared the object finished.
  return std::unexpected(peek_error(c == ',' ? kTrailingComma : kTrailingCharacters));
}

Status Reader::begin_array(std::string_view expected) {
  auto c = peek_value();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c != '[') return std::unexpected(invalid_type(expected));
  if (auto s = enter(); !s) return s;
  ++pos_;
  fresh_ = true;
  return {};
}

// Like next_key, leaves the closing bracket for end_array, so calling it again at the end gives
// false again. For "[1,2]" the first call uses up the fresh flag, the second takes the comma and
// the third sees the bracket.
Result<bool> Reader::next_element() {
  skip_ws();
  if (pos_ == text_.size()) return std::unexpected(peek_error(kEofList));
  const char c = text_[pos_];
  if (c == ']') {
    fresh_ = false;
    return false;
  }
  if (fresh_) {
    fresh_ = false;
    return true;
  }
  if (c != ',') return std::unexpected(peek_error(kExpectedListCommaOrEnd));
  ++pos_;
  skip_ws();
  if (pos_ == text_.size()) return std::unexpected(peek_error(kEofValue));
  if (text_[pos_] == ']') return std::unexpected(peek_error(kTrailingComma));
  return true;
}

Status Reader::end_array() {
  skip_ws();
  if (pos_ == text_.size()) return std::unexpected(peek_error(kEofList));
  const char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    leave();
    fresh_ = false;
    return {};
  }
  // Looks past the comma to tell "[1,]" from an array with more elements than the caller reads;
  // the latter is reported as trailing characters.
  if (c == ',') {
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']')
      return std::unexpected(peek_error(kTrailingComma));
  }
  return std::unexpected(peek_error(kTrailingCharacters));
}

// ---- Records --------------------------------------------------------------------------------

namespace {

// Which fields a record has met so far, without a heap allocation for the usual sizes.
class SeenSet {
 public:
  // Up to 256 fields fit the four 64-bit words; beyond that the vector is used, and its being
  // non-empty is the sign of that mode. Index 70 is bit 6 of word 1.
  explicit SeenSet(std::size_t n) : big_(n > 256 ? n : 0, false) {}
  bool test(std::size_t i) const {
    return big_.empty() ? (bits_[i / 64] >> (i % 64)) & 1 : static_cast<bool>(big_[i]);
  }
  void set(std::size_t i) {
    if (big_.empty())
      bits_[i / 64] |= std::uint64_t{1} << (i % 64);
    else
      big_[i] = true;
  }

 private:
  std::array<std::uint64_t, 4> bits_{};
  std::vector<bool> big_;
};

// Returns the number of fields when the name is unknown, which callers compare against.
std::size_t field_index(const Shape& shape, std::string_view name) {
  for (std::size_t i = 0; i < shape.fields.size(); ++i)
    if (shape.fields[i].name == name) return i;
  return shape.fields.size();
}

Error unknown_field_of(const Shape& shape, std::string_view name) {
  std::vector<std::string_view> names;
  names.reserve(shape.fields.size());
  for (const auto& f : shape.fields) names.push_back(f.name);
  return unknown_field(name, names);
}

}  // namespace

// Fills a record from an object, matched by name, or from an array, matched by position. `fn` gets
// the field's index and must consume exactly one value from the reader.
Status Reader::read_struct_impl(const Shape& shape, FieldFn fn, void* ctx) {
  auto c = peek_value();
  if (!c) return std::unexpected(std::move(c.error()));
  const std::size_t count = shape.fields.size();
  if (*c == '{') {
    if (auto s = enter(); !s) return s;
    ++pos_;
    fresh_ = true;
    SeenSet seen(count);
    std::string key;
    for (;;) {
      auto more = next_key(key);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      const std::size_t i = field_index(shape, key);
      if (i == count) {
        if (shape.deny_unknown) return std::unexpected(error(unknown_field_of(shape, key)));
        // The key's colon is still unread here; skip_value takes it on its way to the value.
        if (auto s = skip_value(); !s) return s;
        continue;
      }
      if (seen.test(i)) {
        // Moves up to the colon, so the duplicate is reported there.
        skip_ws();
        return std::unexpected(error(duplicate_field(shape.fields[i].name)));
      }
      seen.set(i);
      Error err;
      // The colon is taken before the callback runs, so a fault in it is reported ahead of
      // anything the callback does.
      if (!take_colon_if_pending(err)) return std::unexpected(std::move(err));
      // error leaves an existing position alone, so this places only errors that the callback made
      // without one.
      if (auto s = fn(ctx, i, *this); !s) return std::unexpected(error(std::move(s.error())));
    }
    if (auto s = end_object(); !s) return s;
    // Checked after the closing brace, so the error points there. If several required fields are
    // absent, the first in table order is named.
    for (std::size_t i = 0; i < count; ++i)
      if (shape.fields[i].required && !seen.test(i))
        return std::unexpected(error(missing_field(shape.fields[i].name)));
    return {};
  }
  if (*c == '[') {
    if (auto s = enter(); !s) return s;
    ++pos_;
    fresh_ = true;
    for (std::size_t i = 0; i < count; ++i) {
      auto more = next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      // The bracket stays unread, so the remaining turns of the loop end up here as well: either
      // all of them have a default, or the first without one fails the read.
      if (!*more) {
        if (shape.fields[i].seq_default) continue;
        // The bracket is consumed before the length error is made, which places that error at the
        // end of the array.
        if (auto s = end_array(); !s) return s;
        return std::unexpected(error(invalid_length(i, length_text(shape))));
      }
      if (auto s = fn(ctx, i, *this); !s) return std::unexpected(error(std::move(s.error())));
    }
    // Also refuses elements beyond the last field.
    return end_array();
  }
  return std::unexpected(invalid_type(shape.expecting));
}

// ---- Reading from a parsed value ------------------------------------------------------------

Result<bool> to_bool(const Value& v, std::string_view expected) {
  if (v.is_bool()) return v.as_bool();
  return std::unexpected(invalid_type(describe(v), expected));
}

Result<std::string_view> to_string(const Value& v, std::string_view expected) {
  // This is a view and not a copy, so the value must outlive its use.
  if (v.is_string()) return std::string_view(v.as_string());
  return std::unexpected(invalid_type(describe(v), expected));
}

Result<std::uint64_t> to_unsigned(const Value& v, std::uint64_t max, std::string_view expected) {
  if (v.is_u64()) {
    if (v.as_u64() <= max) return v.as_u64();
    return std::unexpected(invalid_value(describe(v), expected));
  }
  // Follows the split made by read_unsigned: a negative integer is a bad value, while a float or
  // any other kind is a bad type.
  if (v.is_i64()) return std::unexpected(invalid_value(describe(v), expected));
  return std::unexpected(invalid_type(describe(v), expected));
}

Result<std::int64_t> to_signed(const Value& v, std::int64_t min, std::int64_t max,
                               std::string_view expected) {
  if (v.is_u64()) {
    // The same guard as in read_signed: a negative `max` must not reach the unsigned cast.
    if (max >= 0 && v.as_u64() <= static_cast<std::uint64_t>(max))
      return static_cast<std::int64_t>(v.as_u64());
    return std::unexpected(invalid_value(describe(v), expected));
  }
  if (v.is_i64()) {
    if (v.as_i64() >= min && v.as_i64() <= max) return v.as_i64();
    return std::unexpected(invalid_value(describe(v), expected));
  }
  return std::unexpected(invalid_type(describe(v), expected));
}

Result<double> to_f64(const Value& v, std::string_view expected) {
  if (v.is_number()) return v.to_double();
  return std::unexpected(invalid_type(describe(v), expected));
}

Result<std::size_t> to_variant(const Value& v, std::span<const std::string_view> names) {
  auto match = [&](std::string_view name) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return std::unexpected(unknown_variant(name, names));
  };
  if (v.is_string()) return match(v.as_string());
  if (v.is_object()) {
    const Object& obj = v.as_object();
    // An object stands for a variant only with one key; none or several leave the choice open.
    if (obj.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
    auto i = match(obj[0].key);
    if (!i) return i;
    const Value& unit = obj[0].value;
    // An empty object is taken as "no content" as well as null.
    if (unit.is_null() || (unit.is_object() && unit.as_object().empty())) return i;
    return std::unexpected(invalid_type(describe(unit), "unit"));
  }
  return std::unexpected(invalid_type(describe(v), "string or map"));
}

// The counterpart of the Reader's method for a value already parsed. Its errors carry no position,
// since the text is no longer at hand.
Status detail::read_struct_impl(const Value& v, const Shape& shape, ValueFieldFn fn, void* ctx) {
  const std::size_t count = shape.fields.size();
  if (const Object* obj = v.if_object()) {
    SeenSet seen(count);
    for (const Member& m : *obj) {
      const std::size_t i = field_index(shape, m.key);
      if (i == count) {
        if (shape.deny_unknown) return std::unexpected(unknown_field_of(shape, m.key));
        continue;
      }
      // Repeated keys can turn up only if the value still holds them; after sorting or last-wins
      // handling they are gone.
      if (seen.test(i)) return std::unexpected(duplicate_field(shape.fields[i].name));
      seen.set(i);
      if (auto s = fn(ctx, i, m.value); !s) return s;
    }
    for (std::size_t i = 0; i < count; ++i)
      if (shape.fields[i].required && !seen.test(i))
        return std::unexpected(missing_field(shape.fields[i].name));
    return {};
  }
  if (const Array* arr = v.if_array()) {
    for (std::size_t i = 0; i < count; ++i) {
      if (i >= arr->size()) {
        // Goes on to the next field, so a short array is accepted when the fields it lacks have a
        // default.
        if (shape.fields[i].seq_default) continue;
        return std::unexpected(invalid_length(i, length_text(shape)));
      }
      if (auto s = fn(ctx, i, (*arr)[i]); !s) return s;
    }
    // Extra elements are noticed only after the known fields have been read, so a fault in one of
    // those is reported first. Three elements for two fields give "invalid length 3, expected 2
    // elements in sequence".
    if (arr->size() > count) {
      std::string expected;
      append_decimal(expected, static_cast<std::uint64_t>(count));
      expected += count == 1 ? " element in sequence" : " elements in sequence";
      return std::unexpected(invalid_length(arr->size(), expected));
    }
    return {};
  }
  return std::unexpected(invalid_type(describe(v), shape.expecting));
}

}  // namespace velmora::core::json
