// Tests of the transfer order store on real SQLite files: the status rule of receiving (zero
// quantity lines included), the status words as stored, lists whose lines come back in chunks,
// a stored quantity that does not parse, and a cancel that another writer races.
#include "db/repos/inventory/transfer_orders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "interleaved_writer_support.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::CreateTransferOrder;
using velmora::core::TransferOrderStatus;
using velmora::core::Uuid;
using velmora::db::TransferOrderRepository;
using velmora::primitives::Decimal;
using velmora::testing::error_text;
using S = TransferOrderStatus;

// Checks the receiving rule first as a plain function over totals, then the transfer order
// repository on a SQLite file. The fixture turns quantity texts into a create request; tests pass
// it to the repository, receive or cancel, and compare both the returned order and the stored
// columns. Direct SQL plants what the repository must cope with: status words in other spellings,
// a quantity that is no number, and a competing write. The dec helper dereferences its parse
// result unchecked, so it takes valid decimal texts only.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// Every line uses the one product, so tests tell lines apart by id or quantity.
const Uuid kSource = *Uuid::parse("5f0c9d7e-8a1b-4c2d-9e3f-0a1b2c3d4e5f");
const Uuid kDestination = *Uuid::parse("6a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d");
const Uuid kProduct = *Uuid::parse("7b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e");

// Totals are kept as text so that a case can fix the scale too, such as 5 against 5.000. The last
// field says whether the receipt should set the received time.
struct ReceiptCase {
    S current;
    const char* received_total;
    const char* quantity_total;
    S status;
    bool stamped;
};

class TransferReceiptRule : public ::testing::TestWithParam<ReceiptCase> {};

TEST_P(TransferReceiptRule, FollowsTheOrderTotals) {
    const ReceiptCase& c = GetParam();
    const auto outcome =
        velmora::core::transfer_status_after_receipt(c.current, dec(c.received_total), dec(c.quantity_total));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.stamp_received_at, c.stamped);
}

// Receiving 4 of 8 is partial and 8 of 8 is complete, even from draft, while a cancelled order
// stays cancelled. The total need only be reached, not matched: 3 against 1 is received. Scale
// plays no part, so 5 meets 5.000.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferReceiptRule,
    ::testing::Values(
        ReceiptCase{S::InTransit, "4", "8", S::PartiallyReceived, false},
        ReceiptCase{S::Draft, "8", "8", S::Received, true},
        ReceiptCase{S::Cancelled, "8", "8", S::Cancelled, false},
        // Lines of zero quantity only: nothing received, so "all of it" does not count as received.
        ReceiptCase{S::InTransit, "0", "0", S::InTransit, false},
        ReceiptCase{S::Received, "0", "0", S::Received, true},
        // A zero line beside a real one: the order is received once the real line is.
        ReceiptCase{S::InTransit, "5", "5.000", S::Received, true},
        // A negative line lowers the total to reach.
        ReceiptCase{S::PartiallyReceived, "3", "1", S::Received, true}));

// Spaces are not trimmed, a hyphen does not stand for the underscore, and the spelling with one l
// is refused.
TEST(TransferOrderStatusText, IgnoresCaseAndHasNoAliases) {
    using velmora::core::parse_transfer_order_status;
    EXPECT_EQ(parse_transfer_order_status("IN_TRANSIT"), S::InTransit);
    EXPECT_EQ(parse_transfer_order_status("Partially_Received"), S::PartiallyReceived);
    for (const char* text : {"canceled", "in-transit", " draft", "draft ", ""}) {
        EXPECT_FALSE(parse_transfer_order_status(text)) << text;
    }
}

class TransferOrdersTest : public velmora::testing::RepositoryTest<TransferOrderRepository> {
protected:
    // Makes one line per quantity and sets no SKU, so the order of lines within an order must not
    // be relied on.
    CreateTransferOrder order(std::vector<std::string_view> quantities) {
        CreateTransferOrder in{.source_warehouse_id = kSource, .destination_warehouse_id = kDestination};
        for (std::string_view q : quantities) in.items.push_back({.product_id = kProduct, .quantity = dec(q)});
        return in;
    }
};

TEST_F(TransferOrdersTest, AZeroQuantityLineNeverHoldsTheOrderBack) {
    auto o = repo().create(order({"0", "5"}));
    ASSERT_TRUE(o) << error_text(o);
    // Both lines have the same empty SKU and may come back in either order, so they are told apart
    // by quantity.
    const auto zero_line = o->items[0].quantity.is_zero() ? o->items[0].id : o->items[1].id;
    const auto real_line = o->items[0].quantity.is_zero() ? o->items[1].id : o->items[0].id;
    // Already received 0 plus 1 is more than the expected 0, so a zero line accepts no positive
    // receipt.
    EXPECT_EQ(error_text(repo().receive_line(o->id, zero_line, dec("1"))),
              "Validation error: receiving 1 would exceed the 0 expected on this line (0 already received)");
    auto r = repo().receive_line(o->id, real_line, dec("5"));
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->status, S::Received);
    EXPECT_TRUE(r->received_at);
}

