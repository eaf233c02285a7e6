// Stored-column readers: each accepted form, the none cases of the optional
// readers, and the exact failure texts in both the row and the direct form.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db/columns.hpp"

using namespace velmora;
using db::OptText;

namespace {

// Start of every row-form message checked through row_text. The direct form has "Database error: "
// in its place, with the same text after it.
const std::string kRowPrefix = "Conversion error from type Text at index: 0, ";
// The canonical form, lower case with hyphens, which is also how ids are written back whatever
// form was read.
const std::string kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Returns the text of an expected conversion failure. An unexpected success gives "<success>",
// since error() must not be called on a result that holds a value; the caller's comparison then
// fails with a readable text.
template <class T>
std::string row_text(const db::SqlResult<T>& r) {
    EXPECT_FALSE(r.has_value());
    if (r.has_value()) return "<success>";
    EXPECT_EQ(r.error().kind(), db::SqliteFailure::Kind::Conversion);
    return r.error().text();
}

// Both optionals are dereferenced unchecked, so pass only valid dates and times. ns is the
// fraction in nanoseconds: half a second is 500000000.
core::Timestamp utc(int y, int mo, int d, int h, int mi, int s, std::uint32_t ns = 0) {
    return *core::Timestamp::from_civil(*core::Date::from_ymd(y, mo, d), h, mi, s, ns);
}

// ---- UUID ----

TEST(UuidColumn, AcceptsEveryStandardForm) {
    const auto expected = *core::Uuid::parse(kId);
    // Lower case, upper case, braces, the urn prefix and the 32 digits without hyphens must all
    // give the same id.
    for (const char* text : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                             "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
                             "67e5504410b1426f9247bb680e5fe0c8"}) {
        auto r = db::parse_uuid_column(text, "carts", "id");
        ASSERT_TRUE(r.has_value()) << text;
        EXPECT_EQ(*r, expected);
    }
}

TEST(UuidColumn, FailuresInBothForms) {
    // All 35 characters are valid hex digits, so the length is the only thing wrong and the reason
    // must name it.
    const std::string bad(35, 'a');
    const std::string message = "Invalid UUID for carts.id: '" + bad +
                                "' - invalid length: expected length 32 for simple format, found 35";
    EXPECT_EQ(row_text(db::parse_uuid_column(bad, "carts", "id")), kRowPrefix + message);
    // The direct reader returns the library's own error instead of an SQLite failure, hence the
    // different kind and prefix.
    auto direct = db::parse_uuid_text(bad, "carts", "id");
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().kind(), core::CommerceError::Kind::DatabaseError);
    EXPECT_EQ(direct.error().message(), "Database error: " + message);
    // The empty text is a failure for the non-optional reader...
    EXPECT_FALSE(db::parse_uuid_column("", "carts", "id").has_value());
    // ...and none for the optional ones, exactly like NULL.
    for (OptText v : {OptText(), OptText("")}) {
        // The star unwraps the successful result, and the optional inside it must be empty. A
        // failed read would be a different outcome from none.
        EXPECT_EQ(*db::parse_optional_uuid_column(v, "carts", "id"), std::nullopt);
        EXPECT_EQ(*db::parse_optional_uuid_text(v, "carts", "id"), std::nullopt);
        EXPECT_EQ(*db::parse_optional_decimal_column(v, "t", "c"), std::nullopt);
        EXPECT_EQ(*db::parse_optional_datetime_column(v, "t", "c"), std::nullopt);
        EXPECT_EQ(*db::parse_optional_datetime_value(v, "t", "c"), std::nullopt);
        // The arrow reaches through the result, so has_value() here asks the optional inside it.
        EXPECT_FALSE(db::parse_optional_json_column(v, "t", "c")->has_value());
        EXPECT_FALSE(db::parse_cart_address_column(v, "t", "c")->has_value());
    }
}

// ---- Decimal ----

