// Opening the sync engine, its snapshot files, appending, push, pull and the dead-letter,
// confirmation and buffer operations.
#include "sync/engine.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/unicode.hpp"
#include "core/validation.hpp"
#include "sync/json_fields.hpp"
#include "sync/snapshot_file.hpp"

namespace velmora::sync {

namespace {

// These labels go to the snapshot helpers on reading as well as on writing, so both directions
// name a file the same way.
constexpr std::string_view kOutboxWhat = "outbox";
constexpr std::string_view kStateWhat = "sync-state";

// The position of an entry is the index that read_outbox_snapshot receives, so reordering this
// table without changing that function would decode one field as the other.
constexpr std::array<json::Field, 2> kOutboxFields{{{"events", true, false}, {"next_sequence", true, false}}};
constexpr json::Shape kOutboxShape{"struct OutboxSnapshot", kOutboxFields};

// The order fixes the case numbers in read_engine_snapshot. The entries after "state" are the ones
// encode_engine_snapshot leaves out when they hold nothing, so a document without them must stay
// readable.
constexpr std::array<json::Field, 7> kEngineFields{{
    {"state", true, false},
    {"next_pull_cursor", false, true},
    {"dead_letters", false, true},
    {"confirmations", false, true},
    {"attestations", false, true},
    {"manifests", false, true},
    {"tofu_signer_pins", false, true},
}};
constexpr json::Shape kEngineShape{"struct SyncEngineSnapshot", kEngineFields};

// Holds the decoded outbox file until the whole document has been accepted; open_sync_engine moves
// the parts over after that, so a faulty file never half fills an Outbox.
struct OutboxSnapshot {
  std::vector<SyncEvent> events;
  std::uint64_t next_sequence = 0;
};

// The same staging step for the state file. A field that the document leaves out keeps its default
// here: no cursor, or an empty list.
struct EngineSnapshot {
  SyncState state;
  std::optional<std::uint64_t> next_pull_cursor;
  std::vector<DeadLetter> dead_letters;
  std::vector<PushConfirmation> confirmations;
  std::vector<CommandAttestation> attestations;
  std::vector<VerifiedCommitmentManifest> manifests;
  SignerPins pins;
};

// Decodes one whole document; a fault is Serialization with the reader's positioned message.
template <class T, class F>
SyncResult<T> decode_document(std::string_view text, F&& read) {
  json::Reader r(text);
  T out;
  auto status = read(r, out);
  // The end-of-document check runs only after a successful read, so the error returned is the
  // first fault met.
  if (status) status = r.finish();
  if (!status) return std::unexpected(SyncError::serialization(status.error().to_string()));
  return out;
}

// Index 0 is "events" and the remaining index is "next_sequence", following kOutboxFields.
json::Status read_outbox_snapshot(json::Reader& r, OutboxSnapshot& out) {
  return r.read_struct(kOutboxShape, [&out](std::size_t i, json::Reader& in) -> json::Status {
    if (i == 0) return read_list(in, out.events, read_sync_event);
    return json_fields::read_u64(in, out.next_sequence);
  });
}

// Dispatches on the position in kEngineFields, with the last entry, the signer pins, falling to
// the default branch. A new field needs a table entry and its own case, or it would be read as
// pins.
json::Status read_engine_snapshot(json::Reader& r, EngineSnapshot& out) {
  return r.read_struct(kEngineShape, [&out](std::size_t i, json::Reader& in) -> json::Status {
    switch (i) {
      case 0: return read_sync_state(in, out.state);
      case 1: return json_fields::read_optional_u64(in, out.next_pull_cursor);
      case 2: return read_list(in, out.dead_letters, read_dead_letter);
      case 3: return read_list(in, out.confirmations, read_push_confirmation);
      case 4: return read_list(in, out.attestations, read_command_attestation);
      case 5: return read_list(in, out.manifests, read_verified_manifest);
      default: return read_signer_pins(in, out.pins);
    }
  });
}

// Trims from the front, because these lists grow at the back and so hold their oldest entries
// first. With a capacity of 100 and 103 entries, the first 3 go. A capacity of 0 counts as 1, so
// the newest entry survives.
template <class T>
void keep_newest(std::vector<T>& list, std::uint64_t capacity) {
  const std::uint64_t bound = std::max<std::uint64_t>(capacity, 1);
  if (list.size() > bound) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - bound));
}

