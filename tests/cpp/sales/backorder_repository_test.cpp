// Tests of BackorderRepository over a real file: fulfilment with its history and refusals,
// allocations through their states and expiry, cancellation releasing reserved stock, the
// writes that must leave nothing half done, and the reports over open backorders.
#include <gtest/gtest.h>

#include <string>

#include "core/models/sales/backorder.hpp"
#include "db/repos/sales/backorders.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::AllocateBackorderInput;
using velmora::core::AllocationStatus;
using velmora::core::Backorder;
using velmora::core::BackorderStatus;
using velmora::core::CreateBackorderInput;
using velmora::core::FulfillBackorderInput;
using velmora::core::FulfillmentSourceType;
using velmora::core::Timestamp;
using velmora::core::Uuid;
using velmora::db::BackorderRepository;
using velmora::primitives::Decimal;

// Drives the repository through the life of a backorder and compares what it returns with what the
// tables then hold. A test usually creates a backorder, moves it on by fulfilling, allocating or
// cancelling, and reads raw columns to confirm the stored state. Raw SQL also plants what the
// repository's own calls would not leave behind, such as unreadable words, fixed dates and
// triggers that block a statement. Refusals are compared by message, often followed by a row count
// to show that nothing was written.
Decimal dec(const char* text) { return *Decimal::parse(text); }

class BackorderRepositoryTest : public velmora::testing::RepositoryTest<BackorderRepository> {
protected:
    // Order and customer ids are random, so two backorders share only what the test gives them.
    // The result is a copy of the record at creation: later changes do not show in it and have to
    // be read again.
    Backorder make(const char* quantity, const std::string& sku = "S") {
        auto b = repo().create_backorder(CreateBackorderInput{
            .order_id = Uuid::new_v4(), .customer_id = Uuid::new_v4(), .sku = sku, .quantity = dec(quantity)});
        // ASSERT_TRUE cannot be used here, as it returns without a value and this function must
        // return a Backorder.
        EXPECT_TRUE(b) << b.error().message();
        return *b;
    }
    // Reads the stored text directly, without the repository's conversion to enums or decimals.
    std::string where(const Backorder& b, const std::string& column) {
        return value("SELECT " + column + " FROM backorders WHERE id = '" + b.id.to_string() + "'");
    }
    // Accepts any result type whose error has a message. A success gives a fixed text instead, so
    // an unexpected success fails the comparison rather than reading an error that is not there.
    std::string error_of(const auto& result) { return result ? std::string("<ok>") : result.error().message(); }
};

// Of 10, fulfilling 4 leaves 6, a request for 6.5 is refused, and fulfilling exactly 6 closes the
// backorder.
TEST_F(BackorderRepositoryTest, FulfilmentMovesQuantitiesKeepsHistoryAndRefusesClosedOrExcess) {
    const Backorder b = make("10");
    auto first = repo().fulfill_backorder(FulfillBackorderInput{.backorder_id = b.id, .quantity = dec("4")});
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->status, BackorderStatus::PartiallyFulfilled);
    EXPECT_EQ(first->quantity_remaining.to_string(), "6");
    EXPECT_EQ(error_of(repo().fulfill_backorder({.backorder_id = b.id, .quantity = dec("6.5")})),
              "Validation error: Cannot fulfill 6.5 - only 6 remaining");
    auto second = repo().fulfill_backorder(FulfillBackorderInput{
        .backorder_id = b.id, .quantity = dec("6"), .source_type = FulfillmentSourceType::PurchaseOrder});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, BackorderStatus::Fulfilled);
    EXPECT_EQ(second->quantity_fulfilled.to_string(), "10");
    // Nothing remains at this point, yet the message is about the backorder and not the quantity:
    // a closed backorder is refused before the amount is compared.
    EXPECT_EQ(error_of(repo().fulfill_backorder({.backorder_id = b.id, .quantity = dec("1")})),
              "Validation error: Backorder cannot be fulfilled");

    auto history = repo().get_backorder_fulfillments(b.id);
    ASSERT_TRUE(history);
    // Two entries, oldest first: the refused attempts left none.
    ASSERT_EQ(history->size(), 2u);
    EXPECT_EQ((*history)[0].quantity.to_string(), "4");
    EXPECT_EQ((*history)[1].source_type, FulfillmentSourceType::PurchaseOrder);
    EXPECT_FALSE((*history)[1].source_id);
    EXPECT_EQ(value("SELECT source_type FROM backorder_fulfillments WHERE quantity = '6'"), "purchase_order");

    // The reader accepts 'PO' as another spelling of purchase_order. An unknown word such as
    // 'warehouse' makes the whole list fail, even though the other entry is still readable.
    exec("UPDATE backorder_fulfillments SET source_type = 'PO' WHERE quantity = '6'");
    EXPECT_EQ((*repo().get_backorder_fulfillments(b.id))[1].source_type, FulfillmentSourceType::PurchaseOrder);
    exec("UPDATE backorder_fulfillments SET source_type = 'warehouse' WHERE quantity = '6'");
    EXPECT_FALSE(repo().get_backorder_fulfillments(b.id));
}

