// The Python class `SyncRuntime`: its construction from JSON text, a file or the environment,
// its runtime lock, its local methods (recording, status, snapshot, buffer, confirmations, dead
// letters), its network methods and their JSON twins, and its fourteen properties. Not the
// result classes (sync_results.cpp) nor the engine and transport (src/sync).
//
// Local methods and properties wait for the runtime lock holding the interpreter lock; network
// methods release the interpreter lock first and take it back only after the runtime lock is
// released, so a thread never waits for the interpreter lock while it holds the runtime lock.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "api/platform/sync_results.hpp"
#include "core/unicode.hpp"
#include "core/validation.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"
#include "sync/event_hash.hpp"
#include "sync/records.hpp"
#include "sync/runtime.hpp"

namespace velmora::py::api {

namespace {

namespace json = core::json;
using detail::lift;
using detail::under_state_lock;

// The state of one runtime behind its own lock, which an internal fault poisons for good.
struct SyncRuntimeCore {
    // Guards state. Once a runtime is shared, state is reached through locally or over_network,
    // both of which take this lock first.
    StateLock lock;
    // Holds the engine, with its outbox, buffer, confirmations and dead letters, next to the
    // transport the network methods use.
    sync::SyncRuntimeState state;
};

// What the Python object carries. Copying it copies the pointer, so all copies work on one lock
// and one state; a copy of the state itself would let two views of the same runtime drift apart.
struct SyncRuntimeData {
    std::shared_ptr<SyncRuntimeCore> core;
    static const ClassDef& py_class() { return sync_runtime_class(); }
};

// ---- Construction ---------------------------------------------------------------------------

Outcome<SyncRuntimeData> build_runtime(const sync::SyncRuntimeConfig& config) {
    // The common last step of the constructor, from_file and from_env. A configuration that parses
    // can still fail here, and the different message prefix tells the two cases apart.
    auto state = sync::build_sync_runtime(config);
    if (!state) return raise_runtime_error("Failed to initialize sync runtime: " + state.error().message());
    auto core = std::make_shared<SyncRuntimeCore>();
    // Written without taking the lock, which is fine because no other thread can hold this core
    // until the function returns it.
    core->state = std::move(*state);
    return SyncRuntimeData{std::move(core)};
}

// Handles configuration passed directly as text. A parse failure says "Failed to parse", while
// from_file and from_env say "Failed to load", so the wording shows which route was used.
Outcome<SyncRuntimeData> new_runtime(std::string config_json) {
    auto config = sync::parse_sync_runtime_config(config_json);
    if (!config) return raise_runtime_error("Failed to parse sync runtime config: " + config.error().message());
    return build_runtime(*config);
}

// The whole file as UTF-8 text, or the reason it cannot be had. A path holding a NUL is a bad
// configuration, refused before the system is asked about any file.
sync::SyncResult<std::string> read_config_file(const std::string& path) {
    // The system's file calls end a path at the first NUL, so a path such as "a", NUL, "b" would
    // otherwise open "a", a file the caller did not name.
    if (auto fault = core::path_text_fault("path", path)) {
        return std::unexpected(sync::SyncError::invalid_config(std::move(*fault)));
    }
    // Builds the storage error for every failure past the path check, so each one names the path.
    auto fail = [&](const std::string& why) {
        return std::unexpected(sync::SyncError::storage("failed to read sync runtime config `" + path + "`: " + why));
    };
    // Adds the system's wording and number. On Linux a missing file gives "No such file or
    // directory (os error 2)".
    auto os_error = [&](int code) {
        return fail(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
    };
    std::error_code ec;
    // On Linux a file stream can open a directory and fail only when reading, so it is tested up
    // front. The overload with ec does not throw; if the test itself fails it returns false, and
    // the open below reports the problem.
    if (std::filesystem::is_directory(path, ec)) return os_error(EISDIR);
    // Library calls do not reset errno on success, so an old value could be mistaken for the cause
    // of this open. If it is still 0 after a failure, EIO stands in.
    errno = 0;
    // Binary mode keeps the bytes as they are on disk, with no newline translation before the
    // UTF-8 check.
    std::ifstream in(path, std::ios::binary);
    if (!in) return os_error(errno != 0 ? errno : EIO);
    // The extra parentheses around the first argument are needed: without them the line would
    // declare a function named text. An empty file yields an empty string, which is left for the
    // config parser to judge.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return os_error(errno != 0 ? errno : EIO);
    // Checks the file as a whole, so a single malformed byte anywhere rejects it before any JSON
    // is parsed.
    if (!core::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
}

// Reading and parsing share one prefix, and the text after it tells which step failed. Failures
// while building the runtime use the prefix from build_runtime instead.
Outcome<SyncRuntimeData> from_file(std::string path) {
    auto text = read_config_file(path);
    if (!text) return raise_runtime_error("Failed to load sync runtime config: " + text.error().message());
    auto config = sync::parse_sync_runtime_config(*text);
    if (!config) return raise_runtime_error("Failed to load sync runtime config: " + config.error().message());
    return build_runtime(*config);
}

Outcome<SyncRuntimeData> from_env(std::optional<std::string> prefix) {
    // Tests whether a prefix was passed, not whether it is empty: None selects kSyncEnvPrefix,
    // while an empty string is used as the prefix just as it is.
    auto config = sync::sync_runtime_config_from_env(prefix ? *prefix : std::string(sync::kSyncEnvPrefix));
    if (!config) return raise_runtime_error("Failed to load sync runtime config: " + config.error().message());
    return build_runtime(*config);
}

// ---- The two ways of taking the runtime lock ------------------------------------------------

// A local method's work on the state, the interpreter lock held throughout.
template <class F>
auto locally(const SyncRuntimeData& rt, F&& work) {
    using Out = decltype(lift([&] { return work(rt.core->state); }));
    // The work may return a plain value or an Outcome; lift brings both to a single Outcome type,
    // which has to be spelled out for under_state_lock. The result is used after the lock is
    // released, so it must own its data and not point into the state. The work must not call
    // another method that takes this lock.
    return under_state_lock<Out>(rt.core->lock, [&]() -> Out { return lift([&] { return work(rt.core->state); }); });
}

// A network operation: run on this thread with the interpreter lock released, its failure
// "<context>: <sync error>".
template <class F>
auto over_network(const SyncRuntimeData& rt, const char* context, F&& operation) {
    using Result = std::invoke_result_t<F&, sync::SyncRuntimeState&>;
    using Value = typename Result::value_type;
    using Out = Outcome<std::conditional_t<std::is_void_v<Value>, NoneResult, Value>>;
    // The outer step gives up the interpreter lock and the inner one takes the runtime lock, and
    // this nesting must not be swapped. Nothing inside may touch a Python object, which is why the
    // run_ functions return plain sync results and their callers convert them later.
    return without_interpreter_lock([&]() -> Out {
        // Held for the whole operation, so local methods and properties of the same runtime wait
        // until a running push or pull has ended. Other runtimes have their own lock and are not
        // affected.
        return under_state_lock<Out>(rt.core->lock, [&]() -> Out {
            Result r = operation(rt.core->state);
            if (!r) return raise_runtime_error(std::string(context) + ": " + r.error().message());
            // An operation without a result, such as the health check, still needs a value for the
            // Outcome, so NoneResult stands in for void.
            if constexpr (std::is_void_v<Value>) {
                return NoneResult{};
            } else {
                // Moves the value out of the local result, sparing a copy of what may be a large
                // list of events.
                return std::move(*r);
            }
        });
    });
}

// An engine failure of a local method, "<prefix>: <sync error>".
std::unexpected<Failure> engine_failure(const char* prefix, const sync::SyncError& e) {
    // Adds the colon itself, so callers pass the prefix without one. The return type carries no
    // value type, which lets it be returned from any Outcome.
    return raise_runtime_error(std::string(prefix) + ": " + e.message());
}

// ---- JSON texts -----------------------------------------------------------------------------

template <class T, class W>
std::string json_text(const T& value, W&& write, json::Style style = json::Style::compact) {
    // Runs a sync writer function over one value and returns the text. The style matters only to
    // snapshot_json; the other callers keep the compact default.
    std::string out;
    // Just a starting capacity to avoid the first few regrowths; longer output still grows the
    // string.
    out.reserve(128);
    json::Writer w(out, style);
    write(w, value);
    return out;
}

// The list form of json_text: sync::write_list calls the writer for the items, and an empty vector
// is still handed to it, so the list writer decides how no items look.
template <class T, class W>
std::string json_list_text(const std::vector<T>& items, W&& write) {
    std::string out;
    out.reserve(128);
    json::Writer w(out);
    sync::write_list(w, items, write);
    return out;
}

// Fixes the event writer for buffered_events_json and drain_buffer_json, so both give events the
// same JSON shape.
std::string events_json(const std::vector<sync::SyncEvent>& events) {
    return json_list_text(events, sync::write_sync_event);
}

// ---- Recording ------------------------------------------------------------------------------

Outcome<std::uint64_t> append_event(const SyncRuntimeData& rt, sync::SyncEvent event) {
    // Shared ending of record and record_event_json. Appending and the two bookkeeping updates
    // happen under one lock, so no status can show the new event with the old head.
    return locally(rt, [&](sync::SyncRuntimeState& s) -> Outcome<std::uint64_t> {
        auto sequence = sync::append_to_outbox(s.engine.outbox, std::move(event));
        // Returns before local_head and pending_count are touched, so a refused event leaves the
        // status numbers as they were.
        if (!sequence) return engine_failure("Failed to record sync event", sequence.error());
        s.engine.state.local_head = *sequence;
        // Counted afresh from the outbox instead of adding one, so it agrees with the queue even
        // if the append did more than add a single entry.
        s.engine.state.pending_count = s.engine.outbox.events.size();
        return *sequence;
    });
}

Outcome<std::uint64_t> record(const SyncRuntimeData& rt, std::string event_type, std::string entity_type,
                              std::string entity_id, std::string payload_json, std::optional<std::string> command_id,
                              std::optional<std::uint64_t> base_version, std::optional<std::string> source_agent_id,
                              std::optional<std::uint32_t> agent_key_id, std::optional<std::string> signature) {
    // Parsed first, so bad JSON raises before an event is built. Sorting the keys makes the hash
    // independent of their order: {"b":1,"a":2} and {"a":2,"b":1} become the same value and hash
    // alike.
    VELMORA_PY_TRY(json::Value payload, parse_json_arg("payload", payload_json, json::Keys::sorted));
    sync::SyncEvent e;
    // A fresh random id on each call, so recording the same arguments twice gives two separate
    // events.
    e.id = core::Uuid::new_v4();
    e.event_type = std::move(event_type);
    e.entity_type = std::move(entity_type);
    e.entity_id = std::move(entity_id);
    // Must stay ahead of the move on the next line; after it, payload no longer holds the caller's
    // data and the hash would cover something else.
    e.hash = sync::event_payload_hash(payload);
    e.payload = std::move(payload);
    e.signature = std::move(signature);
    e.command_id = std::move(command_id);
    e.base_version = base_version;
    e.source_agent_id = std::move(source_agent_id);
    e.agent_key_id = agent_key_id;
    // Taken before append_event waits for the runtime lock. Two threads recording at once can
    // therefore get sequence numbers in a different order from their timestamps.
    e.timestamp = core::Timestamp::now();
    return append_event(rt, std::move(e));
}

// Takes the event whole, with its id, hash and timestamp coming from the text; unlike record, this
// method computes none of them. Text that does not parse is a ValueError, whereas an event the
// outbox refuses is a RuntimeError.
Outcome<std::uint64_t> record_event_json(const SyncRuntimeData& rt, std::string event_json) {
    auto event = sync::parse_sync_event(event_json);
    if (!event) return raise_value_error("Invalid sync event JSON: " + event.error().to_string());
    return append_event(rt, std::move(*event));
}

// ---- Status, snapshot, buffer ---------------------------------------------------------------

Outcome<sync::SyncStatus> locked_status(const SyncRuntimeData& rt) {
    // Returns a status value of its own, so the lock is held only while it is built. The status
    // methods and the status_field properties all read through here.
    return locally(rt, [](sync::SyncRuntimeState& s) { return sync::build_sync_status(s.engine); });
}

Outcome<SyncStatusData> status(const SyncRuntimeData& rt) {
    VELMORA_PY_TRY(sync::SyncStatus s, locked_status(rt));
    // Runs after the runtime lock is released; it needs only the local copy.
    return sync_status_to_py(s);
}

Outcome<std::string> status_json(const SyncRuntimeData& rt) {
    VELMORA_PY_TRY(sync::SyncStatus s, locked_status(rt));
    return json_text(s, sync::write_sync_status);
}

// All parts are taken under one lock and belong to the same moment. Calling status(),
// confirmations() and dead_letters() one after another gives no such promise, as a push on another
// thread may run in between.
Outcome<SyncSnapshotData> snapshot(const SyncRuntimeData& rt) {
    return locally(rt, [](sync::SyncRuntimeState& s) {
        sync::SyncSnapshot snap = sync::build_sync_snapshot(s.engine);
        // Initialised by position, so the order here must follow the member order of
        // SyncSnapshotData.
        return SyncSnapshotData{sync_status_to_py(snap.status), confirmations_to_py(snap.confirmations),
                                dead_letters_to_py(snap.dead_letters), sync_events_to_py(snap.buffered_events)};
    });
}

Outcome<std::string> snapshot_json(const SyncRuntimeData& rt, NoneRefused<bool> pretty) {
    // Only building the snapshot needs the lock. The JSON is written afterwards from the copy, so
    // a large pretty-printed text does not hold up other threads waiting for the runtime.
    VELMORA_PY_TRY(sync::SyncSnapshot snap,
                   locally(rt, [](sync::SyncRuntimeState& s) { return sync::build_sync_snapshot(s.engine); }));
    return json_text(snap, sync::write_sync_snapshot, pretty.value_or(false) ? json::Style::pretty : json::Style::compact);
}

// Reads the buffer without emptying it, so a second call can return the same events again. Use
// drain_buffer to take them.
Outcome<std::vector<SyncEventData>> buffered_events(const SyncRuntimeData& rt) {
    return locally(rt, [](sync::SyncRuntimeState& s) { return sync_events_to_py(sync::buffered_events(s.engine)); });
}

// Takes the events out of the runtime, so the returned list is the caller's to keep; a later
// buffered_events no longer shows them.
Outcome<std::vector<SyncEventData>> drain_buffer(const SyncRuntimeData& rt) {
    return locally(rt, [](sync::SyncRuntimeState& s) { return sync_events_to_py(sync::drain_buffer(s.engine)); });
}

// Writes the text while still under the lock, unlike snapshot_json, because it serialises what the
// engine hands back directly.
Outcome<std::string> buffered_events_json(const SyncRuntimeData& rt) {
    return locally(rt, [](sync::SyncRuntimeState& s) { return events_json(sync::buffered_events(s.engine)); });
}

// Draining and serialising form one step under the lock, so an event arriving from a later pull
// cannot slip in between and be lost.
Outcome<std::string> drain_buffer_json(const SyncRuntimeData& rt) {
    return locally(rt, [](sync::SyncRuntimeState& s) { return events_json(sync::drain_buffer(s.engine)); });
}

// ---- Confirmations --------------------------------------------------------------------------

Outcome<std::vector<sync::PushConfirmation>> copy_confirmations(const SyncRuntimeData& rt) {
    // One of three helpers, with find_confirmation and take_confirmations, that do the locked
    // part. The object method and its JSON twin both call the same helper and differ only in how
    // they present the result.
    return locally(rt, [](sync::SyncRuntimeState& s) { return sync::confirmations(s.engine); });
}

Outcome<std::optional<sync::PushConfirmation>> find_confirmation(const SyncRuntimeData& rt, const std::string& event_id) {
    // Done before taking the lock, so a malformed id fails at once even while a network call is
    // running on this runtime.
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_arg_detailed("event_id", event_id));
    return locally(rt, [&](sync::SyncRuntimeState& s) { return sync::confirmation_for_event(s.engine, id); });
}

// Draining can fail, unlike copying, so the work returns an Outcome and names the error itself.
Outcome<std::vector<sync::PushConfirmation>> take_confirmations(const SyncRuntimeData& rt) {
    return locally(rt, [](sync::SyncRuntimeState& s) -> Outcome<std::vector<sync::PushConfirmation>> {
        auto drained = sync::drain_confirmations(s.engine);
        if (!drained) return engine_failure("Failed to drain confirmations", drained.error());
        // The explicit move matters: drained is a wrapper, and returning its content without it
        // would copy the whole list.
        return std::move(*drained);
    });
}

Outcome<std::vector<SyncConfirmationData>> confirmations(const SyncRuntimeData& rt) {
    VELMORA_PY_TRY(auto list, copy_confirmations(rt));
    return confirmations_to_py(list);
}

Outcome<std::optional<SyncConfirmationData>> confirmation_for_event(const SyncRuntimeData& rt, std::string event_id) {
    VELMORA_PY_TRY(auto found, find_confirmation(rt, event_id));
    // A well-formed id without a retained confirmation is not an error, so Python gets None.
    if (!found) return std::nullopt;
    return confirmation_to_py(*found);
}

// The conversion happens after the confirmations have left the runtime, so the returned list is
// what remains of them.
Outcome<std::vector<SyncConfirmationData>> drain_confirmations(const SyncRuntimeData& rt) {
    VELMORA_PY_TRY(auto list, take_confirmations(rt));
    return confirmations_to_py(list);
}

Outcome<std::string> confirmations_json(const SyncRuntimeData& rt) {
    VELMORA_PY_TRY(auto list, copy_confirmations(rt));
    return json_list_text(list, sync::write_push_confirmation);
}

Outcome<std::string> confirmation_for_event_json(const SyncRuntimeData& rt, std::string event_id) {
    VELMORA_PY_TRY(auto found, find_confirmation(rt, event_id));
    // Gives the JSON literal and not an empty string, so the result still parses: json.loads turns
    // it into None, the same answer as confirmation_for_event.
    if (!found) return std::string("null");
    return json_text(*found, sync::write_push_confirmation);
}

Outcome<std::string> drain_confirmations_json(const SyncRuntimeData& rt) {
    VELMORA_PY_TRY(auto list, take_confirmations(rt));
    return json_list_text(list, sync::write_push_confirmation);
}

// ---- Dead letters ---------------------------------------------------------------------------

Outcome<std::vector<sync::DeadLetter>> copy_dead_letters(const SyncRuntimeData& rt) {
    // Dead letters follow the same split as confirmations, with shared locked helpers below two
    // thin public forms, and add discarding and requeueing.
    return locally(rt, [](sync::SyncRuntimeState& s) { return sync::dead_letters(s.engine); });
}

Outcome<std::optional<sync::DeadLetter>> find_dead_letter(const SyncRuntimeData& rt, const std::string& event_id) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_arg_detailed("event_id", event_id));
    // The lambda captures by reference, which is sound because locally runs it before returning.
    return locally(rt, [&](sync::SyncRuntimeState& s) { return sync::dead_letter_for_event(s.engine, id); });
}

// Not optional, in contrast to find_dead_letter: the caller gets the removed letter or a
// RuntimeError beginning "Failed to discard dead letter: ".
Outcome<sync::DeadLetter> remove_dead_letter(const SyncRuntimeData& rt, const std::string& event_id) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_arg_detailed("event_id", event_id));
    return locally(rt, [&](sync::SyncRuntimeState& s) -> Outcome<sync::DeadLetter> {
        auto removed = sync::discard_dead_letter(s.engine, id);
        if (!removed) return engine_failure("Failed to discard dead letter", removed.error());
        return std::move(*removed);
    });
}

