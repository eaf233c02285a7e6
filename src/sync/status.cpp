// The status view and the snapshot of the engine, and their JSON forms.
#include "sync/status.hpp"

#include "sync/json_fields.hpp"

namespace velmora::sync {

// Copies the engine's state into two plain records and writes those records as JSON.
// build_sync_snapshot embeds the result of build_sync_status, and write_sync_snapshot likewise
// nests write_sync_status, so a change to the status shows up in both views. The builders take the
// engine by const reference and the writers see only the finished records.
SyncStatus build_sync_status(const SyncEngine& engine) {
  const SyncState& st = engine.state;
  SyncStatus s;
  s.initialized = engine.initialized;
  s.local_head = st.local_head;
  s.remote_head = st.remote_head;
  s.remote_state_root = st.remote_state_root;
  s.last_commitment_id = st.last_commitment_id;
  s.remote_cursor = st.remote_cursor;
  s.next_pull_cursor = engine.next_pull_cursor;
  s.last_acknowledged_remote_sequence = st.last_acknowledged_remote_sequence;
  // Counts the outbox itself, while caught_up below uses the recorded pending_count. With one
  // event in the outbox, a recorded count of 0 and the cursor at the head, the status shows
  // pending 1 and caught_up true.
  s.pending = engine.outbox.events.size();
  s.dead_letters = engine.dead_letters.size();
  s.retained_confirmations = engine.confirmations.size();
  // The comparison guards an unsigned subtraction: head 10 and cursor 7 give 3, but head 5 and
  // cursor 7 would wrap to a huge number instead of giving 0.
  s.lag = st.remote_head > st.remote_cursor ? st.remote_head - st.remote_cursor : 0;
  // The recorded count, not the outbox length: an append that its caller has not yet
  // accounted for does not make the engine look behind.
  s.caught_up = st.remote_cursor >= st.remote_head && st.pending_count == 0;
  s.last_push = st.last_push;
  s.last_pull = st.last_pull;
  s.buffered_events = engine.buffer.size();
  return s;
}

SyncSnapshot build_sync_snapshot(const SyncEngine& engine) {
  SyncSnapshot s;
  s.status = build_sync_status(engine);
  s.verified_commitment_manifests = engine.manifests;
  s.command_attestations = engine.attestations;
  // Convergences are derived afresh from the receipts, the state and the manifests on each call,
  // not read from a stored list.
  s.command_convergences = converge_commands(gather_kernel_receipts(engine), engine.state, engine.manifests);
  s.kernel_receipts = gather_kernel_receipts(engine);
  s.confirmations = engine.confirmations;
  s.dead_letters = engine.dead_letters;
  s.buffered_events = buffered_events(engine);
  return s;
}

void write_sync_status(json::Writer& w, const SyncStatus& s) {
  w.begin_object();
  w.member("initialized", s.initialized);
  w.member("local_head", s.local_head);
  w.member("remote_head", s.remote_head);
  // An absent optional here leaves its key out altogether, unlike last_push and last_pull further
  // down.
  if (s.remote_state_root) w.member("remote_state_root", *s.remote_state_root);
  if (s.last_commitment_id) w.member("last_commitment_id", *s.last_commitment_id);
  w.member("remote_cursor", s.remote_cursor);
  if (s.next_pull_cursor) w.member("next_pull_cursor", *s.next_pull_cursor);
  if (s.last_acknowledged_remote_sequence)
    w.member("last_acknowledged_remote_sequence", *s.last_acknowledged_remote_sequence);
  w.member("pending", s.pending);
  w.member("dead_letters", s.dead_letters);
  w.member("retained_confirmations", s.retained_confirmations);
  w.member("lag", s.lag);
  w.member("caught_up", s.caught_up);
  // last_push and last_pull keep their keys and become null when no time is recorded, so a reader
  // can rely on both being present.
  w.key("last_push");
  if (s.last_push) json_fields::write_timestamp(w, *s.last_push); else w.null();
  w.key("last_pull");
  if (s.last_pull) json_fields::write_timestamp(w, *s.last_pull); else w.null();
  w.member("buffered_events", s.buffered_events);
  w.end_object();
}

void write_sync_snapshot(json::Writer& w, const SyncSnapshot& s) {
  w.begin_object();
  w.key("status");
  write_sync_status(w, s.status);
  w.key("verified_commitment_manifests");
  write_list(w, s.verified_commitment_manifests, write_verified_manifest);
  w.key("command_attestations");
  write_list(w, s.command_attestations, write_command_attestation);
  w.key("command_convergences");
  write_list(w, s.command_convergences, write_command_convergence);
  w.key("kernel_receipts");
  write_list(w, s.kernel_receipts, write_kernel_receipt);
  w.key("confirmations");
  write_list(w, s.confirmations, write_push_confirmation);
  w.key("dead_letters");
  write_list(w, s.dead_letters, write_dead_letter);
  w.key("buffered_events");
  write_list(w, s.buffered_events, write_sync_event);
  w.end_object();
}

}  // namespace velmora::sync