// Lets opening treat a file of nothing but whitespace as one without content instead of failing to
// decode it.
bool blank(std::string_view text) { return core::trim(text).empty(); }

// Removes the events whose ids are in `ids`, keeping the order of the others.
void remove_events(std::deque<SyncEvent>& events, const std::unordered_set<core::Uuid>& ids) {
  // Erases in one pass with a set lookup per event, so the cost does not grow with outbox length
  // times batch size.
  std::erase_if(events, [&ids](const SyncEvent& e) { return ids.contains(e.id); });
}

// Shared by push and pull. A configured size of 0 becomes 1; otherwise a push would take nothing
// from a filled outbox and report success.
std::uint64_t batch_limit(const SyncEngine& engine) { return std::max<std::uint64_t>(engine.config.batch_size, 1); }

SyncError transport_fault(std::string text) { return SyncError::transport(std::move(text)); }

// The checks of an answer against its batch, in order; the first that fails decides.
SyncResult<void> check_push_answer(const std::vector<SyncEvent>& batch, const PushResult& answer) {
  const std::uint64_t sent = batch.size();
  const std::string sent_text = std::to_string(sent);
  const std::string accepted_text = std::to_string(answer.accepted);
  if (answer.accepted > sent)
    return std::unexpected(transport_fault("push acknowledged more events than were sent (sent=" + sent_text +
                                           ", accepted=" + accepted_text + ")"));
  // Accepted and rejected events are separate outcomes, so together they cannot exceed the batch.
  // With 5 sent, 3 accepted and 3 rejected is a contradiction, while 3 and 1 leaves one event
  // without an outcome, which stays pending.
  if (answer.accepted + answer.rejections.size() > sent || answer.rejections.size() > sent)
    return std::unexpected(transport_fault("push reported more terminal outcomes than were sent (sent=" + sent_text +
                                           ", accepted=" + accepted_text +
                                           ", rejected=" + std::to_string(answer.rejections.size()) + ")"));
  // An answer may give just a count, without acknowledgements. Once it lists acknowledgements,
  // there must be one per accepted event, since push then settles by the list and ignores the
  // count.
  if (!answer.acknowledgements.empty() && answer.acknowledgements.size() != answer.accepted)
    return std::unexpected(transport_fault("push acknowledgements did not match accepted count (accepted=" +
                                           accepted_text + ", acknowledgements=" +
                                           std::to_string(answer.acknowledgements.size()) + ")"));
  // Later steps look up answer ids with by_id.at, which throws for an unknown id. The membership
  // checks below are what rule that out.
  std::unordered_set<core::Uuid> batch_ids;
  for (const auto& e : batch) batch_ids.insert(e.id);
  // One set spans acknowledgements and rejections, so an event reported twice in one list, or once
  // in each, is caught by the same insert.
  std::unordered_set<core::Uuid> seen;
  std::uint64_t ack_head = 0;
  for (const auto& ack : answer.acknowledgements) {
    if (ack.remote_sequence == 0) return std::unexpected(transport_fault("push acknowledgement contained remote_sequence=0"));
    if (!batch_ids.contains(ack.event_id))
      return std::unexpected(transport_fault("push acknowledgement did not match a sent local event"));
    if (!seen.insert(ack.event_id).second)
      return std::unexpected(transport_fault("push acknowledgement contained duplicate event ids"));
    ack_head = std::max(ack_head, ack.remote_sequence);
  }
  for (const auto& rej : answer.rejections) {
    if (!batch_ids.contains(rej.event_id))
      return std::unexpected(transport_fault("push rejection did not match a sent local event"));
    if (!seen.insert(rej.event_id).second)
      return std::unexpected(transport_fault("push result contained duplicate event ids across acknowledgements/rejections"));
  }
  // Without acknowledgements, the accepted count means the first events of the batch, and push
  // settles exactly those. With 3 of 5 accepted, a rejection of the fourth event fits, but one of
  // the second would make it both accepted and rejected.
  if (answer.acknowledgements.empty() && !answer.rejections.empty()) {
    std::unordered_set<core::Uuid> prefix;
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(answer.accepted, sent); ++i) prefix.insert(batch[i].id);
    for (const auto& rej : answer.rejections)
      if (prefix.contains(rej.event_id))
        return std::unexpected(
            transport_fault("push rejection overlapped the accepted prefix without per-event acknowledgements"));
  }
  // An acknowledged number at the head itself is fine; one beyond it means that the answer
  // disagrees with itself about how far the sequencer has got.
  if (!answer.acknowledgements.empty() && ack_head > answer.remote_head)
    return std::unexpected(transport_fault("push acknowledgement head exceeded remote head (ack_head=" +
                                           std::to_string(ack_head) +
                                           ", remote_head=" + std::to_string(answer.remote_head) + ")"));
  return {};
}

