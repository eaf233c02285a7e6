// The Python classes of tax: `TaxApi` with its fourteen methods over jurisdictions, rates,
// exemptions and settings and its four lookups in the built-in tables, and the read-only data
// classes `TaxJurisdiction`, `TaxRate`, `TaxExemption`, `TaxSettings`, `TaxCalculationResult`,
// `UsStateTaxInfo`, `EuVatInfo` and `CanadianTaxInfo`, declared over the shared frame. Not the
// storage or the calculation (db/repos/finance/tax), which Python does not reach.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/finance/tax.hpp"
#include "core/unicode.hpp"
#include "db/backend.hpp"
#include "db/repos/finance/tax.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"
#include "frame/records.hpp"

namespace velmora::py::api {

namespace {

using Texts = std::vector<std::string>;

// A jurisdiction as Python sees it. Ids, the level and the times are turned into text in to_data,
// while names and codes are moved over unchanged.
struct TaxJurisdictionData {
    std::string id;
    // None for a jurisdiction without a parent. On creation an unreadable parent id also ends up
    // as no parent, see lenient_uuid.
    std::optional<std::string> parent_id;
    std::string name;
    std::string code;
    // The variant's name in lower case, made by lower_variant_name.
    std::string level;
    std::string country_code;
    std::optional<std::string> state_code;
    std::optional<std::string> county;
    std::optional<std::string> city;
    // A list even when no codes were given: create_jurisdiction turns None into an empty list, so
    // Python code can loop over it without a test.
    Texts postal_codes;
    // The initializers of the bool and number fields in these structs only keep them defined until
    // to_data sets them; they are not defaults for creating a record.
    bool active = true;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return tax_jurisdiction_class(); }
};

// A rate as Python sees it. Dates and times are texts, the kind and category are tags, and the
// rate itself is a float.
struct TaxRateData {
    std::string id;
    std::string jurisdiction_id;
    std::string tax_type;
    std::string product_category;
    // A binary float, converted from the stored decimal. A value such as 0.0725 has no exact
    // binary form, so Python should compare with a tolerance; the exact decimal stays in the
    // record.
    double rate = 0;
    std::string name;
    std::optional<std::string> description;
    bool is_compound = false;
    std::int32_t priority = 0;
    std::string effective_from;
    // None when the record has no end date.
    std::optional<std::string> effective_to;
    bool active = true;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return tax_rate_class(); }
};

// An exemption as Python sees it. Its two lists are converted element by element, which is why
// to_data fills them after the other fields.
struct TaxExemptionData {
    std::string id;
    std::string customer_id;
    std::string exemption_type;
    std::optional<std::string> certificate_number;
    std::optional<std::string> issuing_authority;
    // UUIDs in text form, in the order of the record. Ids that could not be read at creation are
    // not among them, as create_exemption skips those.
    Texts jurisdiction_ids;
    Texts exempt_categories;
    std::string effective_from;
    std::optional<std::string> expires_at;
    bool verified = false;
    std::optional<std::string> notes;
    bool active = true;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return tax_exemption_class(); }
};

// Neither the origin address nor the provider credentials: the one is the store's own
// address, the other a secret, and neither belongs in what Python prints.
struct TaxSettingsData {
    // The id and the other fields come from one stored record, so the values in one object belong
    // together, whether they came from get_settings or from set_enabled.
    std::string id;
    bool enabled = true;
    std::string calculation_method;
    std::string compound_method;
    bool tax_shipping = true;
    bool tax_handling = true;
    bool tax_gift_wrap = true;
    std::string default_product_category;
    // The record already holds this as text, so it is passed on as it is, unlike the methods
    // above, which are enums turned into tags.
    std::string rounding_mode;
    std::int32_t decimal_places = 2;
    bool validate_addresses = false;
    std::optional<std::string> tax_provider;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return tax_settings_class(); }
};

struct TaxCalculationResultData {
    std::string id;
    double total_tax = 0;
    double subtotal = 0;
    double total = 0;
    double shipping_tax = 0;
    bool exemptions_applied = false;
    std::string calculated_at;
    bool is_estimate = true;
    static const ClassDef& py_class() { return tax_calculation_result_class(); }
};

// One row of the built-in table of US states, copied into values that Python can own. It comes
// from the program itself and not from the store.
struct UsStateTaxInfoData {
    std::string state_code;
    std::string state_name;
    double state_rate = 0;
    bool has_local_taxes = false;
    bool origin_based = false;
    bool tax_shipping = false;
    bool tax_clothing = false;
    bool tax_food = false;
    bool tax_digital = false;
    static const ClassDef& py_class() { return us_state_tax_info_class(); }
};

// One row of the built-in VAT table. The standard rate is required; the other three may be
// missing.
struct EuVatInfoData {
    std::string country_code;
    std::string country_name;
    double standard_rate = 0;
    // None means that the table has no such rate for the country, which differs from a rate of
    // 0.0. optional_rate_float makes the distinction.
    std::optional<double> reduced_rate;
    std::optional<double> super_reduced_rate;
    std::optional<double> parking_rate;
    static const ClassDef& py_class() { return eu_vat_info_class(); }
};

