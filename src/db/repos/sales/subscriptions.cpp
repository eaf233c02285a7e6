// The subscription store: plans, subscribing, subscriptions and their lifecycle, billing cycles
// and the event log, with the row mappings and column readers every subscription read shares.
#include "db/repos/sales/subscriptions.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <utility>

#include "core/try.hpp"
#include "db/child_rows.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/repos/sales/orders.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::BillingCycle;
using core::CommerceError;
using core::Subscription;
using core::SubscriptionEvent;
using core::SubscriptionItem;
using core::SubscriptionPlan;
using core::SubscriptionPlanItem;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;
namespace json = core::json;

namespace {

// These singular names are what the mappers pass to the column readers as the table argument. No
// query is built from them: the SQL spells out the plural tables itself, such as subscriptions and
// billing_cycles, so changing one of these changes what a reader is told, not which table is read.
constexpr std::string_view kSubscriptionTable = "subscription";
constexpr std::string_view kItemTable = "subscription_item";
constexpr std::string_view kPlanTable = "subscription_plan";
constexpr std::string_view kPlanItemTable = "subscription_plan_item";
constexpr std::string_view kCycleTable = "billing_cycle";
constexpr std::string_view kEventTable = "subscription_event";

// How many times subscribe draws a number before a clash is reported.
constexpr int kNumberTries = 8;

// The return type is whatever `parse` returns for a text view, so one helper serves each enum
// column. The view is parsed straight away, while the row is still current, and a failed column
// read returns before `parse` is called.
template <class Parse>
auto enum_at(const Statement& row, int index, Parse&& parse) -> decltype(parse(std::string_view())) {
    VELMORA_TRY(std::string_view text, row.get_text_view(index));
    return parse(text);
}

// The optional text goes on exactly as read, so the treatment of a NULL column is left to
// parse_address_column. The column name is passed along because a subscription row holds two
// addresses.
SqlResult<std::optional<core::Address>> address_at(const Statement& row, int index, std::string_view column) {
    VELMORA_TRY(std::optional<std::string_view> text, row.get_optional_text_view(index));
    return parse_address_column(text, kSubscriptionTable, column);
}

// An absent address becomes an absent text, which binds as NULL. In subscribe_with that stores
// NULL; in update it makes COALESCE keep the stored address.
std::optional<std::string> address_json(const std::optional<core::Address>& a) {
    if (!a) return std::nullopt;
    return core::address_to_json(*a);
}

// Follows the same rule as address_json: absent in, absent out, so an omitted metadata value
// leaves the stored one alone in the COALESCE updates.
std::optional<std::string> json_text(const std::optional<json::Value>& v) {
    if (!v) return std::nullopt;
    return json::dump(*v);
}

// Needed where a time is optional input to an UPDATE: an absent time must reach COALESCE as NULL
// instead of as some formatted default.
std::optional<std::string> time_text(const std::optional<Timestamp>& t) {
    if (!t) return std::nullopt;
    return core::format_rfc3339(*t);
}

// Returning std::unexpected without a value type lets any write body return this directly, whether
// its result is a plan, a subscription or a billing cycle.
std::unexpected<SqliteFailure> not_found() { return unexpected_error(CommerceError::not_found()); }

// One INSERT of a write body: "Insert error: " and SQLite's text when it fails, and the same
// for a foreign key it leaves unresolved in a file whose schema defers its keys to COMMIT.
template <class... Args>
SqlResult<void> insert_row(Connection& c, std::string_view sql, const Args&... args) {
    // A deferred key does not make the INSERT itself fail, so success here is not enough. Without
    // the check that follows, the violation would first show at COMMIT, where it could no longer
    // be tied to this statement or carry its prefix.
    auto r = run_with(c, sql, args...);
    if (!r) return step_failure("Insert error: ", std::move(r.error()));
    if (has_unresolved_foreign_keys(c)) {
        return unexpected_error(CommerceError::database("Insert error: FOREIGN KEY constraint failed"));
    }
    return {};
}

// One UPDATE of a write body: "Update error: " and SQLite's text when it fails.
template <class... Args>
SqlResult<void> update_row(Connection& c, std::string_view sql, const Args&... args) {
    // An UPDATE whose WHERE matches no row also succeeds, and the row count is not looked at.
    // Callers therefore read the row back afterwards and take an empty result as not found.
    auto r = run_with(c, sql, args...);
    if (!r) return step_failure("Update error: ", std::move(r.error()));
    return {};
}

// A read on a connection checked out for it: "Connection error: " for the checkout, the
// failure's own text for the read.
template <class F>
auto run_read(const ConnectionPool& pool, F&& read)
    -> core::Result<typename decltype(read(std::declval<Connection&>()))::value_type> {
    // The connection is held in this local until the function returns, so `read` must produce
    // values that own their data. The value type inside the reader's SqlResult becomes the value
    // type of the core::Result handed to the caller.
    auto conn = checkout_or_connection_error(pool);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return to_result(read(conn->get()));
}

// The first four bytes of a fresh random UUID, big-endian. The UUID is kept in a local: its
// bytes must outlive the read.
std::uint32_t random_u32() {
    const Uuid source = Uuid::new_v4();
    const auto& b = source.bytes();
    // Each byte is widened to an unsigned 32-bit value before it is shifted, so a first byte of
    // 0x80 or more never lands in the sign bit of an int. Bytes 01 02 03 04 give 0x01020304. The
    // fixed version and variant bits of a v4 UUID sit in later bytes, so all 32 bits here are
    // random.
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
}

// The text stops right after the column name so that two conditions can be appended:
// load_subscription_items adds "= ?1" for one subscription, and list adds an IN list for a whole
// page. The column order must match the positions in map_subscription_item_row, which both uses
// share.
constexpr std::string_view kItemColumns =
    "SELECT id, subscription_id, product_id, variant_id, sku, name, quantity, unit_price, line_total "
    "FROM subscription_items WHERE subscription_id ";
// Built like kItemColumns, for load_plan_items and list_plans. Its eleven columns are read as
// positions 0 to 10 by map_plan_item_row, so the two have to change together.
constexpr std::string_view kPlanItemColumns =
    "SELECT id, plan_id, product_id, variant_id, sku, name, quantity, min_quantity, max_quantity, is_required, "
    "unit_price FROM subscription_plan_items WHERE plan_id ";

}  // namespace

// ---- Column readers --------------------------------------------------------------------------

SqlResult<core::BillingInterval> parse_billing_interval_column(std::string_view text, std::string_view table) {
    // The table is a parameter because both plans and subscriptions have a billing_interval
    // column. The raw text is passed as well as the parse result, so require_variant has the
    // stored spelling at hand when the parse yields no variant.
    return require_variant(core::parse_billing_interval(text), core::kBillingIntervalTypeName, table,
                           "billing_interval", text);
}
// Table and column are fixed here, which leaves a one-argument function that can be given straight
// to enum_at. The plan, cycle and event readers below have the same shape for the same reason.
SqlResult<core::SubscriptionStatus> parse_subscription_status_column(std::string_view text) {
    return require_variant(core::parse_subscription_status(text), core::kSubscriptionStatusTypeName,
                           kSubscriptionTable, "status", text);
}
SqlResult<core::PlanStatus> parse_plan_status_column(std::string_view text) {
    return require_variant(core::parse_plan_status(text), core::kPlanStatusTypeName, kPlanTable, "status", text);
}
SqlResult<core::BillingCycleStatus> parse_billing_cycle_status_column(std::string_view text) {
    return require_variant(core::parse_billing_cycle_status(text), core::kBillingCycleStatusTypeName, kCycleTable,
                           "status", text);
}
SqlResult<core::SubscriptionEventType> parse_subscription_event_type_column(std::string_view text) {
    return require_variant(core::parse_subscription_event_type(text), core::kSubscriptionEventTypeTypeName,
                           kEventTable, "event_type", text);
}

