// Tests of the serial-number store on real SQLite files: the vocabularies and their readings,
// creation one by one, in bulk and in batches, the filter, deletion, status changes and
// reservations, the lifecycle guards, activation, and the details lookup across lots,
// warranties and product names.
#include "db/repos/inventory/serials.hpp"

#include <gtest/gtest.h>

#include "case_names.hpp"

#include <limits>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "db/repos/inventory/lots.hpp"
#include "db/repos/sales/warranties.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::SerialEventType;
using velmora::core::SerialNumber;
using velmora::core::SerialStatus;
using velmora::core::Timestamp;
using velmora::core::Uuid;
using velmora::db::SerialRepository;

// Lets one EXPECT_EQ check both that a call failed and why. A call that succeeds by mistake yields
// "<success>", which matches no expected message, so the mismatch shows up in the test output.
// Only the error is read, so it fits a Result of any type.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// Fixed ids shared by the tests. No row is created under them, so they also serve as references
// that name nothing: kUnknown for a missing unit or lot, and kOrder once as a warranty id without
// a warranty.
const Uuid kCustomer = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
const Uuid kOrder = *Uuid::parse("1a2b3c4d-0000-4000-8000-000000000001");
const Uuid kUnknown = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// ---- Vocabularies --------------------------------------------------------------------------

TEST(SerialModel, EveryStatusAndEventHasItsOwnWordThatReadsBack) {
    // The set holds each word once, so two statuses sharing a word would leave it smaller than the
    // number of values walked. The loop relies on the enumerators running without gaps from 0 to
    // Transferred; one added after Transferred is not reached until the bound is moved.
    std::set<std::string> statuses;
    for (int i = 0; i <= static_cast<int>(SerialStatus::Transferred); ++i) {
        const auto s = static_cast<SerialStatus>(i);
        statuses.insert(std::string(velmora::core::serial_status_text(s)));
        EXPECT_EQ(velmora::core::parse_serial_status(velmora::core::serial_status_text(s)), s);
    }
    EXPECT_EQ(statuses.size(), 13u);
    std::set<std::string> events;
    for (int i = 0; i <= static_cast<int>(SerialEventType::AttributeUpdated); ++i) {
        const auto e = static_cast<SerialEventType>(i);
        events.insert(std::string(velmora::core::serial_event_type_text(e)));
        EXPECT_EQ(velmora::core::parse_serial_event_type(velmora::core::serial_event_type_text(e)), e);
    }
    EXPECT_EQ(events.size(), 24u);
    // Parsing ignores case but wants the exact word: "quarantine" is refused here, although the
    // more lenient request reading below takes it as Quarantined.
    EXPECT_EQ(velmora::core::parse_serial_status("AVAILABLE"), SerialStatus::Available);
    EXPECT_FALSE(velmora::core::parse_serial_status("quarantine"));
    EXPECT_EQ(velmora::core::parse_serial_event_type("Status_Changed"), SerialEventType::StatusChanged);
    // A hyphen does not stand in for the underscore, which also matters for event types stored in
    // the history table.
    EXPECT_FALSE(velmora::core::parse_serial_event_type("status-changed"));
}

struct RequestCase {
    std::string text;
    SerialStatus status;
};

// Covers the reading that cannot fail: where parse_serial_status reports an unknown word, this one
// answers Available.
class RequestStatusTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestStatusTest, ReadsEightWordsAndTakesAnythingElseAsAvailable) {
    EXPECT_EQ(velmora::core::serial_status_from_request(GetParam().text), GetParam().status);
}

// The fallback cases show how narrow the reading is. "lost" becomes Available although
// SerialStatus has a Lost value, " sold" shows that blanks are not trimmed, and "solde" shows that
// the whole word must match, not just its beginning.
INSTANTIATE_TEST_SUITE_P(
    Words, RequestStatusTest,
    ::testing::Values(RequestCase{"SOLD", SerialStatus::Sold}, RequestCase{"quarantine", SerialStatus::Quarantined},
                      RequestCase{"Quarantined", SerialStatus::Quarantined},
                      RequestCase{"scrapped", SerialStatus::Scrapped}, RequestCase{"lost", SerialStatus::Available},
                      RequestCase{"in_service", SerialStatus::Available}, RequestCase{"", SerialStatus::Available},
                      RequestCase{" sold", SerialStatus::Available}, RequestCase{"solde", SerialStatus::Available}));

TEST(SerialModel, GeneratedSerialsAreTwelveUpperCaseHexDigitsFromTheUuidStart) {
    // The hyphen is skipped and the letters are raised: 4c1e07a2 and 9b3f together give the twelve
    // digits 4C1E07A29B3F.
    EXPECT_EQ(velmora::core::generate_serial_number(*Uuid::parse("4c1e07a2-9b3f-4d00-8000-000000000000")),
              "SN-4C1E07A29B3F");
    // Without an argument the digits differ from call to call, so only the shape can be checked.
    EXPECT_TRUE(std::regex_match(velmora::core::generate_serial_number(), std::regex("SN-[0-9A-F]{12}")));
}

