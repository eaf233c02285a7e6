// The text forms of the wallet proof kind.
#include "core/models/channels/agent_identity.hpp"

namespace velmora::core {

// Maps the wallet proof kind to its stored text and back; a spelling read without the underscore
// is written back with it.
std::string_view agent_wallet_proof_type_text(AgentWalletProofType type) noexcept {
    // A third enumerator would come out as "erc_1271" without its own branch.
    return type == AgentWalletProofType::Eip712 ? "eip_712" : "erc_1271";
}

std::optional<AgentWalletProofType> parse_agent_wallet_proof_type(std::string_view text) noexcept {
    if (text == "eip_712" || text == "eip712") return AgentWalletProofType::Eip712;
    if (text == "erc_1271" || text == "erc1271") return AgentWalletProofType::Erc1271;
    return std::nullopt;
}

}  // namespace velmora::core