// Empties the list under one lock, so two threads draining at the same time cannot both receive
// the same letter.
Outcome<std::vector<sync::DeadLetter>> take_dead_letters(const SyncRuntimeData& rt) {
    return locally(rt, [](sync::SyncRuntimeState& s) -> Outcome<std::vector<sync::DeadLetter>> {
        auto drained = sync::drain_dead_letters(s.engine);
        if (!drained) return engine_failure("Failed to drain dead letters", drained.error());
        return std::move(*drained);
    });
}

Outcome<std::vector<SyncDeadLetterData>> dead_letters(const SyncRuntimeData& rt) {
    VELMORA_PY_TRY(auto list, copy_dead_letters(rt));
    return dead_letters_to_py(list);
}

Outcome<std::optional<SyncDeadLetterData>> dead_letter_for_event(const SyncRuntimeData& rt, std::string event_id) {
    VELMORA_PY_TRY(auto found, find_dead_letter(rt, event_id));
    if (!found) return std::nullopt;
    return dead_letter_to_py(*found);
}

// Hands back the removed letter so that the caller can log or store it, since the runtime no
// longer keeps it.
Outcome<SyncDeadLetterData> discard_dead_letter(const SyncRuntimeData& rt, std::string event_id) {
    VELMORA_PY_TRY(auto removed, remove_dead_letter(rt, event_id));
    return dead_letter_to_py(removed);
}