// ---- The store -----------------------------------------------------------------------------

class SerialsTest : public velmora::testing::RepositoryTest<SerialRepository> {
protected:
    // Uses EXPECT because GoogleTest's ASSERT macros cannot be used in a function that returns a
    // value. After a failed creation the test is marked as failed but runs on with a
    // default-constructed unit, so later failures may only be consequences of this one.
    SerialNumber make(velmora::core::CreateSerialNumber in) {
        auto s = repo().create_serial(in);
        EXPECT_TRUE(s) << error_text(s);
        return s ? *s : SerialNumber{};
    }
    // Shorthand for tests where only the serial matters; the units all share the sku ROUTER.
    SerialNumber make(const char* serial) { return make({.sku = "ROUTER", .serial = std::string(serial)}); }
    // Writes the column directly, past the repository's guards. No history row is added and
    // reservations stay as they are, so tests can set up states where the status and the
    // reservation disagree.
    void set_status(const SerialNumber& s, SerialStatus status) {
        exec("UPDATE serial_numbers SET status = '" + std::string(velmora::core::serial_status_text(status)) +
             "' WHERE id = '" + s.id.to_string() + "'");
    }
    // Counts in the table itself and returns the number as text, so it is compared with strings
    // such as "0". It does not depend on the filtering or decoding done by get_serial_history.
    std::string history_of(const SerialNumber& s) {
        return value("SELECT COUNT(*) FROM serial_history WHERE serial_id = '" + s.id.to_string() + "'");
    }
    // Rows come back newest first, so front() is the entry left by the latest operation. Many
    // tests below rely on this order.
    std::vector<velmora::core::SerialHistoryEntry> history(const SerialNumber& s) {
        auto rows = repo().get_serial_history(s.id, {});
        EXPECT_TRUE(rows) << error_text(rows);
        return rows ? *rows : std::vector<velmora::core::SerialHistoryEntry>{};
    }
};

TEST_F(SerialsTest, CreationStoresTheSerialAsGivenAndNullAttributesWithoutHistory) {
    const SerialNumber generated = make({.sku = "ROUTER"});
    EXPECT_TRUE(std::regex_match(generated.serial, std::regex("SN-[0-9A-F]{12}")));
    EXPECT_EQ(generated.status, SerialStatus::Available);
    EXPECT_TRUE(generated.attributes.is_null());
    const SerialNumber with_object = make({.sku = "ROUTER",
                                           .serial = "my unit",
                                           .attributes = velmora::core::json::Value(velmora::core::json::Object{})});
    // Attributes left out are stored as the JSON text null, while an empty object stays {}. The
    // generated serial sorts first because SQLite compares bytes by default and "S" comes before
    // "m".
    EXPECT_EQ(
        value("SELECT group_concat(attributes, '|') FROM (SELECT attributes FROM serial_numbers ORDER BY serial)"),
        "null|{}");
    // Creating a single unit writes no history, unlike bulk creation, which adds a Created row for
    // each unit.
    EXPECT_EQ(history_of(generated), "0");
    // A repeated serial is a conflict whatever its sku, while a lot id that names no lot is a
    // validation error. The count of 2 afterwards shows that neither attempt left a row.
    EXPECT_EQ(error_text(repo().create_serial({.sku = "X", .serial = "my unit"})),
              "Conflict: UNIQUE constraint failed: serial_numbers.serial");
    EXPECT_EQ(error_text(repo().create_serial({.sku = "X", .serial = "other", .lot_id = kUnknown})),
              "Validation error: FOREIGN KEY constraint failed");
    EXPECT_EQ(value("SELECT COUNT(*) FROM serial_numbers"), "2");
    // The lookup is case-sensitive. The outer result is a success holding an empty optional, so a
    // missing serial is not an error.
    EXPECT_FALSE(*repo().get_serial_by_number("MY UNIT"));
    EXPECT_EQ(repo().get_serial_by_number("my unit")->value().id, with_object.id);
}

