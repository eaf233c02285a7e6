// Checks the display text of every CryptoError variant and that the variants keep their numbers.
#include "crypto/error.hpp"

#include <gtest/gtest.h>

namespace velmora::crypto {
namespace {

// One row of the table: an error built by its factory, the number its kind must have, and the full
// message expected from it.
struct DisplayCase {
  CryptoError error;
  int number;
  const char* text;
};

TEST(CryptoError, DisplayTextAndNumberOfEachVariant) {
  // The numbers are written out rather than taken from the enum, so inserting or reordering a
  // variant fails here. Rows whose factory takes an argument also check where that argument lands
  // in the text.
  const DisplayCase cases[] = {
      {CryptoError::jcs_non_finite(), 0, "JCS does not support Infinity or NaN"},
      {CryptoError::unsupported_type(), 1, "Cannot canonicalize type"},
      {CryptoError::invalid_uuid("xyz"), 2, "Invalid UUID: xyz"},
      {CryptoError::invalid_hex("0g"), 3, "Invalid hex: 0g"},
      {CryptoError::invalid_salt_length(), 4, "Salt must be 16 bytes"},
      {CryptoError::no_recipients(), 5, "At least one recipient required"},
      {CryptoError::recipient_not_found(7), 6, "Recipient 7 not found"},
      {CryptoError::payload_hash_mismatch(), 7, "Payload hash mismatch"},
      {CryptoError::signature_verification("Invalid ML-DSA-65 signature"), 8,
       "Signature verification failed: Invalid ML-DSA-65 signature"},
      {CryptoError::encryption("e"), 9, "Encryption error: e"},
      {CryptoError::decryption("d"), 10, "Decryption error: d"},
      {CryptoError::key_wrapping("k"), 11, "Key wrapping error: k"},
      {CryptoError::serialization("s"), 12, "Serialization error: s"},
  };
  for (const DisplayCase& c : cases) {
    // The expected text is streamed so that a failure names the row, which a bare number would
    // not.
    EXPECT_EQ(static_cast<int>(c.error.kind()), c.number) << c.text;
    EXPECT_EQ(c.error.message(), c.text);
  }
  // The largest 32-bit unsigned index must print in full; passing through a signed 32-bit integer
  // would show it as -1.
  EXPECT_EQ(CryptoError::recipient_not_found(4294967295u).message(), "Recipient 4294967295 not found");
}

}  // namespace
}  // namespace velmora::crypto