SyncError dead_letter_not_found(const core::Uuid& id) { return SyncError::not_found("dead-letter event " + id.to_string()); }

// Gives a position and not an iterator, so callers can put a removed letter back in its old place
// when a write fails. If an id occurs twice, the first one is found.
std::optional<std::size_t> dead_letter_index(const SyncEngine& engine, const core::Uuid& id) {
  for (std::size_t i = 0; i < engine.dead_letters.size(); ++i)
    if (engine.dead_letters[i].event.id == id) return i;
  return std::nullopt;
}

}  // namespace

// ---- Files ----------------------------------------------------------------------------------

std::string encode_outbox_snapshot(const Outbox& outbox) {
  // Path and capacity are not written, as they come from the configuration at each opening. The
  // counter is, because numbers already handed out could not be recovered from an outbox that has
  // since been emptied.
  std::string out;
  json::Writer w(out, json::Style::pretty);
  w.begin_object();
  w.key("events");
  w.begin_array();
  for (const auto& e : outbox.events) write_sync_event(w, e);
  w.end_array();
  w.member("next_sequence", outbox.next_sequence);
  w.end_object();
  return out;
}

// Buffer, configuration and outbox are not part of this document, so pulled events still in the
// buffer do not survive a restart.
std::string encode_engine_snapshot(const SyncEngine& engine) {
  std::string out;
  json::Writer w(out, json::Style::pretty);
  w.begin_object();
  w.key("state");
  write_sync_state(w, engine.state);
  if (engine.next_pull_cursor) w.member("next_pull_cursor", *engine.next_pull_cursor);
  if (!engine.dead_letters.empty()) {
    w.key("dead_letters");
    write_list(w, engine.dead_letters, write_dead_letter);
  }
  if (!engine.confirmations.empty()) {
    w.key("confirmations");
    write_list(w, engine.confirmations, write_push_confirmation);
  }
  if (!engine.attestations.empty()) {
    w.key("attestations");
    write_list(w, engine.attestations, write_command_attestation);
  }
  if (!engine.manifests.empty()) {
    w.key("manifests");
    write_list(w, engine.manifests, write_verified_manifest);
  }
  if (!engine.tofu_signer_pins.empty()) {
    w.key("tofu_signer_pins");
    write_signer_pins(w, engine.tofu_signer_pins);
  }
  w.end_object();
  return out;
}

std::filesystem::path derive_state_path(const std::filesystem::path& outbox_path) {
  // The last ordinary name, ignoring "." components and a trailing separator, as a path's
  // file name is usually understood; ".." and a root have none.
  std::vector<std::filesystem::path> parts;
  // Drops "." and the empty part that a trailing separator produces, so data/./outbox.json/ is
  // handled as data/outbox.json and yields data/outbox.state.json.
  for (const auto& part : outbox_path) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  const bool ordinary = !parts.empty() && parts.back() != ".." && !parts.back().has_root_directory() &&
                        parts.back() != outbox_path.root_name();
  std::string name = "sync-state.json";
  // A last name that is not valid UTF-8 is not built upon: the state file is then sync-state.json
  // in the same directory as the outbox.
  if (ordinary && core::is_valid_utf8(parts.back().native())) {
    const std::string last = parts.back().native();
    // The split is at the last dot, even when it is the first character: for .outbox the part
    // before the dot is empty, which gives .state.outbox.
    const auto dot = last.rfind('.');
    name = dot == std::string::npos ? last + ".state.json"
                                    : last.substr(0, dot) + ".state." + last.substr(dot + 1);
  }
  // Here the whole path is kept as a directory, so data/.. gives data/../sync-state.json. In the
  // ordinary case below, the last part is replaced instead.
  if (!ordinary) return outbox_path / name;
  std::filesystem::path result;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) result /= parts[i];
  return result / name;
}

