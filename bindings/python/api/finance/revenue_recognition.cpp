// The Python classes of revenue recognition: `RevenueRecognition` with its nine methods, the data
// classes `RevenueContract`, `PerformanceObligation`, `RevenueScheduleEntry` and
// `RevenueSchedule`, and the input class `PerformanceObligationInput`, declared over the shared
// frame; money crosses as exact decimal text. Not the storage (db/repos/finance/revenue_recognition) nor
// the events (db/repos/finance/revenue_recognition_events).
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/finance/revenue_recognition.hpp"
#include "db/backend.hpp"
#include "db/repos/finance/revenue_recognition.hpp"
#include "db/repos/finance/revenue_recognition_events.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// The six texts as Python gave them; they are judged only when a contract is created.
struct PerformanceObligationInputData {
    // The fields stand in the same order as the parameters of new_obligation_input. Its designated
    // initializers depend on this, since C++20 wants them in declaration order: a field moved here
    // must be moved there too.
    std::string description;
    std::string allocated_amount;
    std::string recognition_method;
    // Empty means that no price was given. obligation_from_python then skips the parse and leaves
    // the price of the new obligation unset, which is not the same as a price of "0".
    std::optional<std::string> standalone_selling_price;
    // The two dates count only when recognition_method reads as ratable over time. For the other
    // kinds obligation_from_python does not look at them, so even text that is no date raises
    // nothing.
    std::optional<std::string> recognition_start;
    std::optional<std::string> recognition_end;
    // Ties the struct to its Python class, which is defined at the foot of the file, outside the
    // unnamed namespace. Going through a function means the definition is built on first use, so
    // no order of static initialization matters.
    static const ClassDef& py_class() { return performance_obligation_input_class(); }
};

// One obligation as Python sees it, made by obligation_to_python. It holds its own texts and no
// link back to the store, so an object already handed out does not change when revenue is
// recognized later.
struct PerformanceObligationData {
    std::string id;
    std::string contract_id;
    std::string description;
    std::optional<std::string> standalone_selling_price;
    std::string allocated_amount;
    std::string recognition_method;
    // Both dates are set for an obligation that is ratable over time and both are None otherwise,
    // because recognition_method_text hands them out together.
    std::optional<std::string> recognition_start;
    std::optional<std::string> recognition_end;
    std::string recognized_amount;
    // Worked out during the conversion as allocated_amount less recognized_amount; the record is
    // not asked for it.
    std::string deferred_amount;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return performance_obligation_class(); }
};

// One contract with its obligations nested inside. The two totals are computed in
// revenue_contract_to_python from the same record, so they match the obligations listed beside
// them.
struct RevenueContractData {
    std::string id;
    std::string contract_number;
    std::string customer_id;
    std::optional<std::string> order_id;
    std::optional<std::string> invoice_id;
    std::string transaction_price;
    std::string currency;
    std::string status;
    std::string effective_date;
    // Filled after the other fields, because the sum behind total_recognized has to read the core
    // obligations before they are moved into this list.
    std::vector<PerformanceObligationData> obligations;
    std::string total_recognized;
    // The transaction price less total_recognized. It is not a sum of the obligations'
    // deferred_amount, and the two agree only when the allocated amounts add up to the transaction
    // price.
    std::string deferred_balance;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return revenue_contract_class(); }
};

struct RevenueScheduleEntryData {
    // The initializer gives the number a defined value in an entry built without one; the strings
    // need none, as they start out empty.
    std::uint32_t period = 0;
    std::string period_start;
    std::string amount;
    std::string status;
    static const ClassDef& py_class() { return revenue_schedule_entry_class(); }
};

// A schedule with its entries and three totals. recognition_start and recognition_end follow the
// same rule as in PerformanceObligationData: set together for ratable over time, otherwise both
// None.
struct RevenueScheduleData {
    std::string obligation_id;
    std::string method;
    std::optional<std::string> recognition_start;
    std::optional<std::string> recognition_end;
    std::vector<RevenueScheduleEntryData> entries;
    // Taken over from the schedule, while the two totals below are added up from the entries
    // during the conversion.
    std::string total_amount;
    std::string recognized_total;
    std::string deferred_total;
    static const ClassDef& py_class() { return revenue_schedule_class(); }
};

