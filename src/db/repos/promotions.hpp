// The SQLite promotion store, so far its reads: one promotion by id with its conditions and one
// coupon by its code, the row mappings of `promotions`, `promotion_conditions` and
// `coupon_codes`, and the readers of their enumeration and JSON list columns. Not the records
// themselves (core/models/promotion) and not the application of promotions.
//
// Tables (migration 010): promotions, promotion_conditions, coupon_codes, promotion_usage.
// Reads run without a transaction, each on its own pooled connection; the connection forms
// serve callers that already hold one (the cart coupon inside its write).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/promotion.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Column readers (row form: DatabaseError "Conversion error from type Text at index: 0, "
// followed by the message once it reaches the caller) ------------------------------------------

// "Invalid <type path> for promotion.<column>: '<text>' - Matching variant not found"
SqlResult<core::PromotionType> parse_promotion_type_column(std::string_view text);
SqlResult<core::PromotionTrigger> parse_promotion_trigger_column(std::string_view text);
SqlResult<core::PromotionTarget> parse_promotion_target_column(std::string_view text);
SqlResult<core::StackingBehavior> parse_stacking_behavior_column(std::string_view text);
SqlResult<core::PromotionStatus> parse_promotion_status_column(std::string_view text);
// Label promotion_condition.
SqlResult<core::ConditionType> parse_condition_type_column(std::string_view text);
SqlResult<core::ConditionOperator> parse_condition_operator_column(std::string_view text);
// Label coupon_code.status, reason "Unknown coupon status: <text>".
SqlResult<core::CouponStatus> parse_coupon_status_column(std::string_view text);

// NULL and the empty text give none; otherwise one JSON array: "Invalid JSON for
// <table>.<column>: '<first 50 bytes>...' - <the reader's description>".
SqlResult<std::optional<std::vector<core::DiscountTier>>> parse_discount_tiers_column(
    std::optional<std::string_view> text);
SqlResult<std::optional<std::vector<core::Uuid>>> parse_optional_json_uuid_list_column(
    std::optional<std::string_view> text, std::string_view table, std::string_view column);
SqlResult<std::optional<std::vector<std::string>>> parse_optional_json_string_list_column(
    std::optional<std::string_view> text, std::string_view table, std::string_view column);

// ---- Row mappings (by position) -----------------------------------------------------------

// A `promotions` row with all 36 columns in table order; `conditions` left empty.
SqlResult<core::Promotion> promotion_from_row(const Statement& row);
// id, promotion_id, condition_type, operator, value, is_required.
SqlResult<core::PromotionCondition> promotion_condition_from_row(const Statement& row);
// A `coupon_codes` row with all 12 columns in table order.
SqlResult<core::Coupon> coupon_from_row(const Statement& row);

// ---- Reads on a connection the caller holds ------------------------------------------------

SqlResult<std::vector<core::PromotionCondition>> load_promotion_conditions(Connection& conn,
                                                                           const core::Uuid& promotion_id);
// The promotion with its conditions; none when no row has the id.
SqlResult<std::optional<core::Promotion>> read_promotion(Connection& conn, const core::Uuid& id);
// The code upper-cased (Unicode's full mapping, nothing trimmed) and compared exactly.
SqlResult<std::optional<core::Coupon>> read_coupon_by_code(Connection& conn, std::string_view code);

// The error a promotion read reports: DatabaseError with the failure's own text.
core::CommerceError promotion_read_error(SqliteFailure failure);

// ---- The store -----------------------------------------------------------------------------

class PromotionRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // None when no row has the id. A pool failure is DatabaseError "Connection error: " and
    // the pool's text; any later failure DatabaseError with its own text.
    core::Result<std::optional<core::Promotion>> get_promotion(const core::Uuid& id) const;
    // None when no coupon has the upper-cased code; failures as get_promotion. Counts no use.
    core::Result<std::optional<core::Coupon>> get_coupon_by_code(std::string_view code) const;
};

}  // namespace velmora::db
