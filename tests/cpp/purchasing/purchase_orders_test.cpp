// Tests of the purchasing store on real SQLite files: the status and terms parsers, line and
// order totals, creation and its rollback, the transition table and what repeated steps
// rewrite, receiving, header updates and deletion, line edits, keyset paging, the batch forms,
// and the stored columns that receiving and payables read.
#include "db/repos/purchasing/purchase_orders.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/unicode.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::BatchErrorCode;
using velmora::core::CreatePurchaseOrder;
using velmora::core::CreatePurchaseOrderItem;
using velmora::core::PaymentTerms;
using velmora::core::PurchaseOrder;
using velmora::core::PurchaseOrderStatus;
using velmora::core::ReceivePurchaseOrderItem;
using velmora::core::Timestamp;
using velmora::core::UpdatePurchaseOrder;
using velmora::core::Uuid;
using velmora::db::PurchaseOrderRepository;
using velmora::primitives::Decimal;

Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// A call that unexpectedly succeeds yields "<success>", so a comparison with an expected message
// fails readably instead of reading the error of a good result.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// No test stores a row under this id, so it stands for a missing supplier, order or line.
const Uuid kUnknown = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// Discount and tax stay unset when omitted, rather than becoming zero, so tests can exercise the
// store's own handling of absent amounts.
CreatePurchaseOrderItem line(std::string sku, std::string_view qty, std::string_view cost,
                             std::optional<std::string_view> discount = std::nullopt,
                             std::optional<std::string_view> tax = std::nullopt) {
    CreatePurchaseOrderItem i{.sku = std::move(sku), .name = "Part", .quantity = dec(qty), .unit_cost = dec(cost)};
    if (discount) i.discount_amount = dec(*discount);
    if (tax) i.tax_amount = dec(*tax);
    return i;
}

// ---- Pure rules ------------------------------------------------------------------------------

TEST(PurchaseOrderStatusText, ParsesWithFullLowerCasingAndKeepsTheInputInTheRefusal) {
    using velmora::core::parse_purchase_order_status;
    for (const char* text : {"canceled", "CANCELED", "Cancelled", "cancelled"}) {
        ASSERT_TRUE(parse_purchase_order_status(text)) << text;
        EXPECT_EQ(*parse_purchase_order_status(text), PurchaseOrderStatus::Cancelled) << text;
    }
    // The Kelvin sign lower-cases to "k" under the full mapping.
    EXPECT_EQ(*parse_purchase_order_status("AC\u212ANOWLEDGED"), PurchaseOrderStatus::Acknowledged);
    // The trailing space is neither trimmed nor ignored, and the message repeats it as given.
    EXPECT_EQ(parse_purchase_order_status("Draft ").error(), "Unknown purchase order status: Draft ");
    EXPECT_EQ(velmora::core::purchase_order_status_text(PurchaseOrderStatus::OnHold), "on_hold");
    // The transition test below builds statuses from integers, so the numeric values matter as
    // well as the names.
    EXPECT_EQ(static_cast<int>(PurchaseOrderStatus::Cancelled), 8);
}

// Every pair of statuses against the table: the same status always, the listed targets only.
TEST(PurchaseOrderTransitions, FollowTheTableForEveryPair) {
    using S = PurchaseOrderStatus;
    // Completed and Cancelled appear on no left-hand side, so nothing leaves them except a step to
    // the same status. PartiallyReceived has no OnHold target, which the hold test relies on.
    const std::set<std::pair<S, S>> allowed{
        {S::Draft, S::PendingApproval},         {S::Draft, S::Cancelled},
        {S::PendingApproval, S::Approved},      {S::PendingApproval, S::Cancelled},
        {S::PendingApproval, S::OnHold},        {S::Approved, S::Sent},
        {S::Approved, S::Cancelled},            {S::Approved, S::OnHold},
        {S::Sent, S::Acknowledged},             {S::Sent, S::PartiallyReceived},
        {S::Sent, S::Received},                 {S::Sent, S::Cancelled},
        {S::Sent, S::OnHold},                   {S::Acknowledged, S::PartiallyReceived},
        {S::Acknowledged, S::Received},         {S::Acknowledged, S::Cancelled},
        {S::Acknowledged, S::OnHold},           {S::PartiallyReceived, S::Received},
        {S::PartiallyReceived, S::Cancelled},   {S::Received, S::Completed},
        {S::OnHold, S::PendingApproval},        {S::OnHold, S::Approved},
        {S::OnHold, S::Sent},                   {S::OnHold, S::Acknowledged},
        {S::OnHold, S::Cancelled},
    };
    // The casts cover the values 0 to 9; a status added to the enum needs both loop bounds raised,
    // or its pairs go unchecked.
    for (int f = 0; f < 10; ++f) {
        for (int t = 0; t < 10; ++t) {
            const auto from = static_cast<S>(f), to = static_cast<S>(t);
            // Allowing a status to follow itself is what lets a step such as approve be repeated
            // and rewrite its columns.
            const bool expected = from == to || allowed.contains({from, to});
            EXPECT_EQ(velmora::core::purchase_order_transition_allowed(from, to), expected)
                << velmora::core::purchase_order_status_text(from) << " -> "
                << velmora::core::purchase_order_status_text(to);
        }
    }
}

