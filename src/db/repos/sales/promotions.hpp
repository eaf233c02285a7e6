// The SQLite promotion store: promotions with their conditions, coupons, the application of
// promotions to a subtotal and shipping amount, and recorded uses; the row mappings of
// `promotions`, `promotion_conditions` and `coupon_codes` and the readers of their enumeration
// and JSON list columns. Not the records and pure rules themselves (core/models/sales/promotion).
//
// Tables (migration 010): promotions, promotion_conditions, coupon_codes, promotion_usage.
// Reads run without a transaction; each write is one transaction on one connection and reads
// its result back before COMMIT. The connection forms serve callers that already hold one
// (the cart coupon inside its write).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/sales/promotion.hpp"
#include "db/query.hpp"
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

// The conditions of many promotions, one statement per 500 ids, each promotion receiving its
// own conditions in the order the database returns them.
SqlResult<void> load_conditions_for(Connection& conn, std::vector<core::Promotion>& promotions);
// The promotions of a filter with their conditions, priority ascending, newest first.
SqlResult<std::vector<core::Promotion>> read_promotions(Connection& conn, const core::PromotionFilter& filter,
                                                        RowScope scope = RowScope::Page);
SqlResult<std::optional<core::Coupon>> read_coupon(Connection& conn, const core::Uuid& id);

// A condition against the request: true, false, or DatabaseError "Invalid promotion condition
// value for <Variant>: '<value>' - <parser message>" for a number that does not parse.
core::Result<bool> evaluate_condition(const core::PromotionCondition& condition,
                                      const core::ApplyPromotionsRequest& request);

// The error a promotion read reports: DatabaseError with the failure's own text.
core::CommerceError promotion_read_error(SqliteFailure failure);

// ---- The store -----------------------------------------------------------------------------

class PromotionRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // A percentage_off, fixed_amount_off, max_discount_amount, get_discount_percent,
    // bundle_discount, buy_quantity, get_quantity, total_usage_limit or per_customer_limit below
    // zero is InvalidInput (the field, "cannot be negative"), in that order, before any database
    // work; zero passes, and an absent limit stays unlimited. Status draft, usage 0, the generated code
    // unless one is given; the row and its conditions in one transaction ("Insert error: ",
    // "Insert condition error: " and the engine's text), read back with its conditions before
    // COMMIT.
    core::Result<core::Promotion> create_promotion(core::CreatePromotion input) const;
    // None when no row has the id. A pool failure is DatabaseError "Connection error: " and
    // the pool's text; any later failure DatabaseError with its own text.
    core::Result<std::optional<core::Promotion>> get_promotion(const core::Uuid& id) const;
    // The code compared byte for byte.
    core::Result<std::optional<core::Promotion>> get_promotion_by_code(std::string_view code) const;
    // At most 500 by default and 1000 in all; conditions loaded in chunks of 500 ids.
    core::Result<std::vector<core::Promotion>> list_promotions(const core::PromotionFilter& filter) const;
    // The given fields and updated_at; NotFound ("Record not found") for an unknown id, nothing
    // written. "Update error: " and the engine's text for a failed statement. The discount
    // fields and then the two limits are refused below zero as create refuses them, before any
    // database work.
    core::Result<core::Promotion> update_promotion(const core::Uuid& id, core::UpdatePromotion input) const;
    // Success also when no row has the id; conditions, coupons and uses go with it.
    core::Result<void> delete_promotion(const core::Uuid& id) const;
    core::Result<core::Promotion> activate_promotion(const core::Uuid& id) const;    // status active
    core::Result<core::Promotion> deactivate_promotion(const core::Uuid& id) const;  // status paused
    // A usage_limit or per_customer_limit below zero is InvalidInput (the field, "cannot be
    // negative"), in that order, before any database work. Status active, usage 0, the code
    // upper-cased; "Insert error: " and the engine's text for a taken code or an unknown promotion.
    core::Result<core::Coupon> create_coupon(core::CreateCoupon input) const;
    core::Result<std::optional<core::Coupon>> get_coupon(const core::Uuid& id) const;
    // None when no coupon has the upper-cased code; failures as get_promotion. Counts no use.
    core::Result<std::optional<core::Coupon>> get_coupon_by_code(std::string_view code) const;
    // Newest first; at most 500 by default and 1000 in all.
    core::Result<std::vector<core::Coupon>> list_coupons(const core::CouponFilter& filter) const;
    // A subtotal and then a shipping_amount below zero are InvalidInput (the field, "cannot be
    // negative") before anything is read. Reads only: which promotions apply, each discount
    // rounded to 2 places half-even, the totals limited only at the end. Each promotion is
    // considered once per call.
    core::Result<core::ApplyPromotionsResult> apply_promotions(const core::ApplyPromotionsRequest& request) const;
    // A discount_amount below zero is InvalidInput (the field, "cannot be negative") before any
    // database work. One retried transaction: per-customer limits, the guarded increments of the
    // promotion and the coupon, the usage row. The id and used_at are fixed before the first attempt.
    core::Result<core::PromotionUsage> record_promotion_usage(const core::Uuid& promotion_id,
                                                              const std::optional<core::Uuid>& coupon_id,
                                                              const std::optional<core::Uuid>& customer_id,
                                                              const std::optional<core::Uuid>& order_id,
                                                              const std::optional<core::Uuid>& cart_id,
                                                              const primitives::Decimal& discount_amount,
                                                              std::string_view currency) const;
};

}  // namespace velmora::db