// Both is_supported and the methods that call the repository directly use this one constant, so
// the question Python can ask and the guard it would meet concern the same capability.
constexpr db::BackendCapability kCapability = db::BackendCapability::RevenueRecognition;
// Raised when a checked sum or difference fails while a result is turned into text. The call that
// produced the record has already succeeded by then, so the error is about the reply and not about
// the arguments.
constexpr const char* kOutOfRange = "Revenue amounts exceed the supported decimal range";

// The method's tag and, for ratable over time, its two dates.
std::tuple<std::string, std::optional<std::string>, std::optional<std::string>> recognition_method_text(
    const core::RecognitionMethod& m) {
    // The tag becomes a string of its own, so that the callers can move it into their result.
    std::string tag(core::recognition_method_kind_text(m.kind));
    // The other kinds leave here with two empty dates, so m.start and m.end are read only for the
    // kind that uses them.
    if (m.kind != core::RecognitionMethodKind::RatableOverTime) return {std::move(tag), std::nullopt, std::nullopt};
    return {std::move(tag), date_text(m.start), date_text(m.end)};
}

// Taken by value so that the description can be moved out. The caller gives up its record, which
// is why obligations_to_python passes each row with std::move.
Outcome<PerformanceObligationData> obligation_to_python(core::PerformanceObligation o) {
    // An allocated amount of 1200.00 with 300.00 recognized leaves 900.00 deferred. The
    // subtraction comes first, so a failure returns before anything has been moved out of the
    // record.
    auto deferred = o.allocated_amount.checked_sub(o.recognized_amount);
    if (!deferred) return raise_runtime_error(kOutOfRange);
    auto [method, start, end] = recognition_method_text(o.recognition_method);
    return PerformanceObligationData{.id = uuid_text(o.id),
                                     .contract_id = uuid_text(o.contract_id),
                                     .description = std::move(o.description),
                                     .standalone_selling_price = decimal_text(o.standalone_selling_price),
                                     .allocated_amount = decimal_text(o.allocated_amount),
                                     .recognition_method = std::move(method),
                                     .recognition_start = std::move(start),
                                     .recognition_end = std::move(end),
                                     .recognized_amount = decimal_text(o.recognized_amount),
                                     .deferred_amount = decimal_text(*deferred),
                                     .created_at = timestamp_to_rfc3339_text(o.created_at),
                                     .updated_at = timestamp_to_rfc3339_text(o.updated_at)};
}

// Keeps the order of the rows. The first row that fails ends the conversion with its error, so
// Python gets the full list or an exception, not a shortened list.
Outcome<std::vector<PerformanceObligationData>> obligations_to_python(std::vector<core::PerformanceObligation> rows) {
    std::vector<PerformanceObligationData> out;
    out.reserve(rows.size());
    for (core::PerformanceObligation& o : rows) {
        VELMORA_PY_TRY(PerformanceObligationData data, obligation_to_python(std::move(o)));
        out.push_back(std::move(data));
    }
    return out;
}

// Converts the contract in three steps whose order matters: add up what is recognized, build the
// plain fields, then move the obligations across. Moving them first would leave the sum nothing to
// read.
Outcome<RevenueContractData> revenue_contract_to_python(core::RevenueContract c) {
    // The running total starts from a default Decimal, so a contract without obligations reports
    // nothing recognized and its whole price as deferred.
    Decimal recognized;
    for (const core::PerformanceObligation& o : c.obligations) {
        // Each step is checked. With 200.00 and 100.00 recognized on two obligations the total
        // goes to 200.00 and then 300.00.
        auto next = recognized.checked_add(o.recognized_amount);
        if (!next) return raise_runtime_error(kOutOfRange);
        recognized = *next;
    }
    // Continuing with a transaction price of 1000.00 and 300.00 recognized, the balance is 700.00,
    // whatever the obligations' allocated amounts are.
    auto deferred = c.transaction_price.checked_sub(recognized);
    if (!deferred) return raise_runtime_error(kOutOfRange);
    // The obligations field is left out of the initializer list and so starts as an empty vector;
    // it is set just before the return.
    RevenueContractData out{.id = uuid_text(c.id),
                            .contract_number = std::move(c.contract_number),
                            .customer_id = uuid_text(c.customer_id),
                            .order_id = uuid_text(c.order_id),
                            .invoice_id = uuid_text(c.invoice_id),
                            .transaction_price = decimal_text(c.transaction_price),
                            .currency = std::string(c.currency.as_str()),
                            .status = std::string(core::revenue_contract_status_text(c.status)),
                            .effective_date = date_text(c.effective_date),
                            .total_recognized = decimal_text(recognized),
                            .deferred_balance = decimal_text(*deferred),
                            .created_at = timestamp_to_rfc3339_text(c.created_at),
                            .updated_at = timestamp_to_rfc3339_text(c.updated_at)};
    // Last use of the core obligations. An error from one of them is passed on, and the half-built
    // contract is dropped with it.
    VELMORA_PY_TRY(out.obligations, obligations_to_python(std::move(c.obligations)));
    return out;
}

