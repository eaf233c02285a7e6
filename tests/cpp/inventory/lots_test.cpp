// Tests of the lot store on real SQLite files: generated lot numbers, the stored-row reading, the
// creation record, availability for consumption and reservation, settlement, moves, splits and
// merges, quarantine, deletion, the expiry queries, certificates, the trace and the batches.
#include "db/repos/inventory/lots.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::CertificateType;
using velmora::core::CreateLot;
using velmora::core::Lot;
using velmora::core::LotStatus;
using velmora::core::LotTraceKind;
using velmora::core::LotTransaction;
using velmora::core::LotTransactionType;
using velmora::core::Timestamp;
using velmora::core::Uuid;
using velmora::db::LotRepository;
using velmora::primitives::Decimal;

// Turns a result into text whether it succeeded or failed, so an assertion that expects a
// particular error prints a readable mismatch when the call succeeds, and no error is read from a
// result that has none.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// The parse result is dereferenced without a check, so the text must be a valid decimal. The scale
// written here is kept: "2.50" prints back as "2.50", which is why the tests compare texts.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

const Uuid kOrder = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
const Uuid kWorkOrder = *Uuid::parse("1a2b3c4d-0000-4000-8000-000000000001");
const Uuid kPurchaseOrder = *Uuid::parse("1a2b3c4d-0000-4000-8000-000000000002");
// Stands for an id that matches no lot. Two tests plant a row under it themselves: a raw lot in
// the stored-row test and a raw reservation in the settlement test.
const Uuid kUnknown = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// ---- Generated lot numbers -------------------------------------------------------------------

struct LotNumberCase {
    std::string sku;
    std::string expected;
};

class LotNumberTest : public ::testing::TestWithParam<LotNumberCase> {};

