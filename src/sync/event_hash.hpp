// The payload hash every sync event carries: the tagged, unsalted payload hash over the
// payload's canonical JSON, as 64 lower-case hexadecimal digits. Not a check of a received
// hash: hashes taken from the sequencer are kept as sent.
#pragma once

#include <string>

#include "core/json.hpp"

namespace velmora::sync {

// Never fails: should the canonical form be impossible (a non-finite number built by code),
// the SHA-256 of the sorted compact JSON text is used instead.
std::string event_payload_hash(const core::json::Value& payload);

}  // namespace velmora::sync