// ---- Row mappings ----------------------------------------------------------------------------

SqlResult<Subscription> map_subscription_row(const Statement& row) {
    // Columns are read by position while the queries in this file that use this mapper say SELECT
    // *, so the order of columns in the table is part of the contract. A column added anywhere but
    // at the end would shift each read after it. The items are not filled in here; the functions
    // that run the query attach them.
    constexpr std::string_view t = kSubscriptionTable;
    Subscription s;
    VELMORA_TRY(s.id, read_uuid_column(row, 0, t, "id"));
    VELMORA_TRY(s.subscription_number, row.get_text(1));
    VELMORA_TRY(s.customer_id, read_uuid_column(row, 2, t, "customer_id"));
    VELMORA_TRY(s.plan_id, read_uuid_column(row, 3, t, "plan_id"));
    VELMORA_TRY(s.plan_name, row.get_text(4));
    VELMORA_TRY(s.status, enum_at(row, 5, parse_subscription_status_column));
    // The lambda supplies the table name, since enum_at calls its parser with the text alone.
    VELMORA_TRY(s.billing_interval,
                enum_at(row, 6, [](std::string_view v) { return parse_billing_interval_column(v, kSubscriptionTable); }));
    VELMORA_TRY(s.custom_interval_days, read_optional_int32_column(row, 7));
    VELMORA_TRY(s.price, read_decimal_column(row, 8, t, "price"));
    VELMORA_TRY(s.currency, row_get_currency_code(row, 9));
    VELMORA_TRY(s.payment_method_id, row.get_optional_text(10));
    VELMORA_TRY(s.started_at, read_datetime_column(row, 11, t, "started_at"));
    VELMORA_TRY(s.current_period_start, read_datetime_column(row, 12, t, "current_period_start"));
    VELMORA_TRY(s.current_period_end, read_datetime_column(row, 13, t, "current_period_end"));
    // NULL is an ordinary state here: cancel and pause both clear this date, and skip_next_cycle
    // falls back to the end of the current period when it is missing.
    VELMORA_TRY(s.next_billing_date, read_optional_datetime_column(row, 14, t, "next_billing_date"));
    VELMORA_TRY(s.trial_ends_at, read_optional_datetime_column(row, 15, t, "trial_ends_at"));
    VELMORA_TRY(s.cancelled_at, read_optional_datetime_column(row, 16, t, "cancelled_at"));
    VELMORA_TRY(s.ends_at, read_optional_datetime_column(row, 17, t, "ends_at"));
    VELMORA_TRY(s.paused_at, read_optional_datetime_column(row, 18, t, "paused_at"));
    VELMORA_TRY(s.resume_at, read_optional_datetime_column(row, 19, t, "resume_at"));
    VELMORA_TRY(s.billing_cycle_count, read_int32_column(row, 20));
    VELMORA_TRY(s.failed_payment_attempts, read_int32_column(row, 21));
    VELMORA_TRY(s.shipping_address, address_at(row, 22, "shipping_address"));
    VELMORA_TRY(s.billing_address, address_at(row, 23, "billing_address"));
    VELMORA_TRY(s.discount_percent, read_optional_decimal_column(row, 24, t, "discount_percent"));
    VELMORA_TRY(s.discount_amount, read_optional_decimal_column(row, 25, t, "discount_amount"));
    VELMORA_TRY(s.coupon_code, row.get_optional_text(26));
    VELMORA_TRY(s.metadata, read_optional_json_column(row, 27, t, "metadata"));
    VELMORA_TRY(s.created_at, read_datetime_column(row, 28, t, "created_at"));
    VELMORA_TRY(s.updated_at, read_datetime_column(row, 29, t, "updated_at"));
    return s;
}

// Positions follow the explicit column list in kItemColumns, not the table's own order, so a new
// table column does not disturb this mapping.
SqlResult<SubscriptionItem> map_subscription_item_row(const Statement& row) {
    constexpr std::string_view t = kItemTable;
    SubscriptionItem i;
    VELMORA_TRY(i.id, read_uuid_column(row, 0, t, "id"));
    VELMORA_TRY(i.subscription_id, read_uuid_column(row, 1, t, "subscription_id"));
    VELMORA_TRY(i.product_id, read_uuid_column(row, 2, t, "product_id"));
    VELMORA_TRY(i.variant_id, read_optional_uuid_column(row, 3, t, "variant_id"));
    VELMORA_TRY(i.sku, row.get_text(4));
    VELMORA_TRY(i.name, row.get_text(5));
    VELMORA_TRY(i.quantity, read_int32_column(row, 6));
    VELMORA_TRY(i.unit_price, read_decimal_column(row, 7, t, "unit_price"));
    VELMORA_TRY(i.line_total, read_decimal_column(row, 8, t, "line_total"));
    return i;
}

SqlResult<SubscriptionPlan> map_plan_row(const Statement& row) {
    // Like map_subscription_row, this relies on the table's column order, because plans are
    // selected with SELECT *. The items stay empty until read_plan_where or list_plans loads them.
    constexpr std::string_view t = kPlanTable;
    SubscriptionPlan p;
    VELMORA_TRY(p.id, read_uuid_column(row, 0, t, "id"));
    VELMORA_TRY(p.code, row.get_text(1));
    VELMORA_TRY(p.name, row.get_text(2));
    VELMORA_TRY(p.description, row.get_optional_text(3));
    VELMORA_TRY(p.status, enum_at(row, 4, parse_plan_status_column));
    // More than one stored spelling can read as the same interval, which is why list_plans filters
    // on a list of spellings and not on a single text.
    VELMORA_TRY(p.billing_interval,
                enum_at(row, 5, [](std::string_view v) { return parse_billing_interval_column(v, kPlanTable); }));
    VELMORA_TRY(p.custom_interval_days, read_optional_int32_column(row, 6));
    VELMORA_TRY(p.price, read_decimal_column(row, 7, t, "price"));
    VELMORA_TRY(p.setup_fee, read_optional_decimal_column(row, 8, t, "setup_fee"));
    VELMORA_TRY(p.currency, row_get_currency_code(row, 9));
    VELMORA_TRY(p.trial_days, read_int32_column(row, 10));
    VELMORA_TRY(p.trial_requires_payment_method, row.get_bool(11));
    VELMORA_TRY(p.min_cycles, read_optional_int32_column(row, 12));
    VELMORA_TRY(p.max_cycles, read_optional_int32_column(row, 13));
    VELMORA_TRY(p.discount_percent, read_optional_decimal_column(row, 14, t, "discount_percent"));
    VELMORA_TRY(p.discount_amount, read_optional_decimal_column(row, 15, t, "discount_amount"));
    VELMORA_TRY(p.metadata, read_optional_json_column(row, 16, t, "metadata"));
    VELMORA_TRY(p.created_at, read_datetime_column(row, 17, t, "created_at"));
    VELMORA_TRY(p.updated_at, read_datetime_column(row, 18, t, "updated_at"));
    return p;
}

