// Tests of the receiving store on real SQLite files: the enumeration parsers, creation with its
// numbered lines and its rollback, receiving and completion, cancelling and deleting by status,
// the batch forms, put-away tasks and the receipt made from a purchase order.
#include "db/repos/purchasing/receiving.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "db/repos/purchasing/purchase_orders.hpp"
#include "db/repos/inventory/warehouse.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::CompletePutAway;
using velmora::core::CreatePutAway;
using velmora::core::CreateReceipt;
using velmora::core::CreateReceiptItem;
using velmora::core::PutAwayStatus;
using velmora::core::Receipt;
using velmora::core::ReceiptItem;
using velmora::core::ReceiptItemStatus;
using velmora::core::ReceiptStatus;
using velmora::core::ReceiptType;
using velmora::core::ReceiveItemLine;
using velmora::core::ReceiveItems;
using velmora::core::Uuid;
using velmora::db::ReceivingRepository;
using velmora::primitives::Decimal;
using velmora::testing::error_text;

// Dereferences the parse result unchecked, so the text must be a valid decimal. The number of
// decimal places in the text is kept and matters later: "6.0" added to "4" prints as "10.0", not
// "10".
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// A well-formed id that no test stores, so any lookup with it reaches the store and finds no row
// instead of failing as a malformed id.
const Uuid kUnknown = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// ---- Enumerations ------------------------------------------------------------------------------

TEST(ReceivingEnumerations, ParseTheirTextsAndAliases) {
    using namespace velmora::core;
    // Case and underscores make no difference to a receipt type, and the short form is an alias of
    // the long one.
    EXPECT_EQ(parse_receipt_type("PO"), ReceiptType::PurchaseOrder);
    EXPECT_EQ(parse_receipt_type("Purchase_Order"), ReceiptType::PurchaseOrder);
    EXPECT_EQ(parse_receipt_type("PurchaseOrder"), ReceiptType::PurchaseOrder);
    EXPECT_EQ(parse_receipt_type("return"), ReceiptType::Return);
    // Parsing and printing are not mirror images here: "return" is accepted as input, but the text
    // written out is "returns".
    EXPECT_EQ(receipt_type_text(ReceiptType::Return), "returns");
    // The type parser does not trim, so one leading space is enough to refuse a known alias.
    EXPECT_FALSE(parse_receipt_type(" po"));
    // The receipt status parser, unlike the type parser, trims both ends, and the no-break space
    // at the end counts as white space too.
    EXPECT_EQ(*parse_receipt_status(" Completed\u00a0"), ReceiptStatus::Completed);
    EXPECT_EQ(*parse_receipt_status("canceled"), ReceiptStatus::Cancelled);
    // The error quotes the input untrimmed. Of the two spaces before "done", one belongs to the
    // message and the other to the input.
    EXPECT_EQ(parse_receipt_status(" done").error(), "Unknown receipt status:  done");
    EXPECT_EQ(parse_receipt_item_status("PARTIALLYRECEIVED"), ReceiptItemStatus::PartiallyReceived);
    // Line statuses ignore case but are not trimmed, so only the receipt status tolerates
    // surrounding blanks.
    EXPECT_FALSE(parse_receipt_item_status(" pending"));
    EXPECT_EQ(parse_put_away_status("CANCELED"), PutAwayStatus::Cancelled);
    EXPECT_EQ(parse_put_away_status("InProgress"), PutAwayStatus::InProgress);
}

// Fixture giving each test a store with one warehouse and two locations. The repository under
// test, the pool and the raw SQL helpers exec and value come from the base class; raw SQL is used
// to plant states and to check rows without going through the store.
class ReceivingTest : public velmora::testing::RepositoryTest<ReceivingRepository> {
protected:
    // The base set-up must run first, because the warehouse repository below is built on the pool.
    // A failed ASSERT leaves this function early, before the later ids are filled in.
    void SetUp() override {
        RepositoryTest::SetUp();
        velmora::db::WarehouseRepository warehouses(pool_);
        auto wh = warehouses.create_warehouse({.code = "W1", .name = "Main"});
        ASSERT_TRUE(wh) << wh.error().message();
        warehouse_ = wh->id;
        // Two locations are needed so that a put-away can be planned for one and completed into
        // the other. Their ids are kept in creation order: A-01 is index 0 and B-01 is index 1.
        for (const char* code : {"A-01", "B-01"}) {
            auto loc = warehouses.create_location({.warehouse_id = warehouse_, .code = std::string(code)});
            ASSERT_TRUE(loc) << loc.error().message();
            locations_.push_back(loc->id);
        }
    }

