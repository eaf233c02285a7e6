// The Python classes of shipping zones: `ShippingZones` with its twelve methods over zones,
// zone matching, zone shipping methods and rate quotes, the data classes `ShippingZone`,
// `ZoneShippingMethod` and `ZoneShippingRate`, and the input class `ShippingCondition`,
// declared over the shared frame. Not the storage (db/repos/sales/shipping_zones,
// db/repos/sales/zone_shipping_methods).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/sales/shipping_zone.hpp"
#include "db/backend.hpp"
#include "db/repos/sales/shipping_zones.hpp"
#include "db/repos/sales/zone_shipping_methods.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"
#include "frame/records.hpp"

namespace velmora::py::api {

namespace {

// Required by the methods that work on zones: create, get, update, list, delete_zone and
// find_matching_zones.
constexpr db::BackendCapability kZones = db::BackendCapability::ShippingZones;
// Required by get_method, list_methods, delete_method and calculate_rates. A backend may report
// one capability without the other, which is why the two are checked separately.
constexpr db::BackendCapability kMethods = db::BackendCapability::ZoneShippingMethods;

using Texts = std::vector<std::string>;

// A stored zone as Python sees it, with the id and both timestamps as text. The three lists are
// plain vectors and not optionals, so a zone without entries shows empty lists and not None.
struct ShippingZoneData {
    std::string id;
    std::string name;
    Texts countries;
    Texts regions;
    Texts postal_codes;
    std::int32_t priority = 0;
    bool is_active = true;
    std::string created_at;
    std::string updated_at;
    // The class functions are defined at the end, where the structs are complete, so these calls
    // depend on declarations from the headers.
    static const ClassDef& py_class() { return shipping_zone_class(); }
};

// The five texts exactly as Python gave them; they are parsed only by create_method.
struct ShippingConditionData {
    // The four bounds are optional and the rate is not. An absent bound stays apart from a bound
    // of "0" all the way to the store. The struct serves both directions: Python builds it for
    // create_method, and stored methods return it in their conditions.
    std::optional<std::string> min_weight;
    std::optional<std::string> max_weight;
    std::optional<std::string> min_price;
    std::optional<std::string> max_price;
    std::string rate;
    static const ClassDef& py_class() { return shipping_condition_class(); }
};

// A stored shipping method with its amounts as decimal text, so that no value passes through a
// binary float on its way to Python.
struct ZoneShippingMethodData {
    std::string id;
    std::string zone_id;
    std::string name;
    std::optional<std::string> carrier;
    std::string method_type;
    std::string base_rate;
    std::string currency;
    // The two day limits are independent optionals: either can be None while the other is set.
    std::optional<std::int32_t> min_delivery_days;
    std::optional<std::int32_t> max_delivery_days;
    std::vector<ShippingConditionData> conditions;  // each read builds new instances
    bool is_active = true;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return zone_shipping_method_class(); }
};

// One quote from calculate_rates. It repeats the method's name, carrier and delivery days, so a
// caller can show the quote without fetching the method by method_id.
struct ZoneShippingRateData {
    std::string method_id;
    std::string method_name;
    std::optional<std::string> carrier;
    std::string rate;
    std::string currency;
    std::optional<std::int32_t> min_delivery_days;
    std::optional<std::int32_t> max_delivery_days;
    static const ClassDef& py_class() { return zone_shipping_rate_class(); }
};

// First of four overloads that differ by the core type they accept. It takes the zone by value and
// moves the name and the three lists out, so a caller passing an rvalue pays for no copy of the
// lists.
ShippingZoneData to_data(core::ShippingZone z) {
    return ShippingZoneData{.id = uuid_text(z.id),
                            .name = std::move(z.name),
                            .countries = std::move(z.countries),
                            .regions = std::move(z.regions),
                            .postal_codes = std::move(z.postal_codes),
                            .priority = z.priority,
                            .is_active = z.is_active,
                            .created_at = timestamp_to_rfc3339_text(z.created_at),
                            .updated_at = timestamp_to_rfc3339_text(z.updated_at)};
}

// Takes a const reference, unlike its siblings, because there is nothing to move: the members are
// decimals that have to be formatted into new strings anyway. condition_from_py is the way back.
ShippingConditionData to_data(const core::ShippingCondition& c) {
    return ShippingConditionData{.min_weight = decimal_text(c.min_weight),
                                 .max_weight = decimal_text(c.max_weight),
                                 .min_price = decimal_text(c.min_price),
                                 .max_price = decimal_text(c.max_price),
                                 .rate = decimal_text(c.rate)};
}

ZoneShippingMethodData to_data(core::ZoneShippingMethod m) {
    // The conditions are left out of this initializer and start empty, since they need a
    // conversion element by element. The other members are complete after this statement.
    ZoneShippingMethodData d{.id = uuid_text(m.id),
                             .zone_id = uuid_text(m.zone_id),
                             .name = std::move(m.name),
                             .carrier = std::move(m.carrier),
                             .method_type = std::string(core::shipping_method_type_text(m.method_type)),
                             .base_rate = decimal_text(m.base_rate),
                             .currency = std::string(m.currency.as_str()),
                             .min_delivery_days = m.min_delivery_days,
                             .max_delivery_days = m.max_delivery_days,
                             .is_active = m.is_active,
                             .created_at = timestamp_to_rfc3339_text(m.created_at),
                             .updated_at = timestamp_to_rfc3339_text(m.updated_at)};
    d.conditions.reserve(m.conditions.size());
    // Picks the condition overload above and keeps the stored order of the tiers.
    for (const core::ShippingCondition& c : m.conditions) d.conditions.push_back(to_data(c));
    return d;
}

// A new to_data overload has to be declared above the lambda that follows. The lambda finds these
// functions by ordinary lookup from where it is written, and the core argument types do not lead
// the compiler back to this namespace. The lambda is needed because an overloaded name cannot be
// passed as a single value.
ZoneShippingRateData to_data(core::ZoneShippingRate r) {
    return ZoneShippingRateData{.method_id = uuid_text(r.method_id),
                                .method_name = std::move(r.method_name),
                                .carrier = std::move(r.carrier),
                                .rate = decimal_text(r.rate),
                                .currency = std::string(r.currency.as_str()),
                                .min_delivery_days = r.min_delivery_days,
                                .max_delivery_days = r.max_delivery_days};
}

// The conversions above as one value, for the shared all_to_data and optional_to_data.
constexpr auto data_of = [](auto&& r) { return to_data(std::forward<decltype(r)>(r)); };

// Lets an absent argument through as a success with no value and parses a present one. The label
// goes into the parser, so the caller learns which argument was wrong: "min_weight" with the text
// "abc" fails under that name, while None gives an empty optional and "0" gives a decimal zero.
Outcome<std::optional<Decimal>> optional_decimal_arg(const char* label, const std::optional<std::string>& text) {
    if (!text) return std::optional<Decimal>();
    VELMORA_PY_TRY(Decimal d, parse_decimal_arg(label, *text));
    return std::optional<Decimal>(d);
}

// "Invalid shipping method type: " and the caller's own text.
Outcome<core::ShippingMethodType> method_type_arg(const std::string& text) {
    // The parser reports an unknown word by an empty result and carries no message, so the error
    // text is made here. create_method and list_methods share this function and therefore word the
    // error alike.
    auto t = core::parse_shipping_method_type(text);
    if (!t) return raise_value_error("Invalid shipping method type: " + text);
    return *t;
}

// The bounds first, then the rate, each under its own property name.
Outcome<core::ShippingCondition> condition_from_py(const ShippingConditionData& c) {
    // The macro's first argument is an existing member here, so the parsed value is assigned to
    // it; elsewhere the same position holds a declaration. A failure leaves the function, and the
    // half-filled condition is dropped.
    core::ShippingCondition out;
    VELMORA_PY_TRY(out.min_weight, optional_decimal_arg("min_weight", c.min_weight));
    VELMORA_PY_TRY(out.max_weight, optional_decimal_arg("max_weight", c.max_weight));
    VELMORA_PY_TRY(out.min_price, optional_decimal_arg("min_price", c.min_price));
    VELMORA_PY_TRY(out.max_price, optional_decimal_arg("max_price", c.max_price));
    // The rate goes through the plain parser because it must be present, while the four bounds go
    // through the optional one.
    VELMORA_PY_TRY(out.rate, parse_decimal_arg("rate", c.rate));
    return out;
}

// Turns the optional result of the shared parser into the plain CurrencyCode that the requests of
// create_method and calculate_rates hold. A parse error returns from the macro before the
// dereference is reached.
Outcome<CurrencyCode> currency_arg(const std::string& text) {
    VELMORA_PY_TRY(std::optional<CurrencyCode> code, parse_optional_currency_arg(text));
    return *code;
}

// Backs the Python constructor. The rate stands first because it is the one required argument,
// although it is the last member of the struct. The texts are stored unparsed, so a bad number
// shows up when create_method reads the condition and not when the object is built.
ShippingConditionData new_shipping_condition(std::string rate, std::optional<std::string> min_weight,
                                             std::optional<std::string> max_weight,
                                             std::optional<std::string> min_price,
                                             std::optional<std::string> max_price) {
    return ShippingConditionData{.min_weight = std::move(min_weight),
                                 .max_weight = std::move(max_weight),
                                 .min_price = std::move(min_price),
                                 .max_price = std::move(max_price),
                                 .rate = std::move(rate)};
}

// ---- Zones ---------------------------------------------------------------------------------

bool is_supported(Facade& f) { return f.backend().supports(kZones) && f.backend().supports(kMethods); }

// Has no id to parse, so the capability check comes first. A backend without zones is reported
// before the store is asked for.
Outcome<ShippingZoneData> create(Facade& f, std::string name, std::optional<Texts> countries,
                                 std::optional<Texts> regions, std::optional<Texts> postal_codes,
                                 std::optional<std::int32_t> priority) {
    VELMORA_PY_CHECK(f.backend().require(kZones));
    // The braced request stands inside the parentheses of the create call. That keeps the
    // preprocessor from splitting the macro argument at the commas between the members, which bare
    // braces would not do.
    VELMORA_PY_TRY(core::ShippingZone z,
                   f.backend().shipping_zones()->create(core::CreateShippingZone{
                       .name = std::move(name),
                       .countries = std::move(countries).value_or(Texts{}),
                       .regions = std::move(regions).value_or(Texts{}),
                       .postal_codes = std::move(postal_codes).value_or(Texts{}),
                       .priority = priority}));
    return to_data(std::move(z));
}

// The id is parsed before the capability is checked. A malformed id is thus reported as such even
// on a backend without zones, and the same order holds for update, delete_zone, get_method and
// delete_method.
Outcome<std::optional<ShippingZoneData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid zone_id, parse_uuid_arg_detailed("shipping_zone", id));
    VELMORA_PY_CHECK(f.backend().require(kZones));
    VELMORA_PY_TRY(std::optional<core::ShippingZone> z, f.backend().shipping_zones()->get(zone_id));
    // An unknown zone is a success with no value, which leaves a failed Outcome for malformed ids,
    // an unsupported backend and storage errors.
    if (!z) return std::optional<ShippingZoneData>();
    return std::optional<ShippingZoneData>(to_data(std::move(*z)));
}

