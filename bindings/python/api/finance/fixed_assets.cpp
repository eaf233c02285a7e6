// The Python classes of fixed assets: `FixedAssets` with its eleven methods and the data classes
// `FixedAsset`, `AssetDisposal`, `DepreciationEntry` and `DepreciationSchedule`, declared over the
// shared frame; money crosses as exact decimal text. Not the storage (db/repos/finance/fixed_assets) nor
// the events (db/repos/finance/fixed_asset_events).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/finance/fixed_asset.hpp"
#include "db/backend.hpp"
#include "db/repos/finance/fixed_asset_events.hpp"
#include "db/repos/finance/fixed_assets.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Python-side record of one disposal, held in `FixedAssetData::disposal` and built by
// `fixed_asset_to_python`. Money fields are decimal text rather than floats, so no digits are lost
// on the way to Python. Member order matters: the record is filled with designated initializers,
// which C++ accepts only in declaration order.
struct AssetDisposalData {
    std::string disposal_date;
    std::string proceeds;
    std::string book_value_at_disposal;
    std::string gain_loss;
    // Empty when the disposal carries no notes; the other members are filled whenever a disposal
    // exists.
    std::optional<std::string> notes;
    // Ties the struct to its Python class description. The function it calls is defined near the
    // end of the file, so its declaration has to be visible before this point.
    static const ClassDef& py_class() { return asset_disposal_class(); }
};

// Flat copy of a `core::FixedAsset` as Python sees it: ids, dates, enums and money are already
// text here. The record owns all its values, so a later update or posting yields a new record and
// leaves an older one unchanged.
struct FixedAssetData {
    std::string id;
    std::string asset_number;
    std::string name;
    std::optional<std::string> description;
    std::string category;
    std::string acquisition_date;
    std::string acquisition_cost;
    std::string salvage_value;
    std::uint32_t useful_life_months = 0;
    std::string depreciation_method;
    // Filled only for the declining balance method, because `depreciation_method_text` leaves the
    // rate empty for the other kinds.
    std::optional<std::string> declining_balance_rate;
    std::string status;
    std::optional<std::string> in_service_date;
    std::optional<std::string> location_id;
    std::optional<std::string> asset_account_id;
    std::optional<std::string> accumulated_depreciation_account_id;
    std::optional<std::string> depreciation_expense_account_id;
    std::string accumulated_depreciation;
    // Computed during conversion as acquisition cost less accumulated depreciation, not copied
    // from a model field, so the three figures in one record agree with each other.
    std::string book_value;
    std::string currency;
    // Empty while the model has no disposal. It is held by value, so `AssetDisposalData` must be
    // fully defined before this struct.
    std::optional<AssetDisposalData> disposal;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return fixed_asset_class(); }
};

// One row of a schedule, copied from a `core::DepreciationEntry`. The amounts are decimal text, as
// in the asset record.
struct DepreciationEntryData {
    std::uint32_t period = 0;
    std::string amount;
    // Taken from the core entry as it stands; the conversion does not add up the amounts of
    // earlier rows, and `book_value` is likewise copied and not derived.
    std::string accumulated;
    std::string book_value;
    std::string status;
    static const ClassDef& py_class() { return depreciation_entry_class(); }
};

// Schedule record returned by `generate_schedule` and `get_schedule`. It names its asset by id
// only, so the asset's own figures have to be fetched separately with `get`.
struct DepreciationScheduleData {
    std::string asset_id;
    std::string method;
    std::optional<std::string> declining_balance_rate;
    // Same order and number of rows as the core schedule; the conversion neither sorts nor filters
    // them.
    std::vector<DepreciationEntryData> entries;
    std::string total_depreciation;
    static const ClassDef& py_class() { return depreciation_schedule_class(); }
};

// The single capability that `is_supported` reports and that `get`, `generate_schedule` and
// `get_schedule` require. Sharing one constant keeps the answer given to Python in step with what
// those methods demand.
constexpr db::BackendCapability kCapability = db::BackendCapability::FixedAssets;

// The method's text and, for declining balance only, its rate.
std::pair<std::string, std::optional<std::string>> depreciation_method_text(const core::DepreciationMethod& m) {
    std::optional<std::string> rate;
    // The rate stays empty unless the kind is declining balance, so a leftover `m.rate` under
    // another method never reaches Python. A declining balance asset with rate 0.2 gives the
    // method text plus "0.2"; a straight line asset gives the method text and None.
    if (m.kind == core::DepreciationMethodKind::DecliningBalance) rate = decimal_text(m.rate);
    // `rate` is moved explicitly because a local named inside a braced return value would
    // otherwise be copied.
    return {std::string(core::depreciation_method_kind_text(m.kind)), std::move(rate)};
}