SyncResult<void> persist_outbox(const Outbox& outbox) {
  if (!outbox.path) return {};
  return replace_snapshot_file(*outbox.path, encode_outbox_snapshot(outbox), kOutboxWhat);
}

// Encodes the whole engine state each time, so a successful write also stores changes that an
// earlier failed write left in memory.
SyncResult<void> persist_sync_state(const SyncEngine& engine) {
  if (!engine.state_path) return {};
  return replace_snapshot_file(*engine.state_path, encode_engine_snapshot(engine), kStateWhat);
}

// ---- Opening --------------------------------------------------------------------------------

SyncResult<SyncEngine> open_sync_engine(SyncConfig config) {
  // Runs before any path is touched, so a refused configuration creates no file.
  if (auto s = validate_sync_config(config); !s) return std::unexpected(std::move(s.error()));

  SyncEngine engine;
  Outbox& outbox = engine.outbox;
  // Set before the file is loaded, because the trimming loop below relies on it; at least 1 leaves
  // room for the newest event.
  outbox.capacity = std::max<std::uint64_t>(config.outbox_capacity, 1);
  if (config.outbox_path) outbox.path = std::filesystem::path(*config.outbox_path);

  if (outbox.path) {
    // A path that can lead to no file is no file, as for the state file: the write of the empty
    // outbox then reports why.
    auto text = read_snapshot_file(*outbox.path, kOutboxWhat, NoFileWhen::Unreachable);
    if (!text) return std::unexpected(std::move(text.error()));
    // An empty optional means that no file was found. A blank file is different: it is left alone
    // and the outbox keeps its defaults, with numbering from 1.
    if (!*text) {
      if (auto s = persist_outbox(outbox); !s) return std::unexpected(std::move(s.error()));
    } else if (!blank(**text)) {
      auto snapshot = decode_document<OutboxSnapshot>(**text, read_outbox_snapshot);
      if (!snapshot) return std::unexpected(std::move(snapshot.error()));
      // Guards against a stored counter that lags behind the events. With next_sequence 5 and a
      // last local event numbered 7, numbering goes on at 8. At the largest value it stays put
      // instead of wrapping to 0, and append_to_outbox then refuses. A last event without local
      // authority carries no local number and is not considered.
      std::uint64_t from_last = 1;
      if (!snapshot->events.empty()) {
        const SyncEvent& last = snapshot->events.back();
        if (last.sequence_authority == SequenceAuthority::local_outbox)
          from_last = last.sequence == std::numeric_limits<std::uint64_t>::max() ? last.sequence : last.sequence + 1;
      }
      outbox.next_sequence = std::max(snapshot->next_sequence, from_last);
      // The loop after this drops the oldest events beyond the capacity in memory only; the file
      // still lists them until the next outbox write.
      outbox.events.assign(std::make_move_iterator(snapshot->events.begin()),
                           std::make_move_iterator(snapshot->events.end()));
      while (outbox.events.size() > outbox.capacity) outbox.events.pop_front();
    }
  }

  // A configured state path wins over one derived from the outbox path. With neither, there is no
  // state file and persist_sync_state does nothing.
  if (config.state_path)
    engine.state_path = std::filesystem::path(*config.state_path);
  else if (outbox.path)
    engine.state_path = derive_state_path(*outbox.path);

  if (engine.state_path) {
    // Nothing is written here: a state path that leads nowhere opens with the defaults and
    // fails only at the first write of the state.
    auto text = read_snapshot_file(*engine.state_path, kStateWhat, NoFileWhen::Unreachable);
    if (!text) return std::unexpected(std::move(text.error()));
    // A missing or blank state file is not an error: the engine starts from default values, which
    // the reconciling below then adjusts to the outbox.
    if (*text && !blank(**text)) {
      auto snapshot = decode_document<EngineSnapshot>(**text, read_engine_snapshot);
      if (!snapshot) return std::unexpected(std::move(snapshot.error()));
      engine.state = std::move(snapshot->state);
      engine.next_pull_cursor = snapshot->next_pull_cursor;
      engine.dead_letters = std::move(snapshot->dead_letters);
      engine.confirmations = std::move(snapshot->confirmations);
      engine.attestations = std::move(snapshot->attestations);
      engine.manifests = std::move(snapshot->manifests);
      engine.tofu_signer_pins = std::move(snapshot->pins);
    }
  }

  // next_sequence is the number still to be given, so the last one given is one less: a counter of
  // 8 means a local head of 7. The test for 0 keeps the subtraction from wrapping.
  const std::uint64_t numbered = outbox.next_sequence == 0 ? 0 : outbox.next_sequence - 1;
  // The two files are written separately, so the stored head may lag behind the outbox. Taking the
  // larger value keeps it from moving back.
  engine.state.local_head = std::max(engine.state.local_head, numbered);
  // The loaded outbox decides the count; whatever the state file recorded is overwritten.
  engine.state.pending_count = outbox.events.size();
  // The three lists share confirmation_capacity. Dead letters are left at full length, since they
  // have no limit.
  keep_newest(engine.confirmations, config.confirmation_capacity);
  keep_newest(engine.attestations, config.confirmation_capacity);
  keep_newest(engine.manifests, config.confirmation_capacity);
  // The buffer grows as pulls fill it: a large configured capacity is a bound, not an
  // allocation made up front.
  engine.buffer_capacity = std::max<std::uint64_t>(config.buffer_capacity, 1);
  // Moved last, because the capacities above are still read from it.
  engine.config = std::move(config);
  engine.initialized = true;
  return engine;
}