// Works as obligations_to_python does, one level up: order kept, and one contract whose amounts do
// not fit fails the whole list.
Outcome<std::vector<RevenueContractData>> revenue_contracts_to_python(std::vector<core::RevenueContract> rows) {
    std::vector<RevenueContractData> out;
    out.reserve(rows.size());
    for (core::RevenueContract& c : rows) {
        VELMORA_PY_TRY(RevenueContractData data, revenue_contract_to_python(std::move(c)));
        out.push_back(std::move(data));
    }
    return out;
}

// Walks the entries twice, first to total them and then to turn them into texts. Nothing is moved
// out in the first pass, so the second sees the same entries.
Outcome<RevenueScheduleData> revenue_schedule_to_python(core::RevenueSchedule s) {
    Decimal recognized;
    Decimal deferred;
    for (const core::RevenueScheduleEntry& e : s.entries) {
        // A reference to one of the two totals, chosen by status, so the checked addition below is
        // written once for both. Each status other than Recognized counts as deferred. Entries of
        // 100 recognized, 100 deferred and 100 deferred give 100 and 200.
        Decimal& total = e.status == core::RevenueEntryStatus::Recognized ? recognized : deferred;
        auto next = total.checked_add(e.amount);
        if (!next) return raise_runtime_error(kOutOfRange);
        total = *next;
    }
    auto [method, start, end] = recognition_method_text(s.method);
    RevenueScheduleData out{.obligation_id = uuid_text(s.obligation_id),
                            .method = std::move(method),
                            .recognition_start = std::move(start),
                            .recognition_end = std::move(end),
                            .total_amount = decimal_text(s.total_amount),
                            .recognized_total = decimal_text(recognized),
                            .deferred_total = decimal_text(deferred)};
    // The entries are added after the totals have passed, so a sum out of range returns before
    // this list is built.
    out.entries.reserve(s.entries.size());
    for (const core::RevenueScheduleEntry& e : s.entries) {
        out.entries.push_back({.period = e.period,
                               .period_start = date_text(e.period_start),
                               .amount = decimal_text(e.amount),
                               .status = std::string(core::revenue_entry_status_text(e.status))});
    }
    return out;
}

// One input's texts as a new obligation, in the fixed order of checks.
Outcome<core::CreatePerformanceObligation> obligation_from_python(const PerformanceObligationInputData& in) {
    // The description is copied and not moved, because the input belongs to a Python object's data
    // here and is taken by const reference. No check is made on it, so an empty description passes
    // this point.
    core::CreatePerformanceObligation out{.description = in.description};
    // A price that was given must read as a decimal. Since it is looked at first, an input with
    // several bad fields reports this one before the others.
    if (in.standalone_selling_price) {
        VELMORA_PY_TRY(out.standalone_selling_price,
                       parse_decimal_arg("standalone_selling_price", *in.standalone_selling_price));
    }
    VELMORA_PY_TRY(out.allocated_amount, parse_decimal_arg("allocated_amount", in.allocated_amount));
    // The text must match a known kind; there is no default. The method is judged after both
    // amounts and before the dates, because it decides whether the dates are needed at all.
    const std::optional<core::RecognitionMethodKind> kind = core::parse_recognition_method_kind(in.recognition_method);
    if (!kind) {
        return raise_value_error_static(
            "Invalid recognition method (expected point_in_time, ratable_over_time, or milestone)");
    }
    // For the kinds without dates this is all that is set, and start and end keep their default
    // values. recognition_method_text mirrors this by leaving them out on the way back.
    out.recognition_method.kind = *kind;
    if (*kind == core::RecognitionMethodKind::RatableOverTime) {
        // Both dates are checked for presence before either is parsed. A missing end is therefore
        // reported even when the start would not have read as a date.
        if (!in.recognition_start) return raise_value_error_static("ratable_over_time requires recognition_start");
        if (!in.recognition_end) return raise_value_error_static("ratable_over_time requires recognition_end");
        VELMORA_PY_TRY(out.recognition_method.start, parse_date_arg("recognition_start", *in.recognition_start));
        VELMORA_PY_TRY(out.recognition_method.end, parse_date_arg("recognition_end", *in.recognition_end));
    }
    return out;
}

