// The eleven read-only sync result classes, their reprs, and the conversions into their data.
#include "api/platform/sync_results.hpp"

#include <algorithm>

#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

// Flattens one engine event into plain data for the Python class. The id, payload and timestamp
// become text, and most other members are copied under the same name. Two values are derived:
// canonical_sequence from the authority and the number, and local_sequence by the sync library.
// Lists of events and dead letters both pass through here, so a change shows up in each.
SyncEventData sync_event_to_py(const sync::SyncEvent& e) {
    // True for canonical_remote alone; any other authority leaves canonical_sequence unassigned
    // below.
    const bool remote = e.sequence_authority == sync::SequenceAuthority::canonical_remote;
    SyncEventData d;
    d.id = uuid_text(e.id);
    d.sequence = e.sequence;
    d.sequence_authority = std::string(sync::sequence_authority_text(e.sequence_authority));
    // A sequence of 0 counts as no canonical number yet. A canonical_remote event with sequence 7
    // gets canonical_sequence 7; with sequence 0, or under another authority, the field keeps its
    // default while the raw sequence is still reported above.
    if (remote && e.sequence != 0) d.canonical_sequence = e.sequence;
    d.local_sequence = sync::local_sequence_of(e);
    d.event_type = e.event_type;
    d.entity_type = e.entity_type;
    d.entity_id = e.entity_id;
    // The payload crosses as JSON text, so a Python caller has to parse it to reach its members.
    d.payload_json = json_to_text(e.payload);
    d.hash = e.hash;
    d.signature = e.signature;
    d.command_id = e.command_id;
    d.base_version = e.base_version;
    d.source_agent_id = e.source_agent_id;
    d.agent_key_id = e.agent_key_id;
    d.timestamp = timestamp_to_rfc3339_text(e.timestamp);
    return d;
}

// Converts one for one in the given order; an empty input gives an empty vector.
std::vector<SyncEventData> sync_events_to_py(const std::vector<sync::SyncEvent>& events) {
    std::vector<SyncEventData> out;
    out.reserve(events.size());
    for (const sync::SyncEvent& e : events) out.push_back(sync_event_to_py(e));
    return out;
}

SyncStatusData sync_status_to_py(const sync::SyncStatus& s) {
    // Values are matched by position, not by name, so this order must follow the declaration of
    // SyncStatusData. Swapping neighbours of the same type would still compile and would show one
    // figure under the other's name.
    return SyncStatusData{s.initialized,
                          s.local_head,
                          s.remote_head,
                          s.remote_state_root,
                          s.last_commitment_id,
                          s.remote_cursor,
                          s.next_pull_cursor,
                          s.last_acknowledged_remote_sequence,
                          s.pending,
                          s.dead_letters,
                          s.retained_confirmations,
                          s.lag,
                          s.caught_up,
                          timestamp_to_rfc3339_text(s.last_push),
                          timestamp_to_rfc3339_text(s.last_pull),
                          s.buffered_events};
}

// Shared by push results and dead letters, so a rejection looks the same in both.
SyncRejectionData rejection_to_py(const sync::PushRejection& r) {
    return SyncRejectionData{uuid_text(r.event_id), r.code, r.reason, r.retryable};
}

// Copies accepted and remote_head as reported, without checking them against the two lists. One
// result can carry acknowledgements and rejections together, each list keeping its source order.
SyncPushResultData push_result_to_py(const sync::PushResult& r) {
    SyncPushResultData d;
    d.accepted = r.accepted;
    d.remote_head = r.remote_head;
    for (const sync::PushAcknowledgement& a : r.acknowledgements) {
        d.acknowledgements.push_back(SyncAcknowledgementData{uuid_text(a.event_id), a.remote_sequence, a.receipt});
        // Keeps a running maximum, so acknowledgements need not arrive sorted. Remote sequences 5,
        // 9, 7 give 5, then 9, then 9. With no acknowledgements the loop never runs and the field
        // stays unset, which differs from a head of 0.
        d.acknowledged_head = std::max(d.acknowledged_head.value_or(0), a.remote_sequence);
    }
    for (const sync::PushRejection& x : r.rejections) d.rejections.push_back(rejection_to_py(x));
    return d;
}

SyncPullResultData pull_result_to_py(const sync::PullResult& r) {
    return SyncPullResultData{sync_events_to_py(r.events), r.remote_head, r.has_more};
}

