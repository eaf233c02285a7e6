// The engine configuration as the sync runtime hands it over, with its trust settings for
// commitment manifests, and the check every configuration passes before an engine opens. Not
// the JSON or environment readers of the configuration, which build these records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/error.hpp"

namespace velmora::sync {

// How a commitment signer's key is trusted, in this order.
enum class SignerTrustMode : std::uint8_t {
  pinned_keys = 0,         // only listed keys; fails closed when none are listed
  trust_on_first_use = 1,  // listed keys, or the first signer seen, which is then pinned
  allow_any_signer = 2,    // any key whose signature verifies; authenticates nothing
};
std::string_view signer_trust_mode_text(SignerTrustMode m);

struct CommitmentTrustPolicy {
  bool require_manifest = true;  // read by the runtime's head refresh, not by the engine
  std::vector<std::string> trusted_signer_ids;          // when not empty, only these signers
  std::vector<std::string> trusted_signer_public_keys;  // hexadecimal key texts
  SignerTrustMode signer_trust = SignerTrustMode::pinned_keys;
  friend bool operator==(const CommitmentTrustPolicy&, const CommitmentTrustPolicy&) = default;
};

struct SyncConfig {
  std::string agent_id;
  std::string tenant_id;
  std::string store_id;
  std::uint64_t buffer_capacity = 1000;
  std::uint64_t batch_size = 100;
  std::uint64_t outbox_capacity = 10000;
  std::uint64_t confirmation_capacity = 1000;
  std::optional<std::string> outbox_path;  // absent: the outbox lives in memory only
  std::optional<std::string> state_path;   // absent: derived from outbox_path, if any
  CommitmentTrustPolicy commitment_trust;
  friend bool operator==(const SyncConfig&, const SyncConfig&) = default;
};

// Success, or InvalidConfig with the first rule broken, in order: blank ids, zero counts,
// blank paths and paths holding a NUL ("outbox_path cannot contain a NUL character"), blank
// trust entries, and a state path that names the outbox file once both are made absolute and
// normalised (the two writers would erase each other). Changes nothing and touches no file.
SyncResult<void> validate_sync_config(const SyncConfig& config);

}  // namespace velmora::sync