// Turns a core asset into the Python record. It takes the asset by value so that its strings can
// be moved out, and it returns an `Outcome` because the book value subtraction can fail. The
// methods that return an asset all end here.
Outcome<FixedAssetData> fixed_asset_to_python(core::FixedAsset a) {
    // Book value is cost less accumulated depreciation: a cost of 1200.00 with 300.00 accumulated
    // gives 900.00. The salvage value plays no part, and neither does a disposal, whose own figure
    // is `book_value_at_disposal`.
    auto book = a.acquisition_cost.checked_sub(a.accumulated_depreciation);
    // An overflow becomes a Python error instead of a wrong figure. This happens before anything
    // is moved out of `a`. For methods that write, the db call has already returned by then, so an
    // error here does not mean that nothing was stored.
    if (!book) return raise_runtime_error("fixed_asset.book_value: decimal overflow");
    // The pair is returned by value, so both names refer to a local copy and can be moved from
    // below.
    auto [method, rate] = depreciation_method_text(a.depreciation_method);
    std::optional<AssetDisposalData> disposal;
    // The nested record is built only when a disposal is present; otherwise the optional stays
    // empty. Only the notes are moved out of the model, since the other members are converted to
    // new text.
    if (a.disposal) {
        disposal = AssetDisposalData{.disposal_date = date_text(a.disposal->disposal_date),
                                     .proceeds = decimal_text(a.disposal->proceeds),
                                     .book_value_at_disposal = decimal_text(a.disposal->book_value_at_disposal),
                                     .gain_loss = decimal_text(a.disposal->gain_loss),
                                     .notes = std::move(a.disposal->notes)};
    }
    // Initializers must follow the member order of `FixedAssetData`. A new field needs three
    // edits: the struct, this list and the `.field` list in `fixed_asset_class`. Missing only the
    // last leaves the value filled in C++ but not exposed by the class.
    return FixedAssetData{.id = uuid_text(a.id),
                          .asset_number = std::move(a.asset_number),
                          .name = std::move(a.name),
                          .description = std::move(a.description),
                          .category = std::string(core::fixed_asset_category_text(a.category)),
                          .acquisition_date = date_text(a.acquisition_date),
                          .acquisition_cost = decimal_text(a.acquisition_cost),
                          .salvage_value = decimal_text(a.salvage_value),
                          .useful_life_months = a.useful_life_months,
                          .depreciation_method = std::move(method),
                          .declining_balance_rate = std::move(rate),
                          .status = std::string(core::fixed_asset_status_text(a.status)),
                          .in_service_date = date_text(a.in_service_date),
                          .location_id = uuid_text(a.location_id),
                          .asset_account_id = uuid_text(a.asset_account_id),
                          .accumulated_depreciation_account_id = uuid_text(a.accumulated_depreciation_account_id),
                          .depreciation_expense_account_id = uuid_text(a.depreciation_expense_account_id),
                          .accumulated_depreciation = decimal_text(a.accumulated_depreciation),
                          .book_value = decimal_text(*book),
                          .currency = std::string(a.currency.as_str()),
                          .disposal = std::move(disposal),
                          .created_at = timestamp_to_rfc3339_text(a.created_at),
                          .updated_at = timestamp_to_rfc3339_text(a.updated_at)};
}

// Converts a schedule without a failure path: it only formats and copies, with no arithmetic that
// could overflow. That is why it returns a plain record where `fixed_asset_to_python` returns an
// `Outcome`.
DepreciationScheduleData depreciation_schedule_to_python(core::DepreciationSchedule s) {
    auto [method, rate] = depreciation_method_text(s.method);
    // `entries` is skipped in this list and so starts empty; the loop below fills it.
    DepreciationScheduleData out{.asset_id = uuid_text(s.asset_id),
                                 .method = std::move(method),
                                 .declining_balance_rate = std::move(rate),
                                 .total_depreciation = decimal_text(s.total_depreciation)};
    out.entries.reserve(s.entries.size());
    // Read through a const reference because each member is a number or becomes fresh text, so
    // there is nothing to move out of.
    for (const core::DepreciationEntry& e : s.entries) {
        out.entries.push_back({.period = e.period,
                               .amount = decimal_text(e.amount),
                               .accumulated = decimal_text(e.accumulated),
                               .book_value = decimal_text(e.book_value),
                               .status = std::string(core::depreciation_entry_status_text(e.status))});
    }
    return out;
}