// One row of the built-in table of Canadian provinces. gst_rate and total_rate are required, and
// the other three are None where the row leaves them empty.
struct CanadianTaxInfoData {
    std::string province_code;
    std::string province_name;
    double gst_rate = 0;
    std::optional<double> pst_rate;
    std::optional<double> hst_rate;
    std::optional<double> qst_rate;
    // Read from the row like the other rates and not added up here, so a change to one part of a
    // row must be carried into its total by hand.
    double total_rate = 0;
    static const ClassDef& py_class() { return canadian_tax_info_class(); }
};

// ---- Records into their Python forms ---------------------------------------------------------

template <class E>
std::string lower_variant_name(E value) {
    // Lowering the letters adds no separator: a variant called Country gives "country", but a name
    // of two words would come out as one run of letters. Enums with their own text function in
    // core are converted with that instead.
    return core::to_ascii_lower(core::variant_name(value));
}

// One of four overloads named to_data, one for each kind of record, so that data_of can serve them
// all. The record is taken by value and its strings are moved out, so a caller passes it with
// std::move.
TaxJurisdictionData to_data(core::TaxJurisdiction j) {
    // Designated initializers must follow the order in which the struct declares its fields.
    // Reordering TaxJurisdictionData means reordering this list, or it does not compile.
    return TaxJurisdictionData{.id = uuid_text(j.id),
                               .parent_id = uuid_text(j.parent_id),
                               .name = std::move(j.name),
                               .code = std::move(j.code),
                               .level = lower_variant_name(j.level),
                               .country_code = std::move(j.country_code),
                               .state_code = std::move(j.state_code),
                               .county = std::move(j.county),
                               .city = std::move(j.city),
                               .postal_codes = std::move(j.postal_codes),
                               .active = j.active,
                               .created_at = timestamp_to_rfc3339_text(j.created_at),
                               .updated_at = timestamp_to_rfc3339_text(j.updated_at)};
}

// Turns enums into their core tags, the decimal into a float and the dates into text. An empty
// effective_to stays empty, as date_text is used for the optional date too.
TaxRateData to_data(core::TaxRate r) {
    return TaxRateData{.id = uuid_text(r.id),
                       .jurisdiction_id = uuid_text(r.jurisdiction_id),
                       .tax_type = std::string(core::tax_type_text(r.tax_type)),
                       .product_category = std::string(core::product_category_text(r.product_category)),
                       .rate = decimal_to_float(r.rate),
                       .name = std::move(r.name),
                       .description = std::move(r.description),
                       .is_compound = r.is_compound,
                       .priority = r.priority,
                       .effective_from = date_text(r.effective_from),
                       .effective_to = date_text(r.effective_to),
                       .active = r.active,
                       .created_at = timestamp_to_rfc3339_text(r.created_at),
                       .updated_at = timestamp_to_rfc3339_text(r.updated_at)};
}

// Builds the plain fields first and then appends to the two lists, which start out empty because
// the initializer list leaves them out.
TaxExemptionData to_data(core::TaxExemption e) {
    TaxExemptionData d{.id = uuid_text(e.id),
                       .customer_id = uuid_text(e.customer_id),
                       .exemption_type = lower_variant_name(e.exemption_type),
                       .certificate_number = std::move(e.certificate_number),
                       .issuing_authority = std::move(e.issuing_authority),
                       .effective_from = date_text(e.effective_from),
                       .expires_at = date_text(e.expires_at),
                       .verified = e.verified,
                       .notes = std::move(e.notes),
                       .active = e.active,
                       .created_at = timestamp_to_rfc3339_text(e.created_at),
                       .updated_at = timestamp_to_rfc3339_text(e.updated_at)};
    // Reads e.jurisdiction_ids after other members of e have been moved from. That is fine, since
    // moving one member leaves the others as they were.
    for (const core::Uuid& id : e.jurisdiction_ids) d.jurisdiction_ids.push_back(uuid_text(id));
    for (core::ProductTaxCategory c : e.exempt_categories) {
        d.exempt_categories.emplace_back(core::product_category_text(c));
    }
    return d;
}

// Copies over the fields that Python may see and leaves out the rest. A new field in
// core::TaxSettings therefore does not reach Python by itself: it has to be added to the struct,
// here and in tax_settings_class.
TaxSettingsData to_data(core::TaxSettings s) {
    return TaxSettingsData{.id = uuid_text(s.id),
                           .enabled = s.enabled,
                           .calculation_method = std::string(core::calculation_method_text(s.calculation_method)),
                           .compound_method = lower_variant_name(s.compound_method),
                           .tax_shipping = s.tax_shipping,
                           .tax_handling = s.tax_handling,
                           .tax_gift_wrap = s.tax_gift_wrap,
                           .default_product_category = std::string(core::product_category_text(s.default_product_category)),
                           .rounding_mode = std::move(s.rounding_mode),
                           .decimal_places = s.decimal_places,
                           .validate_addresses = s.validate_addresses,
                           .tax_provider = std::move(s.tax_provider),
                           .created_at = timestamp_to_rfc3339_text(s.created_at),
                           .updated_at = timestamp_to_rfc3339_text(s.updated_at)};
}

