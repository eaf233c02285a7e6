// Tests of the returns store and its facade on real SQLite files: creation against an order's
// lines with the returnable rule and the refund amounts, idempotent replays, the stored forms
// read back, updates and status steps, the keyset listing, the batches and the events that
// follow a request, an approval and a rejection.
#include "db/repos/sales/returns.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "db/backend.hpp"
#include "db/repos/sales/return_events.hpp"
#include "events/commerce_event.hpp"
#include "events/event_hub.hpp"
#include "events/event_store.hpp"
#include "event_test_support.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::CreateReturn;
using velmora::core::CreateReturnItem;
using velmora::core::ItemCondition;
using velmora::core::Return;
using velmora::core::ReturnFilter;
using velmora::core::ReturnReason;
using velmora::core::ReturnStatus;
using velmora::core::UpdateReturn;
using velmora::core::Uuid;
using velmora::db::ReturnRepository;
namespace events = velmora::events;

// The success branch gives a fixed text instead of an empty string, so comparing with an expected
// message fails visibly when a call that should be refused goes through, and the test output then
// shows `<success>`.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// The parse results are dereferenced without a check while the program starts, so each literal
// here has to stay a well-formed UUID text.
const Uuid kCustomer = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
// Both orders are stored by the fixture and belong to kCustomer. Two are needed so that a line can
// exist and still sit on the wrong order.
const Uuid kOrder = *Uuid::parse("1a2b3c4d-0000-4000-8000-000000000001");
const Uuid kOtherOrder = *Uuid::parse("1a2b3c4d-0000-4000-8000-000000000002");
// No test stores a row under this id, so it stands for a missing order, order line or return.
const Uuid kUnknown = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// Each test gets one customer and two orders without lines. The order lines come from line(), the
// requests from request(), and make() stores a return that the test takes for granted; exec() and
// value() reach the tables without the repository.
class ReturnsTest : public velmora::testing::RepositoryTest<ReturnRepository> {
protected:
    // The base set-up has to run before the first exec(), and the customer goes in before the
    // orders that refer to it.
    void SetUp() override {
        RepositoryTest::SetUp();
        exec("INSERT INTO customers (id, email, first_name, last_name) VALUES ('" + kCustomer.to_string() +
             "', 'a@example.com', 'A', 'B')");
        for (const Uuid& o : {kOrder, kOtherOrder}) {
            // The order number is built from the order's id, which keeps the two orders' numbers
            // different.
            exec("INSERT INTO orders (id, order_number, customer_id) VALUES ('" + o.to_string() + "', 'ORD-" +
                 o.to_string() + "', '" + kCustomer.to_string() + "')");
        }
    }

    // An order line of `quantity` units at `price` on `order`.
    Uuid line(int quantity, const std::string& price, const Uuid& order = kOrder) {
        const Uuid id = Uuid::new_v4();
        // The price is stored as the text given, so its scale reaches the refund calculation as
        // written. The total is a plain '0', so a refund such as 39.98 for two units at 19.99 can
        // come only from the unit price.
        exec("INSERT INTO order_items (id, order_id, product_id, sku, name, quantity, unit_price, total) VALUES ('" +
             id.to_string() + "', '" + order.to_string() + "', '" + Uuid::new_v4().to_string() + "', 'SKU-" +
             id.to_string().substr(0, 4) + "', 'Widget', " + std::to_string(quantity) + ", '" + price + "', '0')");
        return id;
    }

    // Leaving out `key` gives a request without an idempotency key, so two equal requests make two
    // returns. The order and the reason are fixed; tests that need another order build a
    // CreateReturn themselves.
    CreateReturn request(std::vector<CreateReturnItem> items, std::optional<std::string> key = {}) {
        return CreateReturn{.order_id = kOrder, .reason = ReturnReason::Defective, .idempotency_key = std::move(key),
                            .items = std::move(items)};
    }

    // A function that returns a value cannot use ASSERT_TRUE, so a failure is recorded and a
    // default Return handed back. The calling test then runs on with a record that was not stored,
    // and its first reported failure is the one to read.
    Return make(std::vector<CreateReturnItem> items) {
        auto r = repo().create_return(request(std::move(items)));
        EXPECT_TRUE(r) << error_text(r);
        return r ? *r : Return{};
    }