// A partial change: the optionals are passed to the store as they came. Unlike in create, None is
// not turned into an empty list, so countries=None and countries=[] reach the store as two
// different requests. Adding value_or here would erase that difference.
Outcome<ShippingZoneData> update(Facade& f, std::string id, std::optional<std::string> name,
                                 std::optional<Texts> countries, std::optional<Texts> regions,
                                 std::optional<Texts> postal_codes, std::optional<std::int32_t> priority,
                                 std::optional<bool> is_active) {
    VELMORA_PY_TRY(core::Uuid zone_id, parse_uuid_arg_detailed("shipping_zone", id));
    VELMORA_PY_CHECK(f.backend().require(kZones));
    VELMORA_PY_TRY(core::ShippingZone z, f.backend().shipping_zones()->update(
                                             zone_id, core::UpdateShippingZone{.name = std::move(name),
                                                                               .countries = std::move(countries),
                                                                               .regions = std::move(regions),
                                                                               .postal_codes = std::move(postal_codes),
                                                                               .priority = priority,
                                                                               .is_active = is_active}));
    return to_data(std::move(z));
}

// Builds the filter from the arguments, checks the capability, and converts the rows the store
// returns. Filters that were not given stay empty in the request.
Outcome<std::vector<ShippingZoneData>> list(Facade& f, std::optional<std::string> country,
                                            std::optional<bool> is_active, std::optional<std::uint32_t> limit,
                                            std::optional<std::uint32_t> offset) {
    core::ShippingZoneFilter filter{.is_active = is_active, .limit = limit, .offset = offset};
    // The country is filled in separately because its check can fail, which an initializer could
    // not pass on. It therefore runs before the capability check.
    VELMORA_PY_TRY(filter.country, search_text_arg("country", std::move(country)));
    VELMORA_PY_CHECK(f.backend().require(kZones));
    VELMORA_PY_TRY(std::vector<core::ShippingZone> zones, f.backend().shipping_zones()->list(filter));
    // Moves the vector into the shared helper together with data_of, which selects the zone
    // overload from the element type.
    return all_to_data(std::move(zones), data_of);
}