TEST_F(SerialsTest, StoredStatusesReadInAnyCaseAndABrokenOneFailsTheRow) {
    const SerialNumber s = make("S-1");
    // Puts the row in a form other than the usual one: an upper-case status and a time with a
    // space and no offset. Both must still be readable, and the time is taken as UTC.
    exec("UPDATE serial_numbers SET status = 'AVAILABLE', created_at = '2024-05-01 10:00:00'");
    auto read = repo().get_serial(s.id);
    ASSERT_TRUE(read && *read) << error_text(read);
    EXPECT_EQ((*read)->status, SerialStatus::Available);
    EXPECT_EQ((*read)->created_at, *velmora::core::parse_rfc3339("2024-05-01T10:00:00Z"));
    exec("UPDATE serial_numbers SET status = 'broken'");
    // An unknown stored status is reported as an error that names the field and the value, not
    // replaced by a default as in the request reading.
    EXPECT_EQ(error_text(repo().get_serial(s.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::serial::SerialStatus for serial.status: 'broken' - Unknown serial status: broken");
}

TEST_F(SerialsTest, BulkCreationNumbersUnitsWithCreatedRowsAllOrNothing) {
    // Numbering starts at 1 and is padded to six digits, so a count of 3 gives P-000001 to
    // P-000003.
    auto units = repo().create_serials_bulk({.sku = "ROUTER", .prefix = "P", .count = 3});
    ASSERT_TRUE(units) << error_text(units);
    ASSERT_EQ(units->size(), 3u);
    EXPECT_EQ((*units)[0].serial, "P-000001");
    EXPECT_EQ((*units)[2].serial, "P-000003");
    EXPECT_TRUE((*units)[0].attributes.is_null());
    const auto rows = history((*units)[0]);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].event_type, SerialEventType::Created);
    // A new unit has no earlier status, so the Created row carries Available on both sides.
    EXPECT_EQ(rows[0].from_status, SerialStatus::Available);
    EXPECT_EQ(rows[0].to_status, SerialStatus::Available);
    // The units handed back have null attributes while their rows hold {}, so reading a unit again
    // gives a different value from the one returned at creation.
    EXPECT_EQ(value("SELECT attributes FROM serial_numbers WHERE serial = 'P-000001'"), "{}");
    EXPECT_EQ(velmora::core::json::dump(repo().get_serial((*units)[0].id)->value().attributes), "{}");

    // Numbering does not carry on from earlier calls: the same prefix starts again at P-000001 and
    // collides with the first unit.
    EXPECT_EQ(error_text(repo().create_serials_bulk({.sku = "ROUTER", .prefix = "P", .count = 3})),
              "Conflict: UNIQUE constraint failed: serial_numbers.serial");
    EXPECT_EQ(error_text(repo().create_serials_bulk({.sku = "ROUTER", .prefix = "Q", .count = 2, .lot_id = kUnknown})),
              "Validation error: FOREIGN KEY constraint failed");
    // A negative count is not an error; it succeeds with an empty list.
    EXPECT_TRUE(repo().create_serials_bulk({.sku = "ROUTER", .count = -1})->empty());
    // The two counts are joined as text, not added: "33" means three units and three history rows.
    // The two refused calls therefore left nothing in either table.
    EXPECT_EQ(value("SELECT COUNT(*) FROM serial_numbers") + value("SELECT COUNT(*) FROM serial_history"), "33");
}

// Every unit of a bulk creation is written in one transaction and handed back at once: a count
// past the bound is refused before anything is made, and the store goes on working.
class BulkCountTest : public SerialsTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(BulkCountTest, ACountPastTheBoundIsRefusedAndNothingWritten) {
    EXPECT_EQ(error_text(repo().create_serials_bulk({.sku = "ROUTER", .prefix = "P", .count = GetParam()})),
              "Validation error: count must not exceed 100000");
    // Again two counts side by side: no units and no history rows.
    EXPECT_EQ(value("SELECT COUNT(*) FROM serial_numbers") + value("SELECT COUNT(*) FROM serial_history"), "00");
    EXPECT_EQ(repo().create_serials_bulk({.sku = "ROUTER", .prefix = "P", .count = 2})->back().serial, "P-000002");
}

// The first value is just past the bound, 100001. The second is the largest the count's type can
// hold, which would show a check that overflows or comes after the work has begun.
INSTANTIATE_TEST_SUITE_P(Counts, BulkCountTest,
                         ::testing::Values(velmora::core::kMaxBulkSerials + 1, std::numeric_limits<std::int32_t>::max()),
                         velmora::test::PrintedName());

// The bound itself is allowed. Its last number, 100000, fills the six-digit padding exactly, so
// every serial of the largest run has the same length.
TEST_F(SerialsTest, BulkCreationMakesTheLargestCount) {
    auto units = repo().create_serials_bulk({.sku = "ROUTER", .prefix = "P", .count = velmora::core::kMaxBulkSerials});
    ASSERT_TRUE(units) << error_text(units);
    ASSERT_EQ(units->size(), 100000u);
    EXPECT_EQ(units->back().serial, "P-100000");
    EXPECT_EQ(value("SELECT COUNT(*) FROM serial_history"), "100000");
}

TEST_F(SerialsTest, BatchCreatesEachItemOnItsOwn) {
    // The second item repeats "A" and fails, yet "B" after it is still created. The call as a
    // whole succeeds, and callers have to look at failures, where index is the zero-based place in
    // the input: 1 here.
    auto batch = repo().create_serials_batch(
        {{.sku = "R", .serial = "A"}, {.sku = "R", .serial = "A"}, {.sku = "R", .serial = "B"}});
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->success_count, 2u);
    ASSERT_EQ(batch->failures.size(), 1u);
    EXPECT_EQ(batch->failures[0].index, 1u);
    EXPECT_EQ(batch->failures[0].code, velmora::core::BatchErrorCode::Conflict);
    EXPECT_EQ(batch->total, 3u);
    // "a" finds nothing because case counts, and the repeated "A" yields its unit once, so four
    // requested numbers give two units.
    auto by_number = repo().get_serials_by_numbers({"A", "a", "B", "A"});
    ASSERT_TRUE(by_number);
    EXPECT_EQ(by_number->size(), 2u);
    // Unknown ids are left out without an error and repeated ones are returned once, so the result
    // can be shorter than the request and cannot be matched to it by position.
    EXPECT_EQ(repo().get_serials_by_ids({batch->successes[0].id, kUnknown, batch->successes[0].id})->size(), 1u);
    EXPECT_TRUE(repo().get_serials_by_ids({})->empty());
}

