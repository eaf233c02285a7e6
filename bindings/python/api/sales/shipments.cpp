// The Python classes of shipments: `Shipments` with its seven methods and the read-only data
// class `Shipment`, declared over the shared frame. Not the storage (db/repos/sales/shipments).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/sales/shipment.hpp"
#include "core/unicode.hpp"
#include "db/backend.hpp"
#include "db/repos/sales/shipments.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// The flat picture of a shipment that Python sees: ids, enum values and timestamps are already
// text, so reading a property needs no further lookup in the store. It is a snapshot and does not
// follow later changes to the shipment.
struct ShipmentData {
    std::string id;
    std::string shipment_number;
    std::string order_id;
    std::string status;
    std::string carrier;
    std::string shipping_method;
    // Both tracking members stay empty when the stored shipment has no such value.
    std::optional<std::string> tracking_number;
    std::optional<std::string> tracking_url;
    std::string recipient_name;
    std::string shipping_address;
    std::int32_t version = 1;
    std::string created_at;
    std::string updated_at;
    // Links the struct to its Python class. shipment_class is defined after this struct because it
    // needs the members, so the call relies on a declaration from the headers.
    static const ClassDef& py_class() { return shipment_class(); }
};

// Money, contact details, dates other than the two stamps, items and events stay behind: the
// Python class carries none of them.
ShipmentData to_data(core::Shipment s) {
    // The parameter is a private copy, so its strings can be moved out instead of copied. The
    // initializers must keep the declaration order of ShipmentData, or the compiler rejects them.
    return ShipmentData{.id = uuid_text(s.id),
                        .shipment_number = std::move(s.shipment_number),
                        .order_id = uuid_text(s.order_id),
                        .status = std::string(core::shipment_status_text(s.status)),
                        .carrier = std::string(core::shipping_carrier_text(s.carrier)),
                        .shipping_method = std::string(core::shipping_method_text(s.shipping_method)),
                        .tracking_number = std::move(s.tracking_number),
                        .tracking_url = std::move(s.tracking_url),
                        .recipient_name = std::move(s.recipient_name),
                        .shipping_address = std::move(s.shipping_address),
                        .version = s.version,
                        .created_at = timestamp_to_rfc3339_text(s.created_at),
                        .updated_at = timestamp_to_rfc3339_text(s.updated_at)};
}

// The texts are inserted as they are, without escaping.
std::string shipment_repr(const ShipmentData& s) {
    return "Shipment(number='" + s.shipment_number + "', status='" + s.status + "', carrier='" + s.carrier + "')";
}

// Only four carrier words are known here; every other text, the stored forms of the other
// carriers included, ships as "other". This never fails.
core::ShippingCarrier carrier_from_text(const std::string& text) {
    // Lowercasing comes first so that the comparisons ignore case: "FedEx" becomes "fedex" and
    // gives FedEx, while "Royal Mail" matches no word and falls through to Other.
    const std::string word = core::to_lower(text);
    if (word == "ups") return core::ShippingCarrier::Ups;
    if (word == "fedex") return core::ShippingCarrier::FedEx;
    if (word == "usps") return core::ShippingCarrier::Usps;
    if (word == "dhl") return core::ShippingCarrier::Dhl;
    return core::ShippingCarrier::Other;
}

// Likewise three method words; everything else is "standard".
core::ShippingMethod method_from_text(const std::string& text) {
    // A misspelling is not reported. "Express" is lowered to "express" and matches, but "expres"
    // reaches the last line and becomes Standard.
    const std::string word = core::to_lower(text);
    if (word == "ground") return core::ShippingMethod::Ground;
    if (word == "express") return core::ShippingMethod::Express;
    if (word == "overnight") return core::ShippingMethod::Overnight;
    return core::ShippingMethod::Standard;
}

// Parses the order id, builds the request, stores it and converts the stored shipment. The order
// id is the one argument whose text can be refused here, because the carrier and method
// conversions have a fallback for unknown words.
Outcome<ShipmentData> create(Facade& f, std::string order_id, std::string recipient_name, std::string shipping_address,
                             std::optional<std::string> carrier, std::optional<std::string> shipping_method,
                             std::optional<std::string> tracking_number) {
    VELMORA_PY_TRY(core::Uuid order, parse_uuid_arg("order", order_id));
    // Carrier and shipping method are left out on purpose of the two lines below: until those run,
    // the members hold the defaults of core::CreateShipment.
    core::CreateShipment input{.order_id = order,
                               .tracking_number = std::move(tracking_number),
                               .recipient_name = std::move(recipient_name),
                               .shipping_address = std::move(shipping_address)};
    // None and an unknown word take different paths. None leaves the default of
    // core::CreateShipment untouched, while an unknown word such as "acme" is set to Other.
    if (carrier) input.carrier = carrier_from_text(*carrier);
    // The same split applies to the method: None keeps the default of the model, and an unknown
    // word sets Standard explicitly.
    if (shipping_method) input.shipping_method = method_from_text(*shipping_method);
    VELMORA_PY_TRY(core::Shipment s, f.backend().shipments()->create(std::move(input)));
    // Comes after the store call, whose failure would already have ended the function, so the
    // counter follows stored shipments and not attempts.
    f.metrics().count(f.metrics().shipments_created);
    return to_data(std::move(s));
}

