// Tests of the inbound shipment and vendor return stores on real SQLite files: the status
// parsers, lists that attach every document's own lines across chunks, a stored quantity that
// does not parse, and the rollback of a refused receipt.
#include "db/repos/purchasing/inbound_shipments.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/models/document_number.hpp"
#include "db/repos/purchasing/vendor_returns.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::CreateInboundShipment;
using velmora::core::InboundShipmentStatus;
using velmora::core::Uuid;
using velmora::db::InboundShipmentRepository;
using velmora::primitives::Decimal;
using velmora::testing::error_text;

// The text must parse, because the result is dereferenced unchecked; the helper is meant for
// literals such as "2.50".
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

const Uuid kSupplier = *Uuid::parse("5f0c9d7e-8a1b-4c2d-9e3f-0a1b2c3d4e5f");
const Uuid kProduct = *Uuid::parse("6a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d");

// The number follows the id's hyphenated lower-case text whatever form the id was read from.
TEST(DocumentNumberFromId, PrefixAndTheFirstEightCharactersOfTheId) {
    using velmora::core::document_number_from_id;
    EXPECT_EQ(document_number_from_id("ASN-", kSupplier), "ASN-5f0c9d7e");
    EXPECT_EQ(document_number_from_id("VR-", *Uuid::parse("{5F0C9D7E-8A1B-4C2D-9E3F-0A1B2C3D4E5F}")), "VR-5f0c9d7e");
    // The hyphen in "ASN-" belongs to the prefix, so an empty prefix gives the bare eight
    // characters.
    EXPECT_EQ(document_number_from_id("", kProduct), "6a1b2c3d");
}

TEST(InboundShipmentStatusText, HasNoAliases) {
    using velmora::core::parse_inbound_shipment_status;
    EXPECT_EQ(parse_inbound_shipment_status("In_Transit"), InboundShipmentStatus::InTransit);
    // Letter case is folded, as "In_Transit" shows, but separators, spelling and surrounding space
    // must match exactly.
    for (const char* text : {"canceled", "in-transit", "in transit", " pending"}) {
        EXPECT_FALSE(parse_inbound_shipment_status(text)) << text;
    }
    EXPECT_FALSE(velmora::core::parse_vendor_return_status("canceled"));
    EXPECT_EQ(velmora::core::parse_vendor_return_reason("WRONG_ITEM"), velmora::core::VendorReturnReason::WrongItem);
}

class InboundShipmentsTest : public velmora::testing::RepositoryTest<InboundShipmentRepository> {
protected:
    // All lines share kProduct, so the sku is what tells one line from another in the assertions.
    CreateInboundShipment shipment(std::vector<std::pair<std::string, std::string_view>> lines) {
        CreateInboundShipment in{.supplier_id = kSupplier};
        for (auto& [sku, qty] : lines) in.items.push_back({.product_id = kProduct, .sku = sku, .quantity_expected = dec(qty)});
        return in;
    }
};

TEST_F(InboundShipmentsTest, ListsOf600GiveEachShipmentItsOwnLines) {
    std::map<std::string, std::vector<std::string>> made;
    for (int i = 0; i < 600; ++i) {
        // The "-B" line is created first yet expected last: S0 goes in as S0-B, S0-A and must read
        // back as S0-A, S0-B. Insertion order would fail the comparison.
        const std::string a = "S" + std::to_string(i) + "-B", b = "S" + std::to_string(i) + "-A";
        auto s = repo().create_inbound_shipment(shipment({{a, "1"}, {b, "2"}}));
        ASSERT_TRUE(s) << s.error().message();
        made[s->id.to_string()] = {b, a};
    }
    auto listed = repo().list_inbound_shipments({.limit = 600});
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->size(), 600u);
    // Shipments are looked up by id in `made`, so this checks which lines belong to which shipment
    // and their order within it, not the order of the shipments themselves.
    for (const auto& s : *listed) {
        std::vector<std::string> skus;
        for (const auto& line : s.items) {
            EXPECT_EQ(line.inbound_shipment_id, s.id);
            skus.push_back(line.sku);
        }
        EXPECT_EQ(skus, made[s.id.to_string()]);
    }
    // Without a limit 500 of the 600 rows come back, while the explicit 600 above was honoured in
    // full, so 500 is a default and not a ceiling. A limit of zero means no rows rather than no
    // limit.
    EXPECT_EQ(repo().list_inbound_shipments({})->size(), 500u);
    EXPECT_EQ(repo().list_inbound_shipments({.limit = 0})->size(), 0u);
}