TEST(DecimalColumn, KeepsScaleAndTrimsNothing) {
    auto r = db::parse_decimal_column("1.50", "order_items", "unit_price");
    ASSERT_TRUE(r.has_value());
    // Compared as text because 1.5 and 1.50 are equal as numbers, which would hide a lost trailing
    // zero.
    EXPECT_EQ(r->to_string(), "1.50");
    // A leading space is refused, not trimmed, and the quotes in the message make it visible.
    EXPECT_EQ(row_text(db::parse_decimal_column(" 1.5", "order_items", "unit_price")),
              kRowPrefix + "Invalid decimal for order_items.unit_price: ' 1.5' - Invalid decimal: unknown character");
    // Empty text is a failure for this reader, with a reason of its own, and is not read as zero.
    auto direct = db::parse_decimal_value("", "order_items", "unit_price");
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().message(),
              "Database error: Invalid decimal for order_items.unit_price: '' - Invalid decimal: empty");
}

// ---- Timestamps ----

TEST(DatetimeColumn, AcceptedForms) {
    // Times are compared in UTC, so a case with an offset states the shifted hour.
    struct Case {
        const char* text;
        core::Timestamp expected;
    };
    // 10:00 at +02:00 is 08:00 UTC, and a text without an offset is taken as UTC already.
    // Fractions are scaled to nanoseconds whatever their length: .25 gives 250000000 and .123456
    // gives 123456000.
    const Case cases[] = {
        {"2024-03-01T10:00:00+02:00", utc(2024, 3, 1, 8, 0, 0)},
        {"2024-03-01T10:00:00Z", utc(2024, 3, 1, 10, 0, 0)},
        {"2024-03-01T10:00:00.123456+00:00", utc(2024, 3, 1, 10, 0, 0, 123456000)},
        {"2024-03-01 10:00:00", utc(2024, 3, 1, 10, 0, 0)},
        {"2024-03-01 10:00:00.25", utc(2024, 3, 1, 10, 0, 0, 250000000)},
        {"2024-03-01T10:00:00", utc(2024, 3, 1, 10, 0, 0)},
        {"2024-03-01T10:00:00.5", utc(2024, 3, 1, 10, 0, 0, 500000000)},
    };
    for (const auto& c : cases) {
        auto r = db::parse_datetime_column(c.text, "t", "created_at");
        ASSERT_TRUE(r.has_value()) << c.text;
        EXPECT_EQ(*r, c.expected) << c.text;
        // The direct reader must accept the same forms with the same results as the row reader.
        EXPECT_EQ(*db::parse_datetime_text(c.text, "t", "created_at"), c.expected);
    }
}

TEST(DatetimeColumn, BareDateFailsInBothForms) {
    // A date without a time is refused, not taken as midnight. The reason lists the accepted forms
    // instead of passing on a parser's message.
    const std::string message = "Invalid datetime for t.created_at: '2024-03-01' - expected RFC3339 or SQLite datetime";
    EXPECT_EQ(row_text(db::parse_datetime_column("2024-03-01", "t", "created_at")), kRowPrefix + message);
    auto direct = db::parse_datetime_text("2024-03-01", "t", "created_at");
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().message(), "Database error: " + message);
    EXPECT_FALSE(db::parse_timestamp_text("2024-03-01").has_value());
}

// ---- Dates ----

TEST(DateColumn, DateOnly) {
    // A leap day, valid in 2024 since the year divides by 4 and is not a century.
    auto r = db::parse_date_column("2024-02-29", "invoices", "due_date");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, *core::Date::from_ymd(2024, 2, 29));
    // The first ten characters are a valid date, but the time after them is an error: a date
    // column does not silently drop it.
    EXPECT_EQ(row_text(db::parse_date_column("2024-03-01 10:00:00", "invoices", "due_date")),
              kRowPrefix + "Invalid date for invoices.due_date: '2024-03-01 10:00:00' - trailing input");
}

