// The stored-column readers and the cart address writer declared in columns.hpp.
#include "db/columns.hpp"

#include <array>
#include <charconv>

#include "core/try.hpp"
#include "core/unicode.hpp"
#include "core/validation.hpp"

namespace velmora::db {

namespace {

namespace json = core::json;

// Joins the parts as `what`, table.column, the value in single quotes and the reason. `what` must
// end in its own space, as the table name follows it directly: "Invalid UUID for ", "customers",
// "id", "x" and a reason r give "Invalid UUID for customers.id: 'x' - r". The value is echoed
// whole and unescaped; JSON columns, which can be long, use json_column_message instead.
std::string column_message(std::string_view what, std::string_view table, std::string_view column,
                           std::string_view value, std::string_view reason) {
    std::string m;
    // The fixed punctuation takes 8 characters (".", ": '" and "' - "), so with 16 spare the
    // appends stay within this one allocation.
    m.reserve(what.size() + table.size() + column.size() + value.size() + reason.size() + 16);
    m.append(what);
    m.append(table);
    m.push_back('.');
    m.append(column);
    m.append(": '");
    m.append(value);
    m.append("' - ");
    m.append(reason);
    return m;
}

// "Invalid <type_name> for " + the column message.
std::string type_message(std::string_view type_name, std::string_view table, std::string_view column,
                         std::string_view value, std::string_view reason) {
    // The three pieces form the `what` of column_message, including the trailing space that keeps
    // the type name apart from the table name.
    std::string what = "Invalid ";
    what.append(type_name);
    what.append(" for ");
    return column_message(what, table, column, value, reason);
}

// The text parsers are not told which position their text came from, so index 0 is fixed here. A
// value refused at column 5 is therefore still reported at index 0, and the table and column in
// the message are what identify it.
SqliteFailure row_failure(std::string_view message) {
    return SqliteFailure::conversion(0, ColumnType::Text, message);
}

// Shared by parse_uuid_column and parse_uuid_text, so the row form and the direct form word the
// same refusal alike and differ only in the error type that carries it.
std::string uuid_message(std::string_view value, std::string_view table, std::string_view column,
                         const core::UuidParseError& e) {
    return column_message("Invalid UUID for ", table, column, value, core::describe_uuid_error(e));
}

// `value` is the stored text for the text parsers; read_float_decimal_column passes the text it
// made from the float.
std::string decimal_message(std::string_view value, std::string_view table, std::string_view column,
                            const primitives::DecimalError& e) {
    return column_message("Invalid decimal for ", table, column, value, e.message());
}

// parse_timestamp_text gives only a value or none, with no cause of failure, so the reason is a
// fixed text naming the accepted forms.
std::string datetime_message(std::string_view value, std::string_view table, std::string_view column) {
    return column_message("Invalid datetime for ", table, column, value, "expected RFC3339 or SQLite datetime");
}

// The single test of "no value" behind the optional parsers. They dereference the text only after
// this gives false. A text of one space is not absent: it goes on to the parser.
bool absent(const OptText& v) { return !v || v->empty(); }

// ---- JSON shapes ----

constexpr std::array<json::Field, 11> kCartAddressFields = {{
    {"first_name", true, false},
    {"last_name", true, false},
    {"company", false, false},
    {"line1", true, false},
    {"line2", false, false},
    {"city", true, false},
    {"state", false, false},
    {"postal_code", true, false},
    {"country", true, false},
    {"phone", false, false},
    {"email", false, false},
}};
// A field's position in kCartAddressFields is the index that the switch in read_cart_address
// receives, so the table and the switch must be changed together. The fields whose first flag is
// true are the ones read with read_string; the others use read_optional_string.
constexpr json::Shape kCartAddressShape{"struct CartAddress", kCartAddressFields, false};

// Fills one address field by field through the callback, in whatever order read_struct meets the
// fields. A failure part way returns the reader's error and drops the partly filled address;
// parse_cart_address_column then adds the table and column to it.
json::Result<core::CartAddress> read_cart_address(std::string_view text) {
    json::Reader r(text);
    core::CartAddress a;
    auto st = r.read_struct(kCartAddressShape, [&a](std::size_t index, json::Reader& in) -> json::Status {
        switch (index) {
            case 0: return in.read_string(a.first_name);
            case 1: return in.read_string(a.last_name);
            case 2: return in.read_optional_string(a.company);
            case 3: return in.read_string(a.line1);
            case 4: return in.read_optional_string(a.line2);
            case 5: return in.read_string(a.city);
            case 6: return in.read_optional_string(a.state);
            case 7: return in.read_string(a.postal_code);
            case 8: return in.read_string(a.country);
            case 9: return in.read_optional_string(a.phone);
            // Stands for index 10, the email. A field added to the table without a case of its own
            // would land here and be read into the email.
            default: return in.read_optional_string(a.email);
        }
    });
    if (!st) return std::unexpected(std::move(st.error()));
    // A well-read struct is not enough: the reader must also accept the end of the text before the
    // address is returned.
    auto fin = r.finish();
    if (!fin) return std::unexpected(std::move(fin.error()));
    return a;
}

// Returns the reader's plain error, without table or column; parse_json_string_list_column wraps
// it into the column message.
json::Result<std::vector<std::string>> read_string_list(std::string_view text) {
    return json::read_array_text<std::string>(text, [](json::Reader& r) { return r.read_string(); });
}

// Reads the TEXT of a column for the row-form readers.
template <class F>
auto with_text(const Statement& row, int index, F&& f) -> decltype(f(std::string_view())) {
    // The view points at text held by the statement, which SQLite keeps only until the next step
    // or reset, so `f` has to turn it into an owned value before it returns. A failure to get the
    // text is returned as it is and `f` does not run.
    auto text = row.get_text_view(index);
    if (!text) return std::unexpected(std::move(text.error()));
    return f(*text);
}

// As with_text, but NULL reaches `f` as an empty optional instead of failing, which leaves the
// choice of what NULL means to the optional parser that `f` calls.
template <class F>
auto with_optional_text(const Statement& row, int index, F&& f) -> decltype(f(OptText())) {
    auto text = row.get_optional_text_view(index);
    if (!text) return std::unexpected(std::move(text.error()));
    return f(*text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared parts

std::optional<core::Timestamp> parse_timestamp_text(std::string_view text) {
    // Both parse_datetime_column and parse_datetime_text go through here, so the row form and the
    // direct form accept the same timestamps.
    return core::parse_stored_timestamp(text);
}

// The keys must stay equal to the names in kCartAddressFields, because the stored text is read
// back by read_cart_address. A key renamed only here would leave addresses that no longer match
// the shape they are read with.
std::string serialize_cart_address_json(const core::CartAddress& a) {
    std::string out;
    // A starting size only; a longer address makes the string grow.
    out.reserve(160);
    json::Writer w(out);
    w.begin_object();
    w.member("first_name", a.first_name);
    w.member("last_name", a.last_name);
    w.member("company", a.company);
    w.member("line1", a.line1);
    w.member("line2", a.line2);
    w.member("city", a.city);
    w.member("state", a.state);
    w.member("postal_code", a.postal_code);
    w.member("country", a.country);
    w.member("phone", a.phone);
    w.member("email", a.email);
    w.end_object();
    return out;
}

// Builds a JSON value and dumps it rather than joining texts by hand, so a quote or backslash
// inside a text is escaped and parse_json_string_list_column can read the list back.
std::string json_string_list_text(const std::vector<std::string>& texts) {
    json::Array array;
    array.reserve(texts.size());
    for (const std::string& t : texts) array.emplace_back(t);
    return json::dump(json::Value(std::move(array)));
}

// The counterpart of read_json_uuid_list: each id is stored as its to_string text, which that
// reader parses again.
std::string json_uuid_list_text(const std::vector<core::Uuid>& ids) {
    json::Array array;
    array.reserve(ids.size());
    for (const core::Uuid& id : ids) array.emplace_back(id.to_string());
    return json::dump(json::Value(std::move(array)));
}

// Each element passes two tests, first that it is a JSON string and then that the string is a
// UUID. The first element to fail either one fails the whole list, so no shortened list is
// returned.
json::Result<std::vector<core::Uuid>> read_json_uuid_list(std::string_view text) {
    return json::read_array_text<core::Uuid>(text, [](json::Reader& r) -> json::Result<core::Uuid> {
        auto s = r.read_string("a UUID string");
        if (!s) return std::unexpected(std::move(s.error()));
        auto id = core::Uuid::parse(*s);
        if (id) return *id;
        // Made through the reader, which supplies the position, so a bad UUID is reported in the
        // same form as a syntax error in the array.
        return std::unexpected(r.error(json::custom("UUID parsing failed: " + core::describe_uuid_error(id.error()))));
    });
}

// ---------------------------------------------------------------------------
// Shared failure texts

SqliteFailure invalid_column_failure(std::string_view type_name, std::string_view table, std::string_view column,
                                     std::string_view text, std::string_view reason) {
    // Serves refusals whose reason comes from the type's own parser, as in
    // parse_currency_code_column; the unknown_variant functions fix the reason instead.
    return row_failure(type_message(type_name, table, column, text, reason));
}

// The one place that sets the reason for an unknown word. unknown_variant_failure and
// unknown_variant_error both wrap this text, so a word refused inside a row mapper and one refused
// outside it read alike.
std::string unknown_variant_message(std::string_view type_name, std::string_view table, std::string_view column,
                                    std::string_view text) {
    return type_message(type_name, table, column, text, kUnknownVariantText);
}

SqliteFailure unknown_variant_failure(std::string_view type_name, std::string_view table, std::string_view column,
                                      std::string_view text) {
    return row_failure(unknown_variant_message(type_name, table, column, text));
}

core::CommerceError unknown_variant_error(std::string_view type_name, std::string_view table,
                                          std::string_view column, std::string_view text) {
    return core::CommerceError::database(unknown_variant_message(type_name, table, column, text));
}

// Built apart from column_message because the dots belong inside the closing quote. The text "[1"
// in t.c gives "Invalid JSON for t.c: '[1...' - " and the reader's error, with dots although
// nothing was cut.
std::string json_column_message(std::string_view table, std::string_view column, std::string_view text,
                                const json::Error& error) {
    std::string m = "Invalid JSON for ";
    m.append(table);
    m.push_back('.');
    m.append(column);
    m.append(": '");
    // The limit counts bytes, not characters: if a two-byte character occupies bytes 50 and 51,
    // only the 49 bytes before it are echoed.
    m.append(core::truncate_utf8(text, 50));
    m.append("...' - ");
    m.append(error.to_string());
    return m;
}

SqliteFailure invalid_json_failure(std::string_view table, std::string_view column, std::string_view text,
                                   const json::Error& error) {
    return row_failure(json_column_message(table, column, text, error));
}

// `largest` is unsigned 64-bit so that the maximum of every counter type fits; for a signed 32-bit
// counter it is 2147483647.
core::CommerceError counter_past_range_error(std::string_view counter, std::uint64_t largest) {
    return core::CommerceError::validation(core::counter_past_range_text(counter, largest));
}

// Carries the real column index, unlike the text failures above, since the narrowing readers know
// it. 3000000000 read as a signed 32-bit field at index 4 gives "Integer 3000000000 out of range
// at index 4".
SqliteFailure integer_out_of_range(std::int64_t value, int index) {
    return SqliteFailure::other("Integer " + std::to_string(value) + " out of range at index " +
                                std::to_string(index));
}

// ---------------------------------------------------------------------------
// Row form over texts

SqlResult<core::Uuid> parse_uuid_column(std::string_view value, std::string_view table, std::string_view column) {
    // There is no test for absence here: an empty text goes to the parser like any other. Columns
    // that may be empty need parse_optional_uuid_column.
    auto id = core::Uuid::parse(value);
    if (!id) return std::unexpected(row_failure(uuid_message(value, table, column, id.error())));
    return *id;
}

SqlResult<std::optional<core::Uuid>> parse_optional_uuid_column(OptText value, std::string_view table,
                                                                std::string_view column) {
    // Only NULL and the empty text give none. A text that is present but malformed is a failure,
    // so damaged data is not mistaken for a missing id.
    if (absent(value)) return std::optional<core::Uuid>();
    auto id = parse_uuid_column(*value, table, column);
    // The error already names the table, column and value, so it is passed on without another
    // wrapping. The other optional parsers do the same.
    if (!id) return std::unexpected(std::move(id.error()));
    return std::optional<core::Uuid>(*id);
}

SqlResult<primitives::Decimal> parse_decimal_column(std::string_view value, std::string_view table,
                                                    std::string_view column) {
    auto d = primitives::Decimal::parse(value);
    if (!d) return std::unexpected(row_failure(decimal_message(value, table, column, d.error())));
    return *d;
}

SqlResult<std::optional<primitives::Decimal>> parse_optional_decimal_column(OptText value, std::string_view table,
                                                                            std::string_view column) {
    if (absent(value)) return std::optional<primitives::Decimal>();
    auto d = parse_decimal_column(*value, table, column);
    if (!d) return std::unexpected(std::move(d.error()));
    return std::optional<primitives::Decimal>(*d);
}

SqlResult<core::Timestamp> parse_datetime_column(std::string_view value, std::string_view table,
                                                 std::string_view column) {
    auto t = parse_timestamp_text(value);
    if (!t) return std::unexpected(row_failure(datetime_message(value, table, column)));
    return *t;
}

SqlResult<std::optional<core::Timestamp>> parse_optional_datetime_column(OptText value, std::string_view table,
                                                                         std::string_view column) {
    if (absent(value)) return std::optional<core::Timestamp>();
    auto t = parse_datetime_column(*value, table, column);
    if (!t) return std::unexpected(std::move(t.error()));
    return std::optional<core::Timestamp>(*t);
}

SqlResult<core::Date> parse_date_column(std::string_view value, std::string_view table, std::string_view column) {
    auto d = core::parse_date(value);
    if (!d) {
        // Unlike the timestamp parser, the date parser says why it refused, and that reason ends
        // the message.
        return std::unexpected(row_failure(
            column_message("Invalid date for ", table, column, value, core::time_parse_error_message(d.error()))));
    }
    return *d;
}

SqlResult<json::Value> parse_json_value_column(std::string_view value, std::string_view table,
                                               std::string_view column) {
    auto v = json::parse(value);
    if (!v) return std::unexpected(invalid_json_failure(table, column, value, v.error()));
    // `v` is of another result type than the one returned, so its value is moved out explicitly;
    // returning `*v` would copy the whole document.
    return std::move(*v);
}

SqlResult<std::optional<json::Value>> parse_optional_json_column(OptText value, std::string_view table,
                                                                 std::string_view column) {
    // The stored JSON text null is four characters and so not absent: it is parsed and gives an
    // optional that holds a JSON null, which callers must tell apart from none.
    if (absent(value)) return std::optional<json::Value>();
    auto v = parse_json_value_column(*value, table, column);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<json::Value>(std::move(*v));
}

SqlResult<std::vector<std::string>> parse_json_string_list_column(std::string_view value, std::string_view table,
                                                                  std::string_view column) {
    // An empty text is not an empty list. It is no JSON array and fails here, so a column without
    // entries has to hold "[]", as json_string_list_text writes.
    auto v = read_string_list(value);
    if (!v) return std::unexpected(invalid_json_failure(table, column, value, v.error()));
    return std::move(*v);
}

SqlResult<std::vector<core::Uuid>> parse_json_uuid_list_column(std::string_view value, std::string_view table,
                                                               std::string_view column) {
    auto v = read_json_uuid_list(value);
    if (!v) return std::unexpected(invalid_json_failure(table, column, value, v.error()));
    return std::move(*v);
}

SqlResult<std::optional<core::CartAddress>> parse_cart_address_column(OptText value, std::string_view table,
                                                                      std::string_view column) {
    if (absent(value)) return std::optional<core::CartAddress>();
    auto a = read_cart_address(*value);
    if (!a) return std::unexpected(invalid_json_failure(table, column, *value, a.error()));
    return std::optional<core::CartAddress>(std::move(*a));
}

// Meant only for columns named "currency", since that name is fixed in the message. It fails at
// index 0 with the table named, whereas currency_code_from_sql reports the real index and no
// table.
SqlResult<primitives::CurrencyCode> parse_currency_code_column(std::string_view value, std::string_view table) {
    auto c = primitives::parse_currency_code(value);
    if (!c) {
        return std::unexpected(
            invalid_column_failure(primitives::kCurrencyCodeTypeName, table, "currency", value, c.error().message()));
    }
    return *c;
}

// ---------------------------------------------------------------------------
// Row form over result rows

SqlResult<core::Uuid> read_uuid_column(const Statement& row, int index, std::string_view table,
                                       std::string_view column) {
    // The pattern of the row readers below: fetch the text, then hand it to the matching parser.
    // Failures thus come from two places: a column that is not TEXT is refused by the statement,
    // and a text that does not parse is refused by the parser, at index 0.
    return with_text(row, index, [&](std::string_view t) { return parse_uuid_column(t, table, column); });
}
SqlResult<std::optional<core::Uuid>> read_optional_uuid_column(const Statement& row, int index,
                                                               std::string_view table, std::string_view column) {
    // NULL passes through with_optional_text as an empty optional and the empty text as an empty
    // view; the parser turns both into none.
    return with_optional_text(row, index, [&](OptText t) { return parse_optional_uuid_column(t, table, column); });
}
SqlResult<primitives::Decimal> read_decimal_column(const Statement& row, int index, std::string_view table,
                                                   std::string_view column) {
    return with_text(row, index, [&](std::string_view t) { return parse_decimal_column(t, table, column); });
}
SqlResult<std::optional<primitives::Decimal>> read_optional_decimal_column(const Statement& row, int index,
                                                                           std::string_view table,
                                                                           std::string_view column) {
    return with_optional_text(row, index,
                              [&](OptText t) { return parse_optional_decimal_column(t, table, column); });
}
SqlResult<core::Timestamp> read_datetime_column(const Statement& row, int index, std::string_view table,
                                                std::string_view column) {
    return with_text(row, index, [&](std::string_view t) { return parse_datetime_column(t, table, column); });
}
SqlResult<std::optional<core::Timestamp>> read_optional_datetime_column(const Statement& row, int index,
                                                                        std::string_view table,
                                                                        std::string_view column) {
    return with_optional_text(row, index,
                              [&](OptText t) { return parse_optional_datetime_column(t, table, column); });
}
SqlResult<core::Date> read_date_column(const Statement& row, int index, std::string_view table,
                                       std::string_view column) {
    return with_text(row, index, [&](std::string_view t) { return parse_date_column(t, table, column); });
}
SqlResult<json::Value> read_json_value_column(const Statement& row, int index, std::string_view table,
                                              std::string_view column) {
    // A NULL column fails here rather than becoming a JSON null; read_optional_json_column is the
    // reader for columns that may be NULL.
    return with_text(row, index, [&](std::string_view t) { return parse_json_value_column(t, table, column); });
}
SqlResult<std::optional<json::Value>> read_optional_json_column(const Statement& row, int index,
                                                                std::string_view table, std::string_view column) {
    return with_optional_text(row, index, [&](OptText t) { return parse_optional_json_column(t, table, column); });
}
SqlResult<std::vector<std::string>> read_json_string_list_column(const Statement& row, int index,
                                                                 std::string_view table, std::string_view column) {
    return with_text(row, index,
                     [&](std::string_view t) { return parse_json_string_list_column(t, table, column); });
}
SqlResult<std::vector<core::Uuid>> read_json_uuid_list_column(const Statement& row, int index,
                                                              std::string_view table, std::string_view column) {
    return with_text(row, index, [&](std::string_view t) { return parse_json_uuid_list_column(t, table, column); });
}
SqlResult<std::optional<core::CartAddress>> read_cart_address_column(const Statement& row, int index,
                                                                     std::string_view table,
                                                                     std::string_view column) {
    return with_optional_text(row, index, [&](OptText t) { return parse_cart_address_column(t, table, column); });
}

// ---------------------------------------------------------------------------
// Currency codes read by the database layer

SqlResult<primitives::CurrencyCode> currency_code_from_sql(const Statement& row, int index) {
    // Checked first because the calls below take the index as it is, and SQLite leaves the result
    // for a column out of range undefined. With three columns, 0 to 2 pass.
    if (index < 0 || index >= row.column_count()) return std::unexpected(SqliteFailure::invalid_column_index(index));
    // The type is read before the text, because asking SQLite for text can convert the value,
    // after which its type is no longer defined. NULL is not Text either, so it is refused here
    // too.
    ColumnType type = row.column_type(index);
    if (type != ColumnType::Text) {
        return std::unexpected(SqliteFailure::invalid_column_type(index, row.column_name(index), type));
    }
    std::string_view text = row.column_text(index);
    // SQLite does not verify that stored TEXT is valid UTF-8, so the bytes are tested before the
    // parser sees them.
    if (!core::is_valid_utf8(text)) {
        return std::unexpected(SqliteFailure::conversion(index, ColumnType::Text, "invalid utf-8 sequence"));
    }
    auto code = primitives::parse_currency_code(text);
    // The failure keeps the column's own index and the bare parser message, as no table name is
    // known here.
    if (!code) return std::unexpected(SqliteFailure::conversion(index, ColumnType::Text, code.error().message()));
    return *code;
}

SqlResult<primitives::CurrencyCode> get_currency_column(const Statement& row) {
    // Looks the column up by name on each call, so the query may place it anywhere; a result
    // without a column of that name returns the lookup's error.
    auto index = row.column_index("currency");
    if (!index) return std::unexpected(std::move(index.error()));
    return currency_code_from_sql(row, *index);
}

SqlResult<primitives::CurrencyCode> row_get_currency_code(const Statement& row, int index) {
    // Another name for currency_code_from_sql, with the same checks and failures.
    return currency_code_from_sql(row, index);
}

// ---------------------------------------------------------------------------
// Direct form

core::Result<core::Uuid> parse_uuid_text(std::string_view value, std::string_view table, std::string_view column) {
    // The same parser and message as parse_uuid_column, but as a database error, so the text
    // reaches the caller without the "Conversion error from type Text" prefix.
    auto id = core::Uuid::parse(value);
    if (!id) return std::unexpected(core::CommerceError::database(uuid_message(value, table, column, id.error())));
    return *id;
}

core::Result<std::optional<core::Uuid>> parse_optional_uuid_text(OptText value, std::string_view table,
                                                                 std::string_view column) {
    if (absent(value)) return std::optional<core::Uuid>();
    auto id = parse_uuid_text(*value, table, column);
    if (!id) return std::unexpected(std::move(id.error()));
    return std::optional<core::Uuid>(*id);
}

SqlResult<primitives::Decimal> read_float_decimal_column(const Statement& row, int index, std::string_view table,
                                                         std::string_view column) {
    // Comes first because it also checks the type: a column that is neither a float nor an integer
    // returns from here, before the raw reads below.
    VELMORA_TRY(const double value, row.get_double(index));
    // An integer is read again as 64 bits, since a double holds whole numbers exactly only up to
    // 2^53: 9007199254740993 would become 9007199254740992.
    if (row.column_type(index) == ColumnType::Integer) return primitives::Decimal::from_int64(row.column_int64(index));
    // Takes the float's binary value, not its short text: the float nearest 0.1 gives
    // 0.1000000000000000055511151231, cut to 28 fraction digits. Callers that want fewer digits
    // must round.
    auto d = primitives::Decimal::from_double_exact(value);
    if (d) return *d;
    // The shortest text of a double needs at most 24 characters, as in "-2.2250738585072014e-308",
    // so 32 are enough and the error code of to_chars is not consulted.
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    const std::string_view shown(text.data(), static_cast<std::size_t>(written.ptr - text.data()));
    // A database error carried inside the row result rather than a row conversion failure, so no
    // conversion prefix is added to the message.
    return unexpected_error(core::CommerceError::database(decimal_message(shown, table, column, d.error())));
}

core::Result<primitives::Decimal> parse_decimal_value(std::string_view value, std::string_view table,
                                                      std::string_view column) {
    auto d = primitives::Decimal::parse(value);
    // Differs from parse_decimal_column only in the error type; the accepted texts and the message
    // are the same.
    if (!d) return std::unexpected(core::CommerceError::database(decimal_message(value, table, column, d.error())));
    return *d;
}

core::Result<core::Timestamp> parse_datetime_text(std::string_view value, std::string_view table,
                                                  std::string_view column) {
    auto t = parse_timestamp_text(value);
    if (!t) return std::unexpected(core::CommerceError::database(datetime_message(value, table, column)));
    return *t;
}

core::Result<std::optional<core::Timestamp>> parse_optional_datetime_value(OptText value, std::string_view table,
                                                                           std::string_view column) {
    // The same rule for absence as in the row form, so a column gives none under both forms for
    // the same stored values.
    if (absent(value)) return std::optional<core::Timestamp>();
    auto t = parse_datetime_text(*value, table, column);
    if (!t) return std::unexpected(std::move(t.error()));
    return std::optional<core::Timestamp>(*t);
}

}  // namespace velmora::db
