// The one JSON reader and writer of the system: the value model, the whole-text and streaming
// readers with their positioned error texts, typed field readers that build the standard
// messages, and the compact and indented writers. Not the canonical (sorted, ECMAScript-number)
// writer that digests are taken over, and not a schema validator.
//
// Rules every part follows:
//  - Numbers keep their kind: a non-negative integer literal that fits 64 bits is `u64`, a
//    negative one that fits is `i64`, everything else (fraction, exponent, wider integer, and
//    "-0") is the nearest double; a literal beyond the double range is refused. A Value built
//    by code follows the same rule, so `i64` only ever holds a negative number.
//  - Objects keep their members in document order, repeated keys included; each caller chooses
//    what a repeat means (`Keys`), or refuses it (`duplicate_field`).
//  - Arrays and objects nest at most 127 levels; the 128th is "recursion limit exceeded".
//  - An error carries its description, line and column apart (line 0: no position), because
//    some callers show "<description> at line L column C" and others the description alone.
//    Lines count from 1; the column counts bytes of that line up to and including the byte at
//    which reading stood, so an error on the first byte of a text is column 1 and the end of
//    an empty text is column 0.
//  - Strings are UTF-8; the reader refuses ill-formed UTF-8 and unpaired surrogate escapes.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::core::json {

// ---- Errors ---------------------------------------------------------------------------------

struct Error {
  std::string message;     // the description alone, e.g. "trailing characters"
  std::uint64_t line = 0;  // counted from 1; 0 when the error has no position
  std::uint64_t column = 0;

  bool has_position() const noexcept { return line != 0; }
  // "<message> at line L column C", or the message alone when there is no position.
  std::string to_string() const;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// Unpositioned errors with the standard texts. A Reader positions them (`Reader::error`).
Error custom(std::string message);
Error missing_field(std::string_view name);    // "missing field `name`"
Error duplicate_field(std::string_view name);  // "duplicate field `name`"
// "invalid type: <unexpected>, expected <expected>"; `unexpected` comes from `describe*`.
Error invalid_type(std::string_view unexpected, std::string_view expected);
// "invalid value: <unexpected>, expected <expected>"
Error invalid_value(std::string_view unexpected, std::string_view expected);
// "invalid length <n>, expected <expected>"
Error invalid_length(std::size_t n, std::string_view expected);
// "unknown variant `x`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`";
// with no names: "unknown variant `x`, there are no variants".
Error unknown_variant(std::string_view got, std::span<const std::string_view> expected);
// As `unknown_variant`, for member names: "unknown field `x`, expected ..." or
// "unknown field `x`, there are no fields".
Error unknown_field(std::string_view got, std::span<const std::string_view> expected);

// ---- Value ----------------------------------------------------------------------------------

enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // members in order; a key may repeat

class Value {
 public:
  Value() noexcept;  // null
  Value(std::nullptr_t) noexcept;
  template <class B>
    requires std::same_as<B, bool>
  Value(B b) noexcept : v_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I i) noexcept;
  Value(double d) noexcept;
  Value(std::string s) noexcept;
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a) noexcept;
  Value(Object o) noexcept;

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::null; }
  bool is_bool() const noexcept { return kind() == Kind::boolean; }
  bool is_u64() const noexcept { return kind() == Kind::u64; }
  bool is_i64() const noexcept { return kind() == Kind::i64; }
  bool is_f64() const noexcept { return kind() == Kind::f64; }
  bool is_integer() const noexcept { return is_u64() || is_i64(); }
  bool is_number() const noexcept { return is_u64() || is_i64() || is_f64(); }
  bool is_string() const noexcept { return kind() == Kind::string; }
  bool is_array() const noexcept { return kind() == Kind::array; }
  bool is_object() const noexcept { return kind() == Kind::object; }

  // Unchecked access: the kind must match.
  bool as_bool() const noexcept { return *std::get_if<bool>(&v_); }
  std::uint64_t as_u64() const noexcept { return *std::get_if<std::uint64_t>(&v_); }
  std::int64_t as_i64() const noexcept { return *std::get_if<std::int64_t>(&v_); }
  double as_f64() const noexcept { return *std::get_if<double>(&v_); }
  const std::string& as_string() const noexcept { return *std::get_if<std::string>(&v_); }
  std::string& as_string() noexcept { return *std::get_if<std::string>(&v_); }
  const Array& as_array() const noexcept { return *std::get_if<Array>(&v_); }
  Array& as_array() noexcept { return *std::get_if<Array>(&v_); }
  const Object& as_object() const noexcept { return *std::get_if<Object>(&v_); }
  Object& as_object() noexcept { return *std::get_if<Object>(&v_); }
  // Any number as a double (an integer rounds to the nearest double); 0 for other kinds.
  double to_double() const noexcept;

  // Checked access: null when the kind differs.
  const std::string* if_string() const noexcept { return std::get_if<std::string>(&v_); }
  const Array* if_array() const noexcept { return std::get_if<Array>(&v_); }
  const Object* if_object() const noexcept { return std::get_if<Object>(&v_); }
  // The value of the last member named `key`, or null when there is none or this is no object.
  const Value* find(std::string_view key) const noexcept;

  // Structural equality: same kinds, same numbers, same member order.
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      v_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// The constructors that are not templates are defined once Member is complete: clang
// instantiates the variant's destructor, and with it that of the member vector, at each of them.
inline Value::Value() noexcept = default;
inline Value::Value(std::nullptr_t) noexcept {}
inline Value::Value(double d) noexcept : v_(d) {}
inline Value::Value(std::string s) noexcept : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
Value::Value(I i) noexcept {
  if constexpr (std::is_signed_v<I>) {
    if (i < 0) {
      v_.template emplace<std::int64_t>(static_cast<std::int64_t>(i));
      return;
    }
  }
  v_.template emplace<std::uint64_t>(static_cast<std::uint64_t>(i));
}
inline Value::Value(Array a) noexcept : v_(std::move(a)) {}
inline Value::Value(Object o) noexcept : v_(std::move(o)) {}

