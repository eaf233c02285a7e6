// The Python classes of serial numbers: `SerialsApi` with its four methods and the data class
// `SerialNumber`, declared over the shared frame with the conversion of the stored record. Not
// the storage (db/repos/inventory/serials). No method publishes an event, and failures carry no prefix.
#include "db/repos/inventory/serials.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/inventory/serial.hpp"
#include "db/backend.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Plain text throughout, with the UUID, status and timestamp already converted. `id` and `serial`
// are different keys: change_status takes the first, get_by_serial the second.
struct SerialNumberData {
    std::string id;
    std::string serial;
    std::string sku;
    std::string status;
    std::string created_at;
    static const ClassDef& py_class() { return serial_number_class(); }
};

// Takes the record by value so its strings can be moved out; single results and list entries both
// pass through here, which keeps their text forms alike.
SerialNumberData serial_to_py(core::SerialNumber v) {
    return SerialNumberData{.id = uuid_text(v.id),
                            .serial = std::move(v.serial),
                            .sku = std::move(v.sku),
                            .status = std::string(core::serial_status_text(v.status)),
                            .created_at = timestamp_to_rfc3339_text(v.created_at)};
}

// An omitted serial is handed on as an empty optional and not as an empty string. The returned
// object carries the serial that was stored, so a caller who gave none reads it there.
Outcome<SerialNumberData> create(Facade& f, std::string sku, std::optional<std::string> serial) {
    VELMORA_PY_TRY(core::SerialNumber v, f.backend().serials()->create_serial(core::CreateSerialNumber{
                                             .sku = std::move(sku), .serial = std::move(serial)}));
    return serial_to_py(std::move(v));
}

// The serial is looked up as plain text without any parsing, so the one failure path is the
// repository call. No match is a success that gives None.
Outcome<std::optional<SerialNumberData>> get_by_serial(Facade& f, std::string serial) {
    VELMORA_PY_TRY(std::optional<core::SerialNumber> v, f.backend().serials()->get_serial_by_number(serial));
    if (!v) return std::optional<SerialNumberData>();
    return std::optional<SerialNumberData>(serial_to_py(std::move(*v)));
}

// Lists with a default filter, as the Python method takes no arguments; an empty store gives an
// empty list.
Outcome<std::vector<SerialNumberData>> list(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::SerialNumber> all, f.backend().serials()->list_serials({}));
    std::vector<SerialNumberData> out;
    out.reserve(all.size());
    for (core::SerialNumber& v : all) out.push_back(serial_to_py(std::move(v)));
    return out;
}

// The id must be a UUID, the `id` attribute and not the serial text. It is parsed first, so a
// malformed id changes nothing. The status text is mapped by serial_status_from_request, whose
// result goes straight into the request with no failure check at this point.
Outcome<SerialNumberData> change_status(Facade& f, std::string id, std::string status) {
    VELMORA_PY_TRY(core::Uuid serial_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::SerialNumber v,
                   f.backend().serials()->change_serial_status(
                       {.serial_id = serial_id, .status = core::serial_status_from_request(status)}));
    return serial_to_py(std::move(v));
}

}  // namespace

// The parameter names are part of the Python interface, as callers may pass them by keyword.
// Optional arguments need both `=None` here and std::optional in the C++ signature, as `serial`
// has.
const ClassDef& serials_api_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("SerialsApi")
            .method<&create>({.name = "create", .params = {"sku", "serial=None"}, .error = ""})
            .method<&get_by_serial>({.name = "get_by_serial", .params = {"serial"}, .error = ""})
            .method<&list>({.name = "list", .error = ""})
            .method<&change_status>({.name = "change_status", .params = {"id", "status"}, .error = ""})
            .build();
    return def;
}

// Objects are copies of the record at the time of the call; change_status returns a fresh one and
// leaves earlier ones with their old status.
const ClassDef& serial_number_class() {
    static const ClassDef def = ClassBuilder<SerialNumberData>("SerialNumber")
                                    .field<&SerialNumberData::id>("id")
                                    .field<&SerialNumberData::serial>("serial")
                                    .field<&SerialNumberData::sku>("sku")
                                    .field<&SerialNumberData::status>("status")
                                    .field<&SerialNumberData::created_at>("created_at")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
