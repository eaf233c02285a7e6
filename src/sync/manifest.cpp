// Commitment manifest verification and signer trust.
#include "sync/manifest.hpp"

#include <algorithm>
#include <array>

#include "core/unicode.hpp"
#include "crypto/ed25519.hpp"

namespace velmora::sync {

namespace {

using Kind = CommitmentManifestErrorKind;

// Checks a signed commitment manifest and decides whether its signer is trusted.
// verify_commitment_manifest first runs check_manifest, which proves the signature over
// commitment_manifest_digest and compares the manifest with the candidate state, and then
// apply_trust_policy, which may add a first-use pin to the engine. The order matters, because the
// policy reads the public key that the first step has found present. record_verified_manifest is a
// separate step that keeps the result in the engine's bounded list.
std::string ticked(std::string_view text) { return "`" + std::string(text) + "`"; }

constexpr std::string_view kPinBuilder = "`SyncConfig::with_trusted_commitment_signer_public_key(..)`";

// Writes the most significant byte first whatever the machine's byte order: 258 becomes six zero
// bytes, then 1, then 2.
void put_u64_be(crypto::Sha256& h, std::uint64_t v) {
  std::array<std::uint8_t, 8> b{};
  for (int i = 7; i >= 0; --i) {
    b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xff);
    v >>= 8;
  }
  h.update(b);
}

// The length in front keeps neighbouring texts apart: without it, "ab" then "c" would hash the
// same as "a" then "bc".
void put_text(crypto::Sha256& h, std::string_view text) {
  put_u64_be(h, text.size());
  h.update(text);
}

// One leading "0x" (lower-case x only) removed, then plain hex of exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_hex_field(std::string_view text, std::size_t size) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  auto bytes = crypto::hex_decode(text);
  // The size counts bytes, not digits, so a 32-byte field needs 64 hex digits. The fixed-size
  // spans in check_manifest rely on this test.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

CommitmentManifestError manifest_error(Kind kind, std::string subject, std::string detail = {}) {
  CommitmentManifestError e;
  e.kind = kind;
  e.subject = std::move(subject);
  e.detail = std::move(detail);
  return e;
}

std::expected<VerifiedCommitmentManifest, CommitmentManifestError> check_manifest(const CommitmentManifest& m,
                                                                                 const SyncState& candidate) {
  const std::string& id = m.commitment_id;
  // The scheme comes first because the later key and signature lengths, 32 and 64 bytes, hold for
  // Ed25519 only.
  if (m.signature_scheme != "ed25519") return std::unexpected(manifest_error(Kind::UnsupportedScheme, m.signature_scheme));
  // These two presence tests must stay ahead of the dereferences of both optionals below.
  if (!m.signer_public_key) return std::unexpected(manifest_error(Kind::MissingSignerPublicKey, id));
  if (!m.signature) return std::unexpected(manifest_error(Kind::MissingSignature, id));
  auto root = decode_hex_field(m.state_root, 32);
  if (!root) return std::unexpected(manifest_error(Kind::InvalidHex, id, "state_root"));
  // Hashes the decoded root, not its text, so writing it with or without "0x" gives the same
  // digest.
  const auto digest = commitment_manifest_digest(m, std::span<const std::uint8_t, 32>(root->data(), 32));
  auto key = decode_hex_field(*m.signer_public_key, 32);
  if (!key) return std::unexpected(manifest_error(Kind::InvalidHex, id, "signer_public_key"));
  auto signature = decode_hex_field(*m.signature, 64);
  if (!signature) return std::unexpected(manifest_error(Kind::InvalidHex, id, "signature"));
  // The key comes from the manifest itself, so success proves only that the holder of that key
  // signed these fields; whether the key is acceptable is left to apply_trust_policy.
  if (!crypto::verify_ed25519_signature(digest, std::span<const std::uint8_t, 64>(signature->data(), 64),
                                        std::span<const std::uint8_t, 32>(key->data(), 32)))
    return std::unexpected(manifest_error(Kind::SignatureInvalid, id));

  VerifiedCommitmentManifest v;
  v.commitment_id = m.commitment_id;
  v.previous_commitment_id = m.previous_commitment_id;
  v.state_root = m.state_root;
  v.remote_head = m.remote_head;
  v.signer_id = m.signer_id;
  v.signature_scheme = m.signature_scheme;
  v.signer_public_key = *m.signer_public_key;
  v.signature = *m.signature;
  v.issued_at = m.issued_at;
  v.verified_at = core::Timestamp::now();

  // From here the manifest is held against the candidate state. A value the candidate lacks is not
  // compared, and the roots are compared as written text.
  if (candidate.remote_state_root && *candidate.remote_state_root != m.state_root) {
    auto e = manifest_error(Kind::StateRootMismatch, id, *candidate.remote_state_root);
    e.received = m.state_root;
    return std::unexpected(std::move(e));
  }
  // For this kind the subject is the expected id and the detail the received one, as display()
  // reads them.
  if (candidate.last_commitment_id && *candidate.last_commitment_id != m.commitment_id)
    return std::unexpected(manifest_error(Kind::CommitmentIdMismatch, *candidate.last_commitment_id, m.commitment_id));
  // A candidate head of 0 counts as unknown and matches any manifest head; a candidate at 7
  // accepts only 7.
  if (candidate.remote_head != 0 && candidate.remote_head != m.remote_head) {
    auto e = manifest_error(Kind::RemoteHeadMismatch, id);
    e.expected_head = candidate.remote_head;
    e.received_head = m.remote_head;
    return std::unexpected(std::move(e));
  }
  return v;
}

// The refusal text of the trust policy, or none when the signer is trusted (a first-use pin is
// then added to `pins`).
std::optional<std::string> apply_trust_policy(const CommitmentTrustPolicy& policy, SignerPins& pins,
                                              const CommitmentManifest& m) {
  const std::string id = ticked(m.commitment_id);
  const auto& ids = policy.trusted_signer_ids;
  // An empty id list admits every signer id. A filled one applies in all trust modes,
  // allow_any_signer included, since it is tested before the switch.
  if (!ids.empty() && std::find(ids.begin(), ids.end(), m.signer_id) == ids.end())
    return "commitment manifest " + id + " signer " + ticked(m.signer_id) + " is not in the trusted signer allowlist";

  // Dereferencing is valid only because check_manifest has already refused manifests without a
  // key.
  const std::string key = normalize_signer_key(*m.signer_public_key);
  const auto& keys = policy.trusted_signer_public_keys;
  // Both sides are normalized, so a configured key in upper case or with "0x" still matches.
  const bool listed =
      std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return normalize_signer_key(k) == key; });

  switch (policy.signer_trust) {
    case SignerTrustMode::pinned_keys:
      if (listed) return std::nullopt;
      // An empty key list is refused like a wrong key, but with its own text that tells the
      // operator how to pin one.
      if (keys.empty())
        return "commitment manifest " + id +
               " rejected: no commitment signer keys are pinned, and the default trust policy fails closed because "
               "the manifest supplies its own public key; pin the sequencer key with " +
               std::string(kPinBuilder) +
               ", or explicitly opt into `with_commitment_trust_on_first_use()` or `with_allow_any_commitment_signer()`";
      return "commitment manifest " + id + " public key is not in the trusted key allowlist";
    case SignerTrustMode::trust_on_first_use: {
      // A configured key passes without creating a pin, so it does not use up the single first-use
      // place.
      if (listed) return std::nullopt;
      auto pin = pins.find(m.signer_id);
      if (pin != pins.end()) {
        // Pins hold normalized keys, so plain equality is enough here.
        if (pin->second == key) return std::nullopt;
        return "commitment manifest " + id + " signer " + ticked(m.signer_id) +
               " presented a key that differs from the key pinned on first use; refusing signer key rotation \u2014 "
               "pin the new key explicitly with " +
               std::string(kPinBuilder) + " if the rotation is legitimate";
      }
      // Only one signer can be pinned by first use. After signer A is pinned with key K, A with K
      // passes, A with another unlisted key is refused above, and signer B with an unlisted key is
      // refused here.
      if (!pins.empty())
        return "commitment manifest " + id + " signer " + ticked(m.signer_id) +
               " is unknown and a first-use signer key is already pinned; pin additional keys explicitly with " +
               std::string(kPinBuilder);
      // Changes the engine's pins through the reference, and is reached only when no pin exists
      // yet.
      pins.emplace(m.signer_id, key);
      return std::nullopt;
    }
    case SignerTrustMode::allow_any_signer:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// The meaning of subject and detail depends on the kind: detail is a field name for InvalidHex,
// the expected root for StateRootMismatch and the received id for CommitmentIdMismatch. Code that
// builds an error must fill them to match.
std::string CommitmentManifestError::display() const {
  switch (kind) {
    case Kind::UnsupportedScheme: return "unsupported commitment signature scheme " + ticked(subject);
    case Kind::MissingSignerPublicKey: return "commitment manifest " + ticked(subject) + " is missing signer_public_key";
    case Kind::MissingSignature: return "commitment manifest " + ticked(subject) + " is missing signature";
    case Kind::InvalidHex: return "invalid hex in " + ticked(detail) + " for commitment " + ticked(subject);
    case Kind::SignatureInvalid: return "signature verification failed for commitment " + ticked(subject);
    case Kind::StateRootMismatch:
      return "remote state root mismatch for commitment " + ticked(subject) + ": expected " + ticked(detail) +
             ", got " + ticked(received);
    case Kind::CommitmentIdMismatch:
      return "remote commitment id mismatch: expected " + ticked(subject) + ", got " + ticked(detail);
    case Kind::RemoteHeadMismatch:
      return "remote head mismatch for commitment " + ticked(subject) + ": expected " + std::to_string(expected_head) +
             ", got " + std::to_string(received_head);
    case Kind::TrustPolicy: return "commitment manifest " + ticked(subject) + " failed trust policy: " + detail;
    case Kind::PersistFailed:
      return "persist verified commitment manifest " + ticked(subject) + " failed: " + detail;
  }
  return {};
}

// The signer must have hashed exactly these bytes, so a change of order, width or text form here
// makes existing signatures fail.
crypto::Sha256Digest commitment_manifest_digest(const CommitmentManifest& m,
                                                std::span<const std::uint8_t, 32> state_root) {
  crypto::Sha256 h;
  h.update(kCommitmentManifestTag);
  put_text(h, m.commitment_id);
  if (m.previous_commitment_id) {
    // A marker byte of 1 or 0 tells a present previous id from an absent one, so an empty id and
    // no id hash differently.
    h.update(std::string_view("\x01", 1));
    put_text(h, *m.previous_commitment_id);
  } else {
    // The explicit length 1 is needed, since a view built from the literal alone would stop at the
    // zero byte and add nothing.
    h.update(std::string_view("\x00", 1));
  }
  // The root is always 32 bytes, so it goes in without a length.
  h.update(std::span<const std::uint8_t>(state_root.data(), state_root.size()));
  put_u64_be(h, m.remote_head);
  put_text(h, m.signer_id);
  put_text(h, "ed25519");
  put_text(h, core::format_rfc3339(m.issued_at, core::UtcOffsetStyle::Numeric));
  return h.finish();
}

// Lower-casing comes before the prefix test, so "0X" is removed as well: " 0XAB " becomes "ab".
// The digits are not checked here.
std::string normalize_signer_key(std::string_view key) {
  std::string k = core::to_ascii_lower(core::trim(key));
  if (k.starts_with("0x")) k.erase(0, 2);
  return k;
}

SyncResult<VerifiedCommitmentManifest> verify_commitment_manifest(SyncEngine& engine,
                                                                  const CommitmentManifest& manifest,
                                                                  const SyncState& candidate) {
  auto verified = check_manifest(manifest, candidate);
  if (!verified)
    return std::unexpected(SyncError::trust("remote commitment manifest " + ticked(manifest.commitment_id) +
                                            " failed verification: " + verified.error().display()));
  // Runs only for a manifest that passed every check, so one with a bad signature or a mismatched
  // head can never leave a first-use pin behind.
  if (auto refusal = apply_trust_policy(engine.config.commitment_trust, engine.tofu_signer_pins, manifest))
    return std::unexpected(SyncError::trust(std::move(*refusal)));
  return std::move(*verified);
}

// Takes the manifest by value, so its id stays valid while entries are erased. An entry with the
// same id is replaced and moves to the end as the newest: with room for two, recording A into [A,
// B] gives [B, A], and then C gives [A, C].
void record_verified_manifest(SyncEngine& engine, VerifiedCommitmentManifest manifest) {
  std::erase_if(engine.manifests,
                [&](const VerifiedCommitmentManifest& m) { return m.commitment_id == manifest.commitment_id; });
  engine.manifests.push_back(std::move(manifest));
  // A capacity of 0 is raised to 1, so the manifest just added is never dropped by the trimming
  // that removes the oldest entries.
  const std::uint64_t bound = std::max<std::uint64_t>(engine.config.confirmation_capacity, 1);
  while (engine.manifests.size() > bound) engine.manifests.erase(engine.manifests.begin());
}

}  // namespace velmora::sync
