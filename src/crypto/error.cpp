// Display texts of CryptoError, kept in one place so every caller shows the same words.
#include "crypto/error.hpp"

namespace velmora::crypto {

// The constructor used here sets only the kind, so the number is stored afterwards and text_ stays
// empty. The defaulted equality compares the number too: errors for recipients 1 and 2 are
// unequal.
CryptoError CryptoError::recipient_not_found(std::uint32_t recipient) {
  CryptoError e(CryptoErrorKind::RecipientNotFound);
  e.recipient_ = recipient;
  return e;
}

// Every enumerator has a case and there is no default, so a compiler's switch warning can catch a
// new kind that lacks a text. An empty text_ leaves the prefix ending in a colon and a space.
std::string CryptoError::message() const {
  switch (kind_) {
    case CryptoErrorKind::JcsNonFinite: return "JCS does not support Infinity or NaN";
    case CryptoErrorKind::UnsupportedType: return "Cannot canonicalize type";
    case CryptoErrorKind::InvalidUuid: return "Invalid UUID: " + text_;
    case CryptoErrorKind::InvalidHex: return "Invalid hex: " + text_;
    case CryptoErrorKind::InvalidSaltLength: return "Salt must be 16 bytes";
    case CryptoErrorKind::NoRecipients: return "At least one recipient required";
    case CryptoErrorKind::RecipientNotFound: return "Recipient " + std::to_string(recipient_) + " not found";
    case CryptoErrorKind::PayloadHashMismatch: return "Payload hash mismatch";
    case CryptoErrorKind::SignatureVerification: return "Signature verification failed: " + text_;
    case CryptoErrorKind::Encryption: return "Encryption error: " + text_;
    case CryptoErrorKind::Decryption: return "Decryption error: " + text_;
    case CryptoErrorKind::KeyWrapping: return "Key wrapping error: " + text_;
    case CryptoErrorKind::Serialization: return "Serialization error: " + text_;
  }
  // Reached only if kind_ holds a value outside the enumerators, since each case returns.
  return {};
}

}  // namespace velmora::crypto
