// The two read-only views of the engine for its callers: the small status record and the full
// snapshot of everything it retains with the convergence view, and their JSON forms. Neither is
// stored; the snapshot files hold other records (engine.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sync/convergence.hpp"

namespace velmora::sync {

struct SyncStatus {
  bool initialized = false;
  std::uint64_t local_head = 0;
  std::uint64_t remote_head = 0;
  std::optional<std::string> remote_state_root;
  std::optional<std::string> last_commitment_id;
  std::uint64_t remote_cursor = 0;
  std::optional<std::uint64_t> next_pull_cursor;
  std::optional<std::uint64_t> last_acknowledged_remote_sequence;
  std::uint64_t pending = 0;  // events in the outbox now
  std::uint64_t dead_letters = 0;
  std::uint64_t retained_confirmations = 0;
  std::uint64_t lag = 0;        // remote_head - remote_cursor, never below 0
  bool caught_up = false;       // cursor at the head and the recorded pending_count 0
  std::optional<core::Timestamp> last_push;
  std::optional<core::Timestamp> last_pull;
  std::uint64_t buffered_events = 0;
  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

struct SyncSnapshot {
  SyncStatus status;
  std::vector<VerifiedCommitmentManifest> verified_commitment_manifests;
  std::vector<CommandAttestation> command_attestations;
  std::vector<CommandConvergence> command_convergences;
  std::vector<KernelReceipt> kernel_receipts;
  std::vector<PushConfirmation> confirmations;
  std::vector<DeadLetter> dead_letters;
  std::vector<SyncEvent> buffered_events;
  friend bool operator==(const SyncSnapshot&, const SyncSnapshot&) = default;
};

SyncStatus build_sync_status(const SyncEngine& engine);
// Deep copies of everything the engine retains; later changes to the engine do not reach it.
SyncSnapshot build_sync_snapshot(const SyncEngine& engine);

void write_sync_status(json::Writer& w, const SyncStatus& s);
void write_sync_snapshot(json::Writer& w, const SyncSnapshot& s);

}  // namespace velmora::sync
