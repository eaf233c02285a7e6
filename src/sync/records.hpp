// The records the engine keeps beside its outbox, each with one JSON writer and one reader:
// push confirmations, the sync position, dead letters, command attestations, verified
// commitment manifests and the signer pins. The JSON rules are those of event.hpp. Not the
// containers (engine.hpp) and not the checks that create manifests and pins (manifest.hpp).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sync/event.hpp"

namespace velmora::sync {

// The sequencer's acknowledgement of one pushed event.
struct PushAcknowledgement {
  core::Uuid event_id;
  std::uint64_t remote_sequence = 0;  // 0 is refused by push
  std::optional<std::string> receipt;
  friend bool operator==(const PushAcknowledgement&, const PushAcknowledgement&) = default;
};

// The lasting record that the sequencer accepted one pushed local event; it copies what
// identifies the event so that it stays meaningful after the event left the outbox.
struct PushConfirmation {
  core::Uuid event_id;
  std::optional<std::string> command_id;
  std::string event_type;
  std::string entity_type;
  std::string entity_id;
  std::optional<std::uint64_t> local_sequence;
  std::uint64_t remote_sequence = 0;
  std::string hash;
  std::optional<std::string> source_agent_id;
  std::optional<KernelMetadata> kernel;
  core::Timestamp event_timestamp;
  std::optional<std::string> receipt;
  core::Timestamp confirmed_at;
  friend bool operator==(const PushConfirmation&, const PushConfirmation&) = default;
};

// Copies the event's identifying members and the acknowledgement's; `confirmed_at` is now.
PushConfirmation build_push_confirmation(const SyncEvent& event, const PushAcknowledgement& ack);

// The sync position. A fresh position has every number 0 and every option absent.
struct SyncState {
  std::uint64_t local_head = 0;
  std::uint64_t remote_head = 0;
  std::optional<std::string> remote_state_root;
  std::optional<std::string> last_commitment_id;
  std::uint64_t remote_cursor = 0;
  std::optional<std::uint64_t> last_acknowledged_remote_sequence;
  std::optional<core::Timestamp> last_push;  // written as null when absent
  std::optional<core::Timestamp> last_pull;  // written as null when absent
  std::uint64_t pending_count = 0;
  friend bool operator==(const SyncState&, const SyncState&) = default;
};

// A pushed event that the sequencer refused without inviting a retry.
struct DeadLetter {
  SyncEvent event;
  PushRejection rejection;
  core::Timestamp rejected_at;  // this engine's clock, not the sequencer's
  friend bool operator==(const DeadLetter&, const DeadLetter&) = default;
};

// That one command's events are covered by a sequencer commitment. Read from the state file
// and written back unchanged; nothing here creates or checks one.
struct CommandAttestation {
  std::string command_id;
  std::string state_root;
  std::optional<std::string> commitment_id;
  std::optional<std::string> manifest_signer_id;
  std::optional<core::Timestamp> manifest_verified_at;
  std::string leaf_hash;
  std::uint64_t max_remote_sequence = 0;
  std::uint64_t remote_head = 0;
  std::uint64_t remote_cursor = 0;
  bool settled = false;
  std::uint32_t leaf_index = 0;
  std::uint32_t total_leaves = 0;
  std::vector<std::string> sibling_hashes;  // left out of the JSON when empty
  core::Timestamp verified_at;
  friend bool operator==(const CommandAttestation&, const CommandAttestation&) = default;
};

// A signed sequencer commitment that this system verified; the hexadecimal texts are kept as
// the sequencer sent them.
struct VerifiedCommitmentManifest {
  std::string commitment_id;
  std::optional<std::string> previous_commitment_id;
  std::string state_root;
  std::uint64_t remote_head = 0;
  std::string signer_id;
  std::string signature_scheme;
  std::string signer_public_key;
  std::string signature;
  core::Timestamp issued_at;
  core::Timestamp verified_at;
  friend bool operator==(const VerifiedCommitmentManifest&, const VerifiedCommitmentManifest&) = default;
};

// Signer id to the key pinned on first use (normalised when pinned, kept as read otherwise).
// std::string orders by unsigned bytes, so "A" < "a" < "ab" < "b".
using SignerPins = std::map<std::string, std::string>;

json::Status read_push_confirmation(json::Reader& r, PushConfirmation& out);
json::Status read_sync_state(json::Reader& r, SyncState& out);
json::Status read_dead_letter(json::Reader& r, DeadLetter& out);
json::Status read_command_attestation(json::Reader& r, CommandAttestation& out);
json::Status read_verified_manifest(json::Reader& r, VerifiedCommitmentManifest& out);
// A JSON object of strings; a repeated signer keeps its last key.
json::Status read_signer_pins(json::Reader& r, SignerPins& out);

void write_push_confirmation(json::Writer& w, const PushConfirmation& c);
void write_sync_state(json::Writer& w, const SyncState& s);
void write_dead_letter(json::Writer& w, const DeadLetter& d);
void write_command_attestation(json::Writer& w, const CommandAttestation& a);
void write_verified_manifest(json::Writer& w, const VerifiedCommitmentManifest& m);
void write_signer_pins(json::Writer& w, const SignerPins& pins);

// Reads a JSON array whose elements `read` takes one by one; the first failing element fails
// the whole list.
template <class T, class F>
json::Status read_list(json::Reader& r, std::vector<T>& out, F&& read) {
  out.clear();
  if (auto s = r.begin_array(); !s) return s;
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    T item{};
    if (auto s = read(r, item); !s) return s;
    out.push_back(std::move(item));
  }
  return r.end_array();
}

template <class T, class F>
void write_list(json::Writer& w, const std::vector<T>& items, F&& write) {
  w.begin_array();
  for (const T& item : items) write(w, item);
  w.end_array();
}

}  // namespace velmora::sync