SqlResult<SubscriptionPlanItem> map_plan_item_row(const Statement& row) {
    // Positions follow kPlanItemColumns.
    constexpr std::string_view t = kPlanItemTable;
    SubscriptionPlanItem i;
    VELMORA_TRY(i.id, read_uuid_column(row, 0, t, "id"));
    VELMORA_TRY(i.plan_id, read_uuid_column(row, 1, t, "plan_id"));
    VELMORA_TRY(i.product_id, read_uuid_column(row, 2, t, "product_id"));
    VELMORA_TRY(i.variant_id, read_optional_uuid_column(row, 3, t, "variant_id"));
    VELMORA_TRY(i.sku, row.get_text(4));
    VELMORA_TRY(i.name, row.get_text(5));
    VELMORA_TRY(i.quantity, read_int32_column(row, 6));
    VELMORA_TRY(i.min_quantity, read_optional_int32_column(row, 7));
    VELMORA_TRY(i.max_quantity, read_optional_int32_column(row, 8));
    VELMORA_TRY(i.is_required, row.get_bool(9));
    // Optional here, although the unit price of a subscription item is required: a plan item may
    // have no price of its own, and subscribe_with then derives one from the plan price.
    VELMORA_TRY(i.unit_price, read_optional_decimal_column(row, 10, t, "unit_price"));
    return i;
}

SqlResult<BillingCycle> map_billing_cycle_row(const Statement& row) {
    // Fed by SELECT *, so positions follow the table's column order.
    constexpr std::string_view t = kCycleTable;
    BillingCycle b;
    VELMORA_TRY(b.id, read_uuid_column(row, 0, t, "id"));
    VELMORA_TRY(b.subscription_id, read_uuid_column(row, 1, t, "subscription_id"));
    VELMORA_TRY(b.cycle_number, read_int32_column(row, 2));
    VELMORA_TRY(b.status, enum_at(row, 3, parse_billing_cycle_status_column));
    VELMORA_TRY(b.period_start, read_datetime_column(row, 4, t, "period_start"));
    VELMORA_TRY(b.period_end, read_datetime_column(row, 5, t, "period_end"));
    VELMORA_TRY(b.billed_at, read_optional_datetime_column(row, 6, t, "billed_at"));
    VELMORA_TRY(b.subtotal, read_decimal_column(row, 7, t, "subtotal"));
    VELMORA_TRY(b.discount, read_decimal_column(row, 8, t, "discount"));
    VELMORA_TRY(b.tax, read_decimal_column(row, 9, t, "tax"));
    VELMORA_TRY(b.total, read_decimal_column(row, 10, t, "total"));
    VELMORA_TRY(b.currency, row_get_currency_code(row, 11));
    VELMORA_TRY(b.payment_id, row.get_optional_text(12));
    VELMORA_TRY(b.order_id, read_optional_uuid_column(row, 13, t, "order_id"));
    VELMORA_TRY(b.invoice_id, read_optional_uuid_column(row, 14, t, "invoice_id"));
    VELMORA_TRY(b.failure_reason, row.get_optional_text(15));
    // insert_billing_cycle does not name this column, so a new cycle starts from the table's own
    // default; update_billing_cycle raises it when a cycle is marked failed.
    VELMORA_TRY(b.retry_count, read_int32_column(row, 16));
    VELMORA_TRY(b.next_retry_at, read_optional_datetime_column(row, 17, t, "next_retry_at"));
    VELMORA_TRY(b.created_at, read_datetime_column(row, 18, t, "created_at"));
    VELMORA_TRY(b.updated_at, read_datetime_column(row, 19, t, "updated_at"));
    return b;
}

SqlResult<SubscriptionEvent> map_subscription_event_row(const Statement& row) {
    // Positions follow the column list spelled out in get_events, so that list and this mapping
    // must be changed together.
    constexpr std::string_view t = kEventTable;
    SubscriptionEvent e;
    VELMORA_TRY(e.id, read_uuid_column(row, 0, t, "id"));
    VELMORA_TRY(e.subscription_id, read_uuid_column(row, 1, t, "subscription_id"));
    VELMORA_TRY(e.event_type, enum_at(row, 2, parse_subscription_event_type_column));
    VELMORA_TRY(e.description, row.get_text(3));
    VELMORA_TRY(e.data, read_optional_json_column(row, 4, t, "data"));
    VELMORA_TRY(e.triggered_by, row.get_optional_text(5));
    VELMORA_TRY(e.created_at, read_datetime_column(row, 6, t, "created_at"));
    return e;
}

// ---- Reads on a held connection ----------------------------------------------------------------

SqlResult<std::vector<SubscriptionItem>> load_subscription_items(Connection& conn, const Uuid& subscription_id) {
    // Completes the shared SELECT with a condition on a single parent; the appended text starts
    // where kItemColumns stops, directly after the column name.
    return rows_with(conn, std::string(kItemColumns) + "= ?1", map_subscription_item_row, subscription_id);
}

// Runs one statement for the row and a second for its items, both on the caller's connection, so
// inside a write transaction it sees rows that are not yet committed. An unknown id is a success
// with an empty optional; each caller decides whether that means not found or a failed write.
SqlResult<std::optional<Subscription>> read_subscription(Connection& conn, const Uuid& id) {
    VELMORA_TRY(std::optional<Subscription> s,
                first_row_with(conn, "SELECT * FROM subscriptions WHERE id = ?1", map_subscription_row, id));
    if (s) {
        VELMORA_TRY(s->items, load_subscription_items(conn, id));
    }
    return s;
}

SqlResult<std::vector<SubscriptionPlanItem>> load_plan_items(Connection& conn, const Uuid& plan_id) {
    return rows_with(conn, std::string(kPlanItemColumns) + "= ?1", map_plan_item_row, plan_id);
}

namespace {

// `sql` must select whole plan rows and hold one parameter, ?1, which receives `key`. This lets
// the lookups by id and by code share one path.
SqlResult<std::optional<SubscriptionPlan>> read_plan_where(Connection& conn, std::string_view sql,
                                                           std::string_view key) {
    VELMORA_TRY(std::optional<SubscriptionPlan> p, first_row_with(conn, sql, map_plan_row, key));
    if (p) {
        // The items are looked up by the id from the row just read, because `key` may be a plan
        // code.
        VELMORA_TRY(p->items, load_plan_items(conn, p->id));
    }
    return p;
}

// The counterpart of read_subscription for callers that have only the number; the id needed for
// the items comes from the row itself.
SqlResult<std::optional<Subscription>> read_subscription_by_number(Connection& conn, std::string_view number) {
    VELMORA_TRY(std::optional<Subscription> s,
                first_row_with(conn, "SELECT * FROM subscriptions WHERE subscription_number = ?1",
                               map_subscription_row, number));
    if (s) {
        VELMORA_TRY(s->items, load_subscription_items(conn, s->id));
    }
    return s;
}

}  // namespace

SqlResult<std::optional<SubscriptionPlan>> read_plan(Connection& conn, const Uuid& id) {
    // The id is turned into text because read_plan_where takes a text key, the form a plan code
    // already has.
    return read_plan_where(conn, "SELECT * FROM subscription_plans WHERE id = ?1", id.to_string());
}

// A billing cycle has no child rows to attach, so a single statement gives the complete value.
SqlResult<std::optional<BillingCycle>> read_billing_cycle(Connection& conn, const Uuid& id) {
    return first_row_with(conn, "SELECT * FROM billing_cycles WHERE id = ?1", map_billing_cycle_row, id);
}

// ---- Writes on a held connection ---------------------------------------------------------------

