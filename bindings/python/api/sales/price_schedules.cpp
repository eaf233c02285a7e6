// The Python classes of price schedules: `PriceSchedules` with its ten methods and the data
// classes `PriceSchedule` and `PriceScheduleEntry`, declared over the shared frame. Prices cross
// as exact decimal text, instants as RFC 3339 text. Not the storage (db/repos/sales/price_schedules).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "api/sales/price_entry.hpp"
#include "core/models/sales/price_schedule.hpp"
#include "db/backend.hpp"
#include "db/repos/sales/price_schedules.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// One schedule in the form Python sees: the id and both kinds of timestamp are already text, and
// the strings are owned here. The struct holds no link back to the store, so an instance keeps the
// values it was built with even if the schedule is updated later.
struct PriceScheduleData {
    std::string id;
    std::string name;
    std::optional<std::string> code;
    std::string currency;
    // Either bound may be absent, which leaves the schedule open on that side; the creation and
    // update stamps below are plain strings because they are present on every row.
    std::optional<std::string> starts_at;
    std::optional<std::string> ends_at;
    bool is_active = true;
    std::int32_t priority = 0;
    std::string created_at;
    std::string updated_at;
    // Ties the struct to its Python class definition. The function it calls is defined further
    // down, outside the unnamed namespace, and runs only when the class is asked for.
    static const ClassDef& py_class() { return price_schedule_class(); }
};

using PriceScheduleEntryData = PriceEntryData<&price_schedule_entry_class>;

// The one capability that is_supported reports and that the methods reaching price_schedules()
// directly require first. Keeping it in one constant makes the answer and the checks agree.
constexpr db::BackendCapability kCapability = db::BackendCapability::PriceSchedules;

// Takes the schedule by value so that name and code can be moved out instead of copied; callers
// hand over a row they no longer need. An absent code, start or end stays absent in the result.
PriceScheduleData price_schedule_to_py(core::PriceSchedule s) {
    return PriceScheduleData{.id = uuid_text(s.id),
                             .name = std::move(s.name),
                             .code = std::move(s.code),
                             .currency = std::string(s.currency.as_str()),
                             .starts_at = timestamp_to_rfc3339_text(s.starts_at),
                             .ends_at = timestamp_to_rfc3339_text(s.ends_at),
                             .is_active = s.is_active,
                             .priority = s.priority,
                             .created_at = timestamp_to_rfc3339_text(s.created_at),
                             .updated_at = timestamp_to_rfc3339_text(s.updated_at)};
}

// Reports a missing capability as false, where the other methods turn it into an error. A script
// can therefore ask here before it calls them.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// `priority` left out is 0; None is refused by the binding layer.
Outcome<PriceScheduleData> create(Facade& f, std::string name, std::optional<std::string> code,
                                  std::optional<std::string> currency, std::optional<std::string> starts_at,
                                  std::optional<std::string> ends_at, NoneRefused<std::int32_t> priority) {
    // The fields that need no parsing are set at once, the ones that can fail follow. The fallback
    // of 0 matches the default shown in the Python signature, so change both together.
    core::CreatePriceSchedule input{.name = std::move(name), .code = std::move(code), .priority = priority.value_or(0)};
    // Currency and the two instants are parsed before anything is stored, and the first bad one
    // ends the call with its error. Nothing has been written at that point.
    VELMORA_PY_TRY(input.currency, parse_optional_currency_arg(currency));
    VELMORA_PY_TRY(input.starts_at, parse_optional_timestamp_arg("starts_at", starts_at));
    VELMORA_PY_TRY(input.ends_at, parse_optional_timestamp_arg("ends_at", ends_at));
    // Creation goes through a db function that is given the whole backend, not through the
    // price_schedules() store, and this function makes no capability check of its own before it.
    VELMORA_PY_TRY(core::PriceSchedule s, db::create_price_schedule(f.backend(), input));
    return price_schedule_to_py(std::move(s));
}

// Has three results: a malformed id is an error, a well-formed id with no schedule is a success
// holding nothing, and a match is the converted schedule.
Outcome<std::optional<PriceScheduleData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid schedule_id, parse_uuid_arg("price schedule", id));
    // Must stand before price_schedules() is used: a backend without the capability ends the call
    // here with an error. The id is parsed earlier still, so a malformed id is reported even on
    // such a backend.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::PriceSchedule> s, f.backend().price_schedules()->get(schedule_id));
    if (!s) return std::optional<PriceScheduleData>();
    return std::optional<PriceScheduleData>(price_schedule_to_py(std::move(*s)));
}

