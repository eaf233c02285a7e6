// The convergence view: one receipt per event the engine still holds (pending, confirmed or
// dead-lettered) and, per command id, how far its events have travelled towards the sequencer.
// Derived on demand from the engine; nothing of it is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/engine.hpp"

namespace velmora::sync {

enum class KernelReceiptStatus : std::uint8_t { local_pending = 0, confirmed_remote = 1, rejected_remote = 2 };
std::string_view kernel_receipt_status_text(KernelReceiptStatus s);

enum class ConvergenceStatus : std::uint8_t {
  local_pending = 0,
  confirmed_remote = 1,
  committed_remote = 2,
  settled = 3,
  rejected_remote = 4,
};
std::string_view convergence_status_text(ConvergenceStatus s);

struct KernelReceipt {
  core::Uuid event_id;
  KernelReceiptStatus status = KernelReceiptStatus::local_pending;
  std::optional<std::string> command_id;
  std::string event_type;
  std::string entity_type;
  std::string entity_id;
  std::optional<std::uint64_t> local_sequence;
  std::optional<std::uint64_t> remote_sequence;
  std::string hash;
  std::optional<std::string> source_agent_id;
  std::optional<KernelMetadata> kernel;
  core::Timestamp event_timestamp;
  core::Timestamp observed_at;
  std::optional<std::string> remote_receipt;
  std::optional<std::string> rejection_code;
  std::optional<std::string> rejection_reason;
  std::optional<bool> retryable;
  friend bool operator==(const KernelReceipt&, const KernelReceipt&) = default;
};

// The sequencer position that covers a command, as the engine knows it.
struct ConvergenceCommitment {
  std::uint64_t remote_head = 0;
  std::uint64_t remote_cursor = 0;
  std::optional<std::string> state_root;
  std::optional<std::string> commitment_id;
  std::optional<std::string> signer_id;
  std::optional<core::Timestamp> manifest_verified_at;
  friend bool operator==(const ConvergenceCommitment&, const ConvergenceCommitment&) = default;
};

struct CommandConvergence {
  std::string command_id;
  ConvergenceStatus status = ConvergenceStatus::local_pending;
  std::uint64_t pending_receipts = 0;
  std::uint64_t confirmed_receipts = 0;
  std::uint64_t rejected_receipts = 0;
  std::optional<std::uint64_t> max_local_sequence;
  std::optional<std::uint64_t> max_remote_sequence;
  std::vector<std::string> remote_receipts;    // distinct, in order of first appearance
  std::vector<std::string> rejection_codes;    // distinct, in order of first appearance
  std::vector<std::string> rejection_reasons;  // distinct, in order of first appearance
  std::optional<ConvergenceCommitment> commitment;
  std::vector<KernelReceipt> receipts;  // kernel receipt order
  friend bool operator==(const CommandConvergence&, const CommandConvergence&) = default;
};

// Outbox events, then confirmations, then dead letters, stably sorted by local sequence, remote
// sequence (absent as 0), observed_at in whole milliseconds and the event id's bytes.
std::vector<KernelReceipt> gather_kernel_receipts(const SyncEngine& engine);
// One convergence per distinct command id, ordered by command id bytes; receipts without a
// command id take no part.
std::vector<CommandConvergence> converge_commands(std::vector<KernelReceipt> receipts, const SyncState& state,
                                                  const std::vector<VerifiedCommitmentManifest>& manifests);
CommandConvergence build_command_convergence(std::string command_id, std::vector<KernelReceipt> receipts,
                                             const SyncState& state,
                                             const VerifiedCommitmentManifest* last_commitment_manifest);

void write_kernel_receipt(json::Writer& w, const KernelReceipt& r);
void write_command_convergence(json::Writer& w, const CommandConvergence& c);

}  // namespace velmora::sync
