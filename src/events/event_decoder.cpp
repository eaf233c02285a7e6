// The event decoder: the entry that reads the text, the one field decoder driven by the records'
// field lists, and the value readers of the field kinds.
#include "events/event_decoder.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "events/event_fields.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::events {
namespace {

namespace json = core::json;
using json::Error;
using json::Status;
using json::Value;

constexpr std::string_view kUuidExpected = "a formatted UUID string";
constexpr std::string_view kTextExpected = "a string";
constexpr std::string_view kDecimalExpected = "a Decimal type representing a fixed-point number";
constexpr std::string_view kDateExpected = "a formatted date string";
constexpr std::string_view kListExpected = "a sequence";

// ---- Enumerations ---------------------------------------------------------------------------

// The spellings of an enumeration are the texts the writer gives its values, in declared order.
template <class E>
std::vector<std::string_view> spellings_of() {
  std::vector<std::string_view> out;
  for (unsigned i = 0;; ++i) {
    const std::string_view text = enum_text(static_cast<E>(i));
    if (text.empty()) break;
    out.push_back(text);
  }
  return out;
}

// One list per enumeration the decoder reads, made at the library's load with the file's other
// variables, not on first use: a child made by fork() then never finds one half made by a thread
// the child does not have.
template <class E>
const std::vector<std::string_view> kSpellings = spellings_of<E>();

template <class E>
std::span<const std::string_view> enum_spellings() {
  return kSpellings<E>;
}

Status read(const Value& v, X402Asset& out) {
  // Two assets have a second spelling each; the list in errors names all eight.
  static constexpr std::array<std::string_view, 8> kNames = {"usdc",    "usdt",   "vl_usd", "vlusd",
                                                             "wvl_usd", "wvlusd", "dai",    "eth"};
  static constexpr std::array<X402Asset, 8> kValues = {
      X402Asset::Usdc,   X402Asset::Usdt,   X402Asset::Vlusd, X402Asset::Vlusd,
      X402Asset::Wvlusd, X402Asset::Wvlusd, X402Asset::Dai,   X402Asset::Eth};
  auto index = json::to_variant(v, kNames);
  if (!index) return std::unexpected(std::move(index.error()));
  out = kValues[*index];
  return {};
}

template <class E>
requires std::is_enum_v<E> Status read(const Value& v, E& out) {
  auto index = json::to_variant(v, enum_spellings<E>());
  if (!index) return std::unexpected(std::move(index.error()));
  out = static_cast<E>(*index);
  return {};
}

// ---- Value kinds ----------------------------------------------------------------------------

Status read(const Value& v, core::Uuid& out) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(json::describe(v), kUuidExpected));
  auto id = core::Uuid::parse(v.as_string());
  if (!id)
    return std::unexpected(
        json::custom("UUID parsing failed: " + core::describe_uuid_error(id.error())));
  out = *id;
  return {};
}

Status read(const Value& v, std::string& out) {
  auto text = json::to_string(v, kTextExpected);
  if (!text) return std::unexpected(std::move(text.error()));
  out.assign(*text);
  return {};
}

Status read(const Value& v, Decimal& out) {
  std::optional<Decimal> value;
  if (v.is_u64()) {
    value = Decimal::from_uint64(v.as_u64());
  } else if (v.is_i64()) {
    value = Decimal::from_int64(v.as_i64());
  } else if (v.is_f64()) {
    // The shortest digits that read back as the same double, so 12.5 arrives as 12.5 and not
    // as the double's full binary expansion.
    if (auto d = Decimal::parse_lenient_plain(json::format_double_plain(v.as_f64()))) value = *d;
  } else if (v.is_string()) {
    if (auto d = Decimal::parse_lenient(v.as_string())) value = *d;
  } else {
    return std::unexpected(json::invalid_type(json::describe(v), kDecimalExpected));
  }
  if (!value) return std::unexpected(json::invalid_value(json::describe(v), kDecimalExpected));
  out = *value;
  return {};
}

Status read(const Value& v, core::Timestamp& out) {
  if (!v.is_string())
    return std::unexpected(json::invalid_type(json::describe(v), core::kRfc3339Expected));
  auto t = core::parse_rfc3339_relaxed(v.as_string());
  if (!t)
    return std::unexpected(json::custom(std::string(core::time_parse_error_message(t.error()))));
  out = *t;
  return {};
}

