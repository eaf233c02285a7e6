// The SQLite subscription store: plans with their items, subscribing, subscriptions with their
// lines, the lifecycle, billing cycles and the event log; the row mappings of the six tables
// and the readers of their enumeration columns. Not the records and pure rules themselves
// (core/models/sales/subscription).
//
// Tables (migration 011): subscription_plans, subscription_plan_items, subscriptions,
// subscription_items, billing_cycles, subscription_events. Failures name their step: a failed
// checkout "Connection error: ", a failed statement of a write "Insert error: " or "Update
// error: ", a failed BEGIN or COMMIT "Transaction error: " or "Commit error: ", each before
// SQLite's text; a failed read is DatabaseError with the failure's text alone. Every write is
// one immediate transaction on one connection (not retried on a busy database), including its
// log entries, and reads its result back before COMMIT.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/models/sales/subscription.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Column readers (row form) ---------------------------------------------------------------
// "Invalid <type path> for <label>.<column>: '<text>' - Matching variant not found".

SqlResult<core::BillingInterval> parse_billing_interval_column(std::string_view text, std::string_view table);
// Label "subscription", column "status".
SqlResult<core::SubscriptionStatus> parse_subscription_status_column(std::string_view text);
// Label "subscription_plan", column "status".
SqlResult<core::PlanStatus> parse_plan_status_column(std::string_view text);
// Label "billing_cycle", column "status".
SqlResult<core::BillingCycleStatus> parse_billing_cycle_status_column(std::string_view text);
// Label "subscription_event", column "event_type".
SqlResult<core::SubscriptionEventType> parse_subscription_event_type_column(std::string_view text);

// ---- Row mappings (by position, tables' column order) ------------------------------------------

// A "SELECT * FROM subscriptions" row; `items` left empty.
SqlResult<core::Subscription> map_subscription_row(const Statement& row);
// id, subscription_id, product_id, variant_id, sku, name, quantity, unit_price, line_total.
SqlResult<core::SubscriptionItem> map_subscription_item_row(const Statement& row);
// A "SELECT * FROM subscription_plans" row; `items` left empty.
SqlResult<core::SubscriptionPlan> map_plan_row(const Statement& row);
// id, plan_id, product_id, variant_id, sku, name, quantity, min_quantity, max_quantity,
// is_required, unit_price.
SqlResult<core::SubscriptionPlanItem> map_plan_item_row(const Statement& row);
// A "SELECT * FROM billing_cycles" row.
SqlResult<core::BillingCycle> map_billing_cycle_row(const Statement& row);
// id, subscription_id, event_type, description, data, triggered_by, created_at.
SqlResult<core::SubscriptionEvent> map_subscription_event_row(const Statement& row);

// ---- Reads and writes on a connection the caller holds -----------------------------------------

// The subscription with its lines; none when no row has the id.
SqlResult<std::optional<core::Subscription>> read_subscription(Connection& conn, const core::Uuid& id);
SqlResult<std::vector<core::SubscriptionItem>> load_subscription_items(Connection& conn,
                                                                       const core::Uuid& subscription_id);
// The plan with its items; none when no row has the id.
SqlResult<std::optional<core::SubscriptionPlan>> read_plan(Connection& conn, const core::Uuid& id);
SqlResult<std::vector<core::SubscriptionPlanItem>> load_plan_items(Connection& conn, const core::Uuid& plan_id);
SqlResult<std::optional<core::BillingCycle>> read_billing_cycle(Connection& conn, const core::Uuid& id);

// Appends one log entry inside whatever transaction the caller has open on `conn`: a fresh
// id, now as created_at, no triggered_by; "Insert error: " and SQLite's text on failure.
SqlResult<core::SubscriptionEvent> insert_subscription_event(Connection& conn, const core::Uuid& subscription_id,
                                                             core::SubscriptionEventType event_type,
                                                             std::string_view description,
                                                             const std::optional<core::json::Value>& data);

// Prices and inserts a billing cycle of `subscription` (its lines and discounts as read) and
// reads it back: status scheduled, tax 0, the subscription's currency. "Insert error: " and
// SQLite's text for a failed insert; a ValidationError for amounts beyond the decimal range.
SqlResult<core::BillingCycle> insert_billing_cycle(Connection& conn, const core::Subscription& subscription,
                                                   const core::CreateBillingCycle& input);

