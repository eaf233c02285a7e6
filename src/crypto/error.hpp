// CryptoError: the one error type of canonical JSON, payload hashing and signature checks; not for
// errors of the JSON reader or of the sync engine, which have their own.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace velmora::crypto {

// The variants keep their declared order: the position is the variant's number. Only
// SignatureVerification and Serialization are produced today; the rest keep their place and text.
enum class CryptoErrorKind : std::uint8_t {
  JcsNonFinite = 0,
  UnsupportedType = 1,
  InvalidUuid = 2,
  InvalidHex = 3,
  InvalidSaltLength = 4,
  NoRecipients = 5,
  RecipientNotFound = 6,
  PayloadHashMismatch = 7,
  SignatureVerification = 8,
  Encryption = 9,
  Decryption = 10,
  KeyWrapping = 11,
  Serialization = 12,
};

class CryptoError {
 public:
  static CryptoError jcs_non_finite() { return CryptoError(CryptoErrorKind::JcsNonFinite); }
  static CryptoError unsupported_type() { return CryptoError(CryptoErrorKind::UnsupportedType); }
  static CryptoError invalid_uuid(std::string text) { return {CryptoErrorKind::InvalidUuid, std::move(text)}; }
  static CryptoError invalid_hex(std::string text) { return {CryptoErrorKind::InvalidHex, std::move(text)}; }
  static CryptoError invalid_salt_length() { return CryptoError(CryptoErrorKind::InvalidSaltLength); }
  static CryptoError no_recipients() { return CryptoError(CryptoErrorKind::NoRecipients); }
  static CryptoError recipient_not_found(std::uint32_t recipient);
  static CryptoError payload_hash_mismatch() { return CryptoError(CryptoErrorKind::PayloadHashMismatch); }
  static CryptoError signature_verification(std::string text) {
    return {CryptoErrorKind::SignatureVerification, std::move(text)};
  }
  static CryptoError encryption(std::string text) { return {CryptoErrorKind::Encryption, std::move(text)}; }
  static CryptoError decryption(std::string text) { return {CryptoErrorKind::Decryption, std::move(text)}; }
  static CryptoError key_wrapping(std::string text) { return {CryptoErrorKind::KeyWrapping, std::move(text)}; }
  static CryptoError serialization(std::string text) { return {CryptoErrorKind::Serialization, std::move(text)}; }

  CryptoErrorKind kind() const { return kind_; }
  // The payload text of the text-carrying variants (empty for the others).
  const std::string& text() const { return text_; }
  // The payload of RecipientNotFound (0 for every other variant).
  std::uint32_t recipient() const { return recipient_; }

  // The display text: what callers put after their own context, e.g. "canonicalize: ".
  std::string message() const;

  bool operator==(const CryptoError&) const = default;

 private:
  explicit CryptoError(CryptoErrorKind kind) : kind_(kind) {}
  CryptoError(CryptoErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  CryptoErrorKind kind_;
  std::string text_;
  std::uint32_t recipient_ = 0;
};

template <class T>
using CryptoResult = std::expected<T, CryptoError>;

// The texts that signature verification carries inside SignatureVerification.
inline constexpr const char* kInvalidMlDsa65PublicKey = "Invalid ML-DSA-65 public key";
inline constexpr const char* kInvalidMlDsa65Signature = "Invalid ML-DSA-65 signature";
inline constexpr const char* kMlDsa65VerificationFailed = "ML-DSA-65 verification failed";

}  // namespace velmora::crypto