// ---- JSON ----

TEST(JsonColumn, ParsesWithTrailingWhiteSpaceOnly) {
    // The tail holds the four white space characters of JSON: space, tab, carriage return and line
    // feed.
    auto v = db::parse_json_value_column("{\"a\": [1, 2]} \t\r\n", "t", "meta");
    ASSERT_TRUE(v.has_value());
    // find() gives a null pointer for a key that is missing.
    ASSERT_NE(v->find("a"), nullptr);
    // The x is the fifth character of the text, hence column 5.
    EXPECT_EQ(row_text(db::parse_json_value_column("[1] x", "t", "meta")),
              kRowPrefix + "Invalid JSON for t.meta: '[1] x...' - trailing characters at line 1 column 5");
}

TEST(JsonColumn, EchoIsCutToFiftyBytesOnACharacterBoundary) {
    // 200 bytes, invalid: only the first 50 are echoed.
    std::string long_doc = "[" + std::string(198, '1') + "x";
    std::string msg = row_text(db::parse_json_value_column(long_doc, "t", "meta"));
    // Compares up to the first " - ", which leaves the parser's reason out: this test is about the
    // echo.
    EXPECT_EQ(msg.substr(0, msg.find(" - ")),
              kRowPrefix + "Invalid JSON for t.meta: '" + long_doc.substr(0, 50) + "...'");
    // A short document is echoed whole, still followed by "...".
    EXPECT_EQ(row_text(db::parse_json_value_column("{\"a\":", "t", "meta")),
              kRowPrefix + "Invalid JSON for t.meta: '{\"a\":...' - EOF while parsing a value at line 1 column 5");
    // "é" is two bytes at offsets 49-50: it is left out whole.
    std::string straddle = "[\"" + std::string(47, 'a') + "é" + "\"";
    // The bracket, the quote and 47 letters make 49 bytes, so a plain cut at 50 would keep the
    // first half of the é and put invalid UTF-8 in the message. The echo therefore stops at 49
    // bytes.
    std::string cut = row_text(db::parse_json_value_column(straddle, "t", "meta"));
    EXPECT_EQ(cut.substr(0, cut.find(" - ")),
              kRowPrefix + "Invalid JSON for t.meta: '[\"" + std::string(47, 'a') + "...'");
}

TEST(JsonColumn, TypedLists) {
    auto tags = db::parse_json_string_list_column("[\"a\", \"b\"]", "products", "tags");
    ASSERT_TRUE(tags.has_value());
    EXPECT_EQ(*tags, (std::vector<std::string>{"a", "b"}));
    // One element of the wrong type fails the whole list, and the number is not turned into text.
    // The 2 is the sixth character, hence column 6.
    EXPECT_EQ(row_text(db::parse_json_string_list_column("[\"a\",2]", "products", "tags")),
              kRowPrefix +
                  "Invalid JSON for products.tags: '[\"a\",2]...' - invalid type: integer `2`, expected a string at "
                  "line 1 column 6");
    // The elements accept the same forms as a single id, here one plain and one in braces; both
    // read as the same id.
    auto ids = db::parse_json_uuid_list_column("[\"" + kId + "\", \"{" + kId + "}\"]", "t", "ids");
    ASSERT_TRUE(ids.has_value());
    ASSERT_EQ(ids->size(), 2u);
    EXPECT_EQ((*ids)[1].to_string(), kId);
    auto bad = row_text(db::parse_json_uuid_list_column("[\"zz\"]", "t", "ids"));
    // Only the start is compared, which leaves the reason for the bad id open.
    EXPECT_EQ(bad.rfind(kRowPrefix + "Invalid JSON for t.ids: '[\"zz\"]...' - ", 0), 0u) << bad;
}

