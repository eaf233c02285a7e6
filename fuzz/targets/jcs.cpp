// Fuzz target of the canonical JSON form over outside text: canonical bytes are a fixed point
// (canonicalising them again changes nothing) and read back as JSON.
#include <string>

#include "core/json.hpp"
#include "crypto/jcs.hpp"
#include "support.hpp"

using velmora::fuzz::printable;

VELMORA_FUZZ_TARGET(jcs, text) {
  auto canonical = velmora::crypto::jcs_canonicalize(text);
  auto parsed = velmora::core::json::parse(text);
  FUZZ_CHECK(canonical.has_value() == parsed.has_value(), printable(text));
  if (!canonical) {
    FUZZ_CHECK(canonical.error().kind == velmora::crypto::ModuleFunctionErrorKind::InvalidJson &&
                   canonical.error().message == "invalid JSON: " + parsed.error().to_string(),
               canonical.error().message);
    return;
  }
  auto again = velmora::crypto::jcs_canonicalize(*canonical);
  FUZZ_CHECK(again && *again == *canonical, printable(*canonical));
  auto back = velmora::core::json::parse(*canonical);
  FUZZ_CHECK(back.has_value(), printable(*canonical));
}
