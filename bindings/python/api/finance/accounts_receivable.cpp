// The Python classes of accounts receivable: `AccountsReceivableApi` with its three methods and
// the data classes `ArAgingSummary` and `CreditMemo`, declared over the shared frame. Failures
// show the error's own text, without a method prefix. Not the storage
// (db/repos/finance/accounts_receivable).
#include <cstdint>
#include <optional>
#include <string>

#include "api/finance/aging_summary.hpp"
#include "api/class_list.hpp"
#include "core/models/finance/accounts_receivable.hpp"
#include "db/backend.hpp"
#include "db/repos/finance/accounts_receivable.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// A failed operation raises RuntimeError with the error's text alone.
constexpr const char* kBareError = "";
// The window get_dso measures when none is given.
constexpr std::int32_t kDefaultDsoDays = 30;

using ArAgingSummaryData = AgingSummaryData<&ar_aging_summary_class>;

struct CreditMemoData {
    std::string id;
    std::string credit_memo_number;
    std::string customer_id;
    double amount = 0.0;
    std::string reason;  // the variant name: "ReturnedGoods", "GoodwillAdjustment", ...
    std::string status;  // the variant name: "Open", "PartiallyApplied", ...
    static const ClassDef& py_class() { return credit_memo_class(); }
};

Outcome<ArAgingSummaryData> get_aging_summary(Facade& f) {
    VELMORA_PY_TRY(core::AgingSummary s, f.backend().accounts_receivable()->get_aging_summary());
    return ArAgingSummaryData::from(s);
}

Outcome<CreditMemoData> create_credit_memo(Facade& f, std::string customer_id, double amount, std::string reason) {
    // The id is checked before the amount, so a bad id is reported even when both are bad.
    VELMORA_PY_TRY(core::Uuid customer, parse_uuid_inline(customer_id));
    const core::CreditMemoReason why = core::credit_memo_reason_from_label(reason);
    VELMORA_PY_TRY(Decimal value, decimal_from_float_arg("amount", amount));
    VELMORA_PY_TRY(core::CreditMemo m, f.backend().accounts_receivable()->create_credit_memo(
                                           core::CreateCreditMemoInput{.customer_id = customer, .reason = why,
                                                                       .amount = value}));
    return CreditMemoData{.id = uuid_text(m.id),
                          .credit_memo_number = std::move(m.credit_memo_number),
                          .customer_id = uuid_text(m.customer_id),
                          .amount = decimal_to_float(m.amount),
                          .reason = core::variant_name(m.reason),
                          .status = core::variant_name(m.status)};
}

Outcome<double> get_dso(Facade& f, std::optional<std::int32_t> days) {
    VELMORA_PY_TRY(Decimal dso, f.backend().accounts_receivable()->get_dso(days.value_or(kDefaultDsoDays)));
    return decimal_to_float(dso);
}

}  // namespace

const ClassDef& accounts_receivable_api_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("AccountsReceivableApi")
            .method<&get_aging_summary>({.name = "get_aging_summary", .error = kBareError})
            .method<&create_credit_memo>({.name = "create_credit_memo",
                                          .params = {"customer_id", "amount", "reason"},
                                          .error = kBareError})
            .method<&get_dso>({.name = "get_dso", .params = {"days=None"}, .error = kBareError})
            .build();
    return def;
}

const ClassDef& ar_aging_summary_class() {
    static const ClassDef def = aging_summary_class_def<ArAgingSummaryData>("ArAgingSummary");
    return def;
}

const ClassDef& credit_memo_class() {
    static const ClassDef def = ClassBuilder<CreditMemoData>("CreditMemo")
                                    .field<&CreditMemoData::id>("id")
                                    .field<&CreditMemoData::credit_memo_number>("credit_memo_number")
                                    .field<&CreditMemoData::customer_id>("customer_id")
                                    .field<&CreditMemoData::amount>("amount")
                                    .field<&CreditMemoData::reason>("reason")
                                    .field<&CreditMemoData::status>("status")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
