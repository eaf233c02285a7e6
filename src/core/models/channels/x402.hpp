// The three enumerations of x402 payments that carts store and the checkout gate reads (the
// network, the asset and the status of a payment intent), with their text forms and parsers.
// Not the payment intents themselves, their signing or settlement.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

// ---- Enumerations --------------------------------------------------------------------------
// Declaration order is fixed. The parsers compare the whole text, ASCII letters without regard
// to case, nothing trimmed.

enum class X402Network : std::uint8_t {
    VelChain,
    VelChainTestnet,
    Base,
    Arc,
    ArcTestnet,
    BaseSepolia,
    Ethereum,
    EthereumSepolia,
    Arbitrum,
    Optimism,
};
// The value's name ("vel_chain", "base", ...), except "arc-testnet" with a hyphen.
std::string_view fmt_x402_network(X402Network network) noexcept;
// The ten names, also "arc-testnet" (the written form) beside "arc_testnet".
std::optional<X402Network> parse_x402_network(std::string_view text) noexcept;

enum class X402Asset : std::uint8_t { Usdc, Usdt, Vlusd, Wvlusd, Dai, Eth };
// Upper case: "USDC", "TETHER", "VL_USD", "WVL_USD", "DAI", "ETHER".
std::string_view fmt_x402_asset(X402Asset asset) noexcept;
// The lower-case form carts store: "usdc", "tether", "vl_usd", "wvl_usd", "dai", "ether".
std::string x402_asset_stored_text(X402Asset asset);
// usdc; usdt or tether; vlusd or vl_usd; wvlusd or wvl_usd; dai; eth or ether.
std::optional<X402Asset> parse_x402_asset(std::string_view text) noexcept;

enum class X402IntentStatus : std::uint8_t { Created, Signed, Sequenced, Batched, Settled, Expired, Failed, Cancelled };
// "created", "signed", "sequenced", "batched", "settled", "expired", "failed", "cancelled".
std::string_view fmt_x402_intent_status(X402IntentStatus status) noexcept;
// Failure: "Unknown x402 intent status: " + the text.
std::expected<X402IntentStatus, std::string> parse_x402_intent_status(std::string_view text);

// The names stored-value failures quote ("Invalid <type name> for cart.x402_network: ...").
inline constexpr std::string_view kX402NetworkTypeName = "velmora_core::models::x402::X402Network";
inline constexpr std::string_view kX402AssetTypeName = "velmora_core::models::x402::X402Asset";
inline constexpr std::string_view kX402IntentStatusTypeName = "velmora_core::models::x402::X402IntentStatus";

}  // namespace velmora::core