// The one writer of every stored list column: compact, in order, duplicates kept, and each
// text escaped so that the reader gives it back unchanged.
TEST(JsonColumn, ListWritersAreCompactAndReadBack) {
    // Covers a duplicate, quotes, a backslash, tab, line feed, a control character with no short
    // escape, a slash and a character outside ASCII.
    const std::vector<std::string> texts{"a", "a", "say \"hi\"", "back\\slash", "tab\tnew\nline\x01", "a/b",
                                         "caf\u00e9"};
    const std::string written = db::json_string_list_text(texts);
    EXPECT_EQ(written,
              R"(["a","a","say \"hi\"","back\\slash","tab\tnew\nline\u0001","a/b",")" + std::string("caf\u00e9") +
                  R"("])");
    auto back = db::parse_json_string_list_column(written, "t", "tags");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, texts);
    // An empty list is stored as "[]", not as empty text.
    EXPECT_EQ(db::json_string_list_text({}), "[]");

    // Read in upper case and written in lower case, so the stored form does not depend on how the
    // id came in. The same id twice stays twice.
    const core::Uuid id = *core::Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8");
    EXPECT_EQ(db::json_uuid_list_text({id, id}), "[\"" + kId + "\",\"" + kId + "\"]");
    EXPECT_EQ(db::json_uuid_list_text({}), "[]");
}

// ---- Cart address ----

core::CartAddress minimal_address() {
    // Sets only the six fields whose keys the reader requires; company, line2, state, phone and
    // email stay none.
    core::CartAddress a;
    a.first_name = "Ada";
    a.last_name = "Lovelace";
    a.line1 = "1 Main St";
    a.city = "London";
    a.postal_code = "N1 9GU";
    a.country = "GB";
    return a;
}

TEST(CartAddress, WriterEmitsEveryKeyInOrderAndReadsBack) {
    auto a = minimal_address();
    std::string text = db::serialize_cart_address_json(a);
    // Unset fields are written as null, not left out, so the text has the same eleven keys for
    // every address.
    EXPECT_EQ(text,
              "{\"first_name\":\"Ada\",\"last_name\":\"Lovelace\",\"company\":null,\"line1\":\"1 Main St\","
              "\"line2\":null,\"city\":\"London\",\"state\":null,\"postal_code\":\"N1 9GU\",\"country\":\"GB\","
              "\"phone\":null,\"email\":null}");
    auto back = db::parse_cart_address_column(text, "carts", "shipping_address");
    // The result and the optional inside it are both checked before the double star below relies
    // on them.
    ASSERT_TRUE(back.has_value() && back->has_value());
    EXPECT_EQ(**back, a);

    // The quotes inside the name must be escaped on writing, or the text would not parse again.
    a.company = "Engines \"Ltd\"";
    a.email = "ada@example.com";
    auto full = db::parse_cart_address_column(db::serialize_cart_address_json(a), "carts", "shipping_address");
    EXPECT_EQ(**full, a);
}

