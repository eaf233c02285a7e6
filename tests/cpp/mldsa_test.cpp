// Checks ML-DSA-65 verification and the hybrid bundle against known answers made by an
// independent implementation (tests/vectors/mldsa65.txt, see scripts/gen-mldsa-vectors.mjs).
#include "crypto/signatures.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Two hex digits make one byte: "0aff" has size 4, so the result has 2 bytes, 10 and 255. Empty
// input gives an empty vector; an odd length throws before anything is parsed.
Bytes from_hex(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::runtime_error("odd hex length");
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

// One known answer. A field its case has no line for stays empty, and the test then runs with that
// empty value.
struct VectorCase {
  std::string name;
  Bytes public_key;
  Bytes message;
  Bytes signature;
  std::string expect;  // ok, invalid_public_key, invalid_signature, verification_failed
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name; without
// it, a failing parameter would be shown as a dump of the object's raw bytes.
void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

// Reads the file top to bottom, so order matters: a "case" line opens a case that the field lines
// after it fill through cases.back(), and a "pk." line must come before any "key" line that refers
// to it. Names it doesn't know are skipped.
std::vector<VectorCase> load_vectors() {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/vectors/mldsa65.txt");
  if (!in) throw std::runtime_error("cannot open tests/vectors/mldsa65.txt");
  std::map<std::string, Bytes> keys;
  std::vector<VectorCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A line without " = " is taken whole as the name, with an empty value.
    const auto eq = line.find(" = ");
    const std::string name = line.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : line.substr(eq + 3);
    // Shared keys are stored under what follows the prefix, so "pk.a" becomes key "a"; a plain
    // "pk" line instead gives one case a key of its own.
    if (name.rfind("pk.", 0) == 0) {
      keys[name.substr(3)] = from_hex(value);
    } else if (name == "case") {
      cases.push_back({value, {}, {}, {}, {}});
    } else if (name == "key") {
      // at() throws on a name not stored yet, so a misspelled key stops the load rather than
      // leaving the case with an empty key.
      cases.back().public_key = keys.at(value);
    } else if (name == "pk") {
      cases.back().public_key = from_hex(value);
    } else if (name == "msg") {
      cases.back().message = from_hex(value);
    } else if (name == "sig") {
      cases.back().signature = from_hex(value);
    } else if (name == "expect") {
      cases.back().expect = value;
    }
  }
  return cases;
}

// Parsed once, on first use, and kept until the process ends, so references into the list stay
// valid across tests.
const std::vector<VectorCase>& vectors() {
  static const std::vector<VectorCase> all = load_vectors();
  return all;
}

const VectorCase& vector_named(const std::string& name) {
  for (const VectorCase& c : vectors()) {
    if (c.name == name) return c;
  }
  throw std::runtime_error("no vector " + name);
}

// Needs at least 32 bytes, as the span is made without a check; any bytes past the 32nd are
// ignored.
std::span<const std::uint8_t, 32> digest_of(const Bytes& message) {
  return std::span<const std::uint8_t, 32>(message.data(), 32);
}

class MlDsa65Vectors : public ::testing::TestWithParam<VectorCase> {};

// A bad key must be refused at decoding, a bad signature only at verification, so which step fails
// is checked along with its text.
TEST_P(MlDsa65Vectors, ResultAndTextMatch) {
  const VectorCase& c = GetParam();
  const auto key = decode_ml_dsa65_public_key(c.public_key);
  if (c.expect == "invalid_public_key") {
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().kind(), CryptoErrorKind::SignatureVerification);
    EXPECT_EQ(key.error().message(), "Signature verification failed: Invalid ML-DSA-65 public key");
  } else {
    ASSERT_TRUE(key.has_value());
    const auto result = detail::verify_ml_dsa65_message(*key, c.message, c.signature);
    if (c.expect == "ok") {
      EXPECT_TRUE(result.has_value()) << result.error().message();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.expect == "invalid_signature"
                                              ? "Signature verification failed: Invalid ML-DSA-65 signature"
                                              : "Signature verification failed: ML-DSA-65 verification failed");
    }
  }
  // The digest entry points give the same answer, the boolean one dropping the text.
  if (c.message.size() == 32) {
    EXPECT_EQ(verify_ml_dsa65_signature(digest_of(c.message), c.signature, c.public_key), c.expect == "ok");
    // When decoding failed there is no key to pass on, and only the boolean entry point, which
    // takes the raw key bytes, is tried.
    if (key) {
      EXPECT_EQ(verify_ml_dsa65_expanded(*key, digest_of(c.message), c.signature).has_value(), c.expect == "ok");
    }
  }
}

