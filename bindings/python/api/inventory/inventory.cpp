// The Python classes of inventory: `Inventory` with its six methods and the data classes
// `InventoryItem`, `StockLevel` and `Reservation`, declared over the shared frame. Not the
// storage (db/repos/inventory/inventory) nor the reservation-event facade, which the methods call.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "api/class_list.hpp"
#include "core/json.hpp"
#include "core/models/inventory/inventory.hpp"
#include "db/backend.hpp"
#include "db/repos/inventory/inventory.hpp"
#include "db/repos/inventory/inventory_events.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Values copied out of a core::InventoryItem once it is stored; create_item is the one function
// here that fills it. py_class ties the struct to the definition built by inventory_item_class, so
// a C++ function can return the struct and the frame can find the Python class for it. An item
// without a description keeps an empty optional, not an empty string.
struct InventoryItemData {
    std::int64_t id = 0;
    std::string sku;
    std::string name;
    std::optional<std::string> description;
    std::string unit_of_measure;
    bool is_active = true;
    static const ClassDef& py_class() { return inventory_item_class(); }
};

// The three totals are doubles converted from the decimals of the stored record, so a value with
// more digits than a double holds is rounded. total_available is taken from that record as it
// stands; it is not worked out here from the other two, so a change to one field here does not
// carry over to the rest.
struct StockLevelData {
    std::string sku;
    std::string name;
    double total_on_hand = 0;
    double total_allocated = 0;
    double total_available = 0;
    static const ClassDef& py_class() { return stock_level_class(); }
};

// The id is the UUID written as text, the form that confirm_reservation and release_reservation
// take back. The status is the one at the time of reserve: confirming or releasing works from the
// id alone and does not update an object already handed to Python.
struct ReservationData {
    std::string id;
    std::int64_t item_id = 0;
    double quantity = 0;
    std::string status;
    static const ClassDef& py_class() { return reservation_class(); }
};

// For sku A-1 and name Bolt the text is InventoryItem(sku='A-1', name='Bolt'). The other fields,
// the numeric id among them, are left out.
std::string inventory_item_repr(const InventoryItemData& item) {
    return "InventoryItem(sku='" + item.sku + "', name='" + item.name + "')";
}

// Only the available total is shown, under the label `available`, while the attribute itself is
// called total_available. The number goes through format_double_plain, as in reservation_repr, so
// both texts write numbers alike.
std::string stock_level_repr(const StockLevelData& level) {
    return "StockLevel(sku='" + level.sku + "', available=" + core::json::format_double_plain(level.total_available) +
           ")";
}

// The label `qty` stands for the attribute `quantity`. A reservation with id X and status S reads
// Reservation(id='X', qty=..., status='S'), with the quantity unquoted because it is a number.
std::string reservation_repr(const ReservationData& r) {
    return "Reservation(id='" + r.id + "', qty=" + core::json::format_double_plain(r.quantity) + ", status='" +
           r.status + "')";
}

// `quantity` of adjust and reserve: the float's exact binary value, with the one fixed refusal.
Outcome<core::Decimal> quantity_arg(double value) {
    // The double nearest to 0.1 is slightly larger than it, 0.1000000000000000055..., and that is
    // the value converted, not the short text 0.1. A value such as 0.5 has an exact binary form
    // and comes through unchanged.
    auto d = core::Decimal::from_double_exact(value);
    // An empty result means the double could not be turned into a Decimal. There is no test of the
    // sign or of zero here: adjust needs negative values for removals, and any limit for reserve
    // is left to the repository.
    if (!d) return raise_value_error_static("Invalid quantity");
    return *d;
}

// Converts the optional numbers, stores the item, announces it and returns a copy of what was
// stored. The steps depend on this order: the event needs the stored item, and the result takes
// that item's strings away.
Outcome<InventoryItemData> create_item(Facade& f, std::string sku, std::string name,
                                       std::optional<std::string> description, std::optional<double> initial_quantity,
                                       std::optional<double> reorder_point) {
    // Both numbers are converted before the backend is called, so a bad reorder_point cannot leave
    // an item behind that was created with only a good initial_quantity. The argument name goes
    // along with the value, unlike in quantity_arg, whose message is fixed.
    VELMORA_PY_TRY(std::optional<core::Decimal> initial, decimal_from_float_arg("initial_quantity", initial_quantity));
    VELMORA_PY_TRY(std::optional<core::Decimal> reorder, decimal_from_float_arg("reorder_point", reorder_point));
    // The text arguments are moved into the request and must not be read after this call.
    // Everything below uses the returned item, which also supplies what the caller never passed:
    // the id, the unit of measure and the active flag.
    VELMORA_PY_TRY(core::InventoryItem item, f.backend().inventory()->create_item(core::CreateInventoryItem{
                                                 .sku = std::move(sku),
                                                 .name = std::move(name),
                                                 .description = std::move(description),
                                                 .initial_quantity = initial,
                                                 .reorder_point = reorder,
                                             }));
    // This has to stay ahead of the return statement, which moves the strings out of `item`;
    // afterwards the event would be built from emptied fields. A failed create has already
    // returned, so it publishes nothing.
    db::publish_item_created(f.events(), item);
    // The starting quantity and the reorder point are not part of the result; get_stock is the
    // method that reads quantities back.
    return InventoryItemData{.id = item.id,
                             .sku = std::move(item.sku),
                             .name = std::move(item.name),
                             .description = std::move(item.description),
                             .unit_of_measure = std::move(item.unit_of_measure),
                             .is_active = item.is_active};
}