TEST(CartAddress, ReaderShapes) {
    // Optional fields missing, keys in another order, an unknown key ignored.
    auto r = db::parse_cart_address_column(
        "{\"country\":\"GB\",\"city\":\"London\",\"line1\":\"1 Main St\",\"postal_code\":\"N1 9GU\","
        "\"first_name\":\"Ada\",\"last_name\":\"Lovelace\",\"gift_note\":\"hi\",\"phone\":null}",
        "carts", "shipping_address");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    // Equal to the minimal address: a null phone counts the same as a missing one, and the unknown
    // gift_note leaves nothing behind.
    EXPECT_EQ(**r, minimal_address());
    // The array form in field order.
    auto arr = db::parse_cart_address_column(
        "[\"Ada\",\"Lovelace\",null,\"1 Main St\",null,\"London\",null,\"N1 9GU\",\"GB\",null,null]", "carts",
        "shipping_address");
    ASSERT_TRUE(arr.has_value()) << arr.error().text();
    // In the array form the position names the field, so the nulls are needed to hold the places
    // of company, line2, state, phone and email.
    EXPECT_EQ(**arr, minimal_address());

    const std::string prefix = kRowPrefix + "Invalid JSON for carts.shipping_address: '";
    // The JSON word null is not the same as an SQL NULL or an empty text: those read as no
    // address, while this one is a failure.
    EXPECT_EQ(row_text(db::parse_cart_address_column("null", "carts", "shipping_address")),
              prefix + "null...' - invalid type: null, expected struct CartAddress at line 1 column 4");
    const std::string no_city =
        "{\"first_name\":\"a\",\"last_name\":\"b\",\"line1\":\"l\",\"postal_code\":\"p\",\"country\":\"c\"}";
    // A missing field is known only when the object closes, so the column is that of the last
    // brace, 78, which is also the length of the text. The echo stops after 50 bytes.
    EXPECT_EQ(row_text(db::parse_cart_address_column(no_city, "carts", "shipping_address")),
              prefix + no_city.substr(0, 50) + "...' - missing field `city` at line 1 column 78");
    // The duplicate is refused as soon as the second key has been read: 18 characters up to the
    // first comma and 12 for the quoted key make column 30. Neither value wins.
    EXPECT_EQ(row_text(db::parse_cart_address_column("{\"first_name\":\"a\",\"first_name\":\"b\"}", "carts",
                                                     "shipping_address")),
              prefix + "{\"first_name\":\"a\",\"first_name\":\"b\"}...' - duplicate field `first_name` at line 1 "
                       "column 30");
}

// ---- Currency codes ----

TEST(CurrencyColumn, TextForm) {
    auto r = db::parse_currency_code_column("usd", "carts");
    ASSERT_TRUE(r.has_value());
    // The code is stored in lower case and comes back in upper case.
    EXPECT_EQ(r->as_str(), "USD");
    EXPECT_EQ(row_text(db::parse_currency_code_column("us", "carts")),
              kRowPrefix + "Invalid velmora_primitives::money::CurrencyCode for carts.currency: 'us' - currency code "
                           "must be exactly 3 characters, got 2");
}

// Holds a statement already standing on its one row, so that each test reads columns without
// stepping.
class RowReaders : public ::testing::Test {
protected:
    void SetUp() override {
        conn = std::move(*db::Connection::open(":memory:"));
        // The tests address these columns by position: currency 0, n 1, i 2, bad 3, id 4, empty 5,
        // created_at 6, tags 7. Adding one in the middle would shift the indexes in the tests and
        // in the expected messages.
        auto st = conn.prepare(
            "SELECT 'eur' AS currency, NULL AS n, 5 AS i, 'U1X' AS bad, ?1 AS id, '' AS empty, "
            "'2024-03-01 10:00:00' AS created_at, '[\"x\"]' AS tags");
        ASSERT_TRUE(st.has_value());
        // Moved into the member so that the statement outlives SetUp.
        row = std::move(*st);
        ASSERT_TRUE(row.bind_text(1, kId));
        // The inner value says whether there is a row; without one the column reads in the tests
        // would mean nothing.
        ASSERT_TRUE(*row.step());
    }
    // Declared before row because members are destroyed in reverse order: the statement must be
    // finalized before its connection closes.
    db::Connection conn;
    db::Statement row;
};

TEST_F(RowReaders, CurrencyFromSql) {
    EXPECT_EQ(db::get_currency_column(row)->as_str(), "EUR");
    EXPECT_EQ(db::row_get_currency_code(row, 0)->as_str(), "EUR");
    struct Case {
        int index;
        db::SqliteFailure::Kind kind;
        const char* text;
    };
    // NULL and an integer are refused by type before their content is looked at. 'U1X' has the
    // right length, so it is the digit that fails, and index 9 lies past the last column, 7. The
    // conversion failure here names the real column, 3.
    const Case cases[] = {
        {1, db::SqliteFailure::Kind::InvalidColumnType, "Invalid column type Null at index: 1, name: n"},
        {2, db::SqliteFailure::Kind::InvalidColumnType, "Invalid column type Integer at index: 2, name: i"},
        {3, db::SqliteFailure::Kind::Conversion,
         "Conversion error from type Text at index: 3, currency code must contain only ASCII letters"},
        {9, db::SqliteFailure::Kind::InvalidColumnIndex, "Invalid column index: 9"},
    };
    for (const auto& c : cases) {
        auto r = db::currency_code_from_sql(row, c.index);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), c.kind);
        EXPECT_EQ(r.error().text(), c.text);
    }
}