// Tells three cases apart: no text gives an empty optional, a readable text gives a date, and an
// unreadable one gives an error that names the argument by its label.
Outcome<std::optional<core::Date>> optional_date_arg(std::string_view label, const std::optional<std::string>& text) {
    if (!text) return std::optional<core::Date>();
    VELMORA_PY_TRY(core::Date d, parse_date_arg(label, *text));
    return std::optional<core::Date>(d);
}

// Shared by list_contracts and update_contract, so a status is read, and refused, with the same
// wording in both.
Outcome<std::optional<core::RevenueContractStatus>> status_arg(const std::optional<std::string>& text) {
    return parse_optional_enum_arg(text, core::parse_revenue_contract_status, "Invalid revenue contract status");
}

// The Python constructor. It returns a plain value and not an Outcome, so it has no way to report
// a bad amount or date; that waits until create_contract reads the object.
PerformanceObligationInputData new_obligation_input(std::string description, std::string allocated_amount,
                                                    std::string recognition_method,
                                                    std::optional<std::string> standalone_selling_price,
                                                    std::optional<std::string> recognition_start,
                                                    std::optional<std::string> recognition_end) {
    return PerformanceObligationInputData{.description = std::move(description),
                                          .allocated_amount = std::move(allocated_amount),
                                          .recognition_method = std::move(recognition_method),
                                          .standalone_selling_price = std::move(standalone_selling_price),
                                          .recognition_start = std::move(recognition_start),
                                          .recognition_end = std::move(recognition_end)};
}

// Answers with a bool where the other methods would raise, so Python can ask before it calls them.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// Reads the arguments, stores the contract and converts what was stored. The arguments are judged
// in the order of the statements and not of the parameters, and the first bad one decides which
// error Python sees.
Outcome<RevenueContractData> create_contract(Facade& f, std::string customer_id, std::string transaction_price,
                                             std::string effective_date,
                                             std::vector<PerformanceObligationInputData> obligations,
                                             std::optional<std::string> contract_number,
                                             std::optional<std::string> order_id,
                                             std::optional<std::string> invoice_id,
                                             std::optional<std::string> currency) {
    core::CreateRevenueContract in{.contract_number = std::move(contract_number)};
    VELMORA_PY_TRY(in.customer_id, parse_uuid_arg("customer", customer_id));
    VELMORA_PY_TRY(in.currency, parse_optional_currency_arg(currency));
    in.obligations.reserve(obligations.size());
    // The obligations are read before the order and invoice ids, the price and the date. A bad
    // amount in the first item is thus reported ahead of a bad effective_date. Their order is
    // kept.
    for (const PerformanceObligationInputData& item : obligations) {
        VELMORA_PY_TRY(core::CreatePerformanceObligation o, obligation_from_python(item));
        in.obligations.push_back(std::move(o));
    }
    VELMORA_PY_TRY(in.order_id, parse_optional_uuid_arg("order_id", order_id));
    VELMORA_PY_TRY(in.invoice_id, parse_optional_uuid_arg("invoice_id", invoice_id));
    VELMORA_PY_TRY(in.transaction_price, parse_decimal_arg("transaction_price", transaction_price));
    VELMORA_PY_TRY(in.effective_date, parse_date_arg("effective_date", effective_date));
    // Reached only when each argument has been read, so a bad argument leaves nothing behind in
    // the store. The whole backend is passed, as this goes through a function of the db namespace
    // and not through the repository pointer.
    VELMORA_PY_TRY(core::RevenueContract c, db::create_revenue_contract(f.backend(), in));
    return revenue_contract_to_python(std::move(c));
}