Outcome<std::vector<SyncDeadLetterData>> drain_dead_letters(const SyncRuntimeData& rt) {
    VELMORA_PY_TRY(auto list, take_dead_letters(rt));
    return dead_letters_to_py(list);
}

// Moves a letter back to the outbox and returns the sequence number the engine reports. Sending it
// is a separate step, left to the next push or full_sync.
Outcome<std::uint64_t> requeue_dead_letter(const SyncRuntimeData& rt, std::string event_id) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_arg_detailed("event_id", event_id));
    return locally(rt, [&](sync::SyncRuntimeState& s) -> Outcome<std::uint64_t> {
        auto sequence = sync::requeue_dead_letter(s.engine, id);
        if (!sequence) return engine_failure("Failed to requeue dead letter", sequence.error());
        return *sequence;
    });
}

Outcome<std::string> dead_letters_json(const SyncRuntimeData& rt) {
    VELMORA_PY_TRY(auto list, copy_dead_letters(rt));
    return json_list_text(list, sync::write_dead_letter);
}

Outcome<std::string> dead_letter_for_event_json(const SyncRuntimeData& rt, std::string event_id) {
    VELMORA_PY_TRY(auto found, find_dead_letter(rt, event_id));
    // Same convention as confirmation_for_event_json: absence is the literal null, so callers can
    // parse the result without checking it first.
    if (!found) return std::string("null");
    return json_text(*found, sync::write_dead_letter);
}

