// The basic URL parser for special schemes, reduced to what has no base URL and no state
// override, and the host parser with its IPv4, IPv6 and domain (IDNA) forms.
#include "net/web_url.hpp"

#include <unicode/uidna.h>

#include <charconv>
#include <vector>

#include "core/unicode.hpp"

namespace velmora::net {
namespace {

// These helpers compare plain char ranges instead of calling <cctype>, so the locale cannot change
// a result, and a byte of 0x80 or above is outside the ranges whether char is signed or not.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked c with is_ascii_hex: any other byte falls through to the last line
// and gives a meaningless number. 'f' gives 15, and so does 'F'.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Folds A to Z alone, so bytes of a UTF-8 sequence must match exactly. It serves the "xn--" prefix
// and the "%2e" spellings of dot segments.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// ---- Percent-encoding -----------------------------------------------------------------------

// The C0 control set and everything above U+007E, byte by byte of the UTF-8 form.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
// '%' is in none of these sets, so an escape already present in the input passes through as
// written: "%20" does not turn into "%2520".
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
// For http and https the apostrophe is escaped as well, so "a'b" in a query becomes "a%27b". A
// path keeps its apostrophe, because in_path_set builds on in_query_set.
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}

// Writes "%", then the high and low half of the byte as upper-case hexadecimal: 0x2F becomes
// "%2F".
void percent_encode_byte(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0F]);
}

template <class InSet>
void append_encoded(std::string& out, std::string_view text, InSet in_set) {
  // Works on bytes, not characters, so a UTF-8 sequence becomes one escape per byte: U+00E9 is the
  // bytes C3 A9 and gives "%C3%A9". The cast comes first because a signed char would turn those
  // bytes into negative numbers.
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c)) {
      percent_encode_byte(out, c);
    } else {
      out.push_back(ch);
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape counts when two hexadecimal digits follow it; otherwise the "%" is copied as it
    // stands, as in "50%" or "%zz". The size test must come before the two reads past i.
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
        is_ascii_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      // Skips the two digits, so decoding happens once: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// ---- IPv4 -----------------------------------------------------------------------------------

// One part of the URL Standard's IPv4 form; values above 2^32 are clamped to 2^32, which no
// part may reach, so that long digit strings cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // "0x" is tested before the leading zero, which would otherwise send it to the octal branch. The
  // size test leaves a lone "0" decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // What remains after a bare "0x" is empty and counts as zero, whereas a part that was empty from
  // the start was refused above.
  if (input.empty()) return 0;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 32;
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = 0;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return std::nullopt;
      digit = hex_value(c);
    } else {
      if (!is_ascii_digit(c)) return std::nullopt;
      digit = c - '0';
      // An 8 or 9 after a leading zero ends the parse, so "08" is no number while "010" is 8.
      if (digit >= radix) return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Clamping inside the loop bounds the next step at 2^32 * 16 + 15, far inside 64 bits, however
    // many digits follow.
    if (value > kCap) value = kCap;
  }
  return value;
}

// Gives one part more than there are dots, and so at least one even for empty text; callers rely
// on this when they call back() unchecked. "a..b" yields "a", "" and "b". The parts point into
// `text`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// The URL Standard's "ends in a number" test of a domain.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is ignored, so "1.2.3.4." is judged by "4". Text that is empty altogether has
  // no last label to judge.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    // Digits alone are enough, even where they form no valid number: "a.09" ends in a number here
    // although 09 is not octal. parse_host then tries it as IPv4 and refuses it, rather than
    // keeping it as a domain.
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  // Catches the hexadecimal forms, such as "0x7f", which the digit test misses.
  return parse_ipv4_number(last).has_value();
}

// ---- Domains --------------------------------------------------------------------------------

bool is_forbidden_domain_code_point(unsigned char c) {
  // The control range and DEL are tested first; the switch adds the printable delimiters. '%' is
  // among them, so an escape left over after percent_decode refuses the host.
  if (c <= 0x1F || c == 0x7F) return true;
  switch (c) {
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
    case '%':
      return true;
    default:
      return false;
  }
}