TEST_F(BackorderRepositoryTest, FulfilmentOfUnknownOrNonPositiveOrOverflowingWritesNothing) {
    EXPECT_EQ(error_of(repo().fulfill_backorder({.backorder_id = Uuid::new_v4(), .quantity = dec("1")})),
              "Record not found");
    const Backorder b = make("5");
    for (const char* q : {"0", "-1"}) {
        EXPECT_EQ(error_of(repo().fulfill_backorder({.backorder_id = b.id, .quantity = dec(q)})),
                  "Validation error: Fulfillment quantity must be greater than zero");
    }
    // Only the fulfilled quantity is changed. The remaining 5 still covers a request for 1, so the
    // call passes that check and fails when it adds 1 to the largest decimal.
    exec("UPDATE backorders SET quantity_fulfilled = '79228162514264337593543950335' WHERE id = '" +
         b.id.to_string() + "'");
    EXPECT_EQ(error_of(repo().fulfill_backorder({.backorder_id = b.id, .quantity = dec("1")})),
              "Database error: backorders.quantity_fulfilled: decimal overflow");
    // Covers all the refusals above: none of them left a history entry, and the status never moved
    // from pending.
    EXPECT_EQ(value("SELECT COUNT(*) FROM backorder_fulfillments"), "0");
    EXPECT_EQ(where(b, "status"), "pending");
}

// The remaining quantity is read before the fulfilled one: with both unreadable, the error names
// the remaining quantity.
TEST_F(BackorderRepositoryTest, FulfilmentReadsTheRemainingQuantityFirst) {
    const Backorder b = make("5");
    exec("UPDATE backorders SET quantity_remaining = 'three', quantity_fulfilled = 'two' WHERE id = '" +
         b.id.to_string() + "'");
    EXPECT_EQ(error_of(repo().fulfill_backorder({.backorder_id = b.id, .quantity = dec("1")})),
              "Database error: Conversion error from type Text at index: 0, Invalid decimal for "
              "backorder.quantity_remaining: 'three' - Invalid decimal: unknown character");
    EXPECT_EQ(value("SELECT COUNT(*) FROM backorder_fulfillments"), "0");
}

