// Checking the sequencer's signed commitment manifests: the tagged digest the signer signs, the
// form and signature checks, agreement with the candidate sync position, the signer trust
// policy with first-use pinning, and recording verified manifests. Not the transport that
// fetches manifests or the refresh that adopts the new position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "crypto/digest.hpp"
#include "sync/engine.hpp"

namespace velmora::sync {

inline constexpr std::string_view kCommitmentManifestTag = "VELMORA_COMMITMENT_MANIFEST_V1";

// A manifest's refusal before the trust policy; the variants keep their declared order.
enum class CommitmentManifestErrorKind : std::uint8_t {
  UnsupportedScheme = 0,
  MissingSignerPublicKey = 1,
  MissingSignature = 2,
  InvalidHex = 3,
  SignatureInvalid = 4,
  StateRootMismatch = 5,
  CommitmentIdMismatch = 6,
  RemoteHeadMismatch = 7,
  TrustPolicy = 8,
  PersistFailed = 9,
};

struct CommitmentManifestError {
  CommitmentManifestErrorKind kind = CommitmentManifestErrorKind::UnsupportedScheme;
  // The scheme (UnsupportedScheme), else the commitment id (the expected id for
  // CommitmentIdMismatch).
  std::string subject;
  // The field name (InvalidHex), the expected text (StateRootMismatch), the received id
  // (CommitmentIdMismatch), the policy or persistence text (TrustPolicy, PersistFailed).
  std::string detail;
  std::string received;  // StateRootMismatch: the received state root
  std::uint64_t expected_head = 0;
  std::uint64_t received_head = 0;
  std::string display() const;
  friend bool operator==(const CommitmentManifestError&, const CommitmentManifestError&) = default;
};

// SHA-256 over the tag, the length-prefixed (64-bit big-endian) commitment id, a presence byte
// and the length-prefixed previous id, the 32 decoded state-root bytes, the head (big-endian),
// the length-prefixed signer id, the length-prefixed "ed25519" and the length-prefixed issue
// time as "+00:00" RFC 3339 text. `state_root` are the decoded bytes.
crypto::Sha256Digest commitment_manifest_digest(const CommitmentManifest& manifest,
                                                std::span<const std::uint8_t, 32> state_root);

// Trimmed, ASCII lower case, one leading "0x" removed (so "0X" goes too).
std::string normalize_signer_key(std::string_view key);

// Checks the manifest and the trust policy against the candidate position; on success may pin
// the signer (first-use mode) and returns the verified record. Every refusal is Trust and
// leaves the engine unchanged.
SyncResult<VerifiedCommitmentManifest> verify_commitment_manifest(SyncEngine& engine,
                                                                  const CommitmentManifest& manifest,
                                                                  const SyncState& candidate);

// Replaces every older manifest with the same id, appends, and keeps the newest
// max(confirmation_capacity, 1). Writes nothing.
void record_verified_manifest(SyncEngine& engine, VerifiedCommitmentManifest manifest);

}  // namespace velmora::sync
