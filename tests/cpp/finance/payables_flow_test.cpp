// Payables across domains on one database file: a purchase order made through purchasing, its
// goods received through receiving, a bill whose items name the order's lines, the three-way
// match of that bill with its variance event, and the ledger booking the bill as stored.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/models/finance/accounts_payable.hpp"
#include "db/backend.hpp"
#include "db/repos/finance/accounts_payable.hpp"
#include "db/repos/finance/general_ledger.hpp"
#include "db/repos/purchasing/purchase_orders.hpp"
#include "db/repos/purchasing/receiving.hpp"
#include "db/repos/inventory/warehouse.hpp"
#include "db/three_way_match.hpp"
#include "events/commerce_event.hpp"
#include "events/event_bus.hpp"
#include "events/event_hub.hpp"
#include "storage_test_support.hpp"

namespace {

using namespace velmora::core;
using velmora::db::AccountsPayableRepository;
using velmora::events::ThreeWayMatchVarianceDetected;
using velmora::primitives::Decimal;

using velmora::testing::dec;
using velmora::testing::error_text;

// Fixture shared by the tests below. The inherited repo() creates, approves and pays bills, while
// backend_, built on the same pool_, handles orders, receipts, matching and the ledger, so each
// side reads rows the other wrote. SetUp leaves one supplier, one warehouse and one order of 10
// BOLT and 4 NUT; receipts and bills are left to the tests.
class PayablesFlowTest : public velmora::testing::RepositoryTest<AccountsPayableRepository> {
protected:
    void SetUp() override {
        // Runs first because pool_ comes from the base fixture and everything below is built on
        // it.
        RepositoryTest::SetUp();
        velmora::events::EventHubOptions options;
        options.runtime = velmora::events::RuntimeChoice::Unavailable;
        hub_ = velmora::events::make_event_hub({}, options);
        backend_.emplace(pool_);
        // Subscribed before a test can run a match, so that published() sees the events the test
        // causes.
        receiver_.emplace(hub_->bus().subscribe());

        auto supplier = backend_->purchase_orders()->create_supplier({.name = "Acme"});
        ASSERT_TRUE(supplier) << error_text(supplier);
        supplier_ = supplier->id;
        // The order is worth 10 x 2.00 + 4 x 1.50 = 26.00, the amount the ledger test later pays
        // and books.
        auto po = backend_->purchase_orders()->create(CreatePurchaseOrder{
            .supplier_id = supplier_,
            .items = {{.sku = "BOLT", .name = "Bolt", .quantity = dec("10"), .unit_cost = dec("2.00")},
                      {.sku = "NUT", .name = "Nut", .quantity = dec("4"), .unit_cost = dec("1.50")}}});
        ASSERT_TRUE(po) << error_text(po);
        po_ = po->id;
        auto lines = backend_->purchase_orders()->get_items(po_);
        // Both lines must be there, or one of the ids filled in below would keep its default value
        // and later receipts and bills would name no real line.
        ASSERT_TRUE(lines && lines->size() == 2u);
        // The conditional picks which member to assign, so the ids end up right whatever order the
        // lines come back in. Any sku other than BOLT lands in nut_line_, which works only while
        // the order has exactly these two lines.
        for (const PurchaseOrderItem& line : *lines) (line.sku == "BOLT" ? bolt_line_ : nut_line_) = line.id;
        auto wh = velmora::db::WarehouseRepository(pool_).create_warehouse({.code = "W1", .name = "Main"});
        ASSERT_TRUE(wh) << error_text(wh);
        warehouse_ = wh->id;
    }

    // A receipt of the order receiving `bolts` and `nuts` against their lines.
    void receive(const char* bolts, const char* nuts) {
        // Works in two steps: a receipt is created with expected quantities, then the arrived
        // quantities are recorded against its items. A failed ASSERT here leaves only this helper,
        // and the calling test carries on.
        const auto receiving = backend_->receiving();
        auto r = receiving->create_receipt(CreateReceipt{
            .reference_type = "purchase_order",
            .reference_id = po_,
            .supplier_id = supplier_,
            .warehouse_id = warehouse_,
            .items = {{.sku = "BOLT", .po_line_id = bolt_line_, .expected_quantity = dec("10")},
                      {.sku = "NUT", .po_line_id = nut_line_, .expected_quantity = dec("4")}}});
        ASSERT_TRUE(r) << error_text(r);
        // The ids exist only once the receipt is stored, so the items are read back. Index 0 is
        // taken as the bolts and 1 as the nuts, which relies on the items coming back in the order
        // they were given.
        auto items = *receiving->get_receipt_items(r->id);
        ASSERT_TRUE(receiving->receive_items(ReceiveItems{
            .receipt_id = r->id,
            .items = {{.receipt_item_id = items[0].id, .received_quantity = dec(bolts)},
                      {.receipt_item_id = items[1].id, .received_quantity = dec(nuts)}}}));
    }