// A partial update: each argument left out travels on as an absent optional. None and an omitted
// argument look the same here, so None cannot be told apart as a request to clear a field. The
// currency has no parameter and so cannot be changed through this method.
Outcome<PriceScheduleData> update(Facade& f, std::string id, std::optional<std::string> name,
                                  std::optional<std::string> code, std::optional<std::string> starts_at,
                                  std::optional<std::string> ends_at, std::optional<bool> is_active,
                                  std::optional<std::int32_t> priority) {
    // Unlike in create, priority gets no fallback to 0. An absent value must stay absent, or an
    // update of the name alone would also carry a priority.
    core::UpdatePriceSchedule input{
        .name = std::move(name), .code = std::move(code), .is_active = is_active, .priority = priority};
    VELMORA_PY_TRY(core::Uuid schedule_id, parse_uuid_arg("price schedule", id));
    VELMORA_PY_TRY(input.starts_at, parse_optional_timestamp_arg("starts_at", starts_at));
    VELMORA_PY_TRY(input.ends_at, parse_optional_timestamp_arg("ends_at", ends_at));
    VELMORA_PY_TRY(core::PriceSchedule s, db::update_price_schedule(f.backend(), schedule_id, input));
    return price_schedule_to_py(std::move(s));
}

// An absent filter value is passed on as absent, and no default page size is chosen here.
Outcome<std::vector<PriceScheduleData>> list(Facade& f, std::optional<bool> is_active,
                                             std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    const core::PriceScheduleFilter filter{.is_active = is_active, .limit = limit, .offset = offset};
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::PriceSchedule> rows, f.backend().price_schedules()->list(filter));
    std::vector<PriceScheduleData> out;
    out.reserve(rows.size());
    // The loop variable is a non-const reference so that each row can be moved from; the output
    // keeps the order in which the store returned the rows.
    for (core::PriceSchedule& s : rows) out.push_back(price_schedule_to_py(std::move(s)));
    return out;
}

// Bears another name than its Python method because delete is a reserved word in C++; the class
// definition below registers it as "delete".
Outcome<void> remove(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid schedule_id, parse_uuid_arg("price schedule", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().price_schedules()->delete_schedule(schedule_id));
    return {};
}

// Arguments are checked in the order schedule, product, price, and the first bad one decides the
// error. The stored entry is returned, with its own timestamps, not an echo of the arguments.
Outcome<PriceScheduleEntryData> set_entry(Facade& f, std::string id, std::string product_id, std::string price) {
    VELMORA_PY_TRY(core::Uuid schedule_id, parse_uuid_arg("price schedule", id));
    VELMORA_PY_TRY(core::Uuid product, parse_uuid_arg("product", product_id));
    // The price goes from text straight to Decimal, so "19.90" never passes through a binary float
    // and loses nothing.
    VELMORA_PY_TRY(Decimal value, parse_decimal_arg("price", price));
    VELMORA_PY_TRY(core::PriceScheduleEntry e, db::set_price_schedule_entry(f.backend(), schedule_id, product, value));
    return price_entry_to_py<PriceScheduleEntryData>(e);
}

// Needs both ids, since an entry is addressed by the pair of schedule and product and not by an id
// of its own.
Outcome<void> delete_entry(Facade& f, std::string id, std::string product_id) {
    VELMORA_PY_TRY(core::Uuid schedule_id, parse_uuid_arg("price schedule", id));
    VELMORA_PY_TRY(core::Uuid product, parse_uuid_arg("product", product_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().price_schedules()->delete_entry(schedule_id, product));
    return {};
}

Outcome<std::vector<PriceScheduleEntryData>> list_entries(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid schedule_id, parse_uuid_arg("price schedule", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::PriceScheduleEntry> rows,
                   f.backend().price_schedules()->list_entries(schedule_id));
    return price_entries_to_py<PriceScheduleEntryData>(rows);
}

// Looks a price up by product and instant alone; which schedule supplies it is decided in the
// store, and the result does not name it.
Outcome<std::optional<std::string>> resolve_price(Facade& f, std::string product_id, std::optional<std::string> at) {
    VELMORA_PY_TRY(core::Uuid product, parse_uuid_arg("product", product_id));
    // Only a missing instant means now. Text that cannot be read is an error, so a mistyped date
    // does not quietly return today's price.
    VELMORA_PY_TRY(std::optional<core::Timestamp> instant, parse_optional_timestamp_arg("at", at));
    const core::Timestamp when = instant.value_or(core::Timestamp::now());
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    // An empty price is a success, not an error: it says that no schedule applies, and it reaches
    // the caller as an absent text.
    VELMORA_PY_TRY(std::optional<Decimal> price, f.backend().price_schedules()->resolve_price(product, when));
    return decimal_text(price);
}

}  // namespace