namespace {

// The time is a parameter so that subscribe_with can write two entries in a fixed order within one
// transaction. The returned event is built from the arguments and not read back, so its fields and
// the values bound below must stay in step.
SqlResult<SubscriptionEvent> insert_event_at(Connection& conn, const Uuid& subscription_id,
                                             core::SubscriptionEventType event_type, std::string_view description,
                                             const std::optional<json::Value>& data, Timestamp at) {
    SubscriptionEvent e{.id = Uuid::new_v4(),
                        .subscription_id = subscription_id,
                        .event_type = event_type,
                        .description = std::string(description),
                        .data = data,
                        .created_at = at};
    // triggered_by is written as a literal NULL, which agrees with the field being left unset in
    // the returned event.
    VELMORA_CHECK(insert_row(conn,
                             "INSERT INTO subscription_events (id, subscription_id, event_type, description, data, "
                             "triggered_by, created_at) VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6)",
                             e.id, e.subscription_id, core::subscription_event_type_to_string(event_type),
                             description, json_text(data), at));
    return e;
}

}  // namespace

// Stamps the entry with the present time, which is enough for callers that write one entry per
// transaction: the lifecycle steps and add_event.
SqlResult<SubscriptionEvent> insert_subscription_event(Connection& conn, const Uuid& subscription_id,
                                                       core::SubscriptionEventType event_type,
                                                       std::string_view description,
                                                       const std::optional<json::Value>& data) {
    return insert_event_at(conn, subscription_id, event_type, description, data, Timestamp::now());
}

SqlResult<BillingCycle> insert_billing_cycle(Connection& conn, const Subscription& subscription,
                                             const core::CreateBillingCycle& input) {
    // The amounts come from the subscription's items and discounts, not from `input`, so the
    // subscription must be passed with its items loaded, as read_subscription does. The new row,
    // however, takes its subscription id from `input`: both arguments have to name the same
    // subscription. A failure in the calculation returns before anything is written.
    VELMORA_TRY(core::BillingCycleAmounts amounts,
                to_sql_result(core::billing_cycle_amounts(subscription.items, subscription.discount_amount,
                                                          subscription.discount_percent)));
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    // A new cycle starts as 'scheduled' with a tax of '0', both literals in the SQL, so they take
    // no parameter number. One `now` is bound twice, which makes created_at and updated_at equal
    // on a fresh cycle.
    VELMORA_CHECK(insert_row(conn,
                             "INSERT INTO billing_cycles (id, subscription_id, cycle_number, status, period_start, "
                             "period_end, subtotal, discount, tax, total, currency, created_at, updated_at) VALUES "
                             "(?1, ?2, ?3, 'scheduled', ?4, ?5, ?6, ?7, '0', ?8, ?9, ?10, ?11)",
                             id, input.subscription_id, input.cycle_number, input.period_start, input.period_end,
                             amounts.subtotal, amounts.discount, amounts.total, subscription.currency, now, now));
    // Reading the row back picks up the columns the INSERT does not name, such as retry_count, as
    // the table filled them in.
    VELMORA_TRY(std::optional<BillingCycle> cycle, read_billing_cycle(conn, id));
    // The row was inserted a moment ago on this connection, so its absence is reported as a
    // database error and not as not found.
    if (!cycle) return unexpected_error(CommerceError::database("Failed to retrieve created billing cycle"));
    return std::move(*cycle);
}

// Built from the current time in milliseconds and 32 random bits. Two calls can still give the
// same number, so subscribe_with treats this as a draw that may have to be repeated.
std::string next_subscription_number() {
    return core::subscription_number(Timestamp::now().unix_millis(), random_u32());
}

// ---- Plans -------------------------------------------------------------------------------------

core::Result<SubscriptionPlan> SubscriptionRepository::create_plan(const core::CreateSubscriptionPlan& in) const {
    // The amounts are checked before a transaction is opened. The validator collects into a list,
    // but only the first error is reported to the caller.
    std::vector<core::FieldError> errors;
    core::validate_subscription_amounts(errors, in.price, in.setup_fee, in.discount_percent, in.discount_amount);
    VELMORA_CHECK(core::first_field_error(std::move(errors)));
    const Uuid id = Uuid::new_v4();
    // A code from the caller is used unchanged; otherwise one is made from the plan's name and a
    // random number. It is settled outside the write body, together with the id and the time.
    const std::string code = in.code ? *in.code : core::plan_code_from_name(in.name, random_u32());
    const Timestamp now = Timestamp::now();
    // The plan and its items are one transaction: a failing item leaves no draft plan behind.
    return step_named_write(pool_, [&](Connection& c) -> SqlResult<SubscriptionPlan> {
        // The status is the literal 'draft', so a new plan cannot be subscribed to until
        // activate_plan has run. Fields left out get USD as the currency, 0 trial days and a trial
        // that requires a payment method. The literal takes no parameter, so billing_interval is
        // ?5 although it is the sixth column.
        VELMORA_CHECK(insert_row(
            c,
            "INSERT INTO subscription_plans (id, code, name, description, status, billing_interval, "
            "custom_interval_days, price, setup_fee, currency, trial_days, trial_requires_payment_method, min_cycles, "
            "max_cycles, discount_percent, discount_amount, metadata, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, "
            "'draft', ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)",
            id, code, in.name, in.description, core::billing_interval_to_string(in.billing_interval),
            in.custom_interval_days, in.price, in.setup_fee,
            in.currency.value_or(primitives::CurrencyCode::literal("USD")), in.trial_days.value_or(0),
            in.trial_requires_payment_method.value_or(true), in.min_cycles, in.max_cycles, in.discount_percent,
            in.discount_amount, json_text(in.metadata), now, now));
        for (const core::CreateSubscriptionPlanItem& item : in.items) {
            // An item counts as required unless the caller says otherwise. Its unit price may stay
            // NULL; the price is then worked out when someone subscribes.
            VELMORA_CHECK(insert_row(c,
                                     "INSERT INTO subscription_plan_items (id, plan_id, product_id, variant_id, sku, "
                                     "name, quantity, min_quantity, max_quantity, is_required, unit_price) VALUES "
                                     "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                                     Uuid::new_v4(), id, item.product_id, item.variant_id, item.sku, item.name,
                                     item.quantity, item.min_quantity, item.max_quantity,
                                     item.is_required.value_or(true), item.unit_price));
        }
        // The read-back happens before the transaction ends and returns the plan together with the
        // items just inserted.
        VELMORA_TRY(std::optional<SubscriptionPlan> plan, read_plan(c, id));
        if (!plan) return unexpected_error(CommerceError::database("Failed to retrieve created plan"));
        return std::move(*plan);
    });
}

// An unknown id is not an error here: the result is a success holding an empty optional. The same
// goes for the lookup by code.
core::Result<std::optional<SubscriptionPlan>> SubscriptionRepository::get_plan(const Uuid& id) const {
    return run_read(pool_, [&](Connection& c) { return read_plan(c, id); });
}

core::Result<std::optional<SubscriptionPlan>> SubscriptionRepository::get_plan_by_code(std::string_view code) const {
    return run_read(pool_, [&](Connection& c) {
        return read_plan_where(c, "SELECT * FROM subscription_plans WHERE code = ?1", code);
    });
}

