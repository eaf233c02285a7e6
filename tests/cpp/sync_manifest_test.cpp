// Commitment manifests: the digest the signer signs, the order of refusals, agreement with the
// candidate position, every trust outcome with its text, first-use pinning and recording.
// Signatures are made here with a test key through the library's Ed25519 signer.
#include <gtest/gtest.h>

#include <memory>

#include "core/unicode.hpp"
#include "crypto/digest.hpp"
#include "sync/manifest.hpp"
#include "sync_signer_support.hpp"
#include "sync_test_support.hpp"

namespace velmora::sync {
namespace {

using testing::SyncDirTest;
using testing::TestSigner;
using testing::base_manifest;
using testing::root_bytes;
using testing::root_hex;
using testing::signed_manifest;


// The fixed hex string ties the digest to one exact byte encoding of the manifest. A change to
// field order, separators or lengths in the encoding breaks this test, as it would break
// signatures made over the old digest.
TEST(ManifestDigest, KnownValueAndPredecessorPresence) {
  CommitmentManifest m = base_manifest();
  EXPECT_EQ(crypto::hex_encode(commitment_manifest_digest(m, root_bytes())),
            "7fcf6e00a08ea3f23743d9e0f70055ec30b64bdb57d1c15bfea5e135370c656c");
  // An empty previous id must hash differently from the base manifest's own predecessor value, so
  // the encoding can't fold the two into the same bytes.
  CommitmentManifest empty_previous = m;
  empty_previous.previous_commitment_id = "";
  EXPECT_NE(commitment_manifest_digest(empty_previous, root_bytes()), commitment_manifest_digest(m, root_bytes()));
}

TEST(NormalizeSignerKey, TrimsLowersAndDropsOnePrefix) {
  // Trimming has to come before the prefix check, or the leading spaces would hide the prefix. The
  // text goes from "0XABcd" to "abcd", with either case of the x accepted.
  EXPECT_EQ(normalize_signer_key("  0XABcd \n"), "abcd");
  // One prefix is removed, not a run of them, so a doubled prefix leaves "0xab", which isn't plain
  // hex.
  EXPECT_EQ(normalize_signer_key("0x0xab"), "0xab");
  EXPECT_EQ(normalize_signer_key("AB"), "ab");
}

class Manifests : public SyncDirTest {
 protected:
  // The default mode accepts any signer, so tests of signatures and candidate agreement aren't
  // stopped by a trust refusal. Trust tests pass their own mode and lists.
  SyncEngine engine(SignerTrustMode mode = SignerTrustMode::allow_any_signer, std::vector<std::string> keys = {},
                    std::vector<std::string> ids = {}) {
    SyncConfig c = config(std::nullopt);
    c.commitment_trust.signer_trust = mode;
    c.commitment_trust.trusted_signer_public_keys = std::move(keys);
    c.commitment_trust.trusted_signer_ids = std::move(ids);
    return open(c);
  }
  // Folds the result into one string, so a single comparison covers both the outcome and the exact
  // text. The engine is taken by non-const reference because a successful check can add a
  // first-use pin to it. The default candidate sets no expectations for the manifest to
  // contradict.
  static std::string refusal(SyncEngine& e, const CommitmentManifest& m, const SyncState& candidate = {}) {
    auto r = verify_commitment_manifest(e, m, candidate);
    return r ? "accepted" : r.error().message();
  }
  TestSigner signer_{7};
  TestSigner other_{9};
};

TEST_F(Manifests, ValidManifestVerifiesWithOrWithoutPrefixAndCase) {
  SyncEngine e = engine();
  CommitmentManifest m = signed_manifest(signer_);
  auto v = verify_commitment_manifest(e, m, SyncState{});
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->signer_public_key, *m.signer_public_key);
  EXPECT_EQ(v->issued_at, m.issued_at);