// The conversions above as one value, for the shared all_to_data and optional_to_data.
constexpr auto data_of = [](auto&& r) { return to_data(std::forward<decltype(r)>(r)); };

// The text must be a valid decimal, because the parsed result is used without a test. It is called
// only for texts from the built-in tables, so a new table row has to keep to this.
double rate_float(std::string_view text) { return decimal_to_float(*Decimal::parse(text)); }
std::optional<double> optional_rate_float(std::string_view text) {
    // An empty text is how a table row says that it has no such rate. It has to be caught before
    // rate_float, which needs a number. "" gives None, while "0" gives 0.0.
    if (text.empty()) return std::nullopt;
    return rate_float(text);
}

// ---- Arguments ---------------------------------------------------------------------------------

// A required date: "Invalid date format: " and why it does not read.
Outcome<core::Date> required_date(const std::string& text) {
    // A failed parse carries its reason, and that reason is put into the message. The result is a
    // RuntimeError, and the record is not created; compare lenient_date, which swallows the same
    // failure.
    auto d = core::parse_date(text);
    if (!d) return raise_runtime_error("Invalid date format: " + std::string(core::time_parse_error_message(d.error())));
    return *d;
}

// An optional date or id that does not read is dropped, as if none had been given.
std::optional<core::Date> lenient_date(const std::optional<std::string>& text) {
    // Two different cases end in the same empty value here: no text, and text that does not parse.
    // create_rate uses this for effective_to and create_exemption for expires_at, so both are then
    // created without an end date.
    if (!text) return std::nullopt;
    auto d = core::parse_date(*text);
    if (!d) return std::nullopt;
    return *d;
}

// The counterpart of lenient_date for ids, used for the parent in create_jurisdiction and for the
// filter in list_rates. Ids that a method cannot do without go through parse_uuid_arg or
// parse_uuid_inline instead, which report an error.
std::optional<core::Uuid> lenient_uuid(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto u = core::Uuid::parse(*text);
    if (!u) return std::nullopt;
    return *u;
}

// ---- Jurisdictions and rates ------------------------------------------------------------------

Outcome<TaxJurisdictionData> create_jurisdiction(Facade& f, std::string name, std::string code,
                                                 std::string country_code, std::optional<std::string> parent_id,
                                                 std::optional<std::string> level,
                                                 std::optional<std::string> state_code,
                                                 std::optional<std::string> county, std::optional<std::string> city,
                                                 std::optional<Texts> postal_codes) {
    // Nothing in this initializer can raise: the parent id is read leniently and the level parser
    // returns a level directly. The first error can come from the backend call below.
    core::CreateTaxJurisdiction input{
        .parent_id = lenient_uuid(parent_id),
        .name = std::move(name),
        .code = std::move(code),
        .level = level ? core::parse_jurisdiction_level_arg(*level) : core::JurisdictionLevel::Country,
        .country_code = std::move(country_code),
        .state_code = std::move(state_code),
        .county = std::move(county),
        .city = std::move(city),
        .postal_codes = std::move(postal_codes).value_or(Texts{})};
    VELMORA_PY_TRY(core::TaxJurisdiction j, f.backend().tax()->create_jurisdiction(input));
    // Converts the record the backend returned and not the input, so the id and the times in the
    // result are the stored ones.
    return to_data(std::move(j));
}

// An id that is no UUID raises, while an unknown one gives None. The lookup by code below has no
// such first step, since a code is plain text.
Outcome<std::optional<TaxJurisdictionData>> get_jurisdiction(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid uuid, parse_uuid_inline(id));
    VELMORA_PY_TRY(auto j, f.backend().tax()->get_jurisdiction(uuid));
    // Applies data_of to the record if there is one and keeps an empty result empty, which Python
    // receives as None. The other single lookups end in the same way.
    return optional_to_data(std::move(j), data_of);
}

Outcome<std::optional<TaxJurisdictionData>> get_jurisdiction_by_code(Facade& f, std::string code) {
    // The code is passed on exactly as given: it is neither trimmed nor changed in case on this
    // side.
    VELMORA_PY_TRY(auto j, f.backend().tax()->get_jurisdiction_by_code(code));
    return optional_to_data(std::move(j), data_of);
}

