// The configuration check of the sync engine.
#include "sync/config.hpp"

#include <array>
#include <filesystem>

#include "core/unicode.hpp"

namespace velmora::sync {

namespace {
constexpr std::array<std::string_view, 3> kTrustModeNames{"pinned_keys", "trust_on_first_use", "allow_any_signer"};

bool blank(std::string_view text) { return core::trim(text).empty(); }
}  // namespace

std::string_view signer_trust_mode_text(SignerTrustMode m) { return kTrustModeNames[static_cast<std::size_t>(m)]; }

SyncResult<void> validate_sync_config(const SyncConfig& c) {
  auto fail = [](const char* text) { return std::unexpected(SyncError::invalid_config(text)); };
  if (blank(c.agent_id)) return fail("agent_id must not be empty");
  if (blank(c.tenant_id)) return fail("tenant_id must not be empty");
  if (blank(c.store_id)) return fail("store_id must not be empty");
  if (c.buffer_capacity == 0) return fail("buffer_capacity must be greater than 0");
  if (c.batch_size == 0) return fail("batch_size must be greater than 0");
  if (c.outbox_capacity == 0) return fail("outbox_capacity must be greater than 0");
  if (c.confirmation_capacity == 0) return fail("confirmation_capacity must be greater than 0");
  if (c.outbox_path && blank(*c.outbox_path)) return fail("outbox_path must not be empty when provided");
  if (c.state_path && blank(*c.state_path)) return fail("state_path must not be empty when provided");
  for (const auto& id : c.commitment_trust.trusted_signer_ids)
    if (blank(id)) return fail("trusted commitment signer ids must not be empty");
  for (const auto& key : c.commitment_trust.trusted_signer_public_keys)
    if (blank(key)) return fail("trusted commitment signer public keys must not be empty");
  if (c.outbox_path && c.state_path &&
      std::filesystem::path(*c.outbox_path).lexically_normal() == std::filesystem::path(*c.state_path).lexically_normal())
    return fail("state_path must differ from outbox_path");
  return {};
}

}  // namespace velmora::sync