Status read(const Value& v, core::Date& out) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(json::describe(v), kDateExpected));
  auto d = core::parse_date_relaxed(v.as_string());
  if (!d)
    return std::unexpected(json::custom(std::string(core::time_parse_error_message(d.error()))));
  out = *d;
  return {};
}

Status read(const Value& v, CurrencyCode& out) {
  auto text = json::to_string(v, kTextExpected);
  if (!text) return std::unexpected(std::move(text.error()));
  auto code = primitives::parse_currency_code(*text);
  if (!code) return std::unexpected(json::custom(code.error().message()));
  out = *code;
  return {};
}

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<I, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<I, std::int32_t>)
    return "i32";
  else
    return "i64";
}

// `expected` names the width in messages; counts of things read as "usize" though they are
// stored as 64-bit integers like any other.
template <std::integral I>
Status read_integer(const Value& v, I& out, std::string_view expected) {
  if constexpr (std::is_signed_v<I>) {
    auto n =
        json::to_signed(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), expected);
    if (!n) return std::unexpected(std::move(n.error()));
    out = static_cast<I>(*n);
  } else {
    auto n = json::to_unsigned(v, std::numeric_limits<I>::max(), expected);
    if (!n) return std::unexpected(std::move(n.error()));
    out = static_cast<I>(*n);
  }
  return {};
}

template <std::integral I>
Status read(const Value& v, I& out) {
  return read_integer(v, out, integer_name<I>());
}

Status read(const Value& v, std::vector<std::string>& out) {
  const json::Array* items = v.if_array();
  if (items == nullptr)
    return std::unexpected(json::invalid_type(json::describe(v), kListExpected));
  std::vector<std::string> list(items->size());
  for (std::size_t i = 0; i < items->size(); ++i)
    if (auto s = read((*items)[i], list[i]); !s) return s;
  out = std::move(list);
  return {};
}

template <class T>
Status read(const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto s = read(v, value); !s) return s;
  out = std::move(value);
  return {};
}

// The fields that count things: unsigned sizes, whose messages say "usize".
bool is_count_field(std::string_view name) {
  return name == "item_count" || name == "line_count" || name == "variance_line_count";
}

// ---- Field tables ---------------------------------------------------------------------------

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Gathers a record's field names in order; an optional field may be absent in the object form.
struct NameCollector {
  std::vector<json::Field>* out;
  template <class T>
  void operator()(std::string_view name, const T&) {
    out->push_back(json::Field{.name = name, .required = !IsOptional<T>::value});
  }
};

// A record with every field at its zero value, to be filled by the decoder. A currency code has
// no zero value, so the records that hold one start from a placeholder the decoder overwrites:
// the field is required, so a record never leaves the decoder with it.
constexpr CurrencyCode kPlaceholderCurrency = CurrencyCode::literal("XXX");
template <class R>
R blank_record() {
  if constexpr (std::is_default_constructible_v<R>) {
    return R{};
  } else if constexpr (requires { R{.base_currency = kPlaceholderCurrency}; }) {
    return R{.base_currency = kPlaceholderCurrency};
  } else {
    return R{.currency = kPlaceholderCurrency};
  }
}

// Reads field `index` of the record being filled from `value`.
struct FieldFiller {
  std::size_t index;
  const Value& value;
  std::size_t at = 0;
  Status status{};
  template <class T>
  void operator()(std::string_view name, T& field) {
    if (at++ != index) return;
    if constexpr (std::is_same_v<T, std::uint64_t>) {
      status = read_integer(value, field, is_count_field(name) ? "usize" : "u64");
    } else {
      status = read(value, field);
    }
  }
};

struct VariantTable {
  std::string expecting;
  std::vector<json::Field> fields;
  json::Shape shape() const { return json::Shape{.expecting = expecting, .fields = fields}; }
};

template <class R>
VariantTable table_of(std::string_view name) {
  VariantTable t;
  t.expecting = "struct variant CommerceEvent::" + std::string(name);
  R record = blank_record<R>();
  NameCollector collect{&t.fields};
  detail::for_each_field(collect, std::as_const(record));
  return t;
}