// None means that there is no such contract. An id that does not read as a UUID is an error
// instead, so the two cases stay distinct for the caller.
Outcome<std::optional<RevenueContractData>> get_contract(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid contract_id, parse_uuid_inline(id));
    // Stands before the repository is used, so an engine without the capability gives an error
    // here. The id is parsed earlier still, so a malformed id is reported first on such an engine
    // too.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::RevenueContract> c, f.backend().revenue_recognition()->get_contract(contract_id));
    if (!c) return std::optional<RevenueContractData>();
    VELMORA_PY_TRY(RevenueContractData data, revenue_contract_to_python(std::move(*c)));
    return std::optional<RevenueContractData>(std::move(data));
}

// An argument left out, or given as None, leaves its filter field empty. One that is given but
// does not read raises, so a mistyped id or date does not quietly change what is listed.
Outcome<std::vector<RevenueContractData>> list_contracts(
    Facade& f, std::optional<std::string> customer_id, std::optional<std::string> order_id,
    std::optional<std::string> invoice_id, std::optional<std::string> status,
    std::optional<std::string> effective_from, std::optional<std::string> effective_to,
    std::optional<std::string> search, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    // limit and offset go into the filter as they came; no default page size is put in here.
    core::RevenueContractFilter filter{.limit = limit, .offset = offset};
    VELMORA_PY_TRY(filter.customer_id, parse_optional_uuid_arg("customer_id", customer_id));
    VELMORA_PY_TRY(filter.order_id, parse_optional_uuid_arg("order_id", order_id));
    VELMORA_PY_TRY(filter.invoice_id, parse_optional_uuid_arg("invoice_id", invoice_id));
    VELMORA_PY_TRY(filter.status, status_arg(status));
    VELMORA_PY_TRY(filter.effective_from, optional_date_arg("effective_from", effective_from));
    VELMORA_PY_TRY(filter.effective_to, optional_date_arg("effective_to", effective_to));
    VELMORA_PY_TRY(filter.search, search_text_arg("search", std::move(search)));
    VELMORA_PY_TRY(std::vector<core::RevenueContract> rows, db::list_revenue_contracts(f.backend(), filter));
    return revenue_contracts_to_python(std::move(rows));
}

// None and an argument left out reach this method in the same way, as an empty optional. A caller
// therefore cannot use None to say that an order or invoice link is to be removed.
Outcome<RevenueContractData> update_contract(Facade& f, std::string id, std::optional<std::string> order_id,
                                             std::optional<std::string> invoice_id, std::optional<std::string> status,
                                             std::optional<std::string> effective_date) {
    VELMORA_PY_TRY(core::Uuid contract_id, parse_uuid_inline(id));
    core::UpdateRevenueContract in;
    // The status is read before the two ids and the date, although it comes after the ids in the
    // Python signature; this decides which error shows when several are bad.
    VELMORA_PY_TRY(in.status, status_arg(status));
    VELMORA_PY_TRY(in.order_id, parse_optional_uuid_arg("order_id", order_id));
    VELMORA_PY_TRY(in.invoice_id, parse_optional_uuid_arg("invoice_id", invoice_id));
    VELMORA_PY_TRY(in.effective_date, optional_date_arg("effective_date", effective_date));
    // Takes the events object beside the backend, as recognize does and create_contract does not.
    // The contract it returns is what gets converted, so the caller sees the updated record.
    VELMORA_PY_TRY(core::RevenueContract c, db::update_revenue_contract(f.backend(), f.events(), contract_id, in));
    return revenue_contract_to_python(std::move(c));
}

// Gives the same objects as the obligations field of a contract, without the contract's own totals
// around them.
Outcome<std::vector<PerformanceObligationData>> list_obligations(Facade& f, std::string contract_id) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_inline(contract_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::PerformanceObligation> rows, f.backend().revenue_recognition()->list_obligations(id));
    return obligations_to_python(std::move(rows));
}

// The repository answers with a schedule or an error and has no empty case, so this method does
// not return None, unlike get_schedule.
Outcome<RevenueScheduleData> generate_schedule(Facade& f, std::string obligation_id) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_inline(obligation_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::RevenueSchedule s, f.backend().revenue_recognition()->generate_schedule(id));
    return revenue_schedule_to_python(std::move(s));
}

// Reads without generating. None stands for a schedule that is not there, which is a normal answer
// and not an error.
Outcome<std::optional<RevenueScheduleData>> get_schedule(Facade& f, std::string obligation_id) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_inline(obligation_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::RevenueSchedule> s, f.backend().revenue_recognition()->get_schedule(id));
    if (!s) return std::optional<RevenueScheduleData>();
    VELMORA_PY_TRY(RevenueScheduleData data, revenue_schedule_to_python(std::move(*s)));
    return std::optional<RevenueScheduleData>(std::move(data));
}