TEST_F(TransferOrdersTest, ListsOf501GiveEachOrderItsOwnLines) {
    std::map<std::string, std::vector<std::string>> made;
    for (int i = 0; i < 501; ++i) {
        // Each order gets a pair of its own, for example 7 and 1007, so a line attached to the
        // wrong order would show up in the comparison.
        auto o = repo().create(order({std::to_string(i), std::to_string(i + 1000)}));
        ASSERT_TRUE(o) << error_text(o);
        std::vector<std::string> quantities;
        for (const auto& line : o->items) quantities.push_back(line.quantity.to_string());
        // Every line has the empty sku, so their order among themselves is the database's.
        std::sort(quantities.begin(), quantities.end());
        made[o->id.to_string()] = quantities;
    }
    // An explicit limit may go above the default of 500; otherwise the last order would be missing
    // here.
    auto listed = repo().list({.limit = 600});
    ASSERT_TRUE(listed) << error_text(listed);
    ASSERT_EQ(listed->size(), 501u);
    for (const auto& o : *listed) {
        std::vector<std::string> quantities;
        for (const auto& line : o.items) {
            EXPECT_EQ(line.transfer_order_id, o.id);
            quantities.push_back(line.quantity.to_string());
        }
        // Sorted as text, which puts 1007 before 7. That does no harm because the saved list was
        // sorted the same way.
        std::sort(quantities.begin(), quantities.end());
        EXPECT_EQ(quantities, made[o.id.to_string()]);
    }
    // Without a limit 500 of the 501 orders come back, an offset of 500 leaves the last one, and a
    // limit of zero gives none.
    EXPECT_EQ(repo().list({})->size(), 500u);
    EXPECT_EQ(repo().list({.offset = 500})->size(), 1u);
    EXPECT_EQ(repo().list({.limit = 0})->size(), 0u);
}

TEST_F(TransferOrdersTest, StoredStatusWordsReadIgnoringCaseAndAnUnknownOneFailsTheRead) {
    auto o = repo().create(order({"1"}));
    ASSERT_TRUE(o);
    exec("UPDATE transfer_orders SET status = 'Received'");
    EXPECT_EQ(repo().get(o->id).value()->status, S::Received);
    // Byte for byte, so a status written in capitals by other means does not refuse a cancel.
    EXPECT_EQ(repo().cancel(o->id).value().status, S::Cancelled);
    exec("UPDATE transfer_orders SET status = 'canceled'");
    const std::string expected =
        "Database error: Conversion error from type Text at index: 0, Invalid "
        "velmora_core::models::transfer_order::TransferOrderStatus for transfer_order.status: 'canceled' - Matching "
        "variant not found";
    EXPECT_EQ(error_text(repo().get(o->id)), expected);
    // One row with an unreadable status fails the whole list; the row is not skipped.
    EXPECT_EQ(error_text(repo().list({})), expected);
}

TEST_F(TransferOrdersTest, AStoredQuantityThatDoesNotParseFailsTheReceiptAndKeepsTheRow) {
    auto o = repo().create(order({"10"}));
    ASSERT_TRUE(o);
    exec("UPDATE transfer_order_items SET quantity_received = 'two'");
    // The text lacks the conversion prefix seen in failed reads of a status, so callers that match
    // messages must expect both forms.
    EXPECT_EQ(error_text(repo().receive_line(o->id, o->items[0].id, dec("1"))),
              "Database error: Invalid decimal for transfer_order_item.quantity_received: 'two' - Invalid decimal: "
              "unknown character");
    EXPECT_EQ(value("SELECT quantity_received FROM transfer_order_items"), "two");
}

TEST_F(TransferOrdersTest, ARefusedReceiptLeavesNothingWritten) {
    auto o = repo().create(order({"5"}));
    ASSERT_TRUE(o);
    ASSERT_TRUE(repo().receive_line(o->id, o->items[0].id, dec("4")));
    // Taken after the accepted receipt of 4, so the later comparison shows whether the refused one
    // touched the order row. The refusal comes from 4 + 2 = 6 being more than 5.
    const std::string updated = value("SELECT updated_at FROM transfer_orders");
    EXPECT_EQ(error_text(repo().receive_line(o->id, o->items[0].id, dec("2"))),
              "Validation error: receiving 2 would exceed the 5 expected on this line (4 already received)");
    EXPECT_EQ(value("SELECT quantity_received FROM transfer_order_items"), "4");
    EXPECT_EQ(value("SELECT status || ' ' || updated_at FROM transfer_orders"), "partially_received " + updated);
    EXPECT_EQ(error_text(repo().ship(Uuid::new_v4())), "Record not found");
}

TEST_F(TransferOrdersTest, ACancelSeesAReceiptCommittedWhileItWaitedForTheLock) {
    auto o = repo().create(order({"5"}));
    ASSERT_TRUE(o);
    velmora::testing::InterleavedWriter writer(pool_, raw_, 3);
    // The competing write sets the order to received while the cancel waits for the lock. The
    // cancel must therefore judge the status as it stands once it has the lock; an earlier reading
    // would let it cancel a received order.
    writer.hold("UPDATE transfer_orders SET status = 'received'");
    EXPECT_EQ(error_text(repo().cancel(o->id)),
              "Validation error: Cannot cancel a transfer order in status received");
    // Proves that the two writes really overlapped. Without this, the same refusal could come from
    // a write that was committed before the cancel began.
    EXPECT_TRUE(writer.committed_while_waiting());
    EXPECT_EQ(value("SELECT status FROM transfer_orders"), "received");
}

}  // namespace
