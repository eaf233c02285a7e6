// The Python classes of currency: `CurrencyOperations` with its fifteen methods, the data
// classes `ExchangeRate`, `ConversionResult` and `StoreCurrencySettings`, and the input
// `SetExchangeRateInput`, declared over the shared frame. Amounts and rates cross as floats.
// Not the storage (db/repos/finance/currency).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/finance/currency.hpp"
#include "db/backend.hpp"
#include "db/repos/finance/currency.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// One exchange rate as Python sees it. Currencies are codes, the id is a UUID in text form, and
// the three times are RFC 3339 text, so Python code has to parse them before comparing or
// subtracting them as times.
struct ExchangeRateData {
    std::string id;
    std::string base_currency;
    std::string quote_currency;
    // The stored decimal turned into a float, so it can differ from the exact rate in the last
    // digits.
    double rate = 0;
    std::string source;
    std::string rate_at;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return exchange_rate_class(); }
};

// Returned by convert. It carries both amounts with their codes and the rate used, so it can be
// read without the arguments of the call that made it.
struct ConversionResultData {
    double original_amount = 0;
    std::string original_currency;
    double converted_amount = 0;
    std::string target_currency;
    double rate = 0;
    // Comes from the core result and is not computed here as 1 / rate, so multiplying the two
    // floats need not give exactly 1.
    double inverse_rate = 0;
    std::string rate_at;
    static const ClassDef& py_class() { return conversion_result_class(); }
};

// A copy of the store's settings. Changing the store goes through update_settings,
// set_base_currency or enable_currencies, and each of these returns a fresh copy.
struct StoreCurrencySettingsData {
    std::string base_currency;
    std::vector<std::string> enabled_currencies;
    // The same default that update_settings applies when the flag is absent; keep the two equal.
    bool auto_convert = true;
    std::string rounding_mode;
    static const ClassDef& py_class() { return store_currency_settings_class(); }
};

// Holds exactly what it was given; set_rates validates the codes and the rate when called.
struct SetExchangeRateInputData {
    std::string base_currency;
    std::string quote_currency;
    // Kept as the caller's float until rate_input turns it into an exact decimal.
    double rate = 0;
    // Optional on input, unlike the plain text in ExchangeRateData: a caller may leave it out.
    std::optional<std::string> source;
    static const ClassDef& py_class() { return set_exchange_rate_input_class(); }
};

// Error text for a rate that has no exact decimal form, used by set_rate and set_rates through
// rate_input.
constexpr const char* kInvalidRate = "Invalid exchange rate";
// The same for amounts, shared by convert and format so that both report a bad amount in the same
// words.
constexpr const char* kInvalidAmount = "Invalid amount";

// Makes an owned string from the core code. The data classes keep their texts as std::string, so
// they depend on nothing from the core value after conversion.
std::string code_text(core::Currency c) { return std::string(core::currency_code(c)); }

// Used for single rates and, through exchange_rates_to_py, for lists. The rate is taken by value
// so that its source text can be moved; the other fields are converted into new values.
ExchangeRateData exchange_rate_to_py(core::ExchangeRate r) {
    return ExchangeRateData{.id = uuid_text(r.id),
                            .base_currency = code_text(r.base_currency),
                            .quote_currency = code_text(r.quote_currency),
                            .rate = decimal_to_float(r.rate),
                            .source = std::move(r.source),
                            .rate_at = timestamp_to_rfc3339_text(r.rate_at),
                            .created_at = timestamp_to_rfc3339_text(r.created_at),
                            .updated_at = timestamp_to_rfc3339_text(r.updated_at)};
}

// Keeps the order in which storage returned the rows, and gives an empty list for no rows. It
// takes the vector by value because each row is moved out of it.
std::vector<ExchangeRateData> exchange_rates_to_py(std::vector<core::ExchangeRate> rows) {
    std::vector<ExchangeRateData> out;
    out.reserve(rows.size());
    for (core::ExchangeRate& r : rows) out.push_back(exchange_rate_to_py(std::move(r)));
    return out;
}