    // Builds an unsaved receipt with one line per quantity. SKUs count from 1 in list order, so
    // {"1", "2"} gives SKU-1 and SKU-2, names that other tests use in their SQL. An empty list
    // gives a receipt without lines.
    CreateReceipt receipt_with(std::vector<std::string_view> expected) {
        CreateReceipt in{.warehouse_id = warehouse_};
        int n = 0;
        for (std::string_view q : expected) {
            in.items.push_back(CreateReceiptItem{.sku = "SKU-" + std::to_string(++n), .expected_quantity = dec(q)});
        }
        return in;
    }

    // A receipt with its lines, as created.
    std::pair<Receipt, std::vector<ReceiptItem>> make(std::vector<std::string_view> expected) {
        // EXPECT is used instead of ASSERT because a fatal assertion returns without a value,
        // which a function returning a pair cannot do.
        auto r = repo().create_receipt(receipt_with(std::move(expected)));
        EXPECT_TRUE(r) << r.error().message();
        auto lines = repo().get_receipt_items(r->id);
        EXPECT_TRUE(lines);
        return {*r, *lines};
    }

    // Counts the whole table, not the rows of one receipt, so a test holding several receipts must
    // add up the rows of all of them.
    std::int64_t count(const std::string& table) { return std::stoll(value("SELECT COUNT(*) FROM " + table)); }

    std::int32_t warehouse_ = 0;
    std::vector<std::int32_t> locations_;
};

// ---- Creation and reading ----------------------------------------------------------------------

TEST_F(ReceivingTest, CreateNumbersTheLinesAndSumsTheirQuantities) {
    auto [r, lines] = make({"1.5", "2.25"});
    // regex_match needs the whole number to fit: the prefix, eight digits, then six upper-case
    // hexadecimal digits. Only the shape is checked, since the number differs from run to run.
    EXPECT_TRUE(std::regex_match(r.receipt_number, std::regex("RCV-[0-9]{8}-[0-9A-F]{6}"))) << r.receipt_number;
    EXPECT_EQ(r.status, ReceiptStatus::Expected);
    // The header total is the sum of the lines: 1.5 + 2.25 = 3.75.
    EXPECT_EQ(r.expected_quantity.to_string(), "3.75");
    EXPECT_EQ(r.pending_inspection_quantity.to_string(), "0");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].line_number, 1);
    EXPECT_EQ(lines[1].line_number, 2);
    EXPECT_EQ(lines[0].status, ReceiptItemStatus::Pending);
    // A line created without serial numbers holds no value at all.
    EXPECT_FALSE(lines[0].serial_numbers);
    // Header and lines must share a single timestamp. Reading the clock separately for each row
    // could make these comparisons fail.
    EXPECT_EQ(r.created_at, r.updated_at);
    EXPECT_EQ(lines[1].created_at, r.created_at);
    auto by_number = repo().get_receipt_by_number(r.receipt_number);
    // The lookup has two layers: the outer one tells whether the query worked, the inner one
    // whether a receipt was found. Both are checked before the double dereference below.
    ASSERT_TRUE(by_number && *by_number);
    EXPECT_EQ((*by_number)->id, r.id);
}

TEST_F(ReceivingTest, AGivenNumberIsKeptAndAClashLeavesNothing) {
    CreateReceipt in = receipt_with({"1"});
    in.receipt_number = "GR-1";
    ASSERT_TRUE(repo().create_receipt(in));
    // The same input goes in twice, so the given number is the clash. The counts below stay at one
    // receipt and one line, which shows that the second attempt left neither its header nor its
    // line behind.
    auto again = repo().create_receipt(in);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), velmora::core::CommerceError::Kind::Conflict);
    EXPECT_EQ(count("receipts"), 1);
    EXPECT_EQ(count("receipt_items"), 1);
}

