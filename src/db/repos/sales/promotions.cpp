// The promotion store: promotions, coupons, the application of promotions and recorded uses,
// with the row mappings and column readers every promotion read shares.
#include "db/repos/sales/promotions.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/try.hpp"
#include "core/unicode.hpp"
#include "core/validation.hpp"
#include "db/columns.hpp"
#include "db/drawn_value.hpp"
#include "db/named_columns.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::Coupon;
using core::DiscountTier;
using core::Promotion;
using core::PromotionCondition;
using core::Uuid;
using primitives::Decimal;
namespace json = core::json;

namespace {

// Stores promotions with their conditions and coupons, works out the discounts of a basket, and
// records uses against their limits. Rows become records through positional mappings, and
// conditions are loaded by further queries on the same connection. Applying gathers automatic and
// coupon promotions as candidates, sorts them, and evaluates them one after another, so an earlier
// discount shrinks the base of a later one; it writes nothing. Recording a use is a separate call
// that checks the limits again inside its write transaction. Reads report storage failures with
// their own text, while several writes add a prefix naming the failed step.
constexpr std::string_view kPromotionTable = "promotion";
constexpr std::string_view kConditionTable = "promotion_condition";
constexpr std::string_view kCouponTable = "coupon_code";

// Null and the empty string both count as no value, so the optional list and tier readers accept
// either form before any JSON is parsed.
bool absent(std::optional<std::string_view> text) { return !text || text->empty(); }

// A tier amount: a JSON string holding a decimal, or a JSON number.
json::Result<Decimal> tier_decimal(const json::Value& v) {
    // A string is parsed as decimal text, so "0.10" does not pass through a double on its way in.
    if (const std::string* s = v.if_string()) {
        auto d = Decimal::parse(*s);
        if (!d) return std::unexpected(json::custom(std::string(d.error().message())));
        return *d;
    }
    std::expected<Decimal, primitives::DecimalError> d;
    // The integer forms are tried before the floating one, so whole numbers convert without a
    // detour through double. Null, booleans, arrays and objects fall to the type error.
    if (v.is_u64()) d = Decimal::from_uint64(v.as_u64());
    else if (v.is_i64()) d = Decimal::from_int64(v.as_i64());
    else if (v.is_f64()) d = Decimal::from_double_shortened(v.as_f64());
    else return std::unexpected(json::invalid_type(json::describe(v), "a decimal"));
    if (!d) return std::unexpected(json::custom(std::string(d.error().message())));
    return *d;
}

// Reads the JSON array of tiers all or nothing: the first bad element fails the whole list. The
// order of the elements is kept, and tiered_discount depends on it. An empty array gives an empty
// list, which is not the same as no tiers.
json::Result<std::vector<DiscountTier>> read_tiers(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    const json::Array* elements = doc->if_array();
    if (elements == nullptr) return std::unexpected(json::invalid_type(json::describe(*doc), "a sequence"));
    // The callback below receives positions in this array, so the order here and the index tests
    // there must change together.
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
        DiscountTier tier;
        auto status = json::read_struct(element, kShape, [&](std::size_t index, const json::Value& v) -> json::Status {
            if (index == 0) {
                auto d = tier_decimal(v);
                if (!d) return std::unexpected(std::move(d.error()));
                tier.min_value = *d;
                return {};
            }
            std::optional<Decimal>& slot =
                index == 1 ? tier.max_value : (index == 2 ? tier.percentage_off : tier.fixed_amount_off);
            // An explicit null is accepted for the three optional amounts and means absent.
            // min_value is handled above and has no such branch, so a null there is a type error.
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

// Names the promotion table in its errors, so it fits columns of promotions and not those of
// coupons or conditions.
SqlResult<std::optional<Decimal>> optional_decimal_at(const Statement& row, int index, std::string_view column) {
    VELMORA_TRY(std::optional<std::string_view> text, row.get_optional_text_view(index));
    return parse_optional_decimal_column(text, kPromotionTable, column);
}

// A list column whose absence reads as the empty list.
SqlResult<std::vector<Uuid>> uuid_list_at(const Statement& row, int index, std::string_view column) {
    VELMORA_TRY(std::optional<std::string_view> text, row.get_optional_text_view(index));
    VELMORA_TRY(std::optional<std::vector<Uuid>> list,
                parse_optional_json_uuid_list_column(text, kPromotionTable, column));
    // Absence is folded into an empty list, which targets_items and the customer check read as no
    // restriction. bundle_product_ids does not come through here and keeps the difference between
    // absent and empty.
    return list ? std::move(*list) : std::vector<Uuid>();
}

SqlResult<std::vector<std::string>> string_list_at(const Statement& row, int index, std::string_view column) {
    VELMORA_TRY(std::optional<std::string_view> text, row.get_optional_text_view(index));
    VELMORA_TRY(std::optional<std::vector<std::string>> list,
                parse_optional_json_string_list_column(text, kPromotionTable, column));
    return list ? std::move(*list) : std::vector<std::string>();
}

// Reads the text and hands the view to the parser at once, before the statement moves on. The
// return type is the parser's own, so value and error pass through unchanged.
template <class Parse>
auto enum_at(const Statement& row, int index, Parse&& parse) -> decltype(parse(std::string_view())) {
    VELMORA_TRY(std::string_view text, row.get_text_view(index));
    return parse(text);
}

}  // namespace

// ---- Column readers ------------------------------------------------------------------------

SqlResult<core::PromotionType> parse_promotion_type_column(std::string_view text) {
    // The column parsers from here on turn stored text into an enum value, and unknown text into a
    // failure naming the table, the column and the text. They take no default, so a value added to
    // the database first makes its rows unreadable here.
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
SqlResult<core::ConditionType> parse_condition_type_column(std::string_view text) {
    return require_variant(core::parse_condition_type(text), core::kConditionTypeTypeName, kConditionTable,
                           "condition_type", text);
}
SqlResult<core::ConditionOperator> parse_condition_operator_column(std::string_view text) {
    return require_variant(core::parse_condition_operator(text), core::kConditionOperatorTypeName, kConditionTable,
                           "operator", text);
}
SqlResult<core::CouponStatus> parse_coupon_status_column(std::string_view text) {
    // Builds its failure by hand, since the message is a sentence of its own, such as "Unknown
    // coupon status: foo", in place of the one require_variant makes.
    if (auto s = core::parse_coupon_status(text)) return *s;
    return std::unexpected(invalid_column_failure(core::kCouponStatusTypeName, kCouponTable, "status", text,
                                                  "Unknown coupon status: " + std::string(text)));
}

// Absent text is no tiers. Text that is present must be a valid array, and a fault in it is
// reported against the tiers column together with the text.
SqlResult<std::optional<std::vector<DiscountTier>>> parse_discount_tiers_column(std::optional<std::string_view> text) {
    if (absent(text)) return std::nullopt;
    auto tiers = read_tiers(*text);
    if (!tiers) return std::unexpected(invalid_json_failure(kPromotionTable, "tiers", *text, tiers.error()));
    return std::optional<std::vector<DiscountTier>>(std::move(*tiers));
}

// Adds the absent case to the plain list reader and leaves the faults to it; the table and column
// serve its messages.
SqlResult<std::optional<std::vector<Uuid>>> parse_optional_json_uuid_list_column(std::optional<std::string_view> text,
                                                                                std::string_view table,
                                                                                std::string_view column) {
    if (absent(text)) return std::nullopt;
    VELMORA_TRY(std::vector<Uuid> list, parse_json_uuid_list_column(*text, table, column));
    return std::optional<std::vector<Uuid>>(std::move(list));
}

SqlResult<std::optional<std::vector<std::string>>> parse_optional_json_string_list_column(
    std::optional<std::string_view> text, std::string_view table, std::string_view column) {
    if (absent(text)) return std::nullopt;
    VELMORA_TRY(std::vector<std::string> list, parse_json_string_list_column(*text, table, column));
    return std::optional<std::vector<std::string>>(std::move(list));
}

// ---- Row mappings --------------------------------------------------------------------------

SqlResult<Promotion> promotion_from_row(const Statement& row) {
    // Columns are read by position from SELECT *, so the 36 columns must stand in the table in the
    // order used here, which is also the order of the insert in create_promotion. A column put in
    // the middle would shift those behind it. The conditions are not filled here; the callers load
    // them.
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
    // The quantities and limits stay optional: an absent limit means unlimited, and an absent
    // quantity makes buy_x_get_y_discount give nothing.
    VELMORA_TRY(p.buy_quantity, read_optional_int32_column(row, 13));
    VELMORA_TRY(p.get_quantity, read_optional_int32_column(row, 14));
    VELMORA_TRY(p.get_discount_percent, optional_decimal_at(row, 15, "get_discount_percent"));
    VELMORA_TRY(std::optional<std::string_view> tiers, row.get_optional_text_view(16));
    VELMORA_TRY(p.tiers, parse_discount_tiers_column(tiers));
    VELMORA_TRY(std::optional<std::string_view> bundle, row.get_optional_text_view(17));
    VELMORA_TRY(p.bundle_product_ids,
                parse_optional_json_uuid_list_column(bundle, kPromotionTable, "bundle_product_ids"));
    VELMORA_TRY(p.bundle_discount, optional_decimal_at(row, 18, "bundle_discount"));
    // The start is required, unlike the end, because create_promotion stores the creation time
    // when no start was given.
    VELMORA_TRY(std::string_view starts, row.get_text_view(19));
    VELMORA_TRY(p.starts_at, parse_datetime_column(starts, kPromotionTable, "starts_at"));
    VELMORA_TRY(std::optional<std::string_view> ends, row.get_optional_text_view(20));
    VELMORA_TRY(p.ends_at, parse_optional_datetime_column(ends, kPromotionTable, "ends_at"));
    VELMORA_TRY(p.total_usage_limit, read_optional_int32_column(row, 21));
    VELMORA_TRY(p.per_customer_limit, read_optional_int32_column(row, 22));
    VELMORA_TRY(p.usage_count, read_int32_column(row, 23));
    // The targeting and eligibility columns read null as an empty list, the same meaning as the
    // "[]" that create_promotion writes.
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

SqlResult<PromotionCondition> promotion_condition_from_row(const Statement& row) {
    // The positions follow the column list of the two condition queries, which name their columns
    // and so do not depend on the table's own order.
    PromotionCondition c;
    VELMORA_TRY(std::string_view id, row.get_text_view(0));
    VELMORA_TRY(c.id, parse_uuid_column(id, kConditionTable, "id"));
    VELMORA_TRY(std::string_view promotion_id, row.get_text_view(1));
    VELMORA_TRY(c.promotion_id, parse_uuid_column(promotion_id, kConditionTable, "promotion_id"));
    VELMORA_TRY(c.condition_type, enum_at(row, 2, parse_condition_type_column));
    VELMORA_TRY(c.op, enum_at(row, 3, parse_condition_operator_column));
    // The value stays text; evaluate_condition parses it when the condition is tested, so a
    // malformed number passes here and fails there.
    VELMORA_TRY(c.value, row.get_text(4));
    VELMORA_TRY(std::int32_t required, read_int32_column(row, 5));
    c.is_required = required != 0;
    return c;
}

SqlResult<Coupon> coupon_from_row(const Statement& row) {
    // Also positional over SELECT *, with twelve columns. Both ends of the window are optional for
    // a coupon, whereas a promotion must have a start.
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
    // The query names no order, so callers must not depend on the order of the conditions. A
    // promotion without conditions gives an empty vector.
    const SqlValue params[] = {SqlValue(promotion_id.to_string())};
    return conn.query_map(
        "SELECT id, promotion_id, condition_type, operator, value, is_required FROM promotion_conditions "
        "WHERE promotion_id = ?1",
        params, [](const Statement& row) { return promotion_condition_from_row(row); });
}

// Reads the row and then its conditions as two statements on the one connection. An unknown id is
// an empty optional, and no condition query is run for it.
SqlResult<std::optional<Promotion>> read_promotion(Connection& conn, const Uuid& id) {
    const SqlValue params[] = {SqlValue(id.to_string())};
    VELMORA_TRY(Statement st, conn.prepare_bound("SELECT * FROM promotions WHERE id = ?1", params));
    VELMORA_TRY(bool has_row, st.step());
    if (!has_row) return std::nullopt;
    VELMORA_TRY(Promotion p, promotion_from_row(st));
    VELMORA_TRY(p.conditions, load_promotion_conditions(conn, id));
    return std::optional<Promotion>(std::move(p));
}

SqlResult<std::optional<Coupon>> read_coupon_by_code(Connection& conn, std::string_view code) {
    // create_coupon stores codes in upper case, so the search raises its text the same way:
    // "save10" finds "SAVE10". A row written by other means in lower case would not be found.
    const SqlValue params[] = {SqlValue(core::to_upper(code))};
    VELMORA_TRY(Statement st, conn.prepare_bound("SELECT * FROM coupon_codes WHERE code = ?1", params));
    VELMORA_TRY(bool has_row, st.step());
    if (!has_row) return std::nullopt;
    VELMORA_TRY(Coupon c, coupon_from_row(st));
    return std::optional<Coupon>(std::move(c));
}

// Turns a storage failure into a database error holding the failure's own text, without a prefix
// for the step.
core::CommerceError promotion_read_error(SqliteFailure failure) {
    return core::CommerceError::database(failure.text());
}

namespace {

using core::ApplyPromotionsRequest;
using core::ApplyPromotionsResult;
using core::CommerceError;
using core::RejectionReason;
using core::Timestamp;

// Largest number of ids bound in one IN list. SQLite limits the variables of a statement, so the
// ids are split rather than bound all at once.
constexpr std::size_t kConditionChunk = 500;

SqlValue text_value(std::string_view text) { return SqlValue(std::string(text)); }
// Like the helpers below, maps an absent optional to an empty SqlValue. The COALESCE list of
// update_promotion relies on this to keep the stored value.
SqlValue optional_text_value(const std::optional<std::string>& text) {
    return text ? SqlValue(*text) : SqlValue();
}
SqlValue decimal_value(const std::optional<Decimal>& d) { return d ? SqlValue(d->to_string()) : SqlValue(); }
SqlValue int_value(const std::optional<std::int32_t>& v) {
    return v ? SqlValue(static_cast<std::int64_t>(*v)) : SqlValue();
}
SqlValue time_value(const std::optional<Timestamp>& t) { return t ? SqlValue(core::format_rfc3339(*t)) : SqlValue(); }
SqlValue uuid_value(const std::optional<Uuid>& id) { return id ? SqlValue(id->to_string()) : SqlValue(); }
SqlValue json_value(const std::optional<json::Value>& v) { return v ? SqlValue(json::dump(*v)) : SqlValue(); }

// The list columns that read "[]" when no list was given.
SqlValue uuid_list_value(const std::optional<std::vector<Uuid>>& ids) {
    // An absent list is written as the text of an empty array, so the row says outright that it
    // has no restriction.
    return SqlValue(ids ? json_uuid_list_text(*ids) : std::string("[]"));
}
SqlValue string_list_value(const std::optional<std::vector<std::string>>& texts) {
    return SqlValue(texts ? json_string_list_text(*texts) : std::string("[]"));
}

// "PROMO-", the epoch milliseconds modulo 10^6, "-", a random number below 10^4 in four digits.
std::string generate_promotion_code() {
    // With 1700000123456 milliseconds the remainder is 123456, so a draw of 42 gives
    // "PROMO-123456-0042". The millisecond part is not padded and may be shorter.
    std::int64_t millis = Timestamp::now().unix_millis() % 1000000;
    // The remainder of a negative number is negative in C++, so a clock before 1970 would
    // otherwise put a second minus sign in the code.
    if (millis < 0) millis += 1000000;
    const Uuid source = Uuid::new_v4();
    const auto& b = source.bytes();
    // The first four bytes of a version 4 UUID carry no version or variant bits, so all 32 bits
    // are random.
    std::uint32_t random = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
                           std::uint32_t{b[3]};
    std::string digits = std::to_string(random % 10000);
    // The remainder below 10000 has one to four digits, so the count of zeros cannot go below
    // zero.
    return "PROMO-" + std::to_string(millis) + "-" + std::string(4 - digits.size(), '0') + digits;
}

// A read inside a write keeps the read's own error text.
template <class T>
SqlResult<T> as_read(SqlResult<T> r) {
    // Application failures already hold the error meant for the caller and pass through. Other
    // kinds are converted here, before the surrounding transaction can give them a different
    // wording.
    if (!r && r.error().kind() != SqliteFailure::Kind::Application) {
        return unexpected_error(promotion_read_error(std::move(r.error())));
    }
    return r;
}

// The plain immediate transaction on a connection checked out with the "Connection error: "
// prefix of every promotion operation; not retried.
template <class F>
auto promotion_write(const ConnectionPool& pool, F&& body) -> core::Result<detail::BodyValue<F>> {
    // The pooled connection is held by this local for the whole transaction and goes back after
    // the result has been built.
    auto conn = checkout_or_connection_error(pool);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return to_result(immediate_transaction(conn->get(), body));
}

// Runs a read on a pooled connection without opening a transaction, so a body with two statements,
// such as a promotion and its conditions, may see a write that lands between them.
template <class F>
auto run_read(const ConnectionPool& pool, F&& read) -> core::Result<typename decltype(read(
    std::declval<Connection&>()))::value_type> {
    auto conn = checkout_or_connection_error(pool);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto r = read(conn->get());
    if (!r) return std::unexpected(promotion_read_error(std::move(r.error())));
    return std::move(*r);
}

// Compares the code exactly as it was given. Promotion codes are not raised to upper case on
// either side, unlike coupon codes.
SqlResult<std::optional<Promotion>> read_promotion_by_code(Connection& conn, std::string_view code) {
    const SqlValue params[] = {text_value(code)};
    VELMORA_TRY(Statement st, conn.prepare_bound("SELECT * FROM promotions WHERE code = ?1", params));
    VELMORA_TRY(bool has_row, st.step());
    if (!has_row) return std::nullopt;
    VELMORA_TRY(Promotion p, promotion_from_row(st));
    VELMORA_TRY(p.conditions, load_promotion_conditions(conn, p.id));
    return std::optional<Promotion>(std::move(p));
}

}  // namespace

// Fills the conditions of a list with one query per 500 promotions instead of one per promotion.
// Whatever conditions the records held before are replaced, also when a promotion turns out to
// have none.
SqlResult<void> load_conditions_for(Connection& conn, std::vector<Promotion>& promotions) {
    if (promotions.empty()) return {};
    std::unordered_map<std::string, std::vector<PromotionCondition>> by_promotion;
    by_promotion.reserve(promotions.size());
    // For 1200 promotions the chunks hold 500, 500 and 200 ids; the count is cut at the end, so
    // the placeholders match the bound ids exactly.
    for (std::size_t start = 0; start < promotions.size(); start += kConditionChunk) {
        std::size_t count = std::min(kConditionChunk, promotions.size() - start);
        SqlParams params;
        params.reserve(count);
        for (std::size_t i = start; i < start + count; ++i) params.emplace_back(promotions[i].id.to_string());
        std::string sql =
            "SELECT id, promotion_id, condition_type, operator, value, is_required\n"
            "                 FROM promotion_conditions WHERE promotion_id IN (" +
            sql_placeholders(count) + ")";
        VELMORA_TRY(Statement st, conn.prepare_bound(sql, params));
        while (true) {
            VELMORA_TRY(bool has_row, st.step());
            if (!has_row) break;
            VELMORA_TRY(PromotionCondition c, promotion_condition_from_row(st));
            // The key is the text form of the id, produced by the same call as in the lookup
            // below, so the two compare equal.
            by_promotion[c.promotion_id.to_string()].push_back(std::move(c));
        }
    }
    for (Promotion& p : promotions) {
        auto it = by_promotion.find(p.id.to_string());
        // The list is moved out of the map, so the promotions must have distinct ids; a second
        // record with the same id would get an empty list.
        p.conditions = it == by_promotion.end() ? std::vector<PromotionCondition>() : std::move(it->second);
    }
    return {};
}

namespace {

// The SELECT of a filter's promotions with its parameters. Made before a connection is taken, so
// that a search the pattern refuses is that refusal and not one of the read's storage errors.
struct PromotionQuery {
    // Holds one question mark per entry of params, in the same order; the branches that extend the
    // text add their values in the same step.
    std::string sql;
    SqlParams params;
};

// Builds the text and values without touching the database. The filters are joined by AND, so a
// status of paused together with is_active matches nothing. scope goes on to the paging: a page
// for the list, everything for applying.
core::Result<PromotionQuery> promotion_query(const core::PromotionFilter& filter, RowScope scope) {
    std::string sql = "SELECT * FROM promotions WHERE 1=1";
    SqlParams params;
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::promotion_status_to_string(*filter.status)));
    }
    if (filter.promotion_type) {
        sql += " AND promotion_type = ?";
        params.emplace_back(std::string(core::promotion_type_to_string(*filter.promotion_type)));
    }
    if (filter.trigger) {
        sql += " AND trigger = ?";
        params.emplace_back(std::string(core::promotion_trigger_to_string(*filter.trigger)));
    }
    // Both bounds through datetime() so the stored RFC 3339 text compares as UTC to the second.
    if (filter.is_active.value_or(false)) {
        // False and absent both add no condition, so the filter cannot ask for inactive
        // promotions. Usage limits are not part of this test; promotion_is_active checks them
        // later in evaluate.
        sql +=
            " AND status = 'active' AND datetime(starts_at) <= datetime('now') AND (ends_at IS NULL OR "
            "datetime(ends_at) >= datetime('now'))";
    }
    if (filter.search) {
        VELMORA_TRY(const std::string pattern, like_pattern("search", *filter.search, LikeText::Wildcards));
        sql += " AND (name LIKE ? OR code LIKE ? OR description LIKE ?)";
        // The same pattern is bound once for each of the three columns compared.
        for (int i = 0; i < 3; ++i) params.emplace_back(pattern);
    }
    // Lower priority numbers come first here, the opposite of price schedules, and newer
    // promotions come first among equals.
    sql += " ORDER BY priority ASC, created_at DESC";
    append_pagination(sql, filter.limit, filter.offset, scope);
    return PromotionQuery{std::move(sql), std::move(params)};
}

SqlResult<std::vector<Promotion>> run_promotion_query(Connection& conn, const PromotionQuery& query) {
    VELMORA_TRY(std::vector<Promotion> promotions,
                conn.query_map(query.sql, query.params, [](const Statement& row) { return promotion_from_row(row); }));
    // The promotions are complete only after this step; query_map has finished with its own
    // statement by then.
    VELMORA_CHECK(load_conditions_for(conn, promotions));
    return promotions;
}

}  // namespace

SqlResult<std::vector<Promotion>> read_promotions(Connection& conn, const core::PromotionFilter& filter,
                                                  RowScope scope) {
    // A refused search text is carried through the SQL result type, so the caller can still get
    // the original error out of it.
    VELMORA_TRY(const PromotionQuery query, to_sql_result(promotion_query(filter, scope)));
    return run_promotion_query(conn, query);
}

// Finds a coupon by id; the validity, the limits and the promotion behind it are not looked at
// here.
SqlResult<std::optional<Coupon>> read_coupon(Connection& conn, const Uuid& id) {
    const SqlValue params[] = {SqlValue(id.to_string())};
    VELMORA_TRY(Statement st, conn.prepare_bound("SELECT * FROM coupon_codes WHERE id = ?1", params));
    VELMORA_TRY(bool has_row, st.step());
    if (!has_row) return std::nullopt;
    VELMORA_TRY(Coupon c, coupon_from_row(st));
    return std::optional<Coupon>(std::move(c));
}

// ---- Conditions ----------------------------------------------------------------------------

namespace {

using core::ConditionOperator;

// Reports a bad stored value as a database error that quotes the condition type and the value. The
// error ends the whole application of promotions, not just this promotion.
std::unexpected<CommerceError> invalid_condition_value(const PromotionCondition& c, std::string_view message) {
    return std::unexpected(CommerceError::database("Invalid promotion condition value for " +
                                                   std::string(core::condition_type_variant_name(c.condition_type)) +
                                                   ": '" + c.value + "' - " + std::string(message)));
}

// A signed 32-bit decimal integer, an optional sign and digits only.
std::expected<std::int32_t, std::string_view> parse_condition_int(std::string_view text) {
    if (text.empty()) return std::unexpected("cannot parse integer from empty string");
    std::string_view digits = text;
    bool negative = false;
    // One sign is taken off at most, so "+5" is 5, while "-" and "--5" fail as invalid digits.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::unexpected("invalid digit found in string");
    std::int64_t value = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::unexpected("invalid digit found in string");
        value = value * 10 + (ch - '0');
        // The bound is tested after each digit, so the 64-bit value stays near ten times 2^31 at
        // worst and cannot overflow however long the text is.
        if (value > std::int64_t{1} << 31) {
            return std::unexpected(negative ? "number too small to fit in target type"
                                            : "number too large to fit in target type");
        }
    }
    if (negative) value = -value;
    // The loop lets 2147483648 through because its negative is a valid 32-bit value. "-2147483648"
    // passes here, and "2147483648" is refused as too large.
    if (value > INT32_MAX) return std::unexpected("number too large to fit in target type");
    return static_cast<std::int32_t>(value);
}

// The value from the request stands on the left: GreaterThanOrEqual holds when the request reaches
// the condition's value. Operators made for text, such as Contains and In, give false for numbers.
template <class T>
bool compare_numbers(ConditionOperator op, const T& left, const T& right) {
    switch (op) {
        case ConditionOperator::Equals: return left == right;
        case ConditionOperator::NotEquals: return left != right;
        case ConditionOperator::GreaterThan: return left > right;
        case ConditionOperator::GreaterThanOrEqual: return left >= right;
        case ConditionOperator::LessThan: return left < right;
        case ConditionOperator::LessThanOrEqual: return left <= right;
        default: return false;
    }
}

// Compares without regard to case, with the request's text on the left. Operators that order
// numbers give false for text, so such a condition is not met.
bool compare_condition_text(ConditionOperator op, std::string_view request_text, std::string_view condition_text) {
    const std::string left = core::to_lower(request_text);
    const std::string right = core::to_lower(condition_text);
    auto listed = [&] {
        std::string_view rest = right;
        while (true) {
            std::size_t comma = rest.find(',');
            // For the condition "US, CA" and the request "ca" the parts are "us" and "ca" after
            // lowering and trimming, so the second matches. The request's own text is lowered but
            // not trimmed.
            if (core::trim(rest.substr(0, comma)) == left) return true;
            if (comma == std::string_view::npos) return false;
            rest.remove_prefix(comma + 1);
        }
    };
    switch (op) {
        case ConditionOperator::Equals: return left == right;
        case ConditionOperator::NotEquals: return left != right;
        // The request's text must hold the condition's text, not the other way round. An empty
        // condition text is contained in any text.
        case ConditionOperator::Contains: return left.find(right) != std::string::npos;
        case ConditionOperator::NotContains: return left.find(right) == std::string::npos;
        case ConditionOperator::In: return listed();
        case ConditionOperator::NotIn: return !listed();
        default: return false;
    }
}

// Adds up the units over all lines in 64 bits; two lines of 3 and 4 give 7, while the item count
// of the same basket is 2.
std::int64_t total_quantity(const ApplyPromotionsRequest& request) {
    std::int64_t sum = 0;
    for (const core::PromotionLineItem& item : request.items) sum += item.quantity;
    return sum;
}

}  // namespace

// Tests one condition against the request. A false result means not met, while an error means the
// stored value cannot be read as the number its type needs; conditions_met passes such an error
// on.
core::Result<bool> evaluate_condition(const PromotionCondition& c, const ApplyPromotionsRequest& request) {
    using core::ConditionType;
    switch (c.condition_type) {
        case ConditionType::MinimumSubtotal: {
            auto value = Decimal::parse(c.value);
            if (!value) return invalid_condition_value(c, value.error().message());
            return compare_numbers(c.op, request.subtotal, *value);
        }
        case ConditionType::MinimumQuantity:
        case ConditionType::CartItemCount: {
            auto value = parse_condition_int(c.value);
            if (!value) return invalid_condition_value(c, value.error());
            // One branch counts units and the other counts lines, and both compare as 64-bit
            // numbers, so a large sum of quantities is not cut to 32 bits.
            std::int64_t left = c.condition_type == ConditionType::MinimumQuantity
                                    ? total_quantity(request)
                                    : static_cast<std::int64_t>(request.items.size());
            return compare_numbers(c.op, left, static_cast<std::int64_t>(*value));
        }
        // The flag of the request decides alone; the operator and value of the condition are not
        // looked at.
        case ConditionType::FirstOrder: return request.is_first_order;
        case ConditionType::ShippingCountry:
            // A request without a country does not meet the condition under any operator,
            // NotEquals and NotIn included. The state below works the same way.
            return request.shipping_country && compare_condition_text(c.op, *request.shipping_country, c.value);
        case ConditionType::ShippingState:
            return request.shipping_state && compare_condition_text(c.op, *request.shipping_state, c.value);
        default: return true;
    }
}

// ---- Applying ------------------------------------------------------------------------------

namespace {

// The one error for arithmetic that leaves the range of Decimal, a validation error, as the
// amounts come from the request and the promotion together.
std::unexpected<CommerceError> amount_overflow() {
    return std::unexpected(CommerceError::validation(std::string(core::kPromotionAmountOverflow)));
}

// This and the next two wrap the checked operations, so that VELMORA_TRY can carry an overflow out
// of the calculation instead of a wrong amount.
core::Result<Decimal> add(const Decimal& a, const Decimal& b) {
    auto r = a.checked_add(b);
    if (!r) return amount_overflow();
    return *r;
}
core::Result<Decimal> sub(const Decimal& a, const Decimal& b) {
    auto r = a.checked_sub(b);
    if (!r) return amount_overflow();
    return *r;
}
core::Result<Decimal> mul(const Decimal& a, const Decimal& b) {
    auto r = a.checked_mul(b);
    if (!r) return amount_overflow();
    return *r;
}

// COUNT(*) of usage rows for the per-customer limits; "Query error: " and the failure's text.
core::Result<std::int64_t> count_uses(Connection& conn, std::string_view sql, const Uuid& id, const Uuid& customer) {
    // Both queries bind the promotion or coupon first and the customer second. It is used while
    // applying; recording a use has its own counter inside the write transaction.
    const SqlValue params[] = {SqlValue(id.to_string()), SqlValue(customer.to_string())};
    auto n = conn.query_row(sql, params, [](const Statement& row) { return row.get_int64(0); });
    if (!n) return std::unexpected(CommerceError::database("Query error: " + n.error().text()));
    return *n;
}

// Counts the recorded uses, so a promotion that was applied to a basket but never recorded does
// not count against the customer.
constexpr std::string_view kCouponCustomerUses =
    "SELECT COUNT(*) FROM promotion_usage WHERE coupon_id = ?1 AND customer_id = ?2";
constexpr std::string_view kPromotionCustomerUses =
    "SELECT COUNT(*) FROM promotion_usage WHERE promotion_id = ?1 AND customer_id = ?2";

// True when any applicable or excluded list is filled. It decides whether the eligible amount
// comes from the lines or the whole subtotal, and whether a fixed amount is held to that base.
bool targets_items(const Promotion& p) {
    return !p.applicable_product_ids.empty() || !p.applicable_category_ids.empty() || !p.applicable_skus.empty() ||
           !p.excluded_product_ids.empty() || !p.excluded_category_ids.empty();
}

template <class T>
bool contains(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The part of the basket a promotion may discount: the money, and the units that buy-x-get-y
// divides into sets.
struct Eligible {
    Decimal subtotal;
    std::int64_t quantity = 0;
};

// Without targeting, the request's own subtotal is used and the line totals are not added up, so
// the two need not agree. With targeting, the matching lines are summed, and a basket with no
// match gives zero for both.
core::Result<Eligible> eligible_amount(const Promotion& p, const ApplyPromotionsRequest& request) {
    if (!targets_items(p)) return Eligible{request.subtotal, total_quantity(request)};
    Eligible out;
    // With nothing but exclusions filled in, the lines that are not excluded all count.
    const bool no_applicable =
        p.applicable_product_ids.empty() && p.applicable_category_ids.empty() && p.applicable_skus.empty();
    for (const core::PromotionLineItem& item : request.items) {
        bool excluded = item.product_id && contains(p.excluded_product_ids, *item.product_id);
        for (const Uuid& category : item.category_ids) excluded = excluded || contains(p.excluded_category_ids, category);
        // Exclusion is settled first and wins: a product listed as applicable is still left out
        // when one of its categories is excluded.
        if (excluded) continue;
        // One match is enough: the product, the SKU or any category of the line. A line without a
        // product id or SKU can still count through its categories.
        bool counts = no_applicable || (item.product_id && contains(p.applicable_product_ids, *item.product_id)) ||
                      (item.sku && contains(p.applicable_skus, *item.sku));
        for (const Uuid& category : item.category_ids) counts = counts || contains(p.applicable_category_ids, category);
        if (!counts) continue;
        VELMORA_TRY(out.subtotal, add(out.subtotal, item.line_total));
        out.quantity += item.quantity;
    }
    return out;
}

// Values the discounted units at the average price of the eligible units. Buy 2 get 1 at a percent
// of 1 with 7 units for 70: the set is 3, two sets fit, the average is 10, so 2 units give 20. The
// seventh unit completes no set and earns nothing.
core::Result<Decimal> buy_x_get_y_discount(const Promotion& p, const Eligible& eligible) {
    if (!p.buy_quantity || !p.get_quantity || !p.get_discount_percent) return Decimal();
    // 64-bit, so no pair of 32-bit quantities can overflow; an empty or negative set gives nothing.
    const std::int64_t set_size = std::int64_t{*p.buy_quantity} + std::int64_t{*p.get_quantity};
    if (set_size <= 0 || eligible.quantity <= 0) return Decimal();
    const std::int64_t sets = eligible.quantity / set_size;
    if (sets <= 0) return Decimal();
    // The quantity is above zero at this point, so this cannot divide by zero.
    auto unit = eligible.subtotal.checked_div(Decimal::from_int64(eligible.quantity));
    if (!unit) return amount_overflow();
    VELMORA_TRY(Decimal free_units, mul(*unit, Decimal::from_int64(sets * std::int64_t{*p.get_quantity})));
    // The percent is a factor and not divided by 100: 1 makes the units free and 0.5 takes half
    // off.
    return mul(free_units, *p.get_discount_percent);
}

// Picks one tier by the base left after earlier discounts and applies it to the whole base, not to
// slices. No matching tier gives zero.
core::Result<Decimal> tiered_discount(const Promotion& p, const Decimal& base) {
    if (!p.tiers) return Decimal();
    const core::DiscountTier* selected = nullptr;
    for (const core::DiscountTier& tier : *p.tiers) {
        // Both bounds include their own value: a base of 100 matches the tiers 0 to 100 and 100 to
        // 200.
        if (tier.min_value > base) continue;
        if (tier.max_value) {
            // A bounded tier that holds the base replaces an earlier choice, so with tiers 0 to
            // 100 and 100 to 200 in that order a base of 100 takes the second. An open-ended tier
            // replaces a choice when its minimum is higher.
            if (base <= *tier.max_value) selected = &tier;
        } else if (selected == nullptr || tier.min_value > selected->min_value) {
            selected = &tier;
        }
    }
    if (selected == nullptr) return Decimal();
    // The percentage goes before the fixed amount when a tier has both; a tier with neither gives
    // zero.
    if (selected->percentage_off) return mul(base, *selected->percentage_off);
    return selected->fixed_amount_off.value_or(Decimal());
}

// The raw discount of the type and whether the base limits it.
core::Result<std::pair<Decimal, bool>> raw_discount(const Promotion& p, const ApplyPromotionsRequest& request,
                                                    const Eligible& eligible, const Decimal& base) {
    using core::PromotionType;
    // The second member of each pair tells evaluate whether to cap the amount at the base. An
    // amount the promotion lacks is taken as zero, which leads to no discount and not to an error.
    switch (p.promotion_type) {
        case PromotionType::PercentageOff:
        case PromotionType::FirstOrderDiscount: {
            if (!p.percentage_off) return std::pair{Decimal(), true};
            // The percentage is a factor: 0.25 on a base of 80 gives 20.
            VELMORA_TRY(Decimal d, mul(base, *p.percentage_off));
            return std::pair{d, true};
        }
        // A fixed amount on chosen items may not exceed what those items cost. Without targeting
        // it is left uncapped here, and totals() holds the sum to the subtotal.
        case PromotionType::FixedAmountOff: return std::pair{p.fixed_amount_off.value_or(Decimal()), targets_items(p)};
        case PromotionType::BuyXGetY: {
            VELMORA_TRY(Decimal d, buy_x_get_y_discount(p, eligible));
            return std::pair{d, true};
        }
        // The amount is the shipping charge, so a limit by the goods' base would cut it wrongly
        // for a small basket.
        case PromotionType::FreeShipping: return std::pair{request.shipping_amount, false};
        case PromotionType::TieredDiscount: {
            VELMORA_TRY(Decimal d, tiered_discount(p, base));
            return std::pair{d, true};
        }
        case PromotionType::BundleDiscount: return std::pair{p.bundle_discount.value_or(Decimal()), false};
        case PromotionType::GiftWithPurchase: return std::pair{Decimal(), true};
    }
    return std::pair{Decimal(), true};
}

// Both ends of the window are inclusive, and the usage limit is a strict bound: with a limit of
// 100 a count of 99 is active and a count of 100 is not.
bool promotion_is_active(const Promotion& p, Timestamp now) {
    return p.status == core::PromotionStatus::Active && now >= p.starts_at && (!p.ends_at || now <= *p.ends_at) &&
           (!p.total_usage_limit || p.usage_count < *p.total_usage_limit);
}

// Required conditions must all hold, and of the optional ones at least one, if there are any. With
// one required condition met and two optional ones of which the second holds, the result is true.
// A promotion without conditions passes.
core::Result<bool> conditions_met(const Promotion& p, const ApplyPromotionsRequest& request) {
    bool any_optional = false;
    bool optional_met = false;
    for (const PromotionCondition& c : p.conditions) {
        if (!c.is_required) {
            any_optional = true;
            continue;
        }
        VELMORA_TRY(bool ok, evaluate_condition(c, request));
        // Stops at the first failure, so a malformed value in a later condition goes unreported
        // for this request.
        if (!ok) return false;
    }
    for (const PromotionCondition& c : p.conditions) {
        // Once an optional condition holds, the rest are skipped and their values are not parsed.
        if (c.is_required || optional_met) continue;
        VELMORA_TRY(optional_met, evaluate_condition(c, request));
    }
    return !any_optional || optional_met;
}

// One application of promotions to one request. It gathers candidates, evaluates them in order and
// keeps the running sums and the result in its fields. It refers to the connection and the request
// without owning them, so both must outlive it, and it is good for a single run, because totals()
// moves the result out.
class Application {
public:
    Application(Connection& conn, const ApplyPromotionsRequest& request) : conn_(conn), request_(request) {}

    // The order of steps matters: candidates are sorted before any is evaluated, since each
    // discount lowers the base of the next. On a subtotal of 100, two untargeted promotions of 0.1
    // give 10 and then 9, not 10 twice.
    core::Result<ApplyPromotionsResult> run() {
        std::vector<core::PromotionCandidate> candidates;
        VELMORA_CHECK(collect_automatic(candidates));
        VELMORA_CHECK(collect_coupons(candidates));
        core::sort_promotions_by_priority(candidates);
        std::unordered_set<std::string> considered;
        for (const core::PromotionCandidate& candidate : candidates) {
            // A promotion reached twice (automatic and through its coupon, or one code entered
            // twice) would otherwise discount twice; the first in sorted order stays.
            if (!considered.insert(candidate.promotion.id.to_string()).second) continue;
            VELMORA_CHECK(evaluate(candidate));
        }
        return totals();
    }

private:
    // Rejections are part of a successful result. A refused coupon or promotion is noted and the
    // run goes on, while a storage, value or overflow error ends it.
    void reject(RejectionReason reason, std::string_view message, const std::optional<std::string>& code,
                const std::optional<Uuid>& promotion_id) {
        out_.rejected_promotions.push_back(core::RejectedPromotion{
            .message = std::string(message), .coupon_code = code, .promotion_id = promotion_id, .reason = reason});
    }

    // Reads every active promotion without a page limit, so none is lost behind a fixed count. The
    // query does not look at usage limits, so one used up is still a candidate and evaluate
    // rejects it.
    core::Result<void> collect_automatic(std::vector<core::PromotionCandidate>& candidates) {
        auto active = read_promotions(conn_, core::PromotionFilter{.is_active = true}, RowScope::Every);
        if (!active) return std::unexpected(promotion_read_error(std::move(active.error())));
        for (Promotion& p : *active) {
            // A promotion that needs a coupon code is left out here; it can enter through
            // collect_coupons.
            if (p.trigger == core::PromotionTrigger::CouponCode) continue;
            candidates.push_back(core::PromotionCandidate{.promotion = std::move(p), .coupon_code = std::nullopt});
        }
        return {};
    }

    // Checks the coupon itself before its promotion is read. The checks run from status to window
    // to limits, and the first that fails gives the one rejection for that code. The promotion's
    // own state is left to evaluate.
    core::Result<void> collect_coupons(std::vector<core::PromotionCandidate>& candidates) {
        for (const std::string& code : request_.coupon_codes) {
            auto found = read_coupon_by_code(conn_, code);
            if (!found) return std::unexpected(promotion_read_error(std::move(found.error())));
            if (!*found) {
                // The code is reported as the customer typed it, though the search raised it to
                // upper case.
                reject(RejectionReason::InvalidCode, "Invalid coupon code", code, std::nullopt);
                continue;
            }
            const Coupon& coupon = **found;
            const Timestamp now = Timestamp::now();
            if (coupon.status != core::CouponStatus::Active) {
                reject(RejectionReason::NotActive, "Coupon is not active", code, std::nullopt);
                continue;
            }
            // Both ends are inclusive, and a missing end leaves that side open.
            if ((coupon.starts_at && now < *coupon.starts_at) || (coupon.ends_at && now > *coupon.ends_at)) {
                reject(RejectionReason::NotActive, "Coupon is outside its validity window", code, std::nullopt);
                continue;
            }
            if (coupon.usage_limit && coupon.usage_count >= *coupon.usage_limit) {
                reject(RejectionReason::LimitReached, "Coupon usage limit reached", code, std::nullopt);
                continue;
            }
            // Without a customer there is nobody to count for, so the per-customer limit is not
            // applied to such a request.
            if (coupon.per_customer_limit && request_.customer_id) {
                VELMORA_TRY(std::int64_t uses, count_uses(conn_, kCouponCustomerUses, coupon.id, *request_.customer_id));
                if (uses >= *coupon.per_customer_limit) {
                    reject(RejectionReason::LimitReached, "Per-customer coupon usage limit reached", code, std::nullopt);
                    continue;
                }
            }
            auto promotion = read_promotion(conn_, coupon.promotion_id);
            if (!promotion) return std::unexpected(promotion_read_error(std::move(promotion.error())));
            if (!*promotion) continue;
            // The typed code travels with the candidate, so the applied or rejected entry can name
            // the coupon that led to it.
            candidates.push_back(core::PromotionCandidate{.promotion = std::move(**promotion), .coupon_code = code});
        }
        return {};
    }

    // Decides one candidate and, if it gives money, books it. A failed check adds a rejection and
    // returns success; the order of the checks decides which reason the caller sees. The sums
    // change only after all the checks and the calculation have passed.
    core::Result<void> evaluate(const core::PromotionCandidate& candidate) {
        const Promotion& p = candidate.promotion;
        const std::optional<std::string>& code = candidate.coupon_code;
        // The automatic candidates passed a similar test in SQL, but to the second and without the
        // usage limit. A promotion reached through a coupon is tested here for the first time.
        if (!promotion_is_active(p, Timestamp::now())) {
            reject(RejectionReason::NotActive, "Promotion is not active", code, p.id);
            return {};
        }
        if (!p.eligible_customer_ids.empty() && p.eligible_customer_groups.empty() &&
            !(request_.customer_id && contains(p.eligible_customer_ids, *request_.customer_id))) {
            reject(RejectionReason::NotEligible, "Customer is not eligible for this promotion", code, p.id);
            return {};
        }
        if (p.stacking == core::StackingBehavior::Exclusive && exclusive_applied_) {
            reject(RejectionReason::NotCombinable, "Cannot combine with other promotions", code, p.id);
            return {};
        }
        VELMORA_TRY(bool met, conditions_met(p, request_));
        if (!met) {
            reject(RejectionReason::ConditionsNotMet, "Promotion conditions not met", code, p.id);
            return {};
        }
        // Comes after the checks that need no query, so a promotion already refused costs no
        // count.
        if (p.per_customer_limit && request_.customer_id) {
            VELMORA_TRY(std::int64_t uses, count_uses(conn_, kPromotionCustomerUses, p.id, *request_.customer_id));
            if (uses >= *p.per_customer_limit) {
                reject(RejectionReason::LimitReached, "Per-customer usage limit reached", code, p.id);
                return {};
            }
        }
        VELMORA_TRY(Eligible eligible, eligible_amount(p, request_));
        VELMORA_TRY(Decimal remaining, sub(request_.subtotal, order_side_));
        // With a subtotal of 100, 60 of it eligible and 70 already taken off, 30 is left, so the
        // base is 30 and not 60.
        Decimal base = std::min(eligible.subtotal, remaining);
        // An uncapped amount may have pushed the order side past the subtotal; the base is then
        // zero and not a negative amount.
        if (base.is_negative()) base = Decimal();
        VELMORA_TRY(auto raw, raw_discount(p, request_, eligible, base));
        Decimal discount = raw.second ? std::min(raw.first, base) : raw.first;
        // The promotion's own cap comes after the base and applies to every type, free shipping
        // included.
        if (p.max_discount_amount) discount = std::min(discount, *p.max_discount_amount);
        // Rounded to cents before it is booked, so the sums are made of the same amounts the
        // result lists. Half goes to the even digit: 2.345 becomes 2.34 and 2.355 becomes 2.36.
        discount = discount.round_dp(2, primitives::RoundingStrategy::HalfEven);
        // A discount of zero is neither applied nor rejected; the promotion does not appear in the
        // result.
        if (!discount.is_positive()) return {};
        // The target picks the side, not the type. Discounts on shipping do not reduce the base of
        // later promotions, as that base looks at the order side alone.
        if (p.target == core::PromotionTarget::Shipping) {
            VELMORA_TRY(shipping_side_, add(shipping_side_, discount));
        } else {
            VELMORA_TRY(order_side_, add(order_side_, discount));
        }
        out_.applied_promotions.push_back(core::AppliedPromotion{.promotion_code = p.code,
                                                                 .promotion_name = p.name,
                                                                 .description = core::describe_promotion(p),
                                                                 .coupon_code = code,
                                                                 .promotion_id = p.id,
                                                                 .discount_amount = discount,
                                                                 .target = p.target,
                                                                 .discount_type = p.promotion_type});
        if (p.stacking == core::StackingBehavior::Exclusive) exclusive_applied_ = true;
        return {};
    }

    // Limits each side to what it discounts and builds the final sums. With a subtotal of 100,
    // shipping of 8, an order side of 25 and a shipping side of 12, the results are 75, 0 and 75.
    // As apply_promotions refuses negative amounts, neither difference falls below zero.
    core::Result<ApplyPromotionsResult> totals() {
        out_.original_subtotal = request_.subtotal;
        out_.original_shipping = request_.shipping_amount;
        out_.shipping_discount = std::min(shipping_side_, request_.shipping_amount);
        // The listed discounts are not cut along with the sum, so a fixed 60 on a subtotal of 50
        // is listed as 60 while the total discount is 50.
        out_.total_discount = std::min(order_side_, request_.subtotal);
        VELMORA_TRY(out_.discounted_subtotal, sub(request_.subtotal, out_.total_discount));
        VELMORA_TRY(out_.final_shipping, sub(request_.shipping_amount, out_.shipping_discount));
        VELMORA_TRY(out_.grand_total, add(out_.discounted_subtotal, out_.final_shipping));
        return std::move(out_);
    }

    Connection& conn_;
    const ApplyPromotionsRequest& request_;
    // Filled step by step: rejections and applied promotions during the run, amounts at the end.
    ApplyPromotionsResult out_;
    // Sum of the rounded discounts not aimed at shipping. It is not held to the subtotal while the
    // run goes on.
    Decimal order_side_;
    // Sum of the rounded discounts aimed at shipping, held to the shipping charge in totals().
    Decimal shipping_side_;
    bool exclusive_applied_ = false;
};

// A discount, its cap or a share off below zero means nothing: the promotion would apply to
// no order, and nothing would say why. Checked in this order by both create and update.
core::Result<void> check_discounts(const std::optional<Decimal>& percentage_off,
                                   const std::optional<Decimal>& fixed_amount_off,
                                   const std::optional<Decimal>& max_discount_amount) {
    // Absent amounts pass, which lets an update check just the fields it was given. The first
    // negative amount in this order is the one reported.
    VELMORA_CHECK(core::validate_not_negative("percentage_off", percentage_off));
    VELMORA_CHECK(core::validate_not_negative("fixed_amount_off", fixed_amount_off));
    return core::validate_not_negative("max_discount_amount", max_discount_amount);
}

// A limit below zero makes a promotion or coupon that no use can ever pass; absent means
// unlimited. Checked in this order by both create and update of a promotion, and by coupons.
core::Result<void> check_limits(std::string_view total_field, const std::optional<std::int32_t>& total,
                                const std::optional<std::int32_t>& per_customer) {
    // The name of the total limit is handed in because it differs: total_usage_limit for
    // promotions and usage_limit for coupons. Zero is accepted and lets no use through.
    VELMORA_CHECK(core::validate_not_negative(total_field, total));
    return core::validate_not_negative("per_customer_limit", per_customer);
}

// Reads the row inside the transaction that wrote it. The caller supplies the error for a missing
// row, because after an insert it is a storage fault and after an update it means an unknown id.
// That error rolls the transaction back.
SqlResult<Promotion> read_back_promotion(Connection& c, const Uuid& id, CommerceError missing) {
    VELMORA_TRY(std::optional<Promotion> p, as_read(read_promotion(c, id)));
    if (!p) return unexpected_error(std::move(missing));
    return std::move(*p);
}

}  // namespace

// ---- The store -----------------------------------------------------------------------------

core::Result<Promotion> PromotionRepository::create_promotion(core::CreatePromotion in) const {
    // All the checks run before a connection is taken, and the first failure is the one returned.
    VELMORA_CHECK(check_discounts(in.percentage_off, in.fixed_amount_off, in.max_discount_amount));
    VELMORA_CHECK(core::validate_not_negative("get_discount_percent", in.get_discount_percent));
    VELMORA_CHECK(core::validate_not_negative("bundle_discount", in.bundle_discount));
    // A negative quantity makes the set size of buy-x-get-y smaller than its parts.
    VELMORA_CHECK(core::validate_not_negative("buy_quantity", in.buy_quantity));
    VELMORA_CHECK(core::validate_not_negative("get_quantity", in.get_quantity));
    VELMORA_CHECK(check_limits("total_usage_limit", in.total_usage_limit, in.per_customer_limit));
    // The id is fixed ahead of the insert, as the conditions and the read-back need it too.
    const Uuid id = Uuid::new_v4();
    const std::optional<std::string> given_code = std::move(in.code);
    // One instant serves as creation time, update time and default start, so a promotion given no
    // start has the same stored time in all three columns.
    const Timestamp created = Timestamp::now();
    // The code (?2) is bound by each attempt of the insert.
    SqlValue params[] = {
        SqlValue(id.to_string()),
        SqlValue(),
        SqlValue(std::move(in.name)),
        optional_text_value(in.description),
        optional_text_value(in.internal_notes),
        text_value(core::promotion_type_to_string(in.promotion_type)),
        text_value(core::promotion_trigger_to_string(in.trigger)),
        text_value(core::promotion_target_to_string(in.target)),
        text_value(core::stacking_behavior_to_string(in.stacking)),
        SqlValue(std::string("draft")),
        decimal_value(in.percentage_off),
        decimal_value(in.fixed_amount_off),
        decimal_value(in.max_discount_amount),
        int_value(in.buy_quantity),
        int_value(in.get_quantity),
        decimal_value(in.get_discount_percent),
        in.tiers ? SqlValue(core::discount_tiers_to_json(*in.tiers)) : SqlValue(),
        in.bundle_product_ids ? SqlValue(json_uuid_list_text(*in.bundle_product_ids)) : SqlValue(),
        decimal_value(in.bundle_discount),
        SqlValue(core::format_rfc3339(in.starts_at.value_or(created))),
        time_value(in.ends_at),
        int_value(in.total_usage_limit),
        int_value(in.per_customer_limit),
        uuid_list_value(in.applicable_product_ids),
        uuid_list_value(in.applicable_category_ids),
        string_list_value(in.applicable_skus),
        uuid_list_value(in.excluded_product_ids),
        uuid_list_value(in.excluded_category_ids),
        uuid_list_value(in.eligible_customer_ids),
        string_list_value(in.eligible_customer_groups),
        text_value(in.currency.value_or(primitives::CurrencyCode::literal("USD")).as_str()),
        SqlValue(static_cast<std::int64_t>(in.priority.value_or(0))),
        json_value(in.metadata),
        SqlValue(core::format_rfc3339(created)),
        SqlValue(core::format_rfc3339(created)),
    };
    // 36 columns take 35 parameters, because usage_count is the literal 0 between ?23 and ?24. A
    // new column needs its place in this list, in params and in the positions of
    // promotion_from_row.
    static constexpr std::string_view kInsert =
        "INSERT INTO promotions (id, code, name, description, internal_notes, promotion_type, trigger, target, "
        "stacking, status, percentage_off, fixed_amount_off, max_discount_amount, buy_quantity, get_quantity, "
        "get_discount_percent, tiers, bundle_product_ids, bundle_discount, starts_at, ends_at, total_usage_limit, "
        "per_customer_limit, usage_count, applicable_product_ids, applicable_category_ids, applicable_skus, "
        "excluded_product_ids, excluded_category_ids, eligible_customer_ids, eligible_customer_groups, currency, "
        "priority, metadata, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
        "?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, 0, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, "
        "?33, ?34, ?35)";
    static constexpr std::string_view kInsertCondition =
        "INSERT INTO promotion_conditions (id, promotion_id, condition_type, operator, value, is_required) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
    // The row and its conditions commit together, so a failed condition leaves no draft behind
    // whose id the caller never learns.
    return promotion_write(pool_, [&](Connection& c) -> SqlResult<Promotion> {
        // The callback may run again with another code, so it overwrites the second parameter and
        // reuses the rest. params is therefore not const, and the lambda changes it through a
        // reference.
        auto inserted = insert_drawn_value("promotions.code", given_code, generate_promotion_code,
                                           [&](const std::string& code) {
                                               params[1] = SqlValue(code);
                                               return c.execute(kInsert, params);
                                           });
        if (!inserted) return step_failure("Insert error: ", inserted.error());
        // Runs after the promotion's row is in, since the conditions refer to its id. Each
        // condition gets an id of its own.
        for (const core::CreatePromotionCondition& cond : in.conditions) {
            const SqlValue cp[] = {SqlValue(Uuid::new_v4().to_string()), SqlValue(id.to_string()),
                                   text_value(core::condition_type_to_string(cond.condition_type)),
                                   text_value(core::condition_operator_to_string(cond.op)), SqlValue(cond.value),
                                   SqlValue(std::int64_t{cond.is_required ? 1 : 0})};
            if (auto r = c.execute(kInsertCondition, cp); !r) {
                return step_failure("Insert condition error: ", r.error());
            }
        }
        // Returns the stored row with its conditions, so the caller sees the drawn code and the
        // defaults.
        return read_back_promotion(c, id, CommerceError::database("Failed to retrieve created promotion"));
    });
}

core::Result<std::optional<Promotion>> PromotionRepository::get_promotion(const Uuid& id) const {
    // The promotion comes with its conditions; an unknown id is an empty optional and no error.
    return run_read(pool_, [&](Connection& c) { return read_promotion(c, id); });
}

core::Result<std::optional<Promotion>> PromotionRepository::get_promotion_by_code(std::string_view code) const {
    return run_read(pool_, [&](Connection& c) { return read_promotion_by_code(c, code); });
}

core::Result<std::vector<Promotion>> PromotionRepository::list_promotions(const core::PromotionFilter& filter) const {
    // The query is built first, so a refused search text returns before a connection is taken from
    // the pool.
    VELMORA_TRY(const PromotionQuery query, promotion_query(filter, RowScope::Page));
    return run_read(pool_, [&](Connection& c) { return run_promotion_query(c, query); });
}

core::Result<Promotion> PromotionRepository::update_promotion(const Uuid& id, core::UpdatePromotion in) const {
    // Checks the new values by themselves; they are not compared with the stored row, such as a
    // new limit with the present usage count.
    VELMORA_CHECK(check_discounts(in.percentage_off, in.fixed_amount_off, in.max_discount_amount));
    VELMORA_CHECK(check_limits("total_usage_limit", in.total_usage_limit, in.per_customer_limit));
    const SqlValue params[] = {
        optional_text_value(in.name),
        optional_text_value(in.description),
        optional_text_value(in.internal_notes),
        in.status ? text_value(core::promotion_status_to_string(*in.status)) : SqlValue(),
        decimal_value(in.percentage_off),
        decimal_value(in.fixed_amount_off),
        decimal_value(in.max_discount_amount),
        time_value(in.starts_at),
        time_value(in.ends_at),
        int_value(in.total_usage_limit),
        int_value(in.per_customer_limit),
        int_value(in.priority),
        SqlValue(core::format_rfc3339(Timestamp::now())),
        SqlValue(id.to_string()),
    };
    // COALESCE keeps the stored value where the parameter is null, so an absent field is left
    // alone and no field can be cleared through this statement. updated_at stands outside this
    // rule and moves on every update.
    static constexpr std::string_view kUpdate =
        "UPDATE promotions SET name = COALESCE(?1, name), description = COALESCE(?2, description), "
        "internal_notes = COALESCE(?3, internal_notes), status = COALESCE(?4, status), "
        "percentage_off = COALESCE(?5, percentage_off), fixed_amount_off = COALESCE(?6, fixed_amount_off), "
        "max_discount_amount = COALESCE(?7, max_discount_amount), starts_at = COALESCE(?8, starts_at), "
        "ends_at = COALESCE(?9, ends_at), total_usage_limit = COALESCE(?10, total_usage_limit), "
        "per_customer_limit = COALESCE(?11, per_customer_limit), priority = COALESCE(?12, priority), "
        "updated_at = ?13 WHERE id = ?14";
    return promotion_write(pool_, [&](Connection& c) -> SqlResult<Promotion> {
        // An unknown id is no error for the UPDATE itself, which then changes no row; the
        // read-back below turns it into NotFound.
        if (auto r = c.execute(kUpdate, params); !r) return step_failure("Update error: ", r.error());
        return read_back_promotion(c, id, CommerceError::not_found());
    });
}

core::Result<void> PromotionRepository::delete_promotion(const Uuid& id) const {
    return promotion_write(pool_, [&](Connection& c) -> SqlResult<void> {
        const SqlValue params[] = {SqlValue(id.to_string())};
        // Deleting an id that does not exist succeeds, as the number of removed rows is not looked
        // at.
        if (auto r = c.execute("DELETE FROM promotions WHERE id = ?1", params); !r) {
            return step_failure("Delete error: ", std::move(r.error()));
        }
        return {};
    });
}

core::Result<Promotion> PromotionRepository::activate_promotion(const Uuid& id) const {
    // Changes the status alone. The window and the limits still apply, so an activated promotion
    // with a later start gives no discount yet.
    return update_promotion(id, core::UpdatePromotion{.status = core::PromotionStatus::Active});
}

core::Result<Promotion> PromotionRepository::deactivate_promotion(const Uuid& id) const {
    // Stores Paused, and promotion_is_active accepts nothing but Active. activate_promotion can
    // set it back.
    return update_promotion(id, core::UpdatePromotion{.status = core::PromotionStatus::Paused});
}

core::Result<Coupon> PromotionRepository::create_coupon(core::CreateCoupon in) const {
    VELMORA_CHECK(check_limits("usage_limit", in.usage_limit, in.per_customer_limit));
    const Uuid id = Uuid::new_v4();
    const std::string created = core::format_rfc3339(Timestamp::now());
    // The code is raised to upper case here, to match what read_coupon_by_code searches for. The
    // new coupon starts active with a count of 0, both written as literals in the statement.
    const SqlValue params[] = {
        SqlValue(id.to_string()),     SqlValue(in.promotion_id.to_string()), SqlValue(core::to_upper(in.code)),
        int_value(in.usage_limit),    int_value(in.per_customer_limit),      time_value(in.starts_at),
        time_value(in.ends_at),       json_value(in.metadata),               SqlValue(created),
        SqlValue(created),
    };
    static constexpr std::string_view kInsert =
        "INSERT INTO coupon_codes (id, promotion_id, code, status, usage_limit, per_customer_limit, usage_count, "
        "starts_at, ends_at, metadata, created_at, updated_at) VALUES (?1, ?2, ?3, 'active', ?4, ?5, 0, ?6, ?7, ?8, "
        "?9, ?10)";
    return promotion_write(pool_, [&](Connection& c) -> SqlResult<Coupon> {
        // The schema defers its foreign keys to COMMIT; an unknown promotion is refused first,
        // as the insert failure callers see for it, rather than as a failed commit.
        const SqlValue pp[] = {SqlValue(in.promotion_id.to_string())};
        // This look and the insert share one immediate transaction, so the promotion cannot be
        // deleted by another writer between them.
        VELMORA_TRY(Statement st, as_read(c.prepare_bound("SELECT 1 FROM promotions WHERE id = ?1", pp)));
        VELMORA_TRY(bool exists, as_read(st.step()));
        if (!exists) return unexpected_error(CommerceError::database("Insert error: FOREIGN KEY constraint failed"));
        if (auto r = c.execute(kInsert, params); !r) return step_failure("Insert error: ", r.error());
        // The coupon is read on the same connection before the commit, where its own insert is
        // already visible.
        VELMORA_TRY(std::optional<Coupon> coupon, as_read(read_coupon(c, id)));
        if (!coupon) return unexpected_error(CommerceError::database("Failed to retrieve created coupon"));
        return std::move(*coupon);
    });
}

core::Result<std::optional<Coupon>> PromotionRepository::get_coupon(const Uuid& id) const {
    return run_read(pool_, [&](Connection& c) { return read_coupon(c, id); });
}

core::Result<std::optional<Coupon>> PromotionRepository::get_coupon_by_code(std::string_view code) const {
    return run_read(pool_, [&](Connection& c) { return read_coupon_by_code(c, code); });
}

core::Result<std::vector<Coupon>> PromotionRepository::list_coupons(const core::CouponFilter& filter) const {
    // The filters append to this text and to params in step, so the values match the question
    // marks in order.
    std::string sql = "SELECT * FROM coupon_codes WHERE 1=1";
    SqlParams params;
    if (filter.promotion_id) {
        sql += " AND promotion_id = ?";
        params.emplace_back(filter.promotion_id->to_string());
    }
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::coupon_status_to_string(*filter.status)));
    }
    if (filter.code) {
        // Stored codes are in upper case, so the search text is raised first. A pattern that is
        // refused returns here, before a connection is taken.
        VELMORA_TRY(std::string pattern, like_pattern("code", core::to_upper(*filter.code), LikeText::Wildcards));
        sql += " AND code LIKE ?";
        params.emplace_back(std::move(pattern));
    }
    sql += " ORDER BY created_at DESC";
    append_pagination(sql, filter.limit, filter.offset);
    return run_read(pool_, [&](Connection& c) {
        return c.query_map(sql, params, [](const Statement& row) { return coupon_from_row(row); });
    });
}

