// The SQLite store of zone shipping methods, the JSON form of their conditions and the rate
// quote, with the SQL of each operation beside it.
#include "db/repos/sales/zone_shipping_methods.hpp"

#include <array>
#include <string>
#include <utility>

#include "core/try.hpp"
#include "db/backend.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

namespace json = core::json;

using core::Decimal;
using core::Result;
using core::ShippingCondition;
using core::Timestamp;
using core::Uuid;
using core::ZoneShippingMethod;

namespace {

// Keeps shipping methods as SQLite rows whose condition tiers sit in one JSON text column, and
// turns the active rows into rate quotes. Each read finds its columns by name through
// MethodColumns and passes the row to read_method, which decodes the conditions and stops at the
// first column that does not read. Create validates its input, fixes the stored values, then
// inserts and reads back in one write transaction. List and the quote share select_methods, and
// the repository methods share only the connection pool.
constexpr std::string_view kTable = "zone_shipping_method";

// ---- Conditions JSON ---------------------------------------------------------------------------

constexpr std::array<json::Field, 5> kConditionFields{{
    {"min_weight", false, false},
    {"max_weight", false, false},
    {"min_price", false, false},
    {"max_price", false, false},
    {"rate", true, false},
}};
// An entry's position in kConditionFields is the index read_condition switches on, so moving or
// inserting a field needs the same change there. Only rate is marked true as required, and
// read_condition relies on that when it dereferences the rate.
constexpr json::Shape kConditionShape{"struct ShippingCondition", kConditionFields, false};
constexpr std::string_view kExpectDecimal = "a Decimal";

// A decimal as a JSON string or number, read from the literal's own text so that no digit or
// trailing zero is lost on the way through a double.
json::Status read_decimal(json::Reader& r, std::optional<Decimal>& out, bool nullable) {
    // The first character picks the branch without consuming the value: a quote, a minus sign or
    // digit, or 'n' for null. With nullable false, as for rate, a null goes on to the last branch
    // and is refused as a wrong type.
    auto c = r.peek_value();
    if (!c) return std::unexpected(std::move(c.error()));
    if (*c == 'n' && nullable) {
        auto null = r.take_null();
        if (!null) return std::unexpected(std::move(null.error()));
        // When take_null reports false, nothing is stored and *c is still 'n', so control also
        // ends in the invalid type branch.
        if (*null) {
            out.reset();
            return {};
        }
    }
    std::string literal;
    std::string described;
    if (*c == '"') {
        auto s = r.read_string();
        if (!s) return std::unexpected(std::move(s.error()));
        literal = std::move(*s);
        described = json::describe_string(literal);
    } else if (*c == '-' || (*c >= '0' && *c <= '9')) {
        // The number is cut from the source text between the offsets before and after skip_value.
        // For 12.50 starting at offset 8 the reader ends at 13, and substr(8, 5) gives all five
        // characters, trailing zero included.
        const std::size_t start = r.offset();
        if (auto s = r.skip_value(); !s) return s;
        literal = std::string(r.text().substr(start, r.offset() - start));
        described = "number `" + literal + "`";
    } else {
        return std::unexpected(r.invalid_type(kExpectDecimal));
    }
    // Both forms meet here, so "7.25" and 7.25 give the same Decimal. They differ only in how the
    // error message describes a text that does not parse.
    auto d = Decimal::parse_lenient(literal);
    if (!d) return std::unexpected(r.error(json::invalid_value(described, kExpectDecimal)));
    out = *d;
    return {};
}

json::Result<ShippingCondition> read_condition(json::Reader& r) {
    ShippingCondition c;
    // read_decimal fills an optional, so the rate gets a local one and is copied into the
    // condition only after read_struct has succeeded.
    std::optional<Decimal> rate;
    auto s = r.read_struct(kConditionShape, [&](std::size_t index, json::Reader& in) -> json::Status {
        switch (index) {
            case 0: return read_decimal(in, c.min_weight, true);
            case 1: return read_decimal(in, c.max_weight, true);
            case 2: return read_decimal(in, c.min_price, true);
            case 3: return read_decimal(in, c.max_price, true);
            // Index 4, the rate, lands here, and so would any later index. A sixth field needs a
            // case of its own or it would overwrite the rate.
            default: return read_decimal(in, rate, false);
        }
    });
    if (!s) return std::unexpected(std::move(s.error()));
    c.rate = *rate;  // read_struct refuses a condition without its required rate
    return c;
}

// An absent bound is written as null instead of being left out, so every stored object has the
// same five keys. read_decimal turns that null back into an empty optional. Values are written as
// strings, which keeps them clear of floating-point number handling in other JSON readers.
void write_decimal(json::Writer& w, std::string_view key, const std::optional<Decimal>& value) {
    w.key(key);
    if (value) w.string(value->to_string());
    else w.null();
}

// ---- Rows --------------------------------------------------------------------------------------

struct MethodColumns {
    // Positions are looked up by name because the queries use SELECT *, so the order of columns in
    // the table does not matter. A new column needs a member here, a find in the constructor and a
    // read in read_method.
    int id, zone_id, name, carrier, method_type, base_rate, currency, min_delivery_days, max_delivery_days, conditions,
        is_active, created_at, updated_at;

