// The Python classes of order intake: `Purgatory` with its seven methods, the snapshots
// `PurgatoryOrder` and `PurgatoryLineItem` with their derived resolution values, and the
// mutable input class `IngestLineItemInput`, declared over the shared frame. Not the storage
// (db/repos/channels/purgatory) nor the resolution rules (core/models/channels/purgatory).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/channels/purgatory.hpp"
#include "db/backend.hpp"
#include "db/repos/channels/purgatory.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Lets Python stage external orders, settle their lines and post them onward. `ingest` turns text
// arguments into a core order, `map_line` settles single lines, and `post` or `delete` ends the
// stay in staging. Methods that return orders convert them through purgatory_order_to_py, which
// also works out the readiness and the open-line count, so these values belong to the moment of
// the call. Text is parsed before the database is involved, and a parse error therefore leaves the
// stored data unchanged. The class definitions are built once and are the only lasting state here.
constexpr db::BackendCapability kPurgatory = db::BackendCapability::Purgatory;

// The three values as Python gave them; the quantity and product are read only by ingest.
struct IngestLineItemInputData {
    std::string external_sku;
    // Text, not a number, so that a quantity such as "2.50" does not pass through binary floating
    // point on its way to the decimal parser.
    std::string quantity;
    std::optional<std::string> product_id;
    static const ClassDef& py_class() { return ingest_line_item_input_class(); }
};

// One line of a staged order as it stood when the order was read. The ids and the quantity are
// text; `product_id` is None while no product is assigned.
struct PurgatoryLineItemData {
    std::string id;
    std::string purgatory_order_id;
    std::string external_sku;
    std::optional<std::string> product_id;
    std::string quantity;
    bool ignore_item = false;
    bool non_physical = false;
    // Worked out by the core rule during conversion, not stored by this layer, so it follows the
    // product and the two flags of the same snapshot.
    bool is_resolved = false;
    static const ClassDef& py_class() { return purgatory_line_item_class(); }
};

// A whole order with its lines, copied at the time of the call. After `map_line` or `post`, the
// returned order has to be used, because an older instance keeps its old flags and count.
struct PurgatoryOrderData {
    std::string id;
    // None for an order that was ingested without a channel; `ingest` accepts that as well.
    std::optional<std::string> channel_id;
    std::string external_order_id;
    std::optional<std::string> external_status;
    bool is_posted = false;
    std::optional<std::string> hold_reason;
    // JSON as text; a script has to parse it before it can read single keys.
    std::string metadata;
    std::vector<PurgatoryLineItemData> items;  // each read builds new instances
    bool is_ready_to_post = false;
    std::string unresolved_count;  // decimal text, not an int
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return purgatory_order_class(); }
};

// Constructor behind IngestLineItemInput. It accepts any text, so a quantity of "abc" makes a
// valid object and fails only when `ingest` parses it.
IngestLineItemInputData new_ingest_line_item_input(std::string external_sku, std::string quantity,
                                                   std::optional<std::string> product_id) {
    return IngestLineItemInputData{
        .external_sku = std::move(external_sku), .quantity = std::move(quantity), .product_id = std::move(product_id)};
}

// Common last step of ingest, get, list, map_line and post. It uses up the order: texts are moved
// out, while metadata and ids are rendered into new text. `items` is missing from the initializer,
// so it starts empty and is filled by the loop.
PurgatoryOrderData purgatory_order_to_py(core::PurgatoryOrder o) {
    PurgatoryOrderData d{.id = uuid_text(o.id),
                         .channel_id = uuid_text(o.channel_id),
                         .external_order_id = std::move(o.external_order_id),
                         .external_status = std::move(o.external_status),
                         .is_posted = o.is_posted,
                         .hold_reason = std::move(o.hold_reason),
                         .metadata = json_to_text(o.metadata),
                         .is_ready_to_post = core::purgatory_ready_to_post(o),
                         .unresolved_count = std::to_string(core::purgatory_unresolved_count(o)),
                         .created_at = timestamp_to_rfc3339_text(o.created_at),
                         .updated_at = timestamp_to_rfc3339_text(o.updated_at)};
    // The lines are moved from only after the readiness and the unresolved count have been
    // computed from the order. Running this loop first would let those calculations see lines
    // whose texts are already gone.
    d.items.reserve(o.items.size());
    for (core::PurgatoryLineItem& l : o.items) {
        // Each line gets its own resolved flag from the core rule, so a script can find the open
        // lines of an order whose `unresolved_count` is, say, "2" without knowing the rule.
        d.items.push_back(PurgatoryLineItemData{.id = uuid_text(l.id),
                                                .purgatory_order_id = uuid_text(l.purgatory_order_id),
                                                .external_sku = std::move(l.external_sku),
                                                .product_id = uuid_text(l.product_id),
                                                .quantity = decimal_text(l.quantity),
                                                .ignore_item = l.ignore_item,
                                                .non_physical = l.non_physical,
                                                .is_resolved = core::purgatory_line_is_resolved(l)});
    }
    return d;
}