TEST_F(InboundShipmentsTest, AStoredQuantityThatDoesNotParseFailsTheReceipt) {
    auto s = repo().create_inbound_shipment(shipment({{"A", "10"}}));
    ASSERT_TRUE(s);
    // The bad text goes in by raw SQL because the repository takes quantities as Decimal and could
    // not be handed 'ten'.
    exec("UPDATE inbound_shipment_items SET quantity_expected = 'ten'");
    EXPECT_EQ(error_text(repo().receive_inbound_shipment_line(s->id, s->items[0].id, dec("1"))),
              "Database error: Invalid decimal for inbound_shipment_item.quantity_expected: 'ten' - Invalid decimal: "
              "unknown character");
    // The received quantity is still "0", so the parse failure stopped the receipt before anything
    // was kept.
    EXPECT_EQ(value("SELECT quantity_received FROM inbound_shipment_items"), "0");
}

TEST_F(InboundShipmentsTest, ARefusedReceiptChangesNothing) {
    auto s = repo().create_inbound_shipment(shipment({{"A", "3"}, {"B", "1"}}));
    ASSERT_TRUE(s);
    auto part = repo().receive_inbound_shipment_line(s->id, s->items[0].id, dec("2"));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, InboundShipmentStatus::PartiallyReceived);
    // The timestamp is taken after the accepted receipt, so any later difference could come only
    // from the refused one. No WHERE clause is needed with a single shipment stored.
    const std::string updated = value("SELECT updated_at FROM inbound_shipments");
    // Line A already holds 2 of 3, so 2 + 2.50 = 4.50 is too much. The message quotes the
    // requested amount with its scale, not the running sum.
    EXPECT_EQ(error_text(repo().receive_inbound_shipment_line(s->id, s->items[0].id, dec("2.50"))),
              "Validation error: receiving 2.50 would exceed the 3 expected on this line");
    EXPECT_EQ(value("SELECT quantity_received FROM inbound_shipment_items WHERE sku = 'A'"), "2");
    EXPECT_EQ(value("SELECT updated_at FROM inbound_shipments"), updated);
    EXPECT_EQ(error_text(repo().cancel_inbound_shipment(Uuid::new_v4())), "Record not found");
}

using VendorReturnsTest = velmora::testing::RepositoryTest<velmora::db::VendorReturnRepository>;

TEST_F(VendorReturnsTest, ListsAttachLinesAndStoredWordsAreChecked) {
    std::vector<Uuid> ids;
    for (int i = 0; i < 3; ++i) {
        auto r = repo().create_vendor_return({.supplier_id = kSupplier,
                                              .items = {{.product_id = kProduct, .quantity = dec("2.50"),
                                                         .unit_cost = dec("1")}}});
        ASSERT_TRUE(r) << r.error().message();
        ids.push_back(r->id);
    }
    auto listed = repo().list_vendor_returns({});
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    for (const auto& r : *listed) {
        ASSERT_EQ(r.items.size(), 1u);
        EXPECT_EQ(r.items[0].vendor_return_id, r.id);
        EXPECT_EQ(r.items[0].quantity.to_string(), "2.50");
    }
    // The capitalised word still parses on reading, but the status filter below finds no row for
    // it: the filter matches the stored text, not the parsed status.
    exec("UPDATE vendor_returns SET status = 'Pending' WHERE id = '" + ids[0].to_string() + "'");
    EXPECT_EQ(repo().get_vendor_return(ids[0])->value().status, velmora::core::VendorReturnStatus::Pending);
    EXPECT_EQ(repo().list_vendor_returns({.status = velmora::core::VendorReturnStatus::Pending})->size(), 0u);
    // A different return is damaged here, so the altered status of ids[0] plays no part in the
    // error. An unknown reason on one line fails the read of the whole return.
    exec("UPDATE vendor_return_items SET reason = 'damaged' WHERE vendor_return_id = '" + ids[1].to_string() + "'");
    EXPECT_EQ(error_text(repo().get_vendor_return(ids[1])),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::vendor_return::VendorReturnReason for vendor_return_item.reason: 'damaged' - "
              "Matching variant not found");
    EXPECT_EQ(error_text(repo().submit_vendor_return(Uuid::new_v4())), "Record not found");
}

}  // namespace
