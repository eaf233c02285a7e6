// RFC 8785 canonical writer over the shared JSON value: member order by UTF-16 code units and
// number text by ECMAScript's Number-to-String, from the shortest round-trip digits.
#include "crypto/jcs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "core/json.hpp"

namespace velmora::crypto {
namespace {

namespace json = core::json;

bool is_continuation(unsigned char b) { return (b & 0xc0) == 0x80; }

// UTF-8 byte order is code point order, and that agrees with UTF-16 unit order except where a
// character from U+E000 to U+FFFF (lead byte 0xEE or 0xEF) meets one beyond U+FFFF (lead byte
// 0xF0 and up): there the surrogate pair's 0xD800-0xDBFF unit sorts first. The first differing
// byte lies in the first differing character, which starts at the same offset in both keys.
bool utf16_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() < b.size();
  std::size_t start = i;
  while (start > 0 && is_continuation(static_cast<unsigned char>(a[start]))) --start;
  const auto lead_a = static_cast<unsigned char>(a[start]);
  const auto lead_b = static_cast<unsigned char>(b[start]);
  const bool a_upper_bmp = lead_a == 0xee || lead_a == 0xef;
  const bool b_upper_bmp = lead_b == 0xee || lead_b == 0xef;
  if (a_upper_bmp && lead_b >= 0xf0) return false;
  if (b_upper_bmp && lead_a >= 0xf0) return true;
  return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
}

CryptoError non_finite(double v) {
  const char* text = std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
  return CryptoError::serialization(std::string("non-finite number ") + text +
                                    " cannot be canonicalized (RFC 8785 \xc2\xa7" "3.2.2.3)");
}

void append_number(std::string& out, double v) {
  if (v == 0) {
    out += '0';  // both zeros
    return;
  }
  // Shortest digits that read back as v, nearest to v among those, as d.ddde[+-]x.
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

  // value = 0.d1...dk x 10^n
  const int k = static_cast<int>(digits.size());
  const int n = exp10 + 1;
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += n - 1 >= 0 ? '+' : '-';
    out += std::to_string(std::abs(n - 1));
  }
}

CryptoResult<void> write_value(const json::Value& v, std::string& out) {
  switch (v.kind()) {
    case json::Kind::null:
      out += "null";
      return {};
    case json::Kind::boolean:
      out += v.as_bool() ? "true" : "false";
      return {};
    case json::Kind::u64:
      append_number(out, static_cast<double>(v.as_u64()));
      return {};
    case json::Kind::i64:
      append_number(out, static_cast<double>(v.as_i64()));
      return {};
    case json::Kind::f64: {
      const double d = v.as_f64();
      if (!std::isfinite(d)) return std::unexpected(non_finite(d));
      append_number(out, d);
      return {};
    }
    case json::Kind::string:
      // The shared quoting is exactly RFC 8785's: \b \t \n \f \r \" \\, \u00xx in lower case
      // for the other controls, every other character as its UTF-8 bytes.
      json::append_quoted(out, v.as_string());
      return {};
    case json::Kind::array: {
      out += '[';
      bool first = true;
      for (const json::Value& element : v.as_array()) {
        if (!first) out += ',';
        first = false;
        if (auto r = write_value(element, out); !r) return r;
      }
      out += ']';
      return {};
    }
    case json::Kind::object: {
      const json::Object& members = v.as_object();
      std::vector<const json::Member*> order;
      order.reserve(members.size());
      for (const json::Member& m : members) order.push_back(&m);
      // Stable, so members sharing a key stay in document order and the last one can win.
      std::stable_sort(order.begin(), order.end(),
                       [](const json::Member* a, const json::Member* b) { return utf16_less(a->key, b->key); });
      out += '{';
      bool first = true;
      for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && order[i + 1]->key == order[i]->key) continue;
        if (!first) out += ',';
        first = false;
        json::append_quoted(out, order[i]->key);
        out += ':';
        if (auto r = write_value(order[i]->value, out); !r) return r;
      }
      out += '}';
      return {};
    }
  }
  return {};
}

}  // namespace

CryptoResult<void> write_canonical_json(const core::json::Value& value, std::string& out) {
  return write_value(value, out);
}

std::string format_canonical_number(double value) {
  std::string out;
  append_number(out, value);
  return out;
}

std::expected<std::string, ModuleFunctionError> jcs_canonicalize(std::string_view json_text) {
  auto value = json::parse(json_text, json::Keys::last_wins);
  if (!value) {
    return std::unexpected(
        ModuleFunctionError{ModuleFunctionErrorKind::InvalidJson, "invalid JSON: " + value.error().to_string()});
  }
  std::string out;
  if (auto r = write_canonical_json(*value, out); !r) {
    return std::unexpected(
        ModuleFunctionError{ModuleFunctionErrorKind::Canonicalize, "canonicalize: " + r.error().message()});
  }
  return out;
}

}  // namespace velmora::crypto
