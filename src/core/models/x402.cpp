// The text forms and parsers of the x402 network, asset and intent status.
#include "core/models/x402.hpp"

#include <array>

#include "core/unicode.hpp"

namespace velmora::core {

namespace {

// One accepted input text and the value it stands for. Kept as pairs, unlike the output tables, so
// that several texts can lead to the same value.
template <class E>
struct Spelling {
    std::string_view text;
    E value;
};

// Tries the entries in order and takes the first whose whole text matches, ASCII case aside.
// Nothing is trimmed, so a surrounding blank makes the text unknown.
template <class E, std::size_t N>
std::optional<E> parse_spelling(const std::array<Spelling<E>, N>& table, std::string_view text) noexcept {
    for (const auto& s : table) {
        if (equals_ignore_ascii_case(text, s.text)) return s.value;
    }
    return std::nullopt;
}

using N = X402Network;
// Indexed by the enumerator's numeric value, so the order here must follow the enum's declaration;
// an entry out of place would label one network as another.
constexpr std::array<std::string_view, 10> kNetworkTexts{
    "vel_chain", "vel_chain_testnet", "base",     "arc",      "arc-testnet",
    "base_sepolia", "ethereum",       "ethereum_sepolia", "arbitrum", "optimism",
};
// Holds each text of kNetworkTexts, so what is written reads back, and adds "arc_testnet" beside
// the hyphenated form that is written.
constexpr auto kNetworkSpellings = std::to_array<Spelling<N>>({
    {"vel_chain", N::VelChain},
    {"vel_chain_testnet", N::VelChainTestnet},
    {"base", N::Base},
    {"arc", N::Arc},
    {"arc-testnet", N::ArcTestnet},
    {"arc_testnet", N::ArcTestnet},
    {"base_sepolia", N::BaseSepolia},
    {"ethereum", N::Ethereum},
    {"ethereum_sepolia", N::EthereumSepolia},
    {"arbitrum", N::Arbitrum},
    {"optimism", N::Optimism},
});

using A = X402Asset;
// Also indexed by enumerator value. Usdt is written "TETHER", not "USDT"; the spellings below
// accept both.
constexpr std::array<std::string_view, 6> kAssetTexts{"USDC", "TETHER", "VL_USD", "WVL_USD", "DAI", "ETHER"};
constexpr auto kAssetSpellings = std::to_array<Spelling<A>>({
    {"usdc", A::Usdc},
    {"usdt", A::Usdt},
    {"tether", A::Usdt},
    {"vlusd", A::Vlusd},
    {"vl_usd", A::Vlusd},
    {"wvlusd", A::Wvlusd},
    {"wvl_usd", A::Wvlusd},
    {"dai", A::Dai},
    {"eth", A::Eth},
    {"ether", A::Eth},
});

using S = X402IntentStatus;
// Serves both directions: the writer indexes it by value, and the parser turns a matching index
// back into the enumerator.
constexpr std::array<std::string_view, 8> kStatusTexts{
    "created", "signed", "sequenced", "batched", "settled", "expired", "failed", "cancelled",
};

}  // namespace

std::string_view fmt_x402_network(X402Network network) noexcept {
    return kNetworkTexts[static_cast<std::size_t>(network)];
}

std::optional<X402Network> parse_x402_network(std::string_view text) noexcept {
    return parse_spelling(kNetworkSpellings, text);
}

std::string_view fmt_x402_asset(X402Asset asset) noexcept { return kAssetTexts[static_cast<std::size_t>(asset)]; }

// Lowers the display text, so Vlusd is stored as "vl_usd". The result must stay among
// kAssetSpellings, or stored rows would no longer parse.
std::string x402_asset_stored_text(X402Asset asset) { return to_ascii_lower(fmt_x402_asset(asset)); }

std::optional<X402Asset> parse_x402_asset(std::string_view text) noexcept {
    return parse_spelling(kAssetSpellings, text);
}

std::string_view fmt_x402_intent_status(X402IntentStatus status) noexcept {
    return kStatusTexts[static_cast<std::size_t>(status)];
}

// Unlike the network and asset parsers, a failure comes back as a message that quotes the text as
// it was given.
std::expected<X402IntentStatus, std::string> parse_x402_intent_status(std::string_view text) {
    for (std::size_t i = 0; i < kStatusTexts.size(); ++i) {
        if (equals_ignore_ascii_case(text, kStatusTexts[i])) return static_cast<S>(i);
    }
    return std::unexpected("Unknown x402 intent status: " + std::string(text));
}

}  // namespace velmora::core