std::vector<std::string> currency_texts(const std::vector<core::Currency>& currencies) {
    std::vector<std::string> out;
    out.reserve(currencies.size());
    for (core::Currency c : currencies) out.push_back(code_text(c));
    return out;
}

// Shared by the methods that return whole settings. A const reference is enough here, since every
// text is built anew and there is nothing to move.
StoreCurrencySettingsData store_currency_settings_to_py(const core::StoreCurrencySettings& s) {
    return StoreCurrencySettingsData{.base_currency = code_text(s.base_currency),
                                     .enabled_currencies = currency_texts(s.enabled_currencies),
                                     .auto_convert = s.auto_convert,
                                     .rounding_mode = std::string(core::rounding_mode_text(s.rounding_mode))};
}

// Turns a list of codes into currencies, all or nothing: the first code that fails returns its
// error and the ones already parsed are dropped. Order and duplicates are kept, so {"USD", "USD"}
// gives two entries, and an empty list is a success with an empty result.
Outcome<std::vector<core::Currency>> parse_currency_list(const std::vector<std::string>& codes) {
    std::vector<core::Currency> out;
    out.reserve(codes.size());
    for (const std::string& code : codes) {
        VELMORA_PY_TRY(core::Currency c, parse_currency_arg(code));
        out.push_back(c);
    }
    return out;
}

// The rate before the two codes, as every rate-setting method converts them.
Outcome<core::SetExchangeRateInput> rate_input(const std::string& base, const std::string& quote, double rate,
                                               std::optional<std::string> source) {
    // The source is moved in at once, and the three checked fields follow. If one of them fails,
    // the half-filled input is discarded with the return.
    core::SetExchangeRateInput input{.source = std::move(source)};
    // The first failing step decides the error, so a bad rate together with a bad code reports the
    // rate. Moving this line below the codes would change the text callers see.
    VELMORA_PY_TRY(input.rate, exact_decimal_from_float(rate, kInvalidRate));
    VELMORA_PY_TRY(input.base_currency, parse_currency_arg(base));
    VELMORA_PY_TRY(input.quote_currency, parse_currency_arg(quote));
    return input;
}

// Backs the Python constructor. It returns a plain struct and not an Outcome, so it has no way to
// refuse a bad code or rate.
SetExchangeRateInputData new_set_exchange_rate_input(std::string base_currency, std::string quote_currency,
                                                     double rate, std::optional<std::string> source) {
    return SetExchangeRateInputData{.base_currency = std::move(base_currency),
                                    .quote_currency = std::move(quote_currency),
                                    .rate = rate,
                                    .source = std::move(source)};
}

// The order of the two codes matters, since they go to storage as from and to. A pair without a
// rate is a success with an empty optional, while an invalid code is an error.
Outcome<std::optional<ExchangeRateData>> get_rate(Facade& f, std::string from_currency, std::string to_currency) {
    VELMORA_PY_TRY(core::Currency from, parse_currency_arg(from_currency));
    VELMORA_PY_TRY(core::Currency to, parse_currency_arg(to_currency));
    VELMORA_PY_TRY(std::optional<core::ExchangeRate> r, f.backend().currency()->get_rate(from, to));
    if (!r) return std::optional<ExchangeRateData>();
    return std::optional<ExchangeRateData>(exchange_rate_to_py(std::move(*r)));
}

// Returns the rates that storage lists for this base. The code is parsed first, so an unknown one
// is an error and not an empty list.
Outcome<std::vector<ExchangeRateData>> get_rates_for(Facade& f, std::string base_currency) {
    VELMORA_PY_TRY(core::Currency base, parse_currency_arg(base_currency));
    VELMORA_PY_TRY(std::vector<core::ExchangeRate> rows, f.backend().currency()->get_rates_for(base));
    return exchange_rates_to_py(std::move(rows));
}

