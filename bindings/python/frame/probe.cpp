// Test-only: a second module, `_velmora_frame_probe`, in the same shared object, whose small
// classes exercise every part of the frame (extractors, getters and setters of each kind,
// borrows, the state lock and its poisoning, the converters) before the domains use it. The
// import system never finds it by name; the tests load it explicitly from this file. It is no
// part of `velmora_embedded`.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/builder.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "api/platform/sync_results.hpp"

namespace velmora::py::probe {

namespace {

// Builds four Python classes over small records, plus a fifth whose declaration is wrong, and
// serves them through a module of three functions. Executing the module adds the four classes to
// it; `new_api` then makes the object whose methods drive the converters, the failures and the
// state lock, and its `holder` method gives a second object on the same state. Each class
// definition is a function-local static, built on first call and kept. These declarations stand
// ahead of the records because the records' py_class() functions call them, while the definitions
// need the records complete.
const ClassDef& record_class();
const ClassDef& nested_class();
const ClassDef& api_class();
const ClassDef& holder_class();

struct RecordData {
    std::string text;
    double ratio = 0;
    std::int32_t small = 0;
    std::uint32_t count = 0;
    std::int64_t big = 0;
    std::uint64_t huge = 0;
    bool flag = false;
    std::optional<std::string> maybe_text;
    std::optional<bool> maybe_flag;
    std::optional<double> maybe_ratio;
    std::vector<std::string> tags;
    std::vector<std::uint32_t> numbers;

    static const ClassDef& py_class() { return record_class(); }
};

// A record that holds the state beside data of its own, as a `VectorSearch` does.
struct HolderData {
    std::string key;
    StateRef state;

    static const ClassDef& py_class() { return holder_class(); }
};

// A record that names the class of another record: never placed into that class's instances.
struct MisdeclaredData {
    std::string text;
    static const ClassDef& py_class() { return record_class(); }
};

// Holds its records by value. A ProbeRecord passed in from Python is copied by `extract`, so a
// later change to that Python object does not reach the copy kept here.
struct NestedData {
    RecordData inner;
    std::optional<RecordData> maybe_inner;
    std::vector<RecordData> items;

