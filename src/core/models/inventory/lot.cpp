// The text forms and parsers of the lot vocabularies, generated lot numbers and the
// available-quantity rule.
#include "core/models/inventory/lot.hpp"

#include <array>

#include "core/models/enum_text.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

namespace {

// Converts the lot vocabularies to and from their stored words, builds lot numbers and computes
// what is free to use in a lot. The word tables follow the declaration order of their
// enumerations, since a position found in the status table is cast straight to a LotStatus. Lot
// numbers come from a deterministic overload that takes the time and UUID as arguments, and a
// shorter one that supplies both.
constexpr std::array<std::string_view, 7> kLotStatusTexts{
    "active", "quarantine", "expired", "consumed", "on_hold", "recalled", "scrapped",
};
constexpr std::array<std::string_view, 12> kLotTransactionTypeTexts{
    "received",    "consumed", "adjusted", "reserved", "released", "quarantined", "quarantine_released",
    "transferred", "scrapped", "returned", "split",    "merged",
};
constexpr std::array<std::string_view, 8> kCertificateTypeTexts{
    "coa", "coc", "msds", "sds", "test_report", "inspection_report", "country_of_origin", "other",
};

constexpr std::size_t kLotNumberSkuScalars = 6;

}  // namespace

std::string_view lot_status_text(LotStatus status) noexcept { return enum_text(kLotStatusTexts, status); }
std::string_view lot_transaction_type_text(LotTransactionType type) noexcept {
    return enum_text(kLotTransactionTypeTexts, type);
}
std::string_view certificate_type_text(CertificateType type) noexcept { return enum_text(kCertificateTypeTexts, type); }

std::optional<LotStatus> parse_lot_status(std::string_view text) {
    // The lowered copy is a new string that may need memory, which is why this parser is not
    // noexcept like the other two.
    const std::string lower = to_lower(text);
    for (std::size_t i = 0; i < kLotStatusTexts.size(); ++i) {
        if (lower == kLotStatusTexts[i]) return static_cast<LotStatus>(i);
    }
    return std::nullopt;
}

std::string unknown_lot_status_message(std::string_view text) { return "Unknown lot status: " + std::string(text); }

std::optional<LotTransactionType> parse_lot_transaction_type(std::string_view text) noexcept {
    return parse_enum_text<LotTransactionType>(kLotTransactionTypeTexts, text);
}

std::optional<CertificateType> parse_certificate_type(std::string_view text) noexcept {
    return parse_enum_text<CertificateType>(kCertificateTypeTexts, text);
}

LotTraceKind lot_trace_kind_of_reference(std::string_view reference_type) noexcept {
    if (reference_type == "work_order") return LotTraceKind::WorkOrder;
    if (reference_type == "order") return LotTraceKind::Order;
    if (reference_type == "shipment") return LotTraceKind::Shipment;
    // "purchase_order" also ends here, as does "Order", because the comparison is case-sensitive.
    return LotTraceKind::Other;
}

std::string generate_lot_number(std::string_view sku, const Timestamp& now, const Uuid& nonce) {
    const std::string simple = nonce.to_simple_string();
    std::string out = "LOT-";
    // The cut comes before the upper-casing, so the prefix can outgrow six characters: "ßabcde"
    // becomes "SSABCDE".
    out += to_upper(take_code_points(sku, kLotNumberSkuScalars));
    out += '-';
    out += std::to_string(now.unix_millis());
    out += '-';
    // The tail of a version 4 UUID is purely random, as its fixed version and variant bits sit
    // earlier. It separates numbers made for one SKU in the same millisecond.
    out += simple.substr(simple.size() - 8);
    return out;
}

std::string generate_lot_number(std::string_view sku) {
    return generate_lot_number(sku, Timestamp::now(), Uuid::new_v4());
}

std::expected<primitives::Decimal, primitives::DecimalError> lot_available_quantity(const Lot& lot) {
    auto unreserved = lot.quantity_remaining.checked_sub(lot.quantity_reserved);
    if (!unreserved) return unreserved;
    // The result is not clamped: 100 remaining, 30 reserved and 80 quarantined give 70, then -10.
    return unreserved->checked_sub(lot.quantity_quarantined);
}

}  // namespace velmora::core