TEST_F(ReceivingTest, ALineExpectingLessThanNothingIsRefusedBeforeAnythingIsWritten) {
    // The bad line is second on purpose: the valid line before it must not leave a row either.
    EXPECT_EQ(error_text(repo().create_receipt(receipt_with({"1", "-0.5"}))),
              "Invalid input: expected_quantity - cannot be negative");
    EXPECT_EQ(count("receipts"), 0);
    EXPECT_EQ(count("receipt_items"), 0);
    // A line may expect nothing yet.
    auto [r, lines] = make({"0", "2"});
    EXPECT_EQ(r.expected_quantity.to_string(), "2");
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(ReceivingTest, AFailingLineInsertLeavesNoReceipt) {
    // The trigger lets SKU-1 through and aborts on SKU-2. The zero counts below therefore require
    // the header and any line already inserted to be undone together with the failing one.
    exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON receipt_items WHEN NEW.sku = 'SKU-2' "
         "BEGIN SELECT RAISE(ABORT, 'line refused'); END");
    auto r = repo().create_receipt(receipt_with({"1", "2"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(count("receipts"), 0);
    EXPECT_EQ(count("receipt_items"), 0);
}

TEST_F(ReceivingTest, AStoredTypeNoParserReadsFailsTheRead) {
    auto [r, lines] = make({});
    // Written by raw SQL because the typed interface has no way to store a type outside the
    // enumeration.
    exec("UPDATE receipts SET receipt_type = 'bogus'");
    // The full text is compared, including the field name and the stored value, so rewording this
    // message breaks the test.
    EXPECT_EQ(error_text(repo().get_receipt(r.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid velmora_core::models::receiving::ReceiptType "
              "for receipt.receipt_type: 'bogus' - Matching variant not found");
}

// ---- Workflow ------------------------------------------------------------------------------------

TEST_F(ReceivingTest, ReceivingAccumulatesAndSetsLineStatuses) {
    // The three lines cover three outcomes: one received in two steps, one listed but with nothing
    // received, and one that expects nothing.
    auto [r, lines] = make({"10", "10", "0"});
    auto first = repo().receive_items(ReceiveItems{
        .receipt_id = r.id,
        .items = {{.receipt_item_id = lines[0].id, .received_quantity = dec("4"), .rejected_quantity = dec("1"),
                   .serial_numbers = std::vector<std::string>{"S1", "S2"}},
                  {.receipt_item_id = lines[1].id, .received_quantity = dec("0")},
                  {.receipt_item_id = lines[2].id, .received_quantity = dec("0")}}});
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->status, ReceiptStatus::InProgress);
    EXPECT_TRUE(first->received_date);
    // Only accepted goods count towards the header: the 4 received are in the total, the 1
    // rejected is not.
    EXPECT_EQ(first->received_quantity.to_string(), "4");
    auto second = repo().receive_items(
        ReceiveItems{.receipt_id = r.id, .items = {{.receipt_item_id = lines[0].id, .received_quantity = dec("6.0")}}});
    ASSERT_TRUE(second) << second.error().message();
    // 4 + 6.0 gives 10.0, because the sum keeps the larger number of decimal places.
    EXPECT_EQ(second->received_quantity.to_string(), "10.0");
    // The received date is set by the first receiving call, and later calls leave it alone.
    EXPECT_EQ(second->received_date, first->received_date);
    auto after = *repo().get_receipt_items(r.id);
    EXPECT_EQ(after[0].received_quantity.to_string(), "10.0");
    // The second call named neither rejected goods nor serial numbers, so the 1 and the "S1,S2"
    // from the first call are kept, not reset.
    EXPECT_EQ(after[0].rejected_quantity.to_string(), "1");
    // The status follows the accumulated quantity compared by value: 10.0 against an expected 10
    // makes the line fully received although the texts differ.
    EXPECT_EQ(after[0].status, ReceiptItemStatus::Received);
    EXPECT_EQ(after[0].serial_numbers, "S1,S2");
    // Being listed with a zero quantity does not move a line on: 0 of 10 stays pending.
    EXPECT_EQ(after[1].status, ReceiptItemStatus::Pending);
    // Here 0 of 0 already meets the expectation, so the line becomes received without any goods.
    EXPECT_EQ(after[2].status, ReceiptItemStatus::Received);
    // The trigger stamps every update in milliseconds with "Z".
    EXPECT_TRUE(std::regex_match(value("SELECT updated_at FROM receipt_items WHERE line_number = 1"),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
}

TEST_F(ReceivingTest, AnEmptyListStartsAnExpectedReceipt) {
    auto [r, lines] = make({"3"});
    // With no lines given, the call still moves the receipt to in progress and sets its received
    // date; the lines play no part.
    auto got = repo().receive_items(ReceiveItems{.receipt_id = r.id});
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->status, ReceiptStatus::InProgress);
    EXPECT_TRUE(got->received_date);
    EXPECT_EQ(got->expected_quantity.to_string(), "3");
}

TEST_F(ReceivingTest, ALineOfAnotherReceiptIsRefusedAndNothingChanges) {
    auto [mine, my_lines] = make({"5"});
    auto [other, other_lines] = make({"5"});
    // The valid line is listed before the foreign one, so its quantity must not survive when the
    // second is refused. The checks below also show that the receipt was not moved out of its
    // expected status.
    auto got = repo().receive_items(ReceiveItems{
        .receipt_id = mine.id,
        .items = {{.receipt_item_id = my_lines[0].id, .received_quantity = dec("2")},
                  {.receipt_item_id = other_lines[0].id, .received_quantity = dec("5")}}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), velmora::core::CommerceError::Kind::NotFound);
    EXPECT_EQ(value("SELECT status FROM receipts WHERE id = '" + mine.id.to_string() + "'"), "expected");
    // Quantities are stored as text, so this compares with the text '0' of a fresh line. It looks
    // at the lines of both receipts.
    EXPECT_EQ(value("SELECT COUNT(*) FROM receipt_items WHERE received_quantity != '0'"), "0");
}

TEST_F(ReceivingTest, CompletionMarksEveryLineButRejectedOnesReceived) {
    auto [r, lines] = make({"5", "5"});
    // The rejected status is planted directly, so that completion meets one line it must change
    // and one it must leave.
    exec("UPDATE receipt_items SET status = 'rejected' WHERE line_number = 2");
    // Completion is refused while the receipt is still expected; start_receiving has to come
    // first, and it works only once.
    EXPECT_EQ(error_text(repo().complete_receiving(r.id)), "Validation error: Can only complete 'in_progress' receipts");
    ASSERT_TRUE(repo().start_receiving(r.id));
    EXPECT_EQ(error_text(repo().start_receiving(r.id)), "Validation error: Can only start receiving for 'expected' receipts");
    auto done = repo().complete_receiving(r.id);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->status, ReceiptStatus::Received);
    EXPECT_TRUE(done->completed_date);
    auto after = *repo().get_receipt_items(r.id);
    EXPECT_EQ(after[0].status, ReceiptItemStatus::Received);
    // Completion changes the line's status but invents no quantity: the line reads as received
    // with 0 of its 5.
    EXPECT_EQ(after[0].received_quantity.to_string(), "0");
    EXPECT_EQ(after[1].status, ReceiptItemStatus::Rejected);
    // Even an empty list is refused now, because the status is checked whether or not there are
    // lines to receive.
    EXPECT_EQ(error_text(repo().receive_items(ReceiveItems{.receipt_id = r.id})),
              "Validation error: Receipt must be 'expected' or 'in_progress' to receive items");
}

TEST_F(ReceivingTest, CancellingAndDeletingFollowTheStatus) {
    auto [r, lines] = make({"5"});
    ASSERT_TRUE(repo().start_receiving(r.id));
    // Once receiving has started, a receipt can be cancelled but no longer deleted.
    EXPECT_EQ(error_text(repo().delete_receipt(r.id)), "Validation error: Can only delete receipts in 'expected' status");
    auto cancelled = repo().cancel_receipt(r.id);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, ReceiptStatus::Cancelled);
    // A second cancel is an error, not a silent repeat.
    EXPECT_EQ(error_text(repo().cancel_receipt(r.id)),
              "Validation error: Cannot cancel a receipt in cancelled status (goods already received)");
    EXPECT_EQ(count("receipts"), 1);

    auto [fresh, fresh_lines] = make({"1"});
    // A put-away refers to both the receipt and its line, so deletion has to deal with this row as
    // well as the lines.
    ASSERT_TRUE(repo().create_put_away(CreatePutAway{.receipt_id = fresh.id,
                                                     .receipt_item_id = fresh_lines[0].id,
                                                     .sku = "SKU-1",
                                                     .to_location_id = locations_[0],
                                                     .quantity = dec("1")}));
    ASSERT_TRUE(repo().delete_receipt(fresh.id));
    // The remaining receipt and line are those of the cancelled receipt above; everything
    // belonging to the fresh one is gone, including its put-away.
    EXPECT_EQ(count("receipts"), 1);
    EXPECT_EQ(count("receipt_items"), 1);
    EXPECT_EQ(count("put_aways"), 0);
    EXPECT_EQ(error_text(repo().delete_receipt(kUnknown)), "Record not found");
}

TEST_F(ReceivingTest, UpdateKeepsAbsentFields) {
    auto [r, lines] = make({});
    ASSERT_TRUE(repo().update_receipt(r.id, {.carrier = "DHL", .notes = "dock 4"}));
    // Only the tracking number is named. The carrier and notes from the first update must remain,
    // so an absent field means "leave as is" and not "clear".
    auto got = repo().update_receipt(r.id, {.tracking_number = "T-1"});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->carrier, "DHL");
    EXPECT_EQ(got->tracking_number, "T-1");
    EXPECT_EQ(got->notes, "dock 4");
}

// ---- Lists and batches -----------------------------------------------------------------------------

TEST_F(ReceivingTest, ABatchGoesOnPastAFailingInput) {
    std::vector<CreateReceipt> inputs{receipt_with({"1"}), receipt_with({"2"}), receipt_with({"3"})};
    // No warehouse has this id, so only the middle input fails. Having a good input after it shows
    // that the batch carries on.
    inputs[1].warehouse_id = 999;
    auto got = repo().create_receipts_batch(std::move(inputs));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->total, 3u);
    EXPECT_EQ(got->success_count, 2u);
    ASSERT_EQ(got->failures.size(), 1u);
    // The index is the zero-based position in the input list, which lets a caller match a failure
    // to its input.
    EXPECT_EQ(got->failures[0].index, 1u);
    EXPECT_EQ(count("receipts"), 2);
    // The ids are asked for in reverse, with an unknown one between them. The unknown id is
    // skipped without an error, and the first result is the first id asked for, not the first
    // created.
    auto read = repo().get_receipts_batch({got->successes[1].id, kUnknown, got->successes[0].id});
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].id, got->successes[1].id);
    velmora::core::ReceiptFilter in_progress{.status = ReceiptStatus::InProgress};
    EXPECT_EQ(*repo().count_receipts(in_progress), 0);
    EXPECT_EQ(*repo().count_receipts({.warehouse_id = warehouse_}), 2);
    // A limit of zero means no rows; it is not read as "no limit".
    EXPECT_EQ(repo().list_receipts({.limit = 0})->size(), 0u);
}

