// The failure of one of the three Python-facing entry points (canonicalize, payload hash, Merkle
// root): which exception the binding raises and its whole message; not used below those entry points.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::crypto {

enum class ModuleFunctionErrorKind : std::uint8_t {
  InvalidJson,   // ValueError "invalid JSON: " + the reader's message
  InvalidSalt,   // ValueError "salt must be exactly 16 bytes, got " + length
  InvalidLeaf,   // ValueError "leaf " + index + " must be 32 bytes, got " + length
  Canonicalize,  // RuntimeError "canonicalize: " + CryptoError display text
  PayloadHash,   // RuntimeError "payload_plain_hash: " + CryptoError display text
};

struct ModuleFunctionError {
  ModuleFunctionErrorKind kind;
  std::string message;  // the whole text, prefix included: raise it unchanged

  // ValueError for bad input values, RuntimeError for a failure inside the computation.
  bool is_value_error() const {
    return kind == ModuleFunctionErrorKind::InvalidJson || kind == ModuleFunctionErrorKind::InvalidSalt ||
           kind == ModuleFunctionErrorKind::InvalidLeaf;
  }
  bool operator==(const ModuleFunctionError&) const = default;
};

}  // namespace velmora::crypto