TEST(PurchaseOrderTotals, KeepEveryDigitAndReportOverflow) {
    using velmora::core::purchase_order_line_total;
    // The scale of the product is kept: 2 x 1.50 gives "3.00", not "3".
    EXPECT_EQ(purchase_order_line_total(dec("2"), dec("1.50"), {}, {})->to_string(), "3.00");
    // Discount is subtracted and tax added after the multiplication: 3 x 10 - 5 + 2.5 = 27.5.
    EXPECT_EQ(purchase_order_line_total(dec("3"), dec("10"), dec("5"), dec("2.5"))->to_string(), "27.5");
    EXPECT_EQ(purchase_order_line_total(dec("3"), dec("2.50"), dec("1"), dec("0.25"))->to_string(), "6.75");
    // A discount larger than the line is not clamped at zero: 1 - 5 = -4.
    EXPECT_EQ(purchase_order_line_total(dec("1"), dec("1"), dec("5"), {})->to_string(), "-4");
    // Doubling a value this close to the end of the decimal range must give an error that names
    // the field, not a rounded or wrapped total.
    EXPECT_EQ(error_text(purchase_order_line_total(dec("79228162514264337593543950335"), dec("2"), {}, {})),
              "Database error: purchase_order_item.line_total: decimal overflow");
    // The arguments are subtotal, tax, shipping and discount: 0 + 10 + 5 - 2 = 13.
    EXPECT_EQ(velmora::core::purchase_order_total(dec("0"), dec("10"), dec("5"), dec("2"))->to_string(), "13");
}

// ---- The store ---------------------------------------------------------------------------------

class PurchaseOrdersTest : public velmora::testing::RepositoryTest<PurchaseOrderRepository> {
protected:
    // The base SetUp has to run first because the supplier is created through repo(). The
    // supplier's Net30 terms are what orders made without terms are expected to inherit.
    void SetUp() override {
        RepositoryTest::SetUp();
        auto s = repo().create_supplier({.name = "Acme", .payment_terms = PaymentTerms::Net30});
        ASSERT_TRUE(s) << error_text(s);
        supplier_ = s->id;
    }

    // EXPECT is used because a fatal gtest assertion cannot sit in a function that returns a
    // value. After a failure the caller gets a default order, so its later checks fail too.
    PurchaseOrder make(std::vector<CreatePurchaseOrderItem> items = {}) {
        auto o = repo().create({.supplier_id = supplier_, .items = std::move(items)});
        EXPECT_TRUE(o) << error_text(o);
        return o ? *o : PurchaseOrder{};
    }

    // A draft moved along the main road to `target` (pending_approval, approved or sent).
    PurchaseOrder at(PurchaseOrderStatus target, std::vector<CreatePurchaseOrderItem> items = {}) {
        PurchaseOrder o = make(std::move(items));
        if (target == PurchaseOrderStatus::Draft) return o;
        o = *repo().submit_for_approval(o.id);
        if (target == PurchaseOrderStatus::PendingApproval) return o;
        o = *repo().approve(o.id, "ada");
        if (target == PurchaseOrderStatus::Approved) return o;
        // Any target beyond approved ends here at sent; later statuses such as acknowledged need a
        // further call by the test.
        return *repo().send_to_supplier(o.id);
    }

    // Reads the column as stored, past the repository's parsing, so tests can tell "2" from "2.00"
    // or an alias from the full status text. The column name is pasted into the SQL, and a null
    // reads as "NULL".
    std::string order_value(const Uuid& id, const std::string& column) {
        return value("SELECT " + column + " FROM purchase_orders WHERE id = '" + id.to_string() + "'");
    }
    std::string item_value(const Uuid& id, const std::string& column) {
        return value("SELECT " + column + " FROM purchase_order_items WHERE id = '" + id.to_string() + "'");
    }

    Uuid supplier_;
};