// ---- Put-aways -------------------------------------------------------------------------------------

TEST_F(ReceivingTest, PutAwaysSumTheirCompletedQuantities) {
    auto [r, lines] = make({"5"});
    auto task = [&](std::string_view qty) {
        auto p = repo().create_put_away(CreatePutAway{.receipt_id = r.id,
                                                      .receipt_item_id = lines[0].id,
                                                      .sku = "SKU-1",
                                                      .to_location_id = locations_[0],
                                                      .quantity = dec(qty),
                                                      .notes = "planned"});
        EXPECT_TRUE(p) << p.error().message();
        return *p;
    };
    auto a = task("2.50");
    auto b = task("1");
    // This task is cancelled and started again but never completed, so its quantity never enters
    // the put-away total.
    auto c = task("-1");
    EXPECT_EQ(a.status, PutAwayStatus::Pending);
    // No status check: a cancelled task starts again.
    ASSERT_TRUE(repo().cancel_put_away(c.id));
    EXPECT_EQ(repo().start_put_away(c.id)->status, PutAwayStatus::InProgress);
    EXPECT_EQ(repo().assign_put_away(a.id, "")->assigned_to, "");
    // Completed straight from pending: a put-away does not have to be started first. No location
    // is given, so none is replaced.
    ASSERT_TRUE(repo().complete_put_away({.id = a.id}));
    // A location given at completion replaces the planned one, for goods that end up somewhere
    // else.
    auto done = repo().complete_put_away({.id = b.id, .to_location_id = locations_[1], .notes = ""});
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->to_location_id, locations_[1]);
    EXPECT_EQ(done->notes, "");
    // Only the two completed tasks count: 2.50 + 1 = 3.50.
    EXPECT_EQ(repo().get_receipt(r.id)->value().put_away_quantity.to_string(), "3.50");
    ASSERT_TRUE(repo().cancel_put_away(b.id));
    // Cancelling b after its completion does not take its 1 back. The receipt's total is therefore
    // not worked out afresh from the completed tasks on reading, which would give 2.50.
    EXPECT_EQ(repo().get_receipt(r.id)->value().put_away_quantity.to_string(), "3.50");
    // None of the three is pending any more: a is completed, b is cancelled and c is in progress.
    EXPECT_EQ(repo().get_pending_put_aways(r.id)->size(), 0u);
    // The count is all three tasks of the receipt although none is assigned to "nobody": the
    // assignee in the filter does not narrow this count.
    EXPECT_EQ(*repo().count_put_aways({.receipt_id = r.id, .assigned_to = "nobody"}), 3);
    EXPECT_EQ(repo().list_put_aways({.status = PutAwayStatus::Completed})->size(), 1u);

    // For an unknown id, assigning, starting and cancelling each report a database error naming
    // their own step, while completing reports that the record was not found. Callers cannot treat
    // the four alike.
    EXPECT_EQ(error_text(repo().assign_put_away(kUnknown, "x")), "Database error: Failed to assign put-away");
    EXPECT_EQ(error_text(repo().start_put_away(kUnknown)), "Database error: Failed to start put-away");
    EXPECT_EQ(error_text(repo().cancel_put_away(kUnknown)), "Database error: Failed to cancel put-away");
    EXPECT_EQ(repo().complete_put_away({.id = kUnknown}).error().kind(), velmora::core::CommerceError::Kind::NotFound);
    // The missing location is caught by the foreign key, and the database's own wording reaches
    // the caller as a validation error.
    EXPECT_EQ(error_text(repo().create_put_away(CreatePutAway{.receipt_id = r.id,
                                                              .receipt_item_id = lines[0].id,
                                                              .sku = "SKU-1",
                                                              .to_location_id = 99999,
                                                              .quantity = dec("1")})),
              "Validation error: FOREIGN KEY constraint failed");
}