    // Both counts are folded into one text, so "1/1" means one return with one item, and "0/0"
    // shows in a single comparison that neither table kept anything.
    std::string count_rows() {
        return value("SELECT (SELECT COUNT(*) FROM returns) || '/' || (SELECT COUNT(*) FROM return_items)");
    }
};

// ---- Creation ------------------------------------------------------------------------------

TEST_F(ReturnsTest, ApprovedUnitsCountAndRejectedOrCancelledOnesAreFreed) {
    // Three units are ordered, and the test tracks how many are left: 3 - 1 = 2 after the first
    // return, 2 - 2 = 0 after the second, and 3 again once one is rejected and the other
    // cancelled.
    const Uuid l = line(3, "19.99");
    const Return first = make({{.order_item_id = l, .quantity = 1}});
    EXPECT_EQ(first.status, ReturnStatus::Requested);
    EXPECT_EQ(first.version, 1);
    EXPECT_EQ(first.created_at, first.updated_at);
    // The request names no customer, so this value has to come from the order.
    EXPECT_EQ(first.customer_id, kCustomer);
    ASSERT_EQ(first.items.size(), 1u);
    // The request gave no condition for this item, so New is the default.
    EXPECT_EQ(first.items[0].condition, ItemCondition::New);

    auto approved = repo().approve_return(first.id);
    ASSERT_TRUE(approved) << error_text(approved);
    EXPECT_EQ(approved->status, ReturnStatus::Approved);
    EXPECT_EQ(approved->version, 2);
    // Approval is accepted from the requested status and not a second time, so repeating it is an
    // error and not a quiet success.
    EXPECT_EQ(error_text(repo().approve_return(first.id)), "Return cannot be approved in status: approved");
    // Rejection after approval is refused in the same words as approval, so the expected text says
    // "approved" here too.
    EXPECT_EQ(error_text(repo().reject_return(first.id, "late")), "Return cannot be approved in status: approved");

    // The approved return still holds its unit, so asking for all three is refused and the message
    // spells out the sum: 3 ordered - 1 returned = 2 returnable.
    EXPECT_EQ(error_text(repo().create_return(request({{.order_item_id = l, .quantity = 3}}))),
              "Validation error: Cannot return 3 of order item " + l.to_string() +
                  ": only 2 remain returnable (3 ordered, 1 already returned)");
    // Asking for exactly what remains is accepted. The refund is 2 x 19.99 = 39.98.
    const Return second = make({{.order_item_id = l, .quantity = 2}});
    EXPECT_EQ(second.refund_amount->to_string(), "39.98");

    // Once the earlier returns stand no more, every unit is returnable again.
    ASSERT_TRUE(repo().reject_return(second.id, ""));
    // Cancelling is allowed from the approved status as well. The rejection above frees 2 units
    // and this frees 1, which the next request for 3 needs; make() itself reports a refusal.
    ASSERT_TRUE(repo().cancel_return(first.id));
    make({{.order_item_id = l, .quantity = 3}});
}

TEST_F(ReturnsTest, RefundsKeepThePriceScaleAndTheTotalIsTheirSum) {
    // The two prices have different scales on purpose: 2 x 10.50 gives 21.00 with two decimals,
    // and 1 x 5.5 gives 5.5 with one.
    const Return r = make({{.order_item_id = line(5, "10.50"), .quantity = 2},
                           {.order_item_id = line(1, "5.5"), .quantity = 1, .condition = ItemCondition::Opened}});
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_EQ(r.items[0].refund_amount.to_string(), "21.00");
    EXPECT_EQ(r.items[1].refund_amount.to_string(), "5.5");
    EXPECT_EQ(r.items[1].condition, ItemCondition::Opened);
    // The sum takes the larger scale of its parts: 21.00 + 5.5 = 26.50 and not 26.5.
    EXPECT_EQ(r.refund_amount->to_string(), "26.50");
    // The amount is compared as stored text, because a numeric comparison would accept 26.5 and
    // miss a lost trailing zero.
    EXPECT_EQ(value("SELECT refund_amount FROM returns"), "26.50");
    EXPECT_EQ(value("SELECT group_concat(refund_amount || ':' || condition, ',') FROM return_items"),
              "21.00:new,5.5:opened");
}