    explicit MethodColumns(const ColumnLookup& c)
        : id(c.find("id")), zone_id(c.find("zone_id")), name(c.find("name")), carrier(c.find("carrier")),
          method_type(c.find("method_type")), base_rate(c.find("base_rate")), currency(c.find("currency")),
          min_delivery_days(c.find("min_delivery_days")), max_delivery_days(c.find("max_delivery_days")),
          conditions(c.find("conditions")), is_active(c.find("is_active")), created_at(c.find("created_at")),
          updated_at(c.find("updated_at")) {}
};

// Hands require_variant the type name, table, column and stored text along with the parse result,
// so that a failure can say which value was not recognised.
SqlResult<core::ShippingMethodType> parse_method_type_column(std::string_view text) {
    return require_variant(core::parse_shipping_method_type(text), core::kShippingMethodTypeName, kTable, "method_type",
                           text);
}

// Turns a JSON error into a SQL-side failure, so bad conditions stop a row in the same way as any
// other unreadable column. An empty text is not an empty list: a method without conditions must
// hold "[]".
SqlResult<std::vector<ShippingCondition>> parse_conditions_column(std::string_view text) {
    auto c = shipping_conditions_from_json(text);
    if (!c) return std::unexpected(invalid_json_failure(kTable, "conditions", text, c.error()));
    return std::move(*c);
}

SqlResult<ZoneShippingMethod> read_method(const Statement& row, const MethodColumns& c) {
    ZoneShippingMethod m;
    // The conditions are read first, so a row with several unreadable columns reports this one.
    // Changing the order of these reads changes which error callers see.
    VELMORA_TRY(m.conditions, parse_text_at(row, c.conditions, "conditions", parse_conditions_column));
    VELMORA_TRY(m.id, uuid_at(row, c.id, kTable, "id"));
    VELMORA_TRY(m.zone_id, uuid_at(row, c.zone_id, kTable, "zone_id"));
    VELMORA_TRY(m.name, text_at(row, c.name, "name"));
    VELMORA_TRY(m.carrier, optional_text_at(row, c.carrier, "carrier"));
    VELMORA_TRY(m.method_type, parse_text_at(row, c.method_type, "method_type", parse_method_type_column));
    VELMORA_TRY(m.base_rate, decimal_at(row, c.base_rate, kTable, "base_rate"));
    VELMORA_TRY(m.currency, currency_code_at(row, c.currency, kTable));
    VELMORA_TRY(m.min_delivery_days, optional_int32_at(row, c.min_delivery_days, "min_delivery_days"));
    VELMORA_TRY(m.max_delivery_days, optional_int32_at(row, c.max_delivery_days, "max_delivery_days"));
    std::int32_t active = 0;
    VELMORA_TRY(active, int32_at(row, c.is_active, "is_active"));
    // Any nonzero integer reads as active, while the list filter and the quote compare the column
    // with exactly 1 or 0. Create writes 1.
    m.is_active = active != 0;
    VELMORA_TRY(m.created_at, datetime_at(row, c.created_at, kTable, "created_at"));
    VELMORA_TRY(m.updated_at, datetime_at(row, c.updated_at, kTable, "updated_at"));
    return m;
}

constexpr std::string_view kSelectById = R"(SELECT * FROM zone_shipping_methods WHERE id = ?)";

// A missing row is an empty optional and not a failure, which leaves the meaning to the caller:
// get passes it on, and create turns it into NoRows.
SqlResult<std::optional<ZoneShippingMethod>> select_method(Connection& c, const std::string& id) {
    return read_first<MethodColumns>(c, kSelectById, read_method, id);
}

// The SQL text and its parameters are built separately by the caller, so the values must be in the
// order of the question marks.
Result<std::vector<ZoneShippingMethod>> select_methods(const ConnectionPool& pool, const std::string& sql,
                                                       const SqlParams& params) {
    return plain_read(pool, [&](Connection& c) -> SqlResult<std::vector<ZoneShippingMethod>> {
        auto st = c.prepare_bound(sql, params);
        if (!st) return std::unexpected(std::move(st.error()));
        return read_all<MethodColumns>(*st, read_method);
    });
}

}  // namespace