// Both filters are optional and independent, so a caller may give none, either or both. An absent
// one leaves its filter field at the default.
Outcome<std::vector<ExchangeRateData>> list_rates(Facade& f, std::optional<std::string> base_currency,
                                                  std::optional<std::string> quote_currency) {
    core::ExchangeRateFilter filter;
    // Tests for presence, not for content: an empty text counts as given and goes to the parser
    // like any other code.
    if (base_currency) {
        VELMORA_PY_TRY(filter.base_currency, parse_currency_arg(*base_currency));
    }
    if (quote_currency) {
        VELMORA_PY_TRY(filter.quote_currency, parse_currency_arg(*quote_currency));
    }
    VELMORA_PY_TRY(std::vector<core::ExchangeRate> rows, f.backend().currency()->list_rates(filter));
    return exchange_rates_to_py(std::move(rows));
}

// Stores one rate, using the same checks as set_rates, and returns the row as storage reports it.
Outcome<ExchangeRateData> set_rate(Facade& f, std::string base_currency, std::string quote_currency, double rate,
                                   std::optional<std::string> source) {
    VELMORA_PY_TRY(core::SetExchangeRateInput input, rate_input(base_currency, quote_currency, rate, std::move(source)));
    VELMORA_PY_TRY(core::ExchangeRate r, f.backend().currency()->set_rate(input));
    return exchange_rate_to_py(std::move(r));
}

// Every item is converted before anything is stored: one bad item refuses the whole list.
Outcome<std::vector<ExchangeRateData>> set_rates(Facade& f, std::vector<SetExchangeRateInputData> rates) {
    // Converted items gather here, apart from the stored rates. If the third of three items is
    // bad, the first two exist only in this vector and vanish with the return.
    std::vector<core::SetExchangeRateInput> inputs;
    inputs.reserve(rates.size());
    for (SetExchangeRateInputData& item : rates) {
        VELMORA_PY_TRY(core::SetExchangeRateInput input,
                       rate_input(item.base_currency, item.quote_currency, item.rate, std::move(item.source)));
        inputs.push_back(std::move(input));
    }
    // The whole list goes to storage in one call. An empty list is not treated specially and makes
    // the call too.
    VELMORA_PY_TRY(std::vector<core::ExchangeRate> rows, f.backend().currency()->set_rates(inputs));
    return exchange_rates_to_py(std::move(rows));
}

// Removes a rate by its own id, not by its currency pair; the id is the one shown in ExchangeRate.
// Text that is not a UUID fails before storage is called.
Outcome<void> delete_rate(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid rate_id, parse_uuid_inline(id));
    // Only a failure is passed on from this call. Success gives the caller no value.
    VELMORA_PY_CHECK(f.backend().currency()->delete_rate(rate_id));
    return {};
}

// Converts an amount between two currencies; the rate lookup and the arithmetic belong to the
// storage call. The amount is checked before the codes, although it is the last argument, so a bad
// amount is the error reported when a code is bad too.
Outcome<ConversionResultData> convert(Facade& f, std::string from_currency, std::string to_currency, double amount) {
    core::ConvertCurrencyInput input;
    VELMORA_PY_TRY(input.amount, exact_decimal_from_float(amount, kInvalidAmount));
    VELMORA_PY_TRY(input.from_currency, parse_currency_arg(from_currency));
    VELMORA_PY_TRY(input.to_currency, parse_currency_arg(to_currency));
    VELMORA_PY_TRY(core::ConversionResult r, f.backend().currency()->convert(input));
    // Every field is read from the core result and none from the arguments, so the object shows
    // what was actually converted, including the original amount.
    return ConversionResultData{.original_amount = decimal_to_float(r.original_amount),
                                .original_currency = code_text(r.original_currency),
                                .converted_amount = decimal_to_float(r.converted_amount),
                                .target_currency = code_text(r.target_currency),
                                .rate = decimal_to_float(r.rate),
                                .inverse_rate = decimal_to_float(r.inverse_rate),
                                .rate_at = timestamp_to_rfc3339_text(r.rate_at)};
}

