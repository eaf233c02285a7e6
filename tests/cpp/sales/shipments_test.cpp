// Tests of the shipment model (enumeration texts, numbers, tracking links) and of the shipment
// store on real SQLite files: creation defaults and its single transaction, reading stored rows
// with the exact texts of their failures, lookups and uncapped pages, updates with the link
// derived afresh, the status changes, items and events, and the two families of batches.
#include "db/repos/sales/shipments.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/models/sales/shipment.hpp"
#include "db/pool.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::AddShipmentEvent;
using velmora::core::BatchErrorCode;
using velmora::core::CreateShipment;
using velmora::core::CreateShipmentItem;
using velmora::core::Shipment;
using velmora::core::ShipmentFilter;
using velmora::core::ShipmentStatus;
using velmora::core::ShippingCarrier;
using velmora::core::ShippingMethod;
using velmora::core::Timestamp;
using velmora::core::UpdateShipment;
using velmora::core::Uuid;
using velmora::db::Connection;
using velmora::db::ShipmentRepository;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::primitives::Decimal;
using velmora::testing::TempDir;

// This is for results of the repository, whose errors give message(). The fixture's own SQL goes
// through a connection whose errors are read with text() instead.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// Success without a value: the lookup found nothing and nothing failed.
bool is_none(const velmora::core::Result<std::optional<Shipment>>& r) { return r && !*r; }

// The parse result is dereferenced without a check, so this is for literals and ids known to be
// well formed.
Uuid uuid(const char* text) { return *Uuid::parse(text); }