// Carries the suffix because delete is a keyword in C++; Python sees the method as "delete". A
// success has no value to return.
Outcome<void> delete_zone(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid zone_id, parse_uuid_arg_detailed("shipping_zone", id));
    VELMORA_PY_CHECK(f.backend().require(kZones));
    // Passes on a failure from the store, so the empty success below is reached only when the
    // store accepted the call.
    VELMORA_PY_CHECK(f.backend().shipping_zones()->delete_zone(zone_id));
    return {};
}

// Takes the country as a required text, while region and postal code may be left out. The matching
// itself is done by the store, and the zones are converted in the order it gives.
Outcome<std::vector<ShippingZoneData>> find_matching_zones(Facade& f, std::string country,
                                                           std::optional<std::string> region,
                                                           std::optional<std::string> postal_code) {
    VELMORA_PY_CHECK(f.backend().require(kZones));
    // The store call takes views and not strings. They point into the parameters region and
    // postal_code, which live until this function returns, so they stay valid for the whole call.
    // An absent text becomes nullopt and not an empty view, which keeps "not given" apart from
    // "given but empty".
    VELMORA_PY_TRY(std::vector<core::ShippingZone> zones,
                   f.backend().shipping_zones()->find_matching_zones(
                       country, region ? std::optional<std::string_view>(*region) : std::nullopt,
                       postal_code ? std::optional<std::string_view>(*postal_code) : std::nullopt));
    return all_to_data(std::move(zones), data_of);
}

