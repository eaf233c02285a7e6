// The text forms of the purchasing enumerations, the transition table, the total rules and the
// document numbers.
#include "core/models/purchasing/purchase_order.hpp"

#include <array>

#include "core/models/enum_text.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

namespace {

using PS = PurchaseOrderStatus;
// Holds the rules of purchasing that need no storage: status and payment term texts, the permitted
// status moves, checked money totals and generated document numbers. The text tables and the
// transition table are indexed by enumerator value, so a change to an enumeration's order must be
// carried into each of them. A status change is decided by purchase_order_transition_allowed, and
// purchase_order_transition_error words the refusal from the same two statuses. The totals stop at
// the first arithmetic step that overflows and return an error naming the total concerned.
constexpr std::array<std::string_view, 10> kStatusTexts{
    "draft",    "pending_approval", "approved",  "sent",      "acknowledged",
    "partially_received", "received",  "completed", "cancelled", "on_hold",
};

using PT = PaymentTerms;
constexpr std::array<std::string_view, 10> kTermsTexts{
    "due_on_receipt", "net_15",  "net_30",  "net_45",           "net_60",
    "net_90",         "2/10_net_30", "prepaid", "cash_on_delivery", "letter_of_credit",
};
// Extra spellings accepted on input only. payment_terms_text reads the main table, so a term
// entered as "cod" is written back as "cash_on_delivery".
constexpr std::array<EnumSpelling<PT>, 8> kTermsAliases{{
    {"net15", PT::Net15},
    {"net30", PT::Net30},
    {"net45", PT::Net45},
    {"net60", PT::Net60},
    {"net90", PT::Net90},
    {"2_10_net_30", PT::TwoTenNet30},
    {"cod", PT::CashOnDelivery},
    {"lc", PT::LetterOfCredit},
}};

// Turns a status into a mask with one bit set, so Draft gives 1 and OnHold, the tenth, gives 512.
// Ten statuses fit in an unsigned on every platform.
constexpr unsigned bit(PS s) { return 1u << static_cast<unsigned>(s); }

// The statuses each status may move to besides itself, one bit per status.
constexpr std::array<unsigned, 10> kAllowedTargets{
    /* draft */ bit(PS::PendingApproval) | bit(PS::Cancelled),
    /* pending_approval */ bit(PS::Approved) | bit(PS::Cancelled) | bit(PS::OnHold),
    /* approved */ bit(PS::Sent) | bit(PS::Cancelled) | bit(PS::OnHold),
    /* sent */ bit(PS::Acknowledged) | bit(PS::PartiallyReceived) | bit(PS::Received) | bit(PS::Cancelled) |
        bit(PS::OnHold),
    /* acknowledged */ bit(PS::PartiallyReceived) | bit(PS::Received) | bit(PS::Cancelled) | bit(PS::OnHold),
    /* partially_received */ bit(PS::Received) | bit(PS::Cancelled),
    /* received */ bit(PS::Completed),
    /* completed */ 0,
    /* cancelled */ 0,
    /* on_hold */ bit(PS::PendingApproval) | bit(PS::Approved) | bit(PS::Sent) | bit(PS::Acknowledged) |
        bit(PS::Cancelled),
};

// The label tells the reader of the error which total failed, since both totals report through
// this one helper.
Result<Decimal> overflow(std::string_view label) {
    return std::unexpected(CommerceError::database(std::string(label) + ": decimal overflow"));
}

}  // namespace

std::string_view purchase_order_status_text(PurchaseOrderStatus status) noexcept {
    return enum_text(kStatusTexts, status);
}

std::expected<PurchaseOrderStatus, std::string> parse_purchase_order_status(std::string_view text) {
    // The full mapping, not ASCII folding: letters such as the Kelvin sign fold too.
    const std::string lowered = to_lower(text);
    for (std::size_t i = 0; i < kStatusTexts.size(); ++i) {
        if (lowered == kStatusTexts[i]) return static_cast<PurchaseOrderStatus>(i);
    }
    // The one-l spelling is not in the table and is tried only after the ten texts. The error
    // below quotes the input as given, not its lower-cased copy.
    if (lowered == "canceled") return PurchaseOrderStatus::Cancelled;
    return std::unexpected("Unknown purchase order status: " + std::string(text));
}

std::string_view payment_terms_text(PaymentTerms terms) noexcept { return enum_text(kTermsTexts, terms); }

std::optional<PaymentTerms> parse_payment_terms(std::string_view text) noexcept {
    return parse_enum_text(kTermsTexts, kTermsAliases, text);
}

bool purchase_order_transition_allowed(PurchaseOrderStatus from, PurchaseOrderStatus to) noexcept {
    if (from == to) return true;
    const auto i = static_cast<std::size_t>(from);
    // Draft's row is 2 + 256 = 258. Moving to Approved tests bit 4, which is not in it, and is
    // refused; moving to Cancelled tests 256 and is allowed. The range check comes first so that a
    // status beyond the table is refused instead of indexing past its end.
    return i < kAllowedTargets.size() && (kAllowedTargets[i] & bit(to)) != 0;
}

CommerceError purchase_order_transition_error(PurchaseOrderStatus from, PurchaseOrderStatus to) {
    return CommerceError::validation("Cannot transition purchase order from " +
                                     std::string(purchase_order_status_text(from)) + " to " +
                                     std::string(purchase_order_status_text(to)));
}

// For 3 units at 10.00 with discount 5.00 and tax 2.50, the steps give 30.00, 25.00 and 27.50.
// Nothing holds the result at zero, so a discount above the gross amount gives a negative total.
Result<Decimal> purchase_order_line_total(const Decimal& quantity, const Decimal& unit_cost,
                                          const std::optional<Decimal>& discount, const std::optional<Decimal>& tax) {
    constexpr std::string_view kLabel = "purchase_order_item.line_total";
    auto gross = quantity.checked_mul(unit_cost);
    if (!gross) return overflow(kLabel);
    auto net = gross->checked_sub(discount.value_or(Decimal()));
    if (!net) return overflow(kLabel);
    auto total = net->checked_add(tax.value_or(Decimal()));
    if (!total) return overflow(kLabel);
    return *total;
}

// Subtotal 100, tax 8, shipping 5 and discount 10 give 108, 113 and 103. Each intermediate sum
// must fit as well, so an overflow before the discount fails even if the final total would be in
// range.
Result<Decimal> purchase_order_total(const Decimal& subtotal, const Decimal& tax, const Decimal& shipping,
                                     const Decimal& discount) {
    constexpr std::string_view kLabel = "purchase_order.total";
    auto with_tax = subtotal.checked_add(tax);
    if (!with_tax) return overflow(kLabel);
    auto with_shipping = with_tax->checked_add(shipping);
    if (!with_shipping) return overflow(kLabel);
    auto total = with_shipping->checked_sub(discount);
    if (!total) return overflow(kLabel);
    return *total;
}

// The eight characters end just before the first hyphen of the UUID text. The time resolves to one
// second, so numbers made within the same second differ only by this random part.
std::string format_purchasing_number(std::string_view prefix, Timestamp at, const Uuid& random) {
    return std::string(prefix) + format_utc(at, "%Y%m%d%H%M%S") + "-" + random.to_string().substr(0, 8);
}

std::string generate_po_number() { return format_purchasing_number("PO-", Timestamp::now(), Uuid::new_v4()); }

std::string generate_supplier_code() {
    return format_purchasing_number("SUP-", Timestamp::now(), Uuid::new_v4());
}

}  // namespace velmora::core
