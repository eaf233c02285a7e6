// The Python classes of print stations: `PrintStations` with its nine methods over stations and
// their job queues, and the data classes `PrintStation`, `PairStationResult` and `PrintJob`,
// declared over the shared frame. Not the storage (db/repos/channels/print_stations).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/channels/print_station.hpp"
#include "db/backend.hpp"
#include "db/repos/channels/print_stations.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Gives Python control over paired print stations and the jobs queued for them. Ids, payload kinds
// and job statuses arrive as text and are parsed into core types, then the capability below is
// required and the repository called; the two `_to_py` functions turn the results back into
// text-based data. A script pairs a station first, since the job methods need either its id or the
// id of a job. Argument errors are reported ahead of a missing capability. Apart from the class
// definitions, built once on first use, nothing is stored here between calls.
constexpr db::BackendCapability kCapability = db::BackendCapability::PrintStations;

using Texts = std::vector<std::string>;

// Copy of a station's state at the time of the call. After `revoke_station`, an instance fetched
// earlier still shows its old `revoked` value; the returned one carries the new state.
struct PrintStationData {
    std::string id;
    std::string name;
    Texts printers;
    bool revoked = false;
    // Optional, unlike the other two timestamps, so a station without a recorded sighting can be
    // shown as None.
    std::optional<std::string> last_seen_at;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return print_station_class(); }
};

// The one place the plain token is shown; no repr of it exists.
struct PairStationResultData {
    // Holds the whole station and not just its id, so the caller needs no second lookup after
    // pairing.
    PrintStationData station;  // each read builds a new PrintStation
    std::string token;
    static const ClassDef& py_class() { return pair_station_result_class(); }
};

// Copy of one job, in which the payload kind and status are text and no longer core enums.
// `printer_name` and `picked_up_at` may be None.
struct PrintJobData {
    std::string id;
    std::string station_id;
    std::optional<std::string> printer_name;
    std::string payload_kind;
    std::string payload;
    std::string status;
    std::string created_at;
    std::optional<std::string> picked_up_at;
    static const ClassDef& py_class() { return print_job_class(); }
};

// Shared by pairing, lookup, listing and revoking, so a station looks the same whichever method
// returned it. It takes the station by value and moves the name and printer list out; the argument
// is used up afterwards.
PrintStationData print_station_to_py(core::PrintStation s) {
    return PrintStationData{.id = uuid_text(s.id),
                            .name = std::move(s.name),
                            .printers = std::move(s.printers),
                            .revoked = s.revoked,
                            .last_seen_at = timestamp_to_rfc3339_text(s.last_seen_at),
                            .created_at = timestamp_to_rfc3339_text(s.created_at),
                            .updated_at = timestamp_to_rfc3339_text(s.updated_at)};
}

// Shared by the four methods that return jobs. The enum names are wrapped in std::string so that
// the result owns its text, and the payload, which may be large, is moved instead of copied.
PrintJobData print_job_to_py(core::PrintJob j) {
    return PrintJobData{.id = uuid_text(j.id),
                        .station_id = uuid_text(j.station_id),
                        .printer_name = std::move(j.printer_name),
                        .payload_kind = std::string(core::print_payload_kind_text(j.payload_kind)),
                        .payload = std::move(j.payload),
                        .status = std::string(core::print_job_status_text(j.status)),
                        .created_at = timestamp_to_rfc3339_text(j.created_at),
                        .picked_up_at = timestamp_to_rfc3339_text(j.picked_up_at)};
}

// Keeps the label "print_station" in one place for the five methods that take a station id.
// `complete_job` parses its id directly, because it needs the label "print_job".
Outcome<core::Uuid> station_arg(const std::string& text) { return parse_uuid_arg_detailed("print_station", text); }

// Reports a missing capability as false, whereas the other methods turn it into an error through
// `require`.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// Creates a station and returns it together with its token. Later lookups return PrintStationData,
// which has no token field, so the caller must keep the token from this result.
Outcome<PairStationResultData> pair(Facade& f, std::string name, std::optional<Texts> printers) {
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    // A missing printer list becomes an empty one: after this step pair("front") and pair("front",
    // []) are the same request, and the repository cannot tell them apart.
    VELMORA_PY_TRY(core::PairStationResult r,
                   f.backend().print_stations()->pair(
                       core::PairStation{.name = std::move(name), .printers = std::move(printers).value_or(Texts{})}));
    // Station and token are separate members of `r`, so moving one out leaves the other intact.
    return PairStationResultData{.station = print_station_to_py(std::move(r.station)), .token = std::move(r.token)};
}