Outcome<std::string> discard_dead_letter_json(const SyncRuntimeData& rt, std::string event_id) {
    VELMORA_PY_TRY(auto removed, remove_dead_letter(rt, event_id));
    return json_text(removed, sync::write_dead_letter);
}

// The letters are gone from the runtime once this returns, so the text is the caller's record of
// them.
Outcome<std::string> drain_dead_letters_json(const SyncRuntimeData& rt) {
    VELMORA_PY_TRY(auto list, take_dead_letters(rt));
    return json_list_text(list, sync::write_dead_letter);
}

// ---- Network --------------------------------------------------------------------------------

constexpr const char* kPushContext = "Failed to push sync events";
// Each context is written once and used by a run_ function, so pull and pull_json fail with
// identical text. over_network adds the colon, giving "Failed to pull sync events: " followed by
// the sync error.
constexpr const char* kPullContext = "Failed to pull sync events";
constexpr const char* kFullSyncContext = "Failed to perform full sync";
constexpr const char* kHeadContext = "Failed to refresh remote head";

// The return type is deduced, so this and the other run_ functions have to be defined above the
// methods that call them.
auto run_push(const SyncRuntimeData& rt) {
    return over_network(rt, kPushContext, [](sync::SyncRuntimeState& s) { return sync::push_task(s.engine, s.transport); });
}
auto run_pull(const SyncRuntimeData& rt) {
    return over_network(rt, kPullContext, [](sync::SyncRuntimeState& s) { return sync::pull_task(s.engine, s.transport); });
}
// Both halves run as a single operation under one hold of the runtime lock. Calling push and then
// pull from Python releases it in between, so another thread could record or drain at that point.
auto run_full_sync(const SyncRuntimeData& rt) {
    return over_network(rt, kFullSyncContext,
                        [](sync::SyncRuntimeState& s) { return sync::full_sync_task(s.engine, s.transport); });
}
auto run_refresh(const SyncRuntimeData& rt) {
    return over_network(rt, kHeadContext,
                        [](sync::SyncRuntimeState& s) { return sync::refresh_remote_head_task(s.engine, s.transport); });
}