TEST_F(RowReaders, TypedReadsFromTheRow) {
    EXPECT_EQ(db::read_uuid_column(row, 4, "carts", "id")->to_string(), kId);
    // NULL in column 1 and empty text in column 5 both read as none.
    EXPECT_EQ(*db::read_optional_uuid_column(row, 1, "carts", "id"), std::nullopt);
    EXPECT_EQ(*db::read_optional_uuid_column(row, 5, "carts", "id"), std::nullopt);
    EXPECT_EQ(*db::read_datetime_column(row, 6, "carts", "created_at"), utc(2024, 3, 1, 10, 0, 0));
    EXPECT_EQ(*db::read_json_string_list_column(row, 7, "carts", "tags"), std::vector<std::string>{"x"});
    // NULL in a non-optional column is the layer's type failure, not a parse failure.
    auto null_uuid = db::read_uuid_column(row, 1, "carts", "id");
    ASSERT_FALSE(null_uuid.has_value());
    // The kind lets a caller tell a column of the wrong type from a text that does not parse.
    EXPECT_EQ(null_uuid.error().kind(), db::SqliteFailure::Kind::InvalidColumnType);
    // Through map_sqlite_error the user reads the conversion description and the message.
    auto bad = db::read_uuid_column(row, 3, "carts", "id");
    ASSERT_FALSE(bad.has_value());
    // The failure is moved into the mapping, so bad must not be read for its error afterwards.
    auto e = db::map_sqlite_error(std::move(bad.error()));
    // The bad text sits in column 3, yet the message says index 0: these readers put a fixed 0
    // there and name the table and column instead.
    EXPECT_EQ(e.message(),
              "Database error: Conversion error from type Text at index: 0, Invalid UUID for carts.id: 'U1X' - invalid "
              "character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `U` at 1");
}

TEST(Int32Column, RangeEdgesNullAndOtherTypes) {
    auto conn = std::move(*db::Connection::open(":memory:"));
    // The two limits of a 32-bit integer, the first value beyond each, then NULL and a text.
    auto st = std::move(*conn.prepare("SELECT 2147483647, -2147483648, 2147483648, -2147483649, NULL, '5' AS t"));
    ASSERT_TRUE(*st.step());
    EXPECT_EQ(*db::read_int32_column(st, 0), 2147483647);
    EXPECT_EQ(*db::read_int32_column(st, 1), -2147483648);
    EXPECT_EQ(*db::read_optional_int32_column(st, 4), std::nullopt);
    // Two stars: one for the result, one for the optional that holds the number.
    EXPECT_EQ(**db::read_optional_int32_column(st, 1), -2147483648);
    // The text '5' is refused although SQLite could convert it to a number, so a wrongly typed
    // column does not go unnoticed.
    const std::pair<int, const char*> failures[] = {
        {2, "Database error: Integer 2147483648 out of range at index 2"},
        {3, "Database error: Integer -2147483649 out of range at index 3"},
        {5, "Database error: Invalid column type Text at index: 5, name: t"},
    };
    for (const auto& [index, text] : failures) {
        auto r = db::read_int32_column(st, index);
        ASSERT_FALSE(r.has_value()) << index;
        EXPECT_EQ(db::map_sqlite_error(std::move(r.error())).message(), text);
        // The optional reader forgives NULL and nothing else: on the same columns it must fail
        // with the same messages.
        auto o = db::read_optional_int32_column(st, index);
        ASSERT_FALSE(o.has_value()) << index;
        EXPECT_EQ(db::map_sqlite_error(std::move(o.error())).message(), text);
    }
}