TEST_F(BackorderRepositoryTest, AllocationsMoveThroughTheirStatesAndExpire) {
    const Backorder b = make("3", "SKU-9");
    // The SKU is not part of the input; the allocation takes it from the backorder, whose status
    // also changes to allocated.
    auto a = repo().allocate_backorder(AllocateBackorderInput{.backorder_id = b.id, .quantity = dec("2"),
                                                              .location_id = 4});
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->sku, "SKU-9");
    EXPECT_EQ(a->status, AllocationStatus::Reserved);
    EXPECT_EQ(where(b, "status"), "allocated");
    // An expiry already in the past is accepted, and the allocation is still listed afterwards. It
    // drops out only when the expiry call below runs.
    auto late = repo().allocate_backorder(AllocateBackorderInput{
        .backorder_id = b.id, .quantity = dec("1"), .expires_at = Timestamp::now() - std::chrono::hours(1)});
    ASSERT_TRUE(late);
    EXPECT_EQ(where(b, "status"), "allocated");
    EXPECT_EQ(repo().get_backorder_allocations(b.id)->size(), 2u);

    // The call returns how many allocations it expired. The first allocation has no expiry time
    // and is left alone, and the second run finds nothing more to do.
    EXPECT_EQ(*repo().expire_backorder_allocations(), 1u);
    EXPECT_EQ(*repo().expire_backorder_allocations(), 0u);
    auto listed = repo().get_backorder_allocations(b.id);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0], *a);

    auto released = repo().release_backorder_allocation(late->id);
    ASSERT_TRUE(released);
    EXPECT_EQ(released->status, AllocationStatus::Released);
    EXPECT_EQ(repo().confirm_backorder_allocation(late->id)->status, AllocationStatus::Confirmed);
    EXPECT_EQ(repo().confirm_backorder_allocation(a->id)->status, AllocationStatus::Confirmed);
    // Confirmed allocations leave this list but stay in the table, which is why the row count at
    // the end is still 2. That count also shows that the refused allocation for an unknown
    // backorder added no row.
    EXPECT_TRUE(repo().get_backorder_allocations(b.id)->empty());
    EXPECT_EQ(error_of(repo().release_backorder_allocation(Uuid::new_v4())), "Record not found");

    EXPECT_EQ(error_of(repo().allocate_backorder({.backorder_id = Uuid::new_v4(), .quantity = dec("1")})),
              "Record not found");
    EXPECT_EQ(value("SELECT COUNT(*) FROM backorder_allocations"), "2");
}

// A failing second statement must take the first one with it.
TEST_F(BackorderRepositoryTest, AllocationAndCancellationAreAllOrNothing) {
    const Backorder b = make("3");
    // The trigger blocks only updates of the status column, so inserting the allocation is not
    // itself refused. RAISE(ABORT) undoes just the failing statement, so the zero count below
    // depends on the repository rolling back the whole transaction.
    exec("CREATE TRIGGER no_status BEFORE UPDATE OF status ON backorders BEGIN SELECT RAISE(ABORT, 'blocked'); END");
    EXPECT_FALSE(repo().allocate_backorder({.backorder_id = b.id, .quantity = dec("1")}));
    EXPECT_EQ(value("SELECT COUNT(*) FROM backorder_allocations"), "0");
    exec("DROP TRIGGER no_status");

    ASSERT_TRUE(repo().allocate_backorder({.backorder_id = b.id, .quantity = dec("1")}));
    // Now the release of the allocations fails instead. The backorder must stay allocated, or it
    // would be cancelled while its stock was still reserved.
    exec("CREATE TRIGGER no_release BEFORE UPDATE ON backorder_allocations BEGIN SELECT RAISE(ABORT, 'blocked'); "
         "END");
    EXPECT_FALSE(repo().cancel_backorder(b.id));
    EXPECT_EQ(where(b, "status"), "allocated");
    exec("DROP TRIGGER no_release");

    auto cancelled = repo().cancel_backorder(b.id);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, BackorderStatus::Cancelled);
    EXPECT_EQ(value("SELECT status FROM backorder_allocations"), "released");
    EXPECT_EQ(error_of(repo().cancel_backorder(Uuid::new_v4())), "Record not found");
}