// ---- Shipping methods ------------------------------------------------------------------------

Outcome<ZoneShippingMethodData> create_method(Facade& f, std::string zone_id, std::string name,
                                              std::string method_type, std::string base_rate, std::string currency,
                                              std::optional<std::string> carrier,
                                              std::optional<std::int32_t> min_delivery_days,
                                              std::optional<std::int32_t> max_delivery_days,
                                              std::optional<std::vector<ShippingConditionData>> conditions) {
    // Starts with the members that need no parsing. Those that can fail are assigned one by one
    // below, so that each can return its own error.
    core::CreateZoneShippingMethod input{.name = std::move(name),
                                         .carrier = std::move(carrier),
                                         .min_delivery_days = min_delivery_days,
                                         .max_delivery_days = max_delivery_days};
    // The checks run in a fixed order: zone id, method type, base rate, currency, then the
    // conditions. The first failure is the one reported, so a bad base_rate hides a bad currency.
    // Storing comes last, and an argument refused here leaves nothing stored.
    VELMORA_PY_TRY(input.zone_id, parse_uuid_arg_detailed("zone_id", zone_id));
    VELMORA_PY_TRY(input.method_type, method_type_arg(method_type));
    VELMORA_PY_TRY(input.base_rate, parse_decimal_arg("base_rate", base_rate));
    VELMORA_PY_TRY(input.currency, currency_arg(currency));
    // None and an empty list both leave input.conditions without entries, so the store sees no
    // difference between them.
    if (conditions) {
        input.conditions.reserve(conditions->size());
        for (const ShippingConditionData& c : *conditions) {
            // One bad tier refuses the whole method. If the second of three conditions has rate
            // "abc", the loop stops there, the third is not read and the store is not called.
            VELMORA_PY_TRY(core::ShippingCondition condition, condition_from_py(c));
            input.conditions.push_back(std::move(condition));
        }
    }
    // Calls a free function with the whole backend instead of the zone_shipping_methods()
    // repository that the other methods below use. The input is moved because it is not needed
    // afterwards.
    VELMORA_PY_TRY(core::ZoneShippingMethod m, db::create_zone_shipping_method(f.backend(), std::move(input)));
    return to_data(std::move(m));
}