// An id that is well formed but unknown is not an error: the empty optional is returned as a
// success. A failed Outcome is left for a malformed id or a storage error.
Outcome<std::optional<ShipmentData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid shipment_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Shipment> s, f.backend().shipments()->get(shipment_id));
    if (!s) return std::optional<ShipmentData>();
    return std::optional<ShipmentData>(to_data(std::move(*s)));
}

// The 100 newest shipments, not all of them.
Outcome<std::vector<ShipmentData>> list(Facade& f) {
    // The default filter sets no conditions here, so the number of rows is decided by the storage
    // side and not by this function.
    VELMORA_PY_TRY(std::vector<core::Shipment> rows, f.backend().shipments()->list(core::ShipmentFilter{}));
    std::vector<ShipmentData> out;
    out.reserve(rows.size());
    // A non-const reference is needed for the move; with a const one the strings would be copied
    // without a warning.
    for (core::Shipment& s : rows) out.push_back(to_data(std::move(s)));
    return out;
}

// The tracking number is optional and is handed on as given, so the store can tell None from a
// number. The shipment returned is the one the store gives back after the step, not a second read.
Outcome<ShipmentData> ship(Facade& f, std::string id, std::optional<std::string> tracking_number) {
    VELMORA_PY_TRY(core::Uuid shipment_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Shipment s, f.backend().shipments()->ship(shipment_id, std::move(tracking_number)));
    return to_data(std::move(s));
}

Outcome<ShipmentData> mark_delivered(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid shipment_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Shipment s, f.backend().shipments()->mark_delivered(shipment_id));
    // Delivery has its own counter, raised after the store accepted the change. Of the methods
    // here, create and this one touch the metrics; ship and cancel do not.
    f.metrics().count(f.metrics().shipments_delivered);
    return to_data(std::move(s));
}

// Through mark_cancelled, so the cancelled shipment comes back and an unknown id is NotFound.
Outcome<ShipmentData> cancel(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid shipment_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Shipment s, f.backend().shipments()->mark_cancelled(shipment_id));
    return to_data(std::move(s));
}

// Uses the same default filter type as list but asks the store for a number, so no shipment is
// converted.
Outcome<std::uint32_t> count(Facade& f) {
    VELMORA_PY_TRY(std::uint32_t n, f.backend().shipments()->count(core::ShipmentFilter{}));
    return n;
}

}  // namespace

// Builds the definition once, on the first call, and returns a reference that stays valid until
// the program ends.
const ClassDef& shipments_class() {
    // Each .params list must name the C++ parameters after Facade& in their order. In create,
    // recipient_name and shipping_address are both strings, so swapping them on one side would
    // compile and mix up the values. The .error text is the prefix for failures of that method.
    static const ClassDef def =
        ClassBuilder<ApiState>("Shipments", "Shipment management operations.")
            .method<&create>({.name = "create",
                              .params = {"order_id", "recipient_name", "shipping_address", "carrier=None",
                                         "shipping_method=None", "tracking_number=None"},
                              .error = "Failed to create shipment: ",
                              .doc = "Create a new shipment."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get shipment: ",
                           .doc = "Get a shipment by ID."})
            .method<&list>({.name = "list", .error = "Failed to list shipments: ", .doc = "List all shipments."})
            .method<&ship>({.name = "ship", .params = {"id", "tracking_number=None"}, .error = "Failed to ship: ",
                            .doc = "Ship a shipment with optional tracking number."})
            .method<&mark_delivered>({.name = "mark_delivered", .params = {"id"}, .error = "Failed to deliver: ",
                                      .doc = "Mark shipment as delivered."})
            .method<&cancel>({.name = "cancel", .params = {"id"}, .error = "Failed to cancel shipment: ",
                              .doc = "Cancel a shipment."})
            .method<&count>({.name = "count", .error = "Failed to count shipments: ", .doc = "Count shipments."})
            .build();
    return def;
}

const ClassDef& shipment_class() {
    // The fields are read-only and there is no constructor, so Python receives Shipment objects
    // from the methods above and does not build them. A new member needs a line here as well as
    // one in to_data.
    static const ClassDef def = ClassBuilder<ShipmentData>("Shipment", "Shipment data returned from operations.")
                                    .field<&ShipmentData::id>("id")
                                    .field<&ShipmentData::shipment_number>("shipment_number")
                                    .field<&ShipmentData::order_id>("order_id")
                                    .field<&ShipmentData::status>("status")
                                    .field<&ShipmentData::carrier>("carrier")
                                    .field<&ShipmentData::shipping_method>("shipping_method")
                                    .field<&ShipmentData::tracking_number>("tracking_number")
                                    .field<&ShipmentData::tracking_url>("tracking_url")
                                    .field<&ShipmentData::recipient_name>("recipient_name")
                                    .field<&ShipmentData::shipping_address>("shipping_address")
                                    .field<&ShipmentData::version>("version")
                                    .field<&ShipmentData::created_at>("created_at")
                                    .field<&ShipmentData::updated_at>("updated_at")
                                    .repr<&shipment_repr>()
                                    .build();
    return def;
}

}  // namespace velmora::py::api