// The cases share one database and run in order. Each has to leave nothing behind, or the units it
// kept would change the numbers in the messages of the cases after it.
TEST_F(ReturnsTest, RefusedRequestsStoreNothing) {
    const Uuid l = line(3, "1.00");
    // This line exists and has units to spare, so the refusal can rest only on its belonging to
    // the other order.
    const Uuid foreign = line(3, "1.00", kOtherOrder);
    struct Case {
        CreateReturn input;
        std::string error;
    };
    // Where a request has several faults, the expected text fixes which one is reported. With
    // quantities 2, 0 and -1 it is the first bad one, "got 0". In the last case the first item
    // takes 2 of 3 units, so the second finds 3 - 2 = 1 left.
    const std::vector<Case> cases{
        {request({}), "Validation error: Return must have at least one item"},
        {request({{.order_item_id = l, .quantity = 2}, {.order_item_id = l, .quantity = 0},
                  {.order_item_id = l, .quantity = -1}}),
         "Validation error: Return item quantity must be positive, got 0"},
        {CreateReturn{.order_id = kUnknown, .items = {{.order_item_id = l, .quantity = 1}}},
         "Order not found: " + kUnknown.to_string()},
        {request({{.order_item_id = kUnknown, .quantity = 1}}),
         "Validation error: Order item " + kUnknown.to_string() + " not found"},
        {request({{.order_item_id = foreign, .quantity = 1}}),
         "Validation error: Order item " + foreign.to_string() + " does not belong to order " + kOrder.to_string()},
        // The first item is written before the second is checked, and undone with it.
        {request({{.order_item_id = l, .quantity = 2}, {.order_item_id = l, .quantity = 2}}),
         "Validation error: Cannot return 2 of order item " + l.to_string() +
             ": only 1 remain returnable (3 ordered, 2 already returned)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_text(repo().create_return(c.input)), c.error);
        // Counting inside the loop ties a leftover row to the case that wrote it.
        EXPECT_EQ(count_rows(), "0/0") << c.error;
    }
}

TEST_F(ReturnsTest, AReplayedKeyGivesTheStoredReturnAsItIsNow) {
    const Uuid l = line(3, "2.00");
    // The first use of the key stores the return; the later call with the same key has to find
    // this one.
    auto first = repo().create_return(request({{.order_item_id = l, .quantity = 1}}, "key-1"));
    ASSERT_TRUE(first) << error_text(first);
    // The status moves between the two calls, so a replay that answered with a saved copy of the
    // first result would still say Requested and fail below.
    ASSERT_TRUE(repo().approve_return(first->id));
    // Another order and an invalid quantity: the key alone decides.
    CreateReturn replay{.order_id = kOtherOrder, .idempotency_key = "key-1", .items = {{.order_item_id = l}}};
    auto again = repo().create_return(replay);
    ASSERT_TRUE(again) << error_text(again);
    EXPECT_EQ(again->id, first->id);
    EXPECT_EQ(again->created_at, first->created_at);
    // The replay reads the stored row afresh, so it shows the approval made after the first call.
    EXPECT_EQ(again->status, ReturnStatus::Approved);
    EXPECT_EQ(again->items.size(), 1u);
    // One return and one item: the replay added neither, although its own order and item differ
    // from the stored ones.
    EXPECT_EQ(count_rows(), "1/1");
}

// ---- Stored forms --------------------------------------------------------------------------

struct StoredCase {
    // Either `status` or `reason` on the returns row, or `condition` on its item. Another name
    // would fall into the test's last branch, which reads the item's condition.
    std::string column;
    // This is pasted between single quotes into an UPDATE, so it must not contain a single quote
    // itself.
    std::string text;
    std::string expected;  // the value read, or the whole error message
};

// ReturnsTest is already a test fixture, so only the parameter interface is added to it. Every
// parameter runs as its own test with its own SetUp, so a damaged row does not reach the next
// case.
class ReturnStoredFormTest : public ReturnsTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(ReturnStoredFormTest, ReadsTheStoredWord) {
    const StoredCase& c = GetParam();
    // A valid return is stored first and one column is then overwritten by plain SQL, because the
    // repository's typed input could not write words such as 'broken'.
    const Return r = make({{.order_item_id = line(1, "1.00"), .quantity = 1}});
    const std::string table = c.column == "condition" ? "return_items" : "returns";
    // The condition sits on the item, which is found through its return. The return has a single
    // item, so the UPDATE changes exactly one row in either table.
    const std::string key = c.column == "condition" ? "return_id" : "id";
    exec("UPDATE " + table + " SET " + c.column + " = '" + c.text + "' WHERE " + key + " = '" + r.id.to_string() + "'");
    auto got = repo().get_return(r.id);
    std::string seen;
    // `seen` takes either the error message or the canonical text of the value read, so one
    // comparison serves the accepted and the refused words alike.
    if (!got) {
        seen = got.error().message();
    } else if (c.column == "status") {
        seen = velmora::core::return_status_text((*got)->status);
    } else if (c.column == "reason") {
        seen = velmora::core::return_reason_text((*got)->reason);
    } else {
        seen = velmora::core::item_condition_text((*got)->items[0].condition);
    }
    EXPECT_EQ(seen, c.expected);
}

// The accepted words show that case is ignored and that run-together spellings and "canceled" are
// understood. A hyphenated form and a leading blank are refused, so the text is neither normalised
// further nor trimmed, and the message quotes it as stored.
INSTANTIATE_TEST_SUITE_P(
    Words, ReturnStoredFormTest,
    ::testing::Values(
        StoredCase{"status", "CANCELED", "cancelled"}, StoredCase{"status", "In_Transit", "in_transit"},
        StoredCase{"status", "intransit", "in_transit"}, StoredCase{"reason", "NotAsDescribed", "not_as_described"},
        StoredCase{"reason", "not-as-described",
                   "Database error: Conversion error from type Text at index: 0, Invalid "
                   "velmora_core::models::returns::ReturnReason for return.reason: 'not-as-described' - Matching "
                   "variant not found"},
        StoredCase{"reason", " defective",
                   "Database error: Conversion error from type Text at index: 0, Invalid "
                   "velmora_core::models::returns::ReturnReason for return.reason: ' defective' - Matching variant "
                   "not found"},
        StoredCase{"condition", "OPENED", "opened"},
        StoredCase{"condition", "broken",
                   "Database error: Conversion error from type Text at index: 0, Invalid "
                   "velmora_core::models::returns::ItemCondition for return_item.condition: 'broken' - Matching "
                   "variant not found"}));

TEST_F(ReturnsTest, LenientColumnsReadAsAbsentOrDefault) {
    const Return r = make({{.order_item_id = line(1, "1.00"), .quantity = 1}});
    // Three forms that the store reads without an error are written in one go: an empty amount, an
    // empty note, and SQLite's own date form, which has no "T" and no offset.
    exec("UPDATE returns SET refund_amount = '', notes = '', created_at = '2024-03-01 10:15:00' WHERE id = '" +
         r.id.to_string() + "'");
    auto got = repo().get_return(r.id);
    ASSERT_TRUE(got && *got) << error_text(got);
    // An empty amount reads as no amount, while the empty note in the next check stays an empty
    // text and is not turned into an absent one.
    EXPECT_FALSE((*got)->refund_amount);
    EXPECT_EQ((*got)->notes, std::optional<std::string>(""));
    // A time stored without an offset is taken as UTC, so the clock time does not shift.
    EXPECT_EQ(velmora::core::format_rfc3339((*got)->created_at), "2024-03-01T10:15:00+00:00");
}

// ---- Updates and status steps --------------------------------------------------------------

TEST_F(ReturnsTest, UpdatesRaiseTheVersionAndAnUnknownIdWritesNothing) {
    const Return r = make({{.order_item_id = line(1, "1.00"), .quantity = 1}});
    // An update with no fields is still a write: the version goes from 1 to 2 while the status
    // stays as it was.
    auto same = repo().update_return(r.id, {});
    ASSERT_TRUE(same) << error_text(same);
    EXPECT_EQ(same->version, 2);
    EXPECT_EQ(same->status, ReturnStatus::Requested);
    // update_return sets the status directly, here from Requested to Inspecting, without passing
    // through the approval step.
    auto changed = repo().update_return(r.id, {.status = ReturnStatus::Inspecting,
                                               .refund_amount = *velmora::primitives::Decimal::parse("3.10"),
                                               .notes = "checked"});
    ASSERT_TRUE(changed) << error_text(changed);
    EXPECT_EQ(changed->version, 3);
    // The table holds one return, so no WHERE is needed. The text 3.10 keeps its trailing zero.
    EXPECT_EQ(value("SELECT refund_amount || '/' || notes FROM returns"), "3.10/checked");
    EXPECT_EQ(error_text(repo().update_return(kUnknown, {.notes = "x"})), "Return not found: " + kUnknown.to_string());
}

TEST_F(ReturnsTest, StepsFollowTheirStatusRules) {
    const Return r = make({{.order_item_id = line(1, "1.00"), .quantity = 1}});
    // Completion is refused from the requested status. The version checked next is still 1, so the
    // refused step wrote nothing.
    EXPECT_EQ(error_text(repo().complete_return(r.id)),
              "Operation not permitted: Return cannot be completed in status: requested");
    EXPECT_EQ(value("SELECT version FROM returns"), "1");
    // The status is moved by an update, because completion is accepted from Inspecting and the
    // test needs no other step to get there.
    ASSERT_TRUE(repo().update_return(r.id, {.status = ReturnStatus::Inspecting}));
    auto done = repo().complete_return(r.id);
    ASSERT_TRUE(done) << error_text(done);
    EXPECT_EQ(done->status, ReturnStatus::Completed);
    // Even a completed return can be cancelled.
    auto cancelled = repo().cancel_return(r.id);
    ASSERT_TRUE(cancelled && cancelled->status == ReturnStatus::Cancelled);
    auto again = repo().cancel_return(r.id);
    ASSERT_TRUE(again);
    // Cancelling a cancelled return is not skipped: it succeeds and writes again, which shows as
    // one more version.
    EXPECT_EQ(again->version, cancelled->version + 1);

    const Return other = make({{.order_item_id = line(1, "1.00"), .quantity = 1}});
    auto rejected = repo().reject_return(other.id, "worn");
    ASSERT_TRUE(rejected);
    // The text given with a rejection ends up in the return's notes.
    EXPECT_EQ(rejected->notes, std::optional<std::string>("worn"));
    // Each lambda has a type of its own, and a braced list in a range-for needs one common type.
    // The unary plus turns the lambdas, which capture nothing, into plain function pointers of the
    // same type.
    for (auto step : {+[](const ReturnRepository& repo) { return repo.approve_return(kUnknown); },
                      +[](const ReturnRepository& repo) { return repo.complete_return(kUnknown); },
                      +[](const ReturnRepository& repo) { return repo.cancel_return(kUnknown); }}) {
        EXPECT_EQ(error_text(step(repo())), "Return not found: " + kUnknown.to_string());
    }
}

// ---- Listing -------------------------------------------------------------------------------

TEST_F(ReturnsTest, TheCursorPagesWithoutRepeatsAcrossEqualTimes) {
    // Ten units leave room for the five returns of one unit each that follow.
    const Uuid l = line(10, "1.00");
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(make({{.order_item_id = l, .quantity = 1}}).id.to_string());
    // Three returns share one created_at text; the id breaks the tie.
    exec("UPDATE returns SET created_at = '2024-01-01T00:00:00+00:00'");
    // This has to run after the update that gives every row the same time. It lifts the first two
    // returns one day above the other three, leaving one group of two and one of three.
    exec("UPDATE returns SET created_at = '2024-01-02T00:00:00+00:00' WHERE id IN ('" + ids[0] + "', '" + ids[1] +
         "')");
    std::vector<std::string> seen;
    std::optional<velmora::core::ReturnCursor> cursor;
    // Five rows at two a page give 2, 2 and 1, and the fourth page is empty. The bound also ends
    // the loop if the cursor fails to advance. The offset of 10 is larger than the table, so
    // honouring it would cut the listing short after the first page.
    for (int page = 0; page < 4; ++page) {
        // With a cursor the offset is ignored.
        auto got = repo().list_returns(
            {.cursor = cursor, .limit = 2, .offset = cursor ? std::optional<std::uint32_t>(10) : std::nullopt});
        ASSERT_TRUE(got) << error_text(got);
        if (got->empty()) break;
        for (const Return& r : *got) seen.push_back(r.id.to_string());
        const Return& last = got->back();
        // The cursor marks the last row seen by its time and id together. The time is the text
        // read from the column, not a value formatted again from the parsed record.
        cursor = velmora::core::ReturnCursor{
            .created_at = value("SELECT created_at FROM returns WHERE id = '" + last.id.to_string() + "'"),
            .id = last.id.to_string()};
    }
    std::vector<std::string> expected = ids;
    // The listing runs from newest to oldest and, within one time, by descending id. Each group is
    // therefore sorted separately: the first two ids carry the later date and the remaining three
    // the earlier one.
    std::sort(expected.begin(), expected.begin() + 2, std::greater<>());
    std::sort(expected.begin() + 2, expected.end(), std::greater<>());
    EXPECT_EQ(seen, expected);

    EXPECT_TRUE(repo().list_returns({.limit = 0})->empty());
    // Without a cursor the offset counts: skipping four of five leaves one.
    EXPECT_EQ(repo().list_returns({.offset = 4})->size(), 1u);
    // Both bounds are the same instant, so the two returns stored at exactly that time are found
    // only if both ends are inclusive.
    auto bounded = repo().list_returns(
        {.from_date = *velmora::core::parse_rfc3339("2024-01-02T00:00:00+00:00"),
         .to_date = *velmora::core::parse_rfc3339("2024-01-02T00:00:00+00:00")});
    ASSERT_TRUE(bounded);
    EXPECT_EQ(bounded->size(), 2u);
    // Listed returns carry their items too, not just the columns of the return itself.
    EXPECT_EQ(bounded->front().items.size(), 1u);
}

TEST_F(ReturnsTest, CountLooksAtTheStatusAlone) {
    const Return r = make({{.order_item_id = line(2, "1.00"), .quantity = 1}});
    make({{.order_item_id = line(2, "1.00"), .quantity = 1}});
    ASSERT_TRUE(repo().approve_return(r.id));
    // No return belongs to this order, yet the count is 2: count_returns ignores the order filter
    // that it is given.
    EXPECT_EQ(*repo().count_returns({.order_id = kUnknown}), 2);
    EXPECT_EQ(*repo().count_returns({.status = ReturnStatus::Approved}), 1);
}

// ---- Batches -------------------------------------------------------------------------------

TEST_F(ReturnsTest, BatchesAcceptAThousandAndRefuseOneMore) {
    // One id repeated a thousand times is enough, because the limit counts entries and not
    // distinct ids. Neither the lookup nor the atomic delete treats an unknown id as an error.
    const std::vector<Uuid> thousand(1000, kUnknown);
    EXPECT_TRUE(repo().get_returns_by_ids(thousand));
    EXPECT_TRUE(repo().delete_returns_batch_atomic(thousand));
    const std::vector<Uuid> more(1001, kUnknown);
    const std::string refused = "Validation error: Batch size 1001 exceeds maximum of 1000";
    EXPECT_EQ(error_text(repo().get_returns_by_ids(more)), refused);
    EXPECT_EQ(error_text(repo().delete_returns_batch(more)), refused);
    EXPECT_EQ(error_text(repo().delete_returns_batch_atomic(more)), refused);
    // The requests are default-built and would fail on their own, so getting the size message
    // shows that the size is checked before the contents.
    EXPECT_EQ(error_text(repo().create_returns_batch(std::vector<CreateReturn>(1001))), refused);
    EXPECT_EQ(error_text(repo().create_returns_batch_atomic(std::vector<CreateReturn>(1001))), refused);
    EXPECT_EQ(error_text(repo().update_returns_batch(std::vector<std::pair<Uuid, UpdateReturn>>(1001))), refused);
    EXPECT_EQ(error_text(repo().update_returns_batch_atomic(std::vector<std::pair<Uuid, UpdateReturn>>(1001))),
              refused);
}

TEST_F(ReturnsTest, AtomicCreationStoresAllOrNothing) {
    const Uuid l = line(3, "4.00");
    struct Case {
        std::vector<CreateReturn> batch;
        // Left empty where the test asks just for a failure and does not fix its text.
        std::string error;
    };
    // Each batch has a first entry that could stand alone in at least the first two cases, so
    // "0/0" afterwards shows it was undone. In the second, the later request sees the 2 units
    // taken by the earlier one: 3 - 2 = 1. The third uses one key twice within a batch.
    const std::vector<Case> refused{
        {{request({{.order_item_id = l, .quantity = 1}}), request({{.order_item_id = l, .quantity = -1}})},
         "Validation error: Return item quantity must be positive, got -1"},
        {{request({{.order_item_id = l, .quantity = 2}}), request({{.order_item_id = l, .quantity = 2}})},
         "Validation error: Cannot return 2 of order item " + l.to_string() +
             ": only 1 remain returnable (3 ordered, 2 already returned)"},
        {{request({}, "k"), request({}, "k")}, ""},
    };
    for (const Case& c : refused) {
        auto r = repo().create_returns_batch_atomic(c.batch);
        EXPECT_FALSE(r);
        if (!c.error.empty()) {
            EXPECT_EQ(error_text(r), c.error);
        }
        EXPECT_EQ(count_rows(), "0/0");
    }
    // The atomic batch accepts a request without items and one for zero units, both of which
    // create_return refuses.
    auto stored = repo().create_returns_batch_atomic({request({}), request({{.order_item_id = l, .quantity = 0}})});
    ASSERT_TRUE(stored) << error_text(stored);
    ASSERT_EQ(stored->size(), 2u);
    // With no items the total is a bare "0". For zero units the price's scale survives: 0 x 4.00 =
    // 0.00.
    EXPECT_EQ((*stored)[0].refund_amount->to_string(), "0");
    EXPECT_EQ((*stored)[1].items.at(0).refund_amount.to_string(), "0.00");
    EXPECT_EQ((*stored)[1].customer_id, kCustomer);
}

TEST_F(ReturnsTest, PerItemAndAtomicUpdatesAndDeletes) {
    const Return a = make({{.order_item_id = line(1, "1.00"), .quantity = 1}});
    const Return b = make({{.order_item_id = line(1, "1.00"), .quantity = 1}});

    auto per_item = repo().create_returns_batch({CreateReturn{.order_id = kUnknown, .items = {{.quantity = 1}}},
                                                 request({})});
    // The call succeeds although both entries failed; the per-item form reports failures in its
    // result, each with its zero-based place in the input and a code.
    ASSERT_TRUE(per_item);
    ASSERT_EQ(per_item->failures.size(), 2u);
    EXPECT_EQ(per_item->failures[0].code, velmora::core::BatchErrorCode::NotFound);
    EXPECT_EQ(per_item->failures[1].index, 1u);
    EXPECT_EQ(per_item->failures[1].code, velmora::core::BatchErrorCode::Validation);

    // The same return is updated before and after a failing entry. The failure stops nothing, so
    // the versions go 1, 2, 3, and success_count counts entries and not distinct returns.
    auto updated = repo().update_returns_batch({{a.id, {.notes = "1"}}, {kUnknown, {}}, {a.id, {.notes = "2"}}});
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->success_count, 2u);
    EXPECT_EQ(updated->failures.at(0).id, std::optional<std::string>(kUnknown.to_string()));
    EXPECT_EQ(updated->successes.back().version, 3);

    EXPECT_EQ(error_text(repo().update_returns_batch_atomic({{b.id, {.notes = "x"}}, {kUnknown, {}}})),
              "Return not found: " + kUnknown.to_string());
    // The first entry was valid, but its note is gone with the failed batch. COALESCE makes the
    // NULL visible as text.
    EXPECT_EQ(value("SELECT COALESCE(notes, 'none') FROM returns WHERE id = '" + b.id.to_string() + "'"), "none");
    auto atomic = repo().update_returns_batch_atomic({{b.id, {.status = ReturnStatus::Received}}});
    ASSERT_TRUE(atomic) << error_text(atomic);
    // The atomic update leaves the version at 1, whereas update_return and the per-item batch
    // raise it with each write.
    EXPECT_EQ(atomic->at(0).version, 1);
    EXPECT_EQ(atomic->at(0).items.size(), 1u);

    auto deleted = repo().delete_returns_batch({a.id, kUnknown});
    ASSERT_TRUE(deleted);
    // Deleting an unknown id counts as a success, hence 2. The atomic form below likewise accepts
    // an unknown id and one given twice.
    EXPECT_EQ(deleted->success_count, 2u);
    ASSERT_TRUE(repo().delete_returns_batch_atomic({b.id, b.id, kUnknown}));
    EXPECT_EQ(count_rows(), "0/0");
}