// Each argument narrows the list on its own. One left out leaves its filter field empty, and with
// no arguments the filter carries no condition but active_only set to false.
Outcome<std::vector<TaxJurisdictionData>> list_jurisdictions(Facade& f, std::optional<std::string> country_code,
                                                             std::optional<std::string> state_code,
                                                             std::optional<std::string> level,
                                                             std::optional<bool> active_only) {
    core::TaxJurisdictionFilter filter{.country_code = std::move(country_code),
                                       .state_code = std::move(state_code),
                                       .active_only = active_only.value_or(false)};
    // Set outside the initializer list because it applies only when a level was given. There is no
    // default here, unlike in create_jurisdiction, where a missing level means Country.
    if (level) filter.level = core::parse_jurisdiction_level_arg(*level);
    VELMORA_PY_TRY(auto rows, f.backend().tax()->list_jurisdictions(filter));
    // Converts the rows one by one with data_of. These conversions return plain values and cannot
    // fail, so no error is passed on after the backend has answered.
    return all_to_data(std::move(rows), data_of);
}

// Reads the required arguments with errors and the optional ones with defaults, then stores the
// rate. The order of the checks is jurisdiction, start date, rate, and the first one that fails is
// the one reported.
Outcome<TaxRateData> create_rate(Facade& f, std::string jurisdiction_id, double rate, std::string name,
                                 std::string effective_from, std::optional<std::string> tax_type,
                                 std::optional<std::string> product_category, std::optional<std::string> description,
                                 std::optional<bool> is_compound, std::optional<std::int32_t> priority,
                                 std::optional<std::string> effective_to) {
    core::CreateTaxRate input;
    VELMORA_PY_TRY(input.jurisdiction_id, parse_uuid_arg("jurisdiction", jurisdiction_id));
    VELMORA_PY_TRY(input.effective_from, required_date(effective_from));
    // The two tags fall back to SalesTax and Standard when left out. When they are given, the
    // parsers return an enum value directly, so this step has no error to pass on.
    input.tax_type = tax_type ? core::parse_tax_type_arg(*tax_type) : core::TaxType::SalesTax;
    input.product_category =
        product_category ? core::parse_product_category_arg(*product_category) : core::ProductTaxCategory::Standard;
    // Python gives a float and the record holds a decimal, so the value is converted here. The
    // conversion can fail, and then nothing is stored.
    VELMORA_PY_TRY(input.rate, decimal_from_float_arg("rate", rate));
    // An end date that does not read is dropped, in contrast to effective_from above, which
    // raises. The new rate then has no end date.
    input.effective_to = lenient_date(effective_to);
    input.name = std::move(name);
    input.description = std::move(description);
    // Left out, the rate is not compound and has priority 0. Both are settled here, so the input
    // carries plain values.
    input.is_compound = is_compound.value_or(false);
    input.priority = priority.value_or(0);
    // Goes through a function of the db namespace that takes the whole backend, where the other
    // creating methods of this class call the tax repository directly.
    VELMORA_PY_TRY(core::TaxRate r, db::create_tax_rate(f.backend(), input));
    return to_data(std::move(r));
}

// Follows get_jurisdiction step by step: a malformed id raises, and an unknown one gives None.
Outcome<std::optional<TaxRateData>> get_rate(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid uuid, parse_uuid_inline(id));
    VELMORA_PY_TRY(auto r, f.backend().tax()->get_rate(uuid));
    return optional_to_data(std::move(r), data_of);
}

// Unlike get_rate, this reads its id leniently, since here it is a filter. An id that does not
// parse leaves the filter without a jurisdiction, just as if the argument had been left out.
Outcome<std::vector<TaxRateData>> list_rates(Facade& f, std::optional<std::string> jurisdiction_id,
                                             std::optional<std::string> tax_type,
                                             std::optional<std::string> product_category,
                                             std::optional<bool> active_only) {
    // active_only counts as false unless the caller passes True, the same rule as in
    // list_jurisdictions.
    core::TaxRateFilter filter{.jurisdiction_id = lenient_uuid(jurisdiction_id),
                               .active_only = active_only.value_or(false)};
    // Each tag is put into the filter only if it was given. The defaults of create_rate are not
    // used here, so leaving out tax_type does not mean SalesTax.
    if (tax_type) filter.tax_type = core::parse_tax_type_arg(*tax_type);
    if (product_category) filter.product_category = core::parse_product_category_arg(*product_category);
    VELMORA_PY_TRY(auto rows, f.backend().tax()->list_rates(filter));
    return all_to_data(std::move(rows), data_of);
}

// ---- Exemptions -----------------------------------------------------------------------------------

