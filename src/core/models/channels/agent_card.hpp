// The records of agent cards, the published profile of an agent that trades with other agents:
// the card with its inputs of creating, updating and listing, the trust levels and commerce
// skills with their texts, and the texts a card stores its payment networks and assets by. Not
// their storage (db/repos/channels/agent_cards). Nothing here checks an address, key, URL or amount.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/channels/x402.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

// ---- Trust levels --------------------------------------------------------------------------

// Lowest first: a minimum level selects itself and everything after it.
enum class TrustLevel : std::uint8_t { Sandbox, Standard, Verified, Enterprise };
inline constexpr std::size_t kTrustLevelCount = 4;

// "sandbox", "standard", "verified", "enterprise".
std::string_view trust_level_text(TrustLevel level) noexcept;
// The four texts and "test", "default", "business" (sandbox, standard, enterprise), ASCII letters
// without regard to case, nothing trimmed.
std::optional<TrustLevel> parse_trust_level(std::string_view text) noexcept;

inline constexpr std::string_view kTrustLevelTypeName = "velmora_core::models::agent_card::TrustLevel";

// ---- Commerce skills -----------------------------------------------------------------------

enum class AgentCapability : std::uint8_t {
    Sell,
    Buy,
    Quote,
    RequestQuote,
    Fulfill,
    Ship,
    DigitalDeliver,
    ProcessReturn,
    Refund,
    Support,
};

// The stored texts in declaration order ("sell", ..., "request_quote", ...); read back exactly.
extern const std::array<std::string_view, 10> kAgentCapabilityTexts;
std::string_view agent_capability_text(AgentCapability capability) noexcept;
// The printed form, "commerce." before the stored text; nothing stores or parses it.
std::string agent_capability_display(AgentCapability capability);

// ---- Networks and assets as cards store them -------------------------------------------------
// Cards keep their own texts: every network by its snake_case name ("arc_testnet" with an
// underscore), every asset by its name ("usdt", "eth"), whatever other forms x402 shows.

// The ten network names in declaration order; read back exactly.
extern const std::array<std::string_view, 10> kCardNetworkTexts;
std::string_view card_network_text(X402Network network) noexcept;

// "usdc", "usdt", "vlusd", "wvlusd", "dai", "eth".
std::string_view card_asset_text(X402Asset asset) noexcept;
// The texts a stored asset list may hold, in the order a refusal names them: the six names and
// "vl_usd", "wvl_usd" read as vlusd and wvlusd.
extern const std::array<std::string_view, 8> kCardAssetReadTexts;
X402Asset card_asset_read_at(std::size_t index) noexcept;  // index into kCardAssetReadTexts
// The other stored text an asset is read from ("vl_usd" for vlusd), if any.
std::optional<std::string_view> card_asset_alias(X402Asset asset) noexcept;

// ---- Records -------------------------------------------------------------------------------

struct AgentCard {
    Uuid id;
    std::string name;
    std::optional<std::string> description;
    std::string wallet_address;  // unique among cards, exact text
    std::string public_key;
    std::vector<X402Network> supported_networks;  // order and repeats as given
    std::vector<X402Asset> supported_assets;
    std::vector<AgentCapability> a2a_skills;
    TrustLevel trust_level = TrustLevel::Standard;
    std::optional<Timestamp> verified_at;
    std::optional<std::string> verification_method;
    std::optional<std::string> endpoint_url;
    std::optional<std::string> endpoint_protocol;
    std::optional<std::string> merchant_id;
    std::optional<std::string> merchant_name;
    std::optional<std::string> business_category;
    std::optional<std::int64_t> max_transaction_amount;  // smallest unit of the asset
    std::optional<std::int64_t> daily_volume_limit;
    bool requires_kyc = false;  // recorded only
    bool active = true;
    std::optional<Timestamp> suspended_at;  // with suspension_reason, from a suspension to a reactivation
    std::optional<std::string> suspension_reason;
    std::optional<std::string> metadata;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const AgentCard&, const AgentCard&) = default;
};

// A new card is active, unverified and not suspended. An absent list takes its default; a given
// empty list stays empty.
struct NewAgentCard {
    std::string name;
    std::optional<std::string> description;
    std::string wallet_address;
    std::string public_key;
    std::optional<std::vector<X402Network>> supported_networks;  // vel_chain when absent
    std::optional<std::vector<X402Asset>> supported_assets;      // usdc when absent
    std::optional<std::vector<AgentCapability>> a2a_skills;      // none when absent
    std::optional<TrustLevel> trust_level;                       // standard when absent
    std::optional<std::string> endpoint_url;
    std::optional<std::string> endpoint_protocol;  // no protocol is filled in
    std::optional<std::string> merchant_id;
    std::optional<std::string> merchant_name;
    std::optional<std::string> business_category;
    std::optional<std::int64_t> max_transaction_amount;
    std::optional<std::int64_t> daily_volume_limit;
    std::optional<bool> requires_kyc;  // false when absent
    std::optional<std::string> metadata;
};

// A present field replaces the stored value, an absent one keeps it. The identity of the card
// (id, wallet, key, created_at), its verification and its suspension are not changed here.
struct AgentCardUpdate {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::vector<X402Network>> supported_networks;
    std::optional<std::vector<X402Asset>> supported_assets;
    std::optional<std::vector<AgentCapability>> a2a_skills;
    std::optional<TrustLevel> trust_level;
    std::optional<std::string> endpoint_url;
    std::optional<std::string> endpoint_protocol;
    std::optional<std::string> merchant_id;
    std::optional<std::string> merchant_name;
    std::optional<std::string> business_category;
    std::optional<std::int64_t> max_transaction_amount;
    std::optional<std::int64_t> daily_volume_limit;
    std::optional<bool> requires_kyc;
    std::optional<bool> active;
    std::optional<std::string> metadata;
};

// Every present field must hold. network, asset and skill select cards holding that very entry.
struct AgentCardFilter {
    std::optional<std::string> wallet_address;
    std::optional<TrustLevel> trust_level;
    std::optional<TrustLevel> min_trust_level;  // this level or a higher one
    std::optional<X402Network> network;
    std::optional<X402Asset> asset;
    std::optional<AgentCapability> skill;
    std::optional<bool> active;
    std::optional<std::string> merchant_id;
    std::optional<std::uint32_t> limit;   // listing only: 100 when absent, at most 1000
    std::optional<std::uint32_t> offset;  // listing only: 0 when absent
};

}  // namespace velmora::core
