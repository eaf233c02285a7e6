// The Python classes of the activity log: `ActivityLogs` with its five methods and the snapshot
// `ActivityLogEntry`. Metadata crosses as JSON text, written back compact with sorted keys. Not
// the storage (db/repos/platform/activity_logs).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/platform/activity_log.hpp"
#include "db/backend.hpp"
#include "db/repos/platform/activity_logs.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Holds one log entry as plain text, detached from the core entry it was built from. Ids, actor
// kind, metadata and time are already strings here, so reading a field needs no further
// conversion; only `actor` can be empty.
struct ActivityLogEntryData {
    std::string id;
    std::string subject_type;
    std::string subject_id;
    std::string action;
    std::string summary;
    std::string actor_kind;
    std::optional<std::string> actor;
    std::string metadata;
    std::string created_at;
    // Ties the struct to its Python class by type. The function it calls is defined below the
    // unnamed namespace, because it needs external linkage.
    static const ClassDef& py_class() { return activity_log_entry_class(); }
};

// One constant feeds both `is_supported` and the `require` checks, so what Python is told and what
// the calls enforce can't drift apart.
constexpr db::BackendCapability kCapability = db::BackendCapability::ActivityLogs;

// Takes the entry by value so its strings can be moved out instead of copied; callers pass an
// rvalue and must not read the entry afterwards. The initializers have to follow the member order
// of the struct.
ActivityLogEntryData activity_log_entry_to_py(core::ActivityLogEntry e) {
    return ActivityLogEntryData{.id = uuid_text(e.id),
                                .subject_type = std::move(e.subject_type),
                                .subject_id = uuid_text(e.subject_id),
                                .action = std::move(e.action),
                                .summary = std::move(e.summary),
                                .actor_kind = std::string(core::actor_kind_text(e.actor_kind)),
                                .actor = std::move(e.actor),
                                .metadata = json_to_text(e.metadata),
                                .created_at = timestamp_to_rfc3339_text(e.created_at)};
}

// Keeps the order of the rows, which carries the repository's sorting through to Python. No rows
// gives an empty list, not an error.
std::vector<ActivityLogEntryData> activity_log_entries_to_list(std::vector<core::ActivityLogEntry> rows) {
    std::vector<ActivityLogEntryData> out;
    out.reserve(rows.size());
    for (core::ActivityLogEntry& e : rows) out.push_back(activity_log_entry_to_py(std::move(e)));
    return out;
}

// Separates three cases: absent text succeeds with an empty optional, known text gives its kind,
// and unknown text is a value error quoting the input. The caller decides what absence means:
// `record` falls back to a default, `list` applies no actor filter.
Outcome<std::optional<core::ActorKind>> parse_optional_actor_kind(const std::optional<std::string>& text) {
    if (!text) return std::optional<core::ActorKind>();
    const auto kind = core::parse_actor_kind(*text);
    if (!kind) return raise_value_error("Invalid actor kind: " + *text);
    return kind;
}

// Answers with a plain bool and can't fail, so callers can probe for the feature before using
// methods that would otherwise return an error.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// The actor kind, then the metadata, then the subject id: the first fault of these is reported.
Outcome<ActivityLogEntryData> record(Facade& f, std::string subject_type, std::string subject_id, std::string action,
                                     std::string summary, std::optional<std::string> actor_kind,
                                     std::optional<std::string> actor, std::optional<std::string> metadata) {
    // Only the fields that need no parsing are set here. The subject id, actor kind and metadata
    // follow one by one, since each of them can end the call with an error.
    core::CreateActivityLog input{.subject_type = std::move(subject_type),
                                  .action = std::move(action),
                                  .summary = std::move(summary),
                                  .actor = std::move(actor)};
    VELMORA_PY_TRY(const std::optional<core::ActorKind> kind, parse_optional_actor_kind(actor_kind));
    // An omitted kind becomes `User`. With `actor_kind=None` the entry is logged as a user action;
    // "system" would keep its own parsed kind.
    input.actor_kind = kind.value_or(core::ActorKind::User);
    // Without metadata the field keeps the default of `CreateActivityLog`. Given text must parse
    // as JSON, and its keys are sorted at this point, before storage.
    if (metadata) {
        VELMORA_PY_TRY(input.metadata, parse_json_arg("metadata", *metadata, core::json::Keys::sorted));
    }
    // Parsed last of the arguments: if both the metadata and the subject id are malformed, the
    // caller hears about the metadata.
    VELMORA_PY_TRY(input.subject_id, parse_uuid_arg_detailed("subject_id", subject_id));
    // Checked after the arguments, so bad input is reported even on a backend without activity
    // logs, and before `activity_logs()` is used.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    // The result is built from the entry the repository returns, not from `input`, so it includes
    // the id and creation time.
    VELMORA_PY_TRY(core::ActivityLogEntry e, f.backend().activity_logs()->record(input));
    return activity_log_entry_to_py(std::move(e));
}

