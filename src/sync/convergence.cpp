// Kernel receipts, their order, and the convergence of each command.
#include "sync/convergence.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "sync/json_fields.hpp"

namespace velmora::sync {

namespace {

// Both tables are indexed by the enum's numeric value in the text functions below, so names and
// enumerators must change together and keep the same order.
constexpr std::array<std::string_view, 3> kReceiptStatusNames{"local_pending", "confirmed_remote", "rejected_remote"};
constexpr std::array<std::string_view, 5> kConvergenceNames{"local_pending", "confirmed_remote", "committed_remote",
                                                             "settled", "rejected_remote"};

// Builds the part of a receipt that an event can supply, for outbox events and dead letters alike.
// The remote sequence, remote receipt and rejection fields keep their defaults, and the caller
// decides which time counts as the observation.
KernelReceipt receipt_of_event(const SyncEvent& e, KernelReceiptStatus status, core::Timestamp observed_at) {
  KernelReceipt r;
  r.event_id = e.id;
  r.status = status;
  r.command_id = e.command_id;
  r.event_type = e.event_type;
  r.entity_type = e.entity_type;
  r.entity_id = e.entity_id;
  r.local_sequence = local_sequence_of(e);
  r.hash = e.hash;
  r.source_agent_id = e.source_agent_id;
  r.kernel = e.kernel;
  r.event_timestamp = e.timestamp;
  r.observed_at = observed_at;
  return r;
}

// Orders by local sequence, then remote sequence, then observation time in milliseconds, then
// event id bytes, so the order does not hang on where a receipt came from. A missing sequence
// counts as 0 and sorts first: at local sequence 5, a receipt with no remote sequence comes before
// one with remote sequence 9.
bool receipt_before(const KernelReceipt& a, const KernelReceipt& b) {
  const std::uint64_t al = a.local_sequence.value_or(0), bl = b.local_sequence.value_or(0);
  if (al != bl) return al < bl;
  const std::uint64_t ar = a.remote_sequence.value_or(0), br = b.remote_sequence.value_or(0);
  if (ar != br) return ar < br;
  const std::int64_t am = a.observed_at.unix_millis(), bm = b.observed_at.unix_millis();
  if (am != bm) return am < bm;
  return a.event_id.bytes() < b.event_id.bytes();
}

// A linear search instead of a set, so the list keeps the order in which values first appeared. An
// absent value adds nothing.
void push_distinct(std::vector<std::string>& list, const std::optional<std::string>& value) {
  if (value && std::find(list.begin(), list.end(), *value) == list.end()) list.push_back(*value);
}

// An empty list writes neither key nor value, so readers must take a missing key as an empty list.
void write_text_list(json::Writer& w, std::string_view name, const std::vector<std::string>& list) {
  if (list.empty()) return;
  w.key(name);
  write_list(w, list, [](json::Writer& ww, const std::string& s) { ww.string(s); });
}

}  // namespace

std::string_view kernel_receipt_status_text(KernelReceiptStatus s) { return kReceiptStatusNames[static_cast<std::size_t>(s)]; }
std::string_view convergence_status_text(ConvergenceStatus s) { return kConvergenceNames[static_cast<std::size_t>(s)]; }

// Turns the engine's three collections into one ordered list, one receipt per entry. The engine is
// only read, and nothing is merged: an event found in two collections gives two receipts.
std::vector<KernelReceipt> gather_kernel_receipts(const SyncEngine& engine) {
  std::vector<KernelReceipt> out;
  out.reserve(engine.outbox.events.size() + engine.confirmations.size() + engine.dead_letters.size());
  // A waiting event has no remote observation yet, so its own timestamp stands in as the observed
  // time.
  for (const auto& e : engine.outbox.events) out.push_back(receipt_of_event(e, KernelReceiptStatus::local_pending, e.timestamp));
  // A confirmation is a record of its own rather than a wrapped event, so its fields are copied
  // one by one, including the remote sequence and receipt that the event helper cannot fill.
  for (const auto& c : engine.confirmations) {
    KernelReceipt r;
    r.event_id = c.event_id;
    r.status = KernelReceiptStatus::confirmed_remote;
    r.command_id = c.command_id;
    r.event_type = c.event_type;
    r.entity_type = c.entity_type;
    r.entity_id = c.entity_id;
    r.local_sequence = c.local_sequence;
    r.remote_sequence = c.remote_sequence;
    r.hash = c.hash;
    r.source_agent_id = c.source_agent_id;
    r.kernel = c.kernel;
    r.event_timestamp = c.event_timestamp;
    r.observed_at = c.confirmed_at;
    r.remote_receipt = c.receipt;
    out.push_back(std::move(r));
  }
  for (const auto& d : engine.dead_letters) {
    // The rejection time serves as the observed time, and the rejection's code, reason and retry
    // flag are added to what the event supplies.
    KernelReceipt r = receipt_of_event(d.event, KernelReceiptStatus::rejected_remote, d.rejected_at);
    r.rejection_code = d.rejection.code;
    r.rejection_reason = d.rejection.reason;
    r.retryable = d.rejection.retryable;
    out.push_back(std::move(r));
  }
  // Stable, so receipts equal in all four keys stay in the order gathered: outbox, confirmations,
  // dead letters.
  std::stable_sort(out.begin(), out.end(), receipt_before);
  return out;
}

// Takes the receipts by value so that they can be moved into their groups. The result has one
// entry per command id, in the map's key order.
std::vector<CommandConvergence> converge_commands(std::vector<KernelReceipt> receipts, const SyncState& state,
                                                  const std::vector<VerifiedCommitmentManifest>& manifests) {
  // std::string orders by unsigned bytes, a proper prefix first: the order the view promises.
  std::map<std::string, std::vector<KernelReceipt>> groups;
  // Receipts without a command id belong to no command and are left out of the result.
  for (auto& r : receipts)
    if (r.command_id) groups[*r.command_id].push_back(std::move(r));
  // Stays null when the state names no commitment or no manifest carries that id; the commitment
  // is then built without signer and verification time. If several manifests share the id, the
  // first is used.
  const VerifiedCommitmentManifest* last = nullptr;
  if (state.last_commitment_id) {
    for (const auto& m : manifests)
      if (m.commitment_id == *state.last_commitment_id) {
        last = &m;
        break;
      }
  }
  std::vector<CommandConvergence> out;
  out.reserve(groups.size());
  // The map key is const and is copied, while the group is moved and left unusable; the map is not
  // read again.
  for (auto& [id, group] : groups) out.push_back(build_command_convergence(id, std::move(group), state, last));
  return out;
}

CommandConvergence build_command_convergence(std::string command_id, std::vector<KernelReceipt> receipts,
                                             const SyncState& state,
                                             const VerifiedCommitmentManifest* last_commitment_manifest) {
  // Sorted here as well, because a direct caller may pass receipts in any order, and the order
  // decides both the stored list and the first appearance of each text in the distinct lists.
  std::stable_sort(receipts.begin(), receipts.end(), receipt_before);
  CommandConvergence c;
  c.command_id = std::move(command_id);
  for (const auto& r : receipts) {
    switch (r.status) {
      case KernelReceiptStatus::local_pending: ++c.pending_receipts; break;
      case KernelReceiptStatus::confirmed_remote: ++c.confirmed_receipts; break;
      case KernelReceiptStatus::rejected_remote: ++c.rejected_receipts; break;
    }
    // The maximum stays absent until some receipt has a sequence, which keeps "no sequence" apart
    // from a sequence of 0. The remote maximum below works the same way and decides the
    // commitment.
    if (r.local_sequence) c.max_local_sequence = std::max(c.max_local_sequence.value_or(0), *r.local_sequence);
    if (r.remote_sequence) c.max_remote_sequence = std::max(c.max_remote_sequence.value_or(0), *r.remote_sequence);
    push_distinct(c.remote_receipts, r.remote_receipt);
    push_distinct(c.rejection_codes, r.rejection_code);
    push_distinct(c.rejection_reasons, r.rejection_reason);
  }
  // A commitment needs a known remote sequence, a remote head that has reached the highest one,
  // and a state root or commitment id to point to. With a highest sequence of 12, a head of 11
  // gives none; a head of 12 with a state root gives one.
  if (c.max_remote_sequence && state.remote_head >= *c.max_remote_sequence &&
      (state.remote_state_root || state.last_commitment_id)) {
    ConvergenceCommitment commitment;
    commitment.remote_head = state.remote_head;
    commitment.remote_cursor = state.remote_cursor;
    commitment.state_root = state.remote_state_root;
    commitment.commitment_id = state.last_commitment_id;
    // The manifest's id is not compared with the state here, so the caller must pass the one that
    // matches the last commitment id, as converge_commands does.
    if (last_commitment_manifest) {
      commitment.signer_id = last_commitment_manifest->signer_id;
      commitment.manifest_verified_at = last_commitment_manifest->verified_at;
    }
    c.commitment = std::move(commitment);
  }
  // The order of the tests is the precedence: one rejection outweighs everything, and one pending
  // receipt outweighs any number of confirmed ones. The cursor test may read the highest remote
  // sequence because a commitment exists only when that is set. With highest sequence 12 and head
  // 15, a cursor of 10 gives committed_remote and a cursor of 12 gives settled.
  if (c.rejected_receipts > 0)
    c.status = ConvergenceStatus::rejected_remote;
  else if (c.pending_receipts > 0)
    c.status = ConvergenceStatus::local_pending;
  else if (!c.commitment)
    c.status = ConvergenceStatus::confirmed_remote;
  else if (state.remote_cursor >= *c.max_remote_sequence)
    c.status = ConvergenceStatus::settled;
  else
    c.status = ConvergenceStatus::committed_remote;
  // Moved only at the end, since the counting loop above reads the receipts in place.
  c.receipts = std::move(receipts);
  return c;
}

// Members are written in a fixed order, and an absent optional leaves its key out rather than
// writing null.
void write_kernel_receipt(json::Writer& w, const KernelReceipt& r) {
  w.begin_object();
  w.member("event_id", r.event_id.to_string());
  w.member("status", kernel_receipt_status_text(r.status));
  if (r.command_id) w.member("command_id", *r.command_id);
  w.member("event_type", r.event_type);
  w.member("entity_type", r.entity_type);
  w.member("entity_id", r.entity_id);
  if (r.local_sequence) w.member("local_sequence", *r.local_sequence);
  if (r.remote_sequence) w.member("remote_sequence", *r.remote_sequence);
  w.member("hash", r.hash);
  if (r.source_agent_id) w.member("source_agent_id", *r.source_agent_id);
  if (r.kernel) {
    w.key("kernel");
    write_kernel_metadata(w, *r.kernel);
  }
  w.key("event_timestamp");
  json_fields::write_timestamp(w, r.event_timestamp);
  w.key("observed_at");
  json_fields::write_timestamp(w, r.observed_at);
  if (r.remote_receipt) w.member("remote_receipt", *r.remote_receipt);
  if (r.rejection_code) w.member("rejection_code", *r.rejection_code);
  if (r.rejection_reason) w.member("rejection_reason", *r.rejection_reason);
  if (r.retryable) w.member("retryable", *r.retryable);
  w.end_object();
}

// The three counts are written even when zero, while absent maxima and empty lists leave no key.
void write_command_convergence(json::Writer& w, const CommandConvergence& c) {
  w.begin_object();
  w.member("command_id", c.command_id);
  w.member("status", convergence_status_text(c.status));
  w.member("pending_receipts", c.pending_receipts);
  w.member("confirmed_receipts", c.confirmed_receipts);
  w.member("rejected_receipts", c.rejected_receipts);
  if (c.max_local_sequence) w.member("max_local_sequence", *c.max_local_sequence);
  if (c.max_remote_sequence) w.member("max_remote_sequence", *c.max_remote_sequence);
  write_text_list(w, "remote_receipts", c.remote_receipts);
  write_text_list(w, "rejection_codes", c.rejection_codes);
  write_text_list(w, "rejection_reasons", c.rejection_reasons);
  // Inside the commitment, head and cursor are always present; the root, id, signer and
  // verification time appear only when known, so a commitment without a manifest has no signer.
  if (c.commitment) {
    const ConvergenceCommitment& m = *c.commitment;
    w.key("commitment");
    w.begin_object();
    w.member("remote_head", m.remote_head);
    w.member("remote_cursor", m.remote_cursor);
    if (m.state_root) w.member("state_root", *m.state_root);
    if (m.commitment_id) w.member("commitment_id", *m.commitment_id);
    if (m.signer_id) w.member("signer_id", *m.signer_id);
    if (m.manifest_verified_at) {
      w.key("manifest_verified_at");
      json_fields::write_timestamp(w, *m.manifest_verified_at);
    }
    w.end_object();
  }
  // Each receipt is written by write_kernel_receipt, in the sorted order fixed when the
  // convergence was built.
  if (!c.receipts.empty()) {
    w.key("receipts");
    write_list(w, c.receipts, write_kernel_receipt);
  }
  w.end_object();
}

}  // namespace velmora::sync
