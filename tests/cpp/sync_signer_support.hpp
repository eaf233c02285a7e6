// A test signer of commitment manifests: an Ed25519 key made from a seed byte through the
// library's signer, and a valid manifest over a fixed state root.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>

#include "crypto/digest.hpp"
#include "sync/manifest.hpp"

namespace velmora::sync::testing {

// Makes signed commitment manifests for tests. A TestSigner holds an Ed25519 key pair,
// base_manifest fills the unsigned fields, and signed_manifest adds the public key and a signature
// over the manifest digest. The digest takes the state root as bytes while the manifest carries it
// as hex, so root_hex and root_bytes must keep describing the same 32 values.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

class TestSigner {
 public:
  // All 32 secret bytes equal the seed, so a seed gives the same key pair on each run and two
  // seeds give two signers.
  explicit TestSigner(std::uint8_t seed) {
    std::array<std::uint8_t, 32> secret{};
    secret.fill(seed);
    key_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size()));
    std::size_t len = public_.size();
    EVP_PKEY_get_raw_public_key(key_.get(), public_.data(), &len);
  }
  std::string public_hex() const { return crypto::hex_encode(public_); }
  std::string sign_hex(const crypto::Sha256Digest& digest) const {
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    std::array<std::uint8_t, 64> sig{};
    std::size_t len = sig.size();
    // Ed25519 hashes internally, so OpenSSL wants a null digest type here and the one-shot
    // EVP_DigestSign instead of update calls.
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()), 1);
    EXPECT_EQ(EVP_DigestSign(ctx.get(), sig.data(), &len, digest.data(), digest.size()), 1);
    return crypto::hex_encode(sig);
  }

 private:
  std::unique_ptr<EVP_PKEY, PkeyFree> key_;
  std::array<std::uint8_t, 32> public_{};
};

inline std::string root_hex() {
  std::array<std::uint8_t, 32> root{};
  for (std::size_t i = 0; i < 32; ++i) root[i] = static_cast<std::uint8_t>(i);
  return crypto::hex_encode(root);
}

inline std::array<std::uint8_t, 32> root_bytes() {
  std::array<std::uint8_t, 32> root{};
  for (std::size_t i = 0; i < 32; ++i) root[i] = static_cast<std::uint8_t>(i);
  return root;
}

inline CommitmentManifest base_manifest() {
  CommitmentManifest m;
  m.commitment_id = "c1";
  m.state_root = root_hex();
  m.remote_head = 5;
  m.signer_id = "seq";
  m.signature_scheme = "ed25519";
  m.issued_at = *core::Timestamp::from_unix(1714550400);
  return m;
}

inline CommitmentManifest signed_manifest(const TestSigner& signer, CommitmentManifest m = base_manifest()) {
  // Set before the digest is computed from m, so the digest function sees the key in place.
  m.signer_public_key = signer.public_hex();
  m.signature = signer.sign_hex(commitment_manifest_digest(m, root_bytes()));
  return m;
}

}  // namespace velmora::sync::testing