SyncConfirmationData confirmation_to_py(const sync::PushConfirmation& c) {
    // Also filled by position. The layout puts several values on a row, so read left to right,
    // then down, when comparing it with the member order of SyncConfirmationData.
    return SyncConfirmationData{uuid_text(c.event_id), c.command_id,     c.event_type, c.entity_type,
                                c.entity_id,           c.local_sequence, c.remote_sequence,
                                c.hash,                c.receipt,        timestamp_to_rfc3339_text(c.confirmed_at)};
}

std::vector<SyncConfirmationData> confirmations_to_py(const std::vector<sync::PushConfirmation>& list) {
    std::vector<SyncConfirmationData> out;
    out.reserve(list.size());
    for (const auto& c : list) out.push_back(confirmation_to_py(c));
    return out;
}

// Nests the complete event beside the rejection that stopped it. The event's id and the
// rejection's event_id are converted from their own sources and are not compared here.
SyncDeadLetterData dead_letter_to_py(const sync::DeadLetter& d) {
    return SyncDeadLetterData{sync_event_to_py(d.event), rejection_to_py(d.rejection),
                              timestamp_to_rfc3339_text(d.rejected_at)};
}

std::vector<SyncDeadLetterData> dead_letters_to_py(const std::vector<sync::DeadLetter>& list) {
    std::vector<SyncDeadLetterData> out;
    out.reserve(list.size());
    for (const auto& d : list) out.push_back(dead_letter_to_py(d));
    return out;
}

namespace {

// Texts inserted as they are, without escaping.
std::string sync_event_repr(const SyncEventData& e) {
    // Shows the sequence without its authority, so two events with the same number under different
    // authorities can print alike.
    return "SyncEvent(event_type='" + e.event_type + "', entity_type='" + e.entity_type + "', entity_id='" +
           e.entity_id + "', sequence=" + std::to_string(e.sequence) + ")";
}

std::string sync_status_repr(const SyncStatusData& s) {
    // Prints four numbers as stored, for example SyncStatus(local_head=12, remote_head=10,
    // pending=2, lag=0); lag is not worked out from the heads here.
    return "SyncStatus(local_head=" + std::to_string(s.local_head) + ", remote_head=" + std::to_string(s.remote_head) +
           ", pending=" + std::to_string(s.pending) + ", lag=" + std::to_string(s.lag) + ")";
}

}  // namespace

const ClassDef& sync_event_class() {
    using D = SyncEventData;
    // The function-local static is built on the first call, and C++ makes that initialisation safe
    // when threads race. Later calls return the same object. If building throws, the next call
    // tries again. The other class functions below follow the same pattern.
    static const ClassDef def = ClassBuilder<D>("SyncEvent")
        .field<&D::id>("id")
        .field<&D::sequence>("sequence")
        .field<&D::sequence_authority>("sequence_authority")
        .field<&D::canonical_sequence>("canonical_sequence")
        .field<&D::local_sequence>("local_sequence")
        .field<&D::event_type>("event_type")
        .field<&D::entity_type>("entity_type")
        .field<&D::entity_id>("entity_id")
        .field<&D::payload_json>("payload_json")
        .field<&D::hash>("hash")
        .field<&D::signature>("signature")
        .field<&D::command_id>("command_id")
        .field<&D::base_version>("base_version")
        .field<&D::source_agent_id>("source_agent_id")
        .field<&D::agent_key_id>("agent_key_id")
        .field<&D::timestamp>("timestamp")
        .repr<&sync_event_repr>()
        .build();
    return def;
}

const ClassDef& sync_status_class() {
    using D = SyncStatusData;
    // Each name is tied to its member by pointer, so the pairing here does not depend on order,
    // unlike the positional fill in sync_status_to_py. A renamed string changes what Python sees,
    // while the C++ member stays as it is.
    static const ClassDef def = ClassBuilder<D>("SyncStatus")
        .field<&D::initialized>("initialized")
        .field<&D::local_head>("local_head")
        .field<&D::remote_head>("remote_head")
        .field<&D::remote_state_root>("remote_state_root")
        .field<&D::last_commitment_id>("last_commitment_id")
        .field<&D::remote_cursor>("remote_cursor")
        .field<&D::next_pull_cursor>("next_pull_cursor")
        .field<&D::last_acknowledged_remote_sequence>("last_acknowledged_remote_sequence")
        .field<&D::pending>("pending")
        .field<&D::dead_letters>("dead_letters")
        .field<&D::retained_confirmations>("retained_confirmations")
        .field<&D::lag>("lag")
        .field<&D::caught_up>("caught_up")
        .field<&D::last_push>("last_push")
        .field<&D::last_pull>("last_pull")
        .field<&D::buffered_events>("buffered_events")
        .repr<&sync_status_repr>()
        .build();
    return def;
}