Outcome<SyncPushResultData> push(const SyncRuntimeData& rt) {
    VELMORA_PY_TRY(sync::PushResult r, run_push(rt));
    // By now over_network has released the runtime lock and taken the interpreter lock back, in
    // that order, so converting for Python is allowed.
    return push_result_to_py(r);
}

Outcome<SyncPullResultData> pull(const SyncRuntimeData& rt) {
    VELMORA_PY_TRY(sync::PullResult r, run_pull(rt));
    return pull_result_to_py(r);
}

Outcome<SyncFullSyncResultData> full_sync(const SyncRuntimeData& rt) {
    VELMORA_PY_TRY(sync::FullSyncResult r, run_full_sync(rt));
    // Reuses the converters of push and pull, so the two parts look just like the results of the
    // separate methods.
    return SyncFullSyncResultData{push_result_to_py(r.push), pull_result_to_py(r.pull)};
}

Outcome<SyncRemoteHeadData> refresh_remote_head(const SyncRuntimeData& rt) {
    VELMORA_PY_TRY(sync::RemoteHead h, run_refresh(rt));
    // Initialised by position, so it depends on the member order of SyncRemoteHeadData. The two
    // moved members come from a local copy that is not used again.
    return SyncRemoteHeadData{h.remote_head, std::move(h.state_root), std::move(h.last_commitment_id)};
}

