// The text forms and parsers of the payment enumerations, the refund rule and the
// generator of payment and refund numbers.
#include "core/models/finance/payment.hpp"

#include <array>
#include <utility>

#include "core/models/enum_text.hpp"
#include "core/settling_amount.hpp"

namespace velmora::core {

namespace {

using PS = PaymentTransactionStatus;
// Paired with PaymentTransactionStatus by position alone, so a new status needs its text at the
// same place in this list.
constexpr std::array<std::string_view, 9> kPaymentStatusTexts{
    "pending", "processing", "requires_action", "completed", "failed",
    "cancelled", "refunded", "partially_refunded", "disputed",
};
// The one-l spelling is only read; payment_status_text writes "cancelled".
constexpr std::array<EnumSpelling<PS>, 1> kPaymentStatusAliases{{{"canceled", PS::Cancelled}}};

using PM = PaymentMethodType;
constexpr std::array<std::string_view, 13> kPaymentMethodTexts{
    "credit_card", "debit_card", "bank_transfer",    "paypal",  "apple_pay", "google_pay", "cryptocurrency",
    "stablecoin",  "store_credit", "gift_card", "cash_on_delivery", "invoice", "other",
};
// The three coin names all become Stablecoin, so the method alone no longer tells which coin was
// meant; parse_stablecoin_type keeps them apart.
constexpr std::array<EnumSpelling<PM>, 6> kPaymentMethodAliases{{
    {"ach", PM::BankTransfer},
    {"crypto", PM::Cryptocurrency},
    {"usdc", PM::Stablecoin},
    {"usdt", PM::Stablecoin},
    {"vlusd", PM::Stablecoin},
    {"cod", PM::CashOnDelivery},
}};

using CB = CardBrand;
constexpr std::array<std::string_view, 8> kCardBrandTexts{
    "unknown", "visa", "mastercard", "american_express", "discover", "diners_club", "jcb", "union_pay",
};
constexpr std::array<EnumSpelling<CB>, 3> kCardBrandAliases{{
    {"amex", CB::AmericanExpress},
    {"diners", CB::DinersClub},
    {"unionpay", CB::UnionPay},
}};

// Only ever read (there is no text form to write), so one table holds every accepted spelling.
using BN = BlockchainNetwork;
// Each row names its own value, so row order carries no meaning here, and std::to_array takes the
// count from the list. Test networks have values of their own: "devnet" must not end up as Solana,
// nor "vel_testnet" as VelChain.
constexpr auto kBlockchainNetworkSpellings = std::to_array<EnumSpelling<BN>>({
    {"solana", BN::Solana},
    {"solana_mainnet", BN::Solana},
    {"mainnet-beta", BN::Solana},
    {"solana_devnet", BN::SolanaDevnet},
    {"devnet", BN::SolanaDevnet},
    {"vel_chain", BN::VelChain},
    {"vel", BN::VelChain},
    {"vlc", BN::VelChain},
    {"vel_chain_testnet", BN::VelChainTestnet},
    {"vel_testnet", BN::VelChainTestnet},
    {"ethereum", BN::Ethereum},
    {"eth", BN::Ethereum},
    {"base", BN::Base},
    {"arbitrum", BN::Arbitrum},
    {"arb", BN::Arbitrum},
    {"near", BN::Near},
    {"cosmos", BN::Cosmos},
    {"atom", BN::Cosmos},
});

using ST = StablecoinType;
constexpr auto kStablecoinSpellings = std::to_array<EnumSpelling<ST>>({
    {"usdc", ST::Usdc},
    {"usdt", ST::Usdt},
    {"tether", ST::Usdt},
    {"vlusd", ST::Vlusd},
    {"vl_usd", ST::Vlusd},
    {"wvlusd", ST::Wvlusd},
    {"wvl_usd", ST::Wvlusd},
    {"dai", ST::Dai},
});

using RS = RefundStatus;
constexpr std::array<std::string_view, 5> kRefundStatusTexts{
    "pending", "processing", "completed", "failed", "cancelled",
};
constexpr std::array<EnumSpelling<RS>, 1> kRefundStatusAliases{{{"canceled", RS::Cancelled}}};

}  // namespace

std::string_view payment_status_text(PaymentTransactionStatus status) noexcept {
    return enum_text(kPaymentStatusTexts, status);
}
// An unknown text gives an empty optional, not an error message as the invoice parsers do, so the
// caller has to word the failure.
std::optional<PaymentTransactionStatus> parse_payment_status(std::string_view text) noexcept {
    return parse_enum_text(kPaymentStatusTexts, kPaymentStatusAliases, text);
}

std::string_view payment_method_type_text(PaymentMethodType type) noexcept {
    return enum_text(kPaymentMethodTexts, type);
}
std::optional<PaymentMethodType> parse_payment_method_type(std::string_view text) noexcept {
    return parse_enum_text(kPaymentMethodTexts, kPaymentMethodAliases, text);
}

std::string_view card_brand_text(CardBrand brand) noexcept { return enum_text(kCardBrandTexts, brand); }
std::optional<CardBrand> parse_card_brand(std::string_view text) noexcept {
    return parse_enum_text(kCardBrandTexts, kCardBrandAliases, text);
}

std::optional<BlockchainNetwork> parse_blockchain_network(std::string_view text) noexcept {
    return parse_enum_spelling(kBlockchainNetworkSpellings, text);
}

std::optional<StablecoinType> parse_stablecoin_type(std::string_view text) noexcept {
    return parse_enum_spelling(kStablecoinSpellings, text);
}

std::string_view refund_status_text(RefundStatus status) noexcept { return enum_text(kRefundStatusTexts, status); }
std::optional<RefundStatus> parse_refund_status(std::string_view text) noexcept {
    return parse_enum_text(kRefundStatusTexts, kRefundStatusAliases, text);
}

// Builds prefix, Unix milliseconds and 12 upper-case hex digits, joined by dashes: "PAY" at
// 1700000000000 could give "PAY-1700000000000-0A1B2C3D4E5F". The prefix is passed without a dash.
// Nothing here checks the number against existing ones.
std::string generate_prefixed_number(std::string_view prefix) {
    const std::int64_t millis = Timestamp::now().unix_millis();
    // The first 12 digits of an unhyphenated version 4 UUID are all random; the fixed version
    // digit is the 13th.
    std::string hex = Uuid::new_v4().to_simple_string().substr(0, 12);
    for (char& c : hex) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    std::string out;
    // 20 characters hold any 64-bit integer in decimal, sign included, so the appends below need
    // no further allocation.
    out.reserve(prefix.size() + 1 + 20 + 1 + hex.size());
    out.append(prefix);
    out.push_back('-');
    out.append(std::to_string(millis));
    out.push_back('-');
    out.append(hex);
    return out;
}

// Checks the status first, then works out what is left, settles the amount and tests it against
// both bounds. The payment itself is not changed, so two calls before amount_refunded is updated
// can each be granted the same remainder.
Result<Decimal> Payment::validate_refund(std::optional<Decimal> requested, std::optional<double> given) const {
    // PartiallyRefunded is let through so that a payment can be refunded in several steps.
    if (status != PaymentTransactionStatus::Completed && status != PaymentTransactionStatus::PartiallyRefunded) {
        std::string m = "Cannot refund a payment in status '";
        m.append(payment_status_text(status));
        m.append("'; only completed or partially refunded payments are refundable");
        return std::unexpected(CommerceError::validation(std::move(m)));
    }
    // Only stored amounts that no rule of this system produces can leave the decimal range.
    auto remaining = amount.checked_sub(amount_refunded);
    // Reported as a database error because the stored amounts are at fault, not the request.
    if (!remaining) return std::unexpected(CommerceError::database("payment.amount_refunded: decimal overflow"));
    // Without a requested amount the whole remainder is refunded: 100.00 paid and 30.00 refunded
    // gives 70.00, and `given` is ignored. With one, the result of settling_amount is what counts
    // from here on, and it need not equal the request.
    const Decimal refund = requested ? settling_amount(*requested, given, *remaining) : *remaining;
    // Tested after settling, so the default is covered too: if 60.00 were stored as refunded on a
    // payment of 50.00, the remainder of -10.00 would stop here.
    if (!refund.is_positive()) {
        return std::unexpected(CommerceError::validation("Refund amount must be greater than zero"));
    }
    // Strictly greater, so a refund of exactly the remainder passes: with 70.00 left, 70.00 is
    // accepted and 70.01 refused.
    if (refund > *remaining) {
        std::string m = "Refund amount ";
        m.append(refund.to_string());
        m.append(" exceeds remaining refundable balance ");
        m.append(remaining->to_string());
        return std::unexpected(CommerceError::validation(std::move(m)));
    }
    // Callers should book this value, not the amount they asked for, since only this one was
    // checked against the remainder.
    return refund;
}

}  // namespace velmora::core