// Works as get does for zones, but with the method capability and the label "shipping_method" for
// a malformed id.
Outcome<std::optional<ZoneShippingMethodData>> get_method(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid method_id, parse_uuid_arg_detailed("shipping_method", id));
    VELMORA_PY_CHECK(f.backend().require(kMethods));
    VELMORA_PY_TRY(std::optional<core::ZoneShippingMethod> m, f.backend().zone_shipping_methods()->get(method_id));
    // No such method gives None in Python and not an exception.
    if (!m) return std::optional<ZoneShippingMethodData>();
    return std::optional<ZoneShippingMethodData>(to_data(std::move(*m)));
}

// Collects up to six independent filters. The zone id and the method type are parsed first, in
// that order, so a wrong filter is reported before an unsupported backend.
Outcome<std::vector<ZoneShippingMethodData>> list_methods(Facade& f, std::optional<std::string> zone_id,
                                                          std::optional<std::string> carrier,
                                                          std::optional<std::string> method_type,
                                                          std::optional<bool> is_active,
                                                          std::optional<std::uint32_t> limit,
                                                          std::optional<std::uint32_t> offset) {
    // Sets the filters that can be taken over unchanged. The zone id and method type keep their
    // default until the lines below fill them.
    core::ZoneShippingMethodFilter filter{
        .carrier = std::move(carrier), .is_active = is_active, .limit = limit, .offset = offset};
    // The optional parser accepts an absent zone id, so no test is needed around this line.
    VELMORA_PY_TRY(filter.zone_id, parse_optional_uuid_arg("zone_id", zone_id));
    // method_type_arg takes a plain text, so an absent type has to be skipped here. An unknown
    // word is an error and not a filter that matches nothing.
    if (method_type) {
        VELMORA_PY_TRY(filter.method_type, method_type_arg(*method_type));
    }
    VELMORA_PY_CHECK(f.backend().require(kMethods));
    VELMORA_PY_TRY(std::vector<core::ZoneShippingMethod> methods, f.backend().zone_shipping_methods()->list(filter));
    return all_to_data(std::move(methods), data_of);
}

// Removes a shipping method by its own id; the zone it belongs to is not asked for. The error
// label matches the one in get_method.
Outcome<void> delete_method(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid method_id, parse_uuid_arg_detailed("shipping_method", id));
    VELMORA_PY_CHECK(f.backend().require(kMethods));
    VELMORA_PY_CHECK(f.backend().zone_shipping_methods()->delete_method(method_id));
    return {};
}

// ---- Rates -----------------------------------------------------------------------------------