core::Result<std::vector<SubscriptionPlan>> SubscriptionRepository::list_plans(
    const core::SubscriptionPlanFilter& filter) const {
    // The always-true condition lets each filter append its own " AND ..." without knowing whether
    // it is the first. The markers are plain `?`, so parameters must be pushed in the order in
    // which their markers enter the text.
    std::string sql = "SELECT * FROM subscription_plans WHERE 1=1";
    SqlParams params;
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::plan_status_to_string(*filter.status)));
    }
    if (filter.billing_interval) {
        // Every spelling that reads as the interval, so the seeded "annual" rows match plans
        // written "yearly"; lower() folds ASCII letters only, as the reader does.
        const std::vector<std::string_view> spellings = core::billing_interval_spellings(*filter.billing_interval);
        // The number of markers follows the number of spellings, and one parameter is pushed for
        // each: an interval with two spellings takes two markers and two parameters. If the two
        // counts differed, every later filter would bind to the wrong marker.
        sql += " AND lower(billing_interval) IN (" + sql_placeholders(spellings.size()) + ")";
        for (std::string_view s : spellings) params.emplace_back(std::string(s));
    }
    if (filter.search) {
        // A pattern that cannot be built ends the call here, before a connection is checked out.
        VELMORA_TRY(const std::string pattern, like_pattern("search", *filter.search, LikeText::Wildcards));
        sql += " AND (name LIKE ? OR code LIKE ? OR description LIKE ?)";
        // Plain `?` markers do not share a value, so the same pattern is pushed once for each of
        // the three columns searched.
        for (int i = 0; i < 3; ++i) params.emplace_back(pattern);
    }
    sql += " ORDER BY created_at DESC";
    // Called last because LIMIT and OFFSET must follow ORDER BY in SQL. It receives only the text,
    // not `params`, so it adds nothing to the list of bound values.
    append_pagination(sql, filter.limit, filter.offset);
    return run_read(pool_, [&](Connection& c) -> SqlResult<std::vector<SubscriptionPlan>> {
        VELMORA_TRY(std::vector<SubscriptionPlan> plans,
                    c.query_map(sql, params, [](const Statement& row) { return map_plan_row(row); }));
        // Loads the items for the whole page with an IN list instead of one query per plan.
        // Because the page was cut before this point, limit and offset count plans, never item
        // rows.
        VELMORA_CHECK(attach_child_rows<NoColumns>(
            c, plans, &SubscriptionPlan::items, std::string(kPlanItemColumns) + "IN (", ")", "plan_id",
            [](const Statement& row, const NoColumns&) { return map_plan_item_row(row); }));
        return plans;
    });
}

core::Result<SubscriptionPlan> SubscriptionRepository::update_plan(const Uuid& id,
                                                                   const core::UpdateSubscriptionPlan& in) const {
    // The same amount checks as in create_plan, applied to whatever the caller wants to change.
    std::vector<core::FieldError> errors;
    core::validate_subscription_amounts(errors, in.price, in.setup_fee, in.discount_percent, in.discount_amount);
    VELMORA_CHECK(core::first_field_error(std::move(errors)));
    // Stays empty when no new status is given, so that it binds as NULL and the stored status is
    // kept.
    std::optional<std::string_view> status;
    if (in.status) status = core::plan_status_to_string(*in.status);
    return step_named_write(pool_, [&](Connection& c) -> SqlResult<SubscriptionPlan> {
        // An absent field binds NULL and COALESCE then keeps the column's value. Given only a
        // price of 12, the statement sets the price to 12 and leaves the other fields alone, apart
        // from updated_at, which moves on every call. It follows that this statement cannot set a
        // column back to NULL.
        VELMORA_CHECK(update_row(
            c,
            "UPDATE subscription_plans SET name = COALESCE(?1, name), description = COALESCE(?2, description), "
            "status = COALESCE(?3, status), price = COALESCE(?4, price), setup_fee = COALESCE(?5, setup_fee), "
            "trial_days = COALESCE(?6, trial_days), trial_requires_payment_method = COALESCE(?7, "
            "trial_requires_payment_method), min_cycles = COALESCE(?8, min_cycles), max_cycles = COALESCE(?9, "
            "max_cycles), discount_percent = COALESCE(?10, discount_percent), discount_amount = COALESCE(?11, "
            "discount_amount), metadata = COALESCE(?12, metadata), updated_at = ?13 WHERE id = ?14",
            in.name, in.description, status, in.price, in.setup_fee, in.trial_days, in.trial_requires_payment_method,
            in.min_cycles, in.max_cycles, in.discount_percent, in.discount_amount, json_text(in.metadata),
            Timestamp::now(), id));
        // The UPDATE succeeds even when no plan has this id, so this read is what detects an
        // unknown plan.
        VELMORA_TRY(std::optional<SubscriptionPlan> plan, read_plan(c, id));
        if (!plan) return not_found();
        return std::move(*plan);
    });
}

// Sets only the status and leaves the other fields empty, so nothing else but updated_at changes.
// The present status is not examined, so an archived plan can be made active again this way.
core::Result<SubscriptionPlan> SubscriptionRepository::activate_plan(const Uuid& id) const {
    return update_plan(id, core::UpdateSubscriptionPlan{.status = core::PlanStatus::Active});
}

// Stops new subscriptions, since subscribe_with accepts active plans only. Subscriptions already
// made are not touched: they hold their own copy of the plan's name, interval, price and
// discounts.
core::Result<SubscriptionPlan> SubscriptionRepository::archive_plan(const Uuid& id) const {
    return update_plan(id, core::UpdateSubscriptionPlan{.status = core::PlanStatus::Archived});
}

// ---- Subscribing -------------------------------------------------------------------------------

core::Result<Subscription> SubscriptionRepository::subscribe(const core::CreateSubscription& input) const {
    // Passes the generator itself and not a finished number, because subscribe_with may need a new
    // number for each attempt.
    return subscribe_with(input, next_subscription_number);
}

