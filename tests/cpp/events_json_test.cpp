// Tests of the event record's two names and of its compact JSON form: every variant against
// its whole expected text (the table also walks the escape rules, decimal scales and timestamp
// fractions), and the texts of every enumeration value.
#include "events/commerce_event.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

namespace velmora::events {
namespace {

Uuid id(std::string_view text) { return *Uuid::parse(text); }
Decimal dec(std::string_view text) { return *Decimal::parse(text); }
CurrencyCode cur(std::string_view text) { return *primitives::parse_currency_code(text); }
Date date(int y, int m, int d) { return *Date::from_ymd(y, m, d); }
// 2024-05-01T12:00:01Z and the given nanoseconds.
Timestamp at(std::uint32_t nanos) { return *Timestamp::from_unix(1714564801, nanos); }

const Uuid kIdA = id("0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b");
const Uuid kIdB = id("1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c");
const Uuid kIdC = id("2d8a6e3a-ab5c-4f4d-9e9a-7c3b4a5f6e7d");
const Uuid kIdD = id("3e9b7f4b-bc6d-4a5e-afab-8d4c5b6a7f8e");
const Uuid kIdE = id("4fac8a5c-cd7e-4b6f-b0bc-9e5d6c7b8a9f");
const Uuid kIdF = id("5abd9b6d-de8f-4c7a-81cd-af6e7d8c9bab");

struct EncodingCase {
  CommerceEvent event;
  std::string json;
};

void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.json; }

// One row per variant in index order; the last row repeats a variant for a second edge case.
std::vector<EncodingCase> encoding_cases() {
  return {
    {OrderCreated{.order_id = kIdA,
              .customer_id = kIdB,
              .total_amount = dec("10.50"),
              .item_count = 3,
              .timestamp = at(0)},
     R"json({"type":"order_created","order_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","customer_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","total_amount":"10.50","item_count":3,"timestamp":"2024-05-01T12:00:01Z"})json"},
    {OrderStatusChanged{.order_id = kIdA,
              .from_status = OrderStatus::Pending,
              .to_status = OrderStatus::Refunded,
              .timestamp = at(0)},
     R"json({"type":"order_status_changed","order_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","from_status":"pending","to_status":"refunded","timestamp":"2024-05-01T12:00:01Z"})json"},
    {OrderPaymentStatusChanged{.order_id = kIdA,
              .from_status = PaymentStatus::Pending,
              .to_status = PaymentStatus::Failed,
              .timestamp = at(0)},
     R"json({"type":"order_payment_status_changed","order_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","from_status":"pending","to_status":"failed","timestamp":"2024-05-01T12:00:01Z"})json"},
    {OrderFulfillmentStatusChanged{.order_id = kIdA,
              .from_status = FulfillmentStatus::Unfulfilled,
              .to_status = FulfillmentStatus::Delivered,
              .timestamp = at(0)},
     R"json({"type":"order_fulfillment_status_changed","order_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","from_status":"unfulfilled","to_status":"delivered","timestamp":"2024-05-01T12:00:01Z"})json"},
    {OrderCancelled{.order_id = kIdA,
              .reason = std::nullopt,
              .timestamp = at(0)},
     R"json({"type":"order_cancelled","order_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","reason":null,"timestamp":"2024-05-01T12:00:01Z"})json"},
    {OrderItemAdded{.order_id = kIdA,
              .item_id = kIdB,
              .sku = std::string("SKU-RED-1"),
              .quantity = 7,
              .timestamp = at(123'000'000)},
     R"json({"type":"order_item_added","order_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","item_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","sku":"SKU-RED-1","quantity":7,"timestamp":"2024-05-01T12:00:01.123Z"})json"},
    {OrderItemRemoved{.order_id = kIdA,
              .item_id = kIdB,
              .timestamp = at(0)},
     R"json({"type":"order_item_removed","order_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","item_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","timestamp":"2024-05-01T12:00:01Z"})json"},
    {InventoryItemCreated{.item_id = 42,
              .sku = std::string("SKU-RED-1"),
              .name = std::string("Widget"),
              .timestamp = at(0)},
     R"json({"type":"inventory_item_created","item_id":42,"sku":"SKU-RED-1","name":"Widget","timestamp":"2024-05-01T12:00:01Z"})json"},
    {InventoryAdjusted{.item_id = 42,
              .sku = std::string("SKU-RED-1"),
              .location_id = 7,
              .quantity_change = dec("10.50"),
              .new_quantity = dec("0.05"),
              .reason = std::string("cycle\tcount\001\037\010\014\015"),
              .timestamp = at(5'000'000)},
     R"json({"type":"inventory_adjusted","item_id":42,"sku":"SKU-RED-1","location_id":7,"quantity_change":"10.50","new_quantity":"0.05","reason":"cycle\tcount\u0001\u001f\b\f\r","timestamp":"2024-05-01T12:00:01.005Z"})json"},
    {InventoryReserved{.reservation_id = kIdA,
              .sku = std::string("SKU-RED-1"),
              .quantity = dec("10.50"),
              .reference_type = std::string("Widget"),
              .reference_id = std::string("adjust"),
              .timestamp = at(0)},
     R"json({"type":"inventory_reserved","reservation_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","sku":"SKU-RED-1","quantity":"10.50","reference_type":"Widget","reference_id":"adjust","timestamp":"2024-05-01T12:00:01Z"})json"},
    {InventoryReservationReleased{.reservation_id = kIdA,
              .sku = std::string("SKU-RED-1"),
              .quantity = dec("10.50"),
              .timestamp = at(0)},
     R"json({"type":"inventory_reservation_released","reservation_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","sku":"SKU-RED-1","quantity":"10.50","timestamp":"2024-05-01T12:00:01Z"})json"},
    {InventoryReservationConfirmed{.reservation_id = kIdA,
              .sku = std::string("SKU-RED-1"),
              .quantity = dec("10.50"),
              .timestamp = at(0)},
     R"json({"type":"inventory_reservation_confirmed","reservation_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","sku":"SKU-RED-1","quantity":"10.50","timestamp":"2024-05-01T12:00:01Z"})json"},
    {LowStockAlert{.sku = std::string("SKU-RED-1"),
              .location_id = 7,
              .current_quantity = dec("10.50"),
              .reorder_point = dec("0.05"),
              .timestamp = at(0)},
     R"json({"type":"low_stock_alert","sku":"SKU-RED-1","location_id":7,"current_quantity":"10.50","reorder_point":"0.05","timestamp":"2024-05-01T12:00:01Z"})json"},
    {CustomerCreated{.customer_id = kIdA,
              .email = std::string("SKU-RED-1"),
              .timestamp = at(123'456'000)},
     R"json({"type":"customer_created","customer_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","email":"SKU-RED-1","timestamp":"2024-05-01T12:00:01.123456Z"})json"},
    {CustomerUpdated{.customer_id = kIdA,
              .fields_changed = std::vector<std::string>{},
              .timestamp = at(0)},
     R"json({"type":"customer_updated","customer_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","fields_changed":[],"timestamp":"2024-05-01T12:00:01Z"})json"},
    {CustomerStatusChanged{.customer_id = kIdA,
              .from_status = CustomerStatus::Active,
              .to_status = CustomerStatus::Deleted,
              .timestamp = at(0)},
     R"json({"type":"customer_status_changed","customer_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","from_status":"active","to_status":"deleted","timestamp":"2024-05-01T12:00:01Z"})json"},
    {CustomerAddressAdded{.customer_id = kIdA,
              .address_id = kIdB,
              .timestamp = at(0)},
     R"json({"type":"customer_address_added","customer_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","address_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","timestamp":"2024-05-01T12:00:01Z"})json"},
    {ProductCreated{.product_id = kIdA,
              .name = std::string("Café/Crème Brûlée"),
              .slug = std::string("SKU-RED-1"),
              .timestamp = at(123'456'789)},
     R"json({"type":"product_created","product_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","name":"Café/Crème Brûlée","slug":"SKU-RED-1","timestamp":"2024-05-01T12:00:01.123456789Z"})json"},
    {ProductUpdated{.product_id = kIdA,
              .fields_changed = std::vector<std::string>{"email", "first_name"},
              .timestamp = at(0)},
     R"json({"type":"product_updated","product_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","fields_changed":["email","first_name"],"timestamp":"2024-05-01T12:00:01Z"})json"},
    {ProductStatusChanged{.product_id = kIdA,
              .from_status = std::string("SKU-RED-1"),
              .to_status = std::string("Widget"),
              .timestamp = at(0)},
     R"json({"type":"product_status_changed","product_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","from_status":"SKU-RED-1","to_status":"Widget","timestamp":"2024-05-01T12:00:01Z"})json"},
    {ProductVariantAdded{.product_id = kIdA,
              .variant_id = kIdB,
              .sku = std::string("SKU-RED-1"),
              .timestamp = at(0)},
     R"json({"type":"product_variant_added","product_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","variant_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","sku":"SKU-RED-1","timestamp":"2024-05-01T12:00:01Z"})json"},
    {ProductVariantUpdated{.variant_id = kIdA,
              .sku = std::string("SKU-RED-1"),
              .timestamp = at(0)},
     R"json({"type":"product_variant_updated","variant_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","sku":"SKU-RED-1","timestamp":"2024-05-01T12:00:01Z"})json"},
    {CustomObjectTypeCreated{.type_id = kIdA,
              .handle = std::string("SKU-RED-1"),
              .timestamp = at(0)},
     R"json({"type":"custom_object_type_created","type_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","handle":"SKU-RED-1","timestamp":"2024-05-01T12:00:01Z"})json"},
    {CustomObjectTypeUpdated{.type_id = kIdA,
              .handle = std::string("SKU-RED-1"),
              .fields_changed = std::vector<std::string>{"email", "first_name"},
              .timestamp = at(0)},
     R"json({"type":"custom_object_type_updated","type_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","handle":"SKU-RED-1","fields_changed":["email","first_name"],"timestamp":"2024-05-01T12:00:01Z"})json"},
    {CustomObjectTypeDeleted{.type_id = kIdA,
              .handle = std::string("SKU-RED-1"),
              .timestamp = at(0)},
     R"json({"type":"custom_object_type_deleted","type_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","handle":"SKU-RED-1","timestamp":"2024-05-01T12:00:01Z"})json"},
    {CustomObjectCreated{.object_id = kIdA,
              .type_handle = std::string("SKU-RED-1"),
              .owner_type = std::optional<std::string>("Widget"),
              .owner_id = std::nullopt,
              .timestamp = at(0)},
     R"json({"type":"custom_object_created","object_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","type_handle":"SKU-RED-1","owner_type":"Widget","owner_id":null,"timestamp":"2024-05-01T12:00:01Z"})json"},
    {CustomObjectUpdated{.object_id = kIdA,
              .type_handle = std::string("SKU-RED-1"),
              .fields_changed = std::vector<std::string>{"email", "first_name"},
              .timestamp = at(0)},
     R"json({"type":"custom_object_updated","object_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","type_handle":"SKU-RED-1","fields_changed":["email","first_name"],"timestamp":"2024-05-01T12:00:01Z"})json"},
    {CustomObjectDeleted{.object_id = kIdA,
              .type_handle = std::string("SKU-RED-1"),
              .timestamp = at(0)},
     R"json({"type":"custom_object_deleted","object_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","type_handle":"SKU-RED-1","timestamp":"2024-05-01T12:00:01Z"})json"},
    {ReturnRequested{.return_id = kIdA,
              .order_id = kIdB,
              .customer_id = kIdC,
              .reason = ReturnReason::BetterPriceFound,
              .item_count = 3,
              .timestamp = at(0)},
     R"json({"type":"return_requested","return_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","order_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","customer_id":"2d8a6e3a-ab5c-4f4d-9e9a-7c3b4a5f6e7d","reason":"better_price_found","item_count":3,"timestamp":"2024-05-01T12:00:01Z"})json"},
    {ReturnStatusChanged{.return_id = kIdA,
              .from_status = ReturnStatus::Requested,
              .to_status = ReturnStatus::Cancelled,
              .timestamp = at(0)},
     R"json({"type":"return_status_changed","return_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","from_status":"requested","to_status":"cancelled","timestamp":"2024-05-01T12:00:01Z"})json"},
    {ReturnApproved{.return_id = kIdA,
              .order_id = kIdB,
              .timestamp = at(0)},
     R"json({"type":"return_approved","return_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","order_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","timestamp":"2024-05-01T12:00:01Z"})json"},
    {ReturnRejected{.return_id = kIdA,
              .order_id = kIdB,
              .reason = std::string("said \"no\"\nthen left"),
              .timestamp = at(0)},
     R"json({"type":"return_rejected","return_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","order_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","reason":"said \"no\"\nthen left","timestamp":"2024-05-01T12:00:01Z"})json"},
    {ReturnCompleted{.return_id = kIdA,
              .order_id = kIdB,
              .refund_amount = dec("10.50"),
              .timestamp = at(0)},
     R"json({"type":"return_completed","return_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","order_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","refund_amount":"10.50","timestamp":"2024-05-01T12:00:01Z"})json"},
    {RefundIssued{.return_id = kIdA,
              .order_id = kIdB,
              .amount = dec("10.50"),
              .method = std::string("SKU-RED-1"),
              .timestamp = at(0)},
     R"json({"type":"refund_issued","return_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","order_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","amount":"10.50","method":"SKU-RED-1","timestamp":"2024-05-01T12:00:01Z"})json"},
    {CartCreated{.cart_id = kIdA,
              .customer_id = std::nullopt,
              .timestamp = at(1'000)},
     R"json({"type":"cart_created","cart_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","customer_id":null,"timestamp":"2024-05-01T12:00:01.000001Z"})json"},
    {CartItemAdded{.cart_id = kIdA,
              .product_id = kIdB,
              .sku = std::string("SKU-RED-1"),
              .quantity = 7,
              .timestamp = at(0)},
     R"json({"type":"cart_item_added","cart_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","product_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","sku":"SKU-RED-1","quantity":7,"timestamp":"2024-05-01T12:00:01Z"})json"},
    {CartStatusChanged{.cart_id = kIdA,
              .from_status = CartStatus::Active,
              .to_status = CartStatus::Expired,
              .timestamp = at(0)},
     R"json({"type":"cart_status_changed","cart_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","from_status":"active","to_status":"expired","timestamp":"2024-05-01T12:00:01Z"})json"},
    {CartCheckoutCompleted{.cart_id = kIdA,
              .order_id = kIdB,
              .total_amount = dec("10.50"),
              .timestamp = at(0)},
     R"json({"type":"cart_checkout_completed","cart_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","order_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","total_amount":"10.50","timestamp":"2024-05-01T12:00:01Z"})json"},
    {PaymentCreated{.payment_id = kIdA,
              .order_id = kIdB,
              .amount = dec("10.50"),
              .currency = cur("USD"),
              .timestamp = at(0)},
     R"json({"type":"payment_created","payment_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","order_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","amount":"10.50","currency":"USD","timestamp":"2024-05-01T12:00:01Z"})json"},
    {PaymentStatusChanged{.payment_id = kIdA,
              .from_status = PaymentStatus::Pending,
              .to_status = PaymentStatus::Failed,
              .timestamp = at(0)},
     R"json({"type":"payment_status_changed","payment_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","from_status":"pending","to_status":"failed","timestamp":"2024-05-01T12:00:01Z"})json"},
    {PaymentCompleted{.payment_id = kIdA,
              .order_id = kIdB,
              .amount = dec("10.50"),
              .timestamp = at(0)},
     R"json({"type":"payment_completed","payment_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","order_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","amount":"10.50","timestamp":"2024-05-01T12:00:01Z"})json"},
    {ShipmentCreated{.shipment_id = kIdA,
              .order_id = kIdB,
              .carrier = std::string("SKU-RED-1"),
              .tracking_number = std::optional<std::string>("Widget"),
              .timestamp = at(1)},
     R"json({"type":"shipment_created","shipment_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","order_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","carrier":"SKU-RED-1","tracking_number":"Widget","timestamp":"2024-05-01T12:00:01.000000001Z"})json"},
    {ShipmentDelivered{.shipment_id = kIdA,
              .order_id = kIdB,
              .timestamp = at(0)},
     R"json({"type":"shipment_delivered","shipment_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","order_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","timestamp":"2024-05-01T12:00:01Z"})json"},
    {InvoiceCreated{.invoice_id = kIdA,
              .customer_id = kIdB,
              .total_amount = dec("10.50"),
              .currency = cur("EUR"),
              .timestamp = at(0)},
     R"json({"type":"invoice_created","invoice_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","customer_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","total_amount":"10.50","currency":"EUR","timestamp":"2024-05-01T12:00:01Z"})json"},
    {InvoiceStatusChanged{.invoice_id = kIdA,
              .from_status = InvoiceStatus::Draft,
              .to_status = InvoiceStatus::Disputed,
              .timestamp = at(0)},
     R"json({"type":"invoice_status_changed","invoice_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","from_status":"draft","to_status":"disputed","timestamp":"2024-05-01T12:00:01Z"})json"},
    {SubscriptionCreated{.subscription_id = kIdA,
              .customer_id = kIdB,
              .plan_name = std::string("SKU-RED-1"),
              .price = dec("10.50"),
              .timestamp = at(0)},
     R"json({"type":"subscription_created","subscription_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","customer_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","plan_name":"SKU-RED-1","price":"10.50","timestamp":"2024-05-01T12:00:01Z"})json"},
    {SubscriptionStatusChanged{.subscription_id = kIdA,
              .from_status = SubscriptionStatus::Trial,
              .to_status = SubscriptionStatus::Pending,
              .timestamp = at(0)},
     R"json({"type":"subscription_status_changed","subscription_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","from_status":"trial","to_status":"pending","timestamp":"2024-05-01T12:00:01Z"})json"},
    {SubscriptionRenewed{.subscription_id = kIdA,
              .billing_amount = dec("10.50"),
              .timestamp = at(0)},
     R"json({"type":"subscription_renewed","subscription_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","billing_amount":"10.50","timestamp":"2024-05-01T12:00:01Z"})json"},
    {SubscriptionCancelled{.subscription_id = kIdA,
              .reason = std::nullopt,
              .timestamp = at(0)},
     R"json({"type":"subscription_cancelled","subscription_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","reason":null,"timestamp":"2024-05-01T12:00:01Z"})json"},
    {GiftCardCreated{.gift_card_id = kIdA,
              .initial_balance = dec("10.50"),
              .currency = cur("USD"),
              .timestamp = at(0)},
     R"json({"type":"gift_card_created","gift_card_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","initial_balance":"10.50","currency":"USD","timestamp":"2024-05-01T12:00:01Z"})json"},
    {GiftCardRedeemed{.gift_card_id = kIdA,
              .amount = dec("10.50"),
              .order_id = std::nullopt,
              .timestamp = at(0)},
     R"json({"type":"gift_card_redeemed","gift_card_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","amount":"10.50","order_id":null,"timestamp":"2024-05-01T12:00:01Z"})json"},
    {StoreCreditIssued{.store_credit_id = kIdA,
              .customer_id = kIdB,
              .amount = dec("10.50"),
              .reason = std::string("SKU-RED-1"),
              .timestamp = at(0)},
     R"json({"type":"store_credit_issued","store_credit_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","customer_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","amount":"10.50","reason":"SKU-RED-1","timestamp":"2024-05-01T12:00:01Z"})json"},
    {StoreCreditApplied{.store_credit_id = kIdA,
              .order_id = kIdB,
              .amount = dec("10.50"),
              .timestamp = at(0)},
     R"json({"type":"store_credit_applied","store_credit_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","order_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","amount":"10.50","timestamp":"2024-05-01T12:00:01Z"})json"},
    {LoyaltyPointsEarned{.program_id = kIdA,
              .customer_id = kIdB,
              .points = 42,
              .source = std::string("SKU-RED-1"),
              .timestamp = at(0)},
     R"json({"type":"loyalty_points_earned","program_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","customer_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","points":42,"source":"SKU-RED-1","timestamp":"2024-05-01T12:00:01Z"})json"},
    {LoyaltyPointsRedeemed{.program_id = kIdA,
              .customer_id = kIdB,
              .points = std::numeric_limits<std::int64_t>::min(),
              .timestamp = at(0)},
     R"json({"type":"loyalty_points_redeemed","program_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","customer_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","points":-9223372036854775808,"timestamp":"2024-05-01T12:00:01Z"})json"},
    {X402IntentCreated{.intent_id = kIdA,
              .cart_id = std::optional<Uuid>(kIdB),
              .payer_address = std::string("SKU-RED-1"),
              .payee_address = std::string("Widget"),
              .amount = 3,
              .asset = X402Asset::Wvlusd,
              .network = X402Network::BaseSepolia,
              .timestamp = at(0)},
     R"json({"type":"x402_intent_created","intent_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","cart_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","payer_address":"SKU-RED-1","payee_address":"Widget","amount":3,"asset":"wvlusd","network":"base_sepolia","timestamp":"2024-05-01T12:00:01Z"})json"},
    {X402IntentSigned{.intent_id = kIdA,
              .signing_hash = std::string("SKU-RED-1"),
              .payer_public_key = std::string("Widget"),
              .timestamp = at(0)},
     R"json({"type":"x402_intent_signed","intent_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","signing_hash":"SKU-RED-1","payer_public_key":"Widget","timestamp":"2024-05-01T12:00:01Z"})json"},
    {X402IntentSequenced{.intent_id = kIdA,
              .sequence_number = 3,
              .batch_id = kIdB,
              .timestamp = at(0)},
     R"json({"type":"x402_intent_sequenced","intent_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","sequence_number":3,"batch_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","timestamp":"2024-05-01T12:00:01Z"})json"},
    {X402IntentSettled{.intent_id = kIdA,
              .tx_hash = std::string("SKU-RED-1"),
              .block_number = std::numeric_limits<std::uint64_t>::max(),
              .timestamp = at(0)},
     R"json({"type":"x402_intent_settled","intent_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","tx_hash":"SKU-RED-1","block_number":18446744073709551615,"timestamp":"2024-05-01T12:00:01Z"})json"},
    {X402IntentFailed{.intent_id = kIdA,
              .reason = std::string("SKU-RED-1"),
              .timestamp = at(0)},
     R"json({"type":"x402_intent_failed","intent_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","reason":"SKU-RED-1","timestamp":"2024-05-01T12:00:01Z"})json"},
    {X402IntentExpired{.intent_id = kIdA,
              .timestamp = at(0)},
     R"json({"type":"x402_intent_expired","intent_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","timestamp":"2024-05-01T12:00:01Z"})json"},
    {AgentCardCreated{.agent_id = kIdA,
              .name = std::string("SKU-RED-1"),
              .wallet_address = std::string("Widget"),
              .trust_level = TrustLevel::Verified,
              .timestamp = at(0)},
     R"json({"type":"agent_card_created","agent_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","name":"SKU-RED-1","wallet_address":"Widget","trust_level":"verified","timestamp":"2024-05-01T12:00:01Z"})json"},
    {AgentCardVerified{.agent_id = kIdA,
              .trust_level = TrustLevel::Verified,
              .verification_method = std::string("SKU-RED-1"),
              .timestamp = at(0)},
     R"json({"type":"agent_card_verified","agent_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","trust_level":"verified","verification_method":"SKU-RED-1","timestamp":"2024-05-01T12:00:01Z"})json"},
    {AgentCardSuspended{.agent_id = kIdA,
              .reason = std::string("path C:\\temp"),
              .timestamp = at(0)},
     R"json({"type":"agent_card_suspended","agent_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","reason":"path C:\\temp","timestamp":"2024-05-01T12:00:01Z"})json"},
    {AgentCardReactivated{.agent_id = kIdA,
              .timestamp = at(0)},
     R"json({"type":"agent_card_reactivated","agent_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","timestamp":"2024-05-01T12:00:01Z"})json"},
    {A2AQuoteRequested{.quote_id = kIdA,
              .buyer_agent_id = kIdB,
              .seller_agent_id = kIdC,
              .total = dec("10.50"),
              .item_count = 3,
              .timestamp = at(0)},
     R"json({"type":"a2_a_quote_requested","quote_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","buyer_agent_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","seller_agent_id":"2d8a6e3a-ab5c-4f4d-9e9a-7c3b4a5f6e7d","total":"10.50","item_count":3,"timestamp":"2024-05-01T12:00:01Z"})json"},
    {A2AQuoteAccepted{.quote_id = kIdA,
              .buyer_agent_id = kIdB,
              .seller_agent_id = kIdC,
              .timestamp = at(0)},
     R"json({"type":"a2_a_quote_accepted","quote_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","buyer_agent_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","seller_agent_id":"2d8a6e3a-ab5c-4f4d-9e9a-7c3b4a5f6e7d","timestamp":"2024-05-01T12:00:01Z"})json"},
    {A2AQuoteRejected{.quote_id = kIdA,
              .buyer_agent_id = kIdB,
              .reason = std::optional<std::string>("SKU-RED-1"),
              .timestamp = at(0)},
     R"json({"type":"a2_a_quote_rejected","quote_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","buyer_agent_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","reason":"SKU-RED-1","timestamp":"2024-05-01T12:00:01Z"})json"},
    {A2APurchaseInitiated{.purchase_id = kIdA,
              .quote_id = std::optional<Uuid>(kIdB),
              .buyer_agent_id = kIdC,
              .seller_agent_id = kIdD,
              .payment_intent_id = kIdE,
              .total = dec("10.50"),
              .timestamp = at(0)},
     R"json({"type":"a2_a_purchase_initiated","purchase_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","quote_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","buyer_agent_id":"2d8a6e3a-ab5c-4f4d-9e9a-7c3b4a5f6e7d","seller_agent_id":"3e9b7f4b-bc6d-4a5e-afab-8d4c5b6a7f8e","payment_intent_id":"4fac8a5c-cd7e-4b6f-b0bc-9e5d6c7b8a9f","total":"10.50","timestamp":"2024-05-01T12:00:01Z"})json"},
    {A2APurchasePaid{.purchase_id = kIdA,
              .payment_intent_id = kIdB,
              .tx_hash = std::string("SKU-RED-1"),
              .timestamp = at(0)},
     R"json({"type":"a2_a_purchase_paid","purchase_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","payment_intent_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","tx_hash":"SKU-RED-1","timestamp":"2024-05-01T12:00:01Z"})json"},
    {A2ADeliveryConfirmed{.purchase_id = kIdA,
              .order_id = std::optional<Uuid>(kIdB),
              .buyer_agent_id = kIdC,
              .seller_agent_id = kIdD,
              .rating = std::optional<std::uint8_t>(5),
              .timestamp = at(0)},
     R"json({"type":"a2_a_delivery_confirmed","purchase_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","order_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","buyer_agent_id":"2d8a6e3a-ab5c-4f4d-9e9a-7c3b4a5f6e7d","seller_agent_id":"3e9b7f4b-bc6d-4a5e-afab-8d4c5b6a7f8e","rating":5,"timestamp":"2024-05-01T12:00:01Z"})json"},
    {FixedAssetPlacedInService{.asset_id = kIdA,
              .asset_number = std::string("SKU-RED-1"),
              .in_service_date = date(2023, 1, 15),
              .acquisition_cost = dec("10.50"),
              .timestamp = at(0)},
     R"json({"type":"fixed_asset_placed_in_service","asset_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","asset_number":"SKU-RED-1","in_service_date":"2023-01-15","acquisition_cost":"10.50","timestamp":"2024-05-01T12:00:01Z"})json"},
    {FixedAssetDisposed{.asset_id = kIdA,
              .asset_number = std::string("SKU-RED-1"),
              .disposal_date = date(2023, 1, 15),
              .proceeds = dec("10.50"),
              .gain_loss = dec("0.05"),
              .timestamp = at(0)},
     R"json({"type":"fixed_asset_disposed","asset_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","asset_number":"SKU-RED-1","disposal_date":"2023-01-15","proceeds":"10.50","gain_loss":"0.05","timestamp":"2024-05-01T12:00:01Z"})json"},
    {FixedAssetWrittenOff{.asset_id = kIdA,
              .asset_number = std::string("SKU-RED-1"),
              .write_off_date = date(2023, 1, 15),
              .loss = dec("10.50"),
              .timestamp = at(0)},
     R"json({"type":"fixed_asset_written_off","asset_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","asset_number":"SKU-RED-1","write_off_date":"2023-01-15","loss":"10.50","timestamp":"2024-05-01T12:00:01Z"})json"},
    {DepreciationPosted{.asset_id = kIdA,
              .asset_number = std::string("SKU-RED-1"),
              .periods = 12,
              .amount = dec("10.50"),
              .accumulated_depreciation = dec("0.05"),
              .timestamp = at(0)},
     R"json({"type":"depreciation_posted","asset_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","asset_number":"SKU-RED-1","periods":12,"amount":"10.50","accumulated_depreciation":"0.05","timestamp":"2024-05-01T12:00:01Z"})json"},
    {RevenueRecognized{.obligation_id = kIdA,
              .amount = dec("10.50"),
              .total_recognized = dec("0.05"),
              .timestamp = at(0)},
     R"json({"type":"revenue_recognized","obligation_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","amount":"10.50","total_recognized":"0.05","timestamp":"2024-05-01T12:00:01Z"})json"},
    {RevenueContractCompleted{.contract_id = kIdA,
              .contract_number = std::string("SKU-RED-1"),
              .transaction_price = dec("10.50"),
              .currency = cur("USD"),
              .timestamp = at(0)},
     R"json({"type":"revenue_contract_completed","contract_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","contract_number":"SKU-RED-1","transaction_price":"10.50","currency":"USD","timestamp":"2024-05-01T12:00:01Z"})json"},
    {CycleCountCompleted{.cycle_count_id = kIdA,
              .warehouse_id = -2,
              .line_count = 3,
              .variance_line_count = 3,
              .total_variance = dec("10.50"),
              .timestamp = at(0)},
     R"json({"type":"cycle_count_completed","cycle_count_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","warehouse_id":-2,"line_count":3,"variance_line_count":3,"total_variance":"10.50","timestamp":"2024-05-01T12:00:01Z"})json"},
    {ThreeWayMatchVarianceDetected{.bill_id = kIdA,
              .purchase_order_id = kIdB,
              .variance_line_count = 3,
              .tolerance_percent = dec("10.50"),
              .timestamp = at(0)},
     R"json({"type":"three_way_match_variance_detected","bill_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","purchase_order_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","variance_line_count":3,"tolerance_percent":"10.50","timestamp":"2024-05-01T12:00:01Z"})json"},
    {FxRevaluationPosted{.as_of_date = date(2024, 3, 31),
              .base_currency = cur("EUR"),
              .total_unrealized_gain_loss = dec("10.50"),
              .journal_entry_id = std::nullopt,
              .timestamp = at(0)},
     R"json({"type":"fx_revaluation_posted","as_of_date":"2024-03-31","base_currency":"EUR","total_unrealized_gain_loss":"10.50","journal_entry_id":null,"timestamp":"2024-05-01T12:00:01Z"})json"},
    {MonthEndCloseCompleted{.period_id = kIdA,
              .period_name = std::string("SKU-RED-1"),
              .depreciation_total = dec("10.50"),
              .revenue_recognized_total = dec("0.05"),
              .fx_unrealized_gain_loss = dec("100"),
              .closing_entry_id = std::optional<Uuid>(kIdB),
              .timestamp = at(0)},
     R"json({"type":"month_end_close_completed","period_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","period_name":"SKU-RED-1","depreciation_total":"10.50","revenue_recognized_total":"0.05","fx_unrealized_gain_loss":"100","closing_entry_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","timestamp":"2024-05-01T12:00:01Z"})json"},
    {A2ADeliveryConfirmed{.purchase_id = kIdA,
              .order_id = std::optional<Uuid>(kIdB),
              .buyer_agent_id = kIdC,
              .seller_agent_id = kIdD,
              .rating = std::nullopt,
              .timestamp = at(0)},
     R"json({"type":"a2_a_delivery_confirmed","purchase_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","order_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","buyer_agent_id":"2d8a6e3a-ab5c-4f4d-9e9a-7c3b4a5f6e7d","seller_agent_id":"3e9b7f4b-bc6d-4a5e-afab-8d4c5b6a7f8e","rating":null,"timestamp":"2024-05-01T12:00:01Z"})json"},

  };
}

class EventEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EventEncoding, WritesTheExactCompactText) {
  EXPECT_EQ(commerce_event_json(GetParam().event), GetParam().json);
}

TEST_P(EventEncoding, AppendsToWhatTheBufferHolds) {
  std::string out = "prefix:";
  serialize_commerce_event(GetParam().event, out);
  EXPECT_EQ(out, "prefix:" + GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    AllVariants, EventEncoding, ::testing::ValuesIn(encoding_cases()),
    [](const ::testing::TestParamInfo<EncodingCase>& info) {
      return std::string(event_json_tag(info.param.event)) + "_" + std::to_string(info.index);
    });

TEST(EventEncodingTable, HasEveryVariantInIndexOrder) {
  const auto cases = encoding_cases();
  ASSERT_GE(cases.size(), kEventKindCount);
  for (std::size_t i = 0; i < kEventKindCount; ++i) {
    EXPECT_EQ(static_cast<std::size_t>(cases[i].event.kind()), i);
  }
}

TEST(EventNames, AreDistinctAndDifferOnlyForTheAgentToAgentVariants) {
  std::set<std::string_view> names;
  std::set<std::string_view> tags;
  std::vector<std::string_view> differing;
  for (std::size_t i = 0; i < kEventKindCount; ++i) {
    const auto kind = static_cast<EventKind>(i);
    names.insert(event_type_name(kind));
    tags.insert(event_json_tag(kind));
    if (event_type_name(kind) != event_json_tag(kind)) differing.push_back(event_type_name(kind));
  }
  EXPECT_EQ(names.size(), kEventKindCount);
  EXPECT_EQ(tags.size(), kEventKindCount);
  EXPECT_EQ(differing, (std::vector<std::string_view>{
                           "a2a_quote_requested", "a2a_quote_accepted", "a2a_quote_rejected",
                           "a2a_purchase_initiated", "a2a_purchase_paid",
                           "a2a_delivery_confirmed"}));
  EXPECT_EQ(event_type_name(EventKind::A2AQuoteRequested), "a2a_quote_requested");
  EXPECT_EQ(event_json_tag(EventKind::A2AQuoteRequested), "a2_a_quote_requested");
  EXPECT_EQ(event_type_name(EventKind::X402IntentCreated), "x402_intent_created");
  EXPECT_EQ(event_json_tag(EventKind::X402IntentCreated), "x402_intent_created");
}

TEST(EventEncoding, KeepsTheSignOfANegativeZeroAsTheDecimalTextDoes) {
  const CommerceEvent event = RevenueRecognized{
      .obligation_id = kIdA, .amount = dec("-0.00"), .total_recognized = dec("0"), .timestamp = at(0)};
  EXPECT_EQ(commerce_event_json(event),
            R"json({"type":"revenue_recognized","obligation_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","amount":"-0.00","total_recognized":"0","timestamp":"2024-05-01T12:00:01Z"})json");
}

TEST(EventEncoding, WritesTheLargestDecimalsWithAllTheirDigits) {
  const CommerceEvent event = RevenueRecognized{
      .obligation_id = kIdA,
      .amount = dec("79228162514264337593543950335"),
      .total_recognized = dec("-7.9228162514264337593543950335"),
      .timestamp = at(0)};
  EXPECT_EQ(commerce_event_json(event),
            R"json({"type":"revenue_recognized","obligation_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","amount":"79228162514264337593543950335","total_recognized":"-7.9228162514264337593543950335","timestamp":"2024-05-01T12:00:01Z"})json");
}

TEST(CommerceEventValue, CopiesAndMovesKeepTheRecord) {
  const CommerceEvent original = CustomerUpdated{
      .customer_id = kIdA, .fields_changed = {"email", "phone"}, .timestamp = at(7)};
  CommerceEvent copy = original;
  EXPECT_EQ(copy, original);
  CommerceEvent moved = std::move(copy);
  EXPECT_EQ(moved, original);
  moved = OrderItemRemoved{.order_id = kIdB, .item_id = kIdC, .timestamp = at(0)};
  EXPECT_EQ(moved.kind(), EventKind::OrderItemRemoved);
  EXPECT_NE(moved, original);
  moved = original;
  ASSERT_NE(moved.get_if<CustomerUpdated>(), nullptr);
  EXPECT_EQ(moved.get_if<CustomerUpdated>()->fields_changed,
            (std::vector<std::string>{"email", "phone"}));
  EXPECT_EQ(moved.get_if<OrderCreated>(), nullptr);
  EXPECT_EQ(moved.timestamp(), at(7));
}

template <class E>
std::vector<std::string_view> texts(std::size_t count) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(enum_text(static_cast<E>(i)));
  return out;
}

TEST(EventEnumerations, HaveTheirTextsInDeclaredOrder) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(texts<OrderStatus>(7), (V{"pending", "confirmed", "processing", "shipped",
                                      "delivered", "cancelled", "refunded"}));
  EXPECT_EQ(texts<PaymentStatus>(7), (V{"pending", "authorized", "paid", "partially_paid",
                                        "refunded", "partially_refunded", "failed"}));
  EXPECT_EQ(texts<FulfillmentStatus>(5), (V{"unfulfilled", "partially_fulfilled", "fulfilled",
                                            "shipped", "delivered"}));
  EXPECT_EQ(texts<CustomerStatus>(4), (V{"active", "inactive", "suspended", "deleted"}));
  EXPECT_EQ(texts<ReturnReason>(8),
            (V{"defective", "wrong_item", "not_as_described", "changed_mind",
               "better_price_found", "no_longer_needed", "damaged", "other"}));
  EXPECT_EQ(texts<ReturnStatus>(8), (V{"requested", "approved", "rejected", "in_transit",
                                       "received", "inspecting", "completed", "cancelled"}));
  EXPECT_EQ(texts<CartStatus>(7), (V{"active", "ready_for_payment", "payment_pending",
                                     "completed", "abandoned", "cancelled", "expired"}));
  EXPECT_EQ(texts<InvoiceStatus>(9),
            (V{"draft", "sent", "viewed", "partially_paid", "paid", "overdue", "voided",
               "written_off", "disputed"}));
  EXPECT_EQ(texts<SubscriptionStatus>(7), (V{"trial", "active", "paused", "past_due",
                                             "cancelled", "expired", "pending"}));
  EXPECT_EQ(texts<X402Asset>(6), (V{"usdc", "usdt", "vlusd", "wvlusd", "dai", "eth"}));
  EXPECT_EQ(texts<X402Network>(10),
            (V{"vel_chain", "vel_chain_testnet", "base", "arc", "arc_testnet", "base_sepolia",
               "ethereum", "ethereum_sepolia", "arbitrum", "optimism"}));
  EXPECT_EQ(texts<TrustLevel>(4), (V{"sandbox", "standard", "verified", "enterprise"}));
}

}  // namespace
}  // namespace velmora::events