core::Result<core::ApplyPromotionsResult> PromotionRepository::apply_promotions(
    const core::ApplyPromotionsRequest& request) const {
    // Below zero the discounts would come out negative: a charge reported as a discount.
    VELMORA_CHECK(core::validate_not_negative("subtotal", request.subtotal));
    VELMORA_CHECK(core::validate_not_negative("shipping_amount", request.shipping_amount));
    auto conn = checkout_or_connection_error(pool_);
    // The connection stays checked out until run() has returned, which the references held by
    // Application require. No transaction is opened here.
    if (!conn) return std::unexpected(std::move(conn.error()));
    return Application(conn->get(), request).run();
}

core::Result<core::PromotionUsage> PromotionRepository::record_promotion_usage(
    const Uuid& promotion_id, const std::optional<Uuid>& coupon_id, const std::optional<Uuid>& customer_id,
    const std::optional<Uuid>& order_id, const std::optional<Uuid>& cart_id, const Decimal& discount_amount,
    std::string_view currency) const {
    // A use recorded with a negative discount would say a promotion charged its customer.
    VELMORA_CHECK(core::validate_not_negative("discount_amount", discount_amount));
    // Fixed before the first attempt: a retried attempt writes the same row.
    core::PromotionUsage usage{.id = Uuid::new_v4(),
                               .promotion_id = promotion_id,
                               .coupon_id = coupon_id,
                               .customer_id = customer_id,
                               .order_id = order_id,
                               .cart_id = cart_id,
                               .discount_amount = discount_amount,
                               .currency = primitives::parse_currency_code(currency).value_or(
                                   primitives::CurrencyCode::literal("USD")),
                               .used_at = Timestamp::now()};
    // Each raise carries the counter's bound beside the limit. When it raises nothing, the look
    // under the same conditions without the bound tells a count at the bound (the refusal) from a
    // missing row or a limit reached.
    static constexpr std::string_view kIncrementPromotion =
        "UPDATE promotions SET usage_count = usage_count + 1\n"
        "                 WHERE id = ?1 AND (total_usage_limit IS NULL OR usage_count < total_usage_limit)\n"
        "                   AND usage_count < 2147483647";
    // Repeats the conditions of the raise without the bound on the counter. The two texts must
    // change together, or the reason for a raise that changed nothing would be read wrongly.
    static constexpr std::string_view kPromotionCount =
        "SELECT usage_count FROM promotions\n"
        "                 WHERE id = ?1 AND (total_usage_limit IS NULL OR usage_count < total_usage_limit)";
    static constexpr std::string_view kIncrementCoupon =
        "UPDATE coupon_codes SET usage_count = usage_count + 1\n"
        "                     WHERE id = ?1 AND (usage_limit IS NULL OR usage_count < usage_limit)\n"
        "                       AND usage_count < 2147483647";
    static constexpr std::string_view kCouponCount =
        "SELECT usage_count FROM coupon_codes\n"
        "                     WHERE id = ?1 AND (usage_limit IS NULL OR usage_count < usage_limit)";
    static constexpr std::string_view kInsert =
        "INSERT INTO promotion_usage (id, promotion_id, coupon_id, customer_id, order_id, cart_id, "
        "discount_amount, currency, used_at)\n"
        "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
    // The per-customer limit of a row: none when unlimited; NotFound when the row is missing.
    auto limit_of = [](Connection& c, std::string_view sql, const Uuid& id) -> SqlResult<std::optional<std::int32_t>> {
        const SqlValue p[] = {SqlValue(id.to_string())};
        VELMORA_TRY(Statement st, c.prepare_bound(sql, p));
        VELMORA_TRY(bool has_row, st.step());
        // With a customer given, an unknown promotion or coupon is therefore NotFound, before any
        // counter is raised.
        if (!has_row) return unexpected_error(CommerceError::not_found());
        return read_optional_int32_column(st, 0);
    };
    // Counts the uses inside the write transaction with the same statements that apply_promotions
    // uses, but leaves failures in their SQL form for write_transaction to handle.
    auto uses = [](Connection& c, std::string_view sql, const Uuid& id, const Uuid& customer) -> SqlResult<std::int64_t> {
        const SqlValue p[] = {SqlValue(id.to_string()), SqlValue(customer.to_string())};
        return c.query_row(sql, p, [](const Statement& row) { return row.get_int64(0); });
    };
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<core::PromotionUsage> {
        // A use without a customer skips both per-customer limits. An unknown promotion is then
        // found at the raise below and reported as a validation error instead of NotFound.
        if (customer_id) {
            VELMORA_TRY(std::optional<std::int32_t> limit,
                        limit_of(c, "SELECT per_customer_limit FROM promotions WHERE id = ?1", promotion_id));
            if (limit) {
                VELMORA_TRY(std::int64_t n, uses(c, kPromotionCustomerUses, promotion_id, *customer_id));
                // The use being recorded is not inserted yet, so n counts earlier ones: with a
                // limit of 1 the first passes at 0 and the second is refused at 1.
                if (n >= *limit) {
                    return unexpected_error(CommerceError::validation("Per-customer promotion usage limit reached"));
                }
            }
            if (coupon_id) {
                VELMORA_TRY(std::optional<std::int32_t> coupon_limit,
                            limit_of(c, "SELECT per_customer_limit FROM coupon_codes WHERE id = ?1", *coupon_id));
                if (coupon_limit) {
                    // The coupon has a limit of its own, counted by coupon and customer; passing
                    // the promotion's limit does not cover it.
                    VELMORA_TRY(std::int64_t n, uses(c, kCouponCustomerUses, *coupon_id, *customer_id));
                    if (n >= *coupon_limit) {
                        return unexpected_error(CommerceError::validation("Per-customer coupon usage limit reached"));
                    }
                }
            }
        }
        // The raise tests the total limit in the same statement that changes the count, so two
        // uses cannot both take the last place.
        VELMORA_TRY(const std::int64_t raised,
                    raise_counter_below_bound<std::int32_t>(c, kIncrementPromotion, kPromotionCount,
                                                            "promotion usage_count", promotion_id));
        if (raised == 0) {
            return unexpected_error(CommerceError::validation("Promotion not found or usage limit reached"));
        }
        if (coupon_id) {
            VELMORA_TRY(const std::int64_t coupon_raised,
                        raise_counter_below_bound<std::int32_t>(c, kIncrementCoupon, kCouponCount,
                                                                "coupon usage_count", *coupon_id));
            // The promotion's count has already been raised at this point; returning an error
            // undoes it with the transaction, so a refused coupon costs the promotion no use.
            if (coupon_raised == 0) {
                return unexpected_error(CommerceError::validation("Coupon not found or usage limit reached"));
            }
        }
        const SqlValue pid[] = {SqlValue(promotion_id.to_string())};
        // The currency is stored as the caller typed it; the record carries its code.
        const SqlValue row[] = {SqlValue(usage.id.to_string()),   pid[0],
                                uuid_value(coupon_id),            uuid_value(customer_id),
                                uuid_value(order_id),             uuid_value(cart_id),
                                SqlValue(discount_amount.to_string()), text_value(currency),
                                SqlValue(core::format_rfc3339(usage.used_at))};
        // Comes last, once both counters are raised. The usage row and the counts commit together,
        // and the next per-customer count includes this row.
        VELMORA_CHECK(c.execute(kInsert, row));
        return usage;
    });
}

}  // namespace velmora::db