// ---- From a purchase order -------------------------------------------------------------------------

TEST_F(ReceivingTest, AMissingOrderGivesAReceiptWithoutLines) {
    // An unknown order is not an error. The receipt is still made and keeps the reference to that
    // order, but it has no supplier and no lines to copy.
    auto r = repo().create_receipt_from_po(kUnknown, warehouse_);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->notes, "Created from PO " + kUnknown.to_string());
    EXPECT_EQ(r->reference_type, "purchase_order");
    EXPECT_EQ(r->reference_id, kUnknown);
    EXPECT_FALSE(r->supplier_id);
    EXPECT_TRUE(repo().get_receipt_items(r->id)->empty());
}

TEST_F(ReceivingTest, AnOrderGivesOneLinePerItem) {
    const std::string po = "11111111-1111-4111-8111-111111111111";
    const std::string supplier = "22222222-2222-4222-8222-222222222222";
    // The supplier id used below has no supplier row, so enforcement is turned off to let the
    // order name it.
    exec("PRAGMA foreign_keys = OFF");
    exec("INSERT INTO purchase_orders (id, po_number, supplier_id, status, order_date, created_at, updated_at) "
         "VALUES ('" + po + "', 'PO-1', '" + supplier + "', 'sent', '2026-01-01', '2026-01-01', '2026-01-01')");
    const std::string item = "INSERT INTO purchase_order_items (id, purchase_order_id, sku, name, quantity_ordered, "
                             "quantity_received, unit_cost, line_total, created_at, updated_at) VALUES ";
    exec(item + "('a1111111-1111-4111-8111-111111111111', '" + po +
         "', 'A', 'Bolt', '10', '4', '1.50', '15.00', '2026-01-01', '2026-01-01')");
    exec(item + "('a2222222-1111-4111-8111-111111111111', '" + po +
         "', 'B', 'Nut', '3', '0', '', '0', '2026-01-01', '2026-01-01')");
    auto r = repo().create_receipt_from_po(*Uuid::parse(po), warehouse_);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->supplier_id, Uuid::parse(supplier));
    // 10 + 3 = 13: the ordered quantities are summed, and the 4 of item A already received are not
    // subtracted.
    EXPECT_EQ(r->expected_quantity.to_string(), "13");
    auto lines = *repo().get_receipt_items(r->id);
    ASSERT_EQ(lines.size(), 2u);
    // Lines are told apart by SKU, so the test does not depend on the order in which the items
    // were read. No line carries a link back to its order item.
    for (const ReceiptItem& l : lines) {
        EXPECT_FALSE(l.po_line_id);
        if (l.sku == "A") {
            EXPECT_EQ(l.description, "Bolt");
            EXPECT_EQ(l.unit_cost->to_string(), "1.50");
        } else {
            EXPECT_FALSE(l.unit_cost);
        }
    }

    // A cost that is not a number must stop the whole conversion, with an error naming the field
    // and the stored text.
    exec("UPDATE purchase_order_items SET unit_cost = 'abc' WHERE sku = 'B'");
    EXPECT_EQ(error_text(repo().create_receipt_from_po(*Uuid::parse(po), warehouse_)),
              "Database error: Invalid decimal for purchase_order_item.unit_cost: 'abc' - Invalid decimal: unknown character");
    // The cost is repaired first, so that the next failure can come only from the supplier id.
    exec("UPDATE purchase_order_items SET unit_cost = '2' WHERE sku = 'B'");
    exec("UPDATE purchase_orders SET supplier_id = 'nope'");
    auto bad_supplier = repo().create_receipt_from_po(*Uuid::parse(po), warehouse_);
    ASSERT_FALSE(bad_supplier);
    // rfind with position 0 tests for a prefix. The text after the dash comes from the UUID parser
    // and is left open.
    EXPECT_EQ(error_text(bad_supplier).rfind("Database error: Invalid UUID for purchase_order.supplier_id: 'nope' - ", 0), 0u)
        << error_text(bad_supplier);
    // The one receipt is from the first, successful conversion; neither failed attempt left a row.
    EXPECT_EQ(count("receipts"), 1);
}