// Tells a malformed id from an unknown one: the first is an error, the second a successful call
// with an empty result.
Outcome<std::optional<ActivityLogEntryData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(const core::Uuid entry_id, parse_uuid_arg_detailed("activity_log", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::ActivityLogEntry> e, f.backend().activity_logs()->get(entry_id));
    if (!e) return std::optional<ActivityLogEntryData>();
    return std::optional<ActivityLogEntryData>(activity_log_entry_to_py(std::move(*e)));
}

// Every filter is optional. `limit` and `offset` are handed on as given, with no default page size
// or upper bound applied here.
Outcome<std::vector<ActivityLogEntryData>> list(Facade& f, std::optional<std::string> subject_type,
                                                std::optional<std::string> subject_id,
                                                std::optional<std::string> action,
                                                std::optional<std::string> actor_kind,
                                                std::optional<std::uint32_t> limit,
                                                std::optional<std::uint32_t> offset) {
    // Takes the filters that can't fail. The text of `subject_type` and `action` isn't checked
    // against any known set.
    core::ActivityLogFilter filter{
        .subject_type = std::move(subject_type), .action = std::move(action), .limit = limit, .offset = offset};
    // The subject id comes before the actor kind here, the reverse of `record`, so a call with
    // both wrong reports the subject id.
    VELMORA_PY_TRY(filter.subject_id, parse_optional_uuid_arg("subject_id", subject_id));
    VELMORA_PY_TRY(filter.actor_kind, parse_optional_actor_kind(actor_kind));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::ActivityLogEntry> rows, f.backend().activity_logs()->list(filter));
    return activity_log_entries_to_list(std::move(rows));
}

// Unlike `list`, both parts of the subject are required and there is no limit or offset, so the
// result can grow with the age of the subject.
Outcome<std::vector<ActivityLogEntryData>> history_for_subject(Facade& f, std::string subject_type,
                                                               std::string subject_id) {
    VELMORA_PY_TRY(const core::Uuid subject, parse_uuid_arg_detailed("subject_id", subject_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::ActivityLogEntry> rows,
                   f.backend().activity_logs()->history_for_subject(subject_type, subject));
    return activity_log_entries_to_list(std::move(rows));
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. Each `params` list must match the order of the C++ parameters after `Facade&`, with
// "=None" on the optional ones. `is_supported` has no error prefix because it returns no
// `Outcome`.
const ClassDef& activity_logs_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("ActivityLogs",
                               "Activity log operations. Metadata crosses as a JSON string, enums as\n"
                               "snake_case strings, timestamps as RFC3339 strings.")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the activity-logs backend is available on this engine build."})
            .method<&record>({.name = "record",
                              .params = {"subject_type", "subject_id", "action", "summary", "actor_kind=None",
                                         "actor=None", "metadata=None"},
                              .error = "Failed to record activity: ",
                              .doc = "Record an activity log entry.\n\n"
                                     "`actor_kind` is one of user, system, integration, agent (default user)."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get activity log entry: ",
                           .doc = "Get an activity log entry by ID."})
            .method<&list>({.name = "list",
                            .params = {"subject_type=None", "subject_id=None", "action=None", "actor_kind=None",
                                       "limit=None", "offset=None"},
                            .error = "Failed to list activity logs: ",
                            .doc = "List activity log entries, most recent first."})
            .method<&history_for_subject>({.name = "history_for_subject", .params = {"subject_type", "subject_id"},
                                           .error = "Failed to get activity history: ",
                                           .doc = "Full history for a single subject, most recent first."})
            .build();
    return def;
}

// A new field has to be added in three places: the struct, `activity_log_entry_to_py` and this
// list. The strings are the attribute names Python code relies on, so renaming one breaks callers.
const ClassDef& activity_log_entry_class() {
    static const ClassDef def =
        ClassBuilder<ActivityLogEntryData>("ActivityLogEntry",
                                           "A single append-only activity log entry for a subject record.")
            .field<&ActivityLogEntryData::id>("id")
            .field<&ActivityLogEntryData::subject_type>("subject_type")
            .field<&ActivityLogEntryData::subject_id>("subject_id")
            .field<&ActivityLogEntryData::action>("action")
            .field<&ActivityLogEntryData::summary>("summary")
            .field<&ActivityLogEntryData::actor_kind>("actor_kind")
            .field<&ActivityLogEntryData::actor>("actor")
            .field<&ActivityLogEntryData::metadata>("metadata")
            .field<&ActivityLogEntryData::created_at>("created_at")
            .build();
    return def;
}

}  // namespace velmora::py::api