// Gives the four methods that take an order id the same label, "purgatory_order"; `map_line` uses
// another label for its second id.
Outcome<core::Uuid> order_id_arg(const std::string& id) { return parse_uuid_arg_detailed("purgatory_order", id); }

// The one method here that cannot fail with an error: it only asks whether the capability is
// present.
bool is_supported(Facade& f) { return f.backend().supports(kPurgatory); }

// Builds the complete core input before the database is called. A bad quantity in the third line
// therefore also keeps the first two from being stored.
Outcome<PurgatoryOrderData> ingest(Facade& f, std::string external_order_id, std::vector<IngestLineItemInputData> items,
                                   std::optional<std::string> channel_id, std::optional<std::string> external_status,
                                   std::optional<std::string> metadata) {
    // Only the texts that need no parsing are set here. Metadata, lines and channel are filled in
    // below, each after its own check.
    core::IngestPurgatoryOrder input{.external_order_id = std::move(external_order_id),
                                     .external_status = std::move(external_status)};
    // Metadata first, then each line's quantity and product, then the channel.
    if (metadata) {
        // Assigns to an existing member instead of declaring a variable. If `metadata` is None
        // this step is skipped and the core type's default stays; an empty string is not None and
        // does go to the JSON parser.
        VELMORA_PY_TRY(input.metadata, parse_json_arg("metadata", *metadata, core::json::Keys::sorted));
    }
    input.items.reserve(items.size());
    // The order of the steps decides which mistake is reported. With a bad quantity in one line
    // and a bad channel id, the caller hears about the quantity, because the lines come first.
    for (IngestLineItemInputData& item : items) {
        // Moves only the sku out of the item; quantity and product are still needed for the two
        // parses that follow. An item of "A-1", "2.50" and None ends up with the sku, a decimal
        // quantity and no product.
        core::IngestLineItemInput line{.external_sku = std::move(item.external_sku)};
        VELMORA_PY_TRY(line.quantity, parse_decimal_arg("quantity", item.quantity));
        VELMORA_PY_TRY(line.product_id, parse_optional_uuid_arg("product_id", item.product_id));
        // Reached only when both values of the line were accepted, so `input.items` does not hold
        // half-parsed lines.
        input.items.push_back(std::move(line));
    }
    VELMORA_PY_TRY(input.channel_id, parse_optional_uuid_arg("channel_id", channel_id));
    // Goes through a free function that is given the whole backend, as `map_line` does; get, list,
    // post and delete_order check the capability themselves and use the repository directly.
    VELMORA_PY_TRY(core::PurgatoryOrder o, db::purgatory_ingest(f.backend(), input));
    return purgatory_order_to_py(std::move(o));
}

// A valid id without an order gives None; malformed text is an error, raised before the backend is
// asked for its capability.
Outcome<std::optional<PurgatoryOrderData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid order_id, order_id_arg(id));
    VELMORA_PY_CHECK(f.backend().require(kPurgatory));
    VELMORA_PY_TRY(std::optional<core::PurgatoryOrder> o, f.backend().purgatory()->get(order_id));
    if (!o) return std::optional<PurgatoryOrderData>();
    return std::optional<PurgatoryOrderData>(purgatory_order_to_py(std::move(*o)));
}