core::Result<Subscription> SubscriptionRepository::subscribe_with(const core::CreateSubscription& in,
                                                                  const SubscriptionNumberSource& numbers) const {
    // The price is the only amount a caller can override when subscribing. The discounts are taken
    // from the plan, so there is nothing else to validate.
    std::vector<core::FieldError> errors;
    core::validate_subscription_amounts(errors, in.price, std::nullopt, std::nullopt, std::nullopt);
    VELMORA_CHECK(core::first_field_error(std::move(errors)));
    // This one time becomes started_at, the start of the first period, and both created_at and
    // updated_at of the row. A given start_date therefore also decides where the subscription
    // falls in list's date filters and ordering.
    const Timestamp start = in.start_date.value_or(Timestamp::now());
    // The plan is read inside the transaction, so it cannot be archived between the check and
    // the write; cycle 1 is written there too, so a failure leaves no subscription without it.
    return step_named_write(pool_, [&](Connection& c) -> SqlResult<Subscription> {
        VELMORA_TRY(std::optional<SubscriptionPlan> plan, read_plan(c, in.plan_id));
        if (!plan) return not_found();
        // Draft and archived plans are both refused, with a validation error, while an unknown
        // plan is reported as not found.
        if (plan->status != core::PlanStatus::Active) {
            return unexpected_error(CommerceError::validation("Plan is not active"));
        }
        // A trial needs a plan that offers one; skip_trial has no effect on a plan with 0 trial
        // days.
        const bool trial = plan->trial_days > 0 && !in.skip_trial.value_or(false);
        // During a trial the first period is as long as the trial and the billing interval plays
        // no part yet: a 14-day trial on a monthly plan gives a first period of 14 days. The day
        // count is widened first so that the multiplication is done in 64 bits.
        const std::int64_t length = trial ? std::int64_t{plan->trial_days} * core::kSecondsPerDay
                                          : core::period_length(plan->billing_interval, plan->custom_interval_days);
        // The end of the period is computed before the first INSERT, so a date that add_period
        // rejects fails the call with nothing written.
        VELMORA_TRY(Timestamp period_end, to_sql_result(core::add_period(start, length)));
        // With a trial, trial_ends_at, current_period_end and next_billing_date all hold the same
        // moment. Without one, trial_ends_at is NULL.
        const std::optional<Timestamp> trial_end = trial ? std::optional<Timestamp>(period_end) : std::nullopt;

        std::vector<core::CreateSubscriptionItem> lines;
        // Items given by the caller replace the plan's items entirely, with no merging; a list
        // that is present but empty gives a subscription without lines.
        if (in.items) {
            lines = *in.items;
        } else {
            // The plan's items are copied by value, so later changes to the plan do not reach this
            // subscription. A missing unit price is carried over as missing and resolved when the
            // line is written. The quantity limits and the required flag stay with the plan.
            for (const SubscriptionPlanItem& item : plan->items) {
                lines.push_back({.sku = item.sku,
                                 .name = item.name,
                                 .product_id = item.product_id,
                                 .unit_price = item.unit_price,
                                 .quantity = item.quantity,
                                 .variant_id = item.variant_id});
            }
        }

        // Declared outside the loop because the id of the attempt that succeeds is needed for the
        // items, the events and the first cycle.
        Uuid id;
        // The loop has no condition of its own; it ends by the break on success or by the return
        // on failure. With kNumberTries at 8, clashes on attempts 1 to 7 lead to a new draw and a
        // clash on the eighth is returned.
        for (int attempt = 1;; ++attempt) {
            // The row below copies the plan's name, interval, currency and discounts, and its
            // price unless the caller overrides it. `period_end` is bound twice, as the end of the
            // period and as the next billing date.
            id = Uuid::new_v4();
            // The first write of the transaction: a refused insert undoes only itself, so a
            // taken number is simply drawn again.
            auto r = run_with(
                c,
                "INSERT INTO subscriptions (id, subscription_number, customer_id, plan_id, plan_name, status, "
                "billing_interval, custom_interval_days, price, currency, payment_method_id, started_at, "
                "current_period_start, current_period_end, next_billing_date, trial_ends_at, billing_cycle_count, "
                "failed_payment_attempts, shipping_address, billing_address, discount_percent, discount_amount, "
                "coupon_code, metadata, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                "?11, ?12, ?13, ?14, ?15, ?16, 0, 0, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24)",
                id, numbers(), in.customer_id, in.plan_id, plan->name,
                trial ? std::string_view("trial") : std::string_view("active"),
                core::billing_interval_to_string(plan->billing_interval), plan->custom_interval_days,
                in.price.value_or(plan->price), plan->currency, in.payment_method_id, start, start, period_end,
                period_end, trial_end, address_json(in.shipping_address), address_json(in.billing_address),
                plan->discount_percent, plan->discount_amount, in.coupon_code, json_text(in.metadata), start, start);
            if (r) break;
            // SQLite names the table and column in this message, so the text tells a taken number
            // from any other refused insert. Only a taken number is worth another try; other
            // failures would repeat. If the table or column is renamed, this text must change too,
            // or clashes will no longer be retried.
            const bool clash =
                r.error().text().find("UNIQUE constraint failed: subscriptions.subscription_number") !=
                std::string::npos;
            if (!clash || attempt >= kNumberTries) return step_failure("Insert error: ", std::move(r.error()));
        }
        // The loop uses run_with directly, because it needs the error text before a prefix is
        // added. The foreign key check that insert_row would have made therefore has to be made
        // here.
        if (has_unresolved_foreign_keys(c)) {
            return unexpected_error(CommerceError::database("Insert error: FOREIGN KEY constraint failed"));
        }

        for (const core::CreateSubscriptionItem& line : lines) {
            // The plan price over the plan's item count, never the override price.
            const Decimal unit = line.unit_price ? *line.unit_price
                                                 : core::derived_unit_price(plan->price, plan->items.size());
            // For a plan priced at 30.00 with three items, a line without its own price gets a
            // unit price of 10.00, and a quantity of 2 makes its total 20.00. An override price of
            // 24.00 for the subscription would not change that. A failing multiplication abandons
            // the whole subscription.
            VELMORA_TRY(Decimal total, to_sql_result(core::line_total(unit, line.quantity)));
            VELMORA_CHECK(insert_row(c,
                                     "INSERT INTO subscription_items (id, subscription_id, product_id, variant_id, "
                                     "sku, name, quantity, unit_price, line_total) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                                     "?7, ?8, ?9)",
                                     Uuid::new_v4(), id, line.product_id, line.variant_id, line.sku, line.name,
                                     line.quantity, unit, total));
        }

        // Strictly later than the first entry, so the log reads newest first without a tie.
        const Timestamp created_at = Timestamp::now();
        // If both clock readings give the same instant T, the second entry is stamped T plus one
        // nanosecond. If the clock has moved further, the later reading is used, and a clock that
        // steps backwards cannot reverse the order either. get_events sorts by this time alone.
        const Timestamp second_at = std::max(Timestamp::now(), created_at + std::chrono::nanoseconds(1));
        VELMORA_CHECK(insert_event_at(c, id, core::SubscriptionEventType::Created, "Subscription created",
                                      std::nullopt, created_at));
        // Matches the status chosen for the row: a 'trial' subscription logs the start of the
        // trial and an 'active' one its activation. Each new subscription therefore begins with
        // two entries.
        if (trial) {
            VELMORA_CHECK(insert_event_at(c, id, core::SubscriptionEventType::TrialStarted,
                                          "Trial started, ends on " + period_end.date().to_string(), std::nullopt,
                                          second_at));
        } else {
            VELMORA_CHECK(insert_event_at(c, id, core::SubscriptionEventType::Activated, "Subscription activated",
                                          std::nullopt, second_at));
        }

        // Has to come after the item inserts: the first cycle's amounts are computed from the
        // items loaded here, and a subscription read earlier would have none.
        VELMORA_TRY(std::optional<Subscription> stored, read_subscription(c, id));
        if (!stored) return unexpected_error(CommerceError::database("Failed to retrieve created subscription"));
        // Cycle 1 covers the same span as the subscription's first period. The cycle itself is not
        // returned, but its failure still fails the whole call.
        VELMORA_CHECK(insert_billing_cycle(
            c, *stored,
            core::CreateBillingCycle{
                .subscription_id = id, .cycle_number = 1, .period_start = start, .period_end = period_end}));
        return std::move(*stored);
    });
}

// An unknown id gives a success with an empty optional, unlike the updates and lifecycle steps,
// which report not found.
core::Result<std::optional<Subscription>> SubscriptionRepository::get(const Uuid& id) const {
    return run_read(pool_, [&](Connection& c) { return read_subscription(c, id); });
}

// ---- Queries and updates -----------------------------------------------------------------------

core::Result<std::optional<Subscription>> SubscriptionRepository::get_by_number(std::string_view number) const {
    return run_read(pool_, [&](Connection& c) { return read_subscription_by_number(c, number); });
}

core::Result<std::vector<Subscription>> SubscriptionRepository::list(const core::SubscriptionFilter& filter) const {
    // Assembled in the same way as in list_plans: conditions are appended one by one, and each
    // pushes its parameters in the order of its markers.
    std::string sql = "SELECT * FROM subscriptions WHERE 1=1";
    SqlParams params;
    if (filter.customer_id) {
        sql += " AND customer_id = ?";
        params.emplace_back(filter.customer_id->to_string());
    }
    if (filter.plan_id) {
        sql += " AND plan_id = ?";
        params.emplace_back(filter.plan_id->to_string());
    }
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::subscription_status_to_string(*filter.status)));
    }
    // Both date bounds are inclusive and apply to created_at, which subscribe_with sets to the
    // start date, not to the moment of the call.
    if (filter.from_date) {
        sql += " AND created_at >= ?";
        params.emplace_back(core::format_rfc3339(*filter.from_date));
    }
    if (filter.to_date) {
        sql += " AND created_at <= ?";
        params.emplace_back(core::format_rfc3339(*filter.to_date));
    }
    if (filter.search) {
        // The search covers the subscription number and the copied plan name; the parameter is
        // pushed twice, once for each marker.
        VELMORA_TRY(const std::string pattern, like_pattern("search", *filter.search, LikeText::Wildcards));
        sql += " AND (subscription_number LIKE ? OR plan_name LIKE ?)";
        params.emplace_back(pattern);
        params.emplace_back(pattern);
    }
    sql += " ORDER BY created_at DESC";
    append_pagination(sql, filter.limit, filter.offset);
    return run_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Subscription>> {
        VELMORA_TRY(std::vector<Subscription> rows,
                    c.query_map(sql, params, [](const Statement& row) { return map_subscription_row(row); }));
        // The items for the page are fetched together by IN list after the page has been cut, so
        // the limit counts subscriptions however many lines each one has.
        VELMORA_CHECK(attach_child_rows<NoColumns>(
            c, rows, &Subscription::items, std::string(kItemColumns) + "IN (", ")", "subscription_id",
            [](const Statement& row, const NoColumns&) { return map_subscription_item_row(row); }));
        return rows;
    });
}