// The table of every variant, by kind, made at the library's load (as the spellings are).
const std::array<VariantTable, kEventKindCount> kVariantTables = [] {
  std::array<VariantTable, kEventKindCount> out;
#define VELMORA_EVENT_TABLE(Name) \
  out[static_cast<std::size_t>(EventKind::Name)] = table_of<Name>(#Name);
  VELMORA_COMMERCE_EVENT_RECORDS(VELMORA_EVENT_TABLE)
#undef VELMORA_EVENT_TABLE
  return out;
}();

template <class R>
std::expected<CommerceEvent, Error> decode_record(const Value& rest) {
  const VariantTable& table = kVariantTables[static_cast<std::size_t>(R::kind)];
  R record = blank_record<R>();
  auto status = json::read_struct(rest, table.shape(), [&record](std::size_t i, const Value& v) {
    FieldFiller fill{.index = i, .value = v};
    detail::for_each_field(fill, record);
    return fill.status;
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return CommerceEvent(std::move(record));
}

// ---- Tags -----------------------------------------------------------------------------------

// Made at the library's load, as the spellings are.
const std::array<std::string_view, kEventKindCount> kEventTags = [] {
  std::array<std::string_view, kEventKindCount> out{};
  for (std::size_t i = 0; i < kEventKindCount; ++i)
    out[i] = event_json_tag(static_cast<EventKind>(i));
  return out;
}();

// Reads the value of "type" where it stands: a string naming one of the 81 tags.
json::Result<EventKind> read_tag(json::Reader& reader) {
  auto tag = reader.read_string("variant identifier");
  if (!tag) return std::unexpected(std::move(tag.error()));
  const auto& tags = kEventTags;
  for (std::size_t i = 0; i < tags.size(); ++i)
    if (tags[i] == *tag) return static_cast<EventKind>(i);
  return std::unexpected(reader.error(json::unknown_variant(*tag, tags)));
}

constexpr std::string_view kEventExpected = "internally tagged enum CommerceEvent";

// Reads the event's object or array, taking the tag out and buffering the rest in document order.
json::Result<std::pair<EventKind, Value>> read_tagged(json::Reader& reader) {
  auto first = reader.peek_value();
  if (!first) return std::unexpected(std::move(first.error()));
  const bool object = *first == '{';
  if (!object && *first != '[') return std::unexpected(reader.invalid_type(kEventExpected));
  if (auto s = object ? reader.begin_object(kEventExpected) : reader.begin_array(kEventExpected);
      !s)
    return std::unexpected(std::move(s.error()));

  std::optional<EventKind> kind;
  json::Object members;
  json::Array elements;
  std::string key;
  for (;;) {
    auto more = object ? reader.next_key(key) : reader.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    // In an object the member named "type" wherever it stands; in an array the first element.
    if (object ? key == "type" : !kind.has_value()) {
      if (kind) return std::unexpected(reader.error(json::duplicate_field("type")));
      auto k = read_tag(reader);
      if (!k) return std::unexpected(std::move(k.error()));
      kind = *k;
      continue;
    }
    auto value = reader.read_value(json::Keys::keep);
    if (!value) return std::unexpected(std::move(value.error()));
    if (object)
      members.push_back(json::Member{std::move(key), std::move(*value)});
    else
      elements.push_back(std::move(*value));
  }
  if (auto s = object ? reader.end_object() : reader.end_array(); !s)
    return std::unexpected(std::move(s.error()));
  if (!kind) return std::unexpected(reader.error(json::missing_field("type")));
  return std::pair{*kind, object ? Value(std::move(members)) : Value(std::move(elements))};
}

}  // namespace

std::expected<CommerceEvent, Error> decode_variant_fields(EventKind kind, const Value& rest) {
  switch (kind) {
#define VELMORA_EVENT_DECODE_CASE(Name) \
  case EventKind::Name:                 \
    return decode_record<Name>(rest);
    VELMORA_COMMERCE_EVENT_RECORDS(VELMORA_EVENT_DECODE_CASE)
#undef VELMORA_EVENT_DECODE_CASE
  }
  return std::unexpected(json::custom("unknown event kind"));
}

std::expected<CommerceEvent, Error> deserialize_commerce_event(std::string_view json_text) {
  json::Reader reader(json_text);
  auto tagged = read_tagged(reader);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  auto event = decode_variant_fields(tagged->first, tagged->second);
  if (!event) return event;
  if (auto s = reader.finish(); !s) return std::unexpected(std::move(s.error()));
  return event;
}

std::expected<CommerceEvent, std::string> decode_stored_event(std::string_view json_text) {
  auto event = deserialize_commerce_event(json_text);
  if (!event) return std::unexpected(event.error().to_string());
  return std::move(*event);
}

}  // namespace velmora::events