// Takes no filter or paging arguments, so revoked stations are not left out at this level; callers
// can look at `revoked` on the results.
Outcome<std::vector<PrintStationData>> list_stations(Facade& f) {
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::PrintStation> rows, f.backend().print_stations()->list_stations());
    return convert_each(std::move(rows), print_station_to_py);
}

// A well-formed id without a station gives None, while text that is not a UUID is an error.
Outcome<std::optional<PrintStationData>> get_station(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid station_id, station_arg(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::PrintStation> s, f.backend().print_stations()->get_station(station_id));
    if (!s) return std::optional<PrintStationData>();
    return std::optional<PrintStationData>(print_station_to_py(std::move(*s)));
}

// Returns the station as the repository hands it back, so the caller sees the updated `revoked`
// flag without another lookup. An unknown id has no None result here, unlike in `get_station`.
Outcome<PrintStationData> revoke_station(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid station_id, station_arg(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::PrintStation s, f.backend().print_stations()->revoke_station(station_id));
    return print_station_to_py(std::move(s));
}

// Checks its arguments in a fixed order: station id, payload kind, capability. With a bad id and a
// bad kind together, the id is the one reported, and nothing is queued in either case.
Outcome<PrintJobData> enqueue_job(Facade& f, std::string station_id, std::string payload,
                                  std::optional<std::string> printer_name, std::optional<std::string> payload_kind) {
    // `payload_kind` is left out on purpose, so it keeps the default of the core type unless the
    // caller names a kind.
    core::EnqueuePrintJob input{.payload = std::move(payload), .printer_name = std::move(printer_name)};
    VELMORA_PY_TRY(core::Uuid station, station_arg(station_id));
    // Tests for presence, not for content: None keeps the default, but an empty string counts as
    // given and goes through the parser.
    if (payload_kind) {
        auto kind = core::parse_print_payload_kind(*payload_kind);
        // Repeats the caller's text in the message, so a rejected "png" reads "Invalid print
        // payload kind: png".
        if (!kind) return raise_value_error("Invalid print payload kind: " + *payload_kind);
        input.payload_kind = *kind;
    }
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::PrintJob j, f.backend().print_stations()->enqueue_job(station, input));
    return print_job_to_py(std::move(j));
}