// Narrows by channel and posted state. `is_posted` has three settings: True, False, and None for
// no restriction, so the default call returns posted orders too unless the repository holds them
// back.
Outcome<std::vector<PurgatoryOrderData>> list(Facade& f, std::optional<std::string> channel_id,
                                              std::optional<bool> is_posted, std::optional<std::uint32_t> limit,
                                              std::optional<std::uint32_t> offset) {
    core::PurgatoryOrderFilter filter{.is_posted = is_posted, .limit = limit, .offset = offset};
    // The channel is the one filter value that arrives as text, so it is parsed after the others
    // are set. None stays an empty optional and means no channel filter.
    VELMORA_PY_TRY(filter.channel_id, parse_optional_uuid_arg("channel_id", channel_id));
    VELMORA_PY_CHECK(f.backend().require(kPurgatory));
    VELMORA_PY_TRY(std::vector<core::PurgatoryOrder> orders, f.backend().purgatory()->list(filter));
    return convert_each(std::move(orders), [](core::PurgatoryOrder o) { return purgatory_order_to_py(std::move(o)); });
}

// Settles one line, by assigning a product, by setting a flag or by both. It returns the whole
// order, so the caller can read `is_ready_to_post` right away and see whether more lines are open.
Outcome<PurgatoryOrderData> map_line(Facade& f, std::string id, std::string line_id,
                                     std::optional<std::string> product_id, std::optional<bool> ignore_item,
                                     std::optional<bool> non_physical) {
    VELMORA_PY_TRY(core::Uuid order_id, order_id_arg(id));
    // Has its own label, so the parser is told which of the two ids it is reading. The order id is
    // parsed first and is reported first if both are malformed.
    VELMORA_PY_TRY(core::Uuid line, parse_uuid_arg_detailed("purgatory_line_item", line_id));
    // Optional flags keep "leave alone" apart from "switch off": ignore_item=False passes a
    // present false, while an omitted argument passes nothing. For the product, None and omission
    // look the same, so None does not express removal here.
    core::MapPurgatoryLine patch{.ignore_item = ignore_item, .non_physical = non_physical};
    VELMORA_PY_TRY(patch.product_id, parse_optional_uuid_arg("product_id", product_id));
    VELMORA_PY_TRY(core::PurgatoryOrder o, db::purgatory_map_line(f.backend(), order_id, line, patch));
    return purgatory_order_to_py(std::move(o));
}

// Does not look at the readiness value itself; whether the order may be posted is left to the
// repository, whose error is passed on. On success the returned order carries the state after
// posting.
Outcome<PurgatoryOrderData> post(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid order_id, order_id_arg(id));
    VELMORA_PY_CHECK(f.backend().require(kPurgatory));
    VELMORA_PY_TRY(core::PurgatoryOrder o, f.backend().purgatory()->post(order_id));
    return purgatory_order_to_py(std::move(o));
}

// The C++ name avoids the reserved word `delete`, under which Python sees the method. Success
// returns no value.
Outcome<void> delete_order(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid order_id, order_id_arg(id));
    VELMORA_PY_CHECK(f.backend().require(kPurgatory));
    VELMORA_PY_CHECK(f.backend().purgatory()->delete_order(order_id));
    return {};
}

}  // namespace