// ---- Appending ------------------------------------------------------------------------------

SyncResult<std::uint64_t> append_to_outbox(Outbox& outbox, SyncEvent event) {
  // Such an event already carries the sequencer's number, which the local numbering below would
  // overwrite.
  if (event.sequence_authority == SequenceAuthority::canonical_remote)
    return std::unexpected(SyncError::invalid_event("canonical remote events cannot be appended to the local outbox"));
  if (outbox.events.size() >= outbox.capacity)
    return std::unexpected(SyncError::outbox_full(outbox.capacity, outbox.events.size()));
  // The counter holds the number the next event gets: at its largest value it cannot be raised
  // again, and wrapping would hand out numbers already given. Opening saturates at that value too.
  if (outbox.next_sequence == std::numeric_limits<std::uint64_t>::max())
    return std::unexpected(SyncError::invalid_event(core::counter_past_range_text("next_sequence", outbox.next_sequence)));
  // The event goes into memory first because persist_outbox writes the outbox as it stands. Only
  // the Outbox is known here, so a caller that owns a SyncEngine must raise local_head and
  // pending_count itself, as requeue_dead_letter does.
  const std::uint64_t sequence = outbox.next_sequence;
  ++outbox.next_sequence;
  event.sequence = sequence;
  event.sequence_authority = SequenceAuthority::local_outbox;
  outbox.events.push_back(std::move(event));
  if (auto s = persist_outbox(outbox); !s) {
    // The new event is still at the back, so removing the last one and lowering the counter
    // restores the former state, and the next append gets the same number.
    outbox.events.pop_back();
    if (outbox.next_sequence > 0) --outbox.next_sequence;
    return std::unexpected(std::move(s.error()));
  }
  return sequence;
}

// ---- Push -----------------------------------------------------------------------------------