Outcome<StoreCurrencySettingsData> get_settings(Facade& f) {
    VELMORA_PY_TRY(core::StoreCurrencySettings s, f.backend().currency()->get_settings());
    return store_currency_settings_to_py(s);
}

// Every field is replaced: an absent flag is True and an absent mode half_up, never "as stored".
Outcome<StoreCurrencySettingsData> update_settings(Facade& f, std::string base_currency,
                                                   std::vector<std::string> enabled_currencies,
                                                   std::optional<bool> auto_convert,
                                                   std::optional<std::string> rounding_mode) {
    // Starts from a new settings object and not from the stored one, which is why each field has
    // to be assigned below. A setting added to the core type needs a line here, or this call would
    // write its default over the stored value.
    core::StoreCurrencySettings settings;
    // The list is parsed before the base, so a bad entry in it is reported ahead of a bad
    // base_currency, even though the base comes first in the argument list.
    VELMORA_PY_TRY(settings.enabled_currencies, parse_currency_list(enabled_currencies));
    VELMORA_PY_TRY(settings.base_currency, parse_currency_arg(base_currency));
    settings.auto_convert = auto_convert.value_or(true);
    // Unlike the codes, the mode is taken directly and not through the macro, so there is no error
    // to pass on from this step.
    settings.rounding_mode = parse_rounding_mode_arg(rounding_mode);
    VELMORA_PY_TRY(core::StoreCurrencySettings s, f.backend().currency()->update_settings(settings));
    return store_currency_settings_to_py(s);
}

// Read, change one field, write back, in one storage operation.
template <class Change>
Outcome<StoreCurrencySettingsData> change_settings(Facade& f, Change&& change) {
    // One transaction: a change beside another, from another process or Commerce, keeps its edit.
    VELMORA_PY_TRY(core::StoreCurrencySettings s, f.backend().currency()->change_settings(change));
    // Converts the settings that storage returns, so the caller sees the state after the change
    // and not just the one field it set.
    return store_currency_settings_to_py(s);
}

// Parses the code before change_settings starts, so a bad code never opens the storage operation.
Outcome<StoreCurrencySettingsData> set_base_currency(Facade& f, std::string currency_code) {
    VELMORA_PY_TRY(core::Currency base, parse_currency_arg(currency_code));
    // Only base_currency is edited; the list of enabled currencies is left as it is. The lambda
    // captures by reference, so it must run before this function returns.
    return change_settings(f, [&](core::StoreCurrencySettings& s) { s.base_currency = base; });
}

// Replaces the enabled list and does not add to it. With USD and EUR enabled, passing only GBP
// leaves GBP alone enabled, so to add a currency a caller has to pass the old codes as well. An
// empty list clears it.
Outcome<StoreCurrencySettingsData> enable_currencies(Facade& f, std::vector<std::string> currency_codes) {
    VELMORA_PY_TRY(std::vector<core::Currency> enabled, parse_currency_list(currency_codes));
    // The parsed list is moved into the settings, so this lambda is good for a single run; a
    // second one would find the list already emptied.
    return change_settings(f, [&](core::StoreCurrencySettings& s) { s.enabled_currencies = std::move(enabled); });
}

// Reads the settings afresh on each call. The given code is parsed first, so an invalid code is an
// error and not False.
Outcome<bool> is_enabled(Facade& f, std::string currency_code) {
    VELMORA_PY_TRY(core::Currency c, parse_currency_arg(currency_code));
    VELMORA_PY_TRY(core::StoreCurrencySettings s, f.backend().currency()->get_settings());
    // Compares parsed currencies, not texts. Only the enabled list is searched, so the base
    // currency counts as enabled only if it is listed there too.
    for (core::Currency e : s.enabled_currencies) {
        if (e == c) return true;
    }
    return false;
}