std::string shipping_conditions_to_json(std::span<const ShippingCondition> conditions) {
    std::string out;
    // The writer appends straight into out. One tier up to weight 5 at rate 7.25 becomes
    // [{"min_weight":null,"max_weight":"5","min_price":null,"max_price":null,"rate":"7.25"}].
    json::Writer w(out);
    w.begin_array();
    for (const ShippingCondition& c : conditions) {
        w.begin_object();
        write_decimal(w, "min_weight", c.min_weight);
        write_decimal(w, "max_weight", c.max_weight);
        write_decimal(w, "min_price", c.min_price);
        write_decimal(w, "max_price", c.max_price);
        write_decimal(w, "rate", c.rate);
        w.end_object();
    }
    w.end_array();
    return out;
}

json::Result<std::vector<ShippingCondition>> shipping_conditions_from_json(std::string_view text) {
    json::Reader r(text);
    std::vector<ShippingCondition> out;
    if (auto s = r.begin_array(); !s) return std::unexpected(std::move(s.error()));
    for (;;) {
        // next_element reports false at the end of the array, which is the only way out of the
        // loop without an error. An error in any element drops the conditions already read.
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto c = read_condition(r);
        if (!c) return std::unexpected(std::move(c.error()));
        out.push_back(std::move(*c));
    }
    if (auto s = r.end_array(); !s) return std::unexpected(std::move(s.error()));
    // end_array closes the list, and finish then refuses anything left after it, so a text such as
    // "[] 1" does not pass as an empty list.
    if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
    return out;
}

SqlResult<ZoneShippingMethod> zone_shipping_method_from_row(const Statement& row) {
    // Looks the columns up again on every call, which suits a single row; the queries above go
    // through read_first and read_all.
    return read_method(row, MethodColumns(ColumnLookup(row)));
}

Result<ZoneShippingMethod> ZoneShippingMethodRepository::create(const core::CreateZoneShippingMethod& input) const {
    if (auto ok = core::validate_create_zone_shipping_method(input); !ok) return std::unexpected(std::move(ok.error()));
    // Prepared once: every attempt of the retried write stores the same id, time and text.
    const std::string id = Uuid::new_v4().to_string();
    const std::string now = core::format_rfc3339(Timestamp::now());
    const std::string conditions = shipping_conditions_to_json(input.conditions);
    // The body may run more than once, so it only reads its captures; moving from id, conditions
    // or input here would leave a second attempt with emptied values.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<ZoneShippingMethod> {
        // Thirteen columns take twelve bound values, because is_active is the literal 1. Binding
        // now twice makes the two timestamps equal.
        auto r = run_with(c, R"(INSERT INTO zone_shipping_methods (id, zone_id, name, carrier, method_type, base_rate, currency, min_delivery_days, max_delivery_days, conditions, is_active, created_at, updated_at)
                 VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?))",
                          id, input.zone_id, input.name, input.carrier,
                          core::shipping_method_type_text(input.method_type), input.base_rate, input.currency,
                          input.min_delivery_days, input.max_delivery_days, conditions, now, now);
        if (!r) return std::unexpected(std::move(r.error()));
        // Reading inside the transaction returns the method as the columns decode, not as the
        // input had it, and a row that cannot be read back fails the create.
        auto m = select_method(c, id);
        if (!m) return std::unexpected(std::move(m.error()));
        if (!*m) return std::unexpected(SqliteFailure::no_rows());
        return std::move(**m);
    });
}