// What a repeated key means when an object is read (or `normalize`d).
enum class Keys : std::uint8_t {
  keep,       // every member in document order, repeats kept: the caller decides
  last_wins,  // one member per key, at the place of its first occurrence, with the last value
  sorted,     // one member per key, in ascending byte order of the keys, with the last value
};

// Applies a key policy to every object inside `v` (for values built by code).
void normalize(Value& v, Keys keys);

// Reads one whole JSON text: white space may surround the value, anything else after it is
// "trailing characters".
Result<Value> parse(std::string_view text, Keys keys = Keys::keep);

// ---- Describing values in messages ----------------------------------------------------------

// The words that name a value met where something else was expected: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string describe(const Value& v);
std::string describe_u64(std::uint64_t v);
std::string describe_i64(std::int64_t v);
std::string describe_f64(double v);
std::string describe_string(std::string_view s);  // quoted, with escapes for control characters

// ---- Number text ----------------------------------------------------------------------------

// Shortest text that reads back as the same double, always in a form that reads back as a
// float: "1.0", "0.1", "1e16", "1.5e-7", "-0.0". Non-finite values give "NaN", "inf", "-inf"
// (the writers write those as null).
std::string format_double(double v);
void append_double(std::string& out, double v);
// The same shortest digits without an exponent and without a forced fraction: "1", "0.1",
// "1000000000000000000000", "0.0000001". For conversions into decimal text.
std::string format_double_plain(double v);

// ---- Writers --------------------------------------------------------------------------------

// compact: no white space at all. pretty: every member and element on its own line, two
// spaces per level, ": " after a key, closing bracket on its own line at the opening line's
// indentation; an empty array or object stays "[]" or "{}". No trailing newline.
enum class Style : std::uint8_t { compact, pretty };

// Appends the JSON string literal of `s`: `"` and `\` escaped, U+0008, U+0009, U+000A,
// U+000C, U+000D as \b \t \n \f \r, other characters below U+0020 as \u00xx (lower-case hex),
// everything else (solidus, U+007F, non-ASCII) as its UTF-8 bytes.
void append_quoted(std::string& out, std::string_view s);