TEST_F(SerialsTest, FilterConditionsCombineAndAnEmptyStatusListMatchesNothing) {
    const SerialNumber a = make("SN-AAAA");
    make("SN-BBBB");
    make("XSN_1");
    // The id names no warranty. The filter looks only at the column of the unit, so that is enough
    // for the warranty conditions below.
    exec("UPDATE serial_numbers SET warranty_id = '" + kUnknown.to_string() + "' WHERE id = '" + a.id.to_string() +
         "'");
    // Returns -1 on an error, a value no expected count can equal, so a failed query never passes
    // for an empty result.
    auto count = [&](velmora::core::SerialNumberFilter f) {
        auto n = repo().count_serials(f);
        EXPECT_TRUE(n) << error_text(n);
        return n ? *n : -1;
    };
    EXPECT_EQ(count({}), 3);
    // The prefix ignores letter case, unlike the lookup by serial: "sn-" finds SN-AAAA and SN-BBBB
    // but not XSN_1.
    EXPECT_EQ(count({.serial_prefix = "sn-"}), 2);
    EXPECT_EQ(count({.serial_prefix = "_SN"}), 1);
    // An empty list is not the same as no list. Left out, statuses sets no condition; given but
    // empty, it matches nothing, even though the sku alone would match all three units.
    EXPECT_EQ(count({.sku = "ROUTER", .statuses = std::vector<SerialStatus>{}}), 0);
    EXPECT_EQ(count({.statuses = std::vector<SerialStatus>{SerialStatus::Sold, SerialStatus::Available}}), 3);
    // Conditions must all hold, so asking for a given warranty and for no warranty at once finds
    // nothing.
    EXPECT_EQ(count({.warranty_id = kUnknown, .has_warranty = false}), 0);
    EXPECT_EQ(count({.has_warranty = true, .limit = 1}), 1);
    EXPECT_EQ(repo().list_serials({.limit = 2})->size(), 2u);
    // A limit of 0 means no rows, not an unlimited listing.
    EXPECT_TRUE(repo().list_serials({.limit = 0})->empty());
}

TEST_F(SerialsTest, DeletionTakesOnlyAnUnusedAvailableUnit) {
    // A bulk unit already has its Created row. Deletion does not count that row as use and removes
    // it along with the unit, so both tables end up empty.
    auto bulk = repo().create_serials_bulk({.sku = "R", .prefix = "B", .count = 1});
    ASSERT_TRUE(bulk);
    ASSERT_TRUE(repo().delete_serial(bulk->front().id)) << error_text(repo().delete_serial(bulk->front().id));
    EXPECT_EQ(value("SELECT COUNT(*) FROM serial_numbers") + value("SELECT COUNT(*) FROM serial_history"), "00");

    const SerialNumber reserved = make("R-1");
    ASSERT_TRUE(repo().reserve_serial({.serial_id = reserved.id, .reference_type = "order", .reference_id = kOrder}));
    EXPECT_EQ(error_text(repo().delete_serial(reserved.id)),
              "Validation error: Can only delete serials with 'available' status");
    const SerialNumber changed = make("C-1");
    // Even a change from Available to Available adds a history row. The unit passes the status
    // check but is refused because of that row.
    ASSERT_TRUE(repo().change_serial_status({.serial_id = changed.id, .status = SerialStatus::Available}));
    EXPECT_EQ(error_text(repo().delete_serial(changed.id)),
              "Validation error: Cannot delete serial with transaction history");
    EXPECT_EQ(error_text(repo().delete_serial(kUnknown)), "Record not found");
    // R-1 and C-1 are still there: a refused deletion removes nothing.
    EXPECT_EQ(value("SELECT COUNT(*) FROM serial_numbers"), "2");
}