// The definition is built on the first call and kept for the life of the program, so the returned
// reference stays valid. C++ makes the initialisation of a local static run once even when threads
// race to it.
const ClassDef& price_schedules_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("PriceSchedules",
                               "Price schedule operations. Money is exchanged as exact decimal strings,\n"
                               "timestamps as RFC 3339 strings.")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the price-schedules backend is available on this engine build."})
            .method<&create>({.name = "create",
                              .params = {"name", "code=None", "currency=None", "starts_at=None", "ends_at=None",
                                         "priority=0"},
                              .error = "Failed to create price schedule: ",
                              .doc = "Create a price schedule."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get price schedule: ",
                           .doc = "Get a price schedule by ID."})
            .method<&update>({.name = "update",
                              .params = {"id", "name=None", "code=None", "starts_at=None", "ends_at=None",
                                         "is_active=None", "priority=None"},
                              .error = "Failed to update price schedule: ",
                              .doc = "Update a price schedule (partial)."})
            .method<&list>({.name = "list", .params = {"is_active=None", "limit=None", "offset=None"},
                            .error = "Failed to list price schedules: ",
                            .doc = "List price schedules matching the filter."})
            .method<&remove>({.name = "delete", .params = {"id"}, .error = "Failed to delete price schedule: ",
                              .doc = "Delete a price schedule and its entries."})
            .method<&set_entry>({.name = "set_entry", .params = {"id", "product_id", "price"},
                                 .error = "Failed to set price schedule entry: ",
                                 .doc = "Upsert a per-product scheduled price (exact decimal string)."})
            .method<&delete_entry>({.name = "delete_entry", .params = {"id", "product_id"},
                                    .error = "Failed to delete price schedule entry: ",
                                    .doc = "Remove a per-product entry."})
            .method<&list_entries>({.name = "list_entries", .params = {"id"},
                                    .error = "Failed to list price schedule entries: ",
                                    .doc = "List per-product entries for a schedule."})
            .method<&resolve_price>({.name = "resolve_price", .params = {"product_id", "at=None"},
                                     .error = "Failed to resolve scheduled price: ",
                                     .doc = "Resolve the effective scheduled price for a product at an instant\n"
                                            "(`at` is an RFC 3339 timestamp; defaults to now). Returns an exact\n"
                                            "decimal string, or None when no schedule applies."})
            .build();
    return def;
}

// The strings are the attribute names Python code uses, the member pointers say where the values
// come from. A member added to the struct stays invisible to Python until it is listed here.
const ClassDef& price_schedule_class() {
    static const ClassDef def =
        ClassBuilder<PriceScheduleData>("PriceSchedule", "A time-bounded set of product price overrides.")
            .field<&PriceScheduleData::id>("id")
            .field<&PriceScheduleData::name>("name")
            .field<&PriceScheduleData::code>("code")
            .field<&PriceScheduleData::currency>("currency")
            .field<&PriceScheduleData::starts_at>("starts_at")
            .field<&PriceScheduleData::ends_at>("ends_at")
            .field<&PriceScheduleData::is_active>("is_active")
            .field<&PriceScheduleData::priority>("priority")
            .field<&PriceScheduleData::created_at>("created_at")
            .field<&PriceScheduleData::updated_at>("updated_at")
            .build();
    return def;
}

// The entry struct is a shared template with a neutral parent_id; this definition gives that
// member its Python name, price_schedule_id.
const ClassDef& price_schedule_entry_class() {
    static const ClassDef def =
        ClassBuilder<PriceScheduleEntryData>("PriceScheduleEntry", "A per-product fixed price within a schedule.")
            .field<&PriceScheduleEntryData::parent_id>("price_schedule_id")
            .field<&PriceScheduleEntryData::product_id>("product_id")
            .field<&PriceScheduleEntryData::price>("price")
            .field<&PriceScheduleEntryData::created_at>("created_at")
            .field<&PriceScheduleEntryData::updated_at>("updated_at")
            .build();
    return def;
}

}  // namespace velmora::py::api