// The clock and the UUID are passed in, which makes the number fully predictable: 1'700'000'000
// seconds and 123'000'000 nanoseconds become 1700000000123 milliseconds, and the last eight hex
// digits of the UUID give 0000beef.
TEST_P(LotNumberTest, TakesSixScalarsUpperCasedThenMillisecondsAndTheUuidTail) {
    const Timestamp now = *Timestamp::from_unix(1'700'000'000, 123'000'000);
    const Uuid nonce = *Uuid::parse("00000000-0000-4000-8000-00000000beef");
    EXPECT_EQ(velmora::core::generate_lot_number(GetParam().sku, now, nonce), GetParam().expected);
}

// The cut to six comes before the upper-casing and counts Unicode scalars, not bytes. "straße" is
// six scalars and grows to the seven letters of STRASSE, and of the seven scalars in "éèêëēėx"
// only the x is dropped. A short SKU is not padded, and an empty one leaves two hyphens in a row.
INSTANTIATE_TEST_SUITE_P(Skus, LotNumberTest,
                         ::testing::Values(LotNumberCase{"widget-blue-xl", "LOT-WIDGET-1700000000123-0000beef"},
                                           LotNumberCase{"ab", "LOT-AB-1700000000123-0000beef"},
                                           LotNumberCase{"", "LOT--1700000000123-0000beef"},
                                           LotNumberCase{"straße", "LOT-STRASSE-1700000000123-0000beef"},
                                           LotNumberCase{"ß", "LOT-SS-1700000000123-0000beef"},
                                           LotNumberCase{"éèêëēėx", "LOT-ÉÈÊËĒĖ-1700000000123-0000beef"}));

// The subtraction is not clamped: 10 - 3 - 2 gives 5, but 1 - 2 - 0 gives -1. Callers that need a
// floor of zero, as quarantine does, have to apply it themselves.
TEST(LotModel, AvailableIsRemainingLessReservedLessQuarantined) {
    Lot lot;
    lot.quantity_remaining = dec("10");
    lot.quantity_reserved = dec("3");
    lot.quantity_quarantined = dec("2");
    EXPECT_EQ(velmora::core::lot_available_quantity(lot)->to_string(), "5");
    lot.quantity_remaining = dec("1");
    lot.quantity_reserved = dec("2");
    lot.quantity_quarantined = dec("0");
    EXPECT_EQ(velmora::core::lot_available_quantity(lot)->to_string(), "-1");
}

// ---- The store -------------------------------------------------------------------------------

class LotsTest : public velmora::testing::RepositoryTest<LotRepository> {
protected:
    // The check is non-fatal because a helper that returns a value cannot use ASSERT. On failure
    // the test carries on with a default Lot, so the first reported error is the one to look at.
    Lot make(CreateLot in) {
        auto lot = repo().create_lot(std::move(in));
        EXPECT_TRUE(lot) << error_text(lot);
        return lot ? *lot : Lot{};
    }
    // The default SKU matters to the tests that compare "Insufficient stock for SKU FLOUR"
    // messages and to the SKU filter in the listing test.
    Lot make(std::string_view number, std::string_view quantity = "10", std::string sku = "FLOUR") {
        return make(CreateLot{.sku = std::move(sku), .lot_number = std::string(number), .quantity = dec(quantity)});
    }
    // Quantities planted straight into the row.
    Lot planted(std::string_view number, std::string_view remaining, std::string_view reserved,
                std::string_view quarantined, std::string_view status = "active") {
        // Created through the repository first, so the lot has its creation record in the journal
        // and starts with the given remaining quantity.
        const Lot lot = make(number, remaining);
        // Written with SQL to reach states directly, such as more reserved than remaining, without
        // going through reservations or quarantine and without adding journal rows.
        exec("UPDATE lots SET quantity_reserved = '" + std::string(reserved) + "', quantity_quarantined = '" +
             std::string(quarantined) + "', status = '" + std::string(status) + "' WHERE id = '" + lot.id.to_string() +
             "'");
        // This is the lot as it was before the UPDATE, so its reserved, quarantined and status
        // fields are not the planted ones. Use its id, and read the row again through stored() for
        // current values.
        return lot;
    }
    // There are two levels to check: the read itself can fail, and a successful read can still
    // hold no lot.
    Lot stored(const Uuid& id) {
        auto lot = repo().get_lot(id);
        EXPECT_TRUE(lot && *lot) << error_text(lot);
        return lot && *lot ? **lot : Lot{};
    }
    // Rows come newest first, so front() is the record of the latest operation and back() the
    // oldest one read. The limit of 100 is well above what a test here writes for one lot.
    std::vector<LotTransaction> journal(const Uuid& id) {
        auto rows = repo().get_lot_transactions(id, 100);
        EXPECT_TRUE(rows) << error_text(rows);
        return rows ? *rows : std::vector<LotTransaction>{};
    }
    // Returns text rather than a number, so it is compared with "1" and can be joined with other
    // counts.
    std::string count(const std::string& table) { return value("SELECT COUNT(*) FROM " + table); }
};

TEST_F(LotsTest, StoredRowsReadBackWithTheirDefaultsAndLenientStatusCase) {
    // Only the id, number and SKU are given, so the remaining columns take the defaults of the
    // schema.
    exec("INSERT INTO lots (id, lot_number, sku) VALUES ('" + kUnknown.to_string() + "', 'RAW', 'SKU')");
    // Empty text is not treated alike in each column: the supplier id, the cost and the expiration
    // date read back as absent, while supplier_lot keeps the empty string as a value.
    exec(
        "UPDATE lots SET status = 'QUARANTINE', supplier_id = '', cost_per_unit = '', expiration_date = '', "
        "supplier_lot = '' WHERE id = '" +
        kUnknown.to_string() + "'");
    const Lot lot = stored(kUnknown);
    EXPECT_EQ(lot.status, LotStatus::Quarantine);
    EXPECT_EQ(lot.quantity_produced.to_string(), "0");
    EXPECT_EQ(lot.quantity_quarantined.to_string(), "0");
    EXPECT_EQ(velmora::core::json::dump(lot.attributes), "{}");
    EXPECT_FALSE(lot.supplier_id || lot.cost_per_unit || lot.expiration_date);
    EXPECT_EQ(lot.supplier_lot, std::optional<std::string>(""));
    // The creation time comes from the column default, so it can only be checked loosely against
    // the test's own clock.
    EXPECT_LT(Timestamp::now() - lot.created_at, std::chrono::minutes(5));

    // Letter case is forgiven but surrounding space is not: 'QUARANTINE' was read above, while '
    // active' makes the whole read fail.
    exec("UPDATE lots SET status = ' active' WHERE id = '" + kUnknown.to_string() + "'");
    // The full message is compared, including the two spaces before "active" at its end: one
    // belongs to the message and one to the stored value.
    EXPECT_EQ(error_text(repo().get_lot(kUnknown)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::lot::LotStatus for lot.status: ' active' - Unknown lot status:  active");
}

TEST_F(LotsTest, CreatedLotCarriesItsNumberQuantitiesAndEmptyAttributes) {
    // No lot number is given, so one is generated from the SKU, whose first six characters make
    // WIDGET. Its time and UUID parts vary from run to run, hence the check of the prefix alone.
    auto lot = repo().create_lot({.sku = "widget-blue-xl", .quantity = dec("2.50")});
    ASSERT_TRUE(lot) << error_text(lot);
    EXPECT_TRUE(lot->lot_number.starts_with("LOT-WIDGET-")) << lot->lot_number;
    EXPECT_EQ(lot->quantity_remaining.to_string(), "2.50");
    EXPECT_EQ(lot->quantity_reserved.to_string(), "0");
    EXPECT_EQ(lot->created_at, lot->updated_at);
    // Reads the columns as raw text, which shows that the scale of 2.50 is also kept in the
    // database and that absent attributes are stored as an empty JSON object.
    EXPECT_EQ(value("SELECT attributes || '|' || quantity_produced || '|' || quantity_reserved FROM lots"),
              "{}|2.50|0");
    EXPECT_EQ(repo().get_lot_by_number(lot->lot_number)->value().id, lot->id);
    // A number that matches no lot is a successful call holding an empty optional, not a "Record
    // not found" error.
    auto other_case = repo().get_lot_by_number("lot-widget-x");
    ASSERT_TRUE(other_case);
    EXPECT_FALSE(*other_case);
}

// One origin of a lot: the ids given at creation and the reference type its creation record must
// then carry.
struct ReferenceCase {
    std::optional<Uuid> work_order;
    std::optional<Uuid> purchase_order;
    std::string reference_type;
};

class CreationRecordTest : public LotsTest, public ::testing::WithParamInterface<ReferenceCase> {};

// The work order wins when both ids are given, then the purchase order. With neither, the record
// refers to the lot itself, under the type "lot_creation".
TEST_P(CreationRecordTest, NamesTheWorkOrderElseThePurchaseOrderElseTheLot) {
    const Lot lot = make({.sku = "S",
                          .quantity = dec("4"),
                          .work_order_id = GetParam().work_order,
                          .purchase_order_id = GetParam().purchase_order,
                          .location_id = 7});
    const auto rows = journal(lot.id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].transaction_type, LotTransactionType::Received);
    EXPECT_EQ(rows[0].reference_type, GetParam().reference_type);
    // The nested value_or calls repeat the same precedence for the id, so the type and the id are
    // checked to come from the same source.
    EXPECT_EQ(rows[0].reference_id, GetParam().work_order.value_or(GetParam().purchase_order.value_or(lot.id)));
    EXPECT_EQ(rows[0].to_location_id, std::optional<std::int32_t>(7));
    // Creating a lot with a location also writes a location row that holds the full starting
    // quantity, which transfers later draw on.
    EXPECT_EQ(value("SELECT location_id || ':' || quantity FROM lot_locations"), "7:4");
}

INSTANTIATE_TEST_SUITE_P(Origins, CreationRecordTest,
                         ::testing::Values(ReferenceCase{kWorkOrder, kPurchaseOrder, "work_order"},
                                           ReferenceCase{std::nullopt, kPurchaseOrder, "purchase_order"},
                                           ReferenceCase{std::nullopt, std::nullopt, "lot_creation"}));

// A failed creation must be all or nothing: both counts stay at the one lot and the one creation
// record made by the first call.
TEST_F(LotsTest, ASecondLotWithTheSameNumberIsAConflictAndLeavesNothing) {
    make("L-1");
    EXPECT_EQ(error_text(repo().create_lot({.sku = "S", .lot_number = "L-1", .quantity = dec("1")})),
              "Conflict: UNIQUE constraint failed: lots.lot_number");
    EXPECT_EQ(count("lots"), "1");
    EXPECT_EQ(count("lot_transactions"), "1");
}

// Fields left out of the update keep their stored value: the second update gives only a status,
// and the note "n" from the first one survives it. No status transition is refused, so Consumed
// may go back to Active, and Consumed may be set while stock remains.
TEST_F(LotsTest, UpdateChangesOnlyWhatIsGivenAndAnyStatus) {
    const Lot lot = make("L-1");
    auto consumed = repo().update_lot(lot.id, {.status = LotStatus::Consumed, .notes = "n"});
    ASSERT_TRUE(consumed) << error_text(consumed);
    EXPECT_EQ(consumed->status, LotStatus::Consumed);
    auto active = repo().update_lot(lot.id, {.status = LotStatus::Active});
    ASSERT_TRUE(active);
    EXPECT_EQ(active->notes, std::optional<std::string>("n"));
    // The id is checked even when the update carries no changes.
    EXPECT_EQ(error_text(repo().update_lot(kUnknown, {})), "Record not found");
}

TEST_F(LotsTest, ListPagesNewestFirstAndHasRemainingComparesNumerically) {
    for (int i = 0; i < 3; ++i) make("L-" + std::to_string(i));
    // The value '0.00' is not the same text as '0', so a filter comparing texts would count this
    // lot as stock. Together with '-1' below it leaves L-2 as the only lot with something
    // remaining.
    exec("UPDATE lots SET quantity_remaining = '0.00' WHERE lot_number = 'L-0'");
    exec("UPDATE lots SET quantity_remaining = '-1' WHERE lot_number = 'L-1'");
    auto with_stock = repo().list_lots({.has_remaining = true});
    ASSERT_TRUE(with_stock);
    ASSERT_EQ(with_stock->size(), 1u);
    EXPECT_EQ(with_stock->front().lot_number, "L-2");
    // False means no filter rather than "only empty lots", so all three lots come back.
    EXPECT_EQ(repo().list_lots({.has_remaining = false})->size(), 3u);
    EXPECT_EQ(repo().list_lots({.limit = 1, .offset = 1})->size(), 1u);
    // No lot is called "nothing", yet the count is 3: the SKU narrows this count and the lot
    // number does not.
    EXPECT_EQ(*repo().count_lots({.sku = "FLOUR", .lot_number = "nothing"}), 3);
}

TEST_F(LotsTest, DeletionTakesALotWithOnlyItsCreationRecordAndRefusesMoreHistory) {
    const Lot plain = make("L-1");
    // A certificate does not count as history. It goes away with the lot instead of blocking the
    // deletion.
    ASSERT_TRUE(repo().add_certificate({.lot_id = plain.id}));
    // The streamed message runs the deletion a second time, but only when the assertion has
    // already failed.
    ASSERT_TRUE(repo().delete_lot(plain.id)) << error_text(repo().delete_lot(plain.id));
    // The three counts are texts joined together, so "000" means that each table is empty.
    EXPECT_EQ(count("lots") + count("lot_transactions") + count("lot_certificates"), "000");

    const Lot used = make("L-2");
    // One adjustment adds a second journal row beside the creation record, and that is enough to
    // refuse the deletion.
    ASSERT_TRUE(repo().adjust_lot_quantity({.lot_id = used.id, .quantity_change = dec("1"), .reason = "r"}));
    EXPECT_EQ(error_text(repo().delete_lot(used.id)), "Validation error: Cannot delete lot with transaction history");
    EXPECT_EQ(count("lots"), "1");
    // Deleting an id that does not exist succeeds, so repeating a deletion is harmless.
    EXPECT_TRUE(repo().delete_lot(kUnknown));
}

TEST_F(LotsTest, AdjustmentMayReachZeroButNotBelowAndKeepsTheStatus) {
    const Lot lot = planted("L-1", "10", "0", "0", "scrapped");
    // Taking -10 from 10 lands exactly on zero, which is allowed. Unlike a consumption that
    // empties a lot, the adjustment leaves the status alone, so the lot stays Scrapped. The
    // journal keeps the signed change and, having no outside document, refers to the lot itself.
    auto tx = repo().adjust_lot_quantity({.lot_id = lot.id, .quantity_change = dec("-10"), .reason = "count"});
    ASSERT_TRUE(tx) << error_text(tx);
    EXPECT_EQ(tx->quantity.to_string(), "-10");
    EXPECT_EQ(tx->reference_type, "manual_adjustment");
    EXPECT_EQ(tx->reference_id, lot.id);
    EXPECT_EQ(stored(lot.id).status, LotStatus::Scrapped);
    EXPECT_EQ(error_text(repo().adjust_lot_quantity({.lot_id = lot.id, .quantity_change = dec("-0.5"), .reason = "r"})),
              "Validation error: Cannot reduce quantity below zero");
    // Here a missing lot is a validation error, whereas update_lot and the quarantine calls answer
    // "Record not found".
    EXPECT_EQ(error_text(repo().adjust_lot_quantity({.lot_id = kUnknown, .quantity_change = dec("1"), .reason = "r"})),
              "Validation error: Lot not found");
}

TEST_F(LotsTest, ArithmeticBeyondTheDecimalRangeStoresNothing) {
    // This is 2^96 - 1, the largest value the decimal holds, so adding 1 overflows. The error has
    // to come before anything is written: the quantity stays as it was and the journal still has
    // only its creation record.
    const Lot lot = make("L-1", "79228162514264337593543950335");
    EXPECT_EQ(error_text(repo().adjust_lot_quantity({.lot_id = lot.id, .quantity_change = dec("1"), .reason = "r"})),
              "Database error: lot.quantity_remaining: decimal overflow");
    EXPECT_EQ(value("SELECT quantity_remaining FROM lots"), "79228162514264337593543950335");
    EXPECT_EQ(count("lot_transactions"), "1");
}

TEST_F(LotsTest, ConsumptionTakesAtMostWhatIsAvailableFromAnActiveLot) {
    // 10 remaining less 3 reserved less 2 quarantined leaves 5 to consume, so the request for 6
    // fails although 10 are still in the lot.
    const Lot lot = planted("L-1", "10", "3", "2");
    EXPECT_EQ(error_text(repo().consume_lot(
                  {.lot_id = lot.id, .quantity = dec("6"), .reference_type = "order", .reference_id = kOrder})),
              "Insufficient stock for SKU FLOUR: requested 6, available 5");
    auto tx = repo().consume_lot(
        {.lot_id = lot.id, .quantity = dec("5"), .reference_type = "order", .reference_id = kOrder, .location_id = 4});
    ASSERT_TRUE(tx) << error_text(tx);
    // Consumption is journalled as a negative quantity, while the request itself is positive.
    EXPECT_EQ(tx->quantity.to_string(), "-5");
    EXPECT_EQ(tx->from_location_id, std::optional<std::int32_t>(4));
    const Lot after = stored(lot.id);
    EXPECT_EQ(after.quantity_remaining.to_string(), "5");
    // The status follows what remains, not what is available: 5 remain, all of them reserved or
    // quarantined, so the lot is still Active.
    EXPECT_EQ(after.status, LotStatus::Active);
    // A negative consumption would add stock, so it is refused before availability is considered.
    EXPECT_EQ(error_text(repo().consume_lot(
                  {.lot_id = lot.id, .quantity = dec("-1"), .reference_type = "order", .reference_id = kOrder})),
              "Validation error: Quantity must not be negative");

    // Consuming all 10 brings the remaining quantity to zero, and that is what turns the status to
    // Consumed.
    const Lot whole = make("L-2");
    ASSERT_TRUE(repo().consume_lot(
        {.lot_id = whole.id, .quantity = dec("10"), .reference_type = "order", .reference_id = kOrder}));
    EXPECT_EQ(stored(whole.id).status, LotStatus::Consumed);

    // The status is checked as well as the quantity: a lot on hold refuses even a request for 0.
    // The message has the usual wording, so "requested 0, available 10" points to the status and
    // not to a shortage.
    const Lot held = planted("L-3", "10", "0", "0", "on_hold");
    EXPECT_EQ(error_text(repo().consume_lot(
                  {.lot_id = held.id, .quantity = dec("0"), .reference_type = "order", .reference_id = kOrder})),
              "Insufficient stock for SKU FLOUR: requested 0, available 10");
}

TEST_F(LotsTest, ReservationHoldsAvailableQuantityWithAnOptionalExpiry) {
    // 10 - 3 leaves 7 available, and the reservation below takes exactly that. The reserved
    // quantity rises to 10 while the remaining quantity does not move, since nothing has left the
    // lot yet.
    const Lot lot = planted("L-1", "10", "3", "0");
    auto id = repo().reserve_lot({.lot_id = lot.id,
                                  .quantity = dec("7"),
                                  .reference_type = "order",
                                  .reference_id = kOrder,
                                  .expires_in_seconds = 3600});
    ASSERT_TRUE(id) << error_text(id);
    EXPECT_EQ(stored(lot.id).quantity_reserved.to_string(), "10");
    EXPECT_EQ(stored(lot.id).quantity_remaining.to_string(), "10");
    const std::string where = " FROM lot_reservations WHERE id = '" + id->to_string() + "'";
    const Timestamp reserved_at = *velmora::core::parse_rfc3339(value("SELECT reserved_at" + where));
    const Timestamp expires_at = *velmora::core::parse_rfc3339(value("SELECT expires_at" + where));
    // The difference is exactly one hour, so both times must come from a single reading of the
    // clock. Two readings could differ by a fraction of a second and break the equality.
    EXPECT_EQ(expires_at - reserved_at, std::chrono::hours(1));
    EXPECT_EQ(error_text(repo().reserve_lot(
                  {.lot_id = lot.id, .quantity = dec("0.01"), .reference_type = "order", .reference_id = kOrder})),
              "Insufficient stock for SKU FLOUR: requested 0.01, available 0");

    // A lot with free stock, so the two refusals below come from the expiry and the sign of the
    // quantity and not from a shortage.
    const Lot other = make("L-2");
    EXPECT_EQ(error_text(repo().reserve_lot({.lot_id = other.id,
                                             .quantity = dec("1"),
                                             .reference_type = "order",
                                             .reference_id = kOrder,
                                             .expires_in_seconds = INT64_MAX})),
              "Validation error: expires_in_seconds is out of range");
    EXPECT_EQ(error_text(repo().reserve_lot(
                  {.lot_id = other.id, .quantity = dec("-1"), .reference_type = "order", .reference_id = kOrder})),
              "Validation error: Quantity must not be negative");
    // Only the first reservation was stored; the refused ones left no row behind.
    EXPECT_EQ(count("lot_reservations"), "1");
}

TEST_F(LotsTest, SettlementReleasesOrConsumesAnOpenReservationOnce) {
    const Lot lot = make("L-1", "10");
    // A negative expiry puts the end of the reservation in the past. It is accepted, and the
    // release below still works on a reservation that has already expired.
    auto first = repo().reserve_lot({.lot_id = lot.id,
                                     .quantity = dec("5"),
                                     .reference_type = "order",
                                     .reference_id = kOrder,
                                     .expires_in_seconds = -60});
    ASSERT_TRUE(first);
    // Reserved below what the reservation holds: the release clamps at zero.
    exec("UPDATE lots SET quantity_reserved = '2'");
    ASSERT_TRUE(repo().release_lot_reservation(*first)) << error_text(repo().release_lot_reservation(*first));
    EXPECT_EQ(value("SELECT quantity_reserved FROM lots"), "0");
    const auto rows = journal(lot.id);
    EXPECT_EQ(rows.front().transaction_type, LotTransactionType::Released);
    // The journal records the 5 that the reservation held, although the reserved quantity could
    // only drop from 2 to 0. The clamp affects the lot's column and not the record.
    EXPECT_EQ(rows.front().quantity.to_string(), "-5");
    EXPECT_EQ(rows.front().reason, std::optional<std::string>("Reservation released"));
    // A released reservation is closed for both operations. To a second release or a confirmation
    // it looks as if it did not exist, so its quantity cannot be given back or consumed twice.
    EXPECT_EQ(error_text(repo().release_lot_reservation(*first)), "Record not found");
    EXPECT_EQ(error_text(repo().confirm_lot_reservation(*first)), "Record not found");

    auto second = repo().reserve_lot(
        {.lot_id = lot.id, .quantity = dec("10"), .reference_type = "order", .reference_id = kOrder});
    ASSERT_TRUE(second);
    // Drops the stock below the 10 reserved, so the confirmation has to check what remains and not
    // rely on the reservation alone.
    exec("UPDATE lots SET quantity_remaining = '9'");
    EXPECT_EQ(error_text(repo().confirm_lot_reservation(*second)),
              "Insufficient stock for SKU FLOUR: requested 10, available 9");
    // The refused confirmation leaves the reservation open, so the same id can be confirmed once
    // stock is back. The first reservation is already released, so the one open row is the second.
    EXPECT_EQ(value("SELECT COUNT(*) FROM lot_reservations WHERE confirmed_at IS NULL AND released_at IS NULL"), "1");
    exec("UPDATE lots SET quantity_remaining = '10'");
    auto consumed = repo().confirm_lot_reservation(*second);
    ASSERT_TRUE(consumed) << error_text(consumed);
    EXPECT_EQ(consumed->transaction_type, LotTransactionType::Consumed);
    EXPECT_EQ(consumed->quantity.to_string(), "-10");
    // Confirming lowers both quantities by 10. If only the remaining quantity fell, the reserved
    // 10 would stay behind and later stock would look taken.
    EXPECT_EQ(value("SELECT quantity_remaining || '/' || quantity_reserved FROM lots"), "0/0");
    EXPECT_EQ(error_text(repo().release_lot_reservation(*second)), "Record not found");

    // Planted with SQL because the repository takes a typed Uuid and could not store this
    // reference id.
    exec("INSERT INTO lot_reservations (id, lot_id, quantity, reference_type, reference_id) VALUES ('" +
         kUnknown.to_string() + "', '" + lot.id.to_string() + "', '1', 'order', 'not-a-uuid')");
    // The reservation row is read in full before it is released, so a bad reference id stops the
    // release. Only the start of the message is compared, up to the quoted value.
    EXPECT_TRUE(error_text(repo().release_lot_reservation(kUnknown))
                    .starts_with("Database error: Conversion error from type Text at index: 0, Invalid UUID for "
                                 "lot_reservation.reference_id: 'not-a-uuid'"));
}

TEST_F(LotsTest, TransferMovesQuantityBetweenLocationRows) {
    // Location 1 starts with all 10, from the row written at creation.
    const Lot lot = make({.sku = "S", .quantity = dec("10"), .location_id = 1});
    // Zero is refused here, unlike in a split, where it passes the quantity check.
    EXPECT_EQ(error_text(repo().transfer_lot_quantity(
                  {.lot_id = lot.id, .from_location_id = 1, .to_location_id = 2, .quantity = dec("0")})),
              "Validation error: Transfer quantity must be positive");
    EXPECT_EQ(error_text(repo().transfer_lot_quantity(
                  {.lot_id = lot.id, .from_location_id = 9, .to_location_id = 2, .quantity = dec("1")})),
              "Validation error: Lot " + lot.id.to_string() + " has no quantity at source location 9");
    EXPECT_EQ(error_text(repo().transfer_lot_quantity(
                  {.lot_id = lot.id, .from_location_id = 1, .to_location_id = 2, .quantity = dec("11")})),
              "Validation error: Insufficient quantity at source location 1: requested 11, available 10");

    // Leaves 6 at location 1 and creates the row for location 2 with 4.
    ASSERT_TRUE(repo().transfer_lot_quantity(
        {.lot_id = lot.id, .from_location_id = 1, .to_location_id = 2, .quantity = dec("4")}));
    // A transfer onto the same location takes its 4 and puts them back: the quantity must end at
    // 4, not 0 or 8, and the move is still journalled.
    auto same = repo().transfer_lot_quantity(
        {.lot_id = lot.id, .from_location_id = 2, .to_location_id = 2, .quantity = dec("4"), .reason = "tidy"});
    ASSERT_TRUE(same) << error_text(same);
    EXPECT_EQ(same->transaction_type, LotTransactionType::Transferred);
    EXPECT_EQ(same->reference_type, "transfer");
    EXPECT_EQ(same->reference_id, lot.id);
    EXPECT_EQ(same->quantity.to_string(), "4");
    EXPECT_EQ(*repo().get_quantity_at_location(lot.id, 2), std::optional<Decimal>(dec("4")));
    ASSERT_TRUE(repo().transfer_lot_quantity(
        {.lot_id = lot.id, .from_location_id = 1, .to_location_id = 2, .quantity = dec("6")}));
    // An emptied location keeps its row at 0, which differs from location 3, where there is no row
    // and the answer is an empty optional. That is why two locations are listed below.
    EXPECT_EQ(repo().get_quantity_at_location(lot.id, 1)->value().to_string(), "0");
    EXPECT_EQ(repo().get_quantity_at_location(lot.id, 2)->value().to_string(), "10");
    EXPECT_FALSE(*repo().get_quantity_at_location(lot.id, 3));
    EXPECT_EQ(repo().get_lot_locations(lot.id)->size(), 2u);
    // Transfers change where the stock is, not how much the lot holds.
    EXPECT_EQ(stored(lot.id).quantity_remaining.to_string(), "10");
}

TEST_F(LotsTest, SplitCopiesTheParentIntoANewLotAndJournalsBothSides) {
    const Lot parent = planted("P", "10", "1", "0", "on_hold");
    // All 10 can be split off although 1 is reserved and the lot is on hold: the limit is what
    // remains, not what is available.
    auto child = repo().split_lot({.parent_lot_id = parent.id, .quantity = dec("10"), .notes = "half"});
    ASSERT_TRUE(child) << error_text(child);
    // With no number given, the child takes the parent's number and a suffix.
    EXPECT_EQ(child->lot_number, "P-SPLIT");
    EXPECT_EQ(child->status, LotStatus::OnHold);
    EXPECT_EQ(child->quantity_produced.to_string(), "10");
    // The parent's reservation of 1 stays with the parent; the child starts with nothing reserved.
    EXPECT_EQ(child->quantity_reserved.to_string(), "0");
    EXPECT_EQ(child->notes, std::optional<std::string>("Split from P: half"));
    const Lot after = stored(parent.id);
    EXPECT_EQ(after.quantity_remaining.to_string(), "0");
    // A parent emptied by a split keeps its status, whereas consuming or merging a lot down to
    // zero marks it Consumed.
    EXPECT_EQ(after.status, LotStatus::OnHold);
    const auto parent_side = journal(parent.id).front();
    EXPECT_EQ(parent_side.transaction_type, LotTransactionType::Split);
    EXPECT_EQ(parent_side.quantity.to_string(), "-10");
    // Each side's record names the other lot, so a split can be followed in both directions.
    EXPECT_EQ(parent_side.reference_id, child->id);
    const auto child_side = journal(child->id).front();
    EXPECT_EQ(child_side.transaction_type, LotTransactionType::Received);
    EXPECT_EQ(child_side.reference_id, parent.id);
    EXPECT_EQ(child_side.reason, std::optional<std::string>("Split from lot P"));

    // A split of 0 passes the quantity check and fails only because the number P-SPLIT is already
    // in use.
    EXPECT_EQ(error_text(repo().split_lot({.parent_lot_id = parent.id, .quantity = dec("0")})),
              "Conflict: UNIQUE constraint failed: lots.lot_number");
    // The quantity is checked before the child is inserted: the parent now has 0, so this reports
    // the shortage and not the number conflict.
    EXPECT_EQ(error_text(repo().split_lot({.parent_lot_id = parent.id, .quantity = dec("1")})),
              "Validation error: Insufficient quantity to split");
    EXPECT_EQ(error_text(repo().split_lot({.parent_lot_id = parent.id, .quantity = dec("-1")})),
              "Validation error: Quantity must not be negative");
    EXPECT_EQ(error_text(repo().split_lot({.parent_lot_id = kUnknown, .quantity = dec("1")})),
              "Validation error: Lot not found");
    EXPECT_EQ(count("lots"), "2");
}

TEST_F(LotsTest, MergeCombinesOneSkuIntoANewLotDatedFromTheFirstListed) {
    const Timestamp early = *velmora::core::parse_rfc3339("2024-01-01T00:00:00Z");
    const Timestamp late = *velmora::core::parse_rfc3339("2025-06-01T00:00:00Z");
    // The first lot listed has the later production date and is the only one with a cost, which
    // shows below whether the merge takes these from the first lot or works them out from all of
    // them.
    const Lot a = make(
        {.sku = "S", .lot_number = "A", .quantity = dec("2"), .production_date = late, .cost_per_unit = dec("1.25")});
    const Lot b = make({.sku = "S", .lot_number = "B", .quantity = dec("3"), .production_date = early});
    const Lot c = make({.sku = "S", .lot_number = "C", .quantity = dec("5")});
    const Lot other = make({.sku = "T", .lot_number = "T", .quantity = dec("1")});

    EXPECT_EQ(error_text(repo().merge_lots({.lot_ids = {a.id}})), "Validation error: Need at least 2 lots to merge");
    // A repeated id would have its quantity counted twice in the merged lot.
    EXPECT_EQ(error_text(repo().merge_lots({.lot_ids = {a.id, b.id, a.id}})),
              "Validation error: Lot " + a.id.to_string() + " listed more than once");
    EXPECT_EQ(error_text(repo().merge_lots({.lot_ids = {a.id, kUnknown}})),
              "Validation error: Lot " + kUnknown.to_string() + " not found");
    EXPECT_EQ(error_text(repo().merge_lots({.lot_ids = {a.id, other.id}})),
              "Validation error: Cannot merge lots with different SKUs");
    // The refused merges created no lot, so only the four sources exist.
    EXPECT_EQ(count("lots"), "4");

    auto merged = repo().merge_lots({.lot_ids = {a.id, b.id, c.id}, .new_lot_number = "M", .notes = "tidy"});
    ASSERT_TRUE(merged) << error_text(merged);
    // 2 + 3 + 5 gives 10, as both the produced and the remaining quantity of the new lot.
    EXPECT_EQ(merged->quantity_produced.to_string(), "10");
    EXPECT_EQ(merged->quantity_remaining.to_string(), "10");
    // The date comes from A, the first id given, and not from B, whose date is earlier. The order
    // of lot_ids therefore matters.
    EXPECT_EQ(merged->production_date, late);
    EXPECT_EQ(merged->cost_per_unit, std::optional<Decimal>(dec("1.25")));
    EXPECT_EQ(merged->notes, std::optional<std::string>("Merged lots: tidy"));
    std::vector<std::string> merged_out;
    // Each source gives up all it had, gets its own negative record and ends as Consumed.
    for (const Lot& source : {a, b, c}) {
        const auto row = journal(source.id).front();
        EXPECT_EQ(row.transaction_type, LotTransactionType::Merged);
        EXPECT_EQ(row.reason, std::optional<std::string>("Merged into lot M"));
        merged_out.push_back(row.quantity.to_string());
        EXPECT_EQ(stored(source.id).status, LotStatus::Consumed);
    }
    EXPECT_EQ(merged_out, (std::vector<std::string>{"-2", "-3", "-5"}));
    // The new lot's creation record can hold a single reference, and it is the first source. The
    // other sources are found through their own "Merged into lot M" records.
    EXPECT_EQ(journal(merged->id).front().reference_id, a.id);

    // The sources are already consumed and empty, yet merging them again is accepted, so neither
    // the status nor the quantity is a condition.
    auto unnamed = repo().merge_lots({.lot_ids = {a.id, b.id}});
    ASSERT_TRUE(unnamed) << error_text(unnamed);
    EXPECT_TRUE(unnamed->lot_number.starts_with("MERGED-")) << unnamed->lot_number;
    // The prefix "MERGED-" takes 7 characters, so the generated part is 14 long.
    EXPECT_EQ(unnamed->lot_number.size(), 21u);
}

TEST_F(LotsTest, QuarantineSetsAsideWhatIsAvailableAndReleaseGivesItBack) {
    // 100 - 20 reserved leaves 80 to set aside; the reserved part stays reserved and is not
    // quarantined.
    const Lot lot = planted("L-1", "100", "20", "0");
    auto held = repo().quarantine_lot(lot.id, "mould");
    ASSERT_TRUE(held) << error_text(held);
    EXPECT_EQ(held->status, LotStatus::Quarantine);
    EXPECT_EQ(held->quantity_quarantined.to_string(), "80");
    auto row = journal(lot.id).front();
    EXPECT_EQ(row.transaction_type, LotTransactionType::Quarantined);
    EXPECT_EQ(row.quantity.to_string(), "80");
    EXPECT_EQ(row.reference_type, "quarantine");
    EXPECT_EQ(row.reference_id, lot.id);
    EXPECT_EQ(row.reason, std::optional<std::string>("mould"));

    // Again with nothing newly available: what is quarantined stays quarantined.
    auto again = repo().quarantine_lot(lot.id, "still");
    ASSERT_TRUE(again);
    // Nothing is available now, as 100 - 20 - 80 is 0. The new amount is added to what is already
    // set aside, so the 80 must not be replaced by this 0.
    EXPECT_EQ(again->quantity_quarantined.to_string(), "80");
    EXPECT_EQ(journal(lot.id).front().quantity.to_string(), "0");
    auto released = repo().release_quarantine(lot.id);
    ASSERT_TRUE(released) << error_text(released);
    EXPECT_EQ(released->status, LotStatus::Active);
    EXPECT_EQ(released->quantity_quarantined.to_string(), "0");
    EXPECT_EQ(released->quantity_remaining.to_string(), "100");
    EXPECT_EQ(released->quantity_reserved.to_string(), "20");
    row = journal(lot.id).front();
    EXPECT_EQ(row.transaction_type, LotTransactionType::QuarantineReleased);
    // The release is journalled with the whole 80 that was set aside, as a positive quantity.
    EXPECT_EQ(row.quantity.to_string(), "80");
    EXPECT_EQ(row.reference_type, "quarantine_release");
    EXPECT_EQ(row.reason, std::optional<std::string>("Released from quarantine"));

    // Stock that arrives while quarantined joins what is set aside on the next quarantine.
    ASSERT_TRUE(repo().quarantine_lot(lot.id, "again"));
    // With the 80 set aside again, 105 - 20 - 80 leaves 5 newly available. The total becomes 85,
    // while the journal row holds just the added 5.
    exec("UPDATE lots SET quantity_remaining = '105'");
    EXPECT_EQ(repo().quarantine_lot(lot.id, "more")->quantity_quarantined.to_string(), "85");
    EXPECT_EQ(journal(lot.id).front().quantity.to_string(), "5");
    // A lot never quarantined, even a scrapped one, is released with a row of zero.
    const Lot scrapped = planted("L-2", "5", "0", "0", "scrapped");
    auto freed = repo().release_quarantine(scrapped.id);
    ASSERT_TRUE(freed);
    // The release sets Active whatever the status was before, so it also brings a scrapped lot
    // back.
    EXPECT_EQ(freed->status, LotStatus::Active);
    EXPECT_EQ(journal(scrapped.id).front().quantity.to_string(), "0");

    EXPECT_EQ(error_text(repo().quarantine_lot(kUnknown, "r")), "Record not found");
    EXPECT_EQ(error_text(repo().release_quarantine(kUnknown)), "Record not found");
}

// A lot reserved beyond what remains has nothing available: quarantine never sets aside a
// negative quantity, and its journal row says 0.
struct OverReservedCase {
    // Kept as text because the values go straight into the SQL and are compared with the printed
    // decimals.
    std::string remaining, reserved, quarantined;  // planted before the quarantine
    std::string set_aside, journal;                // quantity_quarantined after, the row's quantity
};

class QuarantineOverReservedTest : public LotsTest, public ::testing::WithParamInterface<OverReservedCase> {};

TEST_P(QuarantineOverReservedTest, SetsAsideWhatIsAvailableNeverBelowZero) {
    const OverReservedCase& c = GetParam();
    const Lot lot = planted("L-1", c.remaining, c.reserved, c.quarantined);
    auto held = repo().quarantine_lot(lot.id, "mould");
    ASSERT_TRUE(held) << error_text(held);
    EXPECT_EQ(held->status, LotStatus::Quarantine);
    EXPECT_EQ(held->quantity_quarantined.to_string(), c.set_aside);
    EXPECT_EQ(held->quantity_remaining.to_string(), c.remaining);
    EXPECT_EQ(held->quantity_reserved.to_string(), c.reserved);
    // Reads the column as well as the returned lot, so the two are known to agree.
    EXPECT_EQ(value("SELECT quantity_quarantined FROM lots WHERE id = '" + lot.id.to_string() + "'"), c.set_aside);
    const auto rows = journal(lot.id);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().transaction_type, LotTransactionType::Quarantined);
    EXPECT_EQ(rows.front().quantity.to_string(), c.journal);
    EXPECT_EQ(rows.front().reason, std::optional<std::string>("mould"));
}

// With 12 reserved of 10 the available quantity is -2 and counts as 0. With 3 already quarantined
// it is -5, and the 3 must stay as they are and not shrink. The last case is the ordinary one: 10
// - 4 gives 6.
INSTANTIATE_TEST_SUITE_P(Cases, QuarantineOverReservedTest,
                         ::testing::Values(OverReservedCase{"10", "12", "0", "0", "0"},
                                           OverReservedCase{"10", "10", "0", "0", "0"},
                                           OverReservedCase{"0", "0.5", "0", "0", "0"},
                                           OverReservedCase{"10", "12", "3", "3", "0"},
                                           OverReservedCase{"10", "4", "0", "6", "6"}));

TEST_F(LotsTest, ExpiryQueriesCompareInstantsOfActiveLots) {
    // One reading of the clock serves all the dates, so the lots keep fixed distances from each
    // other.
    const Timestamp now = Timestamp::now();
    auto in_days = [&](int days) { return now.plus_seconds(std::int64_t{days} * 86'400); };
    make({.sku = "S", .lot_number = "soon", .quantity = dec("1"), .expiration_date = in_days(10)});
    make({.sku = "S", .lot_number = "later", .quantity = dec("1"), .expiration_date = in_days(40)});
    make({.sku = "S", .lot_number = "gone", .quantity = dec("1"), .expiration_date = in_days(-7)});
    // Expired a minute ago, earlier on the current day in most runs: an instant, not a text of the day.
    make({.sku = "S", .lot_number = "just", .quantity = dec("1"), .expiration_date = now.plus_seconds(-60)});
    make({.sku = "S", .lot_number = "none", .quantity = dec("1")});
    // Five days ahead would fall inside the 30-day window, but quarantine takes the lot out of the
    // Active ones, so it must not be listed.
    const Lot held = make({.sku = "S", .lot_number = "held", .quantity = dec("1"), .expiration_date = in_days(5)});
    ASSERT_TRUE(repo().quarantine_lot(held.id, "r"));

    // Keeps the order of the query, so the comparisons check the order as well as the content. A
    // failed query also gives an empty list.
    auto numbers = [](const velmora::core::Result<std::vector<Lot>>& r) {
        std::vector<std::string> out;
        if (r)
            for (const Lot& lot : *r) out.push_back(lot.lot_number);
        return out;
    };
    // "later" is past the window, "gone" and "just" have already expired, and "none" has no date
    // to compare.
    EXPECT_EQ(numbers(repo().get_expiring_lots(30)), (std::vector<std::string>{"soon"}));
    EXPECT_EQ(numbers(repo().get_expiring_lots(0)), (std::vector<std::string>{}));
    // A negative window ends in the past and matches nothing, since expired lots are left out.
    // Even the smallest 32-bit value gives an empty list and not an error, while the largest one
    // is refused below.
    for (std::int32_t days : {-1, -740'000, INT32_MIN}) {
        EXPECT_EQ(numbers(repo().get_expiring_lots(days)), (std::vector<std::string>{})) << days;
    }
    // The lot that expired longest ago comes first.
    EXPECT_EQ(numbers(repo().get_expired_lots()), (std::vector<std::string>{"gone", "just"}));
    EXPECT_EQ(error_text(repo().get_expiring_lots(INT32_MAX)), "Validation error: days_ahead is out of range");
}

TEST_F(LotsTest, CertificatesReadBackAndFollowTheirLot) {
    const Lot lot = make("L-1");
    auto cert = repo().add_certificate(
        {.lot_id = lot.id, .certificate_type = CertificateType::TestReport, .certificate_number = "TR-1"});
    ASSERT_TRUE(cert) << error_text(cert);
    // A certificate without an issue date is stored as NULL, not as empty text.
    EXPECT_EQ(value("SELECT certificate_type || '|' || COALESCE(issued_at, 'NULL') FROM lot_certificates"),
              "test_report|NULL");
    // Upper case is accepted for the type, and an empty date reads as no date.
    exec("UPDATE lot_certificates SET certificate_type = 'COA', issued_at = ''");
    auto read = repo().get_certificates(lot.id);
    ASSERT_TRUE(read && read->size() == 1) << error_text(read);
    EXPECT_EQ(read->front().certificate_type, CertificateType::Coa);
    EXPECT_FALSE(read->front().issued_at);
    exec("UPDATE lot_certificates SET certificate_type = 'paper'");
    EXPECT_EQ(error_text(repo().get_certificates(lot.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::lot::CertificateType for lot_certificate.certificate_type: 'paper' - Matching "
              "variant not found");
    // The missing lot is noticed by the foreign key, and the failure is reported as a validation
    // error and not as a database error.
    EXPECT_EQ(error_text(repo().add_certificate({.lot_id = kUnknown})),
              "Validation error: FOREIGN KEY constraint failed");
    EXPECT_TRUE(repo().delete_certificate(kUnknown));
    ASSERT_TRUE(repo().delete_certificate(cert->id));
    EXPECT_EQ(count("lot_certificates"), "0");
}

TEST_F(LotsTest, JournalReadsNewestFirstUpToItsLimitAndRefusesUnknownTypes) {
    const Lot lot = make("L-1");
    // Adds 1, 2 and 3 in turn, so each quantity tells which adjustment a row belongs to. These
    // rows are written in quick succession, and the newest must still come first.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(repo().adjust_lot_quantity(
            {.lot_id = lot.id, .quantity_change = dec(std::to_string(i + 1)), .reason = "r"}));
    }
    EXPECT_TRUE(repo().get_lot_transactions(lot.id, 0)->empty());
    const auto two = *repo().get_lot_transactions(lot.id, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].quantity.to_string(), "3");
    EXPECT_EQ(two[1].quantity.to_string(), "2");
    // The type is read without regard to case. The next UPDATE has to match 'Received' with the
    // capital, since that is now the stored text.
    exec("UPDATE lot_transactions SET transaction_type = 'Received' WHERE transaction_type = 'received'");
    EXPECT_EQ(repo().get_lot_transactions(lot.id, 10)->back().transaction_type, LotTransactionType::Received);
    exec("UPDATE lot_transactions SET transaction_type = 'lot_creation' WHERE transaction_type = 'Received'");
    // One row with an unknown type fails the whole read; it is neither skipped nor given a
    // default.
    EXPECT_EQ(error_text(repo().get_lot_transactions(lot.id, 10)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::lot::LotTransactionType for lot_transaction.transaction_type: 'lot_creation' - "
              "Matching variant not found");
}

TEST_F(LotsTest, TraceListsTheOriginsAndTheConsumptionRows) {
    const Lot lot = make({.sku = "S", .quantity = dec("8"), .purchase_order_id = kPurchaseOrder});
    ASSERT_TRUE(repo().consume_lot(
        {.lot_id = lot.id, .quantity = dec("2"), .reference_type = "work_order", .reference_id = kWorkOrder}));
    // The capital in "Order" is deliberate test input: this reference type is traced as Other,
    // although the consumption itself accepts it.
    ASSERT_TRUE(repo().consume_lot(
        {.lot_id = lot.id, .quantity = dec("1"), .reference_type = "Order", .reference_id = kOrder}));
    auto trace = repo().trace_lot(lot.id);
    ASSERT_TRUE(trace) << error_text(trace);
    ASSERT_EQ(trace->origins.size(), 1u);
    EXPECT_EQ(trace->origins[0].kind, LotTraceKind::PurchaseOrder);
    EXPECT_EQ(trace->origins[0].reference_id, kPurchaseOrder);
    EXPECT_EQ(trace->origins[0].quantity.to_string(), "8");
    // The origin carries the time of the lot's creation.
    EXPECT_EQ(trace->origins[0].occurred_at, lot.created_at);
    ASSERT_EQ(trace->uses.size(), 2u);
    EXPECT_EQ(trace->uses[0].kind, LotTraceKind::WorkOrder);
    // The uses run from the oldest to the newest, the opposite of the journal, and keep the
    // negative sign of the consumption rows.
    EXPECT_EQ(trace->uses[0].quantity.to_string(), "-2");
    EXPECT_EQ(trace->uses[1].kind, LotTraceKind::Other);
    EXPECT_EQ(trace->uses[1].lot_number, lot.lot_number);
    EXPECT_EQ(error_text(repo().trace_lot(kUnknown)), "Record not found");
}

TEST_F(LotsTest, BatchesCreateEachItemOnItsOwnAndReadInTheOrderGiven) {
    // Takes the number that the second item of the batch will ask for.
    make("dup");
    auto batch = repo().create_lots_batch({{.sku = "S", .lot_number = "a", .quantity = dec("1")},
                                           {.sku = "S", .lot_number = "dup", .quantity = dec("1")},
                                           {.sku = "S", .lot_number = "b", .quantity = dec("1")}});
    // The batch as a whole succeeds although one item fails. The item after the failure is still
    // created, so the items do not share one all-or-nothing transaction.
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->successes.size(), 2u);
    ASSERT_EQ(batch->failures.size(), 1u);
    // The index is the zero-based position in the input, which is the way to find the failed item:
    // no lot was created, so there is no id to report.
    EXPECT_EQ(batch->failures[0].index, 1u);
    EXPECT_FALSE(batch->failures[0].id);
    EXPECT_EQ(batch->failure_count, 1u);
    EXPECT_EQ(batch->success_count, 2u);
    const Uuid a = batch->successes[0].id;
    const Uuid b = batch->successes[1].id;
    // The result follows the ids as given: the unknown one is dropped without an error and the
    // repeated one is returned twice, so four ids give b, a, b. Positions in the result therefore
    // need not match positions in the input.
    auto read = repo().get_lots_by_ids({b, kUnknown, a, b});
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 3u);
    EXPECT_EQ((*read)[0].id, b);
    EXPECT_EQ((*read)[1].id, a);
    EXPECT_TRUE(repo().get_lots_by_ids({})->empty());
    EXPECT_TRUE(repo().create_lots_batch({})->successes.empty());
    auto by_sku = repo().get_lots_by_sku("S");
    ASSERT_TRUE(by_sku);
    // Only a and b have this SKU. The existing "dup" lot was made with the default one, and the
    // batch item of that number was refused.
    EXPECT_EQ(by_sku->size(), 2u);
}

}  // namespace
