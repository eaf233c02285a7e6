// The records, inputs and enumerations of payments: payments, refunds and stored payment
// methods, the text forms and parsers of their six enumerations, the refund rule and the
// document numbers of payments and refunds. Not the storage of them (db/repos/finance/payments) nor
// their Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::CurrencyCode;
using primitives::Decimal;

// The currency of every payment, refund, obligation and prepayment that names none.
inline constexpr CurrencyCode kDefaultPaymentCurrency = CurrencyCode::literal("USD");

// ---- Enumerations --------------------------------------------------------------------------
// Declaration order is fixed. The parsers compare the whole text with the written forms and
// their aliases, ASCII letters without regard to case, nothing trimmed; none for anything else.

enum class PaymentTransactionStatus : std::uint8_t {
    Pending,
    Processing,
    RequiresAction,
    Completed,
    Failed,
    Cancelled,
    Refunded,
    PartiallyRefunded,
    Disputed,
};
// "pending", "processing", "requires_action", "completed", "failed", "cancelled", "refunded",
// "partially_refunded", "disputed".
std::string_view payment_status_text(PaymentTransactionStatus status) noexcept;
// Also "canceled".
std::optional<PaymentTransactionStatus> parse_payment_status(std::string_view text) noexcept;

enum class PaymentMethodType : std::uint8_t {
    CreditCard,
    DebitCard,
    BankTransfer,
    Paypal,
    ApplePay,
    GooglePay,
    Cryptocurrency,
    Stablecoin,
    StoreCredit,
    GiftCard,
    CashOnDelivery,
    Invoice,
    Other,
};
// "credit_card", "debit_card", "bank_transfer", "paypal", "apple_pay", "google_pay",
// "cryptocurrency", "stablecoin", "store_credit", "gift_card", "cash_on_delivery", "invoice",
// "other".
std::string_view payment_method_type_text(PaymentMethodType type) noexcept;
// Also "ach", "crypto", "usdc", "usdt", "vlusd" and "cod".
std::optional<PaymentMethodType> parse_payment_method_type(std::string_view text) noexcept;

enum class CardBrand : std::uint8_t {
    Unknown,
    Visa,
    Mastercard,
    AmericanExpress,
    Discover,
    DinersClub,
    Jcb,
    UnionPay,
};
// "unknown", "visa", "mastercard", "american_express", "discover", "diners_club", "jcb",
// "union_pay".
std::string_view card_brand_text(CardBrand brand) noexcept;
// Also "amex", "diners" and "unionpay".
std::optional<CardBrand> parse_card_brand(std::string_view text) noexcept;

// Only ever read: no statement writes these two, so they have no written form.
enum class BlockchainNetwork : std::uint8_t {
    Solana,
    SolanaDevnet,
    VelChain,
    VelChainTestnet,
    Ethereum,
    Base,
    Arbitrum,
    Near,
    Cosmos,
};
std::optional<BlockchainNetwork> parse_blockchain_network(std::string_view text) noexcept;

enum class StablecoinType : std::uint8_t {
    Usdc,
    Usdt,
    Vlusd,
    Wvlusd,
    Dai,
};
std::optional<StablecoinType> parse_stablecoin_type(std::string_view text) noexcept;

// pending and processing refunds are outstanding: they hold their amount back from the
// payment's refundable balance.
enum class RefundStatus : std::uint8_t {
    Pending,
    Processing,
    Completed,
    Failed,
    Cancelled,
};
// "pending", "processing", "completed", "failed", "cancelled".
std::string_view refund_status_text(RefundStatus status) noexcept;
// Also "canceled".
std::optional<RefundStatus> parse_refund_status(std::string_view text) noexcept;

// The type names that stored-value failures quote ("Invalid <type name> for ...").
inline constexpr std::string_view kPaymentTransactionStatusName =
    "velmora_core::models::payment::PaymentTransactionStatus";