TEST_F(SerialsTest, StatusChangeKeepsLocationAndOwnerAndRecordsTheirOldValues) {
    const SerialNumber s = make({.sku = "R", .serial = "S", .current_location_id = 4});
    // Sets the owner without a WHERE clause, which is fine as the test has a single unit, and
    // without a history row that would mix with the one checked below.
    exec("UPDATE serial_numbers SET current_owner_id = '" + kCustomer.to_string() +
         "', current_owner_type = 'customer'");
    // The request names neither a location nor an owner, and leaving them out keeps what the unit
    // has.
    auto changed = repo().change_serial_status({.serial_id = s.id, .status = SerialStatus::Available});
    ASSERT_TRUE(changed) << error_text(changed);
    EXPECT_EQ(changed->current_location_id, std::optional<std::int32_t>(4));
    EXPECT_EQ(changed->current_owner_type, std::optional<std::string>("customer"));
    const auto row = history(s).front();
    EXPECT_EQ(row.event_type, SerialEventType::StatusChanged);
    EXPECT_EQ(row.from_status, row.to_status);
    // The from fields hold the unit's values before the change, and the to fields hold only what
    // the request gave. An empty to field here means that nothing was asked for, not that the
    // value was cleared.
    EXPECT_EQ(row.from_location_id, std::optional<std::int32_t>(4));
    EXPECT_FALSE(row.to_location_id);
    EXPECT_EQ(row.from_owner_id, std::optional<Uuid>(kCustomer));
    EXPECT_FALSE(row.to_owner_id);
    EXPECT_EQ(error_text(repo().change_serial_status({.serial_id = kUnknown})), "Record not found");
}

TEST_F(SerialsTest, AUnitHasAtMostOneActiveReservation) {
    const SerialNumber s = make("S");
    auto first = repo().reserve_serial({.serial_id = s.id,
                                        .reference_type = "order",
                                        .reference_id = kOrder,
                                        .reserved_by = "ann",
                                        .expires_in_seconds = 3600});
    ASSERT_TRUE(first) << error_text(first);
    // The expiry is counted from reserved_at, so 3600 seconds give exactly one hour with no drift
    // between two clock readings.
    EXPECT_EQ(*first->expires_at - first->reserved_at, std::chrono::hours(1));
    EXPECT_EQ(repo().get_serial(s.id)->value().status, SerialStatus::Reserved);
    EXPECT_EQ(history(s).front().performed_by, std::optional<std::string>("ann"));
    // The unit is both Reserved and actively held at this point. The message shows that the status
    // is checked before the reservation.
    EXPECT_EQ(error_text(repo().reserve_serial({.serial_id = s.id, .reference_type = "order", .reference_id = kOrder})),
              "Validation error: Serial is not available for reservation, current status: reserved");
    // Makes the status Available again while the first reservation stays active. Only then does
    // the call get past the status check and reach the check for an active reservation.
    set_status(s, SerialStatus::Available);
    EXPECT_EQ(error_text(repo().reserve_serial({.serial_id = s.id, .reference_type = "order", .reference_id = kOrder})),
              "Validation error: Serial already has an active reservation");
    // Once the hold has run out the unit can be reserved again.
    exec("UPDATE serial_reservations SET expires_at = '2000-01-01T00:00:00+00:00'");
    // Zero seconds is accepted and gives a hold that has run out at once. The next reservation
    // needs only the status put back, with no release.
    auto second = repo().reserve_serial(
        {.serial_id = s.id, .reference_type = "order", .reference_id = kOrder, .expires_in_seconds = 0});
    ASSERT_TRUE(second) << error_text(second);
    set_status(s, SerialStatus::Available);
    EXPECT_TRUE(repo().reserve_serial({.serial_id = s.id, .reference_type = "order", .reference_id = kOrder}));
    EXPECT_EQ(error_text(repo().reserve_serial({.serial_id = kUnknown, .reference_type = "o", .reference_id = kOrder})),
              "Record not found");
    const SerialNumber fresh = make("F");
    // The most negative value cannot be turned into a time. It must come back as a validation
    // error before the date arithmetic, and a fresh unit is used so that no earlier check refuses
    // the call first.
    EXPECT_EQ(error_text(repo().reserve_serial({.serial_id = fresh.id,
                                                .reference_type = "order",
                                                .reference_id = kOrder,
                                                .expires_in_seconds = INT64_MIN})),
              "Validation error: expires_in_seconds is out of range");
}

