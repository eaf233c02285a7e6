// ML-DSA-65 verification as FIPS 204 defines ML-DSA.Verify: pure variant, empty context, so the
// message representative is tr || 0x00 || 0x00 || M. Written for clarity over speed: plain
// modular arithmetic in [0, q), no Montgomery form.
#include "crypto/mldsa65.hpp"

#include <cstring>

#include "crypto/keccak.hpp"

namespace velmora::crypto {
namespace {

constexpr std::int32_t kQ = 8380417;
constexpr int kN = 256;
constexpr int kK = 6;  // rows of A
constexpr int kL = 5;  // columns of A
constexpr int kD = 13;
constexpr int kTau = 49;
constexpr std::int32_t kGamma1 = 1 << 19;
constexpr std::int32_t kGamma2 = (kQ - 1) / 32;
constexpr std::int32_t kBeta = kTau * 4;
constexpr int kOmega = 55;
constexpr std::size_t kCTildeBytes = 48;
constexpr std::size_t kZPolyBytes = 640;  // 256 coefficients of 20 bits
constexpr std::size_t kT1PolyBytes = 320;  // 256 coefficients of 10 bits
constexpr std::size_t kHintOffset = kCTildeBytes + kL * kZPolyBytes;

static_assert(32 + kK * kT1PolyBytes == kMlDsa65PublicKeyBytes);
static_assert(kHintOffset + kOmega + kK == kMlDsa65SignatureBytes);

using Poly = std::array<std::int32_t, kN>;

constexpr std::int32_t mul_mod(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(a) * b % kQ);
}
constexpr std::int32_t add_mod(std::int32_t a, std::int32_t b) {
  const std::int32_t s = a + b;
  return s >= kQ ? s - kQ : s;
}
constexpr std::int32_t sub_mod(std::int32_t a, std::int32_t b) {
  const std::int32_t s = a - b;
  return s < 0 ? s + kQ : s;
}

// zeta^brv8(m) for the primitive 512th root of unity zeta = 1753.
constexpr std::array<std::int32_t, kN> make_zetas() {
  std::array<std::int32_t, kN> z{};
  for (int m = 0; m < kN; ++m) {
    int rev = 0;
    for (int bit = 0; bit < 8; ++bit) rev |= ((m >> bit) & 1) << (7 - bit);
    std::int32_t v = 1;
    for (int e = 0; e < rev; ++e) v = mul_mod(v, 1753);
    z[m] = v;
  }
  return z;
}
constexpr std::array<std::int32_t, kN> kZetas = make_zetas();

void ntt(Poly& w) {
  int m = 0;
  for (int len = 128; len >= 1; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int32_t z = kZetas[++m];
      for (int j = start; j < start + len; ++j) {
        const std::int32_t t = mul_mod(z, w[j + len]);
        w[j + len] = sub_mod(w[j], t);
        w[j] = add_mod(w[j], t);
      }
    }
  }
}

void inverse_ntt(Poly& w) {
  int m = kN;
  for (int len = 1; len < kN; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int32_t z = kQ - kZetas[--m];
      for (int j = start; j < start + len; ++j) {
        const std::int32_t t = w[j];
        w[j] = add_mod(t, w[j + len]);
        w[j + len] = mul_mod(z, sub_mod(t, w[j + len]));
      }
    }
  }
  constexpr std::int32_t kInv256 = 8347681;
  for (std::int32_t& c : w) c = mul_mod(c, kInv256);
}

// RejNTTPoly: coefficients of one entry of A, sampled straight into the NTT domain.
Poly rej_ntt_poly(const std::array<std::uint8_t, 32>& rho, std::uint8_t column, std::uint8_t row) {
  KeccakSponge xof = KeccakSponge::shake128();
  xof.absorb(rho);
  const std::uint8_t index[2] = {column, row};
  xof.absorb(index);
  Poly a{};
  std::uint8_t block[168];  // one SHAKE128 block, 56 candidates of three bytes
  int filled = 0;
  while (filled < kN) {
    xof.squeeze(block);
    for (std::size_t i = 0; i + 3 <= sizeof block && filled < kN; i += 3) {
      const std::int32_t v = block[i] | (block[i + 1] << 8) | ((block[i + 2] & 0x7f) << 16);
      if (v < kQ) a[filled++] = v;
    }
  }
  return a;
}