core::Result<Subscription> SubscriptionRepository::update(const Uuid& id, const core::UpdateSubscription& in) const {
    std::vector<core::FieldError> errors;
    // The setup fee is passed as absent because it belongs to plans and a subscription update has
    // no such field.
    core::validate_subscription_amounts(errors, in.price, std::nullopt, in.discount_percent, in.discount_amount);
    VELMORA_CHECK(core::first_field_error(std::move(errors)));
    std::optional<std::string_view> status;
    // The status is written as given. The check of the present status and the log entry belong to
    // lifecycle_step, which cancel, pause, resume and skip_next_cycle go through and this method
    // does not.
    if (in.status) status = core::subscription_status_to_string(*in.status);
    return step_named_write(pool_, [&](Connection& c) -> SqlResult<Subscription> {
        // Works like update_plan: NULL keeps the stored value, so a field can be replaced but not
        // cleared. Only the subscriptions row changes; billing cycles already created keep the
        // amounts computed when they were inserted.
        VELMORA_CHECK(update_row(
            c,
            "UPDATE subscriptions SET status = COALESCE(?1, status), price = COALESCE(?2, price), "
            "payment_method_id = COALESCE(?3, payment_method_id), shipping_address = COALESCE(?4, "
            "shipping_address), billing_address = COALESCE(?5, billing_address), next_billing_date = COALESCE(?6, "
            "next_billing_date), discount_percent = COALESCE(?7, discount_percent), discount_amount = COALESCE(?8, "
            "discount_amount), coupon_code = COALESCE(?9, coupon_code), metadata = COALESCE(?10, metadata), "
            "updated_at = ?11 WHERE id = ?12",
            status, in.price, in.payment_method_id, address_json(in.shipping_address),
            address_json(in.billing_address), time_text(in.next_billing_date), in.discount_percent,
            in.discount_amount, in.coupon_code, json_text(in.metadata), Timestamp::now(), id));
        VELMORA_TRY(std::optional<Subscription> s, read_subscription(c, id));
        // The UPDATE gives no sign of an unknown id, so the empty read-back stands for not found.
        if (!s) return not_found();
        return std::move(*s);
    });
}

// ---- The lifecycle -----------------------------------------------------------------------------

namespace {

// What a `change` callback hands back once its UPDATE has run: the log entry that lifecycle_step
// is to write on its behalf.
struct LifecycleChange {
    core::SubscriptionEventType event_type;
    std::string description;
    // Absent for steps that have nothing beyond the description; cancel uses it for the customer's
    // feedback.
    std::optional<json::Value> data;
};

// The frame of every lifecycle step, in one transaction: read, guard, `change` (which runs its
// UPDATE and says what to log), the log entry, the read-back.
template <class Guard, class Change>
core::Result<Subscription> lifecycle_step(const ConnectionPool& pool, const Uuid& id, Guard guard, Change change) {
    return step_named_write(pool, [&](Connection& c) -> SqlResult<Subscription> {
        // Read inside the transaction, so the status that is guarded and the period dates that
        // `change` computes with come from the same state the UPDATE is applied to.
        VELMORA_TRY(std::optional<Subscription> current, read_subscription(c, id));
        if (!current) return not_found();
        // The guard sees the status alone. When it refuses, the step ends before `change` runs, so
        // there is neither an update nor a log entry.
        VELMORA_CHECK(to_sql_result(guard(current->status)));
        // `change` receives the subscription as it was before the update, and one time to use for
        // each column it stamps. It must run its own UPDATE; this frame writes only the log entry.
        VELMORA_TRY(LifecycleChange done, change(c, *current, Timestamp::now()));
        VELMORA_CHECK(insert_subscription_event(c, id, done.event_type, done.description, done.data));
        // A fresh read is needed because `current` still holds the values from before the change.
        VELMORA_TRY(std::optional<Subscription> after, read_subscription(c, id));
        if (!after) return not_found();
        return std::move(*after);
    });
}

}  // namespace

core::Result<Subscription> SubscriptionRepository::cancel(const Uuid& id, const core::CancelSubscription& in) const {
    return lifecycle_step(pool_, id, core::check_can_cancel,
                          [&](Connection& c, const Subscription& s, Timestamp now) -> SqlResult<LifecycleChange> {
                              // Without an explicit choice, the subscription runs on to the end of
                              // the period.
                              const bool immediate = in.immediate.value_or(false);
                              // Cancelled on 10 March with a period ending on 31 March, the row
                              // becomes 'cancelled' with ends_at on 31 March; an immediate
                              // cancellation makes it 'expired' with ends_at on 10 March.
                              // cancelled_at is 10 March in both cases, and the next billing date
                              // is cleared in both.
                              VELMORA_CHECK(update_row(c,
                                                       "UPDATE subscriptions SET status = ?1, cancelled_at = ?2, "
                                                       "ends_at = ?3, next_billing_date = NULL, updated_at = ?4 "
                                                       "WHERE id = ?5",
                                                       immediate ? "expired" : "cancelled", now,
                                                       immediate ? now : s.current_period_end, now, id));
                              std::optional<json::Value> data;
                              // Feedback is stored as a JSON object with a single "feedback" key,
                              // while the reason becomes the entry's description. The event type
                              // is Cancelled even when the status written is 'expired'.
                              if (in.feedback) data = json::Value(json::Object{{"feedback", json::Value(*in.feedback)}});
                              return LifecycleChange{core::SubscriptionEventType::Cancelled,
                                                     in.reason.value_or("Cancelled by customer"), std::move(data)};
                          });
}

core::Result<Subscription> SubscriptionRepository::pause(const Uuid& id, const core::PauseSubscription& in) const {
    return lifecycle_step(pool_, id, core::check_can_pause,
                          [&](Connection& c, const Subscription&, Timestamp now) -> SqlResult<LifecycleChange> {
                              // The period dates are left as they are, since resume replaces them.
                              // resume_at is stored as given and is NULL for an open-ended pause.
                              VELMORA_CHECK(update_row(c,
                                                       "UPDATE subscriptions SET status = 'paused', paused_at = ?1, "
                                                       "resume_at = ?2, next_billing_date = NULL, updated_at = ?3 "
                                                       "WHERE id = ?4",
                                                       now, in.resume_at, now, id));
                              // A reason is put behind a prefix, so "moving" is logged as "Paused:
                              // moving"; without one the fixed text is used.
                              return LifecycleChange{core::SubscriptionEventType::Paused,
                                                     in.reason ? "Paused: " + *in.reason : "Paused by customer",
                                                     std::nullopt};
                          });
}

