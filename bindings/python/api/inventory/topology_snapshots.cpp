// The Python classes of topology snapshots: `TopologySnapshots` with its six methods and the
// data class `TopologySnapshot`. Counts cross as unsigned 64-bit ints kept bit for bit in the
// signed stored column; signals as JSON text. Not the storage (db/repos/inventory/topology_snapshots).
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/inventory/topology_snapshot.hpp"
#include "db/backend.hpp"
#include "db/repos/inventory/topology_snapshots.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Lets Python capture, read, list and delete topology snapshots. Arguments are converted to core
// values first, then the backend must confirm the capability, and only then is the repository
// called; a failure at any of these steps ends the method with an error Outcome. Rows come back
// through `to_data`, which turns ids, grades, JSON and times into text and reads the signed stored
// counts as unsigned. The two functions at the end describe the Python classes, and `py_class`
// links the data struct to its description.
struct TopologySnapshotData {
    std::string id;
    std::uint64_t channels_total = 0;
    std::uint64_t channels_active = 0;
    std::uint64_t warehouses_total = 0;
    std::uint64_t products_total = 0;
    std::uint64_t open_orders = 0;
    std::string health;
    std::string signals;
    std::string captured_at;
    static const ClassDef& py_class() { return topology_snapshot_class(); }
};

// One constant serves both `is_supported` and the `require` calls, so the answer given to Python
// and the check made before storage is used can't drift apart.
constexpr db::BackendCapability kCapability = db::BackendCapability::TopologySnapshots;

// The same 64 bits either way: counts of 2^63 and more are stored as negative INTEGERs.
std::int64_t stored_count(std::uint64_t count) { return std::bit_cast<std::int64_t>(count); }
// Exact inverse of `stored_count`: a stored -1 is shown as 18446744073709551615, and values below
// 2^63 look the same on both sides. `bit_cast` compiles only for types of equal size, so changing
// one width breaks the build rather than the data.
std::uint64_t shown_count(std::int64_t count) { return std::bit_cast<std::uint64_t>(count); }

// The one place where a stored row becomes Python data. Every count must go through `shown_count`;
// assigning the signed field directly inside these braces would be a narrowing conversion.
TopologySnapshotData to_data(const core::TopologySnapshot& s) {
    return TopologySnapshotData{.id = uuid_text(s.id),
                                .channels_total = shown_count(s.channels_total),
                                .channels_active = shown_count(s.channels_active),
                                .warehouses_total = shown_count(s.warehouses_total),
                                .products_total = shown_count(s.products_total),
                                .open_orders = shown_count(s.open_orders),
                                .health = std::string(core::health_grade_text(s.health)),
                                .signals = json_to_text(s.signals),
                                .captured_at = timestamp_to_rfc3339_text(s.captured_at)};
}

// Keeps "no such row" as an empty optional, so `get` and `latest` report it as a successful result
// without a value, not as an error.
std::optional<TopologySnapshotData> to_optional_data(const std::optional<core::TopologySnapshot>& s) {
    if (!s) return std::nullopt;
    return to_data(*s);
}

// Shared by `get` and `delete_snapshot`, so both describe a malformed id in the same way.
Outcome<core::Uuid> parse_snapshot_id(const std::string& id) { return parse_uuid_arg_detailed("topology_snapshot", id); }

// Returns a plain bool, not an Outcome: a backend without the capability is an ordinary answer
// here, while the other methods treat it as an error through `require`.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// Health is not a parameter and is not set on the input; the grade is read from the row that the
// repository returns. No relation between the counts is checked here, such as active channels
// exceeding the total.
Outcome<TopologySnapshotData> capture(Facade& f, std::uint64_t channels_total, std::uint64_t channels_active,
                                      std::uint64_t warehouses_total, std::uint64_t products_total,
                                      std::uint64_t open_orders, std::optional<std::string> signals) {
    // Each count is reinterpreted, not range checked: 5 stays 5, while 2^63 becomes the lowest
    // signed 64-bit value and is turned back by `to_data`.
    core::CaptureTopologySnapshot input{.channels_total = stored_count(channels_total),
                                        .channels_active = stored_count(channels_active),
                                        .warehouses_total = stored_count(warehouses_total),
                                        .products_total = stored_count(products_total),
                                        .open_orders = stored_count(open_orders),
                                        .signals = {}};
    // Without `signals` the input keeps its default-constructed value. An empty string is not the
    // same as leaving it out: it goes to the JSON parser like any other text.
    if (signals) {
        VELMORA_PY_TRY(input.signals, parse_json_arg("signals", *signals));
    }
    // Comes after the parsing, so malformed JSON is reported even on a backend that lacks the
    // capability. It must stay ahead of the next line, which dereferences the repository at once.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::TopologySnapshot s, f.backend().topology_snapshots()->capture_topology_snapshot(input));
    return to_data(s);
}