TEST_F(SerialsTest, SettlingAReservationIsFinalAndReleaseMakesTheUnitAvailable) {
    const SerialNumber s = make("S");
    auto r = repo().reserve_serial({.serial_id = s.id, .reference_type = "order", .reference_id = kOrder});
    ASSERT_TRUE(r);
    // Changes the status behind the reservation's back. Release still makes the unit Available and
    // records Reserved as the earlier status, so neither depends on the status stored at that
    // moment.
    set_status(s, SerialStatus::Sold);
    ASSERT_TRUE(repo().release_serial_reservation(r->id));
    EXPECT_EQ(repo().get_serial(s.id)->value().status, SerialStatus::Available);
    const auto row = history(s).front();
    EXPECT_EQ(row.event_type, SerialEventType::Released);
    EXPECT_EQ(row.from_status, SerialStatus::Reserved);
    // A released reservation can be neither released again nor confirmed; each call has its own
    // message.
    EXPECT_EQ(error_text(repo().release_serial_reservation(r->id)),
              "Validation error: Reservation is already released or confirmed");
    EXPECT_EQ(error_text(repo().confirm_serial_reservation(r->id)), "Validation error: Reservation has been released");

    auto held = repo().reserve_serial({.serial_id = s.id, .reference_type = "order", .reference_id = kOrder});
    ASSERT_TRUE(held);
    ASSERT_TRUE(repo().confirm_serial_reservation(held->id));
    // Keeps the first confirmation time. Confirming again succeeds, so a repeated call does no
    // harm, and the comparison shows that it does not move the time.
    const std::string stamp =
        value("SELECT confirmed_at FROM serial_reservations WHERE id = '" + held->id.to_string() + "'");
    ASSERT_TRUE(repo().confirm_serial_reservation(held->id));
    EXPECT_EQ(value("SELECT confirmed_at FROM serial_reservations WHERE id = '" + held->id.to_string() + "'"), stamp);
    // Confirming settles the reservation but does not change the unit, which stays Reserved.
    EXPECT_EQ(repo().get_serial(s.id)->value().status, SerialStatus::Reserved);
    EXPECT_EQ(error_text(repo().release_serial_reservation(held->id)),
              "Validation error: Reservation is already released or confirmed");
    EXPECT_EQ(error_text(repo().confirm_serial_reservation(kUnknown)), "Record not found");
}

class ScrapGuardTest : public SerialsTest, public ::testing::WithParamInterface<SerialStatus> {};

TEST_P(ScrapGuardTest, RefusesShippedSoldAndScrappedOnly) {
    const SerialNumber s = make("S");
    // Set directly in the table, so a unit starts without history and the count of "0" after a
    // refusal shows that the refused call wrote nothing.
    set_status(s, GetParam());
    auto scrapped = repo().scrap_serial(s.id, "");
    const bool refused =
        GetParam() == SerialStatus::Shipped || GetParam() == SerialStatus::Sold || GetParam() == SerialStatus::Scrapped;
    if (refused) {
        EXPECT_EQ(error_text(scrapped), "Validation error: Serial cannot be scrapped in current state");
        EXPECT_EQ(history_of(s), "0");
    } else {
        ASSERT_TRUE(scrapped) << error_text(scrapped);
        EXPECT_EQ(scrapped->status, SerialStatus::Scrapped);
        // The reason becomes the notes of the history row. An empty reason is kept as an empty
        // string and not turned into a missing value.
        EXPECT_EQ(history(s).front().notes, std::optional<std::string>(""));
    }
}

// Besides the three refused statuses, it runs through six that may be scrapped, among them units
// that are reserved, lost or transferred.
INSTANTIATE_TEST_SUITE_P(Statuses, ScrapGuardTest,
                         ::testing::Values(SerialStatus::Available, SerialStatus::Reserved, SerialStatus::Quarantined,
                                           SerialStatus::InProduction, SerialStatus::Lost, SerialStatus::Transferred,
                                           SerialStatus::Shipped, SerialStatus::Sold, SerialStatus::Scrapped));