// A given date read as "%Y-%m-%d" under the name "date"; today (UTC) when none is given.
Outcome<core::Date> date_arg_or_today(const std::optional<std::string>& text) {
    // The fallback is the UTC day, which may differ from the caller's local one. At 23:30 on 3
    // March in a zone five hours behind UTC, it is 04:30 on 4 March in UTC, so the date used is 4
    // March.
    if (!text) return core::Timestamp::now().date();
    return parse_date_arg("date", *text);
}

// Keeps three cases apart: no text gives a successful empty optional, valid text gives a date, and
// text that cannot be parsed gives an error naming `label`. An omitted date is therefore never
// confused with a bad one.
Outcome<std::optional<core::Date>> optional_date_arg(std::string_view label, const std::optional<std::string>& text) {
    if (!text) return std::optional<core::Date>();
    VELMORA_PY_TRY(core::Date d, parse_date_arg(label, *text));
    return std::optional<core::Date>(d);
}

// Shared by `list` and `update`, where the category may be left out. `create` needs a category and
// so uses the non-optional parser, with the same error text.
Outcome<std::optional<core::FixedAssetCategory>> category_arg(const std::optional<std::string>& text) {
    return parse_optional_enum_arg(text, core::parse_fixed_asset_category, "Invalid fixed asset category");
}

// Asks without failing, so Python code can test for the feature before it calls methods that raise
// when it is absent.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// Parses every text argument into a `core::CreateFixedAsset` before the backend is called, so a
// bad argument ends the call with nothing written. Checks run in the order of the code: if both
// the category and the cost are malformed, the error is about the category.
Outcome<FixedAssetData> create(Facade& f, std::string name, std::string category, std::string acquisition_date,
                               std::string acquisition_cost, std::string salvage_value,
                               std::uint32_t useful_life_months, std::string depreciation_method,
                               std::optional<std::string> asset_number, std::optional<std::string> description,
                               std::optional<std::string> declining_balance_rate,
                               std::optional<std::string> in_service_date, std::optional<std::string> location_id,
                               std::optional<std::string> asset_account_id,
                               std::optional<std::string> accumulated_depreciation_account_id,
                               std::optional<std::string> depreciation_expense_account_id,
                               std::optional<std::string> currency) {
    // Only the values that need no parsing are set here. The remaining members are assigned one at
    // a time below, because each of those steps may return early with an error.
    core::CreateFixedAsset in{.name = std::move(name),
                              .asset_number = std::move(asset_number),
                              .description = std::move(description),
                              .useful_life_months = useful_life_months};
    VELMORA_PY_TRY(in.category,
                   parse_enum_arg(category, core::parse_fixed_asset_category, "Invalid fixed asset category"));
    // Parsed by hand instead of through the enum helper because the kind also decides whether a
    // rate is needed.
    const std::optional<core::DepreciationMethodKind> kind = core::parse_depreciation_method_kind(depreciation_method);
    if (!kind) {
        return raise_value_error_static(
            "Invalid depreciation method (expected straight_line, declining_balance, or units_of_production)");
    }
    in.depreciation_method.kind = *kind;
    // The rate is required and read for this kind only. "declining_balance" without a rate is an
    // error, while "straight_line" goes on without looking at the rate argument, so even malformed
    // rate text has no effect there.
    if (*kind == core::DepreciationMethodKind::DecliningBalance) {
        if (!declining_balance_rate) return raise_value_error_static("declining_balance requires declining_balance_rate");
        VELMORA_PY_TRY(in.depreciation_method.rate, parse_decimal_arg("declining_balance_rate", *declining_balance_rate));
    }
    VELMORA_PY_TRY(in.currency, parse_optional_currency_arg(currency));
    VELMORA_PY_TRY(in.acquisition_date, parse_date_arg("acquisition_date", acquisition_date));
    VELMORA_PY_TRY(in.acquisition_cost, parse_decimal_arg("acquisition_cost", acquisition_cost));
    VELMORA_PY_TRY(in.salvage_value, parse_decimal_arg("salvage_value", salvage_value));
    // A given in-service date is only stored in the request. The separate `place_in_service`
    // method goes through a different db call, one that also receives the event sink.
    VELMORA_PY_TRY(in.in_service_date, optional_date_arg("in_service_date", in_service_date));
    VELMORA_PY_TRY(in.location_id, parse_optional_uuid_arg("location_id", location_id));
    VELMORA_PY_TRY(in.asset_account_id, parse_optional_uuid_arg("asset_account_id", asset_account_id));
    VELMORA_PY_TRY(in.accumulated_depreciation_account_id,
                   parse_optional_uuid_arg("accumulated_depreciation_account_id", accumulated_depreciation_account_id));
    VELMORA_PY_TRY(in.depreciation_expense_account_id,
                   parse_optional_uuid_arg("depreciation_expense_account_id", depreciation_expense_account_id));
    // First contact with the backend; all parsing is finished by now. The record returned to
    // Python is made from the asset this call hands back, not from the input, so values filled in
    // by the store are included.
    VELMORA_PY_TRY(core::FixedAsset a, db::create_fixed_asset(f.backend(), in));
    return fixed_asset_to_python(std::move(a));
}