Outcome<std::vector<ZoneShippingRateData>> calculate_rates(Facade& f, std::string country, std::string currency,
                                                           std::optional<std::string> region,
                                                           std::optional<std::string> postal_code,
                                                           std::optional<std::string> weight,
                                                           std::optional<std::string> order_total) {
    // The destination texts are moved in unchecked. The weight, order total and currency can fail
    // and follow below.
    core::ZoneShippingRateRequest request{
        .country = std::move(country), .region = std::move(region), .postal_code = std::move(postal_code)};
    // An absent weight or order total stays empty in the request and is not replaced by zero, so
    // the store can tell an unknown weight from a weight of "0".
    VELMORA_PY_TRY(request.weight, optional_decimal_arg("weight", weight));
    VELMORA_PY_TRY(request.order_total, optional_decimal_arg("order_total", order_total));
    // Parsed after the weight and the order total although it comes before them in the Python
    // signature. With a bad weight and a bad currency, the weight is the one reported.
    VELMORA_PY_TRY(request.currency, currency_arg(currency));
    // Checks the method capability alone, because the quote is asked from the zone shipping
    // methods repository, although the destination is given by country, region and postal code.
    VELMORA_PY_CHECK(f.backend().require(kMethods));
    VELMORA_PY_TRY(std::vector<core::ZoneShippingRate> rates,
                   f.backend().zone_shipping_methods()->calculate_rates(request));
    return all_to_data(std::move(rates), data_of);
}

}  // namespace

// The definition is made on the first call and then reused, so the reference may be kept by
// whoever receives it.
const ClassDef& shipping_zones_class() {
    // The names in .params are matched by position with the C++ parameters after Facade&, so a
    // change in one list needs the same change in the other. Several neighbours share a type, for
    // example name, method_type, base_rate and currency in create_method, and a swap there would
    // compile. is_supported has no .error prefix because it returns a plain bool and no Outcome.
    static const ClassDef def =
        ClassBuilder<ApiState>("ShippingZones", "Shipping zone, zone shipping method and shipping rate operations.")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the shipping-zones backend is available on this engine build."})
            .method<&create>({.name = "create",
                              .params = {"name", "countries=None", "regions=None", "postal_codes=None",
                                         "priority=None"},
                              .error = "Failed to create shipping zone: ",
                              .doc = "Create a shipping zone."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get shipping zone: ",
                           .doc = "Get a shipping zone by ID."})
            .method<&update>({.name = "update",
                              .params = {"id", "name=None", "countries=None", "regions=None", "postal_codes=None",
                                         "priority=None", "is_active=None"},
                              .error = "Failed to update shipping zone: ",
                              .doc = "Update a shipping zone."})
            .method<&list>({.name = "list",
                            .params = {"country=None", "is_active=None", "limit=None", "offset=None"},
                            .error = "Failed to list shipping zones: ",
                            .doc = "List shipping zones matching the filter."})
            .method<&delete_zone>({.name = "delete", .params = {"id"}, .error = "Failed to delete shipping zone: ",
                                   .doc = "Delete a shipping zone."})
            .method<&find_matching_zones>({.name = "find_matching_zones",
                                           .params = {"country", "region=None", "postal_code=None"},
                                           .error = "Failed to find matching zones: ",
                                           .doc = "Find zones whose geographic criteria match a destination."})
            .method<&create_method>({.name = "create_method",
                                     .params = {"zone_id", "name", "method_type", "base_rate", "currency",
                                                "carrier=None", "min_delivery_days=None", "max_delivery_days=None",
                                                "conditions=None"},
                                     .error = "Failed to create shipping method: ",
                                     .doc = "Create a shipping method within a zone.\n\n"
                                            "`method_type` is one of flat, weight_based, price_based, calculated, "
                                            "free."})
            .method<&get_method>({.name = "get_method", .params = {"id"}, .error = "Failed to get shipping method: ",
                                  .doc = "Get a shipping method by ID."})
            .method<&list_methods>({.name = "list_methods",
                                    .params = {"zone_id=None", "carrier=None", "method_type=None", "is_active=None",
                                               "limit=None", "offset=None"},
                                    .error = "Failed to list shipping methods: ",
                                    .doc = "List shipping methods matching the filter."})
            .method<&delete_method>({.name = "delete_method", .params = {"id"},
                                     .error = "Failed to delete shipping method: ",
                                     .doc = "Delete a shipping method."})
            .method<&calculate_rates>({.name = "calculate_rates",
                                       .params = {"country", "currency", "region=None", "postal_code=None",
                                                  "weight=None", "order_total=None"},
                                       .error = "Failed to calculate shipping rates: ",
                                       .doc = "Calculate available shipping rates for a destination."})
            .build();
    return def;
}