  // The signature isn't remade after these edits, yet it must still verify. The digest therefore
  // has to depend on the decoded root bytes, not on how the hex was written.
  CommitmentManifest prefixed = m;
  prefixed.state_root = "0x" + core::to_ascii_upper(m.state_root);
  prefixed.signer_public_key = "0x" + core::to_ascii_upper(*m.signer_public_key);
  prefixed.signature = "0x" + *m.signature;
  auto pv = verify_commitment_manifest(e, prefixed, SyncState{});
  ASSERT_TRUE(pv) << pv.error().message();
  EXPECT_EQ(pv->state_root, prefixed.state_root);  // kept as received
}

TEST_F(Manifests, RefusalsComeInTheirOrder) {
  SyncEngine e = engine();
  const CommitmentManifest good = signed_manifest(signer_);
  const std::string prefix = "trust error: remote commitment manifest `c1` failed verification: ";
  // Edits a copy of the good manifest without signing it again, so a changed field that the
  // signature covers no longer matches it.
  auto with = [&](auto change) {
    CommitmentManifest m = good;
    change(m);
    return m;
  };
  // Several of these cases carry two defects at once, and the message shows which check runs
  // first. Here the scheme is refused before the missing key is noticed, and the scheme name is
  // matched case-sensitively.
  EXPECT_EQ(refusal(e, with([](auto& m) { m.signature_scheme = "ED25519"; m.signer_public_key.reset(); })),
            prefix + "unsupported commitment signature scheme `ED25519`");
  EXPECT_EQ(refusal(e, with([](auto& m) { m.signer_public_key.reset(); m.signature.reset(); })),
            prefix + "commitment manifest `c1` is missing signer_public_key");
  EXPECT_EQ(refusal(e, with([](auto& m) { m.signature.reset(); })), prefix + "commitment manifest `c1` is missing signature");
  // The four roots are a byte short, a byte long, an odd number of digits, and prefixed with a
  // capital X. The key "zz" is bad too, so the root must be decoded before the key.
  for (std::string root : {root_hex().substr(2), root_hex() + "20", root_hex().substr(1), "0X" + root_hex()})
    EXPECT_EQ(refusal(e, with([&](auto& m) { m.state_root = root; m.signer_public_key = "zz"; })),
              prefix + "invalid hex in `state_root` for commitment `c1`");
  // In a manifest only the lowercase "0x" prefix is accepted, unlike in configured keys, where
  // normalizing also takes "0X".
  EXPECT_EQ(refusal(e, with([](auto& m) { m.signer_public_key = "0X" + *m.signer_public_key; m.signature = "z"; })),
            prefix + "invalid hex in `signer_public_key` for commitment `c1`");
  EXPECT_EQ(refusal(e, with([](auto& m) { m.signature = m.signature->substr(2); })),
            prefix + "invalid hex in `signature` for commitment `c1`");
  // The signature was made for head 5, so changing the head to 6 shows that the head is part of
  // what is signed.
  EXPECT_EQ(refusal(e, with([](auto& m) { m.remote_head = 6; })), prefix + "signature verification failed for commitment `c1`");

  // This candidate disagrees on root, id and head together, and each is then settled in turn to
  // expose the next check. The root is compared as text: the same bytes in uppercase count as a
  // mismatch.
  SyncState candidate;
  candidate.remote_state_root = core::to_ascii_upper(good.state_root);
  candidate.last_commitment_id = "c0";
  candidate.remote_head = 4;
  EXPECT_EQ(refusal(e, good, candidate),
            prefix + "remote state root mismatch for commitment `c1`: expected `" + *candidate.remote_state_root +
                "`, got `" + good.state_root + "`");
  candidate.remote_state_root.reset();
  EXPECT_EQ(refusal(e, good, candidate), prefix + "remote commitment id mismatch: expected `c0`, got `c1`");
  candidate.last_commitment_id = "c1";
  EXPECT_EQ(refusal(e, good, candidate), prefix + "remote head mismatch for commitment `c1`: expected 4, got 5");
  // Head 0 means the candidate has no expectation, so a manifest with head 5 passes.
  candidate.remote_head = 0;
  EXPECT_EQ(refusal(e, good, candidate), "accepted");
}

TEST_F(Manifests, PinnedKeysFailClosedAndAllowlistsApplyInEveryMode) {
  const CommitmentManifest m = signed_manifest(signer_);
  SyncEngine none = engine(SignerTrustMode::pinned_keys);
  EXPECT_EQ(refusal(none, m),
            "trust error: commitment manifest `c1` rejected: no commitment signer keys are pinned, and the default "
            "trust policy fails closed because the manifest supplies its own public key; pin the sequencer key with "
            "`SyncConfig::with_trusted_commitment_signer_public_key(..)`, or explicitly opt into "
            "`with_commitment_trust_on_first_use()` or `with_allow_any_commitment_signer()`");
  SyncEngine other_key = engine(SignerTrustMode::pinned_keys, {other_.public_hex()});
  EXPECT_EQ(refusal(other_key, m), "trust error: commitment manifest `c1` public key is not in the trusted key allowlist");
  // The configured key has a leading space, a "0X" prefix and uppercase digits, and must still
  // match the manifest's key after normalizing.
  SyncEngine listed = engine(SignerTrustMode::pinned_keys, {" 0X" + core::to_ascii_upper(signer_.public_hex())});
  EXPECT_EQ(refusal(listed, m), "accepted");
  // The id allowlist applies even when any signer is allowed. Ids aren't case-folded as keys are,
  // so "SEQ" doesn't admit "seq".
  SyncEngine ids = engine(SignerTrustMode::allow_any_signer, {}, {"SEQ"});
  EXPECT_EQ(refusal(ids, m), "trust error: commitment manifest `c1` signer `seq` is not in the trusted signer allowlist");
}

TEST_F(Manifests, FirstUsePinsOneSignerAndRefusesRotationAndStrangers) {
  SyncEngine e = engine(SignerTrustMode::trust_on_first_use);
  const CommitmentManifest first = signed_manifest(signer_);
  // Verification itself stores the pin, with no separate call. The second pass below must match
  // that pin and leave the manifest accepted.
  EXPECT_EQ(refusal(e, first), "accepted");
  EXPECT_EQ(e.tofu_signer_pins, (SignerPins{{"seq", signer_.public_hex()}}));
  EXPECT_EQ(refusal(e, first), "accepted");

  EXPECT_EQ(refusal(e, signed_manifest(other_)),
            "trust error: commitment manifest `c1` signer `seq` presented a key that differs from the key pinned on "
            "first use; refusing signer key rotation \u2014 pin the new key explicitly with "
            "`SyncConfig::with_trusted_commitment_signer_public_key(..)` if the rotation is legitimate");
  // Pinning isn't per id: once "seq" holds a pin, a new id with an unlisted key is refused, not
  // given a pin of its own.
  CommitmentManifest stranger = base_manifest();
  stranger.signer_id = "seq2";
  EXPECT_EQ(refusal(e, signed_manifest(other_, stranger)),
            "trust error: commitment manifest `c1` signer `seq2` is unknown and a first-use signer key is already "
            "pinned; pin additional keys explicitly with `SyncConfig::with_trusted_commitment_signer_public_key(..)`");
  EXPECT_EQ(e.tofu_signer_pins.size(), 1u);

  // A listed key is accepted without a pin.
  SyncEngine listed = engine(SignerTrustMode::trust_on_first_use, {other_.public_hex()});
  EXPECT_EQ(refusal(listed, signed_manifest(other_)), "accepted");
  EXPECT_TRUE(listed.tofu_signer_pins.empty());

  // A refused manifest adds no pin.
  SyncEngine fresh = engine(SignerTrustMode::trust_on_first_use);
  // Changing the head after signing breaks the signature. The pin must be written after that
  // check, or an unverified manifest could take the first-use slot and lock out the real signer.
  CommitmentManifest bad = first;
  bad.remote_head = 9;
  EXPECT_NE(refusal(fresh, bad), "accepted");
  EXPECT_TRUE(fresh.tofu_signer_pins.empty());
}

TEST_F(Manifests, RecordingReplacesTheSameIdAndKeepsTheNewest) {
  SyncEngine e = engine();
  auto make = [](std::string id) {
    VerifiedCommitmentManifest v;
    v.commitment_id = std::move(id);
    return v;
  };
  record_verified_manifest(e, make("a"));
  record_verified_manifest(e, make("b"));
  // Recording "a" again drops its old entry and appends the new one, so a, b, a ends as b, a, with
  // the oldest first.
  record_verified_manifest(e, make("a"));
  ASSERT_EQ(e.manifests.size(), 2u);
  EXPECT_EQ(e.manifests[0].commitment_id, "b");
  EXPECT_EQ(e.manifests[1].commitment_id, "a");

  // This capacity also bounds the manifest list. Adding "c" to b, a drops "b" from the front,
  // while "a" survives because recording it again made it newer.
  e.config.confirmation_capacity = 2;
  record_verified_manifest(e, make("c"));
  ASSERT_EQ(e.manifests.size(), 2u);
  EXPECT_EQ(e.manifests[0].commitment_id, "a");
  EXPECT_EQ(e.manifests[1].commitment_id, "c");
}

}  // namespace
}  // namespace velmora::sync
