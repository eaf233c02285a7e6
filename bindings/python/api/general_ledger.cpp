// The Python classes of general ledger: `GeneralLedgerApi`, `GlAccount`, `JournalEntry`, `TrialBalance`, `GlPeriod`, `RevaluationLine`, `RevaluationResult`, `CloseMonthStep`, `CloseMonthReport`, `ThreeWayMatchLine` and `ThreeWayMatchResult`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

// Supplies the eleven class definitions of the ledger part of the Python module, one per function.
// Each is a function-local static: C++ builds it once, even if several threads make the first call
// together, and every later call returns that same object. The API class is built over `ApiState`,
// the other ten over `NoData`. No function depends on another, so the call order is free.
const ClassDef& general_ledger_api_class() {
    static const ClassDef def = ClassBuilder<ApiState>("GeneralLedgerApi")
        .build();
    return def;
}

const ClassDef& gl_account_class() {
    // The help text is an optional builder argument: this class passes its name alone, while
    // `GlPeriod` below passes both.
    static const ClassDef def = ClassBuilder<NoData>("GlAccount")
        .build();
    return def;
}

const ClassDef& journal_entry_class() {
    static const ClassDef def = ClassBuilder<NoData>("JournalEntry")
        .build();
    return def;
}

const ClassDef& trial_balance_class() {
    static const ClassDef def = ClassBuilder<NoData>("TrialBalance")
        .build();
    return def;
}

const ClassDef& gl_period_class() {
    static const ClassDef def = ClassBuilder<NoData>("GlPeriod", "An accounting period.")
        .build();
    return def;
}

const ClassDef& revaluation_line_class() {
    // Money crosses as text because a Python float cannot hold many decimal fractions exactly: 0.1
    // + 0.2 gives 0.30000000000000004 there.
    static const ClassDef def = ClassBuilder<NoData>("RevaluationLine",
        "One revalued account line. Money values are exact decimal strings.")
        .build();
    return def;
}

const ClassDef& revaluation_result_class() {
    static const ClassDef def = ClassBuilder<NoData>("RevaluationResult", "Result of an FX revaluation run.")
        .build();
    return def;
}

const ClassDef& close_month_step_class() {
    static const ClassDef def = ClassBuilder<NoData>("CloseMonthStep",
        "The result of one step of a month-end close.")
        .build();
    return def;
}

const ClassDef& close_month_report_class() {
    static const ClassDef def = ClassBuilder<NoData>("CloseMonthReport",
        "The report of a month-end close run.")
        .build();
    return def;
}

const ClassDef& three_way_match_line_class() {
    static const ClassDef def = ClassBuilder<NoData>("ThreeWayMatchLine",
        "One line of a three-way match. Quantities and costs are decimal strings.")
        .build();
    return def;
}

const ClassDef& three_way_match_result_class() {
    static const ClassDef def = ClassBuilder<NoData>("ThreeWayMatchResult",
        "The result of a three-way match of a bill against its purchase order and receipts.")
        .build();
    return def;
}

}  // namespace velmora::py::api