Outcome<TaxExemptionData> create_exemption(Facade& f, std::string customer_id, std::string exemption_type,
                                           std::string effective_from, std::optional<std::string> certificate_number,
                                           std::optional<std::string> issuing_authority,
                                           std::optional<Texts> jurisdiction_ids,
                                           std::optional<Texts> exempt_categories,
                                           std::optional<std::string> expires_at, std::optional<std::string> notes) {
    // Starts empty and is filled step by step, because two of its fields are lists built in loops.
    // Both steps that can raise, the customer id and the start date, come first.
    core::CreateTaxExemption input;
    VELMORA_PY_TRY(input.customer_id, parse_uuid_arg("customer", customer_id));
    VELMORA_PY_TRY(input.effective_from, required_date(effective_from));
    // Required by the signature, yet read without an error branch, since the parser returns an
    // exemption type directly for the text it is given.
    input.exemption_type = core::parse_exemption_type_arg(exemption_type);
    if (jurisdiction_ids) {
        for (const std::string& text : *jurisdiction_ids) {
            // Ids that do not parse are skipped one at a time and the rest keep their order. Of
            // three ids with a malformed second, the first and third are stored. None and an empty
            // list both leave the field empty.
            if (auto u = core::Uuid::parse(text)) input.jurisdiction_ids.push_back(*u);
        }
    }
    if (exempt_categories) {
        for (const std::string& text : *exempt_categories) {
            // Each text adds one category, so this list keeps the length and order of the
            // argument, unlike the ids above, where an entry can be left out.
            input.exempt_categories.push_back(core::parse_product_category_arg(text));
        }
    }
    // None or an unreadable date leaves the exemption without an expiry date. The start date is
    // held to the stricter rule of required_date.
    input.expires_at = lenient_date(expires_at);
    input.certificate_number = std::move(certificate_number);
    input.issuing_authority = std::move(issuing_authority);
    input.notes = std::move(notes);
    // Returns the stored record. Comparing its jurisdiction_ids with the ids passed in shows the
    // caller which of them were taken up.
    VELMORA_PY_TRY(core::TaxExemption e, f.backend().tax()->create_exemption(input));
    return to_data(std::move(e));
}

// The id here is the exemption's own. To search by customer, get_customer_exemptions takes the
// customer's id.
Outcome<std::optional<TaxExemptionData>> get_exemption(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid uuid, parse_uuid_inline(id));
    VELMORA_PY_TRY(auto e, f.backend().tax()->get_exemption(uuid));
    return optional_to_data(std::move(e), data_of);
}

// Returns a list, so a customer without exemptions gives an empty one and not None. A customer id
// that is no UUID raises.
Outcome<std::vector<TaxExemptionData>> get_customer_exemptions(Facade& f, std::string customer_id) {
    VELMORA_PY_TRY(core::Uuid uuid, parse_uuid_inline(customer_id));
    VELMORA_PY_TRY(auto rows, f.backend().tax()->get_customer_exemptions(uuid));
    return all_to_data(std::move(rows), data_of);
}

// Makes the same backend call as get_customer_exemptions, so the two answer from the same rows.
Outcome<bool> customer_is_exempt(Facade& f, std::string customer_id) {
    VELMORA_PY_TRY(core::Uuid uuid, parse_uuid_inline(customer_id));
    VELMORA_PY_TRY(auto rows, f.backend().tax()->get_customer_exemptions(uuid));
    // True as soon as there is one row. Which rows are returned is settled by the backend call;
    // the test here looks at nothing inside them, and the rows are not converted for Python.
    return !rows.empty();
}

// ---- Settings ---------------------------------------------------------------------------------------

Outcome<TaxSettingsData> get_settings(Facade& f) {
    // The backend returns a record or an error and has no empty case, so Python gets a TaxSettings
    // object and does not have to test for None.
    VELMORA_PY_TRY(core::TaxSettings s, f.backend().tax()->get_settings());
    return to_data(std::move(s));
}

// A read and then a write of the whole record: every other field keeps what was read.
Outcome<TaxSettingsData> set_enabled(Facade& f, bool enabled) {
    // One transaction: a change beside another, from another process or Commerce, keeps its edit.
    VELMORA_PY_TRY(core::TaxSettings stored,
                   f.backend().tax()->change_settings([&](core::TaxSettings& s) { s.enabled = enabled; }));
    // What is converted is the record handed back by change_settings, so Python sees the settings
    // as stored, with the other fields as they were at that moment. The lambda captures enabled by
    // reference, which holds because it is used within this call.
    return to_data(std::move(stored));
}

// A short form of get_settings that gives just the flag. It reads the record anew at each call and
// keeps nothing, so a change made with set_enabled shows up in the next call.
Outcome<bool> is_enabled(Facade& f) {
    VELMORA_PY_TRY(core::TaxSettings s, f.backend().tax()->get_settings());
    return s.enabled;
}

// ---- Built-in tables ---------------------------------------------------------------------------------

std::optional<UsStateTaxInfoData> get_us_state_info(std::string state_code) {
    // The pointer leads into the table in core and is null when the code is not found. The row is
    // not owned here, so nothing has to be freed, and its texts are copied into strings for
    // Python.
    const core::UsStateTaxRow* r = core::find_us_state_tax(state_code);
    // An unknown code is a normal answer, None in Python, and not an error. Leaving here also
    // keeps the code below from following a null pointer.
    if (r == nullptr) return std::nullopt;
    return UsStateTaxInfoData{.state_code = std::string(r->state_code),
                              .state_name = std::string(r->state_name),
                              .state_rate = rate_float(r->state_rate),
                              .has_local_taxes = r->has_local_taxes,
                              .origin_based = r->origin_based,
                              .tax_shipping = r->tax_shipping,
                              .tax_clothing = r->tax_clothing,
                              .tax_food = r->tax_food,
                              .tax_digital = r->tax_digital};
}