// Appends `v`; members in their stored order; a non-finite double as null.
void write(const Value& v, std::string& out, Style style = Style::compact);
std::string dump(const Value& v, Style style = Style::compact);

// Streaming writer: commas, line breaks and indentation are placed automatically. Calls must
// nest properly; inside an object every value is preceded by `key`. A function that writes one
// member or element takes the Writer of the enclosing document, so it continues at that level.
class Writer {
 public:
  // `level`: indentation level of the line on which writing starts (pretty style).
  explicit Writer(std::string& out, Style style = Style::compact, unsigned level = 0) noexcept
      : out_(out), style_(style), level_(level) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void null();
  void boolean(bool b);
  void number(std::uint64_t n);
  void number(std::int64_t n);
  void number(double d);  // non-finite as null
  void string(std::string_view s);
  void value(const Value& v);

  template <class T>
  void member(std::string_view name, const T& v) {
    key(name);
    put(v);
  }

  std::string& out() noexcept { return out_; }
  Style style() const noexcept { return style_; }

 private:
  void before_value();
  void open_container(char bracket);
  void close_container(char bracket);
  void put(const Value& v) { value(v); }
  void put(std::string_view s) { string(s); }
  void put(const std::string& s) { string(s); }
  void put(const char* s) { string(s); }
  void put(bool b) { boolean(b); }
  void put(double d) { number(d); }
  // An absent value is written as null.
  template <class T>
  void put(const std::optional<T>& v) {
    if (v)
      put(*v);
    else
      null();
  }
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  void put(I i) {
    if constexpr (std::is_signed_v<I>)
      number(static_cast<std::int64_t>(i));
    else
      number(static_cast<std::uint64_t>(i));
  }

  std::string& out_;
  Style style_;
  unsigned level_;
  unsigned open_ = 0;     // containers opened by this writer and not yet closed
  bool first_ = true;     // nothing written yet in the innermost open container
  bool after_key_ = false;
};

// ---- Records --------------------------------------------------------------------------------

// One field of a record read from an object (by name) or an array (by position).
struct Field {
  std::string_view name;
  bool required = true;      // object form: an absent member is "missing field `name`"
  bool seq_default = false;  // array form: the element may be left out (the array ends early)
};

struct Shape {
  // Names the record in messages: "struct SyncEvent" gives "invalid type: ..., expected struct
  // SyncEvent" and "invalid length 3, expected struct SyncEvent with 17 elements".
  std::string_view expecting;
  std::span<const Field> fields;
  bool deny_unknown = false;  // a member of another name is "unknown field" instead of skipped
};

// "<expecting> with N elements" ("with 1 element" for one field).
std::string length_text(const Shape& shape);

// ---- Streaming reader -----------------------------------------------------------------------

// Reads JSON text piece by piece, for decoders that build their records straight from the text
// and must report where reading stood. Every read first skips white space. A value is read
// whole or not at all; after a failure the reader is not to be used again.
//
// Positions follow one rule: `error` is placed after the last byte consumed, `peek_error` on the
// byte looked at next. Readers of values place their errors as follows: a syntax fault at the
// offending byte; a value of the wrong kind after the scalar that was read to describe it (before
// a '[' or '{'); an integer out of range after the number; record-level faults (missing field,
// short array) after the record's closing bracket; a duplicate field after its key.
class Reader {
 public:
  // How a value read with `read_embedded_value` counts against the nesting limit.
  enum class Embedded {
    // From itself, with the full 127 levels, wherever it stands: a document that embeds values
    // accepted on their own (an event payload inside a file of events) reads back whatever
    // depth the embedding adds.
    own_depth,
    // Like any other value: a text that is one record, whose limit covers everything in it.
    enclosing_depth,
  };

  explicit Reader(std::string_view text, Embedded embedded = Embedded::own_depth) noexcept
      : text_(text), embedded_(embedded) {}

  std::string_view text() const noexcept { return text_; }
  std::size_t offset() const noexcept { return pos_; }

  // Positions an unpositioned error after the last byte consumed (a positioned one is kept).
  Error error(Error e) const;
  Error error(std::string_view message) const;
  // Positions at the next byte.
  Error peek_error(std::string_view message) const;