// Reads the whole settings and returns just the base code. A caller needing several settings does
// better with get_settings, which gets them in one read and so from the same moment.
Outcome<std::string> base_currency(Facade& f) {
    VELMORA_PY_TRY(core::StoreCurrencySettings s, f.backend().currency()->get_settings());
    return code_text(s.base_currency);
}

// Gives the codes in stored order, as get_settings does for its enabled_currencies field.
Outcome<std::vector<std::string>> enabled_currencies(Facade& f) {
    VELMORA_PY_TRY(core::StoreCurrencySettings s, f.backend().currency()->get_settings());
    return currency_texts(s.enabled_currencies);
}

// The symbol straight before the decimal's own text, whatever the currency: "£-5.25", "CHF1".
Outcome<std::string> format(Facade&, double amount, std::string currency_code) {
    // The Facade parameter is unnamed because no storage is needed: the work is only conversion
    // and joining of texts. The amount is checked before the code, as in convert.
    VELMORA_PY_TRY(Decimal d, exact_decimal_from_float(amount, kInvalidAmount));
    VELMORA_PY_TRY(core::Currency c, parse_currency_arg(currency_code));
    std::string out(core::currency_symbol(c));
    // The decimal's text is appended as it is. No rounding to the currency's usual places, padding
    // or digit grouping happens here, and the store's rounding mode is not consulted.
    out += d.to_string();
    return out;
}

}  // namespace

// Each method has its own error prefix, ending in a colon and a space so that the error's own text
// can follow. The params entries must match the C++ parameters after the Facade in order, and
// "=None" belongs with the std::optional ones. As in the other class functions here, the
// definition is built on the first call and then reused.
const ClassDef& currency_operations_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("CurrencyOperations", "Currency and exchange rate operations.")
            .method<&get_rate>({.name = "get_rate", .params = {"from_currency", "to_currency"},
                                .error = "Failed to get rate: ", .doc = "Get exchange rate between two currencies."})
            .method<&get_rates_for>({.name = "get_rates_for", .params = {"base_currency"},
                                     .error = "Failed to get rates: ",
                                     .doc = "Get all exchange rates for a base currency."})
            .method<&list_rates>({.name = "list_rates", .params = {"base_currency=None", "quote_currency=None"},
                                  .error = "Failed to list rates: ",
                                  .doc = "List exchange rates with optional filtering."})
            .method<&set_rate>({.name = "set_rate", .params = {"base_currency", "quote_currency", "rate", "source=None"},
                                .error = "Failed to set rate: ", .doc = "Set an exchange rate."})
            .method<&set_rates>({.name = "set_rates", .params = {"rates"}, .error = "Failed to set rates: ",
                                 .doc = "Set multiple exchange rates."})
            .method<&delete_rate>({.name = "delete_rate", .params = {"id"}, .error = "Failed to delete rate: ",
                                   .doc = "Delete an exchange rate by ID."})
            .method<&convert>({.name = "convert", .params = {"from_currency", "to_currency", "amount"},
                               .error = "Failed to convert currency: ",
                               .doc = "Convert an amount from one currency to another."})
            .method<&get_settings>({.name = "get_settings", .error = "Failed to get settings: ",
                                    .doc = "Get store currency settings."})
            .method<&update_settings>({.name = "update_settings",
                                       .params = {"base_currency", "enabled_currencies", "auto_convert=None",
                                                  "rounding_mode=None"},
                                       .error = "Failed to update settings: ",
                                       .doc = "Update store currency settings."})
            .method<&set_base_currency>({.name = "set_base_currency", .params = {"currency_code"},
                                         .error = "Failed to set base currency: ",
                                         .doc = "Set the store's base currency."})
            .method<&enable_currencies>({.name = "enable_currencies", .params = {"currency_codes"},
                                         .error = "Failed to enable currencies: ",
                                         .doc = "Enable currencies for the store."})
            .method<&is_enabled>({.name = "is_enabled", .params = {"currency_code"},
                                  .error = "Failed to check currency: ",
                                  .doc = "Check if a currency is enabled for the store."})
            .method<&base_currency>({.name = "base_currency", .error = "Failed to get base currency: ",
                                     .doc = "Get the store's base currency code."})
            .method<&enabled_currencies>({.name = "enabled_currencies", .error = "Failed to get enabled currencies: ",
                                          .doc = "Get enabled currency codes."})
            .method<&format>({.name = "format", .params = {"amount", "currency_code"},
                              .error = "Failed to format amount: ",
                              .doc = "Format an amount with currency symbol."})
            .build();
    return def;
}