// A missing asset is a normal result, an empty optional, and not an error. Errors are left for a
// malformed id, an unsupported backend, a failed read or a book value overflow.
Outcome<std::optional<FixedAssetData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid asset_id, parse_uuid_inline(id));
    // Must come before `fixed_assets()` is used, so that a backend without this feature ends in an
    // error rather than in a call on its repository. The id is parsed earlier still, so a
    // malformed id is reported first.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::FixedAsset> a, f.backend().fixed_assets()->get(asset_id));
    // The optional type is written out so that the `Outcome` is a success holding no value.
    if (!a) return std::optional<FixedAssetData>();
    VELMORA_PY_TRY(FixedAssetData data, fixed_asset_to_python(std::move(*a)));
    return std::optional<FixedAssetData>(std::move(data));
}

// Builds a filter from the optional arguments and converts each row found. An argument left out
// leaves its filter member empty, while malformed text is an error and does not widen the search.
Outcome<std::vector<FixedAssetData>> list(Facade& f, std::optional<std::string> category,
                                          std::optional<std::string> status, std::optional<std::string> location_id,
                                          std::optional<std::string> acquired_from,
                                          std::optional<std::string> acquired_to, std::optional<std::string> search,
                                          std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    // `limit` and `offset` are passed on as given; no default page size is added here when they
    // are None.
    core::FixedAssetFilter filter{.limit = limit, .offset = offset};
    VELMORA_PY_TRY(filter.category, category_arg(category));
    VELMORA_PY_TRY(filter.status,
                   parse_optional_enum_arg(status, core::parse_fixed_asset_status, "Invalid fixed asset status"));
    VELMORA_PY_TRY(filter.location_id, parse_optional_uuid_arg("location_id", location_id));
    VELMORA_PY_TRY(filter.acquired_from, optional_date_arg("acquired_from", acquired_from));
    VELMORA_PY_TRY(filter.acquired_to, optional_date_arg("acquired_to", acquired_to));
    // `search` is moved into the helper, so it must not be read after this line.
    VELMORA_PY_TRY(filter.search, search_text_arg("search", std::move(search)));
    VELMORA_PY_TRY(std::vector<core::FixedAsset> rows, db::list_fixed_assets(f.backend(), filter));
    std::vector<FixedAssetData> out;
    out.reserve(rows.size());
    for (core::FixedAsset& a : rows) {
        // One asset whose book value overflows fails the whole call: the early return drops the
        // rows already converted, so Python never gets a partial list.
        VELMORA_PY_TRY(FixedAssetData data, fixed_asset_to_python(std::move(a)));
        out.push_back(std::move(data));
    }
    return out;
}