// The case name becomes part of the test name, so names in the vector file must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(KnownAnswers, MlDsa65Vectors, ::testing::ValuesIn(vectors()),
                         [](const auto& info) { return info.param.name; });

// Guards against a vector file that lost cases: an outcome that never occurs counts as 0 and fails
// its minimum.
TEST(MlDsa65, VectorFileCoversEveryOutcome) {
  std::map<std::string, int> seen;
  for (const VectorCase& c : vectors()) ++seen[c.expect];
  EXPECT_GE(seen["ok"], 3);
  EXPECT_GE(seen["invalid_public_key"], 2);
  EXPECT_GE(seen["invalid_signature"], 6);
  EXPECT_GE(seen["verification_failed"], 6);
}

TEST(MlDsa65, EveryFlippedBitFails) {
  const VectorCase& good = vector_named("digest_ok_a1");
  // The untouched vector has to pass first, or the failures below would prove nothing about the
  // flipped bits.
  ASSERT_TRUE(verify_ml_dsa65_signature(digest_of(good.message), good.signature, good.public_key));
  // A stride prime to 8 visits every bit position within a byte across the signature's parts:
  // the commitment hash, the response and the hint.
  for (std::size_t bit = 0; bit < good.signature.size() * 8; bit += 13) {
    Bytes sig = good.signature;
    // Bit 13, for example, is byte 1 with mask 1 << 5, or 0x20. Each round starts from a new copy,
    // so exactly one bit differs.
    sig[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(verify_ml_dsa65_signature(digest_of(good.message), sig, good.public_key)) << "bit " << bit;
  }
  for (std::size_t bit = 0; bit < good.message.size() * 8; bit += 5) {
    Bytes msg = good.message;
    msg[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(verify_ml_dsa65_signature(digest_of(msg), good.signature, good.public_key)) << "message bit " << bit;
  }
}

// Ed25519 halves for the hybrid bundle, signed here with OpenSSL over the vector's digest.
struct Ed25519Pair {
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> signature{};
};

// The seed is fixed and Ed25519 signing is deterministic, so the same message gives the same pair
// on every run.
Ed25519Pair ed25519_sign(std::span<const std::uint8_t> message) {
  const std::uint8_t seed[32] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed), &EVP_PKEY_free);
  Ed25519Pair pair;
  // OpenSSL reads len as the buffer's capacity and writes back the length used, which is why it is
  // set again before signing.
  std::size_t len = pair.public_key.size();
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(key.get(), pair.public_key.data(), &len), 1);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument must be null for Ed25519, which hashes internally and signs only in one
  // shot, hence no update call.
  EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()), 1);
  len = pair.signature.size();
  EXPECT_EQ(EVP_DigestSign(ctx.get(), pair.signature.data(), &len, message.data(), message.size()), 1);
  return pair;
}

// SetUp builds a bundle whose two halves are both good over one digest; each test then spoils one
// part, so a refusal can be put down to that part. Every test gets a fresh fixture.
class Hybrid : public ::testing::Test {
 protected:
  void SetUp() override {
    const VectorCase& good = vector_named("digest_ok_a1");
    message = good.message;
    const Ed25519Pair ed = ed25519_sign(message);
    signature = {ed.signature, good.signature};
    public_key = {ed.public_key, good.public_key};
  }
  bool verify() const { return verify_hybrid_signature(digest_of(message), signature, public_key); }

  Bytes message;
  HybridSignature signature;
  HybridPublicKey public_key;
};

TEST_F(Hybrid, BothGoodVerifies) { EXPECT_TRUE(verify()); }

TEST_F(Hybrid, BadEd25519PartFailsWhateverTheMlDsaPart) {
  // The ML-DSA half stays good here, so it alone must not carry the bundle.
  signature.ed25519[0] ^= 1;
  EXPECT_FALSE(verify());
}

TEST_F(Hybrid, BadMlDsaPartFails) {
  signature.ml_dsa65 = vector_named("challenge_byte_flipped").signature;
  EXPECT_FALSE(verify());
  // Now the signature is also one byte short, so a wrong length must be refused as well as wrong
  // content.
  signature.ml_dsa65.pop_back();
  EXPECT_FALSE(verify());
}

TEST_F(Hybrid, MlDsaKeyOfWrongLengthFails) {
  public_key.ml_dsa65.pop_back();
  EXPECT_FALSE(verify());
}

TEST_F(Hybrid, PartsAreNotInterchangeable) {
  // The ML-DSA-65 key of another signer with a good Ed25519 half.
  public_key.ml_dsa65 = vector_named("digest_ok_b1").public_key;
  EXPECT_FALSE(verify());
}

}  // namespace
}  // namespace velmora::crypto
