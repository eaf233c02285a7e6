// The text forms and parsers of the x402 network, asset and intent status.
#include "core/models/channels/x402.hpp"

#include <array>

#include "core/models/enum_text.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

namespace {

using N = X402Network;
// Writes x402 networks, assets and intent statuses as text and parses them back. The formatters
// use the enum value as a direct index, so each table must keep the declaration order: ArcTestnet
// is 4 and gives "arc-testnet". Aliases widen only what the parsers accept, never what is written.
constexpr std::array<std::string_view, 10> kNetworkTexts{
    "vel_chain", "vel_chain_testnet", "base",     "arc",      "arc-testnet",
    "base_sepolia", "ethereum",       "ethereum_sepolia", "arbitrum", "optimism",
};
constexpr auto kNetworkAliases = std::to_array<EnumSpelling<N>>({
    {"arc_testnet", N::ArcTestnet},
});

using A = X402Asset;
// Usdt is written "TETHER" and Eth "ETHER", so "usdt" and "eth" parse only through the aliases
// below.
constexpr std::array<std::string_view, 6> kAssetTexts{"USDC", "TETHER", "VL_USD", "WVL_USD", "DAI", "ETHER"};
// The written forms are matched with letters folded, so "usdc" or "tether" needs no alias.
constexpr auto kAssetAliases = std::to_array<EnumSpelling<A>>({
    {"usdt", A::Usdt},
    {"vlusd", A::Vlusd},
    {"wvlusd", A::Wvlusd},
    {"eth", A::Eth},
});

using S = X402IntentStatus;
constexpr std::array<std::string_view, 8> kStatusTexts{
    "created", "signed", "sequenced", "batched", "settled", "expired", "failed", "cancelled",
};

}  // namespace

std::string_view fmt_x402_network(X402Network network) noexcept {
    return kNetworkTexts[static_cast<std::size_t>(network)];
}

std::optional<X402Network> parse_x402_network(std::string_view text) noexcept {
    return parse_enum_text<N>(kNetworkTexts, kNetworkAliases, text);
}

std::string_view fmt_x402_asset(X402Asset asset) noexcept { return kAssetTexts[static_cast<std::size_t>(asset)]; }

// Derived from the written form, so both stay in step: Vlusd gives "VL_USD", then "vl_usd", which
// the parser reads back because it folds case.
std::string x402_asset_stored_text(X402Asset asset) { return to_ascii_lower(fmt_x402_asset(asset)); }

std::optional<X402Asset> parse_x402_asset(std::string_view text) noexcept {
    return parse_enum_text<A>(kAssetTexts, kAssetAliases, text);
}

std::string_view fmt_x402_intent_status(X402IntentStatus status) noexcept {
    return kStatusTexts[static_cast<std::size_t>(status)];
}

std::expected<X402IntentStatus, std::string> parse_x402_intent_status(std::string_view text) {
    // The error quotes the text as it came, without folding: "Paid" gives "Unknown x402 intent
    // status: Paid".
    if (auto s = parse_enum_text<S>(kStatusTexts, text)) return *s;
    return std::unexpected("Unknown x402 intent status: " + std::string(text));
}

}  // namespace velmora::core