SyncResult<PushResult> push_pending_events(SyncEngine& engine, SequencerTransport& transport) {
  const std::uint64_t take = std::min<std::uint64_t>(batch_limit(engine), engine.outbox.events.size());
  // This early return leaves last_push and the state file as they were, and reports the remote
  // head already known.
  if (take == 0) {
    PushResult empty;
    empty.remote_head = engine.state.remote_head;
    return empty;
  }
  // A copy, not a view: the outbox is changed below while the batch is still needed for the dead
  // letters and confirmations.
  std::vector<SyncEvent> batch(engine.outbox.events.begin(),
                               engine.outbox.events.begin() + static_cast<std::ptrdiff_t>(take));

  auto answer = transport.ingest_events(batch);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (auto s = check_push_answer(batch, *answer); !s) return std::unexpected(std::move(s.error()));

  // The pointers refer to the batch, which is not changed after this point. Pointers into the
  // outbox would be left dangling once settled events are removed.
  std::unordered_map<core::Uuid, const SyncEvent*> by_id;
  for (const auto& e : batch) by_id.emplace(e.id, &e);

  const core::Timestamp now = core::Timestamp::now();
  std::vector<DeadLetter> new_dead;
  for (const auto& rej : answer->rejections) {
    // A rejection without a retryable flag counts as final. A retryable one is skipped here, so
    // its event stays in the outbox and goes out again with a later push.
    if (rej.retryable.value_or(false)) continue;
    new_dead.push_back(DeadLetter{*by_id.at(rej.event_id), rej, now});
  }

  // Collects the events that need no further sending. For a batch A to E with 3 accepted by count,
  // D finally rejected and E retryable, the set is A, B, C and D, and only E remains pending.
  std::unordered_set<core::Uuid> settled;
  if (!answer->acknowledgements.empty()) {
    for (const auto& ack : answer->acknowledgements) settled.insert(ack.event_id);
  } else {
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(answer->accepted, batch.size()); ++i) settled.insert(batch[i].id);
  }
  for (const auto& d : new_dead) settled.insert(d.event.id);

  // The outbox file is written before confirmations, dead letters or position change, so on
  // failure restoring the saved queue is enough. If nothing settled, this write is skipped, but
  // the state file is still written below.
  if (!settled.empty()) {
    std::deque<SyncEvent> before = engine.outbox.events;
    remove_events(engine.outbox.events, settled);
    if (auto s = persist_outbox(engine.outbox); !s) {
      engine.outbox.events = std::move(before);
      engine.state.pending_count = engine.outbox.events.size();
      return std::unexpected(std::move(s.error()));
    }
  }

  std::optional<std::uint64_t> ack_head;
  for (const auto& ack : answer->acknowledgements) {
    PushConfirmation confirmation = build_push_confirmation(*by_id.at(ack.event_id), ack);
    // Replaces an older confirmation of the same event or the same remote number, so lookups by
    // event id do not find an outdated one. The new entry goes to the back, which keeps the order
    // that keep_newest relies on.
    std::erase_if(engine.confirmations, [&](const PushConfirmation& c) {
      return c.event_id == confirmation.event_id || c.remote_sequence == confirmation.remote_sequence;
    });
    engine.confirmations.push_back(std::move(confirmation));
    ack_head = std::max(ack_head.value_or(0), ack.remote_sequence);
  }
  // Trims after the whole batch is recorded, so the confirmations that remain are the most recent
  // ones.
  keep_newest(engine.confirmations, engine.config.confirmation_capacity);

  for (auto& d : new_dead) engine.dead_letters.push_back(std::move(d));

  // A push can raise the known head but not lower it, even if the answer reports a smaller one.
  engine.state.remote_head = std::max(engine.state.remote_head, answer->remote_head);
  // An answer with just a count has no per-event numbers, so it adds no confirmation and leaves
  // the last acknowledged sequence alone.
  if (ack_head)
    engine.state.last_acknowledged_remote_sequence =
        std::max(engine.state.last_acknowledged_remote_sequence.value_or(0), *ack_head);
  engine.state.last_push = core::Timestamp::now();
  engine.state.pending_count = engine.outbox.events.size();

  // The sequencer holds the events now; a failed write here keeps the changes, so a retried
  // push does not send them twice, and the next state write stores them.
  if (auto s = persist_sync_state(engine); !s) return std::unexpected(std::move(s.error()));
  return std::move(*answer);
}

// ---- Pull -----------------------------------------------------------------------------------