const ClassDef& sync_remote_head_class() {
    using D = SyncRemoteHeadData;
    static const ClassDef def = ClassBuilder<D>("SyncRemoteHead")
        .field<&D::remote_head>("remote_head")
        .field<&D::state_root>("state_root")
        .field<&D::last_commitment_id>("last_commitment_id")
        .build();
    return def;
}

const ClassDef& sync_acknowledgement_class() {
    using D = SyncAcknowledgementData;
    // Instances reach Python inside a push result, whose converter fills this data directly in its
    // loop.
    static const ClassDef def = ClassBuilder<D>("SyncAcknowledgement")
        .field<&D::event_id>("event_id")
        .field<&D::remote_sequence>("remote_sequence")
        .field<&D::receipt>("receipt")
        .build();
    return def;
}

const ClassDef& sync_rejection_class() {
    using D = SyncRejectionData;
    static const ClassDef def = ClassBuilder<D>("SyncRejection")
        .field<&D::event_id>("event_id")
        .field<&D::code>("code")
        .field<&D::reason>("reason")
        .field<&D::retryable>("retryable")
        .build();
    return def;
}

const ClassDef& sync_push_result_class() {
    using D = SyncPushResultData;
    // remote_head is the reported value, while acknowledged_head is the maximum computed in
    // push_result_to_py, so the two may differ.
    static const ClassDef def = ClassBuilder<D>("SyncPushResult")
        .field<&D::accepted>("accepted")
        .field<&D::remote_head>("remote_head")
        .field<&D::acknowledged_head>("acknowledged_head")
        .field<&D::acknowledgements>("acknowledgements")
        .field<&D::rejections>("rejections")
        .build();
    return def;
}

const ClassDef& sync_confirmation_class() {
    using D = SyncConfirmationData;
    static const ClassDef def = ClassBuilder<D>("SyncConfirmation")
        .field<&D::event_id>("event_id")
        .field<&D::command_id>("command_id")
        .field<&D::event_type>("event_type")
        .field<&D::entity_type>("entity_type")
        .field<&D::entity_id>("entity_id")
        .field<&D::local_sequence>("local_sequence")
        .field<&D::remote_sequence>("remote_sequence")
        .field<&D::hash>("hash")
        .field<&D::receipt>("receipt")
        .field<&D::confirmed_at>("confirmed_at")
        .build();
    return def;
}

const ClassDef& sync_dead_letter_class() {
    using D = SyncDeadLetterData;
    // The event and rejection fields hold nested data, which relies on SyncEvent and SyncRejection
    // being convertible too.
    static const ClassDef def = ClassBuilder<D>("SyncDeadLetter")
        .field<&D::event>("event")
        .field<&D::rejection>("rejection")
        .field<&D::rejected_at>("rejected_at")
        .build();
    return def;
}

const ClassDef& sync_pull_result_class() {
    using D = SyncPullResultData;
    // has_more is passed through unchanged from the pull, so an empty events list does not by
    // itself say that nothing is left.
    static const ClassDef def = ClassBuilder<D>("SyncPullResult")
        .field<&D::events>("events")
        .field<&D::remote_head>("remote_head")
        .field<&D::has_more>("has_more")
        .build();
    return def;
}

const ClassDef& sync_snapshot_class() {
    using D = SyncSnapshotData;
    // Some names here, dead_letters and buffered_events, also exist on SyncStatus; they are
    // separate members, and nothing here keeps them in step.
    static const ClassDef def = ClassBuilder<D>("SyncSnapshot")
        .field<&D::status>("status")
        .field<&D::confirmations>("confirmations")
        .field<&D::dead_letters>("dead_letters")
        .field<&D::buffered_events>("buffered_events")
        .build();
    return def;
}

const ClassDef& sync_full_sync_result_class() {
    using D = SyncFullSyncResultData;
    // Keeps the push and pull halves apart, with no merged totals at this level.
    static const ClassDef def = ClassBuilder<D>("SyncFullSyncResult")
        .field<&D::push>("push")
        .field<&D::pull>("pull")
        .build();
    return def;
}

}  // namespace velmora::py::api