// UTS 46 processing as the URL Standard asks for it: non-transitional, bidi and joiner checks
// on, hyphen and length checks off, STD3 rules off.
const UIDNA* uts46() {
  // A function-local static, so the handle is opened once and shared by later calls. If opening
  // fails, the null is kept too, and domain_to_ascii then refuses the names that need it.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// Opened at the library's load, not on first use: a child made by fork() then never finds it
// half opened by a thread the child does not have.
[[maybe_unused]] const UIDNA* const g_uts46_at_load = uts46();

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  bool punycode_label = false;
  if (ascii) {
    for (std::string_view label : split_dots(domain)) {
      punycode_label =
          punycode_label || (label.size() >= 4 && ascii_iequals(label.substr(0, 4), "xn--"));
    }
  }
  if (ascii && !punycode_label) {
    // Equivalent to the full processing for such input: only the letters change.
    std::string out(domain);
    for (char& c : out) c = ascii_lower(c);
    if (out.empty()) return std::nullopt;
    return out;
  }
  const UIDNA* idna = uts46();
  if (idna == nullptr) return std::nullopt;
  // A first guess at the size; the loop makes a second round when it is too small.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int round = 0; round < 2; ++round) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU reports the length it needs, so one retry with that size is enough. An
    // overflow in the second round counts as a failure in the next test.
    if (status == U_BUFFER_OVERFLOW_ERROR && round == 0) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // ICU reports these length and hyphen findings in info.errors whatever options were set, so
    // they are masked out here; any other bit refuses the name.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~kIgnored) != 0) return std::nullopt;
    // The buffer was larger than the result, so it is cut to the reported length before it is used
    // as text.
    out.resize(static_cast<std::size_t>(length));
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// What parse_host hands to parse_web_url: `text` is the serialised host, and the optional that
// matches `kind` is set while the other stays empty.
struct ParsedHost {
  HostKind kind = HostKind::Domain;
  std::string text;
  std::optional<Ipv4Address> ipv4;
  std::optional<Ipv6Address> ipv6;
};

// The host parser for special URLs.
std::optional<ParsedHost> parse_host(std::string_view input) {
  // An opening bracket commits the host to IPv6: without a closing one at the end, or with bad
  // text between them, it fails and is not tried as a domain.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = Ipv6Address::parse(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return ParsedHost{HostKind::Ipv6, "[" + address->to_string() + "]", std::nullopt, address};
  }
  // The order matters: escapes are decoded first, then the bytes are checked as UTF-8, then mapped
  // to ASCII, and the forbidden characters are looked for last. So "a%2Fb" becomes "a/b" and is
  // refused for its slash.
  const std::string domain = percent_decode(input);
  if (!core::is_valid_utf8(domain)) return std::nullopt;  // would decode to U+FFFD, refused
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) {
    auto address = parse_url_ipv4(*ascii);
    if (!address) return std::nullopt;
    return ParsedHost{HostKind::Ipv4, address->to_string(), address, std::nullopt};
  }
  return ParsedHost{HostKind::Domain, std::move(*ascii), std::nullopt, std::nullopt};
}

// The escaped spelling counts as a dot too. The path buffer still holds "%2e" at this point
// because append_encoded leaves '%' alone.
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

}  // namespace

// ---- Addresses ----------------------------------------------------------------------------

std::optional<Ipv4Address> Ipv4Address::parse_dotted(std::string_view text) {
  const auto parts = split_dots(text);
  if (parts.size() != 4) return std::nullopt;
  std::uint32_t value = 0;
  for (std::string_view part : parts) {
    // At most three digits, so `byte` stays below 1000 and cannot overflow before the range test.
    if (part.empty() || part.size() > 3) return std::nullopt;
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    unsigned byte = 0;
    for (char c : part) {
      if (!is_ascii_digit(c)) return std::nullopt;
      byte = byte * 10 + static_cast<unsigned>(c - '0');
    }
    if (byte > 255) return std::nullopt;
    // Each part pushes the earlier ones up a byte: 127, 0, 0, 1 ends as 0x7F000001.
    value = (value << 8) | byte;
  }
  return Ipv4Address{value};
}

std::string Ipv4Address::to_string() const {
  std::string out;
  // Takes the bytes from the top down with shifts 24, 16, 8 and 0, and puts a dot before each one
  // but the first.
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out.push_back('.');
    out.append(std::to_string((value >> shift) & 0xFF));
  }
  return out;
}

std::optional<Ipv4Address> parse_url_ipv4(std::string_view text) {
  auto parts = split_dots(text);
  // Drops one empty part after a trailing dot, but keeps the single part of an empty text, which
  // parse_ipv4_number then refuses. An empty part in the middle, as in "1..2", is refused the same
  // way.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Each part but the last stands for a single byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills the bytes the others leave: with two parts the limit is 2^24, with four it
  // is 2^8. With one part it is 2^32, exactly the value at which parse_ipv4_number clamps, so
  // clamped numbers are refused.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t value = numbers.back();
  // For "127.1" the value starts as 1 and gains 127 << 24, which gives 0x7F000001. The tests above
  // keep the sum below 2^32, so the cast loses nothing.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  return Ipv4Address{static_cast<std::uint32_t>(value)};
}

