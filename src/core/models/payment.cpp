// The text forms and parsers of the payment enumerations, the refund rule and the
// generator of payment and refund numbers.
#include "core/models/payment.hpp"

#include <array>
#include <utility>

#include "core/unicode.hpp"

namespace velmora::core {

namespace {

// Converts the payment enumerations to and from text, builds prefixed numbers, and decides how
// much of a payment may be refunded. Writing indexes a plain text array by enumerator value, while
// parsing searches a separate spelling table that also accepts aliases, so a new enumerator with a
// written form needs an entry in both. The blockchain network and stablecoin tables serve parsing
// only. The parse functions share one search template and return an empty optional for unknown
// text, leaving the caller to choose the error. The tables are constants, so no state is shared
// between calls.
template <class E>
struct Spelling {
    std::string_view text;
    E value;
};

// The first spelling of each value is its written form; later ones are read-only aliases.
template <class E, std::size_t N>
std::optional<E> parse_spelling(const std::array<Spelling<E>, N>& table, std::string_view text) noexcept {
    // A linear scan in which the first match wins, so one spelling must not be listed under two
    // values. The text must match a whole entry apart from ASCII case: "PayPal" is found, while "
    // paypal" with a leading space is not.
    for (const auto& s : table) {
        if (equals_ignore_ascii_case(text, s.text)) return s.value;
    }
    return std::nullopt;
}

using PS = PaymentTransactionStatus;
// Position stands for the enumerator's numeric value, so this order must follow
// PaymentTransactionStatus. Inserting an enumerator in the middle without moving the texts would
// shift each later status onto the wrong word.
constexpr std::array<std::string_view, 9> kPaymentStatusTexts{
    "pending", "processing", "requires_action", "completed", "failed",
    "cancelled", "refunded", "partially_refunded", "disputed",
};
// Both "cancelled" and "canceled" read as Cancelled, but only the first is ever written, so text
// that goes in with one l comes back out with two.
constexpr auto kPaymentStatusSpellings = std::to_array<Spelling<PS>>({
    {"pending", PS::Pending},
    {"processing", PS::Processing},
    {"requires_action", PS::RequiresAction},
    {"completed", PS::Completed},
    {"failed", PS::Failed},
    {"cancelled", PS::Cancelled},
    {"canceled", PS::Cancelled},
    {"refunded", PS::Refunded},
    {"partially_refunded", PS::PartiallyRefunded},
    {"disputed", PS::Disputed},
});

using PM = PaymentMethodType;
constexpr std::array<std::string_view, 13> kPaymentMethodTexts{
    "credit_card", "debit_card", "bank_transfer",    "paypal",  "apple_pay", "google_pay", "cryptocurrency",
    "stablecoin",  "store_credit", "gift_card", "cash_on_delivery", "invoice", "other",
};
// Aliases collapse on reading: "ach" is written back as "bank_transfer", and "usdc", "usdt" and
// "vlusd" all become "stablecoin". The particular coin is lost here, so a caller that needs it
// must keep it separately.
constexpr auto kPaymentMethodSpellings = std::to_array<Spelling<PM>>({
    {"credit_card", PM::CreditCard},
    {"debit_card", PM::DebitCard},
    {"bank_transfer", PM::BankTransfer},
    {"ach", PM::BankTransfer},
    {"paypal", PM::Paypal},
    {"apple_pay", PM::ApplePay},
    {"google_pay", PM::GooglePay},
    {"cryptocurrency", PM::Cryptocurrency},
    {"crypto", PM::Cryptocurrency},
    {"stablecoin", PM::Stablecoin},
    {"usdc", PM::Stablecoin},
    {"usdt", PM::Stablecoin},
    {"vlusd", PM::Stablecoin},
    {"store_credit", PM::StoreCredit},
    {"gift_card", PM::GiftCard},
    {"cash_on_delivery", PM::CashOnDelivery},
    {"cod", PM::CashOnDelivery},
    {"invoice", PM::Invoice},
    {"other", PM::Other},
});

using CB = CardBrand;
constexpr std::array<std::string_view, 8> kCardBrandTexts{
    "unknown", "visa", "mastercard", "american_express", "discover", "diners_club", "jcb", "union_pay",
};
constexpr auto kCardBrandSpellings = std::to_array<Spelling<CB>>({
    {"unknown", CB::Unknown},
    {"visa", CB::Visa},
    {"mastercard", CB::Mastercard},
    {"american_express", CB::AmericanExpress},
    {"amex", CB::AmericanExpress},
    {"discover", CB::Discover},
    {"diners_club", CB::DinersClub},
    {"diners", CB::DinersClub},
    {"jcb", CB::Jcb},
    {"union_pay", CB::UnionPay},
    {"unionpay", CB::UnionPay},
});

using BN = BlockchainNetwork;
// Hyphens and underscores are not interchangeable in the comparison: "mainnet-beta" is accepted
// because it is listed in that form, but "solana-devnet" is refused.
constexpr auto kBlockchainNetworkSpellings = std::to_array<Spelling<BN>>({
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
constexpr auto kStablecoinSpellings = std::to_array<Spelling<ST>>({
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
constexpr auto kRefundStatusSpellings = std::to_array<Spelling<RS>>({
    {"pending", RS::Pending},
    {"processing", RS::Processing},
    {"completed", RS::Completed},
    {"failed", RS::Failed},
    {"cancelled", RS::Cancelled},
    {"canceled", RS::Cancelled},
});

}  // namespace

std::string_view payment_status_text(PaymentTransactionStatus status) noexcept {
    // The index is not range-checked, so status must be a declared enumerator and not an integer
    // cast from unchecked data.
    return kPaymentStatusTexts[static_cast<std::size_t>(status)];
}
std::optional<PaymentTransactionStatus> parse_payment_status(std::string_view text) noexcept {
    return parse_spelling(kPaymentStatusSpellings, text);
}

std::string_view payment_method_type_text(PaymentMethodType type) noexcept {
    return kPaymentMethodTexts[static_cast<std::size_t>(type)];
}
std::optional<PaymentMethodType> parse_payment_method_type(std::string_view text) noexcept {
    return parse_spelling(kPaymentMethodSpellings, text);
}

std::string_view card_brand_text(CardBrand brand) noexcept {
    return kCardBrandTexts[static_cast<std::size_t>(brand)];
}
std::optional<CardBrand> parse_card_brand(std::string_view text) noexcept {
    return parse_spelling(kCardBrandSpellings, text);
}

std::optional<BlockchainNetwork> parse_blockchain_network(std::string_view text) noexcept {
    return parse_spelling(kBlockchainNetworkSpellings, text);
}

std::optional<StablecoinType> parse_stablecoin_type(std::string_view text) noexcept {
    return parse_spelling(kStablecoinSpellings, text);
}

std::string_view refund_status_text(RefundStatus status) noexcept {
    return kRefundStatusTexts[static_cast<std::size_t>(status)];
}
std::optional<RefundStatus> parse_refund_status(std::string_view text) noexcept {
    return parse_spelling(kRefundStatusSpellings, text);
}

// Joins prefix, Unix milliseconds and twelve upper-case hex digits with hyphens, for example "PAY"
// at 1700000000000 gives "PAY-1700000000000-3FA9C01B72DE". The random tail keeps numbers made in
// the same millisecond apart, though nothing here checks a result against existing numbers.
std::string generate_prefixed_number(std::string_view prefix) {
    const std::int64_t millis = Timestamp::now().unix_millis();
    // In the hyphen-free form of a version 4 UUID the thirteenth digit is the fixed version, so
    // the first twelve are all random: 48 bits.
    std::string hex = Uuid::new_v4().to_simple_string().substr(0, 12);
    for (char& c : hex) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    std::string out;
    // Twenty characters hold the longest signed 64-bit decimal, nineteen digits and a sign, so the
    // appends below need no second allocation.
    out.reserve(prefix.size() + 1 + 20 + 1 + hex.size());
    out.append(prefix);
    out.push_back('-');
    out.append(std::to_string(millis));
    out.push_back('-');
    out.append(hex);
    return out;
}

// Returns the amount to refund and leaves the payment unchanged; recording it is up to the caller.
// With amount 100 and amount_refunded 30, no request yields 70, a request for 70 is accepted and
// 70.01 is refused.
Result<Decimal> Payment::validate_refund(std::optional<Decimal> requested) const {
    if (status != PaymentTransactionStatus::Completed && status != PaymentTransactionStatus::PartiallyRefunded) {
        std::string m = "Cannot refund a payment in status '";
        m.append(payment_status_text(status));
        m.append("'; only completed or partially refunded payments are refundable");
        return std::unexpected(CommerceError::validation(std::move(m)));
    }
    // Only stored amounts that no rule of this system produces can leave the decimal range.
    auto remaining = amount.checked_sub(amount_refunded);
    // Reported as a database error, not a validation error, because the stored figures are at
    // fault and not the caller's request.
    if (!remaining) return std::unexpected(CommerceError::database("payment.amount_refunded: decimal overflow"));
    // No requested amount means everything still refundable. If that is already zero, the check
    // below refuses it just like an explicit zero or negative request.
    const Decimal refund = requested.value_or(*remaining);
    if (!refund.is_positive()) {
        return std::unexpected(CommerceError::validation("Refund amount must be greater than zero"));
    }
    // Strictly greater, so refunding exactly the remaining balance passes.
    if (refund > *remaining) {
        std::string m = "Refund amount ";
        m.append(refund.to_string());
        m.append(" exceeds remaining refundable balance ");
        m.append(remaining->to_string());
        return std::unexpected(CommerceError::validation(std::move(m)));
    }
    return refund;
}

}  // namespace velmora::core