// Meant to be called repeatedly by a station that works through its queue. None means there is
// nothing to hand out at the moment and is not a failure, so a polling loop can simply ask again
// later.
Outcome<std::optional<PrintJobData>> next_job(Facade& f, std::string station_id) {
    VELMORA_PY_TRY(core::Uuid station, station_arg(station_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::PrintJob> j, f.backend().print_stations()->next_job(station));
    if (!j) return std::optional<PrintJobData>();
    return std::optional<PrintJobData>(print_job_to_py(std::move(*j)));
}

// Reports the outcome of a job by its own id; no station id is needed. `success` has no default,
// so the caller has to state the result, and the returned job carries the resulting status.
Outcome<PrintJobData> complete_job(Facade& f, std::string job_id, bool success) {
    VELMORA_PY_TRY(core::Uuid job, parse_uuid_arg_detailed("print_job", job_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::PrintJob j, f.backend().print_stations()->complete_job(job, success));
    return print_job_to_py(std::move(j));
}

// Lists the jobs of one station, which is required, and narrows them by the optional status. The
// page limits go on unchanged, without a default or maximum set here.
Outcome<std::vector<PrintJobData>> list_jobs(Facade& f, std::string station_id, std::optional<std::string> status,
                                             std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    // Paging values need no parsing and are set at once; the status is filled in below only after
    // its text has been accepted.
    core::PrintJobFilter filter{.limit = limit, .offset = offset};
    VELMORA_PY_TRY(core::Uuid station, station_arg(station_id));
    if (status) {
        auto parsed = core::parse_print_job_status(*status);
        // An unknown status ends the call with an error. Ignoring it would return jobs of other
        // statuses and look like a valid answer.
        if (!parsed) return raise_value_error("Invalid print job status: " + *status);
        filter.status = *parsed;
    }
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    // The filter now holds parsed values only. For status="queued" with limit=10 it carries the
    // matching enum value, a limit of 10 and an empty offset.
    VELMORA_PY_TRY(std::vector<core::PrintJob> rows, f.backend().print_stations()->list_jobs(station, filter));
    return convert_each(std::move(rows), print_job_to_py);
}

}  // namespace

// Maps the functions above to Python. Names in `params` match the C++ parameters after the Facade
// by position; in `enqueue_job`, for example, payload stands before printer_name, and a swap of
// the names alone would still compile and mix up the values.
const ClassDef& print_stations_class() {
    // Built on the first call and kept for the life of the process, so repeated calls return the
    // same object.
    static const ClassDef def =
        ClassBuilder<ApiState>("PrintStations",
                               "Print station operations (paired agents + print job queue).\n"
                               "IDs are UUID strings, timestamps RFC3339, enums snake_case strings.")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the print-stations backend is available on this engine build."})
            .method<&pair>({.name = "pair", .params = {"name", "printers=None"},
                            .error = "Failed to pair print station: ",
                            .doc = "Pair a new station, returning the station and its one-time token."})
            .method<&list_stations>({.name = "list_stations", .error = "Failed to list print stations: ",
                                     .doc = "List paired stations."})
            .method<&get_station>({.name = "get_station", .params = {"id"}, .error = "Failed to get print station: ",
                                   .doc = "Get a station by ID."})
            .method<&revoke_station>({.name = "revoke_station", .params = {"id"},
                                      .error = "Failed to revoke print station: ",
                                      .doc = "Revoke a station's pairing token."})
            .method<&enqueue_job>({.name = "enqueue_job",
                                   .params = {"station_id", "payload", "printer_name=None", "payload_kind=None"},
                                   .error = "Failed to enqueue print job: ",
                                   .doc = "Enqueue a print job to a station. `payload_kind` is zpl (default) or pdf."})
            .method<&next_job>({.name = "next_job", .params = {"station_id"},
                                .error = "Failed to get next print job: ",
                                .doc = "Pick up the next queued job for a station."})
            .method<&complete_job>({.name = "complete_job", .params = {"job_id", "success"},
                                    .error = "Failed to complete print job: ",
                                    .doc = "Mark a job printed (success) or failed."})
            .method<&list_jobs>({.name = "list_jobs",
                                 .params = {"station_id", "status=None", "limit=None", "offset=None"},
                                 .error = "Failed to list print jobs: ",
                                 .doc = "List jobs for a station. `status` is queued, picked_up, printed or failed."})
            .build();
    return def;
}

// Registers fields but no constructor, since stations come from `pair` and the lookup methods. A
// field added to the struct stays invisible to Python until it is listed here too.
const ClassDef& print_station_class() {
    static const ClassDef def =
        ClassBuilder<PrintStationData>("PrintStation", "A paired print station. Timestamps are RFC3339 strings.")
            .field<&PrintStationData::id>("id")
            .field<&PrintStationData::name>("name")
            .field<&PrintStationData::printers>("printers")
            .field<&PrintStationData::revoked>("revoked")
            .field<&PrintStationData::last_seen_at>("last_seen_at")
            .field<&PrintStationData::created_at>("created_at")
            .field<&PrintStationData::updated_at>("updated_at")
            .build();
    return def;
}

// The token is exposed as an ordinary field, so code that copies the fields of this object into a
// log would write the token out as well.
const ClassDef& pair_station_result_class() {
    static const ClassDef def =
        ClassBuilder<PairStationResultData>("PairStationResult",
                                            "Result of pairing a station: the station plus its one-time bearer token.")
            .field<&PairStationResultData::station>("station")
            .field<&PairStationResultData::token>("token")
            .build();
    return def;
}

// Lists the fields in the order of PrintJobData. `status` is a copy, so polling for progress takes
// a fresh `list_jobs` call, not another read of the same object.
const ClassDef& print_job_class() {
    static const ClassDef def = ClassBuilder<PrintJobData>("PrintJob", "A print job queued to a station.")
                                    .field<&PrintJobData::id>("id")
                                    .field<&PrintJobData::station_id>("station_id")
                                    .field<&PrintJobData::printer_name>("printer_name")
                                    .field<&PrintJobData::payload_kind>("payload_kind")
                                    .field<&PrintJobData::payload>("payload")
                                    .field<&PrintJobData::status>("status")
                                    .field<&PrintJobData::created_at>("created_at")
                                    .field<&PrintJobData::picked_up_at>("picked_up_at")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