// No order row is stored under this id. The shipment tests work all the same, because the store
// does not look the order up.
const Uuid kOrder = uuid("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
// No shipment is stored under this id. Some tests also use it as a product or order item
// reference, which is likewise not looked up.
const Uuid kUnknown = uuid("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// ---- Model --------------------------------------------------------------------------------------

TEST(ShipmentEnums, TextFormsRoundTripAndAliasesParse) {
    // The loop runs over the numeric values from 0 to OnHold. A status added after OnHold is
    // covered only if this bound moves with it; the same holds for the last carrier and the last
    // method below.
    for (int i = 0; i <= static_cast<int>(ShipmentStatus::OnHold); ++i) {
        const auto s = static_cast<ShipmentStatus>(i);
        // Parsing gives an optional, so a text that is not recognised compares unequal to `s` and
        // fails here, just as a wrong value would.
        EXPECT_EQ(velmora::core::parse_shipment_status(velmora::core::shipment_status_text(s)), s);
    }
    for (int i = 0; i <= static_cast<int>(ShippingCarrier::LaserShip); ++i) {
        const auto c = static_cast<ShippingCarrier>(i);
        EXPECT_EQ(velmora::core::parse_shipping_carrier(velmora::core::shipping_carrier_text(c)), c);
    }
    for (int i = 0; i <= static_cast<int>(ShippingMethod::Freight); ++i) {
        const auto m = static_cast<ShippingMethod>(i);
        EXPECT_EQ(velmora::core::parse_shipping_method(velmora::core::shipping_method_text(m)), m);
    }
    EXPECT_EQ(velmora::core::shipment_status_text(ShipmentStatus::ReadyToShip), "ready_to_ship");
    // The carrier is written with an underscore, "fed_ex", although the usual spelling "fedex"
    // also parses, as checked below. Reading accepts more forms than writing produces.
    EXPECT_EQ(velmora::core::shipping_carrier_text(ShippingCarrier::FedEx), "fed_ex");
    EXPECT_EQ(velmora::core::shipping_method_text(ShippingMethod::SameDay), "same_day");

    using velmora::core::parse_shipment_status;
    // The words run together, the one-l "canceled" and capitals are read as well as the written
    // form. None of these is what the text functions give back.
    EXPECT_EQ(parse_shipment_status("readytoship"), ShipmentStatus::ReadyToShip);
    EXPECT_EQ(parse_shipment_status("intransit"), ShipmentStatus::InTransit);
    EXPECT_EQ(parse_shipment_status("outfordelivery"), ShipmentStatus::OutForDelivery);
    EXPECT_EQ(parse_shipment_status("canceled"), ShipmentStatus::Cancelled);
    EXPECT_EQ(parse_shipment_status("CANCELLED"), ShipmentStatus::Cancelled);
    EXPECT_EQ(parse_shipment_status("onhold"), ShipmentStatus::OnHold);
    EXPECT_EQ(velmora::core::parse_shipping_carrier("fedex"), ShippingCarrier::FedEx);
    EXPECT_EQ(velmora::core::parse_shipping_carrier("OnTrac"), ShippingCarrier::OnTrac);
    EXPECT_EQ(velmora::core::parse_shipping_carrier("lasership"), ShippingCarrier::LaserShip);
    EXPECT_EQ(velmora::core::parse_shipping_method("twoday"), ShippingMethod::TwoDay);
    EXPECT_EQ(velmora::core::parse_shipping_method("SameDay"), ShippingMethod::SameDay);

    // Every text goes to all three parsers, so no parser may accept a foreign word either.
    // Hyphens, inner blanks, blanks at either end, a shortened word and the empty text are
    // refused: the input is not trimmed and prefixes do not match.
    for (const char* bad : {"fed-ex", "two day", " pending", "pending ", "cancel", ""}) {
        EXPECT_FALSE(velmora::core::parse_shipment_status(bad)) << bad;
        EXPECT_FALSE(velmora::core::parse_shipping_carrier(bad)) << bad;
        EXPECT_FALSE(velmora::core::parse_shipping_method(bad)) << bad;
    }
}

TEST(ShipmentNumber, IsPrefixUtcStampAndEightRandomHexDigits) {
    // The quarter second is there to show that the stamp is cut to whole seconds: 12:30:45.25
    // becomes 123045. The last part is the first eight hex digits of the UUID in capitals.
    const Timestamp at = *Timestamp::from_unix(1714566645, 250'000'000);  // 2024-05-01T12:30:45.25Z
    EXPECT_EQ(velmora::core::format_shipment_number(at, uuid("a1b2c3d4-0000-4000-8000-000000000000")),
              "SHP-20240501123045-A1B2C3D4");

    const std::regex pattern("SHP-[0-9]{14}-[0-9A-F]{8}");
    const std::string a = velmora::core::generate_shipment_number();
    const std::string b = velmora::core::generate_shipment_number();
    // The length is 4 for "SHP-", 14 for the stamp, 1 for the dash and 8 for the digits: 27.
    EXPECT_EQ(a.size(), 27u);
    EXPECT_TRUE(std::regex_match(a, pattern)) << a;
    EXPECT_TRUE(std::regex_match(b, pattern)) << b;
    // Position 19 is where the eight digits start (4 + 14 + 1). Two numbers made within one second
    // share their stamp, so only this tail can be expected to differ.
    EXPECT_NE(a.substr(19), b.substr(19));
}

struct LinkCase {
    ShippingCarrier carrier;
    // The number as a caller would give it, not yet encoded.
    const char* number;
    const char* link;
};

// The link is computed from its two arguments alone, so this fixture needs no database.
class TrackingLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(TrackingLinks, AreTheCarrierPageWithTheNumberEncoded) {
    const LinkCase& c = GetParam();
    // The expected link is wrapped in an optional, so a missing link fails the comparison instead
    // of being dereferenced.
    EXPECT_EQ(velmora::core::tracking_url_for(c.carrier, c.number), std::optional<std::string>(c.link));
}

// The plain cases fix each carrier's address; the empty number still gets one, ending right after
// the "=". Encoding works byte by byte: "&" becomes %26, and the two UTF-8 bytes of "\xC3\xA9"
// become %C3%A9. In a path, as for LaserShip, dots stay but each slash turns into %2F.
INSTANTIATE_TEST_SUITE_P(
    Carriers, TrackingLinks,
    ::testing::Values(
        LinkCase{ShippingCarrier::Ups, "1Z999", "https://www.ups.com/track?tracknum=1Z999"},
        LinkCase{ShippingCarrier::FedEx, "123", "https://www.fedex.com/apps/fedextrack/?tracknumbers=123"},
        LinkCase{ShippingCarrier::Usps, "94001", "https://tools.usps.com/go/TrackConfirmAction?tLabels=94001"},
        LinkCase{ShippingCarrier::Dhl, "JD01",
                 "https://www.dhl.com/us-en/home/tracking/tracking-express.html?submit=1&tracking-id=JD01"},
        LinkCase{ShippingCarrier::OnTrac, "C100", "https://www.ontrac.com/tracking/?number=C100"},
        LinkCase{ShippingCarrier::LaserShip, "ABC", "https://www.lasership.com/track/ABC"},
        LinkCase{ShippingCarrier::Ups, "", "https://www.ups.com/track?tracknum="},
        // Unreserved characters stay; anything that could end the value or start a new query
        // parameter, path segment or fragment is encoded.
        LinkCase{ShippingCarrier::Ups, "a-b.c_d~e", "https://www.ups.com/track?tracknum=a-b.c_d~e"},
        LinkCase{ShippingCarrier::Ups, "1&evil=1#x", "https://www.ups.com/track?tracknum=1%26evil%3D1%23x"},
        LinkCase{ShippingCarrier::LaserShip, "../a b/?q%", "https://www.lasership.com/track/..%2Fa%20b%2F%3Fq%25"},
        LinkCase{ShippingCarrier::Dhl, "\xC3\xA9", "https://www.dhl.com/us-en/home/tracking/tracking-express.html"
                                                   "?submit=1&tracking-id=%C3%A9"}));

TEST(TrackingLinksOther, HasNoLink) {
    // This carrier has no page of its own, so the result is absent whatever the number, unlike the
    // bare link that the other carriers give for an empty one.
    EXPECT_FALSE(velmora::core::tracking_url_for(ShippingCarrier::Other, "1Z999"));
    EXPECT_FALSE(velmora::core::tracking_url_for(ShippingCarrier::Other, ""));
}

// ---- Store --------------------------------------------------------------------------------------

class ShipmentsTest : public ::testing::Test {
protected:
    // The pool is opened first and the repository built on it. `raw_` is a separate connection to
    // the same file, with which the tests look at and alter rows without going through the code
    // under test.
    void SetUp() override {
        pool_ = velmora::testing::open_or_fail(velmora::testing::test_config(dir_.file("shipments.db"), 3));
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs on an
        // unopened database.
        ASSERT_TRUE(pool_.valid());
        repo_.emplace(pool_);
        auto raw = Connection::open(dir_.file("shipments.db"));
        ASSERT_TRUE(raw) << raw.error().text();
        raw_ = std::move(*raw);
        // The pool's connections and this one lock the same file. With a timeout of 5000 ms this
        // one waits for a lock to clear instead of failing at once.
        ASSERT_TRUE(raw_.set_busy_timeout(5000));
    }

    const ShipmentRepository& repo() { return *repo_; }

    // The first column of the first row as text ("NULL" for NULL), or the failure's text.
    std::string value(const std::string& sql) {
        // NULL is turned into the word "NULL" so that it can be told from an empty text.
        auto r = raw_.query_row(sql, {}, [](const Statement& st) -> SqlResult<std::string> {
            if (st.column_is_null(0)) return std::string("NULL");
            return std::string(st.column_text(0));
        });
        // A failed query comes back as its error text, so it shows up in the caller's comparison
        // and does not stop the test.
        return r ? *r : r.error().text();
    }
    // ASSERT_TRUE returns from this helper alone; after a failed statement the test is marked as
    // failed but goes on.
    void exec(const std::string& sql) { ASSERT_TRUE(raw_.exec(sql)) << sql << ": " << raw_.error_message(); }
    // `col` is pasted into the SELECT, so it may be any SQL expression over the row. Tests use
    // this to check several columns in one text; a NULL in a || chain makes the whole result NULL,
    // hence the IFNULL calls.
    std::string column(const Shipment& s, const std::string& col) {
        return value("SELECT " + col + " FROM shipments WHERE id = '" + s.id.to_string() + "'");
    }

    // Sets just the order, the recipient and the address; whatever else a test needs it adds to
    // the returned value.
    static CreateShipment input(std::string recipient = "Ada") {
        return CreateShipment{.order_id = kOrder, .recipient_name = std::move(recipient),
                              .shipping_address = "1 Main St"};
    }
    // A failure is recorded and a default Shipment returned, because ASSERT_TRUE cannot be used in
    // a function that returns a value.
    Shipment create(CreateShipment in = input()) {
        auto s = repo().create(std::move(in));
        EXPECT_TRUE(s) << error_text(s);
        return s ? *s : Shipment{};
    }
    Shipment with_carrier(ShippingCarrier carrier, std::optional<std::string> number) {
        CreateShipment in = input();
        in.carrier = carrier;
        in.tracking_number = std::move(number);
        return create(std::move(in));
    }
    // Both an error and an absent shipment count as failures here, so this is for ids that the
    // test has stored. Tests that expect an absent one or an error call repo().get() directly.
    Shipment get(const Uuid& id) {
        auto s = repo().get(id);
        EXPECT_TRUE(s && *s) << error_text(s);
        return s && *s ? **s : Shipment{};
    }

    // A row whose id is `id` and whose other columns are valid, for the row reading tests.
    void insert_row(const std::string& id, const std::string& created_at = "2024-05-01T12:00:00+00:00") {
        // The columns left out take the table's defaults. The number is built from the id, so rows
        // with different ids have different numbers, and both times are the same text.
        exec("INSERT INTO shipments (id, shipment_number, order_id, recipient_name, shipping_address, created_at, "
             "updated_at) VALUES ('" + id + "', 'N-" + id + "', '" + kOrder.to_string() + "', 'R', 'A', '" +
             created_at + "', '" + created_at + "')");
    }

    // Members are destroyed in reverse order, so the raw connection, the repository and the pool
    // go before the directory that holds their file. Keep this one first.
    TempDir dir_;
    velmora::db::ConnectionPool pool_;
    // Optional because it is built from the pool, which SetUp opens.
    std::optional<ShipmentRepository> repo_;
    Connection raw_;
};

TEST_F(ShipmentsTest, CreateAppliesTheDefaultsAndGetReadsTheSameRecord) {
    // The input names no carrier, method, number, items or signature, so what is checked here
    // comes from the store's defaults.
    const Shipment s = create();
    EXPECT_EQ(s.status, ShipmentStatus::Pending);
    EXPECT_EQ(s.carrier, ShippingCarrier::Other);
    EXPECT_EQ(s.shipping_method, ShippingMethod::Standard);
    EXPECT_FALSE(s.tracking_number);
    EXPECT_FALSE(s.tracking_url);
    EXPECT_FALSE(s.signature_required);
    EXPECT_FALSE(s.shipped_at);
    EXPECT_FALSE(s.delivered_at);
    EXPECT_TRUE(s.items.empty());
    EXPECT_TRUE(s.events.empty());
    EXPECT_EQ(s.version, 1);
    // Both times are the same instant, which later tests use as the base for seeing whether
    // updated_at moved.
    EXPECT_EQ(s.created_at, s.updated_at);
    EXPECT_EQ(s.order_id, kOrder);  // no order has it: it is not looked up
    EXPECT_EQ(column(s, "status || ' ' || carrier || ' ' || shipping_method || ' ' || signature_required"),
              "pending other standard 0");
    EXPECT_EQ(column(s, "shipment_number"), s.shipment_number);
    // The whole record is compared, so the times must survive being written as text and read back
    // without losing precision.
    EXPECT_EQ(get(s.id), s);
}

TEST_F(ShipmentsTest, CreateDerivesTheLinkOnlyForACarrierWithANumber) {
    EXPECT_EQ(with_carrier(ShippingCarrier::Ups, "1Z999").tracking_url,
              std::optional<std::string>("https://www.ups.com/track?tracknum=1Z999"));
    // The number is kept even though no link can be made from it.
    const Shipment other = with_carrier(ShippingCarrier::Other, "1Z999");
    EXPECT_EQ(column(other, "tracking_number || '|' || IFNULL(tracking_url, 'NULL')"), "1Z999|NULL");
    // The reverse case: a carrier that has a page but no number. No link is stored, which differs
    // from an empty number.
    const Shipment no_number = with_carrier(ShippingCarrier::Dhl, std::nullopt);
    EXPECT_EQ(column(no_number, "IFNULL(tracking_number, 'NULL') || '|' || IFNULL(tracking_url, 'NULL')"),
              "NULL|NULL");
}

TEST_F(ShipmentsTest, CreateStoresEveryFieldAndItsItems) {
    // Several values are unusual on purpose: an empty phone, a negative insurance amount, and
    // quantities of 0 and -2. All are stored as given, so the store makes no range checks on them.
    CreateShipment in = input();
    in.shipping_method = ShippingMethod::Overnight;
    in.recipient_email = "ada@example.com";
    in.recipient_phone = "";
    in.weight_kg = *Decimal::parse("2.50");
    in.dimensions = "10x20x30";
    in.shipping_cost = *Decimal::parse("12.00");
    in.insurance_amount = *Decimal::parse("-1");
    in.signature_required = true;
    // Half a second is added so that the fraction has to survive; the column below shows it as
    // .500.
    in.estimated_delivery = *Timestamp::from_unix(1714566645, 500'000'000);
    in.notes = "fragile";
    const Uuid product = Uuid::new_v4();
    in.items = std::vector<CreateShipmentItem>{{.product_id = product, .sku = "A", .name = "Apple", .quantity = 3},
                                               {.order_item_id = kUnknown, .sku = "B", .name = "", .quantity = 0},
                                               {.sku = "C", .name = "Cherry", .quantity = -2}};
    const Shipment s = create(std::move(in));
    ASSERT_EQ(s.items.size(), 3u);
    EXPECT_NE(s.items[0].id, s.items[1].id);
    EXPECT_NE(s.items[1].id, s.items[2].id);
    // The items take the shipment's creation time for both of their own times, so a shipment and
    // its first items share one instant.
    for (const auto& item : s.items) {
        EXPECT_EQ(item.shipment_id, s.id);
        EXPECT_EQ(item.created_at, s.created_at);
        EXPECT_EQ(item.updated_at, s.created_at);
    }
    // The amounts keep the scale they were given, 2.50 and 12.00, and the flag is stored as 1.
    EXPECT_EQ(column(s, "weight_kg || ' ' || shipping_cost || ' ' || insurance_amount || ' ' || signature_required"),
              "2.50 12.00 -1 1");
    EXPECT_EQ(column(s, "estimated_delivery"), "2024-05-01T12:30:45.500+00:00");
    EXPECT_EQ(value("SELECT COUNT(*) FROM shipment_items WHERE shipment_id = '" + s.id.to_string() + "'"), "3");
    EXPECT_EQ(get(s.id), s);  // items come back in storage order, here the input order

    // Leaving the items out is valid and writes no item rows.
    const Shipment bare = create();
    EXPECT_EQ(value("SELECT COUNT(*) FROM shipment_items WHERE shipment_id = '" + bare.id.to_string() + "'"), "0");
}

TEST_F(ShipmentsTest, AFailingItemLeavesNothingAndIsReportedRaw) {
    // The trigger refuses one particular item, so the failure comes after the shipment and the
    // "ok" item have already been written. This is what makes the empty tables below a proof that
    // creation is one transaction.
    exec("CREATE TRIGGER refuse_item BEFORE INSERT ON shipment_items WHEN NEW.sku = 'bad' "
         "BEGIN SELECT RAISE(ABORT, 'bad item'); END");
    CreateShipment in = input();
    in.items = std::vector<CreateShipmentItem>{{.sku = "ok", .name = "a"}, {.sku = "bad", .name = "b"}};
    auto s = repo().create(std::move(in));
    // A constraint-class failure is still a DatabaseError: the shipment store maps nothing.
    EXPECT_EQ(error_text(s), "Database error: bad item");
    EXPECT_EQ(value("SELECT COUNT(*) FROM shipments"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM shipment_items"), "0");
}

TEST_F(ShipmentsTest, GetOfAnUnknownIdIsNone) {
    // An unknown id is a success that holds nothing, not an error. ASSERT_TRUE covers the outer
    // result and EXPECT_FALSE the optional inside it.
    auto s = repo().get(kUnknown);
    ASSERT_TRUE(s) << error_text(s);
    EXPECT_FALSE(*s);
}

TEST_F(ShipmentsTest, StoredRowsReadLeniently) {
    const std::string id = Uuid::new_v4().to_string();
    insert_row(id);
    // These forms are written by plain SQL because the repository does not produce them: words in
    // other capitals, empty texts in optional columns, a time without an offset, and a flag that
    // is neither 0 nor 1.
    exec("UPDATE shipments SET status = 'Shipped', carrier = 'FEDEX', weight_kg = '', shipped_at = '', "
         "estimated_delivery = '2024-05-02 08:00:00', signature_required = 2 WHERE id = '" + id + "'");
    const Shipment s = get(uuid(id.c_str()));
    EXPECT_EQ(s.status, ShipmentStatus::Shipped);
    EXPECT_EQ(s.carrier, ShippingCarrier::FedEx);
    EXPECT_FALSE(s.weight_kg);
    EXPECT_FALSE(s.shipped_at);
    // The value equals 2024-05-02 08:00:00 UTC, so a stored time without an offset is read as UTC.
    EXPECT_EQ(s.estimated_delivery, Timestamp::from_unix(1714636800));
    // The flag was stored as 2; a value other than zero reads as true.
    EXPECT_TRUE(s.signature_required);
    EXPECT_EQ(s.version, 1);
}

struct BadRow {
    const char* update;  // assignments on the shipments row, or "items:"/"events:" + an INSERT's values
    // The complete text of the error, including its prefix, which differs between the shipment's
    // own columns and those of its items and events.
    const char* message;
};

// Each row of the table below runs as its own test with a new database, so one damaged row cannot
// affect another case.
class ShipmentRowFailures : public ShipmentsTest, public ::testing::WithParamInterface<BadRow> {};

TEST_P(ShipmentRowFailures, FailGetWithTheColumnsMessage) {
    // The id is spelled out because the item and event cases name the same shipment in their
    // literal values; the two must stay equal.
    const std::string id = "11111111-2222-4333-8444-555555555555";
    // A valid row comes first, so the one thing that can make the read fail is the value under
    // test.
    insert_row(id);
    const std::string u = GetParam().update;
    // The prefix picks the table and is then cut off: "items:" is 6 characters long and "events:"
    // is 7, which are the offsets given to substr.
    if (u.starts_with("items:")) {
        exec("INSERT INTO shipment_items (id, shipment_id, order_item_id, sku, name, quantity, created_at, "
             "updated_at) VALUES (" + u.substr(6) + ")");
    } else if (u.starts_with("events:")) {
        exec("INSERT INTO shipment_events (id, shipment_id, event_type, event_time, created_at) VALUES (" +
             u.substr(7) + ")");
    } else {
        exec("UPDATE shipments SET " + u + " WHERE id = '" + id + "'");
    }
    EXPECT_EQ(error_text(repo().get(uuid(id.c_str()))), GetParam().message);
}

// Messages about the shipment's own columns start directly with the column's complaint, while
// those for items and events carry a "Conversion error" prefix first. Leniency has its limits: ''
// is fine for an optional weight, but fails as an item's order_item_id, and a date without a time
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Columns, ShipmentRowFailures,
    ::testing::Values(
        BadRow{"status = 'lost'",
               "Database error: Invalid velmora_core::models::shipment::ShipmentStatus for shipment.status: 'lost' - "
               "Matching variant not found"},
        BadRow{"carrier = 'fed ex'",
               "Database error: Invalid velmora_core::models::shipment::ShippingCarrier for shipment.carrier: "
               "'fed ex' - Matching variant not found"},
        BadRow{"shipping_method = 'slow'",
               "Database error: Invalid velmora_core::models::shipment::ShippingMethod for "
               "shipment.shipping_method: 'slow' - Matching variant not found"},
        BadRow{"order_id = '1234'",
               "Database error: Invalid UUID for shipment.order_id: '1234' - invalid length: expected length 32 for "
               "simple format, found 4"},
        BadRow{"shipping_cost = '1.2.3'",
               "Database error: Invalid decimal for shipment.shipping_cost: '1.2.3' - Invalid decimal: two decimal "
               "points"},
        BadRow{"delivered_at = 'soon'",
               "Database error: Invalid datetime for shipment.delivered_at: 'soon' - expected RFC3339 or SQLite "
               "datetime"},
        BadRow{"updated_at = '2024-05-01'",
               "Database error: Invalid datetime for shipment.updated_at: '2024-05-01' - expected RFC3339 or "
               "SQLite datetime"},
        // A readable row still fails when one of its items or events does not read.
        BadRow{"items:'aaaaaaaa-0000-4000-8000-000000000001', '11111111-2222-4333-8444-555555555555', '', 's', "
               "'n', 1, '2024-05-01T12:00:00+00:00', '2024-05-01T12:00:00+00:00'",
               "Database error: Conversion error from type Text at index: 0, Invalid UUID for "
               "shipment_item.order_item_id: '' - invalid length: expected length 32 for simple format, found 0"},
        BadRow{"events:'aaaaaaaa-0000-4000-8000-000000000002', '11111111-2222-4333-8444-555555555555', 't', "
               "'yesterday', '2024-05-01T12:00:00+00:00'",
               "Database error: Conversion error from type Text at index: 0, Invalid datetime for "
               "shipment_event.event_time: 'yesterday' - expected RFC3339 or SQLite datetime"}));

TEST_F(ShipmentsTest, LookupsByNumberAndTrackingNumberAreExact) {
    CreateShipment in = input();
    in.items = std::vector<CreateShipmentItem>{{.sku = "A", .name = "a"}};
    const Shipment s = create(std::move(in));
    // With one item and one event stored, the lookup can be seen to load both and not just the
    // shipment's row.
    ASSERT_TRUE(repo().add_event(s.id, AddShipmentEvent{.event_type = "picked"}));
    auto by_number = repo().get_by_number(s.shipment_number);
    ASSERT_TRUE(by_number && *by_number) << error_text(by_number);
    EXPECT_EQ((*by_number)->items.size(), 1u);
    EXPECT_EQ((*by_number)->events.size(), 1u);
    std::string lower = s.shipment_number;
    // The prefix has letters, so the lowered text always differs from the stored number. The cast
    // to unsigned char is needed because tolower is undefined for negative values other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(is_none(repo().get_by_number(lower)));
    EXPECT_TRUE(is_none(repo().get_by_number("SHP-none")));

    // Two shipments share one tracking number, and the store allows it. The lookup returns one of
    // them, and the test accepts either, as nothing here fixes which.
    const Shipment a = with_carrier(ShippingCarrier::Ups, "T-1");
    const Shipment b = with_carrier(ShippingCarrier::Dhl, "T-1");
    auto shared = repo().get_by_tracking_number("T-1");
    ASSERT_TRUE(shared && *shared) << error_text(shared);
    EXPECT_TRUE((*shared)->id == a.id || (*shared)->id == b.id);
    EXPECT_TRUE(is_none(repo().get_by_tracking_number("t-1")));

    // The row is still found by its number and then fails on its id, so a damaged row gives an
    // error and not an empty result. This shipment has no items or events that would still point
    // to its old id.
    exec("UPDATE shipments SET id = 'not-a-uuid' WHERE id = '" + a.id.to_string() + "'");
    EXPECT_EQ(error_text(repo().get_by_number(a.shipment_number)),
              "Database error: Invalid UUID for shipment.id: 'not-a-uuid' - invalid character: expected an optional "
              "prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `n` at 1");
}

TEST_F(ShipmentsTest, ListsPageNewestFirstByAHundredWithoutCap) {
    // 1001 rows, one second apart: enough to tell an uncapped limit from the shared cap of 1000.
    exec("BEGIN");
    // The inserts run in one transaction, which avoids a separate commit for each row. The COMMIT
    // has to come before the listing, because the repository reads through other connections and
    // would not see the rows earlier.
    for (int i = 0; i < 1001; ++i) {
        // A UUID text is 36 characters, and one more holds the terminating zero. The last twelve
        // digits are the row's number, so an id tells its place in time.
        char id[37];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        // Row i is i seconds after the first, so the highest number is the newest.
        const Timestamp at = *Timestamp::from_unix(1714566645 + i);
        insert_row(id, velmora::core::format_rfc3339(at));
    }
    exec("COMMIT");
    auto page = repo().list(ShipmentFilter{});
    ASSERT_TRUE(page) << error_text(page);
    ASSERT_EQ(page->size(), 100u);
    // Newest first, the default page holds rows 1000 down to 901, which is 100 rows; the next page
    // therefore begins at 900.
    EXPECT_EQ(page->front().id, uuid("00000000-0000-4000-8000-000000001000"));
    EXPECT_EQ(page->back().id, uuid("00000000-0000-4000-8000-000000000901"));

    auto second = repo().list(ShipmentFilter{.offset = 100});
    ASSERT_TRUE(second) << error_text(second);
    ASSERT_EQ(second->size(), 100u);
    EXPECT_EQ(second->front().id, uuid("00000000-0000-4000-8000-000000000900"));

    // A limit above the number of rows returns all 1001, so it is not cut to 1000. A limit of 0 is
    // taken literally and gives none.
    EXPECT_EQ(repo().list(ShipmentFilter{.limit = 5000})->size(), 1001u);
    EXPECT_EQ(repo().list(ShipmentFilter{.limit = 0})->size(), 0u);
    // The listing by order has the same default page of 100, although all 1001 rows belong to this
    // order. The count below is not paged.
    EXPECT_EQ(repo().list_by_order(kOrder)->size(), 100u);
    EXPECT_EQ(repo().list_by_order(kUnknown)->size(), 0u);
    EXPECT_EQ(*repo().count(ShipmentFilter{}), 1001u);
}

TEST_F(ShipmentsTest, FiltersOfListAndCount) {
    // Three shipments, of which one matches both conditions and the other two match one each. If
    // either filter were dropped, the listing and the count would give 2.
    const Shipment ups = with_carrier(ShippingCarrier::Ups, "U1");
    ASSERT_TRUE(repo().ship(ups.id, std::nullopt));
    const Shipment ups_pending = with_carrier(ShippingCarrier::Ups, "U2");
    const Shipment dhl = with_carrier(ShippingCarrier::Dhl, "D1");
    ASSERT_TRUE(repo().ship(dhl.id, std::nullopt));

    const ShipmentFilter shipped_ups{.status = ShipmentStatus::Shipped, .carrier = ShippingCarrier::Ups};
    auto listed = repo().list(shipped_ups);
    ASSERT_TRUE(listed) << error_text(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().id, ups.id);
    EXPECT_EQ(*repo().count(shipped_ups), 1u);

    // Two shipments go by Ups, so the right one can be found only through its tracking number.
    EXPECT_EQ(repo().list(ShipmentFilter{.tracking_number = "U2"})->front().id, ups_pending.id);
    // Count honours neither the tracking number nor the page.
    EXPECT_EQ(*repo().count(ShipmentFilter{.carrier = ShippingCarrier::Ups, .tracking_number = "none", .limit = 0}),
              2u);
    EXPECT_EQ(*repo().count(ShipmentFilter{.order_id = kUnknown}), 0u);
}

TEST_F(ShipmentsTest, UpdateMergesAndDerivesTheLinkAfresh) {
    const Shipment s = with_carrier(ShippingCarrier::Ups, "1Z1");
    // A link that the rule would not produce is planted, so that the test can tell a link derived
    // anew from one merely left alone.
    exec("UPDATE shipments SET tracking_url = 'https://elsewhere' WHERE id = '" + s.id.to_string() + "'");

    // Nothing given: every value rewritten as it was, the link replaced by the rule's.
    auto same = repo().update(s.id, UpdateShipment{});
    ASSERT_TRUE(same) << error_text(same);
    EXPECT_EQ(same->tracking_url, std::optional<std::string>("https://www.ups.com/track?tracknum=1Z1"));
    EXPECT_EQ(same->recipient_name, "Ada");
    // Strictly later, although the two calls follow each other closely, so the stored times have
    // to resolve far below a second.
    EXPECT_GT(same->updated_at, s.updated_at);
    EXPECT_EQ(same->created_at, s.created_at);

    // The new number is joined with the stored carrier. In the next step it is the other way
    // round: a new carrier takes the stored number 1Z2.
    auto number = repo().update(s.id, UpdateShipment{.tracking_number = "1Z2"});
    EXPECT_EQ(number->tracking_url, std::optional<std::string>("https://www.ups.com/track?tracknum=1Z2"));
    auto carrier = repo().update(s.id, UpdateShipment{.carrier = ShippingCarrier::Usps});
    EXPECT_EQ(carrier->tracking_url,
              std::optional<std::string>("https://tools.usps.com/go/TrackConfirmAction?tLabels=1Z2"));
    // Changing to a carrier without a page removes the link but keeps the number, so a later
    // change of carrier could build a link from it again.
    auto other = repo().update(s.id, UpdateShipment{.carrier = ShippingCarrier::Other});
    EXPECT_EQ(other->tracking_number, std::optional<std::string>("1Z2"));
    EXPECT_EQ(column(s, "IFNULL(tracking_url, 'NULL')"), "NULL");

    const Shipment no_number = with_carrier(ShippingCarrier::Dhl, std::nullopt);
    // With no number the rule gives no link, and even an empty update clears the one planted here.
    exec("UPDATE shipments SET tracking_url = 'stale' WHERE id = '" + no_number.id.to_string() + "'");
    ASSERT_TRUE(repo().update(no_number.id, UpdateShipment{}));
    EXPECT_EQ(column(no_number, "IFNULL(tracking_url, 'NULL')"), "NULL");
}

TEST_F(ShipmentsTest, UpdateWritesGivenFieldsAndAnyStatus) {
    const Shipment s = create();
    // Shipping and delivering first sets both times, which makes it visible below that the update
    // leaves them alone.
    ASSERT_TRUE(repo().ship(s.id, std::nullopt));
    auto delivered = repo().mark_delivered(s.id);
    ASSERT_TRUE(delivered) << error_text(delivered);
    // A delivered shipment goes back to Pending: update checks no order of statuses.
    auto u = repo().update(s.id, UpdateShipment{.status = ShipmentStatus::Pending,
                                                .recipient_email = "",
                                                .weight_kg = *Decimal::parse("1.50"),
                                                .shipping_cost = *Decimal::parse("3"),
                                                .estimated_delivery = *Timestamp::from_unix(1714566645),
                                                .notes = "n"});
    ASSERT_TRUE(u) << error_text(u);
    EXPECT_EQ(u->status, ShipmentStatus::Pending);
    // An empty text is a given value and is stored as such; an absent field is what means "leave
    // it".
    EXPECT_EQ(u->recipient_email, std::optional<std::string>(""));
    EXPECT_EQ(u->weight_kg->to_string(), "1.50");
    EXPECT_EQ(u->shipped_at, delivered->shipped_at);  // the update never writes these two
    EXPECT_EQ(u->delivered_at, delivered->delivered_at);
    EXPECT_EQ(column(s, "weight_kg || ' ' || shipping_cost || ' ' || notes || ' ' || estimated_delivery"),
              "1.50 3 n 2024-05-01T12:30:45+00:00");
    // Absent fields keep what is stored; nothing can be cleared.
    auto kept = repo().update(s.id, UpdateShipment{.dimensions = "1x1"});
    EXPECT_EQ(kept->notes, std::optional<std::string>("n"));
    EXPECT_EQ(kept->weight_kg->to_string(), "1.50");

    // The joined updated_at values serve as a fingerprint of the table. It is the same after the
    // failed call, so an unknown id changes no row.
    const std::string before = value("SELECT group_concat(updated_at) FROM shipments");
    EXPECT_EQ(error_text(repo().update(kUnknown, UpdateShipment{.notes = "x"})), "Record not found");
    EXPECT_EQ(value("SELECT group_concat(updated_at) FROM shipments"), before);
}

struct StatusCase {
    // Becomes part of the test's name, so it has to be unique in the list and made of letters and
    // digits.
    const char* name;
    // A pointer to a const member taking just the id, which lets one test body drive seven
    // operations. ship() takes a tracking number as well and does not fit this type, so it has its
    // own test.
    velmora::core::Result<Shipment> (ShipmentRepository::*op)(const Uuid&) const;
    const char* status;
};

class StatusChanges : public ShipmentsTest, public ::testing::WithParamInterface<StatusCase> {};

// Each operation is a plain overwrite: it is applied to a delivered shipment and has to succeed,
// which shows that no rule about the previous status stands in its way.
TEST_P(StatusChanges, WriteTheirStatusOverAnyOtherAndReadBack) {
    const Shipment s = create();
    // Delivery leaves a delivered_at behind, so the test can see whether the operation wrongly
    // touches it.
    ASSERT_TRUE(repo().mark_delivered(s.id));
    // The outer parentheses are required, since a call binds more tightly than `.*`; without them
    // the expression would not compile.
    auto changed = (repo().*GetParam().op)(s.id);
    ASSERT_TRUE(changed) << error_text(changed);
    EXPECT_EQ(velmora::core::shipment_status_text(changed->status), GetParam().status);
    EXPECT_EQ(column(s, "status"), GetParam().status);
    EXPECT_TRUE(changed->delivered_at);  // only the status and updated_at change
    EXPECT_GT(changed->updated_at, s.updated_at);
    // These operations report an unknown id as an error, unlike cancel(), which passes over it.
    EXPECT_EQ(error_text((repo().*GetParam().op)(kUnknown)), "Record not found");
}

// The last argument names each test after its case instead of numbering it.
INSTANTIATE_TEST_SUITE_P(
    Operations, StatusChanges,
    ::testing::Values(StatusCase{"processing", &ShipmentRepository::mark_processing, "processing"},
                      StatusCase{"ready", &ShipmentRepository::mark_ready_to_ship, "ready_to_ship"},
                      StatusCase{"transit", &ShipmentRepository::mark_in_transit, "in_transit"},
                      StatusCase{"out", &ShipmentRepository::mark_out_for_delivery, "out_for_delivery"},
                      StatusCase{"failed", &ShipmentRepository::mark_failed, "failed"},
                      StatusCase{"hold", &ShipmentRepository::put_on_hold, "on_hold"},
                      StatusCase{"cancelled", &ShipmentRepository::mark_cancelled, "cancelled"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShipmentsTest, ShipKeepsOrReplacesTheNumberAndLink) {
    const Shipment ups = with_carrier(ShippingCarrier::Ups, "OLD");
    // Without a number the stored one stays, and so does its link.
    auto kept = repo().ship(ups.id, std::nullopt);
    ASSERT_TRUE(kept) << error_text(kept);
    EXPECT_EQ(kept->status, ShipmentStatus::Shipped);
    EXPECT_EQ(kept->tracking_number, std::optional<std::string>("OLD"));
    EXPECT_EQ(kept->tracking_url, std::optional<std::string>("https://www.ups.com/track?tracknum=OLD"));
    ASSERT_TRUE(kept->shipped_at);

    // Shipping a shipment that is already shipped is accepted, takes the new number, and moves
    // shipped_at forward, so the first shipping time is not kept.
    auto replaced = repo().ship(ups.id, "NEW");
    EXPECT_EQ(replaced->tracking_number, std::optional<std::string>("NEW"));
    EXPECT_EQ(replaced->tracking_url, std::optional<std::string>("https://www.ups.com/track?tracknum=NEW"));
    EXPECT_GT(*replaced->shipped_at, *kept->shipped_at);

    // The empty number is a number: it replaces the old one and gets the bare link.
    auto empty = repo().ship(ups.id, "");
    EXPECT_EQ(empty->tracking_number, std::optional<std::string>(""));
    EXPECT_EQ(empty->tracking_url, std::optional<std::string>("https://www.ups.com/track?tracknum="));

    const Shipment other = with_carrier(ShippingCarrier::Other, std::nullopt);
    // The planted link shows how ship differs from update: for a carrier without a page, ship
    // stores the new number and leaves the old link standing, whereas update clears it.
    exec("UPDATE shipments SET tracking_url = 'kept' WHERE id = '" + other.id.to_string() + "'");
    auto other_shipped = repo().ship(other.id, "N1");
    EXPECT_EQ(other_shipped->tracking_number, std::optional<std::string>("N1"));
    EXPECT_EQ(other_shipped->tracking_url, std::optional<std::string>("kept"));

    EXPECT_EQ(error_text(repo().ship(kUnknown, "X")), "Record not found");
}

TEST_F(ShipmentsTest, DeliveryCancellationAndShippingAgain) {
    const Shipment s = create();
    // Delivery is accepted straight from pending, so a shipment can have a delivery time and no
    // shipping time.
    auto delivered = repo().mark_delivered(s.id);
    ASSERT_TRUE(delivered) << error_text(delivered);
    EXPECT_EQ(delivered->status, ShipmentStatus::Delivered);
    EXPECT_TRUE(delivered->delivered_at);
    EXPECT_FALSE(delivered->shipped_at);  // never shipped

    // Cancelling changes the status but keeps the delivery time as a trace of what happened
    // before.
    auto cancelled = repo().mark_cancelled(s.id);
    EXPECT_EQ(cancelled->delivered_at, delivered->delivered_at);
    // A cancelled shipment can be shipped again, and this is its first shipped_at.
    auto again = repo().ship(s.id, std::nullopt);
    EXPECT_EQ(again->status, ShipmentStatus::Shipped);
    EXPECT_TRUE(again->shipped_at);

    // cancel() gives back no shipment, just success or failure. mark_cancelled() writes the same
    // status but reads the record back and fails on an unknown id.
    EXPECT_TRUE(repo().cancel(s.id));
    EXPECT_EQ(column(s, "status"), "cancelled");
    const std::string before = value("SELECT group_concat(updated_at) FROM shipments");
    EXPECT_TRUE(repo().cancel(kUnknown));  // nothing read, nothing changed, no error
    EXPECT_EQ(value("SELECT group_concat(updated_at) FROM shipments"), before);
    EXPECT_EQ(error_text(repo().mark_delivered(kUnknown)), "Record not found");
}

TEST_F(ShipmentsTest, ItemsAndEventsLeaveTheShipmentRowAlone) {
    const Shipment s = create();
    // The quantity 0 and a product that exists nowhere are both accepted: the store checks
    // neither.
    auto item =
        repo().add_item(s.id, CreateShipmentItem{.product_id = kUnknown, .sku = "S", .name = "N", .quantity = 0});
    ASSERT_TRUE(item) << error_text(item);
    EXPECT_EQ(item->quantity, 0);
    EXPECT_EQ(item->created_at, item->updated_at);
    auto items = repo().get_items(s.id);
    ASSERT_TRUE(items) << error_text(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front(), *item);

    // A moment well before the test runs, so the event that carries it is the older one by event
    // time although it is recorded second.
    const Timestamp early = *Timestamp::from_unix(1700000000);
    auto now_event = repo().add_event(s.id, AddShipmentEvent{.event_type = "delivered", .location = "Depot"});
    ASSERT_TRUE(now_event) << error_text(now_event);
    // With no event time given, the moment of recording is used for both.
    EXPECT_EQ(now_event->event_time, now_event->created_at);
    auto late_recorded = repo().add_event(s.id, AddShipmentEvent{.event_type = "picked", .event_time = early});
    ASSERT_TRUE(late_recorded);
    auto events = repo().get_events(s.id);
    ASSERT_TRUE(events) << error_text(events);
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ((*events)[0], *now_event);  // newest event_time first, whatever the recording order
    EXPECT_EQ((*events)[1], *late_recorded);

    const Shipment after = get(s.id);
    // An event of type "delivered" is just a record. It leaves the status at pending, and adding
    // items or events does not move updated_at.
    EXPECT_EQ(after.status, ShipmentStatus::Pending);
    EXPECT_EQ(after.updated_at, s.updated_at);
    EXPECT_EQ(after.items.size(), 1u);

    EXPECT_TRUE(repo().remove_item(item->id));
    // Removing an item that does not exist succeeds, and listing the items of an unknown shipment
    // gives an empty list; neither is an error.
    EXPECT_TRUE(repo().remove_item(kUnknown));
    EXPECT_TRUE(repo().get_items(s.id)->empty());
    EXPECT_TRUE(repo().get_items(kUnknown)->empty());

    // Here the foreign key is what refuses an unknown shipment, and its message is passed on
    // unchanged. The order of a shipment, by contrast, is not checked.
    EXPECT_EQ(error_text(repo().add_item(kUnknown, CreateShipmentItem{.sku = "S", .name = "N"})),
              "Database error: FOREIGN KEY constraint failed");
    EXPECT_EQ(error_text(repo().add_event(kUnknown, AddShipmentEvent{.event_type = "t"})),
              "Database error: FOREIGN KEY constraint failed");
    // The two counts are texts and are joined, not added: "0" items, since the one added was
    // removed and the other refused, and "2" events.
    EXPECT_EQ(value("SELECT COUNT(*) FROM shipment_items") + value("SELECT COUNT(*) FROM shipment_events"), "02");
}

// ---- Batches -------------------------------------------------------------------------------------

TEST_F(ShipmentsTest, BatchesRefuseMoreThanAThousandAndTakeNothingForNone) {
    const std::string too_many = "Validation error: Batch size 1001 exceeds maximum of 1000";
    // The same id 1001 times: the limit counts entries, not distinct ids.
    const std::vector<Uuid> ids(1001, kUnknown);
    // These inputs are all valid, so nothing but the size can be the reason for refusal, and the
    // count below confirms that none was stored first.
    EXPECT_EQ(error_text(repo().create_batch(std::vector<CreateShipment>(1001, input()))), too_many);
    EXPECT_EQ(error_text(repo().create_batch_atomic(std::vector<CreateShipment>(1001, input()))), too_many);
    std::vector<std::pair<Uuid, UpdateShipment>> updates(1001, {kUnknown, UpdateShipment{}});
    EXPECT_EQ(error_text(repo().update_batch(updates)), too_many);
    EXPECT_EQ(error_text(repo().update_batch_atomic(updates)), too_many);
    EXPECT_EQ(error_text(repo().delete_batch(ids)), too_many);
    EXPECT_EQ(error_text(repo().delete_batch_atomic(ids)), too_many);
    EXPECT_EQ(error_text(repo().get_batch(ids)), too_many);
    EXPECT_EQ(value("SELECT COUNT(*) FROM shipments"), "0");

    auto empty = repo().create_batch({});
    ASSERT_TRUE(empty);
    // The three counters cannot be negative, so a sum of 0 shows that each of them is 0.
    EXPECT_EQ(empty->total + empty->success_count + empty->failure_count, 0u);
    EXPECT_TRUE(repo().create_batch_atomic({})->empty());
    EXPECT_TRUE(repo().update_batch_atomic({})->empty());
    EXPECT_TRUE(repo().delete_batch_atomic({}));
    EXPECT_TRUE(repo().get_batch({})->empty());

    // Exactly one thousand is still accepted, which fixes the limit from the other side.
    auto thousand = repo().create_batch_atomic(std::vector<CreateShipment>(1000, input()));
    ASSERT_TRUE(thousand) << error_text(thousand);
    EXPECT_EQ(thousand->size(), 1000u);
}

TEST_F(ShipmentsTest, CreateBatchesPerItemAndAllOrNothing) {
    // The trigger lets a test choose by the recipient's name which entry fails.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON shipments WHEN NEW.recipient_name = 'bad' "
         "BEGIN SELECT RAISE(ABORT, 'bad recipient'); END");
    // The failing entry sits in the middle, so "c" being stored shows that the batch goes on after
    // a failure, and "a" that earlier work is kept.
    auto per_item = repo().create_batch({input("a"), input("bad"), input("c")});
    ASSERT_TRUE(per_item) << error_text(per_item);
    EXPECT_EQ(per_item->total, 3u);
    EXPECT_EQ(per_item->success_count, 2u);
    EXPECT_EQ(per_item->failure_count, 1u);
    ASSERT_EQ(per_item->successes.size(), 2u);
    EXPECT_EQ(per_item->successes[0].recipient_name, "a");
    EXPECT_EQ(per_item->successes[1].recipient_name, "c");
    ASSERT_EQ(per_item->failures.size(), 1u);
    EXPECT_EQ(per_item->failures[0].index, 1u);
    // A creation has no id that the caller could recognise, so the failure is tied to its input by
    // the index alone.
    EXPECT_FALSE(per_item->failures[0].id);
    EXPECT_EQ(per_item->failures[0].message, "Database error: bad recipient");  // create reports raw
    EXPECT_EQ(per_item->failures[0].code, BatchErrorCode::Database);
    EXPECT_EQ(value("SELECT COUNT(*) FROM shipments"), "2");

    // This entry goes first and brings an item, so when "bad" fails as the third, two shipments
    // and an item are there to be undone. The counts stay at the 2 shipments from the per-item
    // batch and no items.
    CreateShipment with_item = input("x");
    with_item.items = std::vector<CreateShipmentItem>{{.sku = "s", .name = "n"}};
    // The atomic batch maps its failure: the trigger's abort is a constraint failure.
    EXPECT_EQ(error_text(repo().create_batch_atomic({with_item, input("y"), input("bad")})),
              "Validation error: bad recipient");
    EXPECT_EQ(value("SELECT COUNT(*) FROM shipments"), "2");
    EXPECT_EQ(value("SELECT COUNT(*) FROM shipment_items"), "0");

    auto atomic = repo().create_batch_atomic({with_item, input("y")});
    ASSERT_TRUE(atomic) << error_text(atomic);
    ASSERT_EQ(atomic->size(), 2u);
    EXPECT_EQ((*atomic)[0].recipient_name, "x");
    // The batch's result equals what a separate read gives, items included.
    EXPECT_EQ(get((*atomic)[0].id), (*atomic)[0]);
}

TEST_F(ShipmentsTest, UpdateBatchesPerItemAndAllOrNothing) {
    const Shipment a = with_carrier(ShippingCarrier::Ups, "A1");
    const Shipment b = with_carrier(ShippingCarrier::Other, std::nullopt);

    // The unknown id stands between two good entries; both of these are written. For updates the
    // failure also carries the id, which the caller did supply.
    auto per_item = repo().update_batch({{a.id, UpdateShipment{.notes = "one"}},
                                         {kUnknown, UpdateShipment{.notes = "two"}},
                                         {b.id, UpdateShipment{.notes = "three"}}});
    ASSERT_TRUE(per_item) << error_text(per_item);
    ASSERT_EQ(per_item->failures.size(), 1u);
    EXPECT_EQ(per_item->failures[0].index, 1u);
    EXPECT_EQ(per_item->failures[0].id, std::optional<std::string>(kUnknown.to_string()));
    EXPECT_EQ(per_item->failures[0].code, BatchErrorCode::NotFound);
    EXPECT_EQ(column(b, "notes"), "three");

    EXPECT_EQ(error_text(repo().update_batch_atomic({{a.id, UpdateShipment{.notes = "lost"}},
                                                     {kUnknown, UpdateShipment{}}})),
              "Record not found");
    // The first entry of the atomic batch had succeeded, but its note "lost" is undone with the
    // rest and the earlier "one" remains.
    EXPECT_EQ(column(a, "notes"), "one");

    // Only a tracking number: link from the stored carrier; the optional columns keep theirs.
    exec("UPDATE shipments SET shipping_cost = '9.90', weight_kg = '1.500', estimated_delivery = "
         "'2024-06-01T00:00:00+00:00' WHERE id = '" + a.id.to_string() + "'");
    // The first shipment appears twice with different fields. Both changes take effect: the number
    // from the first entry and the status from the third, and the link is made from the stored Ups
    // carrier.
    auto atomic = repo().update_batch_atomic({{a.id, UpdateShipment{.tracking_number = "A2"}},
                                              {b.id, UpdateShipment{.tracking_number = "B2"}},
                                              {a.id, UpdateShipment{.status = ShipmentStatus::InTransit}}});
    ASSERT_TRUE(atomic) << error_text(atomic);
    ASSERT_EQ(atomic->size(), 3u);
    EXPECT_EQ((*atomic)[0], (*atomic)[2]);  // an id given twice shows its final state both times
    EXPECT_EQ((*atomic)[0].status, ShipmentStatus::InTransit);
    EXPECT_EQ((*atomic)[0].tracking_url, std::optional<std::string>("https://www.ups.com/track?tracknum=A2"));
    // Columns that no entry mentions keep their exact stored texts, down to the three decimals of
    // 1.500.
    EXPECT_EQ(column(a, "shipping_cost || ' ' || weight_kg || ' ' || notes || ' ' || estimated_delivery"),
              "9.90 1.500 one 2024-06-01T00:00:00+00:00");
    EXPECT_GT((*atomic)[0].updated_at, a.updated_at);
    EXPECT_EQ((*atomic)[1].tracking_number, std::optional<std::string>("B2"));
    EXPECT_EQ(column(b, "IFNULL(tracking_url, 'NULL')"), "NULL");  // carrier other: no link

    // The update would replace the unreadable carrier, yet it fails, so the stored carrier is read
    // before the new value is applied.
    exec("UPDATE shipments SET carrier = 'pigeon' WHERE id = '" + b.id.to_string() + "'");
    EXPECT_EQ(error_text(repo().update_batch_atomic({{b.id, UpdateShipment{.carrier = ShippingCarrier::Ups}}})),
              "Database error: Invalid velmora_core::models::shipment::ShippingCarrier for shipment.carrier: "
              "'pigeon' - Matching variant not found");
}

TEST_F(ShipmentsTest, DeleteBatchesCancelAndTheAtomicOneDropsItemsAndEvents) {
    CreateShipment in = input();
    in.items = std::vector<CreateShipmentItem>{{.sku = "s", .name = "n"}};
    const Shipment kept = create(in);
    ASSERT_TRUE(repo().add_event(kept.id, AddShipmentEvent{.event_type = "t"}));
    // In the per-item form, deleting means cancelling: the row, its item and its event stay. An
    // unknown id counts as a success, just as with cancel().
    auto per_item = repo().delete_batch({kept.id, kUnknown});
    ASSERT_TRUE(per_item) << error_text(per_item);
    EXPECT_EQ(per_item->successes, (std::vector<Uuid>{kept.id, kUnknown}));
    EXPECT_EQ(get(kept.id).items.size(), 1u);
    EXPECT_EQ(get(kept.id).status, ShipmentStatus::Cancelled);

    // A second shipment of the same shape is used for the atomic form, so the first can show
    // afterwards that it was not touched.
    const Shipment delivered = create(in);
    ASSERT_TRUE(repo().add_event(delivered.id, AddShipmentEvent{.event_type = "t"}));
    ASSERT_TRUE(repo().mark_delivered(delivered.id));
    // The atomic form also cancels, even a delivered shipment, but removes its items and events as
    // well. The row remains with its number, so the shipment can still be read.
    ASSERT_TRUE(repo().delete_batch_atomic({delivered.id, kUnknown}));
    const Shipment after = get(delivered.id);
    EXPECT_EQ(after.status, ShipmentStatus::Cancelled);
    EXPECT_TRUE(after.items.empty());
    EXPECT_TRUE(after.events.empty());
    EXPECT_EQ(after.shipment_number, delivered.shipment_number);
    EXPECT_EQ(get(kept.id).events.size(), 1u);  // other shipments keep theirs
}

TEST_F(ShipmentsTest, GetBatchGivesEachStoredShipmentOnce) {
    // One shipment has an item and the other an event, so a batch read that attached children to
    // the wrong shipment would be noticed.
    CreateShipment in = input();
    in.items = std::vector<CreateShipmentItem>{{.sku = "s", .name = "n"}};
    const Shipment a = create(in);
    const Shipment b = create();
    ASSERT_TRUE(repo().add_event(b.id, AddShipmentEvent{.event_type = "t"}));
    // Four ids give two results: the unknown one is left out without an error, and the repeated
    // one appears once.
    auto got = repo().get_batch({a.id, kUnknown, b.id, a.id});
    ASSERT_TRUE(got) << error_text(got);
    ASSERT_EQ(got->size(), 2u);
    // Each result has to equal a single read in full, with its items and events.
    for (const Shipment& s : *got) EXPECT_EQ(s, get(s.id));
    // Either order is accepted, so callers cannot count on the order of the ids they gave.
    EXPECT_TRUE((*got)[0].id == a.id ? (*got)[1].id == b.id : (*got)[1].id == a.id);

    // An unreadable row makes the whole lookup fail with the column's message; it is not skipped
    // the way an unknown id is.
    exec("UPDATE shipments SET status = 'lost' WHERE id = '" + b.id.to_string() + "'");
    EXPECT_EQ(error_text(repo().get_batch({b.id})),
              "Database error: Invalid velmora_core::models::shipment::ShipmentStatus for shipment.status: 'lost' - "
              "Matching variant not found");
}

}  // namespace