    // Bills the fixture's order. The nuts are fixed at the ordered 4 x 1.50, so only the bolt line
    // can cause a variance. The check is an EXPECT because ASSERT macros need a function returning
    // void.
    Bill bill(const char* bolts, const char* bolt_price) {
        auto b = repo().create_bill(CreateBill{
            .supplier_id = supplier_,
            .purchase_order_id = po_,
            .due_date = Timestamp::now().plus_seconds(30 * 86'400),
            .items = {{.description = "Bolts", .quantity = dec(bolts), .unit_price = dec(bolt_price),
                       .po_line_id = bolt_line_},
                      {.description = "Nuts", .quantity = dec("4"), .unit_price = dec("1.50"),
                       .po_line_id = nut_line_}}});
        EXPECT_TRUE(b) << error_text(b);
        return *b;
    }

    // A tolerance is a percentage given as decimal text; nullopt is passed on as no tolerance at
    // all, which is not the same as passing "0".
    Result<ThreeWayMatchReport> match(const Bill& b, std::optional<const char*> tolerance) {
        std::optional<Decimal> t;
        if (tolerance) t = dec(*tolerance);
        return velmora::db::three_way_match_and_publish(*backend_, *hub_, b.id, t);
    }

    // Drains the receiver, so a second call returns only what was published since the first.
    // Events of other kinds are taken off and dropped. It does not wait for late events: an event
    // must already be on the bus when the match returns.
    std::vector<ThreeWayMatchVarianceDetected> published() {
        std::vector<ThreeWayMatchVarianceDetected> out;
        for (auto event = receiver_->try_recv(); event; event = receiver_->try_recv()) {
            if (const auto* r = event->get_if<ThreeWayMatchVarianceDetected>()) out.push_back(*r);
        }
        return out;
    }

    // Optional because the backend needs pool_ and the receiver needs hub_, which are ready only
    // in SetUp. Members are destroyed in reverse order, so receiver_ goes before hub_ and hub_
    // before backend_.
    std::optional<velmora::db::SqliteBackend> backend_;
    std::shared_ptr<velmora::events::EventHub> hub_;
    std::optional<velmora::events::BusReceiver> receiver_;
    Uuid supplier_;
    Uuid po_;
    Uuid bolt_line_;
    Uuid nut_line_;
    std::int32_t warehouse_ = 0;
};

TEST_F(PayablesFlowTest, NothingReceivedIsPendingAndPublishesNothing) {
    // The bill agrees with the order in quantity and price, so the missing receipt alone makes the
    // result Pending rather than Matched.
    auto report = match(bill("10", "2.00"), "5");
    ASSERT_TRUE(report) << error_text(report);
    EXPECT_EQ(report->match_status, ThreeWayMatchStatus::Pending);
    ASSERT_EQ(report->lines.size(), 2u);
    // Reads the last issue, so the test does not depend on whether others come before it.
    EXPECT_EQ(report->lines[0].issues.back(), "no quantity received against this purchase order line");
    EXPECT_TRUE(published().empty());
}

TEST_F(PayablesFlowTest, ReceivedAsOrderedMatchesWithinTheTolerance) {
    receive("10", "4");
    // 5 percent of the 10 ordered is 0.5, exactly the excess billed here, so a difference on the
    // limit must still match. The variance test uses 10.6 to land just past it.
    auto report = match(bill("10.5", "2.00"), "5");
    ASSERT_TRUE(report) << error_text(report);
    EXPECT_EQ(report->match_status, ThreeWayMatchStatus::Matched);
    EXPECT_EQ(report->lines[0].received_quantity.to_string(), "10");
    // The variance is reported even though the line matched, and is positive when more is billed:
    // 10.5 - 10 = 0.5.
    EXPECT_EQ(report->lines[0].quantity_variance.to_string(), "0.5");
    EXPECT_TRUE(published().empty());
}

TEST_F(PayablesFlowTest, AVarianceIsPublishedWithItsCountAndACancelledReceiptCountsForNothing) {
    receive("10", "4");
    // A second receipt, cancelled before anything arrived, names the same lines.
    auto extra = backend_->receiving()->create_receipt(CreateReceipt{
        .reference_id = po_, .warehouse_id = warehouse_,
        .items = {{.sku = "BOLT", .po_line_id = bolt_line_, .expected_quantity = dec("5")}}});
    ASSERT_TRUE(extra);
    ASSERT_TRUE(backend_->receiving()->cancel_receipt(extra->id));

    // 0.6 over 10 is 6 percent, above the tolerance of 5. The price stays as ordered, so only
    // quantity issues are expected.
    const Bill b = bill("10.6", "2.00");
    auto report = match(b, "5");
    ASSERT_TRUE(report) << error_text(report);
    EXPECT_EQ(report->match_status, ThreeWayMatchStatus::Variance);
    // Counts lines, not issues: the bolt line has two issues below, yet the count is 1.
    EXPECT_EQ(report->variance_line_count, 1u);
    ASSERT_EQ(report->lines[0].issues.size(), 2u);
    // Billed quantity is compared with the order first and the receipts second. The received 10 in
    // the second text also shows that the cancelled receipt added nothing.
    EXPECT_EQ(report->lines[0].issues[0], "billed quantity 10.6 differs from ordered quantity 10 beyond tolerance");
    EXPECT_EQ(report->lines[0].issues[1], "billed quantity 10.6 differs from received quantity 10 beyond tolerance");
    EXPECT_TRUE(report->lines[1].matched);

    auto events = published();
    // One event for the whole match, not one per issue.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bill_id, b.id);
    EXPECT_EQ(events[0].purchase_order_id, po_);
    EXPECT_EQ(events[0].variance_line_count, 1u);
    EXPECT_EQ(events[0].tolerance_percent.to_string(), "5");
}

// 501 receipts of one line, one past a list's default page, billed for all 501: a match fed from
// one page counts 500 received and reports a variance that does not exist.
TEST_F(PayablesFlowTest, EveryReceiptOfTheOrderCountsTowardsTheMatch) {
    // A separate order, because the fixture's line asks for only 10 bolts.
    auto po = backend_->purchase_orders()->create(CreatePurchaseOrder{
        .supplier_id = supplier_,
        .items = {{.sku = "BOLT", .name = "Bolt", .quantity = dec("501"), .unit_cost = dec("2.00")}}});
    ASSERT_TRUE(po) << error_text(po);
    const Uuid line = (*backend_->purchase_orders()->get_items(po->id)).at(0).id;
    const auto receiving = backend_->receiving();
    // The first receipt goes through the repository, so the copies start from a row that was
    // really received, with quantity 1 on the order's line.
    auto first = receiving->create_receipt(CreateReceipt{
        .reference_type = "purchase_order",
        .reference_id = po->id,
        .supplier_id = supplier_,
        .warehouse_id = warehouse_,
        .items = {{.sku = "BOLT", .po_line_id = line, .expected_quantity = dec("1")}}});
    ASSERT_TRUE(first) << error_text(first);
    const Uuid item = (*receiving->get_receipt_items(first->id)).at(0).id;
    ASSERT_TRUE(receiving->receive_items(
        ReceiveItems{.receipt_id = first->id, .items = {{.receipt_item_id = item, .received_quantity = dec("1")}}}));
    // 500 copies of that receipt and its item, planted in one transaction.
    std::string plant = "BEGIN;";
    // Runs from 1 to 500, so with the original there are 501 receipts of one unit each. The single
    // transaction spares SQLite a commit for each of the 1000 inserts.
    for (int i = 1; i < 501; ++i) {
        // Kept in a variable because it is used twice: as the new receipt's id and as the
        // receipt_id of its item, which ties the pair together.
        const std::string copy = Uuid::new_v4().to_string();
        plant += copy_row_sql("receipts", first->id.to_string(),
                              "id = '" + copy + "', receipt_number = 'RCV-COPY-" + std::to_string(i) + "'") +
                 copy_row_sql("receipt_items", item.to_string(),
                              "id = '" + Uuid::new_v4().to_string() + "', receipt_id = '" + copy + "'");
    }
    exec(plant + "COMMIT;");

    // Built directly, since bill() names the fixture's order and its lines.
    auto b = repo().create_bill(CreateBill{
        .supplier_id = supplier_,
        .purchase_order_id = po->id,
        .due_date = Timestamp::now().plus_seconds(30 * 86'400),
        .items = {{.description = "Bolts", .quantity = dec("501"), .unit_price = dec("2.00"), .po_line_id = line}}});
    ASSERT_TRUE(b) << error_text(b);
    // No tolerance is given on purpose: one unit missing from 501 is about 0.2 percent, which a
    // tolerance of 5 would let through as matched.
    auto report = velmora::db::three_way_match_and_publish(*backend_, *hub_, b->id, std::nullopt);
    ASSERT_TRUE(report) << error_text(report);
    EXPECT_EQ(report->match_status, ThreeWayMatchStatus::Matched);
    ASSERT_EQ(report->lines.size(), 1u);
    EXPECT_EQ(report->lines[0].received_quantity.to_string(), "501");
    EXPECT_TRUE(published().empty());
}

TEST_F(PayablesFlowTest, ABillWithoutAnOrderNeedsNoMatchAndAnUnknownBillIsNotFound) {
    auto plain = repo().create_bill({.supplier_id = supplier_, .due_date = Timestamp::now()});
    ASSERT_TRUE(plain);
    auto report = velmora::db::three_way_match_and_publish(*backend_, *hub_, plain->id, dec("5"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->match_status, ThreeWayMatchStatus::NotRequired);
    // The 5 passed in is not echoed: with no order to compare against, the report carries 0.
    EXPECT_EQ(report->tolerance_percent.to_string(), "0");
    // An unknown bill comes back as an error in the result, not as a report with some status.
    EXPECT_EQ(error_text(velmora::db::three_way_match_and_publish(*backend_, *hub_, Uuid::new_v4(), std::nullopt)),
              "Record not found");
}

TEST_F(PayablesFlowTest, TheLedgerBooksAPaidBillAsStored) {
    const auto ledger = backend_->general_ledger();
    // Must come before the acct() lookups below, which dereference the account found for each
    // number.
    ASSERT_TRUE(ledger->initialize_chart_of_accounts());
    const Date today = Timestamp::now().date();
    // Spans yesterday to tomorrow, so today's postings fall inside it even if midnight passes
    // during the test.
    auto period = ledger->create_period({.period_name = "Now", .fiscal_year = today.year(), .period_number = 1,
                                         .start_date = *today.add_days(-1), .end_date = *today.add_days(1)});
    ASSERT_TRUE(period) << error_text(period);
    // Opening is a separate step after creation, done before anything is posted.
    ASSERT_TRUE(ledger->open_period(period->id));
    auto acct = [&](std::string_view number) { return (*ledger->get_account_by_number(number))->id; };
    ASSERT_TRUE(ledger->set_auto_posting_config({.config_name = "Default",
                                                 .cash_account_id = acct("1010"),
                                                 .accounts_receivable_account_id = acct("1100"),
                                                 .inventory_account_id = acct("1200"),
                                                 .accounts_payable_account_id = acct("2010"),
                                                 .sales_revenue_account_id = acct("4010"),
                                                 .cogs_account_id = acct("5010")}));

    receive("10", "4");
    const Bill b = bill("10", "2.00");
    ASSERT_EQ(match(b, std::nullopt)->match_status, ThreeWayMatchStatus::Matched);
    ASSERT_TRUE(repo().approve_bill(b.id));
    // 10 x 2.00 + 4 x 1.50 = 26.00, so this one allocation settles the bill in full.
    auto paid = repo().create_payment({.supplier_id = supplier_, .amount = dec("26.00"),
                                       .allocations = {{.bill_id = b.id, .amount = dec("26.00")}}});
    ASSERT_TRUE(paid) << error_text(paid);
    // Read again from the database, because b is a copy from when the bill was created and does
    // not follow later changes.
    EXPECT_EQ((*repo().get_bill(b.id))->status, BillStatus::Paid);

    // Posted after the bill is paid, so the entry must carry the full 26.00 billed and not the
    // nothing still owed.
    auto entry = ledger->auto_post_bill(b.id);
    ASSERT_TRUE(entry) << error_text(entry);
    EXPECT_TRUE(entry->is_balanced);
    EXPECT_EQ(entry->total_debits.to_string(), "26.00");
    EXPECT_EQ(entry->total_credits.to_string(), "26.00");
    // The payment gets an entry of its own, looked up by the payment's id rather than the bill's.
    auto payment_entry = ledger->auto_post_bill_payment(paid->id);
    ASSERT_TRUE(payment_entry) << error_text(payment_entry);
    EXPECT_EQ(payment_entry->total_debits.to_string(), "26.00");
}

}  // namespace
