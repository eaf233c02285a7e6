// The records, inputs and enumerations of purchasing: suppliers, purchase orders with their
// lines, the status machine's table, the line and order total rules and the "SUP-" and "PO-"
// numbers. Not the storage of them (db/repos/purchasing/purchase_orders) nor their Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::CurrencyCode;
using primitives::Decimal;

// Declaration order is fixed (cancelled comes before on_hold); the text is the stored form.
enum class PurchaseOrderStatus : std::uint8_t {
    Draft,
    PendingApproval,
    Approved,
    Sent,
    Acknowledged,
    PartiallyReceived,
    Received,
    Completed,
    Cancelled,  // alias "canceled"
    OnHold,
};
std::string_view purchase_order_status_text(PurchaseOrderStatus status) noexcept;
// The whole input lower-cased by the full Unicode mapping, then one of the ten texts or
// "canceled"; otherwise "Unknown purchase order status: " + the input as given.
std::expected<PurchaseOrderStatus, std::string> parse_purchase_order_status(std::string_view text);

enum class PaymentTerms : std::uint8_t {
    DueOnReceipt,
    Net15,           // alias "net15"
    Net30,           // alias "net30"
    Net45,           // alias "net45"
    Net60,           // alias "net60"
    Net90,           // alias "net90"
    TwoTenNet30,     // "2/10_net_30", alias "2_10_net_30"
    Prepaid,
    CashOnDelivery,  // alias "cod"
    LetterOfCredit,  // alias "lc"
};
std::string_view payment_terms_text(PaymentTerms terms) noexcept;
// A text form or alias, ASCII letters compared without regard to case, nothing trimmed.
std::optional<PaymentTerms> parse_payment_terms(std::string_view text) noexcept;

inline constexpr std::string_view kPurchaseOrderStatusName = "velmora_core::models::purchase_order::PurchaseOrderStatus";
inline constexpr std::string_view kPaymentTermsName = "velmora_core::models::purchase_order::PaymentTerms";

// Whether an order in `from` may be moved to `to` by a status operation: always for the same
// status, otherwise by the fixed table (completed and cancelled are final; on_hold is entered
// only from pending_approval, approved, sent and acknowledged). Receiving does not ask.
bool purchase_order_transition_allowed(PurchaseOrderStatus from, PurchaseOrderStatus to) noexcept;
// The refusal: "Cannot transition purchase order from <from> to <to>".
CommerceError purchase_order_transition_error(PurchaseOrderStatus from, PurchaseOrderStatus to);

struct Supplier {
    Uuid id;
    std::string supplier_code;
    std::string name;
    std::optional<std::string> contact_name;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> website;
    std::optional<std::string> address;
    std::optional<std::string> city;
    std::optional<std::string> state;
    std::optional<std::string> postal_code;
    std::optional<std::string> country;
    std::optional<std::string> tax_id;
    PaymentTerms payment_terms = PaymentTerms::DueOnReceipt;  // new orders without terms take these
    CurrencyCode currency = CurrencyCode::literal("USD");     // new orders without a currency take it
    std::optional<std::int32_t> lead_time_days;
    std::optional<Decimal> minimum_order;
    bool is_active = true;  // suppliers are deactivated, never removed
    std::optional<std::string> notes;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const Supplier&, const Supplier&) = default;
};

struct PurchaseOrderItem {
    Uuid id;
    Uuid purchase_order_id;
    std::optional<Uuid> product_id;
    std::string sku;
    std::string name;
    std::optional<std::string> supplier_sku;
    Decimal quantity_ordered;
    Decimal quantity_received;  // raised only by receiving
    std::optional<std::string> unit_of_measure;
    Decimal unit_cost;
    Decimal line_total;  // purchase_order_line_total of the stored values
    Decimal tax_amount;
    Decimal discount_amount;
    std::optional<Timestamp> expected_date;
    std::optional<std::string> notes;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const PurchaseOrderItem&, const PurchaseOrderItem&) = default;
};

struct PurchaseOrder {
    Uuid id;
    std::string po_number;
    Uuid supplier_id;
    PurchaseOrderStatus status = PurchaseOrderStatus::Draft;
    Timestamp order_date;
    std::optional<Timestamp> expected_date;
    std::optional<Timestamp> delivered_date;  // set when receiving completes every line
    std::optional<std::string> ship_to_address;
    std::optional<std::string> ship_to_city;
    std::optional<std::string> ship_to_state;
    std::optional<std::string> ship_to_postal_code;
    std::optional<std::string> ship_to_country;
    PaymentTerms payment_terms = PaymentTerms::DueOnReceipt;
    CurrencyCode currency = CurrencyCode::literal("USD");
    Decimal subtotal;  // sum of the lines' line_total
    Decimal tax_amount;
    Decimal shipping_cost;
    Decimal discount_amount;
    Decimal total;        // purchase_order_total of subtotal and the header amounts
    Decimal amount_paid;  // "0" at creation; nothing in purchasing changes it
    std::optional<std::string> supplier_reference;
    std::optional<std::string> notes;
    std::optional<std::string> supplier_notes;
    std::optional<std::string> approved_by;  // free text
    std::optional<Timestamp> approved_at;
    std::optional<Timestamp> sent_at;
    Timestamp created_at;
    Timestamp updated_at;
    std::vector<PurchaseOrderItem> items;  // empty as the header reader leaves it

    friend bool operator==(const PurchaseOrder&, const PurchaseOrder&) = default;
};