// Every narrower field refuses at its own edges; nothing is wrapped into range.
TEST(IntegerColumn, EachFieldWidthKeepsItsEdgesAndRefusesPastThem) {
    auto conn = std::move(*db::Connection::open(":memory:"));
    // Each width has its largest value followed by the first one past it, at indexes 1 and 2, 4
    // and 5, 6 and 7. The -1 at index 3 is below the range of every unsigned field.
    auto st = std::move(*conn.prepare("SELECT 0, 255, 256, -1, 65535, 65536, 4294967295, 4294967296, NULL"));
    ASSERT_TRUE(*st.step());
    EXPECT_EQ(*db::read_integer_column<std::uint8_t>(st, 0), 0);
    EXPECT_EQ(*db::read_integer_column<std::uint8_t>(st, 1), 255);
    EXPECT_EQ(*db::read_integer_column<std::uint16_t>(st, 4), 65535);
    EXPECT_EQ(*db::read_integer_column<std::uint32_t>(st, 6), 4294967295u);
    EXPECT_EQ(*db::read_optional_integer_column<std::uint8_t>(st, 8), std::nullopt);
    // Turns either outcome into a text, so that a wrongly accepted value shows in the failure: 256
    // wrapped into eight bits would give "read 0". The unary plus promotes a narrow integer to int
    // before to_string, and r is taken by value so that its error can be moved out.
    const auto message = [](auto r) {
        return r ? std::string("read ") + std::to_string(+*r) : db::map_sqlite_error(std::move(r.error())).message();
    };
    EXPECT_EQ(message(db::read_integer_column<std::uint8_t>(st, 2)), "Database error: Integer 256 out of range at index 2");
    EXPECT_EQ(message(db::read_integer_column<std::uint8_t>(st, 3)), "Database error: Integer -1 out of range at index 3");
    EXPECT_EQ(message(db::read_integer_column<std::uint16_t>(st, 5)),
              "Database error: Integer 65536 out of range at index 5");
    EXPECT_EQ(message(db::read_integer_column<std::uint32_t>(st, 7)),
              "Database error: Integer 4294967296 out of range at index 7");
    // The widest field is tried with -1 as well, since wrapping would turn it into 4294967295,
    // which looks like a valid value.
    EXPECT_EQ(message(db::read_integer_column<std::uint32_t>(st, 3)), "Database error: Integer -1 out of range at index 3");
}

TEST(StoredWordFailures, RowAndDirectForms) {
    // The space after Pending is deliberate input: the quoted echo must keep it, because it may be
    // the whole reason why the word did not match.
    const std::string message = "Invalid T for t.c: 'Pending ' - Matching variant not found";
    EXPECT_EQ(row_text(db::require_variant<int>(std::nullopt, "T", "t", "c", "Pending ")), kRowPrefix + message);
    // With a value present it is passed through, and the stored text, needed just for the message,
    // is not looked at.
    EXPECT_EQ(*db::require_variant<int>(3, "T", "t", "c", "x"), 3);
    const core::CommerceError e = db::unknown_variant_error("T", "t", "c", "Pending ");
    EXPECT_EQ(e.kind(), core::CommerceError::Kind::DatabaseError);
    EXPECT_EQ(e.message(), "Database error: " + message);
    // Wrapped in a result so that row_text can check it. Unlike the cases above, the caller
    // supplies the reason here instead of the fixed "Matching variant not found".
    db::SqlResult<int> other = std::unexpected(db::invalid_column_failure("T", "t", "c", "x", "why"));
    EXPECT_EQ(row_text(other), kRowPrefix + "Invalid T for t.c: 'x' - why");
}

}  // namespace