// Both arguments are read before any revenue is touched. The result is the schedule after the
// call, with recognized_total and deferred_total added up afresh from its entries.
Outcome<RevenueScheduleData> recognize(Facade& f, std::string obligation_id, std::string through) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_inline(obligation_id));
    VELMORA_PY_TRY(core::Date day, parse_date_arg("through", through));
    VELMORA_PY_TRY(core::RevenueSchedule s, db::recognize_revenue(f.backend(), f.events(), id, day));
    return revenue_schedule_to_python(std::move(s));
}

}  // namespace

// Binds the functions above to their Python names. Python's parameter names are matched to the C++
// parameters by position, so each list must follow the function's order after the Facade, and
// "=None" belongs with a std::optional parameter.
const ClassDef& revenue_recognition_class() {
    // A local static is built once, on the first call, and C++ makes that safe between threads.
    // Later calls return a reference to the same object, which lives until the program ends.
    static const ClassDef def =
        ClassBuilder<ApiState>("RevenueRecognition",
                               "Revenue recognition (ASC 606) operations. Money is exchanged as exact\n"
                               "decimal strings; dates as ISO strings; enums as snake_case strings.")
            .method<&is_supported>(
                {.name = "is_supported",
                 .doc = "Whether the revenue-recognition backend is available on this engine build."})
            .method<&create_contract>({.name = "create_contract",
                                       .params = {"customer_id", "transaction_price", "effective_date", "obligations",
                                                  "contract_number=None", "order_id=None", "invoice_id=None",
                                                  "currency=None"},
                                       .error = "Failed to create revenue contract: ",
                                       .doc = "Create a revenue contract with its performance obligations."})
            .method<&get_contract>({.name = "get_contract", .params = {"id"},
                                    .error = "Failed to get revenue contract: ",
                                    .doc = "Get a revenue contract (with obligations) by ID."})
            .method<&list_contracts>({.name = "list_contracts",
                                      .params = {"customer_id=None", "order_id=None", "invoice_id=None", "status=None",
                                                 "effective_from=None", "effective_to=None", "search=None",
                                                 "limit=None", "offset=None"},
                                      .error = "Failed to list revenue contracts: ",
                                      .doc = "List revenue contracts matching the filter."})
            .method<&update_contract>({.name = "update_contract",
                                       .params = {"id", "order_id=None", "invoice_id=None", "status=None",
                                                  "effective_date=None"},
                                       .error = "Failed to update revenue contract: ",
                                       .doc = "Update a revenue contract (status transitions are guarded)."})
            .method<&list_obligations>({.name = "list_obligations", .params = {"contract_id"},
                                        .error = "Failed to list obligations: ",
                                        .doc = "List the performance obligations under a contract."})
            .method<&generate_schedule>({.name = "generate_schedule", .params = {"obligation_id"},
                                         .error = "Failed to generate schedule: ",
                                         .doc = "Generate and persist the recognition schedule for an obligation."})
            .method<&get_schedule>({.name = "get_schedule", .params = {"obligation_id"},
                                    .error = "Failed to get schedule: ",
                                    .doc = "Get the persisted recognition schedule for an obligation, if generated."})
            .method<&recognize>({.name = "recognize", .params = {"obligation_id", "through"},
                                 .error = "Failed to recognize revenue: ",
                                 .doc = "Recognize deferred entries with a period start on or before `through`\n"
                                        "(ISO date, YYYY-MM-DD)."})
            .build();
    return def;
}

// Each line pairs a member with the name Python sees. A field added to RevenueContractData stays
// invisible to Python until it is listed here as well.
const ClassDef& revenue_contract_class() {
    static const ClassDef def =
        ClassBuilder<RevenueContractData>("RevenueContract",
                                          "A revenue contract (ASC 606). Money values are exact decimal strings.")
            .field<&RevenueContractData::id>("id")
            .field<&RevenueContractData::contract_number>("contract_number")
            .field<&RevenueContractData::customer_id>("customer_id")
            .field<&RevenueContractData::order_id>("order_id")
            .field<&RevenueContractData::invoice_id>("invoice_id")
            .field<&RevenueContractData::transaction_price>("transaction_price")
            .field<&RevenueContractData::currency>("currency")
            .field<&RevenueContractData::status>("status")
            .field<&RevenueContractData::effective_date>("effective_date")
            .field<&RevenueContractData::obligations>("obligations")
            .field<&RevenueContractData::total_recognized>("total_recognized")
            .field<&RevenueContractData::deferred_balance>("deferred_balance")
            .field<&RevenueContractData::created_at>("created_at")
            .field<&RevenueContractData::updated_at>("updated_at")
            .build();
    return def;
}