std::optional<Ipv6Address> Ipv6Address::parse(std::string_view input) {
  Ipv6Address address;
  auto& pieces = address.pieces;
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reads past the end give -1, so the loops can look ahead without separate bounds checks.
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  // A leading colon must be the first half of "::". Piece 0 then stays zero and `compress` is 1,
  // the index where the pieces after the gap begin.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    // Protects the array: a ninth piece would be written past its end. It also refuses a "::" that
    // has no piece left to stand for, as in "1:2:3:4:5:6:7::8".
    if (piece == 8) return std::nullopt;
    // The colon after the previous piece is already consumed, so one seen here completes a "::".
    // It uses up one zero piece, and a second "::" is refused because the gap sizes would be
    // ambiguous.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal before the dot showed that an IPv4 tail had begun, so
      // p goes back to reread them as decimal.
      p -= length;
      // The tail fills two pieces, so it must start at piece 6 or earlier.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!v4_piece) {
            // A digit after a leading zero, as in "01", is refused, so no part can be taken for
            // octal.
            v4_piece = number;
          } else if (*v4_piece == 0) {
            return std::nullopt;
          } else {
            *v4_piece = *v4_piece * 10 + number;
          }
          if (*v4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share a piece: 192 and 168 give 192 * 0x100 + 168 = 0xC0A8. `piece` moves on
        // after the second and the fourth.
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + *v4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:2:", has no piece after it. "1::" passes, since its
      // second colon is still to come here.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    pieces[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end of the array, last one first, and the zeros they
    // swap with fill the gap. For "::1", piece is 2 and compress is 1, so one swap takes the 1
    // from index 1 to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string Ipv6Address::to_string() const {
  // The first longest run of zero pieces longer than one.
  std::optional<std::size_t> compress;
  // Starting at 1 means a lone zero piece is not shortened, and the strict comparison below keeps
  // the first of two equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (compress && *compress == i) {
      // After an earlier piece its own colon is already written, so one more completes the "::";
      // at the start both are needed. The zeros that follow are skipped until a non-zero piece
      // clears ignore0.
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    // A 16-bit piece takes at most four hexadecimal digits, so to_chars has room, and its error
    // result is not looked at.
    char text[8];
    const auto result = std::to_chars(text, text + sizeof text, pieces[i], 16);
    out.append(text, result.ptr);
    if (i != 7) out.push_back(':');
  }
  return out;
}

std::string to_string(const IpAddress& address) {
  return std::visit([](const auto& a) { return a.to_string(); }, address);
}

// ---- URLs ---------------------------------------------------------------------------------

std::uint16_t WebUrl::port_or_default() const noexcept {
  if (port) return *port;
  return scheme == "https" ? 443 : 80;
}

// Assembles the stored parts without escaping again, so they must be in the form parse_web_url
// leaves them. An empty but present query still writes its "?".
std::string WebUrl::request_url() const {
  std::string out = scheme;
  out.append("://");
  out.append(host);
  if (port) {
    out.push_back(':');
    out.append(std::to_string(*port));
  }
  out.append(path);
  if (query) {
    out.push_back('?');
    out.append(*query);
  }
  return out;
}