core::Result<Subscription> SubscriptionRepository::resume(const Uuid& id) const {
    return lifecycle_step(
        pool_, id, core::check_can_resume,
        [&](Connection& c, const Subscription& s, Timestamp now) -> SqlResult<LifecycleChange> {
            // A fresh period from now: the time spent paused is not carried over.
            VELMORA_TRY(Timestamp end, to_sql_result(core::add_period(
                                           now, core::period_length(s.billing_interval, s.custom_interval_days))));
            // With an interval of 30 days, resuming on 10 June gives a period from 10 June to 10
            // July, billed next on 10 July. The pause marks are cleared in the same statement, and
            // the status becomes 'active' whatever it was before the pause.
            VELMORA_CHECK(update_row(c,
                                     "UPDATE subscriptions SET status = 'active', paused_at = NULL, resume_at = NULL, "
                                     "current_period_start = ?1, current_period_end = ?2, next_billing_date = ?3, "
                                     "updated_at = ?4 WHERE id = ?5",
                                     now, end, end, now, id));
            return LifecycleChange{core::SubscriptionEventType::Resumed, "Subscription resumed", std::nullopt};
        });
}

core::Result<Subscription> SubscriptionRepository::skip_next_cycle(const Uuid& id,
                                                                   const core::SkipBillingCycle& in) const {
    return lifecycle_step(
        pool_, id, core::check_can_skip,
        [&](Connection& c, const Subscription& s, Timestamp now) -> SqlResult<LifecycleChange> {
            // Counts from the scheduled billing date and not from now, so skipping early does not
            // pull the schedule forward. The end of the period stands in when no date is
            // scheduled.
            const Timestamp base = s.next_billing_date.value_or(s.current_period_end);
            VELMORA_TRY(Timestamp next, to_sql_result(core::add_period(
                                            base, core::period_length(s.billing_interval, s.custom_interval_days))));
            // With billing due on 1 May and an interval of 30 days, both dates move to 31 May.
            // current_period_start is not changed, so the current period grows by the skipped
            // interval instead of a new one starting.
            VELMORA_CHECK(update_row(c,
                                     "UPDATE subscriptions SET next_billing_date = ?1, current_period_end = ?2, "
                                     "updated_at = ?3 WHERE id = ?4",
                                     next, next, now, id));
            return LifecycleChange{core::SubscriptionEventType::Skipped,
                                   in.reason.value_or("Customer skipped billing cycle"), std::nullopt};
        });
}

// ---- Billing cycles ----------------------------------------------------------------------------

core::Result<BillingCycle> SubscriptionRepository::create_billing_cycle(const core::CreateBillingCycle& input) const {
    return step_named_write(pool_, [&](Connection& c) -> SqlResult<BillingCycle> {
        // Loads the subscription with its items in the transaction that writes the cycle, because
        // insert_billing_cycle derives the amounts from them. The cycle number and the period are
        // taken from the caller as given.
        VELMORA_TRY(std::optional<Subscription> s, read_subscription(c, input.subscription_id));
        if (!s) return not_found();
        return insert_billing_cycle(c, *s, input);
    });
}

core::Result<std::optional<BillingCycle>> SubscriptionRepository::get_billing_cycle(const Uuid& id) const {
    return run_read(pool_, [&](Connection& c) { return read_billing_cycle(c, id); });
}

core::Result<std::vector<BillingCycle>> SubscriptionRepository::list_billing_cycles(
    const core::BillingCycleFilter& filter) const {
    // Built up like the other lists, with plain markers and parameters in matching order.
    std::string sql = "SELECT * FROM billing_cycles WHERE 1=1";
    SqlParams params;
    if (filter.subscription_id) {
        sql += " AND subscription_id = ?";
        params.emplace_back(filter.subscription_id->to_string());
    }
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::billing_cycle_status_to_string(*filter.status)));
    }
    // The lower bound tests the start of a period and the upper bound its end, so with both set
    // only cycles lying wholly inside the range are returned. For 1 to 31 March, a cycle from 15
    // March to 14 April is left out.
    if (filter.from_date) {
        sql += " AND period_start >= ?";
        params.emplace_back(core::format_rfc3339(*filter.from_date));
    }
    if (filter.to_date) {
        sql += " AND period_end <= ?";
        params.emplace_back(core::format_rfc3339(*filter.to_date));
    }
    // Ordered by the period covered, not by when the row was created.
    sql += " ORDER BY period_start DESC";
    append_pagination(sql, filter.limit, filter.offset);
    return run_read(pool_, [&](Connection& c) {
        return c.query_map(sql, params, [](const Statement& row) { return map_billing_cycle_row(row); });
    });
}

core::Result<BillingCycle> SubscriptionRepository::update_billing_cycle(const Uuid& id,
                                                                        core::BillingCycleStatus status) const {
    const Timestamp now = Timestamp::now();
    // A failed attempt counts as billed too: both outcomes stamp billed_at, and any other status
    // keeps the stored time.
    const bool billed = status == core::BillingCycleStatus::Paid || status == core::BillingCycleStatus::Failed;
    return step_named_write(pool_, [&](Connection& c) -> SqlResult<BillingCycle> {
        // `?1` is numbered so that one bound status serves both the column and the CASE. A cycle
        // with retry_count 2 goes to 3 when marked failed and stays at 3 when it is later marked
        // paid. The payment id is bound as NULL, so COALESCE leaves the stored one in place.
        VELMORA_CHECK(update_row(c,
                                 "UPDATE billing_cycles SET status = ?1, payment_id = COALESCE(?2, payment_id), "
                                 "billed_at = COALESCE(?3, billed_at), failure_reason = ?4, retry_count = CASE WHEN "
                                 "?1 = 'failed' THEN retry_count + 1 ELSE retry_count END, updated_at = ?5 WHERE "
                                 "id = ?6",
                                 core::billing_cycle_status_to_string(status), nullptr,
                                 billed ? std::optional<Timestamp>(now) : std::nullopt, nullptr, now, id));
        // The addition happens in SQLite, whose integers are 64 bits wide, while the mapper reads
        // retry_count as 32 bits. The raised value is therefore checked against the narrower type
        // before the row is read back.
        VELMORA_CHECK(check_raised_counter_at<std::int32_t>(c, "SELECT retry_count FROM billing_cycles WHERE id = ?1",
                                                            "retry_count", id));
        VELMORA_TRY(std::optional<BillingCycle> cycle, read_billing_cycle(c, id));
        if (!cycle) return not_found();
        return std::move(*cycle);
    });
}

// ---- The log -----------------------------------------------------------------------------------

core::Result<SubscriptionEvent> SubscriptionRepository::add_event(const Uuid& subscription_id,
                                                                  core::SubscriptionEventType event_type,
                                                                  const std::optional<std::string>& description) const {
    return step_named_write(pool_, [&](Connection& c) {
        // The subscription is not looked up first; a foreign key left unresolved is reported by
        // insert_row. An absent description is stored as empty text because
        // map_subscription_event_row reads that column as required text.
        return insert_subscription_event(c, subscription_id, event_type, description.value_or(""), std::nullopt);
    });
}

core::Result<std::vector<SubscriptionEvent>> SubscriptionRepository::get_events(const Uuid& subscription_id) const {
    // Entries come newest first, by created_at alone. Whether the subscription exists is not
    // checked separately.
    return run_read(pool_, [&](Connection& c) {
        return rows_with(c,
                         "SELECT id, subscription_id, event_type, description, data, triggered_by, created_at FROM "
                         "subscription_events WHERE subscription_id = ?1 ORDER BY created_at DESC",
                         map_subscription_event_row, subscription_id);
    });
}

}  // namespace velmora::db