// Changes the fields named by its arguments. Acquisition cost and date, currency, asset number and
// depreciation method are not among them, so they cannot be changed through this method. None
// becomes an empty optional in the request, which means None cannot serve as a distinct "clear
// this field" value.
Outcome<FixedAssetData> update(Facade& f, std::string id, std::optional<std::string> name,
                               std::optional<std::string> description, std::optional<std::string> category,
                               std::optional<std::string> salvage_value, std::optional<std::uint32_t> useful_life_months,
                               std::optional<std::string> in_service_date, std::optional<std::string> location_id,
                               std::optional<std::string> asset_account_id,
                               std::optional<std::string> accumulated_depreciation_account_id,
                               std::optional<std::string> depreciation_expense_account_id) {
    VELMORA_PY_TRY(core::Uuid asset_id, parse_uuid_inline(id));
    core::UpdateFixedAsset in{.name = std::move(name),
                              .description = std::move(description),
                              .useful_life_months = useful_life_months};
    VELMORA_PY_TRY(in.category, category_arg(category));
    // The decimal parser used here takes a plain string, so the optional is tested before it is
    // dereferenced. Without a value the request member stays empty. The text "0" is a value and is
    // sent as zero.
    if (salvage_value) {
        VELMORA_PY_TRY(in.salvage_value, parse_decimal_arg("salvage_value", *salvage_value));
    }
    VELMORA_PY_TRY(in.in_service_date, optional_date_arg("in_service_date", in_service_date));
    VELMORA_PY_TRY(in.location_id, parse_optional_uuid_arg("location_id", location_id));
    VELMORA_PY_TRY(in.asset_account_id, parse_optional_uuid_arg("asset_account_id", asset_account_id));
    VELMORA_PY_TRY(in.accumulated_depreciation_account_id,
                   parse_optional_uuid_arg("accumulated_depreciation_account_id", accumulated_depreciation_account_id));
    VELMORA_PY_TRY(in.depreciation_expense_account_id,
                   parse_optional_uuid_arg("depreciation_expense_account_id", depreciation_expense_account_id));
    VELMORA_PY_TRY(core::FixedAsset a, db::update_fixed_asset(f.backend(), asset_id, in));
    return fixed_asset_to_python(std::move(a));
}

// The date is required here, unlike in `dispose` and `write_off`, which fall back to today. Id and
// date are both parsed before the db call, which also gets the event sink along with the backend.
Outcome<FixedAssetData> place_in_service(Facade& f, std::string id, std::string date) {
    VELMORA_PY_TRY(core::Uuid asset_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Date day, parse_date_arg("date", date));
    VELMORA_PY_TRY(core::FixedAsset a, db::place_fixed_asset_in_service(f.backend(), f.events(), asset_id, day));
    return fixed_asset_to_python(std::move(a));
}

// Records a disposal through the db layer, which works out the gain or loss; this function only
// parses and converts. Proceeds are parsed before the date, so a bad amount is reported first.
Outcome<FixedAssetData> dispose(Facade& f, std::string id, std::string proceeds, std::optional<std::string> date,
                                std::optional<std::string> notes) {
    VELMORA_PY_TRY(core::Uuid asset_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(Decimal amount, parse_decimal_arg("proceeds", proceeds));
    VELMORA_PY_TRY(core::Date day, date_arg_or_today(date));
    // `amount` is passed on as parsed, sign included. The notes are moved, so they cannot be read
    // after this call.
    VELMORA_PY_TRY(core::FixedAsset a,
                   db::dispose_fixed_asset(f.backend(), f.events(), asset_id, day, amount, std::move(notes)));
    return fixed_asset_to_python(std::move(a));
}

// Same path as `dispose` but without a proceeds argument; it calls its own db function instead of
// passing a zero amount to the other one.
Outcome<FixedAssetData> write_off(Facade& f, std::string id, std::optional<std::string> date,
                                  std::optional<std::string> notes) {
    VELMORA_PY_TRY(core::Uuid asset_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Date day, date_arg_or_today(date));
    VELMORA_PY_TRY(core::FixedAsset a,
                   db::write_off_fixed_asset(f.backend(), f.events(), asset_id, day, std::move(notes)));
    return fixed_asset_to_python(std::move(a));
}

// Creates the schedule through the repository directly, so the capability is checked here and no
// event sink is passed. Use `get_schedule` to read a stored schedule without generating it.
Outcome<DepreciationScheduleData> generate_schedule(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid asset_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::DepreciationSchedule s, f.backend().fixed_assets()->generate_schedule(asset_id));
    return depreciation_schedule_to_python(std::move(s));
}

// Reads only. An empty result is a success and reaches Python as None, so callers can tell "no
// schedule" from a failure.
Outcome<std::optional<DepreciationScheduleData>> get_schedule(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid asset_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::DepreciationSchedule> s, f.backend().fixed_assets()->get_schedule(asset_id));
    if (!s) return std::optional<DepreciationScheduleData>();
    return std::optional<DepreciationScheduleData>(depreciation_schedule_to_python(std::move(*s)));
}