SyncResult<PullResult> pull_events(SyncEngine& engine, SequencerTransport& transport, std::uint64_t since) {
  // The starting point is the caller's `since`, not the engine's own cursor, and a transport error
  // returns before anything has changed.
  auto fetched = transport.pull_page(since, batch_limit(engine));
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  PullPage& page = *fetched;

  // The remote event wins: the newest pending event of the same entity gives way. Older
  // pending events of that entity stay, and the walk looks at the outbox as it was.
  std::unordered_set<core::Uuid> losing;
  // A reference to the live queue, so removal has to wait until the walk is over. Two remote
  // events for one entity find the same pending event, and the set holds its id once.
  const auto& pending = engine.outbox.events;
  for (const auto& remote : page.events) {
    // Walks from the back, where the newest events are, and stops at the first match, so at most
    // one pending event gives way per remote event.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
      if (it->entity_type == remote.entity_type && it->entity_id == remote.entity_id) {
        losing.insert(it->id);
        break;
      }
    }
  }
  // Comes before the buffer and position updates, so a failed write just needs the old queue back;
  // pending_count has not been touched yet.
  if (!losing.empty()) {
    std::deque<SyncEvent> before = engine.outbox.events;
    remove_events(engine.outbox.events, losing);
    if (auto s = persist_outbox(engine.outbox); !s) {
      engine.outbox.events = std::move(before);
      return std::unexpected(std::move(s.error()));
    }
    engine.state.pending_count = engine.outbox.events.size();
  }

  // Events are copied, because the result returns them too. If a page is larger than the buffer,
  // its last events remain there, while the caller still gets the whole page.
  for (const auto& e : page.events) {
    if (engine.buffer.size() >= engine.buffer_capacity) engine.buffer.pop_front();
    engine.buffer.push_back(e);
  }

  // The highest number on the page that moves past `since`, counting canonical remote events only,
  // as other numbers do not belong to the sequencer's order. It stays empty when the page brings
  // no progress.
  std::optional<std::uint64_t> highest_above;
  for (const auto& e : page.events)
    if (e.sequence_authority == SequenceAuthority::canonical_remote && e.sequence > since)
      highest_above = std::max(highest_above.value_or(0), e.sequence);

  // Assigned outright, so unlike in a push, the head can also go down if the page reports a lower
  // one.
  engine.state.remote_head = page.remote_head;
  engine.state.last_pull = core::Timestamp::now();
  // The page's own maximum is preferred, then the highest event. With since 20, no maximum and
  // events 21 and 24, the candidate is 24; a cursor already at 30 stays at 30.
  std::uint64_t candidate = since;
  if (page.max_sequence && *page.max_sequence > since)
    candidate = *page.max_sequence;
  else if (highest_above)
    candidate = *highest_above;  // above `since`, so never 0
  engine.state.remote_cursor = std::max(engine.state.remote_cursor, candidate);

  PullResult result;
  result.remote_head = page.remote_head;
  result.has_more = page.has_more;
  // A caller that loops while has_more is set needs a cursor beyond `since`, or it would fetch the
  // same page forever. On the last page, next_cursor stays empty.
  if (page.has_more) {
    if (page.next_cursor) {
      if (*page.next_cursor <= since)
        return std::unexpected(transport_fault("pull pagination cursor did not advance (since=" + std::to_string(since) +
                                               ", next_cursor=" + std::to_string(*page.next_cursor) + ")"));
      result.next_cursor = page.next_cursor;
    } else {
      // Without a cursor from the page, the highest event number serves as one; since it lies
      // above `since`, it needs no further comparison.
      if (!highest_above)
        return std::unexpected(transport_fault("pull pagination stalled: has_more=true but no advancing cursor available"));
      result.next_cursor = highest_above;
    }
  }
  // Moved out last, as the steps above still read the page's events.
  result.events = std::move(page.events);
  return result;
}

// ---- Dead letters ---------------------------------------------------------------------------

std::vector<DeadLetter> dead_letters(const SyncEngine& engine) { return engine.dead_letters; }

std::optional<DeadLetter> dead_letter_for_event(const SyncEngine& engine, const core::Uuid& event_id) {
  if (auto i = dead_letter_index(engine, event_id)) return engine.dead_letters[*i];
  return std::nullopt;
}

SyncResult<DeadLetter> discard_dead_letter(SyncEngine& engine, const core::Uuid& event_id) {
  auto index = dead_letter_index(engine, event_id);
  if (!index) return std::unexpected(dead_letter_not_found(event_id));
  // The letter is taken out before the write because the file is encoded from the engine in
  // memory. Its index is kept, so a failed write puts it back at the same place.
  const auto at = engine.dead_letters.begin() + static_cast<std::ptrdiff_t>(*index);
  DeadLetter removed = std::move(*at);
  engine.dead_letters.erase(at);
  if (auto s = persist_sync_state(engine); !s) {
    engine.dead_letters.insert(engine.dead_letters.begin() + static_cast<std::ptrdiff_t>(*index), std::move(removed));
    return std::unexpected(std::move(s.error()));
  }
  return removed;
}

namespace {
// Takes a whole list out, writes the state file, and puts the list back when that fails.
template <class T>
SyncResult<std::vector<T>> drain_list(SyncEngine& engine, std::vector<T>& list) {
  // `list` must be a member of `engine`: the state file is written from the engine, and it has to
  // be empty by then for the drained entries to leave the file.
  std::vector<T> taken = std::move(list);
  // A moved-from vector has an unspecified content, so it is cleared explicitly before it is
  // encoded.
  list.clear();
  if (auto s = persist_sync_state(engine); !s) {
    list = std::move(taken);
    return std::unexpected(std::move(s.error()));
  }
  return taken;
}
}  // namespace