// Joins the functions above to their Python names. Argument names match the C++ parameters by
// position, and those with "=None" come last, as Python requires of defaults; `items` in `ingest`
// is required, though the list may be empty.
const ClassDef& purgatory_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("Purgatory",
                               "Purgatory (order ingestion staging) operations. Quantities are exchanged as\n"
                               "exact decimal strings, metadata as JSON strings, timestamps as RFC3339.")
            .method<&is_supported>(
                {.name = "is_supported", .doc = "Whether the purgatory backend is available on this engine build."})
            .method<&ingest>({.name = "ingest",
                              .params = {"external_order_id", "items", "channel_id=None", "external_status=None",
                                         "metadata=None"},
                              .error = "Failed to ingest purgatory order: ",
                              .doc = "Ingest an external order into purgatory."})
            .method<&get>({.name = "get",
                           .params = {"id"},
                           .error = "Failed to get purgatory order: ",
                           .doc = "Get a purgatory order by ID."})
            .method<&list>({.name = "list",
                            .params = {"channel_id=None", "is_posted=None", "limit=None", "offset=None"},
                            .error = "Failed to list purgatory orders: ",
                            .doc = "List purgatory orders."})
            .method<&map_line>({.name = "map_line",
                                .params = {"id", "line_id", "product_id=None", "ignore_item=None",
                                           "non_physical=None"},
                                .error = "Failed to map purgatory line: ",
                                .doc = "Map a staged line to a product and/or toggle its flags."})
            .method<&post>({.name = "post",
                            .params = {"id"},
                            .error = "Failed to post purgatory order: ",
                            .doc = "Post the order out of purgatory."})
            .method<&delete_order>({.name = "delete",
                                    .params = {"id"},
                                    .error = "Failed to delete purgatory order: ",
                                    .doc = "Delete a purgatory order."})
            .build();
    return def;
}

// Exposes the order without a constructor, because orders come from the methods of `Purgatory`.
// The derived values `is_ready_to_post` and `unresolved_count` are listed like stored ones, but
// there is no way to set them through `map_line` or `ingest`.
const ClassDef& purgatory_order_class() {
    static const ClassDef def =
        ClassBuilder<PurgatoryOrderData>("PurgatoryOrder", "An ingested-but-not-yet-posted order in the staging area.")
            .field<&PurgatoryOrderData::id>("id")
            .field<&PurgatoryOrderData::channel_id>("channel_id")
            .field<&PurgatoryOrderData::external_order_id>("external_order_id")
            .field<&PurgatoryOrderData::external_status>("external_status")
            .field<&PurgatoryOrderData::is_posted>("is_posted")
            .field<&PurgatoryOrderData::hold_reason>("hold_reason")
            .field<&PurgatoryOrderData::metadata>("metadata")
            .field<&PurgatoryOrderData::items>("items")
            .field<&PurgatoryOrderData::is_ready_to_post>("is_ready_to_post")
            .field<&PurgatoryOrderData::unresolved_count>("unresolved_count")
            .field<&PurgatoryOrderData::created_at>("created_at")
            .field<&PurgatoryOrderData::updated_at>("updated_at")
            .build();
    return def;
}

// Lines reach Python through the `items` of an order. The `id` given here is what `map_line`
// expects as `line_id`, and `purgatory_order_id` is what it expects as `id`.
const ClassDef& purgatory_line_item_class() {
    static const ClassDef def =
        ClassBuilder<PurgatoryLineItemData>("PurgatoryLineItem", "A single ingested order line awaiting resolution.")
            .field<&PurgatoryLineItemData::id>("id")
            .field<&PurgatoryLineItemData::purgatory_order_id>("purgatory_order_id")
            .field<&PurgatoryLineItemData::external_sku>("external_sku")
            .field<&PurgatoryLineItemData::product_id>("product_id")
            .field<&PurgatoryLineItemData::quantity>("quantity")
            .field<&PurgatoryLineItemData::ignore_item>("ignore_item")
            .field<&PurgatoryLineItemData::non_physical>("non_physical")
            .field<&PurgatoryLineItemData::is_resolved>("is_resolved")
            .build();
    return def;
}

// The only class here with a constructor and writable fields. Since nothing is checked on
// assignment, a wrong quantity or product id shows up at the `ingest` call and not at the line
// that set it.
const ClassDef& ingest_line_item_input_class() {
    static const ClassDef def =
        ClassBuilder<IngestLineItemInputData>("IngestLineItemInput", "Input for one ingested order line.")
            .constructor<&new_ingest_line_item_input>({"external_sku", "quantity", "product_id=None"})
            .field_rw<&IngestLineItemInputData::external_sku>("external_sku")
            .field_rw<&IngestLineItemInputData::quantity>("quantity")
            .field_rw<&IngestLineItemInputData::product_id>("product_id")
            .build();
    return def;
}

}  // namespace velmora::py::api
