// The promotion and coupon reads, their row mappings and column readers.
#include "db/repos/promotions.hpp"

#include <array>
#include <string>
#include <utility>

#include "core/try.hpp"
#include "core/unicode.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/pool.hpp"

namespace velmora::db {

using core::Coupon;
using core::DiscountTier;
using core::Promotion;
using core::PromotionCondition;
using core::Uuid;
using primitives::Decimal;
namespace json = core::json;

namespace {

// Turns rows of promotions, their conditions and coupon codes into core objects, and offers
// lookups by promotion id and by coupon code. A repository method borrows a connection through
// run_read, which calls a read function; that binds its parameter, steps once and hands the row to
// a mapper. The mappers read columns by position and pass raw text to column readers, which name
// the table and column when a value is bad. The first bad value fails the whole read, so no partly
// filled object is returned. SqliteFailure is the error type throughout until run_read converts
// it. The names here are labels for error messages, not the SQL table names.
constexpr std::string_view kPromotionTable = "promotion";
constexpr std::string_view kConditionTable = "promotion_condition";
constexpr std::string_view kCouponTable = "coupon_code";

// NULL and the empty string both count as no value, so neither reaches the JSON parsers, where
// empty text would be a syntax error.
bool absent(std::optional<std::string_view> text) { return !text || text->empty(); }

// A tier amount: a JSON string holding a decimal, or a JSON number.
json::Result<Decimal> tier_decimal(const json::Value& v) {
    // String amounts are parsed straight from their digits and never pass through a double.
    if (const std::string* s = v.if_string()) {
        auto d = Decimal::parse(*s);
        if (!d) return std::unexpected(json::custom(std::string(d.error().message())));
        return *d;
    }
    std::expected<Decimal, primitives::DecimalError> d;
    // Unsigned comes first so that integers above 9223372036854775807 are not forced through a
    // signed or floating type. Booleans, nulls, arrays and objects fall through to the type error.
    if (v.is_u64()) d = Decimal::from_uint64(v.as_u64());
    else if (v.is_i64()) d = Decimal::from_int64(v.as_i64());
    else if (v.is_f64()) d = Decimal::from_double_shortened(v.as_f64());
    else return std::unexpected(json::invalid_type(json::describe(v), "a decimal"));
    if (!d) return std::unexpected(json::custom(std::string(d.error().message())));
    return *d;
}

// Reads the whole array or nothing: one bad element fails the call and drops the tiers read before
// it. An empty array gives an empty list, and tiers keep the order of the text.
json::Result<std::vector<DiscountTier>> read_tiers(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    const json::Array* elements = doc->if_array();
    if (elements == nullptr) return std::unexpected(json::invalid_type(json::describe(*doc), "a sequence"));
    // The position in this list is the index handed to the callback below, so reordering or
    // inserting a field means changing the index tests there too. Only min_value must be present.
    static constexpr std::array<json::Field, 4> kFields{{
        {.name = "min_value", .required = true},
        {.name = "max_value", .required = false, .seq_default = false},
        {.name = "percentage_off", .required = false, .seq_default = false},
        {.name = "fixed_amount_off", .required = false, .seq_default = false},
    }};
    static constexpr json::Shape kShape{.expecting = "struct DiscountTier", .fields = kFields};
    std::vector<DiscountTier> tiers;
    tiers.reserve(elements->size());
    for (const json::Value& element : *elements) {
        // A fresh tier for each element, so an optional field missing from one element cannot
        // inherit the amount of the one before.
        DiscountTier tier;
        auto status = json::read_struct(element, kShape, [&](std::size_t index, const json::Value& v) -> json::Status {
            // min_value has no null branch, so an explicit null reaches tier_decimal and is
            // refused as a type error.
            if (index == 0) {
                auto d = tier_decimal(v);
                if (!d) return std::unexpected(std::move(d.error()));
                tier.min_value = *d;
                return {};
            }
            // Index 1 is max_value, 2 is percentage_off, and whatever remains is fixed_amount_off;
            // a fifth field would land in that last slot unless this choice is extended.
            std::optional<Decimal>& slot =
                index == 1 ? tier.max_value : (index == 2 ? tier.percentage_off : tier.fixed_amount_off);
            // An explicit null means the same as leaving the field out.
            if (v.is_null()) {
                slot.reset();
                return {};
            }
            auto d = tier_decimal(v);
            if (!d) return std::unexpected(std::move(d.error()));
            slot = *d;
            return {};
        });
        if (!status) return std::unexpected(std::move(status.error()));
        tiers.push_back(std::move(tier));
    }
    return tiers;
}

// The error label is fixed to the promotion table, so this helper suits promotion rows only; the
// column name is used for the message, while the index picks the value.
SqlResult<std::optional<Decimal>> optional_decimal_at(const Statement& row, int index, std::string_view column) {
    VELMORA_TRY(std::optional<std::string_view> text, row.get_optional_text_view(index));
    return parse_optional_decimal_column(text, kPromotionTable, column);
}

// A list column whose absence reads as the empty list.
SqlResult<std::vector<Uuid>> uuid_list_at(const Statement& row, int index, std::string_view column) {
    VELMORA_TRY(std::optional<std::string_view> text, row.get_optional_text_view(index));
    VELMORA_TRY(std::optional<std::vector<Uuid>> list,
                parse_optional_json_uuid_list_column(text, kPromotionTable, column));
    // NULL, empty text and "[]" all end as an empty vector here. Where the difference between
    // absent and empty matters, as for bundle_product_ids, the mapper calls the optional parser
    // directly.
    return list ? std::move(*list) : std::vector<Uuid>();
}

// The text counterpart of uuid_list_at, with the same folding of absent into empty.
SqlResult<std::vector<std::string>> string_list_at(const Statement& row, int index, std::string_view column) {
    VELMORA_TRY(std::optional<std::string_view> text, row.get_optional_text_view(index));
    VELMORA_TRY(std::optional<std::vector<std::string>> list,
                parse_optional_json_string_list_column(text, kPromotionTable, column));
    return list ? std::move(*list) : std::vector<std::string>();
}

// Fetches the text and lets the given column reader interpret it. The return type is taken from
// that reader, so its error type must accept the failure of the text read as well.
template <class Parse>
auto enum_at(const Statement& row, int index, Parse&& parse) -> decltype(parse(std::string_view())) {
    VELMORA_TRY(std::string_view text, row.get_text_view(index));
    return parse(text);
}

}  // namespace

// ---- Column readers ------------------------------------------------------------------------

SqlResult<core::PromotionType> parse_promotion_type_column(std::string_view text) {
    // The core parser only recognises the text; require_variant adds the type, table, column and
    // offending text for the failure. The next six readers follow the same pattern, and the column
    // literal in each must match the column its mapper reads, or errors point to the wrong place.
    return require_variant(core::parse_promotion_type(text), core::kPromotionTypeTypeName, kPromotionTable,
                           "promotion_type", text);
}
SqlResult<core::PromotionTrigger> parse_promotion_trigger_column(std::string_view text) {
    return require_variant(core::parse_promotion_trigger(text), core::kPromotionTriggerTypeName, kPromotionTable,
                           "trigger", text);
}
SqlResult<core::PromotionTarget> parse_promotion_target_column(std::string_view text) {
    return require_variant(core::parse_promotion_target(text), core::kPromotionTargetTypeName, kPromotionTable,
                           "target", text);
}
SqlResult<core::StackingBehavior> parse_stacking_behavior_column(std::string_view text) {
    return require_variant(core::parse_stacking_behavior(text), core::kStackingBehaviorTypeName, kPromotionTable,
                           "stacking", text);
}
SqlResult<core::PromotionStatus> parse_promotion_status_column(std::string_view text) {
    return require_variant(core::parse_promotion_status(text), core::kPromotionStatusTypeName, kPromotionTable,
                           "status", text);
}
// Condition readers carry the condition table's label, since these values come from a different
// table than the promotion's own.
SqlResult<core::ConditionType> parse_condition_type_column(std::string_view text) {
    return require_variant(core::parse_condition_type(text), core::kConditionTypeTypeName, kConditionTable,
                           "condition_type", text);
}
SqlResult<core::ConditionOperator> parse_condition_operator_column(std::string_view text) {
    return require_variant(core::parse_condition_operator(text), core::kConditionOperatorTypeName, kConditionTable,
                           "operator", text);
}
// Builds its failure by hand to give its own message: a status of "foo" reports "Unknown coupon
// status: foo".
SqlResult<core::CouponStatus> parse_coupon_status_column(std::string_view text) {
    if (auto s = core::parse_coupon_status(text)) return *s;
    return std::unexpected(invalid_column_failure(core::kCouponStatusTypeName, kCouponTable, "status", text,
                                                  "Unknown coupon status: " + std::string(text)));
}

// Absent text gives no list, while "[]" gives a present but empty one. For example,
// [{"min_value":"100","percentage_off":"0.1"}] gives one tier starting at 100 with 0.1 off and
// neither a maximum nor a fixed amount.
SqlResult<std::optional<std::vector<DiscountTier>>> parse_discount_tiers_column(std::optional<std::string_view> text) {
    if (absent(text)) return std::nullopt;
    auto tiers = read_tiers(*text);
    // The JSON error becomes a column failure that keeps the original text, so the bad row can be
    // traced from the message.
    if (!tiers) return std::unexpected(invalid_json_failure(kPromotionTable, "tiers", *text, tiers.error()));
    return std::optional<std::vector<DiscountTier>>(std::move(*tiers));
}

// Handles only absence; present text goes to the strict list parser, whose failure is passed on.
// The table is a parameter here, so the reader is not tied to promotions.
SqlResult<std::optional<std::vector<Uuid>>> parse_optional_json_uuid_list_column(std::optional<std::string_view> text,
                                                                                std::string_view table,
                                                                                std::string_view column) {
    if (absent(text)) return std::nullopt;
    VELMORA_TRY(std::vector<Uuid> list, parse_json_uuid_list_column(*text, table, column));
    return std::optional<std::vector<Uuid>>(std::move(list));
}

// Same split as the UUID version: absence is settled here, and the content is left to the strict
// parser.
SqlResult<std::optional<std::vector<std::string>>> parse_optional_json_string_list_column(
    std::optional<std::string_view> text, std::string_view table, std::string_view column) {
    if (absent(text)) return std::nullopt;
    VELMORA_TRY(std::vector<std::string> list, parse_json_string_list_column(*text, table, column));
    return std::optional<std::vector<std::string>>(std::move(list));
}

// ---- Row mappings --------------------------------------------------------------------------

SqlResult<Promotion> promotion_from_row(const Statement& row) {
    // Columns are read by position, 0 to 35, from a SELECT *, so the order must match the table's
    // column order exactly. A column added at the end does no harm, but one inserted earlier
    // shifts every index after it. The conditions are not part of the row and are filled in by
    // read_promotion.
    Promotion p;
    VELMORA_TRY(std::string_view id, row.get_text_view(0));
    VELMORA_TRY(p.id, parse_uuid_column(id, kPromotionTable, "id"));
    VELMORA_TRY(p.code, row.get_text(1));
    VELMORA_TRY(p.name, row.get_text(2));
    VELMORA_TRY(p.description, row.get_optional_text(3));
    VELMORA_TRY(p.internal_notes, row.get_optional_text(4));
    VELMORA_TRY(p.promotion_type, enum_at(row, 5, parse_promotion_type_column));
    VELMORA_TRY(p.trigger, enum_at(row, 6, parse_promotion_trigger_column));
    VELMORA_TRY(p.target, enum_at(row, 7, parse_promotion_target_column));
    VELMORA_TRY(p.stacking, enum_at(row, 8, parse_stacking_behavior_column));
    VELMORA_TRY(p.status, enum_at(row, 9, parse_promotion_status_column));
    VELMORA_TRY(p.percentage_off, optional_decimal_at(row, 10, "percentage_off"));
    VELMORA_TRY(p.fixed_amount_off, optional_decimal_at(row, 11, "fixed_amount_off"));
    VELMORA_TRY(p.max_discount_amount, optional_decimal_at(row, 12, "max_discount_amount"));
    VELMORA_TRY(p.buy_quantity, read_optional_int32_column(row, 13));
    VELMORA_TRY(p.get_quantity, read_optional_int32_column(row, 14));
    VELMORA_TRY(p.get_discount_percent, optional_decimal_at(row, 15, "get_discount_percent"));
    // Tiers and bundle ids stay optional in the result, unlike the lists from column 24 on, which
    // become empty vectors.
    VELMORA_TRY(std::optional<std::string_view> tiers, row.get_optional_text_view(16));
    VELMORA_TRY(p.tiers, parse_discount_tiers_column(tiers));
    VELMORA_TRY(std::optional<std::string_view> bundle, row.get_optional_text_view(17));
    VELMORA_TRY(p.bundle_product_ids,
                parse_optional_json_uuid_list_column(bundle, kPromotionTable, "bundle_product_ids"));
    VELMORA_TRY(p.bundle_discount, optional_decimal_at(row, 18, "bundle_discount"));
    // The start is mandatory and the end optional, whereas a coupon may lack both.
    VELMORA_TRY(std::string_view starts, row.get_text_view(19));
    VELMORA_TRY(p.starts_at, parse_datetime_column(starts, kPromotionTable, "starts_at"));
    VELMORA_TRY(std::optional<std::string_view> ends, row.get_optional_text_view(20));
    VELMORA_TRY(p.ends_at, parse_optional_datetime_column(ends, kPromotionTable, "ends_at"));
    VELMORA_TRY(p.total_usage_limit, read_optional_int32_column(row, 21));
    VELMORA_TRY(p.per_customer_limit, read_optional_int32_column(row, 22));
    VELMORA_TRY(p.usage_count, read_int32_column(row, 23));
    VELMORA_TRY(p.applicable_product_ids, uuid_list_at(row, 24, "applicable_product_ids"));
    VELMORA_TRY(p.applicable_category_ids, uuid_list_at(row, 25, "applicable_category_ids"));
    VELMORA_TRY(p.applicable_skus, string_list_at(row, 26, "applicable_skus"));
    VELMORA_TRY(p.excluded_product_ids, uuid_list_at(row, 27, "excluded_product_ids"));
    VELMORA_TRY(p.excluded_category_ids, uuid_list_at(row, 28, "excluded_category_ids"));
    VELMORA_TRY(p.eligible_customer_ids, uuid_list_at(row, 29, "eligible_customer_ids"));
    VELMORA_TRY(p.eligible_customer_groups, string_list_at(row, 30, "eligible_customer_groups"));
    VELMORA_TRY(p.currency, row_get_currency_code(row, 31));
    VELMORA_TRY(p.priority, read_int32_column(row, 32));
    VELMORA_TRY(std::optional<std::string_view> metadata, row.get_optional_text_view(33));
    VELMORA_TRY(p.metadata, parse_optional_json_column(metadata, kPromotionTable, "metadata"));
    VELMORA_TRY(std::string_view created, row.get_text_view(34));
    VELMORA_TRY(p.created_at, parse_datetime_column(created, kPromotionTable, "created_at"));
    VELMORA_TRY(std::string_view updated, row.get_text_view(35));
    VELMORA_TRY(p.updated_at, parse_datetime_column(updated, kPromotionTable, "updated_at"));
    return p;
}

// The positions follow the explicit column list in load_promotion_conditions; change the two
// together.
SqlResult<PromotionCondition> promotion_condition_from_row(const Statement& row) {
    PromotionCondition c;
    VELMORA_TRY(std::string_view id, row.get_text_view(0));
    VELMORA_TRY(c.id, parse_uuid_column(id, kConditionTable, "id"));
    VELMORA_TRY(std::string_view promotion_id, row.get_text_view(1));
    VELMORA_TRY(c.promotion_id, parse_uuid_column(promotion_id, kConditionTable, "promotion_id"));
    VELMORA_TRY(c.condition_type, enum_at(row, 2, parse_condition_type_column));
    VELMORA_TRY(c.op, enum_at(row, 3, parse_condition_operator_column));
    VELMORA_TRY(c.value, row.get_text(4));
    VELMORA_TRY(std::int32_t required, read_int32_column(row, 5));
    // Stored as an integer; any non-zero value counts as required.
    c.is_required = required != 0;
    return c;
}

// Maps the twelve columns of a SELECT * on coupon_codes, so it depends on that table's column
// order just as the promotion mapper does on its own.
SqlResult<Coupon> coupon_from_row(const Statement& row) {
    Coupon c;
    VELMORA_TRY(std::string_view id, row.get_text_view(0));
    VELMORA_TRY(c.id, parse_uuid_column(id, kCouponTable, "id"));
    VELMORA_TRY(std::string_view promotion_id, row.get_text_view(1));
    VELMORA_TRY(c.promotion_id, parse_uuid_column(promotion_id, kCouponTable, "promotion_id"));
    VELMORA_TRY(c.code, row.get_text(2));
    VELMORA_TRY(c.status, enum_at(row, 3, parse_coupon_status_column));
    VELMORA_TRY(c.usage_limit, read_optional_int32_column(row, 4));
    VELMORA_TRY(c.per_customer_limit, read_optional_int32_column(row, 5));
    VELMORA_TRY(c.usage_count, read_int32_column(row, 6));
    VELMORA_TRY(std::optional<std::string_view> starts, row.get_optional_text_view(7));
    VELMORA_TRY(c.starts_at, parse_optional_datetime_column(starts, kCouponTable, "starts_at"));
    VELMORA_TRY(std::optional<std::string_view> ends, row.get_optional_text_view(8));
    VELMORA_TRY(c.ends_at, parse_optional_datetime_column(ends, kCouponTable, "ends_at"));
    VELMORA_TRY(std::optional<std::string_view> metadata, row.get_optional_text_view(9));
    VELMORA_TRY(c.metadata, parse_optional_json_column(metadata, kCouponTable, "metadata"));
    VELMORA_TRY(std::string_view created, row.get_text_view(10));
    VELMORA_TRY(c.created_at, parse_datetime_column(created, kCouponTable, "created_at"));
    VELMORA_TRY(std::string_view updated, row.get_text_view(11));
    VELMORA_TRY(c.updated_at, parse_datetime_column(updated, kCouponTable, "updated_at"));
    return c;
}

// ---- Reads on a held connection ------------------------------------------------------------

SqlResult<std::vector<PromotionCondition>> load_promotion_conditions(Connection& conn, const Uuid& promotion_id) {
    // Ids are compared as text, so the stored form must equal what to_string produces. A promotion
    // without conditions gives an empty vector, not an error. There is no ORDER BY, so callers
    // must not rely on the order of the result.
    const SqlValue params[] = {SqlValue(promotion_id.to_string())};
    return conn.query_map(
        "SELECT id, promotion_id, condition_type, operator, value, is_required FROM promotion_conditions "
        "WHERE promotion_id = ?1",
        params, [](const Statement& row) { return promotion_condition_from_row(row); });
}

// Works on the caller's connection rather than taking one from the pool, so it can take part in a
// transaction already open there. An unknown id is a success holding no value; an error means that
// a query or a column failed.
SqlResult<std::optional<Promotion>> read_promotion(Connection& conn, const Uuid& id) {
    const SqlValue params[] = {SqlValue(id.to_string())};
    VELMORA_TRY(Statement st, conn.prepare_bound("SELECT * FROM promotions WHERE id = ?1", params));
    VELMORA_TRY(bool has_row, st.step());
    if (!has_row) return std::nullopt;
    VELMORA_TRY(Promotion p, promotion_from_row(st));
    // A second query on the same connection, run only once the promotion row has mapped cleanly.
    // If it fails, the promotion is not returned without its conditions.
    VELMORA_TRY(p.conditions, load_promotion_conditions(conn, id));
    return std::optional<Promotion>(std::move(p));
}

SqlResult<std::optional<Coupon>> read_coupon_by_code(Connection& conn, std::string_view code) {
    // Only the searched code is upper-cased, so "save10" looks for "SAVE10"; the stored code is
    // compared as it stands.
    const SqlValue params[] = {SqlValue(core::to_upper(code))};
    VELMORA_TRY(Statement st, conn.prepare_bound("SELECT * FROM coupon_codes WHERE code = ?1", params));
    VELMORA_TRY(bool has_row, st.step());
    if (!has_row) return std::nullopt;
    // The row is returned whatever its status, dates or usage count, so finding a coupon does not
    // mean it may be used; that check is left to the caller.
    VELMORA_TRY(Coupon c, coupon_from_row(st));
    return std::optional<Coupon>(std::move(c));
}

// Every kind of failure ends as a database error carrying only its text, so callers cannot tell a
// bad column from a failed query except by the message.
core::CommerceError promotion_read_error(SqliteFailure failure) {
    return core::CommerceError::database(failure.text());
}

// ---- The store -----------------------------------------------------------------------------

namespace {

// Adapts a read that returns SqlResult<T> to core::Result<T>, deducing T from the callable. The
// connection stays borrowed until this function returns, so the result must own its data and not
// point into a statement or the connection.
template <class F>
auto run_read(const ConnectionPool& pool, F&& read) -> core::Result<typename decltype(read(
    std::declval<Connection&>()))::value_type> {
    auto conn = get_connection(pool);
    // The prefix separates failing to get a connection from a failure of the read itself, as both
    // become database errors.
    if (!conn) return std::unexpected(core::CommerceError::database("Connection error: " + conn.error().text()));
    auto r = read(conn->get());
    if (!r) return std::unexpected(promotion_read_error(std::move(r.error())));
    return std::move(*r);
}

}  // namespace

// The promotion and its conditions are read on one borrowed connection but as two statements, with
// no transaction opened around them here.
core::Result<std::optional<Promotion>> PromotionRepository::get_promotion(const Uuid& id) const {
    return run_read(pool_, [&](Connection& c) { return read_promotion(c, id); });
}

// The code is captured by reference, which holds because run_read calls the lambda before
// returning. Letter case in the argument does not matter, since the read upper-cases it.
core::Result<std::optional<Coupon>> PromotionRepository::get_coupon_by_code(std::string_view code) const {
    return run_read(pool_, [&](Connection& c) { return read_coupon_by_code(c, code); });
}

}  // namespace velmora::db