std::expected<WebUrl, WebUrlError> parse_web_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, then every tab and line break anywhere.
  std::size_t begin = 0;
  std::size_t end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string input;
  input.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input.push_back(raw[i]);
  }

  // Scheme: an ASCII letter, then letters, digits, "+", "-" and "." up to ":".
  if (input.empty() || !is_ascii_alpha(input[0])) return std::unexpected(WebUrlError::Invalid);
  std::size_t p = 0;
  std::string scheme;
  while (p < input.size() && input[p] != ':') {
    const char c = input[p];
    if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
      return std::unexpected(WebUrlError::Invalid);
    }
    scheme.push_back(ascii_lower(c));
    ++p;
  }
  if (p == input.size()) return std::unexpected(WebUrlError::Invalid);  // no ":" at all
  // The scheme is judged once its ":" has been found, so "example.com:80" reports
  // UnsupportedScheme, with "example.com" read as the scheme, while "example.com/a" is Invalid at
  // the slash.
  if (scheme != "http" && scheme != "https") return std::unexpected(WebUrlError::UnsupportedScheme);
  ++p;

  WebUrl url;
  url.scheme = std::move(scheme);

  // Any run of "/" and "\" before the authority is ignored for special schemes.
  while (p < input.size() && (input[p] == '/' || input[p] == '\\')) ++p;

  // Authority: up to the first "/", "\", "?" or "#"; the last "@" ends the credentials.
  std::size_t authority_end = p;
  while (authority_end < input.size() && input[authority_end] != '/' &&
         input[authority_end] != '\\' && input[authority_end] != '?' &&
         input[authority_end] != '#') {
    ++authority_end;
  }
  // A view into `input`, as are the pieces cut from it below, so `input` must stay unchanged until
  // they have been used.
  std::string_view authority(input.data() + p, authority_end - p);
  const std::size_t at_sign = authority.rfind('@');
  if (at_sign != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at_sign);
    authority.remove_prefix(at_sign + 1);
    if (authority.empty()) return std::unexpected(WebUrlError::Invalid);  // credentials, no host
    // Without a colon, find gives npos, and substr(0, npos) then takes the whole text as the user
    // name.
    const std::size_t colon = userinfo.find(':');
    url.username = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = std::string(userinfo.substr(colon + 1));
  }

  // Host, then an optional port: a ":" outside brackets starts the port.
  std::size_t host_end = authority.size();
  // The colons inside "[::1]" belong to the address, so in "[::1]:8080" the port begins after the
  // bracket. If the bracket is not closed, the rest stays in the host text and parse_host refuses
  // it.
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host_end = i;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, host_end);
  if (host_text.empty()) return std::unexpected(WebUrlError::Invalid);
  auto host = parse_host(host_text);
  if (!host) return std::unexpected(WebUrlError::Invalid);
  url.host_kind = host->kind;
  url.host = std::move(host->text);
  url.ipv4 = host->ipv4;
  url.ipv6 = host->ipv6;
  if (host_end < authority.size()) {
    const std::string_view port_text = authority.substr(host_end + 1);
    // A colon with nothing after it is allowed and means no explicit port.
    if (!port_text.empty()) {
      std::uint32_t port = 0;
      for (char c : port_text) {
        if (!is_ascii_digit(c)) return std::unexpected(WebUrlError::Invalid);
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked at each digit, so `port` stays far from overflow however long the text is, and
        // leading zeros do no harm.
        if (port > 65535) return std::unexpected(WebUrlError::Invalid);
      }
      const std::uint32_t default_port = url.scheme == "https" ? 443 : 80;
      if (port != default_port) url.port = static_cast<std::uint16_t>(port);
    }
  }

  // Path: segments split at "/" or "\", dot segments resolved, each percent-encoded.
  p = authority_end;
  std::vector<std::string> segments;
  std::string buffer;
  if (p < input.size() && (input[p] == '/' || input[p] == '\\')) ++p;
  for (;;) {
    const bool at_end = p >= input.size();
    const char c = at_end ? '\0' : input[p];
    // The end of a segment is also the end of the path when the text is over or "?" or "#"
    // follows; p then stays on that character for the query test below.
    if (at_end || c == '/' || c == '\\' || c == '?' || c == '#') {
      const bool slash = !at_end && (c == '/' || c == '\\');
      // A double dot removes the segment before it, and at the root it removes nothing:
      // "/a/b/../c" becomes "/a/c". As the last segment it leaves an empty one, so that "/a/b/.."
      // keeps its closing slash as "/a/".
      if (is_double_dot(buffer)) {
        if (!segments.empty()) segments.pop_back();
        if (!slash) segments.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (!slash) segments.emplace_back();
      } else {
        segments.push_back(std::move(buffer));
      }
      // The buffer may have been moved from, so it is cleared to a known state before the next
      // segment.
      buffer.clear();
      if (!slash) break;
      ++p;
      continue;
    }
    // Encodes while collecting, one byte at a time, so the dot tests above see the encoded text.
    append_encoded(buffer, std::string_view(&input[p], 1), in_path_set);
    ++p;
  }
  for (const auto& segment : segments) {
    url.path.push_back('/');
    url.path.append(segment);
  }

  // Query: up to "#"; the fragment after it is not part of what is sent.
  if (p < input.size() && input[p] == '?') {
    ++p;
    // Looks for "#" from p onwards, after the "?". When the path ended at "#" this block is
    // skipped, and a "?" inside the fragment is not taken for a query.
    const std::size_t hash = input.find('#', p);
    const std::string_view query(input.data() + p,
                                 (hash == std::string::npos ? input.size() : hash) - p);
    std::string encoded;
    append_encoded(encoded, query, in_special_query_set);
    url.query = std::move(encoded);
  }
  return url;
}

bool is_loopback_host(const WebUrl& url) noexcept {
  switch (url.host_kind) {
    case HostKind::Ipv4: return url.ipv4 && (url.ipv4->value >> 24) == 127;
    case HostKind::Ipv6: return url.ipv6 && *url.ipv6 == Ipv6Address{{0, 0, 0, 0, 0, 0, 0, 1}};
    case HostKind::Domain: return url.host == "localhost";
  }
  return false;
}

}  // namespace velmora::net