// SampleInBall over the whole 48-byte commitment hash: tau coefficients of +-1.
Poly sample_in_ball(std::span<const std::uint8_t> c_tilde) {
  KeccakSponge xof = KeccakSponge::shake256();
  xof.absorb(c_tilde);
  std::uint8_t sign_bytes[8];
  xof.squeeze(sign_bytes);
  std::uint64_t signs = 0;
  for (int i = 0; i < 8; ++i) signs |= static_cast<std::uint64_t>(sign_bytes[i]) << (8 * i);
  Poly c{};
  for (int i = kN - kTau; i < kN; ++i) {
    std::uint8_t j = 0;
    do {
      xof.squeeze(std::span(&j, 1));
    } while (j > i);
    c[i] = c[j];
    c[j] = (signs & 1) ? kQ - 1 : 1;
    signs >>= 1;
  }
  return c;
}

// Reads `count` little-endian bit fields of `bits` bits each (bits <= 24).
template <std::size_t Count>
void unpack_bits(const std::uint8_t* in, int bits, std::array<std::int32_t, Count>& out) {
  std::uint64_t acc = 0;
  int have = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < Count; ++i) {
    while (have < bits) {
      acc |= static_cast<std::uint64_t>(in[at++]) << have;
      have += 8;
    }
    out[i] = static_cast<std::int32_t>(acc & ((1u << bits) - 1));
    acc >>= bits;
    have -= bits;
  }
}

struct DecodedSignature {
  std::span<const std::uint8_t> c_tilde;
  std::array<Poly, kL> z;  // centred values in (-gamma1, gamma1]
  std::array<std::array<bool, kN>, kK> hint{};
};

// HintBitUnpack: per polynomial, strictly increasing indices below a cumulative count that never
// decreases and stays within omega; unused index slots must be zero.
bool unpack_hint(const std::uint8_t* y, std::array<std::array<bool, kN>, kK>& hint) {
  int index = 0;
  for (int i = 0; i < kK; ++i) {
    const int end = y[kOmega + i];
    if (end < index || end > kOmega) return false;
    const int first = index;
    for (; index < end; ++index) {
      if (index > first && y[index - 1] >= y[index]) return false;
      hint[i][y[index]] = true;
    }
  }
  for (int i = index; i < kOmega; ++i) {
    if (y[i] != 0) return false;
  }
  return true;
}

bool decode_signature(std::span<const std::uint8_t> sig, DecodedSignature& out) {
  if (sig.size() != kMlDsa65SignatureBytes) return false;
  out.c_tilde = sig.first(kCTildeBytes);
  for (int j = 0; j < kL; ++j) {
    unpack_bits(sig.data() + kCTildeBytes + j * kZPolyBytes, 20, out.z[j]);
    for (std::int32_t& c : out.z[j]) c = kGamma1 - c;
  }
  if (!unpack_hint(sig.data() + kHintOffset, out.hint)) return false;
  // The response must stay below gamma1 - beta in every coefficient.
  for (const Poly& p : out.z) {
    for (std::int32_t c : p) {
      if (c >= kGamma1 - kBeta || c <= -(kGamma1 - kBeta)) return false;
    }
  }
  return true;
}

// UseHint over Decompose with 2*gamma2 = (q - 1)/16: high bits in 0..15, moved by one when hinted.
std::int32_t use_hint(bool h, std::int32_t r) {
  std::int32_t r0 = r % (2 * kGamma2);
  if (r0 > kGamma2) r0 -= 2 * kGamma2;
  std::int32_t r1;
  if (r - r0 == kQ - 1) {
    r1 = 0;
    r0 -= 1;
  } else {
    r1 = (r - r0) / (2 * kGamma2);
  }
  if (!h) return r1;
  return r0 > 0 ? (r1 + 1) & 15 : (r1 + 15) & 15;
}

CryptoError invalid_signature() { return CryptoError::signature_verification(kInvalidMlDsa65Signature); }

}  // namespace