inline constexpr std::string_view kPaymentMethodTypeName = "velmora_core::models::payment::PaymentMethodType";
inline constexpr std::string_view kCardBrandName = "velmora_core::models::payment::CardBrand";
inline constexpr std::string_view kBlockchainNetworkName = "velmora_core::models::payment::BlockchainNetwork";
inline constexpr std::string_view kStablecoinTypeName = "velmora_core::models::payment::StablecoinType";
inline constexpr std::string_view kRefundStatusName = "velmora_core::models::payment::RefundStatus";

// ---- Document numbers ----------------------------------------------------------------------

// prefix + "-" + milliseconds since the epoch now + "-" + the first 12 hexadecimal digits of a
// fresh random UUID in upper case: "PAY-1714564801500-3F2A9C01B7DE". Unique only by the
// table's constraint.
std::string generate_prefixed_number(std::string_view prefix);

// ---- Payments ------------------------------------------------------------------------------

struct Payment {
    Uuid id;
    std::string payment_number;
    std::optional<Uuid> order_id;
    std::optional<Uuid> invoice_id;
    std::optional<Uuid> customer_id;
    PaymentTransactionStatus status = PaymentTransactionStatus::Pending;
    PaymentMethodType payment_method = PaymentMethodType::CreditCard;
    Decimal amount;
    CurrencyCode currency = kDefaultPaymentCurrency;
    Decimal amount_refunded;  // grows only when a refund is completed
    std::optional<std::string> external_id;
    std::optional<std::string> idempotency_key;
    std::optional<std::string> processor;
    std::optional<CardBrand> card_brand;
    std::optional<std::string> card_last4;
    std::optional<std::int32_t> card_exp_month;
    std::optional<std::int32_t> card_exp_year;
    // The nine crypto fields have no column in the migrated table; they are read when a row
    // happens to carry them and are otherwise absent.
    std::optional<BlockchainNetwork> blockchain_network;
    std::optional<StablecoinType> stablecoin_type;
    std::optional<std::string> from_wallet_address;
    std::optional<std::string> to_wallet_address;
    std::optional<std::string> tx_hash;
    std::optional<std::int64_t> block_number;
    std::optional<std::int32_t> confirmations;
    std::optional<std::string> token_address;
    std::optional<std::string> qor_intent_id;
    std::optional<std::string> billing_email;
    std::optional<std::string> billing_name;
    std::optional<std::string> billing_address;  // opaque text, not parsed
    std::optional<std::string> description;
    std::optional<std::string> failure_reason;
    std::optional<std::string> failure_code;
    std::optional<std::string> metadata;  // opaque text, not parsed
    std::optional<Timestamp> paid_at;
    std::int32_t version = 1;
    Timestamp created_at;
    Timestamp updated_at;

    // The refund rule, in this order: the status must be completed or partially_refunded;
    // the amount (the remaining balance amount - amount_refunded when none is given) must be
    // above zero and at most that balance. An amount given as a float (`given`) that is the
    // double nearest to the remaining balance refunds that balance exactly. Returns the amount
    // to refund, or ValidationError with the rule's text. Reads nothing but this payment.
    Result<Decimal> validate_refund(std::optional<Decimal> amount, std::optional<double> given = std::nullopt) const;

    friend bool operator==(const Payment&, const Payment&) = default;
};

