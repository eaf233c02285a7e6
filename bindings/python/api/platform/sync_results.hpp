// The data records of the eleven sync result classes, each holding its values in the forms
// Python sees, and their conversions from the engine's records. Not the classes' declarations
// (sync_results.cpp) nor `SyncRuntime` (sync.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/class_list.hpp"
#include "frame/python.hpp"
#include "sync/runtime.hpp"
#include "sync/status.hpp"

namespace velmora::py::api {

// Plain value structs stand between the engine's sync records and Python. The converters declared
// at the end read an engine record by const reference and return a struct that owns its strings
// and lists, so a result holds no reference into the record it came from. Larger results nest the
// smaller ones by value, which gives an event or a rejection the same shape wherever it appears
// and requires the nested struct to be defined first. Each struct's static py_class() gives the
// class definition that belongs to it, so code that has only the C++ type can find it.
struct SyncEventData {
    std::string id;
    std::uint64_t sequence = 0;
    std::string sequence_authority;
    std::optional<std::uint64_t> canonical_sequence;
    std::optional<std::uint64_t> local_sequence;
    std::string event_type;
    std::string entity_type;
    std::string entity_id;
    std::string payload_json;
    std::string hash;
    std::optional<std::string> signature;
    std::optional<std::string> command_id;
    std::optional<std::uint64_t> base_version;
    std::optional<std::string> source_agent_id;
    std::optional<std::uint32_t> agent_key_id;
    std::string timestamp;
    static const ClassDef& py_class() { return sync_event_class(); }
};

// The backlog figures here are plain counts; the entries behind them travel in SyncSnapshotData.
// An optional member keeps "no value" apart from zero: an empty next_pull_cursor is not the same
// as a cursor of 0.
struct SyncStatusData {
    bool initialized = false;
    std::uint64_t local_head = 0;
    std::uint64_t remote_head = 0;
    std::optional<std::string> remote_state_root;
    std::optional<std::string> last_commitment_id;
    std::uint64_t remote_cursor = 0;
    std::optional<std::uint64_t> next_pull_cursor;
    std::optional<std::uint64_t> last_acknowledged_remote_sequence;
    std::uint64_t pending = 0;
    std::uint64_t dead_letters = 0;
    std::uint64_t retained_confirmations = 0;
    std::uint64_t lag = 0;
    bool caught_up = false;
    std::optional<std::string> last_push;
    std::optional<std::string> last_pull;
    std::uint64_t buffered_events = 0;
    static const ClassDef& py_class() { return sync_status_class(); }
};

struct SyncRemoteHeadData {
    std::uint64_t remote_head = 0;
    std::optional<std::string> state_root;
    std::optional<std::string> last_commitment_id;
    static const ClassDef& py_class() { return sync_remote_head_class(); }
};

struct SyncAcknowledgementData {
    std::string event_id;
    std::uint64_t remote_sequence = 0;
    std::optional<std::string> receipt;
    static const ClassDef& py_class() { return sync_acknowledgement_class(); }
};

struct SyncRejectionData {
    std::string event_id;
    std::optional<std::string> code;
    std::optional<std::string> reason;
    // Has three states: empty, true and false. Testing the optional itself only asks whether a
    // value is present, so a present false still tests as true; read the inner value to learn the
    // answer.
    std::optional<bool> retryable;
    static const ClassDef& py_class() { return sync_rejection_class(); }
};

// accepted is a number of its own, not derived here from the size of acknowledgements, so code
// that fills this struct must set both.
struct SyncPushResultData {
    std::uint64_t accepted = 0;
    std::uint64_t remote_head = 0;
    std::optional<std::uint64_t> acknowledged_head;
    std::vector<SyncAcknowledgementData> acknowledgements;
    std::vector<SyncRejectionData> rejections;
    static const ClassDef& py_class() { return sync_push_result_class(); }
};

struct SyncConfirmationData {
    std::string event_id;
    std::optional<std::string> command_id;
    std::string event_type;
    std::string entity_type;
    std::string entity_id;
    std::optional<std::uint64_t> local_sequence;
    std::uint64_t remote_sequence = 0;
    std::string hash;
    std::optional<std::string> receipt;
    std::string confirmed_at;
    static const ClassDef& py_class() { return sync_confirmation_class(); }
};

// The event's id is held twice, as event.id and as rejection.event_id. Nothing in the struct keeps
// the two equal; whoever fills it must take both from the same dead letter.
struct SyncDeadLetterData {
    SyncEventData event;
    SyncRejectionData rejection;
    std::string rejected_at;
    static const ClassDef& py_class() { return sync_dead_letter_class(); }
};

struct SyncPullResultData {
    std::vector<SyncEventData> events;
    std::uint64_t remote_head = 0;
    bool has_more = false;
    static const ClassDef& py_class() { return sync_pull_result_class(); }
};

// Combines the counts in status with the lists themselves. dead_letters and buffered_events are
// vectors here but numbers inside status, so the same member name has a different type at each
// level.
struct SyncSnapshotData {
    SyncStatusData status;
    std::vector<SyncConfirmationData> confirmations;
    std::vector<SyncDeadLetterData> dead_letters;
    std::vector<SyncEventData> buffered_events;
    static const ClassDef& py_class() { return sync_snapshot_class(); }
};

struct SyncFullSyncResultData {
    SyncPushResultData push;
    SyncPullResultData pull;
    static const ClassDef& py_class() { return sync_full_sync_result_class(); }
};

// Test-only, for the frame probe: an internal fault inside the runtime lock of `runtime`, which
// leaves that lock poisoned and travels on as the internal fault. False, with TypeError set,
// when `runtime` is no SyncRuntime.
bool fault_inside_sync_runtime_lock(PyObject* runtime);

// The source is const, so its strings cannot be moved out and the engine's record stays whole
// after the conversion.
SyncEventData sync_event_to_py(const sync::SyncEvent& e);
std::vector<SyncEventData> sync_events_to_py(const std::vector<sync::SyncEvent>& events);
SyncStatusData sync_status_to_py(const sync::SyncStatus& s);
SyncRejectionData rejection_to_py(const sync::PushRejection& r);
SyncPushResultData push_result_to_py(const sync::PushResult& r);
SyncPullResultData pull_result_to_py(const sync::PullResult& r);
SyncConfirmationData confirmation_to_py(const sync::PushConfirmation& c);
std::vector<SyncConfirmationData> confirmations_to_py(const std::vector<sync::PushConfirmation>& list);
SyncDeadLetterData dead_letter_to_py(const sync::DeadLetter& d);
std::vector<SyncDeadLetterData> dead_letters_to_py(const std::vector<sync::DeadLetter>& list);

}  // namespace velmora::py::api
