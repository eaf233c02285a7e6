// The Python classes of currency: `CurrencyOperations`, `ExchangeRate`, `ConversionResult`, `StoreCurrencySettings` and `SetExchangeRateInput`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& currency_operations_class() {
    static const ClassDef def = ClassBuilder<ApiState>("CurrencyOperations",
        "Currency and exchange rate operations.")
        .build();
    return def;
}

const ClassDef& exchange_rate_class() {
    static const ClassDef def = ClassBuilder<NoData>("ExchangeRate", "Exchange rate between currencies.")
        .build();
    return def;
}

const ClassDef& conversion_result_class() {
    static const ClassDef def = ClassBuilder<NoData>("ConversionResult", "Result of a currency conversion.")
        .build();
    return def;
}

const ClassDef& store_currency_settings_class() {
    static const ClassDef def = ClassBuilder<NoData>("StoreCurrencySettings", "Store currency settings.")
        .build();
    return def;
}

const ClassDef& set_exchange_rate_input_class() {
    static const ClassDef def = ClassBuilder<NoData>("SetExchangeRateInput",
        "Input for setting an exchange rate.")
        .text_signature("(base_currency, quote_currency, rate, source=None)")
        .build();
    return def;
}

}  // namespace velmora::py::api