TEST_F(PurchaseOrdersTest, CreateStoresLinesAndTotalsWithTheSuppliersDefaults) {
    // The lines give 2 x 1.50 = 3.00 and 3 x 10 - 5 + 2.5 = 27.5, so the subtotal is 30.50.
    // Shipping of 5 less the discount of 1 makes the total 34.50.
    auto o = repo().create({.supplier_id = supplier_,
                            .shipping_cost = dec("5"),
                            .discount_amount = dec("1"),
                            .items = {line("A", "2", "1.50"), line("B", "3", "10", "5", "2.5")}});
    ASSERT_TRUE(o) << error_text(o);
    EXPECT_EQ(o->po_number.size(), 26u);
    EXPECT_EQ(o->status, PurchaseOrderStatus::Draft);
    EXPECT_EQ(o->payment_terms, PaymentTerms::Net30);
    EXPECT_EQ(o->currency.as_str(), "USD");
    ASSERT_EQ(o->items.size(), 2u);
    EXPECT_EQ(o->subtotal.to_string(), "30.50");
    EXPECT_EQ(o->total.to_string(), "34.50");
    EXPECT_EQ(order_value(o->id, "tax_amount"), "0");
    EXPECT_EQ(order_value(o->id, "amount_paid"), "0");
    // The subquery sorts by sku before joining, so the expected string does not depend on the
    // order in which the lines were inserted.
    EXPECT_EQ(value("SELECT group_concat(line_total, ',') FROM (SELECT line_total FROM purchase_order_items "
                    "WHERE purchase_order_id = '" + o->id.to_string() + "' ORDER BY sku)"),
              "3.00,27.5");
    EXPECT_GE(o->updated_at, o->created_at);
    // The lines carry the same creation time as their order, not a separate reading of the clock.
    EXPECT_EQ(o->items[0].created_at, o->created_at);
    EXPECT_EQ(o->items[0].quantity_received.to_string(), "0");

    // Header charges count even without lines: 0 + 10 + 5 - 2 = 13.
    auto empty = repo().create({.supplier_id = supplier_, .tax_amount = dec("10"), .shipping_cost = dec("5"),
                                .discount_amount = dec("2")});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->subtotal.to_string(), "0");
    EXPECT_EQ(empty->total.to_string(), "13");
}