// Returns true or raises; it does not return false. Scripts must therefore catch the RuntimeError,
// "Healthcheck failed: " and the sync error, instead of testing the result. The probe takes the
// runtime lock too, so it waits behind a running push or pull.
Outcome<bool> healthcheck(const SyncRuntimeData& rt) {
    VELMORA_PY_CHECK(over_network(rt, "Healthcheck failed",
                                  [](sync::SyncRuntimeState& s) { return sync::sequencer_healthcheck(s.transport); }));
    return true;
}

// Performs a real push, just like push; only the form of the result differs. Calling both sends
// twice.
Outcome<std::string> push_json(const SyncRuntimeData& rt) {
    VELMORA_PY_TRY(sync::PushResult r, run_push(rt));
    return json_text(r, sync::write_push_result);
}

Outcome<std::string> pull_json(const SyncRuntimeData& rt) {
    VELMORA_PY_TRY(sync::PullResult r, run_pull(rt));
    return json_text(r, sync::write_pull_result);
}

Outcome<std::string> full_sync_json(const SyncRuntimeData& rt) {
    VELMORA_PY_TRY(sync::FullSyncResult r, run_full_sync(rt));
    // Goes through a JSON value and dump, where the other twins stream through a writer function.
    return json::dump(sync::full_sync_result_value(r));
}

Outcome<std::string> refresh_remote_head_json(const SyncRuntimeData& rt) {
    VELMORA_PY_TRY(sync::RemoteHead h, run_refresh(rt));
    return json_text(h, sync::write_remote_head);
}