TEST_F(BackorderRepositoryTest, UpdateAndLookupsByNumberAndSku) {
    const Backorder b = make("2", "sku-1");
    // Only the fields given are changed; the SKU checked below keeps its value.
    auto updated = repo().update_backorder(
        b.id, {.priority = velmora::core::BackorderPriority::Critical, .notes = std::string("call first")});
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->priority, velmora::core::BackorderPriority::Critical);
    EXPECT_EQ(updated->notes, std::optional<std::string>("call first"));
    EXPECT_EQ(updated->sku, "sku-1");
    // An update with no fields still has to find its row, so an unknown id is an error and not a
    // silent success.
    EXPECT_EQ(error_of(repo().update_backorder(Uuid::new_v4(), {})), "Record not found");

    EXPECT_EQ((*repo().get_backorder_by_number(b.backorder_number))->id, b.id);
    std::string lower = b.backorder_number;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The outer result is a success and the optional inside it is empty: the number is matched by
    // exact case, and finding nothing is not an error.
    EXPECT_FALSE(*repo().get_backorder_by_number(lower));

    // Cancelling does not hide a backorder from the lookups by SKU, order or customer.
    ASSERT_TRUE(repo().cancel_backorder(b.id));
    EXPECT_EQ(repo().get_backorders_for_sku("sku-1")->size(), 1u);
    EXPECT_TRUE(repo().get_backorders_for_sku("SKU-1")->empty());
    EXPECT_EQ(repo().get_backorders_for_order(b.order_id)->size(), 1u);
    EXPECT_EQ(repo().get_backorders_for_customer(b.customer_id)->size(), 1u);
    // A limit of 0 means no rows; it is not taken as a missing limit.
    auto limited = repo().list_backorders({.limit = 0});
    EXPECT_TRUE(limited && limited->empty());
}

TEST_F(BackorderRepositoryTest, SkuSummaryAndPendingCountCoverOpenBackordersOnly) {
    // A SKU without open backorders gives a successful result holding no summary, not a summary of
    // zeros.
    EXPECT_FALSE(*repo().get_sku_backorder_summary("A"));
    const Backorder older = make("1.5", "A");
    const Backorder newer = make("2", "A");
    const Backorder closed = make("7", "A");
    // The creation time is set by hand so that the oldest date in the summary has a known value.
    exec("UPDATE backorders SET created_at = '2024-01-01T00:00:00+00:00' WHERE id = '" + older.id.to_string() + "'");
    exec("UPDATE backorders SET status = 'fulfilled' WHERE id = '" + closed.id.to_string() + "'");
    exec("UPDATE backorders SET status = 'partially_fulfilled' WHERE id = '" + newer.id.to_string() + "'");
    auto s = repo().get_sku_backorder_summary("A");
    ASSERT_TRUE(s && *s) << error_of(s);
    // The fulfilled backorder of 7 is left out and the partially fulfilled one is kept, so the
    // count is 2 and the total 1.5 + 2 = 3.5.
    EXPECT_EQ((*s)->backorder_count, 2);
    EXPECT_EQ((*s)->total_quantity.to_string(), "3.5");
    EXPECT_EQ((*s)->oldest_date, std::optional<Timestamp>(*velmora::core::parse_rfc3339("2024-01-01T00:00:00+00:00")));
    EXPECT_FALSE((*s)->earliest_expected);
    EXPECT_FALSE(*repo().get_sku_backorder_summary("a"));
    // Narrower than the summary: only the backorder whose status is still pending counts, not the
    // partially fulfilled one.
    EXPECT_EQ(*repo().count_pending_backorders(), 1);
    EXPECT_TRUE(repo().scan_pending_backorders_for_sku("A")->empty());

    exec("UPDATE backorders SET quantity_remaining = 'lots' WHERE id = '" + newer.id.to_string() + "'");
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the message and leaves the parser's own wording after the dash open. One unreadable
    // quantity fails the whole summary instead of being skipped.
    EXPECT_EQ(error_of(repo().get_backorder_summary()).rfind("Database error: Invalid decimal for backorders."
                                                             "quantity_remaining: 'lots' - ", 0),
              0u);
}

}  // namespace