// There are two ways to come back without a level: a failed Outcome when the lookup itself goes
// wrong, and a successful but empty optional when the repository finds nothing. Python sees the
// second as None.
Outcome<std::optional<StockLevelData>> get_stock(Facade& f, std::string sku) {
    VELMORA_PY_TRY(std::optional<core::StockLevel> level, f.backend().inventory()->get_stock(sku));
    if (!level) return std::optional<StockLevelData>();
    // `level` is local and not used again, so its strings are moved out, while each decimal total
    // is converted to a double on its own. Rounding can therefore make the three floats disagree
    // in the last digits even where the decimals add up.
    return std::optional<StockLevelData>(StockLevelData{.sku = std::move(level->sku),
                                                        .name = std::move(level->name),
                                                        .total_on_hand = decimal_to_float(level->total_on_hand),
                                                        .total_allocated = decimal_to_float(level->total_allocated),
                                                        .total_available = decimal_to_float(level->total_available)});
}

// The quantity is a signed change, not a new level: 5 adds five and -5 removes five. The work runs
// as convert, store, count, publish, and a failure in either of the first two steps ends the call
// before anything is counted or announced.
Outcome<void> adjust(Facade& f, std::string sku, double quantity, std::string reason) {
    VELMORA_PY_TRY(core::Decimal change, quantity_arg(quantity));
    // sku and reason are passed without a move because publish_adjustment reads both again below.
    VELMORA_PY_TRY(core::InventoryTransaction t, f.backend().inventory()->adjust(core::AdjustInventory{
                                                     .sku = sku, .quantity = change, .reason = reason}));
    // The metric gets the signed change, so a removal of 5 is passed on as -5. It follows the
    // store call so that refused adjustments do not count.
    f.metrics().inventory_adjusted(decimal_to_float(change));

    // Gets the stored transaction together with the caller's sku and reason, which is why those
    // two strings have to stay intact until here.
    db::publish_adjustment(f.backend(), f.events(), t, sku, reason);
    return {};
}

// Holds stock under a reference of the caller's choice. The quantity goes through the same exact
// conversion as in adjust. An omitted expires_in_seconds stays an empty optional, and a given one
// is forwarded without a range check, so zero and negative values reach the repository.
Outcome<ReservationData> reserve(Facade& f, std::string sku, double quantity, std::string reference_type,
                                 std::string reference_id, std::optional<std::int64_t> expires_in_seconds) {
    VELMORA_PY_TRY(core::Decimal amount, quantity_arg(quantity));
    // The two reference strings are moved since nothing below needs them; sku is kept whole for
    // publish_reservation.
    VELMORA_PY_TRY(core::InventoryReservation r, f.backend().inventory()->reserve(core::ReserveStockInput{
                                                     .sku = sku,
                                                     .quantity = amount,
                                                     .reference_type = std::move(reference_type),
                                                     .reference_id = std::move(reference_id),
                                                     .expires_in_seconds = expires_in_seconds,
                                                 }));
    db::publish_reservation(f.backend(), f.events(), r, sku);
    // Every field comes from the stored reservation and not from the arguments, so the caller sees
    // the quantity and status the repository settled on. The item is identified by its numeric id
    // here, not by the sku that was passed in.
    return ReservationData{.id = r.id.to_string(),
                           .item_id = r.item_id,
                           .quantity = decimal_to_float(r.quantity),
                           .status = std::string(core::reservation_status_text(r.status))};
}

// Same three steps as release_reservation: parse the id, change the reservation, publish. A
// malformed id fails at the first step, without reaching the repository.
Outcome<void> confirm_reservation(Facade& f, std::string reservation_id) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_inline(reservation_id));
    // A refusal by the repository returns from here, which keeps a confirmation event from going
    // out for a reservation that was not confirmed.
    VELMORA_PY_CHECK(f.backend().inventory()->confirm_reservation(id));
    // Only the id is at hand, as the repository call yields no record, so the backend is passed
    // along with the function that builds the event.
    db::publish_reservation_event(f.backend(), f.events(), id, &db::build_reservation_confirmed_event);
    return {};
}

// Counterpart of confirm_reservation; the repository call and the event builder are the two things
// that differ.
Outcome<void> release_reservation(Facade& f, std::string reservation_id) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_inline(reservation_id));
    VELMORA_PY_CHECK(f.backend().inventory()->release_reservation(id));
    // The builder must match the repository call above. With the confirmed builder here, listeners
    // would be told the opposite of what was stored.
    db::publish_reservation_event(f.backend(), f.events(), id, &db::build_reservation_released_event);
    return {};
}

}  // namespace

