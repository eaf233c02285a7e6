// The JSON form of confirmations, the sync position, dead letters, attestations, verified
// manifests and signer pins.
#include "sync/records.hpp"

#include <array>

#include "sync/json_fields.hpp"
#include "sync/transport.hpp"

namespace velmora::sync {

using namespace json_fields;

namespace {

// Row order is a contract with read_push_confirmation: its callback receives a row's index, and
// the switch there picks the member by that number. Of these 13 rows, 0 to 11 have a case of their
// own and row 12, confirmed_at, falls to default. Moving or inserting a row without renumbering
// the cases would send a value into the wrong member. The first flag is true for event_id, which
// the writer emits unconditionally, and false for command_id, which it may leave out.
constexpr std::array<json::Field, 13> kConfirmationFields{{
    {"event_id", true, false},
    {"command_id", false, false},
    {"event_type", true, false},
    {"entity_type", true, false},
    {"entity_id", true, false},
    {"local_sequence", false, false},
    {"remote_sequence", true, false},
    {"hash", true, false},
    {"source_agent_id", false, false},
    {"kernel", false, false},
    {"event_timestamp", false, false},
    {"receipt", false, false},
    {"confirmed_at", true, false},
}};
constexpr json::Shape kConfirmationShape{"struct PushConfirmation", kConfirmationFields};

// Nine rows, so default in read_sync_state stands for row 8, pending_count. A row appended after
// it would land in default too, until pending_count gets a case 8 of its own.
constexpr std::array<json::Field, 9> kStateFields{{
    {"local_head", true, false},
    {"remote_head", true, false},
    {"remote_state_root", false, true},
    {"last_commitment_id", false, true},
    {"remote_cursor", false, true},
    {"last_acknowledged_remote_sequence", false, true},
    {"last_push", false, false},
    {"last_pull", false, false},
    {"pending_count", true, false},
}};
constexpr json::Shape kStateShape{"struct SyncState", kStateFields};

constexpr std::array<json::Field, 3> kDeadLetterFields{{
    {"event", true, false}, {"rejection", true, false}, {"rejected_at", true, false}}};
constexpr json::Shape kDeadLetterShape{"struct DeadLetter", kDeadLetterFields};

// Fourteen rows, with verified_at as row 13 in the default case. Row 12, sibling_hashes, has to be
// allowed to be absent because write_command_attestation drops an empty list.
constexpr std::array<json::Field, 14> kAttestationFields{{
    {"command_id", true, false},
    {"state_root", true, false},
    {"commitment_id", false, true},
    {"manifest_signer_id", false, true},
    {"manifest_verified_at", false, true},
    {"leaf_hash", true, false},
    {"max_remote_sequence", true, false},
    {"remote_head", true, false},
    {"remote_cursor", true, false},
    {"settled", true, false},
    {"leaf_index", true, false},
    {"total_leaves", true, false},
    {"sibling_hashes", false, true},
    {"verified_at", true, false},
}};
constexpr json::Shape kAttestationShape{"struct CommandAttestation", kAttestationFields};

// Rows 0 to 8 are in the order in which write_manifest_members emits them; row 9 is the
// verified_at that write_verified_manifest adds after them.
constexpr std::array<json::Field, 10> kManifestFields{{
    {"commitment_id", true, false},
    {"previous_commitment_id", false, true},
    {"state_root", true, false},
    {"remote_head", true, false},
    {"signer_id", true, false},
    {"signature_scheme", true, false},
    {"signer_public_key", true, false},
    {"signature", true, false},
    {"issued_at", true, false},
    {"verified_at", true, false},
}};
constexpr json::Shape kManifestShape{"struct VerifiedCommitmentManifest", kManifestFields};

}  // namespace

// Just remote_sequence and receipt come from the acknowledgement. Its event_id is not compared
// with the event's here, so the caller must already have paired the two.
PushConfirmation build_push_confirmation(const SyncEvent& event, const PushAcknowledgement& ack) {
  PushConfirmation c;
  c.event_id = event.id;
  c.command_id = event.command_id;
  c.event_type = event.event_type;
  c.entity_type = event.entity_type;
  c.entity_id = event.entity_id;
  c.local_sequence = local_sequence_of(event);
  c.remote_sequence = ack.remote_sequence;
  c.hash = event.hash;
  c.source_agent_id = event.source_agent_id;
  c.kernel = event.kernel;
  c.event_timestamp = event.timestamp;
  c.receipt = ack.receipt;
  // Taken from the local clock at each call, so two confirmations built from the same inputs can
  // compare unequal.
  c.confirmed_at = core::Timestamp::now();
  return c;
}

// Fills a local record and moves it to `out` at the very end, so a failed read leaves the caller's
// object as it was. The other struct readers here work the same way.
json::Status read_push_confirmation(json::Reader& r, PushConfirmation& out) {
  PushConfirmation c;
  // A separate flag is needed because event_timestamp is a plain Timestamp, not an optional: its
  // value alone could not tell an absent member from one that was read.
  bool has_event_timestamp = false;
  auto status = r.read_struct(kConfirmationShape, [&](std::size_t i, json::Reader& in) -> json::Status {
    switch (i) {
      case 0: return read_uuid(in, c.event_id);
      case 1: return read_optional_text(in, c.command_id);
      case 2: return read_text(in, c.event_type);
      case 3: return read_text(in, c.entity_type);
      case 4: return read_text(in, c.entity_id);
      case 5: return read_optional_u64(in, c.local_sequence);
      case 6: return read_u64(in, c.remote_sequence);
      case 7: return read_text(in, c.hash);
      case 8: return read_optional_text(in, c.source_agent_id);
      case 9: return read_optional(in, c.kernel, read_kernel_metadata);
      // Setting the flag before the read does no harm: if the timestamp is malformed, the error
      // ends the function before the flag is looked at.
      case 10: has_event_timestamp = true; return read_timestamp(in, c.event_timestamp);
      case 11: return read_optional_text(in, c.receipt);
      default: return read_timestamp(in, c.confirmed_at);
    }
  });
  // Must come before the fallback below, which is meant for a record that was read in full and
  // merely lacks its event time.
  if (!status) return status;
  // Older files carry no event time; the moment of reading is the best that is known.
  if (!has_event_timestamp) c.event_timestamp = core::Timestamp::now();
  out = std::move(c);
  return {};
}

// Absent optionals are left out rather than written as null, and reading the result leaves them
// absent again. The event_timestamp is written unconditionally, so a time that
// read_push_confirmation filled in from the clock becomes the record's stored event time at the
// next write.
void write_push_confirmation(json::Writer& w, const PushConfirmation& c) {
  w.begin_object();
  w.member("event_id", c.event_id.to_string());
  if (c.command_id) w.member("command_id", *c.command_id);
  w.member("event_type", c.event_type);
  w.member("entity_type", c.entity_type);
  w.member("entity_id", c.entity_id);
  // Tests whether a number is held, not its value, so a held 0 is written and stays distinct from
  // no number.
  if (c.local_sequence) w.member("local_sequence", *c.local_sequence);
  w.member("remote_sequence", c.remote_sequence);
  w.member("hash", c.hash);
  if (c.source_agent_id) w.member("source_agent_id", *c.source_agent_id);
  if (c.kernel) {
    w.key("kernel");
    write_kernel_metadata(w, *c.kernel);
  }
  w.key("event_timestamp");
  write_timestamp(w, c.event_timestamp);
  if (c.receipt) w.member("receipt", *c.receipt);
  w.key("confirmed_at");
  write_timestamp(w, c.confirmed_at);
  w.end_object();
}

// The local position starts with zeros and absent options, so a member that the input may omit,
// such as remote_cursor, simply keeps that start value.
json::Status read_sync_state(json::Reader& r, SyncState& out) {
  SyncState s;
  auto status = r.read_struct(kStateShape, [&s](std::size_t i, json::Reader& in) -> json::Status {
    switch (i) {
      case 0: return read_u64(in, s.local_head);
      case 1: return read_u64(in, s.remote_head);
      case 2: return read_optional_text(in, s.remote_state_root);
      case 3: return read_optional_text(in, s.last_commitment_id);
      case 4: return read_u64(in, s.remote_cursor);
      case 5: return read_optional_u64(in, s.last_acknowledged_remote_sequence);
      // The last_push and last_pull readers have to accept null as well as a timestamp, because
      // write_sync_state writes null for an absent time.
      case 6: return read_optional_timestamp(in, s.last_push);
      case 7: return read_optional_timestamp(in, s.last_pull);
      default: return read_u64(in, s.pending_count);
    }
  });
  if (!status) return status;
  out = std::move(s);
  return {};
}

// Two forms of absence are used: the root, commitment id and acknowledged sequence vanish from the
// object, while last_push and last_pull keep their key with a null value. For a fresh position the
// object therefore holds local_head, remote_head, remote_cursor and pending_count as 0, and the
// two times as null.
void write_sync_state(json::Writer& w, const SyncState& s) {
  w.begin_object();
  w.member("local_head", s.local_head);
  w.member("remote_head", s.remote_head);
  if (s.remote_state_root) w.member("remote_state_root", *s.remote_state_root);
  if (s.last_commitment_id) w.member("last_commitment_id", *s.last_commitment_id);
  w.member("remote_cursor", s.remote_cursor);
  if (s.last_acknowledged_remote_sequence)
    w.member("last_acknowledged_remote_sequence", *s.last_acknowledged_remote_sequence);
  w.key("last_push");
  if (s.last_push) write_timestamp(w, *s.last_push); else w.null();
  w.key("last_pull");
  if (s.last_pull) write_timestamp(w, *s.last_pull); else w.null();
  w.member("pending_count", s.pending_count);
  w.end_object();
}

// The nested event and rejection are parsed by their own readers, and an error from either one
// ends this read and is returned unchanged.
json::Status read_dead_letter(json::Reader& r, DeadLetter& out) {
  DeadLetter d;
  auto status = r.read_struct(kDeadLetterShape, [&d](std::size_t i, json::Reader& in) -> json::Status {
    switch (i) {
      case 0: return read_sync_event(in, d.event);
      case 1: return read_push_rejection(in, d.rejection);
      default: return read_timestamp(in, d.rejected_at);
    }
  });
  if (!status) return status;
  out = std::move(d);
  return {};
}

void write_dead_letter(json::Writer& w, const DeadLetter& d) {
  w.begin_object();
  // Nested values need the key written first, since write_sync_event and write_push_rejection emit
  // only the value that belongs to it.
  w.key("event");
  write_sync_event(w, d.event);
  w.key("rejection");
  write_push_rejection(w, d.rejection);
  w.key("rejected_at");
  write_timestamp(w, d.rejected_at);
  w.end_object();
}

// Reads form only: no relation between members is checked, for example whether leaf_index is below
// total_leaves.
json::Status read_command_attestation(json::Reader& r, CommandAttestation& out) {
  CommandAttestation a;
  auto status = r.read_struct(kAttestationShape, [&a](std::size_t i, json::Reader& in) -> json::Status {
    switch (i) {
      case 0: return read_text(in, a.command_id);
      case 1: return read_text(in, a.state_root);
      case 2: return read_optional_text(in, a.commitment_id);
      case 3: return read_optional_text(in, a.manifest_signer_id);
      case 4: return read_optional_timestamp(in, a.manifest_verified_at);
      case 5: return read_text(in, a.leaf_hash);
      case 6: return read_u64(in, a.max_remote_sequence);
      case 7: return read_u64(in, a.remote_head);
      case 8: return read_u64(in, a.remote_cursor);
      case 9: return read_bool(in, a.settled);
      case 10: return read_u32(in, a.leaf_index);
      case 11: return read_u32(in, a.total_leaves);
      // read_list clears its target before filling it and stops at the first element that is not a
      // text. If the member is missing, the vector keeps its empty start value.
      case 12: return read_list(in, a.sibling_hashes, read_text);
      default: return read_timestamp(in, a.verified_at);
    }
  });
  if (!status) return status;
  out = std::move(a);
  return {};
}

void write_command_attestation(json::Writer& w, const CommandAttestation& a) {
  w.begin_object();
  w.member("command_id", a.command_id);
  w.member("state_root", a.state_root);
  if (a.commitment_id) w.member("commitment_id", *a.commitment_id);
  if (a.manifest_signer_id) w.member("manifest_signer_id", *a.manifest_signer_id);
  if (a.manifest_verified_at) {
    w.key("manifest_verified_at");
    write_timestamp(w, *a.manifest_verified_at);
  }
  w.member("leaf_hash", a.leaf_hash);
  w.member("max_remote_sequence", a.max_remote_sequence);
  w.member("remote_head", a.remote_head);
  w.member("remote_cursor", a.remote_cursor);
  w.member("settled", a.settled);
  w.member("leaf_index", a.leaf_index);
  w.member("total_leaves", a.total_leaves);
  // An empty list and a missing one are thus the same in the JSON, and both come back as an empty
  // vector.
  if (!a.sibling_hashes.empty()) {
    w.key("sibling_hashes");
    write_list(w, a.sibling_hashes, [](json::Writer& ww, const std::string& h) { ww.string(h); });
  }
  w.key("verified_at");
  write_timestamp(w, a.verified_at);
  w.end_object();
}

// The signature is not verified again on reading; the record is restored as text, number and time
// values just as stored.
json::Status read_verified_manifest(json::Reader& r, VerifiedCommitmentManifest& out) {
  VerifiedCommitmentManifest m;
  auto status = r.read_struct(kManifestShape, [&m](std::size_t i, json::Reader& in) -> json::Status {
    switch (i) {
      case 0: return read_text(in, m.commitment_id);
      case 1: return read_optional_text(in, m.previous_commitment_id);
      case 2: return read_text(in, m.state_root);
      case 3: return read_u64(in, m.remote_head);
      case 4: return read_text(in, m.signer_id);
      case 5: return read_text(in, m.signature_scheme);
      case 6: return read_text(in, m.signer_public_key);
      case 7: return read_text(in, m.signature);
      case 8: return read_timestamp(in, m.issued_at);
      default: return read_timestamp(in, m.verified_at);
    }
  });
  if (!status) return status;
  out = std::move(m);
  return {};
}

namespace {
// This overload pair lets one template serve both manifest types: a plain std::string is written
// unconditionally, an optional one only when held. A plain string matches this overload exactly,
// so it is never converted to an optional first.
void put_key_text(json::Writer& w, std::string_view name, const std::string& text) { w.member(name, text); }
void put_key_text(json::Writer& w, std::string_view name, const std::optional<std::string>& text) {
  if (text) w.member(name, *text);
}
// The members a claimed manifest and a verified one share, in their order; a verified one
// always has its key and signature, a claimed one may lack them.
template <class M>
void write_manifest_members(json::Writer& w, const M& m) {
  // No begin_object or end_object here: the callers own the braces, which lets
  // write_verified_manifest add a further member before closing.
  w.member("commitment_id", m.commitment_id);
  if (m.previous_commitment_id) w.member("previous_commitment_id", *m.previous_commitment_id);
  w.member("state_root", m.state_root);
  w.member("remote_head", m.remote_head);
  w.member("signer_id", m.signer_id);
  w.member("signature_scheme", m.signature_scheme);
  put_key_text(w, "signer_public_key", m.signer_public_key);
  put_key_text(w, "signature", m.signature);
  w.key("issued_at");
  write_timestamp(w, m.issued_at);
}
}  // namespace

// The verification time comes after the shared members and is the one member that a claimed
// manifest does not have.
void write_verified_manifest(json::Writer& w, const VerifiedCommitmentManifest& m) {
  w.begin_object();
  write_manifest_members(w, m);
  w.key("verified_at");
  write_timestamp(w, m.verified_at);
  w.end_object();
}

void write_commitment_manifest(json::Writer& w, const CommitmentManifest& m) {
  w.begin_object();
  write_manifest_members(w, m);
  w.end_object();
}

// The keys are signer ids and not known in advance, so there is no field table; the loop takes
// whatever keys the object has. An empty object gives an empty map, and an error at any point
// leaves `out` unchanged.
json::Status read_signer_pins(json::Reader& r, SignerPins& out) {
  SignerPins pins;
  if (auto s = r.begin_object("a map"); !s) return s;
  std::string key;
  for (;;) {
    // Carries three outcomes: an error, true with `key` filled in, or false at the end of the
    // object. The error has to be tested first, because dereferencing a failed result is
    // undefined.
    auto more = r.next_key(key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    std::string value;
    if (auto s = r.read_string(value, "a string"); !s) return s;
    // Assignment through operator[] overwrites, so {"a":"k1","a":"k2"} yields a single pin, a to
    // k2; an emplace would have kept k1.
    pins[key] = std::move(value);
  }
  if (auto s = r.end_object(); !s) return s;
  out = std::move(pins);
  return {};
}

void write_signer_pins(json::Writer& w, const SignerPins& pins) {
  w.begin_object();
  // The map iterates in key order, so equal pins give the same text whatever order they were added
  // in.
  for (const auto& [signer, key] : pins) w.member(signer, key);
  w.end_object();
}

}  // namespace velmora::sync
