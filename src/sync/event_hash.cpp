// The sync event payload hash.
#include "sync/event_hash.hpp"

#include "crypto/digest.hpp"
#include "crypto/payload_hash.hpp"

namespace velmora::sync {

// Tries the tagged hash first; the fallback sorts a copy, so the caller's payload keeps its key
// order, and either way the digest returns as hex.
std::string event_payload_hash(const core::json::Value& payload) {
  if (auto digest = crypto::compute_payload_plain_hash(payload)) return crypto::hex_encode(*digest);
  core::json::Value sorted = payload;
  core::json::normalize(sorted, core::json::Keys::sorted);
  return crypto::hex_encode(crypto::sha256(core::json::dump(sorted)));
}

}  // namespace velmora::sync