// The source of subscription numbers; each call gives a new candidate.
using SubscriptionNumberSource = std::function<std::string()>;
// "SUB-", the current epoch milliseconds, "-", eight upper-case hexadecimal digits of random.
std::string next_subscription_number();

// ---- The store ---------------------------------------------------------------------------------

class SubscriptionRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Plans. A new plan is a draft; the plan and its items are one transaction.
    core::Result<core::SubscriptionPlan> create_plan(const core::CreateSubscriptionPlan& input) const;
    core::Result<std::optional<core::SubscriptionPlan>> get_plan(const core::Uuid& id) const;
    // The code compared byte for byte.
    core::Result<std::optional<core::SubscriptionPlan>> get_plan_by_code(std::string_view code) const;
    // Newest first; at most 500 by default and 1000 in all; items loaded in chunks of 500 ids.
    core::Result<std::vector<core::SubscriptionPlan>> list_plans(const core::SubscriptionPlanFilter& filter) const;
    // The given fields and updated_at; NotFound for an unknown id, nothing written.
    core::Result<core::SubscriptionPlan> update_plan(const core::Uuid& id,
                                                     const core::UpdateSubscriptionPlan& input) const;
    core::Result<core::SubscriptionPlan> activate_plan(const core::Uuid& id) const;
    core::Result<core::SubscriptionPlan> archive_plan(const core::Uuid& id) const;

    // The subscription, its lines, its first two log entries and billing cycle 1 in one
    // transaction; a number that is taken is drawn again, up to 8 tries in all.
    core::Result<core::Subscription> subscribe(const core::CreateSubscription& input) const;
    // As subscribe, with the numbers drawn from `numbers`.
    core::Result<core::Subscription> subscribe_with(const core::CreateSubscription& input,
                                                    const SubscriptionNumberSource& numbers) const;
    core::Result<std::optional<core::Subscription>> get(const core::Uuid& id) const;

    // The number compared byte for byte.
    core::Result<std::optional<core::Subscription>> get_by_number(std::string_view number) const;
    // Newest first, each with its lines; at most 500 by default and 1000 in all.
    core::Result<std::vector<core::Subscription>> list(const core::SubscriptionFilter& filter) const;
    // The given fields and updated_at, no guard and no log entry; NotFound for an unknown id.
    core::Result<core::Subscription> update(const core::Uuid& id, const core::UpdateSubscription& input) const;

    // The lifecycle: read, guard, change and log entry in one transaction, so the guard holds
    // against other connections and a failed log write undoes the change.
    core::Result<core::Subscription> cancel(const core::Uuid& id, const core::CancelSubscription& input) const;
    core::Result<core::Subscription> pause(const core::Uuid& id, const core::PauseSubscription& input) const;
    core::Result<core::Subscription> resume(const core::Uuid& id) const;

    // Billing cycles.
    core::Result<core::BillingCycle> create_billing_cycle(const core::CreateBillingCycle& input) const;
    core::Result<std::optional<core::BillingCycle>> get_billing_cycle(const core::Uuid& id) const;
    // Latest period_start first; at most 500 by default and 1000 in all.
    core::Result<std::vector<core::BillingCycle>> list_billing_cycles(const core::BillingCycleFilter& filter) const;
    // Any status from any; paid and failed stamp billed_at, failed counts a retry, every
    // update clears failure_reason. NotFound for an unknown id.
    core::Result<core::BillingCycle> update_billing_cycle(const core::Uuid& id,
                                                          core::BillingCycleStatus status) const;

    core::Result<core::Subscription> skip_next_cycle(const core::Uuid& id, const core::SkipBillingCycle& input) const;

    // The log. An absent description is stored as "".
    core::Result<core::SubscriptionEvent> add_event(const core::Uuid& subscription_id,
                                                    core::SubscriptionEventType event_type,
                                                    const std::optional<std::string>& description) const;
    // Newest first, the whole log; empty for an unknown subscription.
    core::Result<std::vector<core::SubscriptionEvent>> get_events(const core::Uuid& subscription_id) const;
};

}  // namespace velmora::db