// Same path as get_us_state_info: look up the row, return None if there is none, then copy it. It
// takes no Facade, so it needs no open store.
std::optional<EuVatInfoData> get_eu_vat_info(std::string country_code) {
    const core::EuVatRow* r = core::find_eu_vat(country_code);
    if (r == nullptr) return std::nullopt;
    return EuVatInfoData{.country_code = std::string(r->country_code),
                         .country_name = std::string(r->country_name),
                         .standard_rate = rate_float(r->standard_rate),
                         .reduced_rate = optional_rate_float(r->reduced_rate),
                         .super_reduced_rate = optional_rate_float(r->super_reduced_rate),
                         .parking_rate = optional_rate_float(r->parking_rate)};
}

// The third lookup of this kind. A province where a tax does not apply has an empty text in that
// column, and the field comes out as None and not as 0.0.
std::optional<CanadianTaxInfoData> get_canadian_tax_info(std::string province_code) {
    const core::CanadianTaxRow* r = core::find_canadian_tax(province_code);
    if (r == nullptr) return std::nullopt;
    return CanadianTaxInfoData{.province_code = std::string(r->province_code),
                               .province_name = std::string(r->province_name),
                               .gst_rate = rate_float(r->gst_rate),
                               .pst_rate = optional_rate_float(r->pst_rate),
                               .hst_rate = optional_rate_float(r->hst_rate),
                               .qst_rate = optional_rate_float(r->qst_rate),
                               .total_rate = rate_float(r->total_rate)};
}

// Unlike get_eu_vat_info this gives just yes or no, so an unknown country code comes back as an
// answer and not as None.
bool is_eu_country(std::string country_code) { return core::is_eu_country(country_code); }

}  // namespace

// Binds the functions above. Those that take a Facade are registered with method and need an
// instance; the four table lookups take none and are registered with static_method, so Python can
// call them on the class itself.
const ClassDef& tax_api_class() {
    // Built on the first call and kept until the program ends. The parameter lists are matched to
    // the C++ parameters by position, so adding a parameter to a function means adding its name at
    // the same place in its list.
    static const ClassDef def =
        ClassBuilder<ApiState>("TaxApi", "Tax operations API.")
            .method<&create_jurisdiction>({.name = "create_jurisdiction",
                                           .params = {"name", "code", "country_code", "parent_id=None", "level=None",
                                                      "state_code=None", "county=None", "city=None",
                                                      "postal_codes=None"},
                                           .error = "Failed to create jurisdiction: ",
                                           .doc = "Create a tax jurisdiction."})
            .method<&get_jurisdiction>({.name = "get_jurisdiction", .params = {"id"},
                                        .error = "Failed to get jurisdiction: ", .doc = "Get a jurisdiction by ID."})
            .method<&get_jurisdiction_by_code>({.name = "get_jurisdiction_by_code", .params = {"code"},
                                                .error = "Failed to get jurisdiction: ",
                                                .doc = "Get a jurisdiction by code."})
            .method<&list_jurisdictions>({.name = "list_jurisdictions",
                                          .params = {"country_code=None", "state_code=None", "level=None",
                                                     "active_only=None"},
                                          .error = "Failed to list jurisdictions: ",
                                          .doc = "List jurisdictions."})
            .method<&create_rate>({.name = "create_rate",
                                   .params = {"jurisdiction_id", "rate", "name", "effective_from", "tax_type=None",
                                              "product_category=None", "description=None", "is_compound=None",
                                              "priority=None", "effective_to=None"},
                                   .error = "Failed to create rate: ",
                                   .doc = "Create a tax rate."})
            .method<&get_rate>({.name = "get_rate", .params = {"id"}, .error = "Failed to get rate: ",
                                .doc = "Get a rate by ID."})
            .method<&list_rates>({.name = "list_rates",
                                  .params = {"jurisdiction_id=None", "tax_type=None", "product_category=None",
                                             "active_only=None"},
                                  .error = "Failed to list rates: ",
                                  .doc = "List tax rates."})
            .method<&create_exemption>({.name = "create_exemption",
                                        .params = {"customer_id", "exemption_type", "effective_from",
                                                   "certificate_number=None", "issuing_authority=None",
                                                   "jurisdiction_ids=None", "exempt_categories=None",
                                                   "expires_at=None", "notes=None"},
                                        .error = "Failed to create exemption: ",
                                        .doc = "Create a tax exemption."})
            .method<&get_exemption>({.name = "get_exemption", .params = {"id"}, .error = "Failed to get exemption: ",
                                     .doc = "Get an exemption by ID."})
            .method<&get_customer_exemptions>({.name = "get_customer_exemptions", .params = {"customer_id"},
                                               .error = "Failed to get exemptions: ",
                                               .doc = "Get exemptions for a customer."})
            .method<&customer_is_exempt>({.name = "customer_is_exempt", .params = {"customer_id"},
                                          .error = "Failed to check exemption: ",
                                          .doc = "Check if a customer is tax exempt."})
            .method<&get_settings>({.name = "get_settings", .params = {}, .error = "Failed to get settings: ",
                                    .doc = "Get tax settings."})
            .method<&set_enabled>({.name = "set_enabled", .params = {"enabled"},
                                   .error = "Failed to update settings: ",
                                   .doc = "Enable or disable tax calculation."})
            .method<&is_enabled>({.name = "is_enabled", .params = {}, .error = "Failed to check settings: ",
                                  .doc = "Check if tax calculation is enabled."})
            .static_method<&get_us_state_info>({.name = "get_us_state_info", .params = {"state_code"},
                                                .doc = "Get US state tax information."})
            .static_method<&get_eu_vat_info>({.name = "get_eu_vat_info", .params = {"country_code"},
                                              .doc = "Get EU VAT information."})
            .static_method<&get_canadian_tax_info>({.name = "get_canadian_tax_info", .params = {"province_code"},
                                                    .doc = "Get Canadian tax information."})
            .static_method<&is_eu_country>({.name = "is_eu_country", .params = {"country_code"},
                                            .doc = "Check if a country is in the EU."})
            .build();
    return def;
}