// ---- Properties -----------------------------------------------------------------------------

template <auto Member>
Outcome<std::remove_cvref_t<decltype(std::declval<sync::SyncStatus>().*Member)>> status_field(const SyncRuntimeData& rt) {
    // Builds a complete status for each property read and then picks one member. Reading
    // local_head and then lag takes the lock twice, and the two may describe different moments;
    // call status() when the numbers have to agree.
    VELMORA_PY_TRY(sync::SyncStatus s, locked_status(rt));
    // Moves from the local status, which saves copying the text members.
    return std::move(s.*Member);
}

// Queue is a pointer to a member of the engine, so one template serves the confirmations, dead
// letters and buffer. It asks the container for its size and skips building a status.
template <auto Queue>
Outcome<std::uint64_t> queue_length(const SyncRuntimeData& rt) {
    return locally(rt, [](sync::SyncRuntimeState& s) -> std::uint64_t { return (s.engine.*Queue).size(); });
}

// Needs its own function because the events sit one level deeper, inside the outbox, and a pointer
// to a member of the engine cannot name them. It counts the outbox itself and does not read the
// stored state.pending_count.
Outcome<std::uint64_t> pending_count(const SyncRuntimeData& rt) {
    return locally(rt, [](sync::SyncRuntimeState& s) -> std::uint64_t { return s.engine.outbox.events.size(); });
}

}  // namespace

// Raises a fault on purpose while the runtime lock is held, so that the effect of a poisoned lock
// can be observed. The given runtime stays poisoned afterwards, so pass one that nobody else
// needs.
bool fault_inside_sync_runtime_lock(PyObject* runtime) {
    SyncRuntimeData rt;
    // An object that is not a SyncRuntime gives false and nothing is raised. Otherwise rt shares
    // its core with the Python object, so the fault below hits the caller's runtime and not a
    // copy.
    if (!extract(runtime, rt)) return false;
    (void)under_state_lock<Outcome<NoneResult>>(rt.core->lock, []() -> Outcome<NoneResult> {
        // Thrown as an ordinary C++ exception, not returned as a failure value, because returned
        // errors such as a failed push are normal results, whereas this has to look like an
        // internal fault.
        throw std::runtime_error("probe fault");
    });
    return true;
}