TEST_F(PurchaseOrdersTest, CreateRollsBackForAMissingSupplierOrAnOverflowingLine) {
    EXPECT_EQ(error_text(repo().create({.supplier_id = kUnknown, .items = {line("A", "1", "1")}})),
              "Record not found");
    // Line A is valid and line B overflows, so the two counts below show that neither the order
    // nor its good first line survives.
    EXPECT_EQ(error_text(repo().create(
                  {.supplier_id = supplier_, .items = {line("A", "1", "1"), line("B", "79228162514264337593543950335", "2")}})),
              "Database error: purchase_order_item.line_total: decimal overflow");
    EXPECT_EQ(value("SELECT COUNT(*) FROM purchase_orders"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM purchase_order_items"), "0");
    // An inactive supplier still takes orders.
    ASSERT_TRUE(repo().delete_supplier(supplier_));
    EXPECT_TRUE(repo().create({.supplier_id = supplier_}));
}

TEST_F(PurchaseOrdersTest, StoredTermsAndStatusTextsReadThroughTheirAliases) {
    const PurchaseOrder o = make();
    for (const auto& [stored, terms] : std::vector<std::pair<std::string, PaymentTerms>>{
             {"COD", PaymentTerms::CashOnDelivery},
             {"LC", PaymentTerms::LetterOfCredit},
             {"Net30", PaymentTerms::Net30},
             {"2_10_NET_30", PaymentTerms::TwoTenNet30}}) {
        // No WHERE clause is needed, since this test has a single order.
        exec("UPDATE purchase_orders SET payment_terms = '" + stored + "'");
        auto got = repo().get(o.id);
        ASSERT_TRUE(got) << error_text(got);
        EXPECT_EQ((*got)->payment_terms, terms) << stored;
    }
    // A rewrite stores the full text.
    ASSERT_TRUE(repo().update(o.id, {}));
    // The last alias tried was "2_10_NET_30". An update with no fields still writes the parsed
    // terms back, which turns the alias into the full text.
    EXPECT_EQ(order_value(o.id, "payment_terms"), "2/10_net_30");

    // A space is not an accepted separator, unlike the underscore in 'net_30', and one unreadable
    // column fails the read of the whole order.
    exec("UPDATE purchase_orders SET payment_terms = 'net 30'");
    EXPECT_EQ(error_text(repo().get(o.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::purchase_order::PaymentTerms for purchase_order.payment_terms: 'net 30' - "
              "Matching variant not found");
    // The alias 'canceled' reads as Cancelled, so cancelling is a step to the same status and is
    // allowed; it replaces the alias with the full spelling.
    exec("UPDATE purchase_orders SET payment_terms = 'net_30', status = 'canceled'");
    auto cancelled = repo().cancel(o.id);
    ASSERT_TRUE(cancelled) << error_text(cancelled);
    EXPECT_EQ(order_value(o.id, "status"), "cancelled");
    exec("UPDATE purchase_orders SET status = 'lost'");
    // The same bad status gives two different messages: cancel reports the status text itself,
    // while get reports a column conversion error. Both wordings are fixed here.
    EXPECT_EQ(error_text(repo().cancel(o.id)),
              "Database error: Invalid purchase_order.status 'lost': Unknown purchase order status: lost");
    EXPECT_EQ(error_text(repo().get(o.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::purchase_order::PurchaseOrderStatus for purchase_order.status: 'lost' - "
              "Unknown purchase order status: lost");
}

TEST_F(PurchaseOrdersTest, StatusStepsStampTheirColumnsAndRefuseWhatTheTableRefuses) {
    const PurchaseOrder draft = make();
    EXPECT_EQ(error_text(repo().approve(draft.id, "ada")),
              "Validation error: Cannot transition purchase order from draft to approved");
    EXPECT_EQ(error_text(repo().hold(draft.id)),
              "Validation error: Cannot transition purchase order from draft to on_hold");
    // Neither refusal touched the row: the stored time still equals the one returned at creation.
    EXPECT_EQ(order_value(draft.id, "updated_at"), velmora::core::format_rfc3339(draft.updated_at));

    const PurchaseOrder approved = at(PurchaseOrderStatus::Approved);
    EXPECT_EQ(*approved.approved_by, "ada");
    // The step's own time and updated_at come from one clock reading, so they are equal rather
    // than merely close.
    EXPECT_EQ(approved.approved_at, approved.updated_at);
    // A repeat rewrites the step's own columns.
    auto again = repo().approve(approved.id, "grace");
    ASSERT_TRUE(again) << error_text(again);
    EXPECT_EQ(*again->approved_by, "grace");
    EXPECT_EQ(again->approved_at, again->updated_at);
    auto sent = repo().send_to_supplier(approved.id);
    auto resent = repo().send_to_supplier(approved.id);
    ASSERT_TRUE(sent && resent);
    EXPECT_EQ(resent->sent_at, resent->updated_at);
    // The comparison allows equality, because two sends can fall on the same clock tick.
    EXPECT_GE(*resent->sent_at, *sent->sent_at);

    auto acked = repo().acknowledge(approved.id, "REF-1");
    ASSERT_TRUE(acked) << error_text(acked);
    // Acknowledging again without a reference keeps the one already stored, unlike the approver,
    // which a repeat overwrites.
    EXPECT_EQ(*repo().acknowledge(approved.id, std::nullopt)->supplier_reference, "REF-1");
    auto held = repo().hold(approved.id);
    ASSERT_TRUE(held) << error_text(held);
    // The order was acknowledged before the hold, yet approve takes it from on_hold straight to
    // approved: leaving a hold does not restore the earlier status.
    EXPECT_EQ(repo().approve(approved.id, "x")->status, PurchaseOrderStatus::Approved);
    EXPECT_EQ(error_text(repo().complete(approved.id)),
              "Validation error: Cannot transition purchase order from approved to completed");
    EXPECT_EQ(error_text(repo().submit_for_approval(kUnknown)), "Record not found");
}

// Hold is entered from pending_approval, approved, sent and acknowledged, and from nothing else.
TEST_F(PurchaseOrdersTest, HoldOnlyFromItsFourStatuses) {
    for (PurchaseOrderStatus s : {PurchaseOrderStatus::PendingApproval, PurchaseOrderStatus::Approved,
                                  PurchaseOrderStatus::Sent}) {
        EXPECT_TRUE(repo().hold(at(s).id)) << velmora::core::purchase_order_status_text(s);
    }
    const PurchaseOrder acked = at(PurchaseOrderStatus::Sent);
    ASSERT_TRUE(repo().acknowledge(acked.id, std::nullopt));
    EXPECT_TRUE(repo().hold(acked.id));

    const PurchaseOrder partial = at(PurchaseOrderStatus::Sent, {line("A", "2", "1")});
    // Receiving 1 of 2 brings the order to partially_received, a status with no step to on_hold
    // but with one to cancelled.
    ASSERT_TRUE(repo().receive(partial.id, {{.item_id = partial.items[0].id, .quantity = dec("1")}}));
    EXPECT_EQ(error_text(repo().hold(partial.id)),
              "Validation error: Cannot transition purchase order from partially_received to on_hold");
    EXPECT_TRUE(repo().cancel(partial.id));
    EXPECT_EQ(error_text(repo().hold(partial.id)),
              "Validation error: Cannot transition purchase order from cancelled to on_hold");
}

TEST_F(PurchaseOrdersTest, ReceiveChecksQuantitiesAndDerivesTheStatus) {
    const PurchaseOrder o = at(PurchaseOrderStatus::Sent, {line("A", "10", "1"), line("B", "2.00", "1")});
    // The ids are picked by sku, so the test does not assume that the lines come back in the order
    // they were given.
    const Uuid a = o.items[0].sku == "A" ? o.items[0].id : o.items[1].id;
    const Uuid b = o.items[0].sku == "A" ? o.items[1].id : o.items[0].id;

    // The quantity is refused before the line is looked up.
    EXPECT_EQ(error_text(repo().receive(o.id, {{.item_id = kUnknown, .quantity = dec("0")}})),
              "Validation error: Received quantity must be greater than zero");
    EXPECT_EQ(error_text(repo().receive(o.id, {{.item_id = kUnknown, .quantity = dec("1")}})), "Record not found");

    // The same line twice adds up.
    auto part = repo().receive(o.id, {{.item_id = a, .quantity = dec("3")}, {.item_id = a, .quantity = dec("4")}});
    ASSERT_TRUE(part) << error_text(part);
    EXPECT_EQ(part->status, PurchaseOrderStatus::PartiallyReceived);
    EXPECT_EQ(item_value(a, "quantity_received"), "7");
    EXPECT_FALSE(part->delivered_date);

    // A failing line undoes the earlier ones of the same call.
    EXPECT_EQ(error_text(repo().receive(o.id, {{.item_id = b, .quantity = dec("1")}, {.item_id = a, .quantity = dec("4")}})),
              "Validation error: Receiving 11 would exceed ordered quantity 10 for item " + a.to_string());
    EXPECT_EQ(item_value(b, "quantity_received"), "0");

    // A reaches 7 + 3 = 10 and B reaches 1 + 1 = 2. B was ordered as "2.00" and is stored as
    // received "2", so completeness has to be judged by value and not by text.
    auto done = repo().receive(o.id, {{.item_id = b, .quantity = dec("1")}, {.item_id = a, .quantity = dec("3")},
                                      {.item_id = b, .quantity = dec("1")}});
    ASSERT_TRUE(done) << error_text(done);
    EXPECT_EQ(done->status, PurchaseOrderStatus::Received);
    EXPECT_EQ(item_value(b, "quantity_received"), "2");
    ASSERT_TRUE(done->delivered_date);
    EXPECT_EQ(*done->delivered_date, done->updated_at);

    // Completed is no barrier: an empty call still derives the status and moves the date.
    ASSERT_TRUE(repo().complete(o.id));
    // Completed to received is not in the transition table, so receiving sets its derived status
    // without consulting it.
    auto again = repo().receive(o.id, {});
    ASSERT_TRUE(again) << error_text(again);
    EXPECT_EQ(again->status, PurchaseOrderStatus::Received);
    EXPECT_GE(*again->delivered_date, *done->delivered_date);

    // A running total past the decimal range fails the call as a whole.
    exec("UPDATE purchase_order_items SET quantity_ordered = '79228162514264337593543950335', "
         "quantity_received = '79228162514264337593543950335' WHERE id = '" + a.to_string() + "'");
    EXPECT_EQ(error_text(repo().receive(o.id, {{.item_id = a, .quantity = dec("1")}})),
              "Database error: purchase_order_item.quantity_received: decimal overflow");

    // Without lines, or with nothing received, the status stays.
    const PurchaseOrder bare = make();
    // An order without lines does not count as fully received, so an empty call leaves the draft
    // as it is.
    EXPECT_EQ(repo().receive(bare.id, {})->status, PurchaseOrderStatus::Draft);
    // The order is looked up even when there are no lines to receive.
    EXPECT_EQ(error_text(repo().receive(kUnknown, {})), "Record not found");
}

TEST_F(PurchaseOrdersTest, UpdateMergesTheHeaderAndRecomputesTotals) {
    const PurchaseOrder o = make({line("A", "100", "1")});
    // Cancelling first shows that the status does not block a header update, and that the update
    // leaves the status alone.
    ASSERT_TRUE(repo().cancel(o.id));
    // The total is rebuilt from the stored lines: 100 + 5 = 105. An empty string is a value to
    // store, distinct from a field left out.
    auto u = repo().update(o.id, {.tax_amount = dec("5"), .notes = ""});
    ASSERT_TRUE(u) << error_text(u);
    EXPECT_EQ(u->status, PurchaseOrderStatus::Cancelled);
    EXPECT_EQ(u->subtotal.to_string(), "100");
    EXPECT_EQ(u->total.to_string(), "105");
    EXPECT_EQ(*u->notes, "");
    // Fields left out keep their stored values, so the empty notes, the tax of 5 and the inherited
    // terms all survive a change of city.
    auto kept = repo().update(o.id, {.ship_to_city = "Oslo"});
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept->notes, "");
    EXPECT_EQ(kept->tax_amount.to_string(), "5");
    EXPECT_EQ(kept->payment_terms, PaymentTerms::Net30);
    EXPECT_EQ(error_text(repo().update(kUnknown, {})), "Record not found");
}

TEST_F(PurchaseOrdersTest, DeleteRemovesDraftsOnly) {
    const PurchaseOrder draft = make({line("A", "1", "1")});
    const PurchaseOrder pending = at(PurchaseOrderStatus::PendingApproval, {line("B", "1", "1")});
    EXPECT_EQ(error_text(repo().delete_purchase_order(pending.id)),
              "Validation error: Can only delete draft purchase orders");
    EXPECT_TRUE(repo().get(pending.id).value());
    ASSERT_TRUE(repo().delete_purchase_order(draft.id));
    // A missing order is a successful read with an empty value, whereas deleting it a second time
    // is an error.
    EXPECT_FALSE(repo().get(draft.id).value());
    // The one line left belongs to the pending order; the draft's line went with its order.
    EXPECT_EQ(value("SELECT COUNT(*) FROM purchase_order_items"), "1");
    EXPECT_EQ(error_text(repo().delete_purchase_order(draft.id)), "Record not found");
}

TEST_F(PurchaseOrdersTest, LineEditsKeepTheTotalsInStep) {
    const PurchaseOrder o = make({line("A", "2", "1.50")});
    // The missing order is caught by the database's foreign key, so this is a validation error and
    // not the "Record not found" that other calls give.
    EXPECT_EQ(error_text(repo().add_item(kUnknown, line("X", "1", "1"))),
              "Validation error: FOREIGN KEY constraint failed");

    // The new line comes to 3 x 2.50 - 1 + 0.25 = 6.75, which with the existing 3.00 makes the
    // order total 9.75.
    auto added = repo().add_item(o.id, line("B", "3", "2.50", "1", "0.25"));
    ASSERT_TRUE(added) << error_text(added);
    EXPECT_EQ(added->line_total.to_string(), "6.75");
    EXPECT_EQ(added->created_at, added->updated_at);
    EXPECT_EQ(repo().get(o.id).value()->total.to_string(), "9.75");

    // A full rewrite: omitted optional fields are cleared, product and unit are kept.
    exec("UPDATE purchase_order_items SET supplier_sku = 'S-1', notes = 'n', unit_of_measure = 'box', "
         "quantity_received = '1' WHERE id = '" + added->id.to_string() + "'");
    auto rewritten = repo().update_item(added->id, line("B2", "4", "1"));
    ASSERT_TRUE(rewritten) << error_text(rewritten);
    EXPECT_FALSE(rewritten->supplier_sku);
    EXPECT_FALSE(rewritten->notes);
    EXPECT_EQ(*rewritten->unit_of_measure, "box");
    // The received quantity belongs to receiving and not to the edit, so the rewrite must leave it
    // at 1.
    EXPECT_EQ(rewritten->quantity_received.to_string(), "1");
    // The earlier tax of 0.25 is not carried over; an omitted amount becomes zero.
    EXPECT_EQ(rewritten->tax_amount.to_string(), "0");
    // The subtotal is 3.00 for line A plus 4 x 1 for the rewritten line.
    EXPECT_EQ(repo().get(o.id).value()->subtotal.to_string(), "7.00");

    ASSERT_TRUE(repo().delete_item(added->id));
    EXPECT_EQ(error_text(repo().delete_item(added->id)), "Record not found");
    EXPECT_EQ(error_text(repo().update_item(added->id, line("B", "1", "1"))), "Record not found");
    ASSERT_TRUE(repo().delete_item(o.items[0].id));
    // With the last line gone the stored subtotal is "0", without the scale of the removed
    // amounts.
    EXPECT_EQ(order_value(o.id, "subtotal"), "0");
}

TEST_F(PurchaseOrdersTest, KeysetPagingVisitsEveryOrderOnceWithSharedDates) {
    // The two times lie 86,400 seconds, one day, apart.
    const Timestamp day1 = *Timestamp::from_unix(1'700'000'000), day2 = *Timestamp::from_unix(1'700'086'400);
    std::set<std::string> made;
    // Four orders share day1 and three share day2. With pages of three, whichever way the dates
    // run, a page ends inside the day1 group, so the date alone cannot resume the listing and the
    // id must break the tie.
    for (int i = 0; i < 7; ++i) {
        auto o = repo().create({.supplier_id = supplier_, .order_date = i < 4 ? day1 : day2});
        ASSERT_TRUE(o);
        made.insert(o->id.to_string());
    }
    std::set<std::string> seen;
    std::optional<velmora::core::PurchaseOrderCursor> cursor;
    // Seven orders need three pages and an empty fourth to end the loop. The bound of ten keeps a
    // cursor that does not advance from looping forever.
    for (int page = 0; page < 10; ++page) {
        // With a cursor the offset is disregarded.
        auto rows = repo().list({.supplier_id = supplier_, .cursor = cursor, .limit = 3,
                                 .offset = cursor ? std::optional<std::uint32_t>(7) : std::nullopt});
        ASSERT_TRUE(rows) << error_text(rows);
        if (rows->empty()) break;
        // Insertion fails for an id already seen, so an order returned on two pages is caught at
        // once; the comparison after the loop catches one left out.
        for (const PurchaseOrder& o : *rows) EXPECT_TRUE(seen.insert(o.id.to_string()).second);
        // The cursor takes the stored date text, read by SQL, together with the id of the last row
        // on the page.
        cursor = velmora::core::PurchaseOrderCursor{order_value(rows->back().id, "order_date"),
                                                    rows->back().id.to_string()};
    }
    EXPECT_EQ(seen, made);
    EXPECT_EQ(repo().list({.limit = 5000})->size(), 7u);
    // Counting ignores the page limit.
    EXPECT_EQ(*repo().count({.limit = 1}), 7);
    // A range whose start lies after its end matches nothing and is not an error.
    EXPECT_EQ(*repo().count({.from_date = day2, .to_date = day1}), 0);
    // These orders have no lines or charges, so their totals are zero. Bounds written as "0" and
    // "0.00" both admit them, because amounts compare by value.
    EXPECT_EQ(*repo().count({.min_total = dec("0"), .max_total = dec("0.00")}), 7);
}

TEST_F(PurchaseOrdersTest, BatchesRefuseMoreThanAThousandItems) {
    const std::string refusal = "Validation error: Batch size 1001 exceeds maximum of 1000";
    // The elements are default-built and name no stored supplier; getting the size message shows
    // that the limit is checked before any element is processed.
    EXPECT_EQ(error_text(repo().create_batch(std::vector<CreatePurchaseOrder>(1001))), refusal);
    EXPECT_EQ(error_text(repo().create_batch_atomic(std::vector<CreatePurchaseOrder>(1001))), refusal);
    std::vector<std::pair<Uuid, UpdatePurchaseOrder>> updates(1001);
    EXPECT_EQ(error_text(repo().update_batch(updates)), refusal);
    EXPECT_EQ(error_text(repo().update_batch_atomic(updates)), refusal);
    EXPECT_EQ(error_text(repo().delete_batch(std::vector<Uuid>(1001))), refusal);
    EXPECT_EQ(error_text(repo().delete_batch_atomic(std::vector<Uuid>(1001))), refusal);
    EXPECT_EQ(error_text(repo().get_batch(std::vector<Uuid>(1001))), refusal);
    EXPECT_EQ(value("SELECT COUNT(*) FROM purchase_orders"), "0");
}

TEST_F(PurchaseOrdersTest, PerItemBatchesReportEachFailureAndKeepTheRest) {
    // The bad entry sits in the middle, so the test sees both that earlier work is kept and that
    // later entries still run.
    auto created = repo().create_batch({{.supplier_id = supplier_}, {.supplier_id = kUnknown}, {.supplier_id = supplier_}});
    ASSERT_TRUE(created) << error_text(created);
    EXPECT_EQ(created->total, 3u);
    EXPECT_EQ(created->success_count, 2u);
    ASSERT_EQ(created->failures.size(), 1u);
    // The index is the position in the input, counted from zero, which lets a caller match a
    // failure to its request.
    EXPECT_EQ(created->failures[0].index, 1u);
    // A failed creation has no id to report, while the failed update below carries the id it was
    // asked to change.
    EXPECT_FALSE(created->failures[0].id);
    EXPECT_EQ(created->failures[0].message, "Record not found");
    EXPECT_EQ(created->failures[0].code, BatchErrorCode::NotFound);

    const Uuid a = created->successes[0].id, b = created->successes[1].id;
    auto updated = repo().update_batch({{a, {.notes = "x"}}, {kUnknown, {}}, {b, {.notes = "y"}}});
    ASSERT_TRUE(updated);
    ASSERT_EQ(updated->failures.size(), 1u);
    EXPECT_EQ(*updated->failures[0].id, kUnknown.to_string());
    EXPECT_EQ(order_value(b, "notes"), "y");

    ASSERT_TRUE(repo().submit_for_approval(b));
    // The entries run one after another: a is deleted, b is refused as pending approval, and the
    // second a is no longer there. One repeated id thus gives one success and one failure.
    auto deleted = repo().delete_batch({a, b, a});
    ASSERT_TRUE(deleted);
    ASSERT_EQ(deleted->failures.size(), 2u);
    EXPECT_EQ(deleted->failures[0].message, "Validation error: Can only delete draft purchase orders");
    EXPECT_EQ(deleted->failures[0].code, BatchErrorCode::Validation);
    EXPECT_EQ(deleted->failures[1].index, 2u);
    EXPECT_EQ(deleted->failures[1].code, BatchErrorCode::NotFound);
}

TEST_F(PurchaseOrdersTest, AtomicBatchesRollBackAsAWhole) {
    // The first order and its line are valid and come before the failing one, so a count of zero
    // shows that finished work is undone as well.
    EXPECT_EQ(error_text(repo().create_batch_atomic(
                  {{.supplier_id = supplier_, .items = {line("A", "1", "1")}}, {.supplier_id = kUnknown}})),
              "Record not found");
    EXPECT_EQ(value("SELECT COUNT(*) FROM purchase_orders"), "0");
    auto made = repo().create_batch_atomic({{.supplier_id = supplier_}, {.supplier_id = supplier_}});
    ASSERT_TRUE(made && made->size() == 2u);
    EXPECT_NE((*made)[0].po_number, (*made)[1].po_number);
    const Uuid a = (*made)[0].id, b = (*made)[1].id;

    EXPECT_EQ(error_text(repo().update_batch_atomic({{a, {.notes = "x"}}, {kUnknown, {}}})), "Record not found");
    // The helper's text for a null column shows that the note set by the first entry did not stay.
    EXPECT_EQ(order_value(a, "notes"), "NULL");

    // Every id is checked before any is deleted: the draft listed first stays.
    const PurchaseOrder sent = at(PurchaseOrderStatus::Sent, {line("A", "1", "1")});
    EXPECT_EQ(error_text(repo().delete_batch_atomic({a, sent.id})),
              "Validation error: Can only delete draft purchase orders");
    EXPECT_TRUE(repo().get(a).value());
    // Since the checks all come before the first delete, the repeated id passes both times and
    // does not fail the batch, unlike in the per-item form.
    ASSERT_TRUE(repo().delete_batch_atomic({a, a, b}));
    EXPECT_EQ(value("SELECT COUNT(*) FROM purchase_orders"), "1");

    // Unknown ids are left out without an error and a repeated id yields one order, so callers
    // cannot pair results with ids by position.
    auto got = repo().get_batch({kUnknown, sent.id, sent.id});
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].items.size(), 1u);
}

// Receiving builds a receipt from these columns by SQL, and payables' three-way match reads the
// lines through get_items: both see exactly what the order was created with.
TEST_F(PurchaseOrdersTest, TheLinesOtherDomainsReadAreTheOrdersOwn) {
    const PurchaseOrder o = make({line("A-1", "10", "2.50"), line("B-2", "1.5", "4")});
    EXPECT_EQ(value("SELECT supplier_id FROM purchase_orders WHERE id = '" + o.id.to_string() + "'"),
              supplier_.to_string());
    // Quantities and costs keep the text they were created with, such as "2.50" and "1.5", and the
    // sorted subquery fixes the order of the joined lines.
    EXPECT_EQ(value("SELECT group_concat(sku || ':' || name || ':' || quantity_ordered || ':' || unit_cost, ',') FROM "
                    "(SELECT * FROM purchase_order_items WHERE purchase_order_id = '" + o.id.to_string() +
                    "' ORDER BY sku)"),
              "A-1:Part:10:2.50,B-2:Part:1.5:4");
    auto by_number = repo().get_by_number(o.po_number);
    ASSERT_TRUE(by_number && *by_number);
    EXPECT_EQ((*by_number)->items.size(), 2u);
    // The lookup by number is case-sensitive, so the lower-cased number finds nothing.
    EXPECT_FALSE(repo().get_by_number(velmora::core::to_ascii_lower(o.po_number)).value());
    auto mine = repo().for_supplier(supplier_);
    ASSERT_TRUE(mine && mine->size() == 1u);
    EXPECT_EQ((*mine)[0].items.size(), 2u);
    auto items = repo().get_items(o.id);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), 2u);
    // An unknown order gives an empty list here, not an error, so callers cannot tell it from an
    // order without lines.
    EXPECT_TRUE(repo().get_items(kUnknown)->empty());
}

TEST_F(PurchaseOrdersTest, SuppliersListByNameWithWildcardSearchAndCountOnlyByActivity) {
    ASSERT_TRUE(repo().create_supplier({.name = "ACME Tools", .country = "NO"}));
    ASSERT_TRUE(repo().create_supplier({.name = "Abc Ltd"}));
    auto dup = repo().create_supplier({.name = "Other", .supplier_code = "X"});
    ASSERT_TRUE(dup);
    // Supplier codes are unique. The test fixes the start of the message and leaves the rest open.
    EXPECT_TRUE(error_text(repo().create_supplier({.name = "Again", .supplier_code = "X"})).starts_with("Conflict: "));

    auto names = [&](velmora::core::SupplierFilter f) {
        std::vector<std::string> out;
        const auto rows = repo().list_suppliers(f);
        for (const auto& s : *rows) out.push_back(s.name);
        return out;
    };
    // The search ignores case, but the sort does not: "ACME Tools" precedes "Acme" because a
    // capital C sorts before a small c.
    EXPECT_EQ(names({.search = "acme"}), (std::vector<std::string>{"ACME Tools", "Acme"}));
    // The underscore is passed through as a wildcard for one character, so "a_c" matches "Abc" and
    // not a literal underscore.
    EXPECT_EQ(names({.search = "a_c"}), (std::vector<std::string>{"Abc Ltd"}));
    // The four are the supplier from SetUp and the three created here; the conflicting one was not
    // stored.
    EXPECT_EQ(names({.search = "%"}).size(), 4u);
    EXPECT_EQ(names({.country = "NO"}), (std::vector<std::string>{"ACME Tools"}));
    EXPECT_TRUE(names({.limit = 0}).empty());

    // Only the activity flag is given, so the name stays, and the supplier drops out of
    // active-only lists without being removed.
    auto updated = repo().update_supplier(dup->id, {.is_active = false});
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->name, "Other");
    EXPECT_EQ(names({.active_only = true}).size(), 3u);
    // The search and country would match nobody together, yet the count is 4: counting disregards
    // both, so it cannot serve as the row total of a filtered list.
    EXPECT_EQ(*repo().count_suppliers({.search = "zzz", .country = "NO"}), 4);
    EXPECT_EQ(*repo().count_suppliers({.active_only = true}), 3);
    EXPECT_FALSE(repo().get_supplier_by_code("x").value());
    EXPECT_EQ(error_text(repo().update_supplier(kUnknown, {})), "Record not found");
    // Deleting an unknown supplier succeeds, unlike updating one.
    EXPECT_TRUE(repo().delete_supplier(kUnknown));
}

}  // namespace