// The names in quotes are what Python code uses, so renaming one breaks callers even if the C++
// member keeps its name.
const ClassDef& tax_jurisdiction_class() {
    static const ClassDef def = ClassBuilder<TaxJurisdictionData>("TaxJurisdiction", "Tax jurisdiction data.")
                                    .field<&TaxJurisdictionData::id>("id")
                                    .field<&TaxJurisdictionData::parent_id>("parent_id")
                                    .field<&TaxJurisdictionData::name>("name")
                                    .field<&TaxJurisdictionData::code>("code")
                                    .field<&TaxJurisdictionData::level>("level")
                                    .field<&TaxJurisdictionData::country_code>("country_code")
                                    .field<&TaxJurisdictionData::state_code>("state_code")
                                    .field<&TaxJurisdictionData::county>("county")
                                    .field<&TaxJurisdictionData::city>("city")
                                    .field<&TaxJurisdictionData::postal_codes>("postal_codes")
                                    .field<&TaxJurisdictionData::active>("active")
                                    .field<&TaxJurisdictionData::created_at>("created_at")
                                    .field<&TaxJurisdictionData::updated_at>("updated_at")
                                    .build();
    return def;
}

// Without a constructor here, Python cannot put together a TaxRate of its own; new rates are made
// with create_rate.
const ClassDef& tax_rate_class() {
    static const ClassDef def = ClassBuilder<TaxRateData>("TaxRate", "Tax rate data.")
                                    .field<&TaxRateData::id>("id")
                                    .field<&TaxRateData::jurisdiction_id>("jurisdiction_id")
                                    .field<&TaxRateData::tax_type>("tax_type")
                                    .field<&TaxRateData::product_category>("product_category")
                                    .field<&TaxRateData::rate>("rate")
                                    .field<&TaxRateData::name>("name")
                                    .field<&TaxRateData::description>("description")
                                    .field<&TaxRateData::is_compound>("is_compound")
                                    .field<&TaxRateData::priority>("priority")
                                    .field<&TaxRateData::effective_from>("effective_from")
                                    .field<&TaxRateData::effective_to>("effective_to")
                                    .field<&TaxRateData::active>("active")
                                    .field<&TaxRateData::created_at>("created_at")
                                    .field<&TaxRateData::updated_at>("updated_at")
                                    .build();
    return def;
}

// Both lists are exposed like the single values. All fields use the read-only form, so an
// exemption is not changed by assigning to this object.
const ClassDef& tax_exemption_class() {
    static const ClassDef def = ClassBuilder<TaxExemptionData>("TaxExemption", "Tax exemption data.")
                                    .field<&TaxExemptionData::id>("id")
                                    .field<&TaxExemptionData::customer_id>("customer_id")
                                    .field<&TaxExemptionData::exemption_type>("exemption_type")
                                    .field<&TaxExemptionData::certificate_number>("certificate_number")
                                    .field<&TaxExemptionData::issuing_authority>("issuing_authority")
                                    .field<&TaxExemptionData::jurisdiction_ids>("jurisdiction_ids")
                                    .field<&TaxExemptionData::exempt_categories>("exempt_categories")
                                    .field<&TaxExemptionData::effective_from>("effective_from")
                                    .field<&TaxExemptionData::expires_at>("expires_at")
                                    .field<&TaxExemptionData::verified>("verified")
                                    .field<&TaxExemptionData::notes>("notes")
                                    .field<&TaxExemptionData::active>("active")
                                    .field<&TaxExemptionData::created_at>("created_at")
                                    .field<&TaxExemptionData::updated_at>("updated_at")
                                    .build();
    return def;
}