// The definition is a function-local static, so it is built on the first call and every later call
// returns the same object. Each `.params` list follows the C++ parameters after Facade& in order,
// and `=None` marks those declared std::optional; a change to a signature needs the same change in
// its list. The `.error` text is the prefix for that method's failures.
const ClassDef& inventory_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("Inventory", "Inventory management operations.")
            .method<&create_item>({.name = "create_item",
                                   .params = {"sku", "name", "description=None", "initial_quantity=None",
                                              "reorder_point=None"},
                                   .error = "Failed to create inventory item: ",
                                   .doc = "Create a new inventory item.\n"
                                          "\n"
                                          "Args:\n"
                                          "    sku: Stock keeping unit\n"
                                          "    name: Item name\n"
                                          "    description: Item description (optional)\n"
                                          "    initial_quantity: Starting quantity (optional, default 0)\n"
                                          "    reorder_point: Reorder alert threshold (optional)\n"
                                          "\n"
                                          "Returns:\n"
                                          "    InventoryItem: The created item"})
            .method<&get_stock>({.name = "get_stock",
                                 .params = {"sku"},
                                 .error = "Failed to get stock: ",
                                 .doc = "Get stock level for a SKU.\n"
                                        "\n"
                                        "Args:\n"
                                        "    sku: Stock keeping unit\n"
                                        "\n"
                                        "Returns:\n"
                                        "    StockLevel or None if not found"})
            .method<&adjust>({.name = "adjust",
                              .params = {"sku", "quantity", "reason"},
                              .error = "Failed to adjust inventory: ",
                              .doc = "Adjust inventory quantity.\n"
                                     "\n"
                                     "Args:\n"
                                     "    sku: Stock keeping unit\n"
                                     "    quantity: Quantity to add (positive) or remove (negative)\n"
                                     "    reason: Reason for adjustment"})
            .method<&reserve>({.name = "reserve",
                               .params = {"sku", "quantity", "reference_type", "reference_id",
                                          "expires_in_seconds=None"},
                               .error = "Failed to reserve inventory: ",
                               .doc = "Reserve inventory for an order.\n"
                                      "\n"
                                      "Args:\n"
                                      "    sku: Stock keeping unit\n"
                                      "    quantity: Quantity to reserve\n"
                                      "    reference_type: Type of reference (e.g., \"order\")\n"
                                      "    reference_id: Reference identifier\n"
                                      "    expires_in_seconds: Reservation expiry time (optional)\n"
                                      "\n"
                                      "Returns:\n"
                                      "    Reservation: The created reservation"})
            .method<&confirm_reservation>({.name = "confirm_reservation",
                                           .params = {"reservation_id"},
                                           .error = "Failed to confirm reservation: ",
                                           .doc = "Confirm a reservation (deducts from on-hand).\n"
                                                  "\n"
                                                  "Args:\n"
                                                  "    reservation_id: Reservation UUID"})
            .method<&release_reservation>({.name = "release_reservation",
                                           .params = {"reservation_id"},
                                           .error = "Failed to release reservation: ",
                                           .doc = "Release a reservation (returns to available).\n"
                                                  "\n"
                                                  "Args:\n"
                                                  "    reservation_id: Reservation UUID"})
            .build();
    return def;
}

// The strings are the attribute names Python code uses, so renaming one breaks callers even if the
// C++ member keeps its name. No constructor is registered; objects come from create_item.
const ClassDef& inventory_item_class() {
    static const ClassDef def = ClassBuilder<InventoryItemData>("InventoryItem", "Inventory item data.")
                                    .field<&InventoryItemData::id>("id")
                                    .field<&InventoryItemData::sku>("sku")
                                    .field<&InventoryItemData::name>("name")
                                    .field<&InventoryItemData::description>("description")
                                    .field<&InventoryItemData::unit_of_measure>("unit_of_measure")
                                    .field<&InventoryItemData::is_active>("is_active")
                                    .repr<&inventory_item_repr>()
                                    .build();
    return def;
}

// Returned objects are separate copies: a later adjust or reserve does not alter a StockLevel
// already obtained, and get_stock must be called again for new totals.
const ClassDef& stock_level_class() {
    static const ClassDef def = ClassBuilder<StockLevelData>("StockLevel", "Stock level of a SKU across its locations.")
                                    .field<&StockLevelData::sku>("sku")
                                    .field<&StockLevelData::name>("name")
                                    .field<&StockLevelData::total_on_hand>("total_on_hand")
                                    .field<&StockLevelData::total_allocated>("total_allocated")
                                    .field<&StockLevelData::total_available>("total_available")
                                    .repr<&stock_level_repr>()
                                    .build();
    return def;
}

// Exposes item_id but not the sku or the reference, so a caller who needs those must keep the
// values passed to reserve.
const ClassDef& reservation_class() {
    static const ClassDef def = ClassBuilder<ReservationData>("Reservation", "Stock reservation data.")
                                    .field<&ReservationData::id>("id")
                                    .field<&ReservationData::item_id>("item_id")
                                    .field<&ReservationData::quantity>("quantity")
                                    .field<&ReservationData::status>("status")
                                    .repr<&reservation_repr>()
                                    .build();
    return def;
}

}  // namespace velmora::py::api