// ---- Events --------------------------------------------------------------------------------

using velmora::testing::RecordingStore;

class ReturnEventsTest : public ReturnsTest {
protected:
    // The pool is ready once the parent set-up has run, so the backend is built after it, on the
    // same database that repo() uses. The hub and the fixture share the store, which lets the
    // tests read what was published.
    void SetUp() override {
        ReturnsTest::SetUp();
        backend_.emplace(pool_);
        store_ = std::make_shared<RecordingStore>();
        hub_ = events::make_event_hub({}, {.runtime = events::RuntimeChoice::Unavailable, .store = store_});
    }

    // Optional because it needs the pool, which does not exist yet when the fixture is
    // constructed.
    std::optional<velmora::db::SqliteBackend> backend_;
    std::shared_ptr<RecordingStore> store_;
    std::shared_ptr<events::EventHub> hub_;
};

TEST_F(ReturnEventsTest, RequestApproveAndRejectPublishInOrder) {
    // Of the four units the first request takes 1 + 1 and the second 1, so both fit on the one
    // line.
    const Uuid l = line(4, "1.00");
    auto r = velmora::db::request_return(*backend_, *hub_, request({{.order_item_id = l, .quantity = 1},
                                                                    {.order_item_id = l, .quantity = 1}}));
    ASSERT_TRUE(r) << error_text(r);
    auto approved = velmora::db::approve_return(*backend_, *hub_, r->id);
    ASSERT_TRUE(approved);
    auto other = velmora::db::request_return(*backend_, *hub_, request({{.order_item_id = l, .quantity = 1}}));
    ASSERT_TRUE(other);
    auto rejected = velmora::db::reject_return(*backend_, *hub_, other->id, "");
    ASSERT_TRUE(rejected);
    // Each approval or rejection publishes the general status change first and its own event
    // second, both stamped with the return's updated_at; a request is stamped with created_at. The
    // comparison covers order, count and contents at once.
    const std::vector<events::CommerceEvent> expected{
        events::ReturnRequested{.return_id = r->id, .order_id = kOrder, .customer_id = kCustomer,
                                .reason = events::ReturnReason::Defective, .item_count = 2,
                                .timestamp = r->created_at},
        events::ReturnStatusChanged{.return_id = r->id, .from_status = events::ReturnStatus::Requested,
                                    .to_status = events::ReturnStatus::Approved, .timestamp = approved->updated_at},
        events::ReturnApproved{.return_id = r->id, .order_id = kOrder, .timestamp = approved->updated_at},
        events::ReturnRequested{.return_id = other->id, .order_id = kOrder, .customer_id = kCustomer,
                                .reason = events::ReturnReason::Defective, .item_count = 1,
                                .timestamp = other->created_at},
        events::ReturnStatusChanged{.return_id = other->id, .from_status = events::ReturnStatus::Requested,
                                    .to_status = events::ReturnStatus::Rejected, .timestamp = rejected->updated_at},
        events::ReturnRejected{.return_id = other->id, .order_id = kOrder, .reason = "",
                               .timestamp = rejected->updated_at},
    };
    EXPECT_EQ(store_->events, expected);

    // A refused step and a refused request publish nothing.
    EXPECT_FALSE(velmora::db::approve_return(*backend_, *hub_, r->id));
    // Nine units exceed the four ordered, so the store refuses the request after the facade's own
    // checks have passed.
    EXPECT_FALSE(velmora::db::request_return(*backend_, *hub_, request({{.order_item_id = l, .quantity = 9}})));
    EXPECT_EQ(store_->events.size(), expected.size());
}