const ClassDef& shipping_zone_class() {
    // Read-only, without a constructor: changing a zone goes through ShippingZones.update, and an
    // object fetched earlier keeps its old values.
    static const ClassDef def = ClassBuilder<ShippingZoneData>("ShippingZone", "A geographic shipping zone.")
                                    .field<&ShippingZoneData::id>("id")
                                    .field<&ShippingZoneData::name>("name")
                                    .field<&ShippingZoneData::countries>("countries")
                                    .field<&ShippingZoneData::regions>("regions")
                                    .field<&ShippingZoneData::postal_codes>("postal_codes")
                                    .field<&ShippingZoneData::priority>("priority")
                                    .field<&ShippingZoneData::is_active>("is_active")
                                    .field<&ShippingZoneData::created_at>("created_at")
                                    .field<&ShippingZoneData::updated_at>("updated_at")
                                    .build();
    return def;
}

const ClassDef& shipping_condition_class() {
    // Has a constructor but read-only fields, so a tier is changed by building a new one. The
    // names given to constructor() follow the parameters of new_shipping_condition, with the rate
    // first; the field lines are independent of that order.
    static const ClassDef def =
        ClassBuilder<ShippingConditionData>("ShippingCondition",
                                            "A conditional rate tier on a zone shipping method. Money and weight values\n"
                                            "are exact decimal strings.")
            .constructor<&new_shipping_condition>(
                {"rate", "min_weight=None", "max_weight=None", "min_price=None", "max_price=None"})
            .field<&ShippingConditionData::min_weight>("min_weight")
            .field<&ShippingConditionData::max_weight>("max_weight")
            .field<&ShippingConditionData::min_price>("min_price")
            .field<&ShippingConditionData::max_price>("max_price")
            .field<&ShippingConditionData::rate>("rate")
            .build();
    return def;
}

const ClassDef& zone_shipping_method_class() {
    // Instances come from the methods and are not built in Python. The conditions field exposes
    // ShippingCondition objects, the same class that create_method accepts, so the tiers of one
    // method can be passed on when creating another.
    static const ClassDef def =
        ClassBuilder<ZoneShippingMethodData>("ZoneShippingMethod",
                                             "A shipping method configured within a zone. Money values are exact decimal\n"
                                             "strings.")
            .field<&ZoneShippingMethodData::id>("id")
            .field<&ZoneShippingMethodData::zone_id>("zone_id")
            .field<&ZoneShippingMethodData::name>("name")
            .field<&ZoneShippingMethodData::carrier>("carrier")
            .field<&ZoneShippingMethodData::method_type>("method_type")
            .field<&ZoneShippingMethodData::base_rate>("base_rate")
            .field<&ZoneShippingMethodData::currency>("currency")
            .field<&ZoneShippingMethodData::min_delivery_days>("min_delivery_days")
            .field<&ZoneShippingMethodData::max_delivery_days>("max_delivery_days")
            .field<&ZoneShippingMethodData::conditions>("conditions")
            .field<&ZoneShippingMethodData::is_active>("is_active")
            .field<&ZoneShippingMethodData::created_at>("created_at")
            .field<&ZoneShippingMethodData::updated_at>("updated_at")
            .build();
    return def;
}

const ClassDef& zone_shipping_rate_class() {
    // Describes a computed quote and not a stored record, so it has no id or timestamps of its
    // own; method_id refers to the shipping method behind it.
    static const ClassDef def =
        ClassBuilder<ZoneShippingRateData>("ZoneShippingRate",
                                           "A calculated shipping rate for a destination. Money values are exact\n"
                                           "decimal strings.")
            .field<&ZoneShippingRateData::method_id>("method_id")
            .field<&ZoneShippingRateData::method_name>("method_name")
            .field<&ZoneShippingRateData::carrier>("carrier")
            .field<&ZoneShippingRateData::rate>("rate")
            .field<&ZoneShippingRateData::currency>("currency")
            .field<&ZoneShippingRateData::min_delivery_days>("min_delivery_days")
            .field<&ZoneShippingRateData::max_delivery_days>("max_delivery_days")
            .build();
    return def;
}

}  // namespace velmora::py::api
