// The sync engine: the whole local state of one sync runtime (outbox, buffer of pulled events,
// sync position, confirmations, dead letters, attestations, verified manifests and signer
// pins), its opening from the two snapshot files, their writers, and the operations that change
// it: appending, push, pull and the dead-letter, confirmation and buffer operations. Not the
// status and convergence views (status.hpp) and not manifest checks (manifest.hpp).
//
// The engine has no lock and no thread: its owner serialises every operation. An operation
// that changes what a file holds writes that file before it reports success and, when the
// write fails, puts memory back as it was and returns the write's error. Push is the one
// exception: its changes stay in memory when its final state-file write fails.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sync/config.hpp"
#include "sync/error.hpp"
#include "sync/records.hpp"
#include "sync/transport.hpp"

namespace velmora::sync {

// Pending local events, oldest at the front.
struct Outbox {
  std::deque<SyncEvent> events;
  std::optional<std::filesystem::path> path;  // absent: memory only
  std::uint64_t capacity = 1;                 // at least 1
  std::uint64_t next_sequence = 1;            // the sequence the next appended event receives
};

struct SyncEngine {
  SyncState state;
  std::optional<std::uint64_t> next_pull_cursor;
  SyncConfig config;
  Outbox outbox;
  std::deque<SyncEvent> buffer;  // pulled events not yet taken, oldest first; memory only
  std::uint64_t buffer_capacity = 1;
  std::vector<DeadLetter> dead_letters;          // no limit
  std::vector<PushConfirmation> confirmations;   // at most confirmation_capacity, oldest first
  std::vector<CommandAttestation> attestations;
  std::vector<VerifiedCommitmentManifest> manifests;
  std::optional<std::filesystem::path> state_path;  // absent: the state lives in memory only
  SignerPins tofu_signer_pins;
  bool initialized = false;
};

// ---- Files ----------------------------------------------------------------------------------

// The outbox file's text: {"events": [...], "next_sequence": N}, indented, no final newline.
std::string encode_outbox_snapshot(const Outbox& outbox);
// The state file's text: "state", then "next_pull_cursor" when present and each list or map
// only when not empty, indented, no final newline.
std::string encode_engine_snapshot(const SyncEngine& engine);

// Where the state file lies when only the outbox path is given: outbox.json gives
// outbox.state.json, archive.tar.gz archive.tar.state.gz, outbox outbox.state.json, .outbox
// .state.outbox; a path without an ordinary last name (data/.., /) gets "sync-state.json"
// appended.
std::filesystem::path derive_state_path(const std::filesystem::path& outbox_path);

// Writes the outbox file atomically (nothing without a path). Never changes the outbox.
SyncResult<void> persist_outbox(const Outbox& outbox);
// Writes the state file atomically (nothing without a state path). Never changes the engine.
SyncResult<void> persist_sync_state(const SyncEngine& engine);

// ---- Opening --------------------------------------------------------------------------------

// Checks the configuration, loads the outbox file (creating it empty when missing or when its
// path can lead to no file; a blank file stays as it is), decides the state path, loads the state file (a missing one stays
// missing), and reconciles: local_head covers the outbox's numbering, pending_count is the
// outbox length, the outbox keeps its newest `outbox_capacity` events and the confirmation,
// attestation and manifest lists their newest `confirmation_capacity` entries. All or nothing.
SyncResult<SyncEngine> open_sync_engine(SyncConfig config);

// ---- Appending ------------------------------------------------------------------------------

// Numbers the event with the outbox's next sequence, marks it "local_outbox", queues it at the
// back and writes the outbox file. A sequencer-numbered event is InvalidEvent (before the
// capacity check), a full outbox OutboxFull, and an outbox whose next sequence is the largest
// 64-bit value InvalidEvent "next_sequence cannot be raised past <that value>", nothing written;
// a failed write takes the event out again and gives its number back. Touches nothing outside
// the outbox.
SyncResult<std::uint64_t> append_to_outbox(Outbox& outbox, SyncEvent event);

// ---- Push and pull --------------------------------------------------------------------------

// Sends the oldest max(batch_size, 1) pending events as one batch, checks the answer against
// the batch (any contradiction is Transport and changes nothing), then removes the settled
// events from the outbox (acknowledged, counted as accepted, or finally rejected), records
// confirmations and dead letters and the new position, and writes both files. Returns the
// transport's answer unchanged. An empty outbox returns at once without calling the transport.
SyncResult<PushResult> push_pending_events(SyncEngine& engine, SequencerTransport& transport);

// Fetches one page after `since`; a page event removes the newest pending local event of the
// same entity (exact texts) from the outbox; page events go to the buffer, which drops its
// oldest when full; remote_head follows the page, remote_cursor only rises. A page that says
// more follows without an advancing cursor is Transport, after those changes.
SyncResult<PullResult> pull_events(SyncEngine& engine, SequencerTransport& transport, std::uint64_t since);

// ---- Dead letters, confirmations, buffer ----------------------------------------------------

std::vector<DeadLetter> dead_letters(const SyncEngine& engine);
std::optional<DeadLetter> dead_letter_for_event(const SyncEngine& engine, const core::Uuid& event_id);
// NotFound "dead-letter event <id>" when there is none; a failed state write puts it back.
SyncResult<DeadLetter> discard_dead_letter(SyncEngine& engine, const core::Uuid& event_id);
SyncResult<std::vector<DeadLetter>> drain_dead_letters(SyncEngine& engine);
// Puts the dead letter's event back at the end of the outbox with a new local sequence and
// returns it. NotFound, DuplicateEventId (the id is pending), or the append's error change
// nothing. A failed state write takes the event out of the outbox again (the sequence stays
// used); when that outbox write fails too, the error is Storage "requeue dead-letter rollback
// failed after snapshot error: snapshot=<error>; outbox=<error>" and memory matches the files.
SyncResult<std::uint64_t> requeue_dead_letter(SyncEngine& engine, const core::Uuid& event_id);

std::vector<PushConfirmation> confirmations(const SyncEngine& engine);
std::optional<PushConfirmation> confirmation_for_event(const SyncEngine& engine, const core::Uuid& event_id);
SyncResult<std::vector<PushConfirmation>> drain_confirmations(SyncEngine& engine);

std::vector<SyncEvent> buffered_events(const SyncEngine& engine);
std::vector<SyncEvent> drain_buffer(SyncEngine& engine);

}  // namespace velmora::sync