// Input of payment creation. The five crypto fields have no column: creation ignores them,
// and only the all-or-nothing batch create copies them into the records it returns.
struct CreatePayment {
    Decimal amount;  // stored unchanged, whatever its sign or scale
    std::optional<CurrencyCode> currency;  // absent: "USD"
    PaymentMethodType payment_method = PaymentMethodType::CreditCard;
    std::optional<Uuid> order_id;
    std::optional<Uuid> invoice_id;
    std::optional<Uuid> customer_id;
    std::optional<std::string> external_id;
    std::optional<std::string> idempotency_key;  // a repeated key returns the stored payment
    std::optional<std::string> processor;
    std::optional<CardBrand> card_brand;
    std::optional<std::string> card_last4;
    std::optional<std::int32_t> card_exp_month;
    std::optional<std::int32_t> card_exp_year;
    std::optional<std::string> billing_email;
    std::optional<std::string> billing_name;
    std::optional<std::string> billing_address;
    std::optional<std::string> description;
    std::optional<std::string> metadata;
    std::optional<BlockchainNetwork> blockchain_network;
    std::optional<StablecoinType> stablecoin_type;
    std::optional<std::string> from_wallet_address;
    std::optional<std::string> to_wallet_address;
    std::optional<std::string> token_address;
};

// A partial update: an absent field keeps the stored value (no field can be cleared).
struct UpdatePayment {
    std::optional<PaymentTransactionStatus> status;
    std::optional<std::string> external_id;
    std::optional<std::string> failure_reason;
    std::optional<std::string> failure_code;
    std::optional<std::string> metadata;
};

// All absent matches every payment; limit and offset apply to lists only.
struct PaymentFilter {
    std::optional<Uuid> order_id;
    std::optional<Uuid> invoice_id;
    std::optional<Uuid> customer_id;
    std::optional<PaymentTransactionStatus> status;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// ---- Refunds -------------------------------------------------------------------------------

struct Refund {
    Uuid id;
    std::string refund_number;
    Uuid payment_id;
    RefundStatus status = RefundStatus::Pending;
    Decimal amount;
    CurrencyCode currency = kDefaultPaymentCurrency;  // the payment's, copied at creation
    std::optional<std::string> reason;
    std::optional<std::string> external_id;
    std::optional<std::string> idempotency_key;
    std::optional<std::string> failure_reason;
    std::optional<std::string> notes;
    std::optional<Timestamp> refunded_at;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const Refund&, const Refund&) = default;
};

struct CreateRefund {
    Uuid payment_id;
    std::optional<Decimal> amount;  // absent: the whole remaining refundable balance
    std::optional<double> amount_as_float;  // the caller's float `amount` was converted from, if any
    std::optional<std::string> reason;
    std::optional<std::string> external_id;
    std::optional<std::string> idempotency_key;
    std::optional<std::string> notes;
};

// ---- Stored payment methods ----------------------------------------------------------------

// A customer's method on file. Details are stored as supplied; nothing is validated.
struct PaymentMethod {
    Uuid id;
    Uuid customer_id;
    PaymentMethodType method_type = PaymentMethodType::CreditCard;
    bool is_default = false;
    std::optional<CardBrand> card_brand;
    std::optional<std::string> card_last4;
    std::optional<std::int32_t> card_exp_month;
    std::optional<std::int32_t> card_exp_year;
    std::optional<std::string> cardholder_name;
    std::optional<std::string> bank_name;
    std::optional<std::string> account_last4;
    // No column in the migrated table; read when a row carries them.
    std::optional<std::string> wallet_address;
    std::optional<BlockchainNetwork> blockchain_network;
    std::optional<StablecoinType> stablecoin_type;
    std::optional<std::string> external_id;
    std::optional<std::string> billing_address;  // opaque text
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const PaymentMethod&, const PaymentMethod&) = default;
};

struct CreatePaymentMethod {
    Uuid customer_id;
    PaymentMethodType method_type = PaymentMethodType::CreditCard;
    std::optional<bool> is_default;  // absent: false
    std::optional<CardBrand> card_brand;
    std::optional<std::string> card_last4;
    std::optional<std::int32_t> card_exp_month;
    std::optional<std::int32_t> card_exp_year;
    std::optional<std::string> cardholder_name;
    std::optional<std::string> bank_name;
    std::optional<std::string> account_last4;
    std::optional<std::string> external_id;
    std::optional<std::string> billing_address;
};

}  // namespace velmora::core