  // Skips white space and returns the first byte of the next value without consuming it;
  // at the end of the text fails with "EOF while parsing a value".
  Result<char> peek_value();
  // Skips white space; anything left is "trailing characters".
  Status finish();

  // Whole values.
  Result<Value> read_value(Keys keys = Keys::keep);
  Status skip_value();  // checks the value's syntax and nesting, builds nothing
  // One whole value that a record embeds, its nesting counted as `Embedded` says.
  Result<Value> read_embedded_value(Keys keys = Keys::keep);

  // Option: true (and the null consumed) when the next value is null; false, the value left
  // unread, for any other value. A value that starts with 'n' but is not null is "expected ident".
  Result<bool> take_null();

  // Scalars. A value of another kind fails with the invalid-type message naming `expected`.
  Result<bool> read_bool(std::string_view expected = "a boolean");
  Result<std::string> read_string(std::string_view expected = "a string");
  Status read_string(std::string& out, std::string_view expected = "a string");
  // Option of a string: null gives none, a string its text, anything else the invalid type.
  Status read_optional_string(std::optional<std::string>& out, std::string_view expected = "a string");
  // Any JSON integer in [0, max]; outside it "invalid value: integer `n`, expected <expected>";
  // a float is the invalid type.
  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
  Result<std::int64_t> read_signed(std::int64_t min, std::int64_t max, std::string_view expected);
  Result<std::uint64_t> read_u64() { return read_unsigned(UINT64_MAX, "u64"); }
  Result<std::uint64_t> read_usize() { return read_unsigned(UINT64_MAX, "usize"); }
  Result<std::uint32_t> read_u32();
  Result<std::uint8_t> read_u8();
  Result<std::int64_t> read_i64() { return read_signed(INT64_MIN, INT64_MAX, "i64"); }
  Result<std::int32_t> read_i32();
  // Any JSON number; an integer becomes the nearest double.
  Result<double> read_f64(std::string_view expected = "f64");
  // Any JSON number read at 32-bit precision; a literal beyond the float range is
  // "number out of range".
  Result<float> read_f32(std::string_view expected = "f32");
  // Enumeration by name: the string "name", or the object {"name": null}. Gives the index in
  // `names`. Another name is the unknown-variant error; another kind is the invalid-type error
  // naming `expected`, or the syntax error "expected value" when `expected` is empty.
  Result<std::size_t> read_variant(std::span<const std::string_view> names, std::string_view expected = {});

  // Consumes the next value (a scalar) to describe it and returns the invalid-type error
  // naming `expected`, or the syntax error met on the way. For '[' and '{' nothing is consumed.
  Error invalid_type(std::string_view expected);

  // Containers. `begin_*` consumes the bracket (counting one nesting level) or fails with the
  // invalid-type error naming `expected`. `next_key` gives false at the closing brace (left for
  // `end_object`) or reads the next key, leaving the ':' to the read of its value.
  // `next_element` gives false at the closing bracket, true before the next element.
  // `end_*` consume the closing bracket; anything before it is "trailing characters".
  Status begin_object(std::string_view expected = "a map");
  Result<bool> next_key(std::string& key);
  Status end_object();
  Status begin_array(std::string_view expected = "a sequence");
  Result<bool> next_element();
  Status end_array();

  // Reads a record in the object or array form. `field(index, reader)` reads the value of
  // field `index` (one whole value) and is called once per field present, in text order.
  // Object form: unknown members are skipped (or refused with `deny_unknown`), a repeat is
  // "duplicate field", then the first absent required field is "missing field". Array form:
  // element i is field i; a missing element without `seq_default` is "invalid length i", and an
  // element past the last field is "trailing characters". Another kind of value is the
  // invalid-type error naming `shape.expecting`. Unpositioned errors returned by `field` are
  // positioned where reading stands when it returns.
  template <class F>
  Status read_struct(const Shape& shape, F&& field) {
    return read_struct_impl(
        shape,
        [](void* ctx, std::size_t index, Reader& r) -> Status {
          return (*static_cast<std::remove_reference_t<F>*>(ctx))(index, r);
        },
        const_cast<void*>(static_cast<const void*>(&field)));
  }