TEST_F(SerialsTest, LifecycleStepsMoveTheUnitAndLeaveOneHistoryRowEach) {
    const SerialNumber s = make("S");
    // Only a quarantined unit can be released from quarantine. The refusal leaves no history row,
    // which the total of eight at the end depends on.
    EXPECT_EQ(error_text(repo().release_serial_quarantine(s.id)), "Validation error: Serial is not quarantined");
    EXPECT_EQ(history_of(s), "0");

    auto moved = repo().move_serial({.serial_id = s.id, .to_location_id = 9});
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->current_location_id, std::optional<std::int32_t>(9));
    EXPECT_FALSE(history(s).front().from_location_id);

    // A sale without an order is allowed, and its history row then has no reference type; the
    // resale below passes an order and gets "order".
    auto sold = repo().sell_serial(s.id, kCustomer, std::nullopt);
    ASSERT_TRUE(sold) << error_text(sold);
    EXPECT_EQ(sold->current_owner_type, std::optional<std::string>("customer"));
    EXPECT_TRUE(sold->sold_at);
    EXPECT_FALSE(history(s).front().reference_type);
    EXPECT_EQ(repo().list_serials_by_customer(kCustomer)->size(), 1u);
    // A unit that is already sold can be sold again: selling has no guard on the status, and the
    // new row shows Sold as the earlier one.
    auto resold = repo().sell_serial(s.id, kCustomer, kOrder);
    ASSERT_TRUE(resold);
    EXPECT_EQ(history(s).front().from_status, SerialStatus::Sold);
    EXPECT_EQ(history(s).front().reference_type, std::optional<std::string>("order"));

    // A return clears the owner from the unit, so the history row is where the former customer can
    // still be found.
    auto returned = repo().return_serial(s.id, kOrder);
    ASSERT_TRUE(returned);
    EXPECT_FALSE(returned->current_owner_id || returned->current_owner_type);
    EXPECT_EQ(history(s).front().from_owner_id, std::optional<Uuid>(kCustomer));

    ASSERT_TRUE(repo().quarantine_serial(s.id, "smell"));
    // Quarantining twice is allowed too and adds a second row, this time with Quarantined as the
    // earlier status.
    auto again = repo().quarantine_serial(s.id, "still");
    ASSERT_TRUE(again);
    EXPECT_EQ(history(s).front().from_status, SerialStatus::Quarantined);
    auto released = repo().release_serial_quarantine(s.id);
    ASSERT_TRUE(released);
    EXPECT_EQ(released->status, SerialStatus::Available);

    auto transferred =
        repo().transfer_serial_ownership({.serial_id = s.id, .to_owner_id = kOrder, .to_owner_type = "dealer"});
    ASSERT_TRUE(transferred);
    EXPECT_EQ(transferred->status, SerialStatus::Transferred);
    // One row for each successful step: the move, two sales, the return, two quarantines, the
    // release and the transfer make eight. Shipping an unknown unit then adds none.
    EXPECT_EQ(history_of(s), "8");
    EXPECT_EQ(error_text(repo().ship_serial(kUnknown, kOrder)), "Record not found");
    EXPECT_EQ(history_of(s), "8");
}

TEST_F(SerialsTest, ASecondActivationKeepsTheFirstTimeButAddsAHistoryRow) {
    const SerialNumber s = make("S");
    auto first = repo().activate_serial(s.id);
    ASSERT_TRUE(first) << error_text(first);
    ASSERT_TRUE(first->activated_at);
    auto second = repo().activate_serial(s.id);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->activated_at, first->activated_at);
    // The unchanged updated_at shows that a second activation leaves the unit's values alone; the
    // history row is its only trace.
    EXPECT_EQ(second->updated_at, first->updated_at);
    EXPECT_EQ(history_of(s), "2");
    EXPECT_EQ(history(s).front().event_type, SerialEventType::Activated);
    EXPECT_EQ(error_text(repo().activate_serial(kUnknown)), "Record not found");
}

TEST_F(SerialsTest, HistoryFiltersByTypeAndInclusiveDates) {
    const SerialNumber s = make("S");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(repo().move_serial({.serial_id = s.id, .to_location_id = i}));
    ASSERT_TRUE(repo().ship_serial(s.id, kOrder));
    const auto all = history(s);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all.front().event_type, SerialEventType::Shipped);
    EXPECT_EQ(repo().get_serial_history(s.id, {.event_type = SerialEventType::LocationChanged})->size(), 3u);
    EXPECT_EQ(repo().get_serial_history(s.id, {.reference_type = std::string("shipment")})->size(), 1u);
    // Newest first, the rows are the shipment and the moves to 2, 1 and 0, so index 2 is the move
    // to 1. With both bounds set to its time, one row is found only if both ends are inclusive and
    // no other row has the same time.
    const Timestamp middle = all[2].created_at;
    EXPECT_EQ(repo().get_serial_history(s.id, {.from_date = middle, .to_date = middle})->size(), 1u);
    EXPECT_TRUE(repo().get_serial_history(s.id, {.limit = 0})->empty());
    // There are four rows, so an offset of 4 lies just past the last one and gives an empty list,
    // not an error.
    EXPECT_TRUE(repo().get_serial_history(s.id, {.offset = 4})->empty());
    // Stores a spelling with a hyphen that the event type reading refuses. A row that cannot be
    // read makes the whole listing fail; it is not skipped.
    exec("UPDATE serial_history SET event_type = 'location-changed' WHERE event_type = 'location_changed'");
    EXPECT_TRUE(error_text(repo().get_serial_history(s.id, {})).ends_with("Matching variant not found"));
}

