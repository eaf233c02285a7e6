// The Python classes of lots: `LotsApi` with its six methods and the data class `Lot`, declared
// over the shared frame with the conversion of the stored record. Not the storage
// (db/repos/inventory/lots). No method publishes an event, and failures carry no prefix.
#include "db/repos/inventory/lots.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/inventory/lot.hpp"
#include "db/backend.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// The remaining quantity is a double, so it can be rounded, whereas the stock snapshot classes
// carry quantities as text. Both dates are text too, and expiration_date is empty for a lot
// without an expiry.
struct LotData {
    std::string id;
    std::string lot_number;
    std::string sku;
    double quantity_remaining = 0;
    std::string status;
    std::optional<std::string> expiration_date;
    std::string created_at;
    static const ClassDef& py_class() { return lot_class(); }
};

// Takes the lot by value so that callers can move it in and its strings are passed on without
// copying. The optional expiry stays optional through the conversion, while created_at always
// yields text.
LotData lot_to_py(core::Lot v) {
    return LotData{.id = uuid_text(v.id),
                   .lot_number = std::move(v.lot_number),
                   .sku = std::move(v.sku),
                   .quantity_remaining = decimal_to_float(v.quantity_remaining),
                   .status = std::string(core::lot_status_text(v.status)),
                   .expiration_date = timestamp_to_rfc3339_text(v.expiration_date),
                   .created_at = timestamp_to_rfc3339_text(v.created_at)};
}

// Keeps the order the repository gave, and an empty input gives an empty list. The loop variable
// is a non-const reference because each lot is moved from.
std::vector<LotData> lots_to_py(std::vector<core::Lot> all) {
    std::vector<LotData> out;
    out.reserve(all.size());
    for (core::Lot& v : all) out.push_back(lot_to_py(std::move(v)));
    return out;
}

// The two converted arguments are treated differently: an unusable quantity fails the call, while
// an unreadable expiry lets the lot be created without the date that was given.
Outcome<LotData> create_lot(Facade& f, std::string sku, std::string lot_number, double quantity,
                            std::optional<std::string> expiration_date) {
    // An expiry that does not read as RFC 3339 (a bare date, say) is taken as none.
    const std::optional<core::Timestamp> expires = lenient_timestamp_arg(expiration_date);
    // Runs before the repository call, so a refused quantity creates no lot.
    VELMORA_PY_TRY(Decimal amount, decimal_from_float_arg("quantity", quantity));
    VELMORA_PY_TRY(core::Lot v, f.backend().lots()->create_lot(core::CreateLot{.sku = std::move(sku),
                                                                               .lot_number = std::move(lot_number),
                                                                               .quantity = amount,
                                                                               .expiration_date = expires}));
    return lot_to_py(std::move(v));
}

// An id that is not a UUID is a failure, while a well-formed id with no lot behind it is a success
// that Python sees as None.
Outcome<std::optional<LotData>> get_lot(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid lot_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Lot> v, f.backend().lots()->get_lot(lot_id));
    if (!v) return std::optional<LotData>();
    return std::optional<LotData>(lot_to_py(std::move(*v)));
}

// The empty braces pass a default filter. The Python method takes no arguments, so callers cannot
// narrow the list from here.
Outcome<std::vector<LotData>> list_lots(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::Lot> all, f.backend().lots()->list_lots({}));
    return lots_to_py(std::move(all));
}

Outcome<std::vector<LotData>> get_lots_by_sku(Facade& f, std::string sku) {
    VELMORA_PY_TRY(std::vector<core::Lot> all, f.backend().lots()->get_lots_by_sku(sku));
    return lots_to_py(std::move(all));
}

// Returns the lot as the repository hands it back after the change, so its status can be read
// without another get_lot. The reason goes to the repository only; Lot has no field for it.
Outcome<LotData> quarantine_lot(Facade& f, std::string id, std::string reason) {
    VELMORA_PY_TRY(core::Uuid lot_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Lot v, f.backend().lots()->quarantine_lot(lot_id, reason));
    return lot_to_py(std::move(v));
}

// days_ahead is signed and forwarded unchecked, so what zero or a negative number selects is up to
// the repository.
Outcome<std::vector<LotData>> get_expiring_lots(Facade& f, std::int32_t days_ahead) {
    VELMORA_PY_TRY(std::vector<core::Lot> all, f.backend().lots()->get_expiring_lots(days_ahead));
    return lots_to_py(std::move(all));
}

}  // namespace

// list_lots has no `.params` because its only C++ parameter is the Facade, which Python does not
// pass. The empty `.error` means the message reaches the caller without a prefix.
const ClassDef& lots_api_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("LotsApi")
            .method<&create_lot>({.name = "create_lot",
                                  .params = {"sku", "lot_number", "quantity", "expiration_date=None"},
                                  .error = ""})
            .method<&get_lot>({.name = "get_lot", .params = {"id"}, .error = ""})
            .method<&list_lots>({.name = "list_lots", .error = ""})
            .method<&get_lots_by_sku>({.name = "get_lots_by_sku", .params = {"sku"}, .error = ""})
            .method<&quarantine_lot>({.name = "quarantine_lot", .params = {"id", "reason"}, .error = ""})
            .method<&get_expiring_lots>({.name = "get_expiring_lots", .params = {"days_ahead"}, .error = ""})
            .build();
    return def;
}

// Unlike InventoryItem, no repr is registered. quarantine_lot does not touch Lot objects obtained
// earlier; it returns a new one.
const ClassDef& lot_class() {
    static const ClassDef def = ClassBuilder<LotData>("Lot")
                                    .field<&LotData::id>("id")
                                    .field<&LotData::lot_number>("lot_number")
                                    .field<&LotData::sku>("sku")
                                    .field<&LotData::quantity_remaining>("quantity_remaining")
                                    .field<&LotData::status>("status")
                                    .field<&LotData::expiration_date>("expiration_date")
                                    .field<&LotData::created_at>("created_at")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