CryptoResult<MlDsa65PublicKey> decode_ml_dsa65_public_key(std::span<const std::uint8_t> encoded) {
  if (encoded.size() != kMlDsa65PublicKeyBytes) {
    return std::unexpected(CryptoError::signature_verification(kInvalidMlDsa65PublicKey));
  }
  MlDsa65PublicKey key;
  std::memcpy(key.rho.data(), encoded.data(), key.rho.size());
  for (int i = 0; i < kK; ++i) unpack_bits(encoded.data() + 32 + i * kT1PolyBytes, 10, key.t1[i]);
  KeccakSponge h = KeccakSponge::shake256();
  h.absorb(encoded);
  h.squeeze(key.tr);
  return key;
}

namespace detail {

CryptoResult<void> verify_ml_dsa65_message(const MlDsa65PublicKey& key, std::span<const std::uint8_t> message,
                                           std::span<const std::uint8_t> signature) {
  DecodedSignature sig;
  if (!decode_signature(signature, sig)) return std::unexpected(invalid_signature());

  // mu = H(tr || 0x00 || 0x00 || M): pure ML-DSA, domain byte 0, context of length 0.
  std::array<std::uint8_t, 64> mu;
  {
    KeccakSponge h = KeccakSponge::shake256();
    h.absorb(key.tr);
    const std::uint8_t prefix[2] = {0x00, 0x00};
    h.absorb(prefix);
    h.absorb(message);
    h.squeeze(mu);
  }

  Poly c_hat = sample_in_ball(sig.c_tilde);
  ntt(c_hat);
  std::array<Poly, kL> z_hat;
  for (int j = 0; j < kL; ++j) {
    for (int n = 0; n < kN; ++n) z_hat[j][n] = sig.z[j][n] < 0 ? sig.z[j][n] + kQ : sig.z[j][n];
    ntt(z_hat[j]);
  }

  KeccakSponge h = KeccakSponge::shake256();
  h.absorb(mu);
  for (int i = 0; i < kK; ++i) {
    // w'_i = A_i . z - c . t1_i * 2^d, computed in the NTT domain.
    Poly t1_hat;
    for (int n = 0; n < kN; ++n) t1_hat[n] = key.t1[i][n] << kD;  // below 2^23 < q
    ntt(t1_hat);
    Poly w{};
    for (int j = 0; j < kL; ++j) {
      const Poly a = rej_ntt_poly(key.rho, static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(i));
      for (int n = 0; n < kN; ++n) w[n] = add_mod(w[n], mul_mod(a[n], z_hat[j][n]));
    }
    for (int n = 0; n < kN; ++n) w[n] = sub_mod(w[n], mul_mod(c_hat[n], t1_hat[n]));
    inverse_ntt(w);
    // w1Encode: the hinted high bits, four bits each, low nibble first.
    std::uint8_t packed[kN / 2];
    for (int n = 0; n < kN; n += 2) {
      packed[n / 2] = static_cast<std::uint8_t>(use_hint(sig.hint[i][n], w[n]) |
                                                (use_hint(sig.hint[i][n + 1], w[n + 1]) << 4));
    }
    h.absorb(packed);
  }
  std::array<std::uint8_t, kCTildeBytes> c_tilde_check;
  h.squeeze(c_tilde_check);
  if (std::memcmp(c_tilde_check.data(), sig.c_tilde.data(), kCTildeBytes) != 0) {
    return std::unexpected(CryptoError::signature_verification(kMlDsa65VerificationFailed));
  }
  return {};
}

}  // namespace detail

CryptoResult<void> verify_ml_dsa65_expanded(const MlDsa65PublicKey& key, std::span<const std::uint8_t, 32> message,
                                            std::span<const std::uint8_t> signature) {
  return detail::verify_ml_dsa65_message(key, message, signature);
}

bool verify_ml_dsa65_signature(std::span<const std::uint8_t, 32> message, std::span<const std::uint8_t> signature,
                               std::span<const std::uint8_t> public_key) {
  const auto key = decode_ml_dsa65_public_key(public_key);
  return key && verify_ml_dsa65_expanded(*key, message, signature).has_value();
}

}  // namespace velmora::crypto