// Returns the asset and not the posted entries, so the caller sees the new accumulated
// depreciation and book value at once; entry statuses need a `get_schedule` call. `periods` is a
// count, not a period number: 3 asks for the next three entries, not for entry 3.
Outcome<FixedAssetData> post_depreciation(Facade& f, std::string id, std::uint32_t periods) {
    VELMORA_PY_TRY(core::Uuid asset_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::FixedAsset a, db::post_fixed_asset_depreciation(f.backend(), f.events(), asset_id, periods));
    return fixed_asset_to_python(std::move(a));
}

}  // namespace

// Describes the `FixedAssets` class. Each `.params` list pairs with the C++ parameters after
// `Facade&` by position, and "=None" belongs to the `std::optional` ones. Swapping two names of
// the same type, such as `acquisition_cost` and `salvage_value`, would still compile but send each
// value to the wrong place.
const ClassDef& fixed_assets_class() {
    // A function-local static: built on the first call and then shared, so each caller gets a
    // reference to the same definition.
    static const ClassDef def =
        ClassBuilder<ApiState>("FixedAssets",
                               "Fixed asset operations. Money is exchanged as exact decimal strings,\n"
                               "dates as ISO strings (YYYY-MM-DD), enums as snake_case strings.")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the fixed-assets backend is available on this engine build."})
            .method<&create>(
                {.name = "create",
                 .params = {"name", "category", "acquisition_date", "acquisition_cost", "salvage_value",
                            "useful_life_months", "depreciation_method", "asset_number=None", "description=None",
                            "declining_balance_rate=None", "in_service_date=None", "location_id=None",
                            "asset_account_id=None", "accumulated_depreciation_account_id=None",
                            "depreciation_expense_account_id=None", "currency=None"},
                 .error = "Failed to create fixed asset: ",
                 .doc = "Create a fixed asset (draft).\n\n"
                        "`category` is one of land, building, machinery, equipment, vehicle,\n"
                        "furniture_and_fixtures, computer_hardware, software, leasehold_improvement, other.\n"
                        "`depreciation_method` is straight_line, declining_balance or units_of_production;\n"
                        "declining_balance requires `declining_balance_rate`."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get fixed asset: ",
                           .doc = "Get a fixed asset by ID."})
            .method<&list>({.name = "list",
                            .params = {"category=None", "status=None", "location_id=None", "acquired_from=None",
                                       "acquired_to=None", "search=None", "limit=None", "offset=None"},
                            .error = "Failed to list fixed assets: ",
                            .doc = "List fixed assets matching the filter."})
            .method<&update>({.name = "update",
                              .params = {"id", "name=None", "description=None", "category=None", "salvage_value=None",
                                         "useful_life_months=None", "in_service_date=None", "location_id=None",
                                         "asset_account_id=None", "accumulated_depreciation_account_id=None",
                                         "depreciation_expense_account_id=None"},
                              .error = "Failed to update fixed asset: ",
                              .doc = "Update a fixed asset's mutable fields."})
            .method<&place_in_service>({.name = "place_in_service", .params = {"id", "date"},
                                        .error = "Failed to place asset in service: ",
                                        .doc = "Place a draft asset in service on the given ISO date (YYYY-MM-DD)."})
            .method<&dispose>({.name = "dispose", .params = {"id", "proceeds", "date=None", "notes=None"},
                               .error = "Failed to dispose fixed asset: ",
                               .doc = "Dispose of an asset for the given proceeds (exact decimal string),\n"
                                      "recording gain/loss. `date` is an ISO date (YYYY-MM-DD); defaults to\n"
                                      "today."})
            .method<&write_off>({.name = "write_off", .params = {"id", "date=None", "notes=None"},
                                 .error = "Failed to write off fixed asset: ",
                                 .doc = "Write off an asset (disposal with zero proceeds). `date` is an ISO\n"
                                        "date (YYYY-MM-DD); defaults to today."})
            .method<&generate_schedule>({.name = "generate_schedule", .params = {"id"},
                                         .error = "Failed to generate schedule: ",
                                         .doc = "Generate and persist the depreciation schedule for an asset."})
            .method<&get_schedule>({.name = "get_schedule", .params = {"id"}, .error = "Failed to get schedule: ",
                                    .doc = "Get the persisted depreciation schedule for an asset, if generated."})
            .method<&post_depreciation>({.name = "post_depreciation", .params = {"id", "periods"},
                                         .error = "Failed to post depreciation: ",
                                         .doc = "Post the next `periods` scheduled depreciation entries."})
            .build();
    return def;
}

