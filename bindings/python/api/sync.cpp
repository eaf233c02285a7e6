// The Python classes of sync runtime and its eleven result classes: `SyncRuntime`, `SyncEvent`, `SyncStatus`, `SyncRemoteHead`, `SyncAcknowledgement`, `SyncRejection`, `SyncPushResult`, `SyncConfirmation`, `SyncDeadLetter`, `SyncPullResult`, `SyncSnapshot` and `SyncFullSyncResult`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

// Defines the Python classes for the sync runtime and the results around it. Every class here is
// built with `NoData`, the runtime included, and `Commerce` has no property for it, so this group
// stands apart from the state that the API classes share. Each accessor keeps its definition in a
// static that is filled on the first call and returned by reference afterwards.
const ClassDef& sync_runtime_class() {
    // The adjacent literals join into one text, so line breaks come only from the written `\n`;
    // the literal holding nothing else makes the blank line between the two paragraphs.
    static const ClassDef def = ClassBuilder<NoData>("SyncRuntime",
        "Sync runtime for pushing local events to a remote sequencer and pulling\n"
        "canonical remote events back into the local buffer.\n"
        "\n"
        "Construct from a serialized `SyncRuntimeConfig` JSON document, or use\n"
        "`from_file` / `from_env` for file and environment-backed config loading.")
        .text_signature("(config_json)")
        .build();
    return def;
}

const ClassDef& sync_event_class() {
    // The builder is given a name alone here, as the text argument is optional; the other result
    // classes below do the same.
    static const ClassDef def = ClassBuilder<NoData>("SyncEvent")
        .build();
    return def;
}

const ClassDef& sync_status_class() {
    static const ClassDef def = ClassBuilder<NoData>("SyncStatus")
        .build();
    return def;
}

const ClassDef& sync_remote_head_class() {
    static const ClassDef def = ClassBuilder<NoData>("SyncRemoteHead")
        .build();
    return def;
}

const ClassDef& sync_acknowledgement_class() {
    static const ClassDef def = ClassBuilder<NoData>("SyncAcknowledgement")
        .build();
    return def;
}

const ClassDef& sync_rejection_class() {
    static const ClassDef def = ClassBuilder<NoData>("SyncRejection")
        .build();
    return def;
}

const ClassDef& sync_push_result_class() {
    static const ClassDef def = ClassBuilder<NoData>("SyncPushResult")
        .build();
    return def;
}

const ClassDef& sync_confirmation_class() {
    static const ClassDef def = ClassBuilder<NoData>("SyncConfirmation")
        .build();
    return def;
}

const ClassDef& sync_dead_letter_class() {
    static const ClassDef def = ClassBuilder<NoData>("SyncDeadLetter")
        .build();
    return def;
}

const ClassDef& sync_pull_result_class() {
    static const ClassDef def = ClassBuilder<NoData>("SyncPullResult")
        .build();
    return def;
}

const ClassDef& sync_snapshot_class() {
    static const ClassDef def = ClassBuilder<NoData>("SyncSnapshot")
        .build();
    return def;
}

const ClassDef& sync_full_sync_result_class() {
    // If building throws, the static stays uninitialized and the next call runs the chain again,
    // so a failed first call leaves no half-made definition behind.
    static const ClassDef def = ClassBuilder<NoData>("SyncFullSyncResult")
        .build();
    return def;
}

}  // namespace velmora::py::api