TEST_F(ReturnEventsTest, TheRequestIsCheckedBeforeTheStore) {
    struct Case {
        CreateReturn input;
        std::string error;
    };
    // The cases fix the order of the checks: the order id comes before the items, the presence of
    // items before the order lookup, and an item's id before its quantity. A bad second item is
    // found as well. The last request is well formed, so it reaches the store, which answers that
    // the order is missing.
    const std::vector<Case> cases{
        {CreateReturn{.order_id = Uuid::nil()}, "Invalid input: order_id - cannot be nil"},
        {CreateReturn{.order_id = kUnknown}, "Invalid input: items - cannot be empty"},
        {CreateReturn{.order_id = kUnknown, .items = {{.order_item_id = Uuid::nil(), .quantity = 0}}},
         "Invalid input: order_item_id - cannot be nil"},
        {CreateReturn{.order_id = kUnknown, .items = {{.order_item_id = kUnknown, .quantity = 1},
                                                       {.order_item_id = kUnknown, .quantity = 0}}},
         "Invalid input: quantity - must be positive"},
        {CreateReturn{.order_id = kUnknown, .items = {{.order_item_id = kUnknown, .quantity = 1}}},
         "Order not found: " + kUnknown.to_string()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_text(velmora::db::request_return(*backend_, *hub_, c.input)), c.error);
    }
    // Not one of the refused requests published an event, including the one that got as far as the
    // store.
    EXPECT_TRUE(store_->events.empty());
}

}  // namespace
