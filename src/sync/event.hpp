// The sync event record that the engine moves between the outbox, the sequencer and the buffer
// of pulled events, with its kernel metadata and the sequencer's refusal of a pushed event, and
// their one JSON form in both directions. Not the containers that hold them (records.hpp,
// engine.hpp).
//
// JSON rules shared by every sync record: members are written in declaration order; an absent
// optional member is left out unless its record says null; on reading, members come in any
// order, members of other names are skipped, a repeated member is "duplicate field `x`", the
// first missing required one is "missing field `x`", null for an optional member is absent, and
// the record may also be an array of its values in declaration order. Errors carry the
// reader's " at line L column C" position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::sync {

namespace json = core::json;

// Which side numbered an event.
enum class SequenceAuthority : std::uint8_t { local_outbox = 0, canonical_remote = 1 };
std::string_view sequence_authority_text(SequenceAuthority a);

enum class PolicyDecision : std::uint8_t { allowed = 0, denied = 1, requires_approval = 2 };
std::string_view policy_decision_text(PolicyDecision d);

struct PolicyCheckpoint {
  std::string domain;
  PolicyDecision decision = PolicyDecision::allowed;
  std::optional<std::string> reason;
  friend bool operator==(const PolicyCheckpoint&, const PolicyCheckpoint&) = default;
};

// Amounts are whole minor units of `currency` (any text; not checked as a currency code).
struct BudgetCheckpoint {
  std::string budget_id;
  std::uint64_t reserved_amount_minor = 0;
  std::string currency;
  std::optional<std::uint64_t> remaining_amount_minor;
  friend bool operator==(const BudgetCheckpoint&, const BudgetCheckpoint&) = default;
};

// Carried unchanged from the producer to the sequencer, confirmations and receipts; the engine
// never evaluates it.
struct KernelMetadata {
  std::optional<PolicyCheckpoint> policy;
  std::optional<BudgetCheckpoint> budget;
  friend bool operator==(const KernelMetadata&, const KernelMetadata&) = default;
};

struct SyncEvent {
  core::Uuid id;
  std::uint64_t sequence = 0;
  SequenceAuthority sequence_authority = SequenceAuthority::local_outbox;
  std::string event_type;
  std::string entity_type;
  std::string entity_id;  // any text, not parsed
  json::Value payload;    // objects held with json::Keys::sorted
  std::string hash;       // the producer's payload hash; never recomputed here
  std::optional<std::string> signature;
  std::optional<std::int32_t> agent_signature_scheme;
  std::optional<json::Value> agent_signature_bundle;  // never JSON null
  std::optional<std::string> command_id;
  std::optional<std::uint64_t> base_version;
  std::optional<std::string> source_agent_id;
  std::optional<std::uint32_t> agent_key_id;
  std::optional<KernelMetadata> kernel;
  core::Timestamp timestamp;
  friend bool operator==(const SyncEvent&, const SyncEvent&) = default;
};

// The sequencer's refusal of one pushed event; `code` and `reason` are its own texts.
struct PushRejection {
  core::Uuid event_id;
  std::optional<std::string> code;
  std::optional<std::string> reason;
  std::optional<bool> retryable;  // push dead-letters a rejection unless this is true
  friend bool operator==(const PushRejection&, const PushRejection&) = default;
};

// Readers take the reader positioned at a value and leave it after that one value. The
// embedded values (`payload`, `agent_signature_bundle`) count their nesting from themselves,
// so an event read on its own reads again inside any file that holds it.
json::Status read_sync_event(json::Reader& r, SyncEvent& out);
json::Status read_kernel_metadata(json::Reader& r, KernelMetadata& out);  // the object or array
json::Status read_push_rejection(json::Reader& r, PushRejection& out);

// Writers continue at the writer's level, in its style; they cannot fail.
void write_sync_event(json::Writer& w, const SyncEvent& e);
void write_kernel_metadata(json::Writer& w, const KernelMetadata& k);
void write_push_rejection(json::Writer& w, const PushRejection& r);

// Whole-text conveniences: one value and nothing after it (the error's to_string() is the
// message callers show). Parsing counts every level, the payload's too, against the one limit
// of 127 from the event's own object or array.
json::Result<SyncEvent> parse_sync_event(std::string_view text);
std::string dump_sync_event(const SyncEvent& e, json::Style style = json::Style::compact);

// The event's `sequence` when it was numbered by the local outbox and is not 0; none otherwise.
std::optional<std::uint64_t> local_sequence_of(const SyncEvent& e);

}  // namespace velmora::sync