 private:
  using FieldFn = Status (*)(void*, std::size_t, Reader&);
  Status read_struct_impl(const Shape& shape, FieldFn fn, void* ctx);

  bool take_colon_if_pending(Error& err);
  void skip_ws() noexcept;
  Status enter();  // one more nesting level
  void leave() noexcept { ++depth_left_; }
  Status parse_ident(std::string_view rest);
  Status scan_string(std::string* out);  // after the opening quote; builds into `out` if set
  Result<Value> parse_number();
  Status parse_any(Value* out, Keys keys);
  Status parse_array(Value* out, Keys keys);
  Status parse_object(Value* out, Keys keys);

  std::string_view text_;
  Embedded embedded_;
  std::size_t pos_ = 0;
  int depth_left_ = 128;        // opening the 128th level of nesting fails
  bool fresh_ = false;          // a container was just opened and nothing read inside it yet
  bool colon_pending_ = false;  // a key was read; its ':' is still ahead
};

// One array read element by element: `element(reader)` reads each whole element (Status).
template <class F>
Status read_array_elements(Reader& r, F&& element) {
  if (auto s = r.begin_array(); !s) return s;
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (auto s = element(r); !s) return s;
  }
  return r.end_array();
}

// A typed read's value stored in `out`, or its error passed on: the field readers of
// `read_struct` callbacks in one line each.
template <class T>
Status store(Result<T> r, T& out) {
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

// A whole text holding one JSON array, each element read by `read_one`: in place as
// `read_one(Reader&, T&)` giving a `Status`, or as `read_one(Reader&)` giving a `Result<T>`. Only
// white space may follow the array. The first failure, positioned, ends it.
template <class T, class ReadOne>
Result<std::vector<T>> read_array_text(std::string_view text, ReadOne&& read_one) {
  Reader r(text);
  std::vector<T> out;
  auto st = read_array_elements(r, [&](Reader& element) -> Status {
    if constexpr (std::is_invocable_v<ReadOne&, Reader&, T&>) {
      T item{};
      if (auto s = read_one(element, item); !s) return s;
      out.push_back(std::move(item));
    } else {
      auto item = read_one(element);
      if (!item) return std::unexpected(std::move(item.error()));
      out.push_back(std::move(*item));
    }
    return {};
  });
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// ---- Reading from a parsed value ------------------------------------------------------------

// The same typed readers over a value already parsed; their errors carry no position.
Result<bool> to_bool(const Value& v, std::string_view expected = "a boolean");
Result<std::string_view> to_string(const Value& v, std::string_view expected = "a string");
Result<std::uint64_t> to_unsigned(const Value& v, std::uint64_t max, std::string_view expected);
Result<std::int64_t> to_signed(const Value& v, std::int64_t min, std::int64_t max,
                               std::string_view expected);
Result<double> to_f64(const Value& v, std::string_view expected = "f64");
// Enumeration by name from a value: a string, or an object with exactly one member whose key is
// the name and whose value is null or an empty object. Other member values are invalid type
// "unit"; an object with no or several members is invalid value "map with a single key"; any
// other kind is invalid type "string or map".
Result<std::size_t> to_variant(const Value& v, std::span<const std::string_view> names);

// Reads a record out of a value in the object or array form, with the rules of
// `Reader::read_struct`, except that elements past the last field are
// "invalid length N, expected K elements in sequence". `field(index, value)` is called once per
// field present, in document order.
template <class F>
Status read_struct(const Value& v, const Shape& shape, F&& field);

namespace detail {
using ValueFieldFn = Status (*)(void*, std::size_t, const Value&);
Status read_struct_impl(const Value& v, const Shape& shape, ValueFieldFn fn, void* ctx);
}  // namespace detail

template <class F>
Status read_struct(const Value& v, const Shape& shape, F&& field) {
  return detail::read_struct_impl(
      v, shape,
      [](void* ctx, std::size_t index, const Value& value) -> Status {
        return (*static_cast<std::remove_reference_t<F>*>(ctx))(index, value);
      },
      const_cast<void*>(static_cast<const void*>(&field)));
}

}  // namespace velmora::core::json