// Describes the asset record, with one `.field` for each data member. The strings are the
// attribute names Python code uses, so renaming one breaks scripts even if the C++ member keeps
// its name.
const ClassDef& fixed_asset_class() {
    static const ClassDef def =
        ClassBuilder<FixedAssetData>("FixedAsset", "A fixed asset. Money values are exact decimal strings.")
            .field<&FixedAssetData::id>("id")
            .field<&FixedAssetData::asset_number>("asset_number")
            .field<&FixedAssetData::name>("name")
            .field<&FixedAssetData::description>("description")
            .field<&FixedAssetData::category>("category")
            .field<&FixedAssetData::acquisition_date>("acquisition_date")
            .field<&FixedAssetData::acquisition_cost>("acquisition_cost")
            .field<&FixedAssetData::salvage_value>("salvage_value")
            .field<&FixedAssetData::useful_life_months>("useful_life_months")
            .field<&FixedAssetData::depreciation_method>("depreciation_method")
            .field<&FixedAssetData::declining_balance_rate>("declining_balance_rate")
            .field<&FixedAssetData::status>("status")
            .field<&FixedAssetData::in_service_date>("in_service_date")
            .field<&FixedAssetData::location_id>("location_id")
            .field<&FixedAssetData::asset_account_id>("asset_account_id")
            .field<&FixedAssetData::accumulated_depreciation_account_id>("accumulated_depreciation_account_id")
            .field<&FixedAssetData::depreciation_expense_account_id>("depreciation_expense_account_id")
            .field<&FixedAssetData::accumulated_depreciation>("accumulated_depreciation")
            .field<&FixedAssetData::book_value>("book_value")
            .field<&FixedAssetData::currency>("currency")
            .field<&FixedAssetData::disposal>("disposal")
            .field<&FixedAssetData::created_at>("created_at")
            .field<&FixedAssetData::updated_at>("updated_at")
            .build();
    return def;
}

// Describes the nested disposal record; `AssetDisposalData::py_class` leads here, which is how the
// `disposal` field of an asset is linked to a Python class.
const ClassDef& asset_disposal_class() {
    static const ClassDef def =
        ClassBuilder<AssetDisposalData>("AssetDisposal",
                                        "A recorded asset disposal. Money values are exact decimal strings.")
            .field<&AssetDisposalData::disposal_date>("disposal_date")
            .field<&AssetDisposalData::proceeds>("proceeds")
            .field<&AssetDisposalData::book_value_at_disposal>("book_value_at_disposal")
            .field<&AssetDisposalData::gain_loss>("gain_loss")
            .field<&AssetDisposalData::notes>("notes")
            .build();
    return def;
}

// Describes a schedule row. It offers fields only; posting a row goes through `post_depreciation`
// on the API class.
const ClassDef& depreciation_entry_class() {
    static const ClassDef def =
        ClassBuilder<DepreciationEntryData>("DepreciationEntry",
                                            "One period in a depreciation schedule. Money values are decimal strings.")
            .field<&DepreciationEntryData::period>("period")
            .field<&DepreciationEntryData::amount>("amount")
            .field<&DepreciationEntryData::accumulated>("accumulated")
            .field<&DepreciationEntryData::book_value>("book_value")
            .field<&DepreciationEntryData::status>("status")
            .build();
    return def;
}

// Describes the schedule record. Its `entries` field is a vector of `DepreciationEntryData`, so
// the row type needs its own `py_class` for the elements to be tied to a Python class.
const ClassDef& depreciation_schedule_class() {
    static const ClassDef def =
        ClassBuilder<DepreciationScheduleData>("DepreciationSchedule", "A depreciation schedule for a fixed asset.")
            .field<&DepreciationScheduleData::asset_id>("asset_id")
            .field<&DepreciationScheduleData::method>("method")
            .field<&DepreciationScheduleData::declining_balance_rate>("declining_balance_rate")
            .field<&DepreciationScheduleData::entries>("entries")
            .field<&DepreciationScheduleData::total_depreciation>("total_depreciation")
            .build();
    return def;
}

}  // namespace velmora::py::api
