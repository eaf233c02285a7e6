// Fuzz target of the JSON reader through every entry point: the whole-text parser under each
// key policy, the streaming reader walked value by value with its typed reads, records read
// from text and from a parsed value, and the writers read back. The first byte of the input
// steers the walk; the rest is the JSON text.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support.hpp"

namespace json = velmora::core::json;

namespace {

using velmora::fuzz::printable;

// A small generator of choices, seeded by the input, so one input always walks the same way.
class Choices {
 public:
  explicit Choices(std::uint32_t seed) noexcept : state_(seed * 2654435761u + 1) {}
  unsigned next(unsigned n) noexcept {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_ % n;
  }

 private:
  std::uint32_t state_;
};

bool same_double(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A parsed error always has a position, inside the text or just past its end.
bool positioned(const json::Error& e, std::string_view text) {
  return e.has_position() && e.line >= 1 && e.column <= text.size() + 1 && !e.message.empty();
}

// Writes `v` through the streaming writer, member by member, as a caller building a document
// by hand would.
void emit(json::Writer& w, const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::null: w.null(); break;
    case json::Kind::boolean: w.boolean(v.as_bool()); break;
    case json::Kind::u64: w.number(v.as_u64()); break;
    case json::Kind::i64: w.number(v.as_i64()); break;
    case json::Kind::f64: w.number(v.as_f64()); break;
    case json::Kind::string: w.string(v.as_string()); break;
    case json::Kind::array:
      w.begin_array();
      for (const auto& e : v.as_array()) emit(w, e);
      w.end_array();
      break;
    case json::Kind::object:
      w.begin_object();
      for (const auto& m : v.as_object()) {
        w.key(m.key);
        emit(w, m.value);
      }
      w.end_object();
      break;
  }
}

void check_numbers(const json::Value& v) {
  if (v.is_f64()) {
    const double d = v.as_f64();
    FUZZ_CHECK(std::isfinite(d), json::format_double(d));
    auto back = json::parse(json::format_double(d));
    FUZZ_CHECK(back && back->is_f64() && same_double(back->as_f64(), d), json::format_double(d));
    FUZZ_CHECK(!json::format_double_plain(d).empty(), json::format_double(d));
  } else if (v.is_i64()) {
    FUZZ_CHECK(v.as_i64() < 0, json::dump(v));
  } else if (const auto* a = v.if_array()) {
    for (const auto& e : *a) check_numbers(e);
  } else if (const auto* o = v.if_object()) {
    for (const auto& m : *o) check_numbers(m.value);
  }
}

constexpr json::Field kFields[] = {
    {"a", false, true},
    {"b", false, true},
};
constexpr json::Shape kShape{"struct Probe", kFields, false};

// Reads the record at the reader with the streaming form and the same record from the parsed
// value: both accept or both refuse, and on success they meet the same fields in the same order.
bool check_records(json::Reader& r, const json::Value& v) {
  std::vector<std::size_t> from_text, from_value;
  auto streamed = r.read_struct(kShape, [&](std::size_t i, json::Reader& inner) -> json::Status {
    from_text.push_back(i);
    return inner.skip_value();
  });
  auto valued = json::read_struct(v, kShape, [&](std::size_t i, const json::Value&) -> json::Status {
    from_value.push_back(i);
    return {};
  });
  FUZZ_CHECK_OR(streamed.has_value() == valued.has_value(), json::dump(v), false);
  if (!streamed) return false;
  FUZZ_CHECK_OR(from_text == from_value, json::dump(v), false);
  return true;
}

// A read that the value's kind does not allow must fail, with a position; the reader is not used
// again afterwards.
void check_refusal(json::Reader& r, const json::Value& v, std::string_view text) {
  json::Error e;
  switch (v.kind()) {
    case json::Kind::null:
    case json::Kind::string: {
      auto got = r.read_bool();
      FUZZ_CHECK(!got, json::dump(v));
      e = got.error();
      break;
    }
    case json::Kind::boolean:
    case json::Kind::f64: {
      auto got = r.read_i64();
      FUZZ_CHECK(!got, json::dump(v));
      e = got.error();
      break;
    }
    case json::Kind::u64:
    case json::Kind::i64: {
      auto got = r.read_string();
      FUZZ_CHECK(!got, json::dump(v));
      e = got.error();
      break;
    }
    case json::Kind::array: {
      auto got = r.begin_object();
      FUZZ_CHECK(!got, json::dump(v));
      e = got.error();
      break;
    }
    case json::Kind::object: {
      auto got = r.begin_array();
      FUZZ_CHECK(!got, json::dump(v));
      e = got.error();
      break;
    }
  }
  FUZZ_CHECK(positioned(e, text), e.to_string());
}

// Walks the reader over the value `v` it must find there, each step chosen by `ch`. Returns
// false when the walk stopped on purpose (a refused read) or a check failed.
bool walk(json::Reader& r, const json::Value& v, Choices& ch, std::string_view text) {
  const std::string shown = json::dump(v);
  switch (ch.next(8)) {
    case 0: {
      auto got = r.read_value();
      FUZZ_CHECK_OR(got && *got == v, shown, false);
      return true;
    }
    case 1: {
      auto got = r.skip_value();
      FUZZ_CHECK_OR(got.has_value(), shown, false);
      return true;
    }
    case 2:
      check_refusal(r, v, text);
      return false;
    case 3:
      if (v.is_object() || v.is_array()) return check_records(r, v);
      break;
    default:
      break;
  }
  switch (v.kind()) {
    case json::Kind::null: {
      auto got = r.take_null();
      FUZZ_CHECK_OR(got && *got, shown, false);
      return true;
    }
    case json::Kind::boolean: {
      auto got = r.read_bool();
      FUZZ_CHECK_OR(got && *got == v.as_bool(), shown, false);
      return true;
    }
    case json::Kind::string: {
      const std::string_view names[] = {"a", v.as_string()};
      if (ch.next(2) == 0) {
        auto got = r.read_variant(names);
        FUZZ_CHECK_OR(got && *got == (v.as_string() == "a" ? 0u : 1u), shown, false);
        auto by_value = json::to_variant(v, names);
        FUZZ_CHECK_OR(by_value && *by_value == *got, shown, false);
        return true;
      }
      auto got = r.read_string();
      FUZZ_CHECK_OR(got && *got == v.as_string(), shown, false);
      return true;
    }
    case json::Kind::u64:
    case json::Kind::i64: {
      switch (ch.next(4)) {
        case 0: {
          auto got = r.read_i32();
          auto by_value = json::to_signed(v, INT32_MIN, INT32_MAX, "i32");
          FUZZ_CHECK_OR(got.has_value() == by_value.has_value(), shown, false);
          if (!got) {
            FUZZ_CHECK_OR(got.error().message == by_value.error().message, got.error().to_string(),
                          false);
            return false;
          }
          FUZZ_CHECK_OR(*got == *by_value, shown, false);
          return true;
        }
        case 1: {
          auto got = r.read_u64();
          auto by_value = json::to_unsigned(v, UINT64_MAX, "u64");
          FUZZ_CHECK_OR(got.has_value() == v.is_u64() && by_value.has_value() == v.is_u64(), shown,
                        false);
          if (!got) return false;
          FUZZ_CHECK_OR(*got == v.as_u64() && *by_value == v.as_u64(), shown, false);
          return true;
        }
        case 2: {
          auto got = r.read_f32();
          FUZZ_CHECK_OR(got.has_value(), shown, false);
          return true;
        }
        default: {
          auto got = r.read_f64();
          auto by_value = json::to_f64(v);
          FUZZ_CHECK_OR(got && by_value && same_double(*got, *by_value), shown, false);
          return true;
        }
      }
    }
    case json::Kind::f64: {
      if (ch.next(2) == 0) {
        auto got = r.read_f32();
        // A literal that fits a double may still be beyond the float range.
        if (!got) {
          FUZZ_CHECK_OR(std::fabs(v.as_f64()) > 3.4e38, got.error().to_string(), false);
          return false;
        }
        return true;
      }
      auto got = r.read_f64();
      FUZZ_CHECK_OR(got && same_double(*got, v.as_f64()), shown, false);
      return true;
    }
    case json::Kind::array: {
      FUZZ_CHECK_OR(r.begin_array().has_value(), shown, false);
      for (const auto& e : v.as_array()) {
        auto more = r.next_element();
        FUZZ_CHECK_OR(more && *more, shown, false);
        if (!walk(r, e, ch, text)) return false;
      }
      auto more = r.next_element();
      FUZZ_CHECK_OR(more && !*more, shown, false);
      FUZZ_CHECK_OR(r.end_array().has_value(), shown, false);
      return true;
    }
    case json::Kind::object: {
      FUZZ_CHECK_OR(r.begin_object().has_value(), shown, false);
      std::string key;
      for (const auto& m : v.as_object()) {
        auto more = r.next_key(key);
        FUZZ_CHECK_OR(more && *more && key == m.key, shown, false);
        if (!walk(r, m.value, ch, text)) return false;
      }
      auto more = r.next_key(key);
      FUZZ_CHECK_OR(more && !*more, shown, false);
      FUZZ_CHECK_OR(r.end_object().has_value(), shown, false);
      return true;
    }
  }
  return false;
}

void check_policies(const json::Value& kept, std::string_view text) {
  for (json::Keys keys : {json::Keys::last_wins, json::Keys::sorted}) {
    auto direct = json::parse(text, keys);
    FUZZ_CHECK(direct.has_value(), printable(text));
    json::Value normalized = kept;
    json::normalize(normalized, keys);
    FUZZ_CHECK(normalized == *direct, json::dump(normalized) + " vs " + json::dump(*direct));
    json::Value again = normalized;
    json::normalize(again, keys);
    FUZZ_CHECK(again == normalized, json::dump(normalized));
  }
}

void check_writers(const json::Value& v) {
  for (json::Style style : {json::Style::compact, json::Style::pretty}) {
    const std::string written = json::dump(v, style);
    auto back = json::parse(written);
    FUZZ_CHECK(back && *back == v, written);
    FUZZ_CHECK(json::dump(*back, style) == written, written);
    std::string by_hand;
    json::Writer w(by_hand, style);
    emit(w, v);
    FUZZ_CHECK(by_hand == written, by_hand + " vs " + written);
  }
}

}  // namespace

VELMORA_FUZZ_TARGET(json, data) {
  velmora::fuzz::Input in(data);
  const std::uint8_t steer = in.byte();
  const std::string_view text = in.rest();

  auto kept = json::parse(text);
  {
    // The reader that builds nothing agrees with the one that builds, error included.
    json::Reader r(text);
    auto skipped = r.skip_value();
    if (skipped) skipped = r.finish();
    FUZZ_CHECK(skipped.has_value() == kept.has_value(), printable(text));
    if (!kept) {
      FUZZ_CHECK(skipped.error() == kept.error(),
                 skipped.error().to_string() + " vs " + kept.error().to_string());
      FUZZ_CHECK(positioned(kept.error(), text), kept.error().to_string());
      return;
    }
  }
  json::describe(*kept);
  check_numbers(*kept);
  check_policies(*kept, text);
  check_writers(*kept);

  Choices ch(steer);
  json::Reader r(text);
  if (walk(r, *kept, ch, text)) FUZZ_CHECK(r.finish().has_value(), printable(text));
}