// Fields are registered without write access and no constructor is given: rates are made by the
// methods above. To store a rate, Python uses set_rate or a SetExchangeRateInput.
const ClassDef& exchange_rate_class() {
    static const ClassDef def = ClassBuilder<ExchangeRateData>("ExchangeRate", "Exchange rate between currencies.")
                                    .field<&ExchangeRateData::id>("id")
                                    .field<&ExchangeRateData::base_currency>("base_currency")
                                    .field<&ExchangeRateData::quote_currency>("quote_currency")
                                    .field<&ExchangeRateData::rate>("rate")
                                    .field<&ExchangeRateData::source>("source")
                                    .field<&ExchangeRateData::rate_at>("rate_at")
                                    .field<&ExchangeRateData::created_at>("created_at")
                                    .field<&ExchangeRateData::updated_at>("updated_at")
                                    .build();
    return def;
}

// The strings are what Python code reads, so they are the part to keep stable; the members behind
// them may be renamed freely.
const ClassDef& conversion_result_class() {
    static const ClassDef def =
        ClassBuilder<ConversionResultData>("ConversionResult", "Result of a currency conversion.")
            .field<&ConversionResultData::original_amount>("original_amount")
            .field<&ConversionResultData::original_currency>("original_currency")
            .field<&ConversionResultData::converted_amount>("converted_amount")
            .field<&ConversionResultData::target_currency>("target_currency")
            .field<&ConversionResultData::rate>("rate")
            .field<&ConversionResultData::inverse_rate>("inverse_rate")
            .field<&ConversionResultData::rate_at>("rate_at")
            .build();
    return def;
}

// Read-only on the Python side, so a caller cannot edit a settings object and hand it back;
// changes are passed as arguments to the methods that update settings.
const ClassDef& store_currency_settings_class() {
    static const ClassDef def =
        ClassBuilder<StoreCurrencySettingsData>("StoreCurrencySettings", "Store currency settings.")
            .field<&StoreCurrencySettingsData::base_currency>("base_currency")
            .field<&StoreCurrencySettingsData::enabled_currencies>("enabled_currencies")
            .field<&StoreCurrencySettingsData::auto_convert>("auto_convert")
            .field<&StoreCurrencySettingsData::rounding_mode>("rounding_mode")
            .build();
    return def;
}

// The only class in this file that Python can construct and modify. Since field_rw lets a caller
// change a field after construction, a check in the constructor would not be enough, which is why
// checking waits for set_rates.
const ClassDef& set_exchange_rate_input_class() {
    static const ClassDef def =
        ClassBuilder<SetExchangeRateInputData>("SetExchangeRateInput", "Input for setting an exchange rate.")
            .constructor<&new_set_exchange_rate_input>({"base_currency", "quote_currency", "rate", "source=None"})
            .field_rw<&SetExchangeRateInputData::base_currency>("base_currency")
            .field_rw<&SetExchangeRateInputData::quote_currency>("quote_currency")
            .field_rw<&SetExchangeRateInputData::rate>("rate")
            .field_rw<&SetExchangeRateInputData::source>("source")
            .build();
    return def;
}

}  // namespace velmora::py::api