    static const ClassDef& py_class() { return nested_class(); }
};

Outcome<RecordData> make_record(std::string text, double ratio, std::int32_t small, std::uint32_t count,
                                std::int64_t big, std::uint64_t huge, bool flag, std::optional<std::string> maybe_text,
                                std::optional<bool> maybe_flag, std::optional<double> maybe_ratio,
                                std::optional<std::vector<std::string>> tags,
                                std::optional<std::vector<std::uint32_t>> numbers) {
    // The values go in by position, so they must follow the member order of RecordData. A list
    // that is None or omitted becomes an empty vector: `tags` has no state of its own for "not
    // given".
    return RecordData{std::move(text), ratio,      small,       count, big, huge, flag, std::move(maybe_text),
                      maybe_flag,      maybe_ratio, tags.value_or(std::vector<std::string>{}),
                      numbers.value_or(std::vector<std::uint32_t>{})};
}

std::string record_repr(const RecordData& r) { return "ProbeRecord(text='" + r.text + "')"; }
std::string text_twice(const RecordData& r) { return r.text + r.text; }

// A record method: holds a shared borrow of the record while `items` is iterated.
std::vector<std::string> with_tags(const RecordData& r, std::vector<std::string> items) {
    // The record is only lent for the call, so the joined list is a copy: tags [a] with items [b]
    // give [a, b], and the record still holds [a].
    std::vector<std::string> all = r.tags;
    all.insert(all.end(), items.begin(), items.end());
    return all;
}

const ClassDef& record_class() {
    // The constructor's twelve names stand in the order of make_record's parameters, and "=None"
    // marks the five that are optional there. `numbers` is registered with `field`, the eleven
    // attributes before it with `field_rw`.
    static const ClassDef def =
        ClassBuilder<RecordData>("ProbeRecord", "A record with a field of every kind.")
            .constructor<&make_record>({"text", "ratio", "small", "count", "big", "huge", "flag", "maybe_text=None",
                                        "maybe_flag=None", "maybe_ratio=None", "tags=None", "numbers=None"})
            .field_rw<&RecordData::text>("text")
            .field_rw<&RecordData::ratio>("ratio")
            .field_rw<&RecordData::small>("small")
            .field_rw<&RecordData::count>("count")
            .field_rw<&RecordData::big>("big")
            .field_rw<&RecordData::huge>("huge")
            .field_rw<&RecordData::flag>("flag")
            .field_rw<&RecordData::maybe_text>("maybe_text")
            .field_rw<&RecordData::maybe_flag>("maybe_flag")
            .field_rw<&RecordData::maybe_ratio>("maybe_ratio")
            .field_rw<&RecordData::tags>("tags")
            .field<&RecordData::numbers>("numbers")
            .computed<&text_twice>("text_twice")
            .repr<&record_repr>()
            .method<&with_tags>({.name = "with_tags", .params = {"items"}, .doc = "Tags and items."})
            .build();
    return def;
}

const ClassDef& nested_class() {
    static const ClassDef def = ClassBuilder<NestedData>("ProbeNested")
                                    .field<&NestedData::inner>("inner")
                                    .field<&NestedData::maybe_inner>("maybe_inner")
                                    .field<&NestedData::items>("items")
                                    .build();
    return def;
}

// ---- API methods over a state without storage --------------------------------------------

RecordData echo(Facade&, RecordData record) { return record; }

NestedData nest(Facade&, RecordData inner, std::optional<std::vector<RecordData>> items) {
    NestedData out{inner, std::nullopt, items.value_or(std::vector<RecordData>{})};
    // front() needs a non-empty vector, so without items, or with an empty list, `maybe_inner`
    // stays empty. With items [a, b] it becomes a second copy of a, independent of the one in
    // `items`.
    if (!out.items.empty()) out.maybe_inner = out.items.front();
    return out;
}

bool locked(Facade& f) { return f.metrics().enabled; }

// Reads the counter back after counting, so the caller gets the running total and not just a sign
// of success. new_api gives each state its own EngineMetrics.
std::uint64_t count_customer(Facade& f) {
    f.metrics().count(f.metrics().customers_created);
    return f.metrics().customers_created.load();
}

Outcome<void> fail(Facade&, std::string message) {
    // A Failure made from a CommerceError is of kind Domain, so Python sees the declared "Failed
    // to probe: " in front of the error's message.
    return std::unexpected(Failure(core::CommerceError::validation(std::move(message))));
}

Outcome<NoneResult> fail_plain(Facade&, std::string message) {
    // Here the same error is turned into kind Runtime first, so the prefix declared for this
    // method is not applied and only the error's own message is shown.
    return error_to_runtime_error(core::CommerceError::validation(std::move(message)));
}

// Throws instead of returning a Failure. A C++ exception that reaches guard_call becomes the
// internal fault with the text "probe fault", which `except Exception` does not catch.
void fault(Facade&) { throw std::runtime_error("probe fault"); }

Outcome<std::optional<std::string>> decimal_from_float(Facade&, std::string label, std::optional<double> value) {
    VELMORA_PY_TRY(std::optional<Decimal> d, decimal_from_float_arg(label, value));
    // The result is text, so the digits the conversion settled on can be read without passing
    // through a float again.
    return decimal_text(d);
}

Outcome<double> decimal_as_float(Facade&, std::string text) {
    VELMORA_PY_TRY(Decimal d, parse_decimal_arg("value", text));
    return decimal_to_float(d);
}

// Matches exactly, so "Yes" and "" are both unknown. An empty result means "no such answer" and
// must stay distinct from false, which is the valid answer "no".
std::optional<bool> parse_yes_no(std::string_view text) {
    if (text == "yes") return true;
    if (text == "no") return false;
    return std::nullopt;
}

// Runs the converter `kind` on `text` and gives the value back in its Python-facing form.
Outcome<std::optional<std::string>> parse(Facade&, std::string kind, std::string label,
                                          std::optional<std::string> text) {
    using R = std::optional<std::string>;
    // Converters that require a text get "" when None was passed. Those for optional arguments are
    // given `text` itself, so that they can tell None from an empty string.
    const std::string value = text.value_or("");
    if (kind == "decimal") {
        // The macro expands to several statements and returns from `parse` itself on failure, so
        // it needs the braces of its branch; `d` exists only when the conversion succeeded.
        VELMORA_PY_TRY(Decimal d, parse_decimal_arg(label, value));
        return R(decimal_text(d));
    }
    if (kind == "uuid") {
        VELMORA_PY_TRY(core::Uuid id, parse_uuid_arg(label, value));
        return R(uuid_text(id));
    }
    if (kind == "uuid_detailed") {
        VELMORA_PY_TRY(core::Uuid id, parse_uuid_arg_detailed(label, value));
        return R(uuid_text(id));
    }
    if (kind == "uuid_optional") {
        VELMORA_PY_TRY(std::optional<core::Uuid> id, parse_optional_uuid_arg(label, text));
        return uuid_text(id);
    }
    if (kind == "uuid_filter") {
        VELMORA_PY_TRY(std::optional<core::Uuid> id, parse_uuid_filter_arg(label, text));
        return uuid_text(id);
    }
    if (kind == "uuid_inline") {
        VELMORA_PY_TRY(core::Uuid id, parse_uuid_inline(value));
        return R(uuid_text(id));
    }
    if (kind == "date") {
        VELMORA_PY_TRY(core::Date date, parse_date_arg(label, value));
        return R(date_text(date));
    }
    if (kind == "timestamp") {
        VELMORA_PY_TRY(std::optional<core::Timestamp> t, parse_optional_timestamp_arg(label, text));
        return timestamp_to_rfc3339_text(t);
    }
    if (kind == "timestamp_filter") {
        VELMORA_PY_TRY(std::optional<core::Timestamp> t, parse_timestamp_filter_arg(label, text));
        return timestamp_to_rfc3339_text(t);
    }
    if (kind == "json") {
        VELMORA_PY_TRY(core::json::Value v, parse_json_arg(label, value));
        return R(json_to_text(v));
    }
    if (kind == "enum") {
        VELMORA_PY_TRY(std::optional<bool> yes, parse_optional_enum_arg(text, parse_yes_no, "Invalid answer"));
        // Tests whether there is an answer, not which one: "no" gives an optional holding false,
        // passes this line and comes back as "no". R() is a success whose value is None.
        if (!yes) return R();
        return R(*yes ? "yes" : "no");
    }
    if (kind == "currency") {
        VELMORA_PY_TRY(std::optional<CurrencyCode> code, parse_optional_currency_arg(text));
        if (!code) return R();
        // The code is a local of this block, so its text is copied into a string of the result's
        // own.
        return R(std::string(code->as_str()));
    }
    // Reached only when no kind matched, since each branch above returns. The kind "foo" gives
    // ValueError "unknown converter foo".
    return raise_value_error("unknown converter " + kind);
}

std::string shout(std::string text) { return text + "!"; }

// The class named by this record is built over RecordData. Were the value stored in such an
// instance, the getters and dealloc_instance<RecordData> would treat a lone string as the whole
// RecordData, so the conversion has to fail instead.
MisdeclaredData misdeclared(Facade&) { return MisdeclaredData{"x"}; }

// No lock: a holder of the same state, as `Commerce.vector` makes one.
HolderData holder(const StateRef& state, std::string key) { return HolderData{std::move(key), state}; }

// Under the holder's state lock, with the holder's own record.
std::string keyed(Facade& f, const HolderData& holder, std::string suffix) {
    // Joins data from both sides of the call, the holder's record and the shared state: key "a"
    // and suffix "b" give "ab" while metrics are enabled, else "ab?".
    return holder.key + suffix + (f.metrics().enabled ? "" : "?");
}

// Declares no constructor and does not register `state` as a field; in this module holders come
// from ProbeApi's `holder` method, which fills in the state.
const ClassDef& holder_class() {
    static const ClassDef def = ClassBuilder<HolderData>("ProbeHolder")
                                    .field<&HolderData::key>("key")
                                    .method<&keyed>({.name = "keyed", .params = {"suffix"}})
                                    .build();
    return def;
}

const ClassDef& api_class() {
    // Each method that returns an Outcome declares an error prefix, even if it is empty, and the
    // others leave it out. An empty prefix leaves the message of a domain failure as it is. Keep
    // this pairing when adding a method.
    static const ClassDef def =
        ClassBuilder<ApiState>("ProbeApi", "Methods over a Commerce state without storage.")
            .method<&echo>({.name = "echo", .params = {"record"}, .doc = "A copy of the record."})
            .method<&nest>({.name = "nest", .params = {"inner", "items=None"}, .doc = "Nested records."})
            .method<&locked>({.name = "locked", .doc = "Takes the state lock."})
            .method<&count_customer>({.name = "count_customer", .doc = "Counts one customer."})
            .method<&fail>({.name = "fail", .params = {"message"}, .error = "Failed to probe: ", .doc = ""})
            .method<&fail_plain>({.name = "fail_plain", .params = {"message"}, .error = "Failed to probe: "})
            .method<&fault>({.name = "fault", .doc = "An internal fault under the lock."})
            .method<&decimal_from_float>(
                {.name = "decimal_from_float", .params = {"label", "value"}, .error = "", .doc = ""})
            .method<&decimal_as_float>({.name = "decimal_as_float", .params = {"text"}, .error = ""})
            .method<&parse>({.name = "parse", .params = {"kind", "label", "text"}, .error = ""})
            .static_method<&shout>({.name = "shout", .params = {"text"}, .doc = "Loud."})
            .method<&holder>({.name = "holder", .params = {"key"}})
            .method<&misdeclared>({.name = "misdeclared"})
            .build();
    return def;
}

// A declaration whose parameters do not match its function: its class object is refused.
std::string one_parameter(std::string text) { return text; }

// Both declarations disagree with their functions on the number of parameters: text_twice takes
// nothing beyond the record but is given the name "extra", and one_parameter takes one text but is
// given two names.
const ClassDef& faulty_class() {
    static const ClassDef def = ClassBuilder<RecordData>("ProbeFaulty")
                                    .method<&text_twice>({.name = "twice", .params = {"extra"}})
                                    .static_method<&one_parameter>({.name = "one", .params = {"a", "b=None"}})
                                    .build();
    return def;
}

PyObject* build_faulty(PyObject*, PyObject*) noexcept {
    return guard_call([]() -> PyObject* {
        PyTypeObject* type = faulty_class().type();
        if (type == nullptr) return nullptr;
        // The class definition keeps its own reference to the type, while the interpreter expects
        // a new one from a module function, so one is added before returning.
        Py_INCREF(type);
        return reinterpret_cast<PyObject*>(type);
    });
}

PyObject* new_api(PyObject*, PyObject*) noexcept {
    return guard_call([]() -> PyObject* {
        PyTypeObject* type = api_class().type();
        if (type == nullptr) return nullptr;
        // Made only after the class is known to exist. Each call creates a separate state, so
        // nothing done through one ProbeApi, such as a fault under its lock, carries over to the
        // next.
        auto state = std::make_shared<CommerceState>(std::nullopt, nullptr, std::make_shared<EngineMetrics>(),
                                                     nullptr, nullptr);
        // The record is passed by value: if the instance cannot be allocated, new_instance drops
        // the record and with it this reference to the state.
        return new_instance<ApiState>(type, ApiState{std::move(state)});
    });
}

PyObject* fault_in_sync_runtime(PyObject*, PyObject* runtime) noexcept {
    return guard_call([&]() -> PyObject* {
        // False means that a Python error is already set, so null passes it on. `runtime` is
        // borrowed from the caller and is not released here.
        if (!api::fault_inside_sync_runtime_lock(runtime)) return nullptr;
        Py_RETURN_NONE;
    });
}

// The interpreter's function objects keep pointers into this table, so it must have static
// lifetime. The entry of nulls ends it.
PyMethodDef probe_functions[] = {
    {"new_api", &new_api, METH_NOARGS, "A ProbeApi over a new state."},
    {"build_faulty", &build_faulty, METH_NOARGS, "Builds a class whose declaration is faulty."},
    {"fault_in_sync_runtime", &fault_in_sync_runtime, METH_O, "An internal fault under a SyncRuntime's lock."},
    {nullptr, nullptr, 0, nullptr},
};

int probe_exec(PyObject* module) {
    // faulty_class() is left out on purpose: its type cannot be made, and a null type here fails
    // the whole import. build_faulty asks for it separately.
    for (const ClassDef* cls : {&record_class(), &nested_class(), &api_class(), &holder_class()}) {
        PyTypeObject* type = cls->type();
        if (type == nullptr) return -1;
        // PyModule_AddObject takes over a reference only when it succeeds. One is therefore added
        // first for the module to own, and given back by hand on the failure path.
        Py_INCREF(type);
        if (PyModule_AddObject(module, cls->name().c_str(), reinterpret_cast<PyObject*>(type)) < 0) {
            Py_DECREF(type);
            return -1;
        }
    }
    return 0;
}

PyModuleDef_Slot probe_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&probe_exec)},
    {0, nullptr},
};

// The size 0 means no per-module state, which fits classes held in process-wide statics. A module
// defined through slots may not use a negative size.
PyModuleDef probe_def = {
    PyModuleDef_HEAD_INIT, "_velmora_frame_probe", "Test-only probe of the binding frame.", 0, probe_functions,
    probe_slots,           nullptr,                nullptr,                                  nullptr,
};

}  // namespace

}  // namespace velmora::py::probe

// The name must be "PyInit_" followed by the module's name, whose own leading underscore makes the
// double one. It returns the definition, not a finished module: the interpreter creates the module
// from it and then runs probe_exec.
PyMODINIT_FUNC PyInit__velmora_frame_probe() {
    return PyModuleDef_Init(&velmora::py::probe::probe_def);
}
