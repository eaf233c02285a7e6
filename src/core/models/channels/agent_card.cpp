// The texts of trust levels, commerce skills, and the networks and assets of agent cards.
#include "core/models/channels/agent_card.hpp"

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// Gives the enumerations of an agent card their texts through tables whose positions follow the
// enumerators. Writing takes one text per value, while reading assets accepts two further
// spellings and so uses a longer pair of tables matched by index. Trust levels are parsed here;
// for skills, networks and assets the tables are exported, which leaves the search to the caller.
constexpr std::array<std::string_view, kTrustLevelCount> kTrustLevelTexts{"sandbox", "standard", "verified",
                                                                          "enterprise"};
// Accepted on reading only: "business" parses to Enterprise, which is written back as
// "enterprise".
constexpr std::array<EnumSpelling<TrustLevel>, 3> kTrustLevelAliases{{
    {"test", TrustLevel::Sandbox},
    {"default", TrustLevel::Standard},
    {"business", TrustLevel::Enterprise},
}};

constexpr std::array<std::string_view, 6> kCardAssetTexts{"usdc", "usdt", "vlusd", "wvlusd", "dai", "eth"};
// Parallel to kCardAssetReadTexts: indexes 2 ("vl_usd") and 3 ("vlusd") both give Vlusd. An entry
// added or moved in one array must be added or moved in the other.
constexpr std::array<X402Asset, 8> kCardAssetReadValues{X402Asset::Usdc,   X402Asset::Usdt,   X402Asset::Vlusd,
                                                        X402Asset::Vlusd,  X402Asset::Wvlusd, X402Asset::Wvlusd,
                                                        X402Asset::Dai,    X402Asset::Eth};

}  // namespace

const std::array<std::string_view, 10> kAgentCapabilityTexts{
    "sell", "buy", "quote", "request_quote", "fulfill", "ship", "digital_deliver", "process_return", "refund", "support"};

const std::array<std::string_view, 10> kCardNetworkTexts{
    "vel_chain", "vel_chain_testnet", "base",     "arc",      "arc_testnet",
    "base_sepolia", "ethereum",       "ethereum_sepolia", "arbitrum", "optimism"};

const std::array<std::string_view, 8> kCardAssetReadTexts{"usdc",    "usdt",   "vl_usd", "vlusd",
                                                          "wvl_usd", "wvlusd", "dai",    "eth"};

std::string_view trust_level_text(TrustLevel level) noexcept { return enum_text(kTrustLevelTexts, level); }

std::optional<TrustLevel> parse_trust_level(std::string_view text) noexcept {
    return parse_enum_text<TrustLevel>(kTrustLevelTexts, kTrustLevelAliases, text);
}

std::string_view agent_capability_text(AgentCapability capability) noexcept {
    return enum_text(kAgentCapabilityTexts, capability);
}

std::string agent_capability_display(AgentCapability capability) {
    std::string out = "commerce.";
    out += agent_capability_text(capability);
    return out;
}

std::string_view card_network_text(X402Network network) noexcept { return enum_text(kCardNetworkTexts, network); }

std::string_view card_asset_text(X402Asset asset) noexcept { return enum_text(kCardAssetTexts, asset); }

// The index is not checked and must be below 8, the size of both read tables.
X402Asset card_asset_read_at(std::size_t index) noexcept { return kCardAssetReadValues[index]; }

// Must agree with the doubled entries of the read tables; the other four assets have one spelling
// and give none.
std::optional<std::string_view> card_asset_alias(X402Asset asset) noexcept {
    if (asset == X402Asset::Vlusd) return "vl_usd";
    if (asset == X402Asset::Wvlusd) return "wvl_usd";
    return std::nullopt;
}

}  // namespace velmora::core
