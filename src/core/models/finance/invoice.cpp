// The text forms and parsers of the invoice enumerations, the invoice number, and the rounding,
// line amount and due date rules.
#include "core/models/finance/invoice.hpp"

#include <array>

#include "core/models/document_number.hpp"
#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// The rows hold no enumerator, so position alone ties a text to its status. Keep them in the order
// InvoiceStatus declares, or stored texts would read back as another status.
constexpr std::array<std::string_view, 9> kStatusTexts{
    "draft", "sent", "viewed", "partially_paid", "paid", "overdue", "voided", "written_off", "disputed",
};

constexpr std::array<std::string_view, 6> kTypeTexts{
    "standard", "credit_memo", "debit_memo", "proforma", "recurring", "final",
};
// Accepted on input only: "credit_note" parses to CreditMemo, which invoice_type_text writes as
// "credit_memo", so a parsed alias does not come back as it was typed.
constexpr std::array<EnumSpelling<InvoiceType>, 2> kTypeAliases{{
    {"credit_note", InvoiceType::CreditMemo},
    {"debit_note", InvoiceType::DebitMemo},
}};

constexpr std::int64_t kSecondsPerDay = 86'400;

}  // namespace

std::string_view invoice_status_text(InvoiceStatus status) noexcept { return enum_text(kStatusTexts, status); }

std::string_view invoice_type_text(InvoiceType type) noexcept { return enum_text(kTypeTexts, type); }

std::expected<InvoiceStatus, std::string> parse_invoice_status(std::string_view text) {
    if (auto s = parse_enum_text<InvoiceStatus>(kStatusTexts, text)) return *s;
    return std::unexpected("Unknown invoice status: " + std::string(text));
}

std::expected<InvoiceType, std::string> parse_invoice_type(std::string_view text) {
    if (auto t = parse_enum_text<InvoiceType>(kTypeTexts, kTypeAliases, text)) return *t;
    return std::unexpected("Unknown invoice type: " + std::string(text));
}

// The prefix brings its own dash, unlike the one passed to generate_prefixed_number.
std::string generate_invoice_number() { return timestamped_document_number("INV-"); }

Decimal round_invoice_amount(const Decimal& value) noexcept {
    return value.round_dp(2, primitives::RoundingStrategy::HalfAwayFromZero);
}

// Tax is an amount added after the discount, not a rate: 3 x 10.00 - 5.00 + 2.00 gives 27.00.
// Nothing is rounded here, so 3 x 2.775 stays 8.325 until round_invoice_amount makes it 8.33. A
// discount above the gross gives a negative amount, not none.
std::optional<Decimal> invoice_line_amount(const Decimal& quantity, const Decimal& unit_price,
                                           const Decimal& discount, const Decimal& tax) noexcept {
    auto gross = quantity.checked_mul(unit_price);
    // An overflowing product ends the calculation even if the discount would have brought the
    // result back into range.
    if (!gross) return std::nullopt;
    auto net = gross->checked_sub(discount);
    if (!net) return std::nullopt;
    auto amount = net->checked_add(tax);
    if (!amount) return std::nullopt;
    return *amount;
}

// Whole days are added to the Unix seconds and the nanoseconds carried over, so the UTC time of
// day is kept: 30 days add 2,592,000 seconds.
std::optional<Timestamp> default_due_date(const Timestamp& invoice_date, std::int32_t days) noexcept {
    // int32 days times 86,400 stays far inside int64; the range check is the calendar's.
    return Timestamp::from_unix(invoice_date.unix_seconds() + static_cast<std::int64_t>(days) * kSecondsPerDay,
                                invoice_date.subsec_nanos());
}

}  // namespace velmora::core