TEST_F(SerialsTest, DetailsGatherTheLotTheWarrantyTheProductNameAndTenNewestRows) {
    // Both repositories share the fixture's pool, so the lots and warranties they create are
    // visible to the serial store.
    velmora::db::LotRepository lots(pool_);
    velmora::db::WarrantyRepository warranties(pool_);
    auto by_number =
        lots.create_lot({.sku = "ROUTER", .lot_number = "L-7", .quantity = *velmora::primitives::Decimal::parse("5")});
    ASSERT_TRUE(by_number);
    auto cover = warranties.create_warranty({.customer_id = kCustomer, .duration_months = 12});
    ASSERT_TRUE(cover) << error_text(cover);
    auto by_id =
        lots.create_lot({.sku = "ROUTER", .lot_number = "L-8", .quantity = *velmora::primitives::Decimal::parse("5")});
    ASSERT_TRUE(by_id);
    const SerialNumber s = make({.sku = "ROUTER", .serial = "S", .lot_number = "L-7"});
    // The unit now names L-7 by number and L-8 by id. The details must show L-8, because the id
    // goes before the number.
    ASSERT_TRUE(repo().update_serial(s.id, {.lot_id = by_id->id, .warranty_id = cover->id}));
    EXPECT_EQ(repo().get_serial_details("S")->value().lot->id, by_id->id);
    // A lot id that names no lot falls back to the lot number.
    exec("PRAGMA foreign_keys = OFF");
    // With foreign keys enforced this write would be refused, as creation with an unknown lot is,
    // so they are switched off first.
    exec("UPDATE serial_numbers SET lot_id = '" + kUnknown.to_string() + "'");
    // The name is found through the variant that has the unit's sku and comes from its product:
    // "Home Router", not the variant's own name "Blue".
    exec("INSERT INTO products (id, name, slug) VALUES ('p1', 'Home Router', 'home-router')");
    exec("INSERT INTO product_variants (id, product_id, sku, name, price) VALUES ('v1', 'p1', 'ROUTER', 'Blue', '1')");
    // Twelve moves are more than the details carry. The ten newest are kept, so the first entry is
    // the last move, to location 11.
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(repo().move_serial({.serial_id = s.id, .to_location_id = i}));

    auto details = repo().get_serial_details("S");
    ASSERT_TRUE(details && *details) << error_text(details);
    const auto& d = **details;
    ASSERT_TRUE(d.lot);
    EXPECT_EQ(d.lot->id, by_number->id);
    ASSERT_TRUE(d.warranty);
    EXPECT_EQ(d.warranty->warranty_type, "standard");
    EXPECT_EQ(d.warranty->end_date, cover->end_date);
    EXPECT_TRUE(d.warranty->is_valid);
    EXPECT_EQ(d.product_name, std::optional<std::string>("Home Router"));
    ASSERT_EQ(d.history.size(), 10u);
    EXPECT_EQ(d.history.front().to_location_id, std::optional<std::int32_t>(11));

    // An active warranty whose end has passed is no longer valid.
    ASSERT_TRUE(warranties.update_warranty(cover->id, {.end_date = Timestamp::now().plus_seconds(-60)}));
    EXPECT_FALSE(repo().get_serial_details("S")->value().warranty->is_valid);
    // Now nothing the unit points to can be found: the warranty id and the lot number name no row,
    // the lot id is still unknown, and the sku loses its variant. The details still succeed, with
    // those parts left empty.
    exec("UPDATE serial_numbers SET warranty_id = '" + kOrder.to_string() + "', lot_number = 'none'");
    exec("DELETE FROM product_variants");
    const auto bare = repo().get_serial_details("S")->value();
    EXPECT_FALSE(bare.warranty || bare.lot || bare.product_name);
    EXPECT_FALSE(*repo().get_serial_details("s"));
}

TEST_F(SerialsTest, ValidationAndAvailableUnitsAnswerFromTheStoredRows) {
    const SerialNumber old = make("OLD");
    make("NEW");
    // Validation only asks whether the serial exists, so even a scrapped unit is valid. Callers
    // must look at the status to learn whether it can be used.
    ASSERT_TRUE(repo().scrap_serial(old.id, "r"));
    auto v = repo().validate_serial("OLD");
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->valid);
    EXPECT_EQ(v->status, std::optional<SerialStatus>(SerialStatus::Scrapped));
    // An unknown serial is an ordinary answer with valid set to false and a message, not an error.
    auto missing = repo().validate_serial("nope");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->valid);
    EXPECT_EQ(missing->message, std::optional<std::string>("Serial number not found"));
    auto available = repo().get_available_serials("ROUTER", 10);
    ASSERT_TRUE(available);
    ASSERT_EQ(available->size(), 1u);
    EXPECT_EQ(available->front().serial, "NEW");
    EXPECT_TRUE(repo().get_available_serials("ROUTER", 0)->empty());
    // A plain update sets only the given field. It moves a scrapped unit to Sold without any
    // lifecycle guard, sets no sold_at and adds no history, so the one row is still that of the
    // scrapping. sell_serial is the call that records a sale.
    auto updated = repo().update_serial(old.id, {.status = SerialStatus::Sold});
    ASSERT_TRUE(updated);
    EXPECT_FALSE(updated->sold_at);
    EXPECT_EQ(history_of(old), "1");
    EXPECT_EQ(error_text(repo().update_serial(kUnknown, {})), "Record not found");
}

}  // namespace