Outcome<std::optional<TopologySnapshotData>> get(Facade& f, std::string id) {
    // The id is parsed before the backend is asked, so a malformed id gives the same error on any
    // backend.
    VELMORA_PY_TRY(core::Uuid snapshot_id, parse_snapshot_id(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::TopologySnapshot> s,
                   f.backend().topology_snapshots()->get_topology_snapshot(snapshot_id));
    return to_optional_data(s);
}

Outcome<std::optional<TopologySnapshotData>> latest(Facade& f) {
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::TopologySnapshot> s, f.backend().topology_snapshots()->latest_topology_snapshot());
    return to_optional_data(s);
}

Outcome<std::vector<TopologySnapshotData>> list(Facade& f, std::optional<std::string> health,
                                                std::optional<std::uint32_t> limit,
                                                std::optional<std::uint32_t> offset) {
    // Stays empty when no health is given, which leaves the filter without a grade. Text that is
    // given but not recognised is an error and never widens the list to all grades.
    std::optional<core::HealthGrade> grade;
    if (health) {
        grade = core::parse_health_grade(*health);
        if (!grade) return raise_value_error("Invalid health grade: " + *health);
    }
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    // `limit` and `offset` are handed on as received, absent values included; this layer sets no
    // default and no upper bound.
    VELMORA_PY_TRY(std::vector<core::TopologySnapshot> all,
                   f.backend().topology_snapshots()->list_topology_snapshots(
                       core::TopologySnapshotFilter{.health = grade, .limit = limit, .offset = offset}));
    // The rows keep the repository's order, and an empty result gives an empty vector.
    std::vector<TopologySnapshotData> out;
    out.reserve(all.size());
    for (const core::TopologySnapshot& s : all) out.push_back(to_data(s));
    return out;
}

// `delete` is a C++ keyword, so the function has a longer name and is registered as "delete"
// below. It doesn't look the row up first; what an unknown id means is decided by the repository.
Outcome<void> delete_snapshot(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid snapshot_id, parse_snapshot_id(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().topology_snapshots()->delete_topology_snapshot(snapshot_id));
    return {};
}

}  // namespace

// The definition is built on the first call and kept for the life of the program, so the returned
// reference stays valid. Names in `params` follow the order of the C++ parameters after the
// facade, and "=None" marks those declared as `std::optional`; adding or moving a parameter means
// changing both places.
const ClassDef& topology_snapshots_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("TopologySnapshots",
                               "Operational topology snapshot operations. Counts cross as integers,\n"
                               "signals as a JSON string, enums as snake_case strings.")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the topology-snapshots backend is available on this engine build."})
            .method<&capture>({.name = "capture",
                               .params = {"channels_total", "channels_active", "warehouses_total", "products_total",
                                          "open_orders", "signals=None"},
                               .error = "Failed to capture topology snapshot: ",
                               .doc = "Capture a new snapshot; health is derived from the supplied metrics.\n\n"
                                      "`signals` is an optional JSON string of free-form diagnostics."})
            .method<&get>({.name = "get",
                           .params = {"id"},
                           .error = "Failed to get topology snapshot: ",
                           .doc = "Get a snapshot by ID."})
            .method<&latest>({.name = "latest",
                              .error = "Failed to get latest topology snapshot: ",
                              .doc = "Most recent snapshot, if any."})
            .method<&list>({.name = "list",
                            .params = {"health=None", "limit=None", "offset=None"},
                            .error = "Failed to list topology snapshots: ",
                            .doc = "List snapshots, newest first, with optional health filtering."})
            .method<&delete_snapshot>({.name = "delete",
                                       .params = {"id"},
                                       .error = "Failed to delete topology snapshot: ",
                                       .doc = "Delete a snapshot."})
            .build();
    return def;
}

// No constructor is registered, so the instances come from the methods above. A new member of the
// struct stays invisible to Python until it is listed here and filled in `to_data`.
const ClassDef& topology_snapshot_class() {
    static const ClassDef def = ClassBuilder<TopologySnapshotData>("TopologySnapshot",
                                                                   "A captured operational topology snapshot.")
                                    .field<&TopologySnapshotData::id>("id")
                                    .field<&TopologySnapshotData::channels_total>("channels_total")
                                    .field<&TopologySnapshotData::channels_active>("channels_active")
                                    .field<&TopologySnapshotData::warehouses_total>("warehouses_total")
                                    .field<&TopologySnapshotData::products_total>("products_total")
                                    .field<&TopologySnapshotData::open_orders>("open_orders")
                                    .field<&TopologySnapshotData::health>("health")
                                    .field<&TopologySnapshotData::signals>("signals")
                                    .field<&TopologySnapshotData::captured_at>("captured_at")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