// The second place, after to_data, that decides which settings Python can see. Changing enabled
// goes through TaxApi.set_enabled, as assigning to the field here is not offered.
const ClassDef& tax_settings_class() {
    static const ClassDef def = ClassBuilder<TaxSettingsData>("TaxSettings", "Tax settings data.")
                                    .field<&TaxSettingsData::id>("id")
                                    .field<&TaxSettingsData::enabled>("enabled")
                                    .field<&TaxSettingsData::calculation_method>("calculation_method")
                                    .field<&TaxSettingsData::compound_method>("compound_method")
                                    .field<&TaxSettingsData::tax_shipping>("tax_shipping")
                                    .field<&TaxSettingsData::tax_handling>("tax_handling")
                                    .field<&TaxSettingsData::tax_gift_wrap>("tax_gift_wrap")
                                    .field<&TaxSettingsData::default_product_category>("default_product_category")
                                    .field<&TaxSettingsData::rounding_mode>("rounding_mode")
                                    .field<&TaxSettingsData::decimal_places>("decimal_places")
                                    .field<&TaxSettingsData::validate_addresses>("validate_addresses")
                                    .field<&TaxSettingsData::tax_provider>("tax_provider")
                                    .field<&TaxSettingsData::created_at>("created_at")
                                    .field<&TaxSettingsData::updated_at>("updated_at")
                                    .build();
    return def;
}

const ClassDef& tax_calculation_result_class() {
    static const ClassDef def =
        ClassBuilder<TaxCalculationResultData>("TaxCalculationResult", "Tax calculation result.")
            .field<&TaxCalculationResultData::id>("id")
            .field<&TaxCalculationResultData::total_tax>("total_tax")
            .field<&TaxCalculationResultData::subtotal>("subtotal")
            .field<&TaxCalculationResultData::total>("total")
            .field<&TaxCalculationResultData::shipping_tax>("shipping_tax")
            .field<&TaxCalculationResultData::exemptions_applied>("exemptions_applied")
            .field<&TaxCalculationResultData::calculated_at>("calculated_at")
            .field<&TaxCalculationResultData::is_estimate>("is_estimate")
            .build();
    return def;
}

// Describes the result of get_us_state_info. state_rate covers the state's own rate;
// has_local_taxes tells the caller that local ones exist, but no local rate is given.
const ClassDef& us_state_tax_info_class() {
    static const ClassDef def = ClassBuilder<UsStateTaxInfoData>("UsStateTaxInfo", "US state tax info.")
                                    .field<&UsStateTaxInfoData::state_code>("state_code")
                                    .field<&UsStateTaxInfoData::state_name>("state_name")
                                    .field<&UsStateTaxInfoData::state_rate>("state_rate")
                                    .field<&UsStateTaxInfoData::has_local_taxes>("has_local_taxes")
                                    .field<&UsStateTaxInfoData::origin_based>("origin_based")
                                    .field<&UsStateTaxInfoData::tax_shipping>("tax_shipping")
                                    .field<&UsStateTaxInfoData::tax_clothing>("tax_clothing")
                                    .field<&UsStateTaxInfoData::tax_food>("tax_food")
                                    .field<&UsStateTaxInfoData::tax_digital>("tax_digital")
                                    .build();
    return def;
}

// The three optional rates appear as None when missing, so Python code should test them with "is
// None": a plain truth test would treat a rate of 0.0 as missing too.
const ClassDef& eu_vat_info_class() {
    static const ClassDef def = ClassBuilder<EuVatInfoData>("EuVatInfo", "EU VAT info.")
                                    .field<&EuVatInfoData::country_code>("country_code")
                                    .field<&EuVatInfoData::country_name>("country_name")
                                    .field<&EuVatInfoData::standard_rate>("standard_rate")
                                    .field<&EuVatInfoData::reduced_rate>("reduced_rate")
                                    .field<&EuVatInfoData::super_reduced_rate>("super_reduced_rate")
                                    .field<&EuVatInfoData::parking_rate>("parking_rate")
                                    .build();
    return def;
}

// Describes the result of get_canadian_tax_info. Code that needs one figure can read total_rate
// and does not have to handle the None values of the separate parts.
const ClassDef& canadian_tax_info_class() {
    static const ClassDef def = ClassBuilder<CanadianTaxInfoData>("CanadianTaxInfo", "Canadian tax info.")
                                    .field<&CanadianTaxInfoData::province_code>("province_code")
                                    .field<&CanadianTaxInfoData::province_name>("province_name")
                                    .field<&CanadianTaxInfoData::gst_rate>("gst_rate")
                                    .field<&CanadianTaxInfoData::pst_rate>("pst_rate")
                                    .field<&CanadianTaxInfoData::hst_rate>("hst_rate")
                                    .field<&CanadianTaxInfoData::qst_rate>("qst_rate")
                                    .field<&CanadianTaxInfoData::total_rate>("total_rate")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