// One line of a new order, of add_item, and (as UpdatePurchaseOrderItem) the full rewrite of a
// line. Nothing is checked for sign or emptiness.
struct CreatePurchaseOrderItem {
    std::optional<Uuid> product_id;  // not applied by update_item
    std::string sku;
    std::string name;
    std::optional<std::string> supplier_sku;
    Decimal quantity;
    std::optional<std::string> unit_of_measure;  // not applied by update_item
    Decimal unit_cost;
    std::optional<Decimal> tax_amount;       // absent: 0
    std::optional<Decimal> discount_amount;  // absent: 0
    std::optional<Timestamp> expected_date;
    std::optional<std::string> notes;
};
// update_item rewrites every editable field: an absent optional clears the stored value.
using UpdatePurchaseOrderItem = CreatePurchaseOrderItem;

// Absent header fields take the supplier's terms and currency, zero amounts, the creation
// instant as order date and NULL otherwise.
struct CreatePurchaseOrder {
    Uuid supplier_id;
    std::optional<Timestamp> order_date;
    std::optional<Timestamp> expected_date;
    std::optional<std::string> ship_to_address;
    std::optional<std::string> ship_to_city;
    std::optional<std::string> ship_to_state;
    std::optional<std::string> ship_to_postal_code;
    std::optional<std::string> ship_to_country;
    std::optional<PaymentTerms> payment_terms;
    std::optional<CurrencyCode> currency;
    std::optional<Decimal> tax_amount;
    std::optional<Decimal> shipping_cost;
    std::optional<Decimal> discount_amount;
    std::optional<std::string> notes;
    std::optional<std::string> supplier_notes;
    std::vector<CreatePurchaseOrderItem> items;
};

// A present field replaces the stored value, an absent one keeps it; nothing can be cleared.
struct UpdatePurchaseOrder {
    std::optional<Timestamp> expected_date;
    std::optional<std::string> ship_to_address;
    std::optional<std::string> ship_to_city;
    std::optional<std::string> ship_to_state;
    std::optional<std::string> ship_to_postal_code;
    std::optional<std::string> ship_to_country;
    std::optional<PaymentTerms> payment_terms;
    std::optional<Decimal> tax_amount;
    std::optional<Decimal> shipping_cost;
    std::optional<Decimal> discount_amount;
    std::optional<std::string> notes;
    std::optional<std::string> supplier_notes;
    std::optional<std::string> supplier_reference;
};

// One received line: a quantity above zero for a line of the order.
struct ReceivePurchaseOrderItem {
    Uuid item_id;
    Decimal quantity;
};

// The stored order_date and id texts of the last order of a page, bound unchanged.
struct PurchaseOrderCursor {
    std::string order_date;
    std::string id;
};

// list honours every field (500 rows when no limit, never more than 1000; with a cursor the
// offset is ignored); count ignores cursor, limit and offset. Total bounds compare as REAL.
struct PurchaseOrderFilter {
    std::optional<Uuid> supplier_id;
    std::optional<PurchaseOrderStatus> status;
    std::optional<Timestamp> from_date;
    std::optional<Timestamp> to_date;
    std::optional<Decimal> min_total;
    std::optional<Decimal> max_total;
    std::optional<PurchaseOrderCursor> cursor;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// Nothing is validated; absent terms are "due_on_receipt", absent currency "USD", an absent
// code a generated "SUP-" code.
struct CreateSupplier {
    std::string name;
    std::optional<std::string> supplier_code;
    std::optional<std::string> contact_name;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> website;
    std::optional<std::string> address;
    std::optional<std::string> city;
    std::optional<std::string> state;
    std::optional<std::string> postal_code;
    std::optional<std::string> country;
    std::optional<std::string> tax_id;
    std::optional<PaymentTerms> payment_terms;
    std::optional<CurrencyCode> currency;
    std::optional<std::int32_t> lead_time_days;
    std::optional<Decimal> minimum_order;
    std::optional<std::string> notes;
};

// A present field replaces the stored value, an absent one keeps it; the code never changes.
struct UpdateSupplier {
    std::optional<std::string> name;
    std::optional<std::string> contact_name;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> website;
    std::optional<std::string> address;
    std::optional<std::string> city;
    std::optional<std::string> state;
    std::optional<std::string> postal_code;
    std::optional<std::string> country;
    std::optional<std::string> tax_id;
    std::optional<PaymentTerms> payment_terms;
    std::optional<CurrencyCode> currency;
    std::optional<std::int32_t> lead_time_days;
    std::optional<Decimal> minimum_order;
    std::optional<bool> is_active;
    std::optional<std::string> notes;
};

// The list honours every field (100 rows when no limit, never capped, ordered by name); the
// count honours active_only only. The search is a LIKE pattern: "%" and "_" keep their meaning.
struct SupplierFilter {
    std::optional<std::string> search;
    std::optional<std::string> country;
    std::optional<bool> active_only;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// (quantity × unit_cost) − discount + tax, in that order, exactly; an absent discount or tax
// counts as zero. Out of the decimal range: DatabaseError
// "purchase_order_item.line_total: decimal overflow".
Result<Decimal> purchase_order_line_total(const Decimal& quantity, const Decimal& unit_cost,
                                          const std::optional<Decimal>& discount, const std::optional<Decimal>& tax);
// ((subtotal + tax) + shipping) − discount, in that order, exactly. Out of the decimal range:
// DatabaseError "purchase_order.total: decimal overflow".
Result<Decimal> purchase_order_total(const Decimal& subtotal, const Decimal& tax, const Decimal& shipping,
                                     const Decimal& discount);

// `prefix` + the UTC time of `at` as "%Y%m%d%H%M%S" + "-" + the first eight hex digits of
// `random`'s hyphenated lower-case text.
std::string format_purchasing_number(std::string_view prefix, Timestamp at, const Uuid& random);
// "PO-…" (26 characters) and "SUP-…" (27) of the current time and a new random UUID; the
// columns' unique constraints are the only guard against a clash.
std::string generate_po_number();
std::string generate_supplier_code();

}  // namespace velmora::core