SyncResult<std::vector<DeadLetter>> drain_dead_letters(SyncEngine& engine) {
  return drain_list(engine, engine.dead_letters);
}

SyncResult<std::uint64_t> requeue_dead_letter(SyncEngine& engine, const core::Uuid& event_id) {
  auto index = dead_letter_index(engine, event_id);
  if (!index) return std::unexpected(dead_letter_not_found(event_id));
  // Checked before the append, because the outbox itself does not look for duplicate ids.
  for (const auto& e : engine.outbox.events)
    if (e.id == event_id) return std::unexpected(SyncError::duplicate_event_id(event_id.to_string()));

  // Appends a copy and writes the outbox file first. If this fails, for example on a full outbox,
  // the dead letter is still in place. If the process stops between the two writes, the event is
  // in both files and not lost.
  auto sequence = append_to_outbox(engine.outbox, engine.dead_letters[*index].event);
  if (!sequence) return std::unexpected(std::move(sequence.error()));

  const auto at = engine.dead_letters.begin() + static_cast<std::ptrdiff_t>(*index);
  DeadLetter removed = std::move(*at);
  engine.dead_letters.erase(at);
  // The append works on the outbox alone, so the engine's head and count are brought up to date
  // here, before the state is encoded.
  engine.state.local_head = std::max(engine.state.local_head, *sequence);
  engine.state.pending_count = engine.outbox.events.size();
  auto saved = persist_sync_state(engine);
  if (saved) return *sequence;

  // Put the files and memory back in step: the dead letter returns to its place and the event
  // leaves the outbox again. The sequence number stays used.
  engine.dead_letters.insert(engine.dead_letters.begin() + static_cast<std::ptrdiff_t>(*index), std::move(removed));
  // Kept for the case where the outbox file cannot be rewritten either: that file then still lists
  // the event, so memory must as well.
  std::deque<SyncEvent> before = engine.outbox.events;
  std::erase_if(engine.outbox.events, [&](const SyncEvent& e) { return e.id == event_id; });
  auto rolled_back = persist_outbox(engine.outbox);
  if (!rolled_back) {
    // The event is now both pending and a dead letter, as in the two files. Another requeue of it
    // gives the duplicate id error while it is pending.
    engine.outbox.events = std::move(before);
    engine.state.pending_count = engine.outbox.events.size();
    return std::unexpected(SyncError::storage("requeue dead-letter rollback failed after snapshot error: snapshot=" +
                                              saved.error().message() + "; outbox=" + rolled_back.error().message()));
  }
  engine.state.pending_count = engine.outbox.events.size();
  return std::unexpected(std::move(saved.error()));
}

// ---- Confirmations and buffer ---------------------------------------------------------------

std::vector<PushConfirmation> confirmations(const SyncEngine& engine) { return engine.confirmations; }

// Finds confirmations still held in the list; one that was trimmed by capacity or drained gives an
// empty result, although its event was confirmed.
std::optional<PushConfirmation> confirmation_for_event(const SyncEngine& engine, const core::Uuid& event_id) {
  for (const auto& c : engine.confirmations)
    if (c.event_id == event_id) return c;
  return std::nullopt;
}

SyncResult<std::vector<PushConfirmation>> drain_confirmations(SyncEngine& engine) {
  return drain_list(engine, engine.confirmations);
}

// Returns copies and leaves the buffer filled, so the same events come back on the next call;
// drain_buffer is the one that takes them.
std::vector<SyncEvent> buffered_events(const SyncEngine& engine) {
  return {engine.buffer.begin(), engine.buffer.end()};
}

// The buffer is not part of either file, so there is no write that could fail and nothing to
// restore. The clear is needed because moving the elements leaves their emptied shells in the
// queue.
std::vector<SyncEvent> drain_buffer(SyncEngine& engine) {
  std::vector<SyncEvent> out(std::make_move_iterator(engine.buffer.begin()), std::make_move_iterator(engine.buffer.end()));
  engine.buffer.clear();
  return out;
}

}  // namespace velmora::sync