Result<std::optional<ZoneShippingMethod>> ZoneShippingMethodRepository::get(const Uuid& id) const {
    const std::string text = id.to_string();
    return plain_read(pool_, [&](Connection& c) { return select_method(c, text); });
}

Result<std::vector<ZoneShippingMethod>> ZoneShippingMethodRepository::list(
    const core::ZoneShippingMethodFilter& filter) const {
    // The constant condition lets every filter append " AND ..." without knowing whether it is the
    // first. Carrier and active filters together give "WHERE 1=1 AND carrier = ? AND is_active =
    // ?" with the carrier and then 1 as parameters.
    std::string sql = "SELECT * FROM zone_shipping_methods WHERE 1=1";
    SqlParams params;
    if (filter.zone_id) {
        sql += " AND zone_id = ?";
        params.emplace_back(filter.zone_id->to_string());
    }
    if (filter.carrier) {
        sql += " AND carrier = ?";
        params.emplace_back(*filter.carrier);
    }
    if (filter.method_type) {
        sql += " AND method_type = ?";
        // Uses the same text function as create, so the filter compares against the spelling that
        // was stored.
        params.emplace_back(std::string(core::shipping_method_type_text(*filter.method_type)));
    }
    if (filter.is_active) {
        sql += " AND is_active = ?";
        params.emplace_back(static_cast<std::int64_t>(*filter.is_active ? 1 : 0));
    }
    sql += " ORDER BY created_at DESC";
    // Must come after ORDER BY, since SQLite expects LIMIT and OFFSET last. The paging goes into
    // the SQL text and adds nothing to params.
    append_pagination(sql, filter.limit, filter.offset);
    return select_methods(pool_, sql, params);
}

Result<void> ZoneShippingMethodRepository::delete_method(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // The number of deleted rows is not looked at, which is why an unknown id also succeeds.
        auto r = run_with(c, R"(DELETE FROM zone_shipping_methods WHERE id = ?)", id);
        if (!r) return std::unexpected(std::move(r.error()));
        return {};
    });
}

// Loads every active method without paging, so the cost grows with their number, and one active
// row that does not read fails the whole quote. The request is used only by shipping_rate_for.
Result<std::vector<core::ZoneShippingRate>> ZoneShippingMethodRepository::calculate_rates(
    const core::ZoneShippingRateRequest& request) const {
    // rowid order is the order in which the methods were stored.
    auto methods =
        select_methods(pool_, "SELECT * FROM zone_shipping_methods WHERE is_active = 1 ORDER BY rowid", SqlParams{});
    if (!methods) return std::unexpected(std::move(methods.error()));
    std::vector<core::ZoneShippingRate> rates;
    rates.reserve(methods->size());
    for (ZoneShippingMethod& m : *methods) {
        // Computed before the name and carrier are moved out of m below, while the method is still
        // whole.
        const Decimal rate = core::shipping_rate_for(m, request);
        rates.push_back(core::ZoneShippingRate{.method_id = m.id,
                                               .method_name = std::move(m.name),
                                               .carrier = std::move(m.carrier),
                                               .rate = rate,
                                               .currency = m.currency,
                                               .min_delivery_days = m.min_delivery_days,
                                               .max_delivery_days = m.max_delivery_days});
    }
    return rates;
}

Result<ZoneShippingMethod> create_zone_shipping_method(const CommerceBackend& backend,
                                                       core::CreateZoneShippingMethod input) {
    // The capability is checked before a repository is asked for, so an unsupported backend
    // returns its error without touching the input or the database.
    if (auto ok = backend.require(BackendCapability::ZoneShippingMethods); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    return backend.zone_shipping_methods()->create(input);
}

}  // namespace velmora::db