// Uses field and not field_rw, so Python reads these values without setting them. That suits a
// snapshot whose deferred_amount was computed once and would not follow a change.
const ClassDef& performance_obligation_class() {
    static const ClassDef def =
        ClassBuilder<PerformanceObligationData>("PerformanceObligation",
                                                "A performance obligation. Money values are exact decimal strings.")
            .field<&PerformanceObligationData::id>("id")
            .field<&PerformanceObligationData::contract_id>("contract_id")
            .field<&PerformanceObligationData::description>("description")
            .field<&PerformanceObligationData::standalone_selling_price>("standalone_selling_price")
            .field<&PerformanceObligationData::allocated_amount>("allocated_amount")
            .field<&PerformanceObligationData::recognition_method>("recognition_method")
            .field<&PerformanceObligationData::recognition_start>("recognition_start")
            .field<&PerformanceObligationData::recognition_end>("recognition_end")
            .field<&PerformanceObligationData::recognized_amount>("recognized_amount")
            .field<&PerformanceObligationData::deferred_amount>("deferred_amount")
            .field<&PerformanceObligationData::created_at>("created_at")
            .field<&PerformanceObligationData::updated_at>("updated_at")
            .build();
    return def;
}

// The one class here with a constructor and writable fields, since Python builds it itself. A
// value assigned later is as unchecked as one given to the constructor, and create_contract reads
// whatever the fields hold at the time of the call.
const ClassDef& performance_obligation_input_class() {
    static const ClassDef def =
        ClassBuilder<PerformanceObligationInputData>("PerformanceObligationInput",
                                                     "Input for a performance obligation under a revenue contract.")
            .constructor<&new_obligation_input>({"description", "allocated_amount", "recognition_method",
                                                 "standalone_selling_price=None", "recognition_start=None",
                                                 "recognition_end=None"})
            .field_rw<&PerformanceObligationInputData::description>("description")
            .field_rw<&PerformanceObligationInputData::allocated_amount>("allocated_amount")
            .field_rw<&PerformanceObligationInputData::recognition_method>("recognition_method")
            .field_rw<&PerformanceObligationInputData::standalone_selling_price>("standalone_selling_price")
            .field_rw<&PerformanceObligationInputData::recognition_start>("recognition_start")
            .field_rw<&PerformanceObligationInputData::recognition_end>("recognition_end")
            .build();
    return def;
}

// Has no constructor, so entries reach Python by way of a RevenueSchedule.
const ClassDef& revenue_schedule_entry_class() {
    static const ClassDef def =
        ClassBuilder<RevenueScheduleEntryData>("RevenueScheduleEntry", "One entry in a revenue recognition schedule.")
            .field<&RevenueScheduleEntryData::period>("period")
            .field<&RevenueScheduleEntryData::period_start>("period_start")
            .field<&RevenueScheduleEntryData::amount>("amount")
            .field<&RevenueScheduleEntryData::status>("status")
            .build();
    return def;
}

// The entries are exposed as a field holding RevenueScheduleEntryData values, so this class
// depends on the entry class above for its elements.
const ClassDef& revenue_schedule_class() {
    static const ClassDef def =
        ClassBuilder<RevenueScheduleData>("RevenueSchedule", "A revenue recognition schedule for an obligation.")
            .field<&RevenueScheduleData::obligation_id>("obligation_id")
            .field<&RevenueScheduleData::method>("method")
            .field<&RevenueScheduleData::recognition_start>("recognition_start")
            .field<&RevenueScheduleData::recognition_end>("recognition_end")
            .field<&RevenueScheduleData::entries>("entries")
            .field<&RevenueScheduleData::total_amount>("total_amount")
            .field<&RevenueScheduleData::recognized_total>("recognized_total")
            .field<&RevenueScheduleData::deferred_total>("deferred_total")
            .build();
    return def;
}

}  // namespace velmora::py::api