// Visible outside the unnamed namespace, since SyncRuntimeData::py_class refers to it before its
// definition and other parts of the bindings may do the same.
const ClassDef& sync_runtime_class() {
    using D = SyncRuntimeData;
    using S = sync::SyncStatus;
    using E = sync::SyncEngine;
    // Built once, on the first call. The .error texts are empty and the functions above put their
    // own context in front of a failure. The params must match the C++ parameters after the
    // runtime argument, in order; from_file and from_env are static and have no such argument. The
    // .computed entries run their function on each read, so a property shows the current state and
    // can raise like a method.
    static const ClassDef def =
        ClassBuilder<D>("SyncRuntime",
                        "Sync runtime for pushing local events to a remote sequencer and pulling\n"
                        "canonical remote events back into the local buffer.\n"
                        "\n"
                        "Construct from a serialized `SyncRuntimeConfig` JSON document, or use\n"
                        "`from_file` / `from_env` for file and environment-backed config loading.")
            .constructor<&new_runtime>({"config_json"})
            .static_method<&from_file>({.name = "from_file", .params = {"path"}, .error = "",
                                        .doc = "Create a sync runtime from a JSON config file."})
            .static_method<&from_env>({.name = "from_env", .params = {"prefix=None"}, .error = "",
                                       .doc = "Create a sync runtime from environment variables.\n\n"
                                              "Uses `VELMORA_SYNC_` by default, or a custom prefix when provided."})
            .method<&record>({.name = "record",
                              .params = {"event_type", "entity_type", "entity_id", "payload_json", "command_id=None",
                                         "base_version=None", "source_agent_id=None", "agent_key_id=None",
                                         "signature=None"},
                              .error = "",
                              .doc = "Record a new local event from basic Python-friendly inputs."})
            .method<&record_event_json>({.name = "record_event_json", .params = {"event_json"}, .error = "",
                                         .doc = "Record a full JSON-serialized `SyncEvent`."})
            .method<&status>({.name = "status", .error = ""})
            .method<&snapshot>({.name = "snapshot", .error = ""})
            .method<&confirmations>({.name = "confirmations", .error = ""})
            .method<&confirmation_for_event>({.name = "confirmation_for_event", .params = {"event_id"}, .error = ""})
            .method<&drain_confirmations>({.name = "drain_confirmations", .error = ""})
            .method<&dead_letters>({.name = "dead_letters", .error = ""})
            .method<&dead_letter_for_event>({.name = "dead_letter_for_event", .params = {"event_id"}, .error = ""})
            .method<&discard_dead_letter>({.name = "discard_dead_letter", .params = {"event_id"}, .error = ""})
            .method<&drain_dead_letters>({.name = "drain_dead_letters", .error = ""})
            .method<&buffered_events>({.name = "buffered_events", .error = ""})
            .method<&drain_buffer>({.name = "drain_buffer", .error = ""})
            .method<&refresh_remote_head>({.name = "refresh_remote_head", .error = ""})
            .method<&push>({.name = "push", .error = ""})
            .method<&pull>({.name = "pull", .error = ""})
            .method<&full_sync>({.name = "full_sync", .error = ""})
            .method<&status_json>({.name = "status_json", .error = "", .doc = "Serialize the current sync status as JSON."})
            .method<&snapshot_json>({.name = "snapshot_json", .params = {"pretty=False"}, .error = "",
                                     .doc = "Serialize the full runtime snapshot as JSON."})
            .method<&confirmations_json>({.name = "confirmations_json", .error = "",
                                          .doc = "Serialize retained confirmations as JSON."})
            .method<&confirmation_for_event_json>({.name = "confirmation_for_event_json", .params = {"event_id"},
                                                   .error = "",
                                                   .doc = "Serialize a retained confirmation for one event id as JSON."})
            .method<&drain_confirmations_json>({.name = "drain_confirmations_json", .error = "",
                                                .doc = "Drain retained confirmations and serialize them as JSON."})
            .method<&dead_letters_json>({.name = "dead_letters_json", .error = "",
                                         .doc = "Serialize retained dead letters as JSON."})
            .method<&dead_letter_for_event_json>({.name = "dead_letter_for_event_json", .params = {"event_id"},
                                                  .error = "",
                                                  .doc = "Serialize a retained dead letter for one event id as JSON."})
            .method<&requeue_dead_letter>({.name = "requeue_dead_letter", .params = {"event_id"}, .error = "",
                                           .doc = "Requeue a dead-lettered event back into the local outbox."})
            .method<&discard_dead_letter_json>(
                {.name = "discard_dead_letter_json", .params = {"event_id"}, .error = "",
                 .doc = "Discard a dead-lettered event and serialize the removed record as JSON."})
            .method<&drain_dead_letters_json>({.name = "drain_dead_letters_json", .error = "",
                                               .doc = "Drain retained dead letters and serialize them as JSON."})
            .method<&buffered_events_json>({.name = "buffered_events_json", .error = "",
                                            .doc = "Serialize buffered pulled events as JSON."})
            .method<&drain_buffer_json>({.name = "drain_buffer_json", .error = "",
                                         .doc = "Drain buffered pulled events and serialize them as JSON."})
            .method<&healthcheck>({.name = "healthcheck", .error = "",
                                   .doc = "Probe the remote sequencer health endpoint."})
            .method<&refresh_remote_head_json>({.name = "refresh_remote_head_json", .error = "",
                                                .doc = "Refresh the known remote head and serialize it as JSON."})
            .method<&push_json>({.name = "push_json", .error = "",
                                 .doc = "Push pending local events and serialize the result as JSON."})
            .method<&pull_json>({.name = "pull_json", .error = "",
                                 .doc = "Pull remote events and serialize the result as JSON."})
            .method<&full_sync_json>(
                {.name = "full_sync_json", .error = "",
                 .doc = "Perform a push followed by a pull and serialize the combined result as JSON."})
            .computed<&status_field<&S::initialized>>("initialized")
            .computed<&status_field<&S::caught_up>>("caught_up")
            .computed<&status_field<&S::local_head>>("local_head")
            .computed<&status_field<&S::remote_head>>("remote_head")
            .computed<&status_field<&S::remote_cursor>>("remote_cursor")
            .computed<&status_field<&S::next_pull_cursor>>("next_pull_cursor")
            .computed<&status_field<&S::remote_state_root>>("remote_state_root")
            .computed<&status_field<&S::last_commitment_id>>("last_commitment_id")
            .computed<&status_field<&S::last_acknowledged_remote_sequence>>("last_acknowledged_remote_sequence")
            .computed<&status_field<&S::lag>>("lag")
            .computed<&pending_count>("pending_count")
            .computed<&queue_length<&E::confirmations>>("confirmation_count")
            .computed<&queue_length<&E::dead_letters>>("dead_letter_count")
            .computed<&queue_length<&E::buffer>>("buffered_count")
            .build();
    return def;
}

}  // namespace velmora::py::api