// A purchase order made by purchasing becomes a receipt expecting what was ordered, however much
// of it has been received there already; the order itself is left as it is.
TEST_F(ReceivingTest, APurchaseOrderFromPurchasingBecomesAnExpectedReceipt) {
    // Built on the same pool as the repository under test, so the order written here is visible to
    // the receiving side.
    velmora::db::PurchaseOrderRepository purchasing(pool_);
    auto supplier = purchasing.create_supplier({.name = "Acme"});
    ASSERT_TRUE(supplier) << supplier.error().message();
    auto po = purchasing.create(
        {.supplier_id = supplier->id,
         .items = {{.sku = "BOLT", .name = "Bolt", .quantity = dec("10"), .unit_cost = dec("1.50")},
                   {.sku = "NUT", .name = "Nut", .quantity = dec("4.5"), .unit_cost = dec("0.20")}}});
    ASSERT_TRUE(po) << po.error().message();
    // Part of the first item is received in purchasing beforehand, so that the ordered and the
    // outstanding quantities differ (10 against 6).
    ASSERT_TRUE(purchasing.receive(po->id, {{.item_id = po->items[0].id, .quantity = dec("4")}}));
    auto r = repo().create_receipt_from_po(po->id, warehouse_);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->supplier_id, supplier->id);
    EXPECT_EQ(r->reference_id, po->id);
    // 10 + 4.5 = 14.5. Counting only what is outstanding would give 10.5.
    EXPECT_EQ(r->expected_quantity.to_string(), "14.5");
    auto lines = *repo().get_receipt_items(r->id);
    ASSERT_EQ(lines.size(), 2u);
    // Each line receives exactly its own expected quantity, so the total holds whichever item
    // comes first. This call also moves the receipt to in progress, which the completion below
    // requires.
    auto started = repo().receive_items(ReceiveItems{
        .receipt_id = r->id,
        .items = {{.receipt_item_id = lines[0].id, .received_quantity = lines[0].expected_quantity},
                  {.receipt_item_id = lines[1].id, .received_quantity = lines[1].expected_quantity}}});
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(started->received_quantity.to_string(), "14.5");
    EXPECT_EQ(repo().complete_receiving(r->id)->status, ReceiptStatus::Received);
    // Still the 4 recorded by purchasing: the 10 received through the receipt are not carried back
    // to the order.
    EXPECT_EQ(purchasing.get(po->id)->value().items[0].quantity_received.to_string(), "4");
}

}  // namespace
