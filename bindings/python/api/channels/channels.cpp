// The Python classes of channels: `Channels` with its nine methods, the data classes
// `Channel` and `ChannelProductMapping`, and the input class `ChannelProductSyncItem`, declared
// over the shared frame. Not the storage (db/repos/channels/channels).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/json.hpp"
#include "core/models/channels/channel.hpp"
#include "db/backend.hpp"
#include "db/repos/channels/channels.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Connects Python's channel calls to the backend's channel store. A call on `Channels` reaches one
// of the free functions below, which parses IDs, enum texts and metadata, checks that the backend
// has the channels capability, calls `channels()` and turns the core records into structs of plain
// values through `to_data`. Parsing comes before the capability check, so a malformed argument is
// reported even on a backend without channels. The `ClassDef` functions at the end tie functions
// and struct fields to their Python names, and `py_class()` leads from a struct back to its
// definition.
constexpr db::BackendCapability kChannels = db::BackendCapability::Channels;

using Texts = std::vector<std::string>;

// A detached copy of a `core::Channel`, with ID, enums, metadata and timestamps already turned
// into text, so an object held by Python does not follow later changes in the database. Keep the
// member order in step with `to_data`: designated initialisers must follow the order of
// declaration, or the code does not compile.
struct ChannelData {
    std::string id;
    std::string name;
    std::string channel_type;
    // Empty when the channel has no integration; that stays distinct from an empty string.
    std::optional<std::string> integration;
    std::string status;
    bool api_locked = false;
    std::optional<std::string> default_warehouse_id;
    Texts tags;  // each read builds a new list
    // JSON as text: a caller has to parse it to reach single keys, and changing the parsed result
    // does not change the channel.
    std::string metadata;
    std::string created_at;
    std::string updated_at;
    // Calls the function instead of naming a global `ClassDef`, so the definition is built on
    // first use and does not depend on the initialisation order of globals.
    static const ClassDef& py_class() { return channel_class(); }
};

// One row of `list_product_mappings`. It has no ID of its own; channel and product are named by
// UUID text, and the two SKUs are carried as the backend gave them.
struct ChannelProductMappingData {
    std::string channel_id;
    std::string channel_sku;
    std::string product_id;
    std::string internal_sku;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return channel_product_mapping_class(); }
};

// The values exactly as Python gave them; product_id is parsed only by sync_products.
struct ChannelProductSyncItemData {
    std::string channel_sku;
    // Held as text because Python can reassign the attribute after construction, so a check in the
    // constructor would not cover the value that `sync_products` finally reads.
    std::optional<std::string> product_id;
    std::optional<std::string> internal_sku;
    // Python sees this as `delete`, a word that C++ reserves as a keyword and that cannot name a
    // member.
    bool delete_mapping = false;
    static const ClassDef& py_class() { return channel_product_sync_item_class(); }
};

// Takes the record by value so that its strings and tags can be moved out; callers pass theirs
// with `std::move` and must not use them afterwards. The enum texts are put into `std::string`, so
// the result owns its characters.
ChannelData to_data(core::Channel c) {
    return ChannelData{.id = uuid_text(c.id),
                       .name = std::move(c.name),
                       .channel_type = std::string(core::channel_type_text(c.channel_type)),
                       .integration = std::move(c.integration),
                       .status = std::string(core::channel_status_text(c.status)),
                       .api_locked = c.api_locked,
                       .default_warehouse_id = uuid_text(c.default_warehouse_id),
                       .tags = std::move(c.tags),
                       .metadata = json_to_text(c.metadata),
                       .created_at = timestamp_to_rfc3339_text(c.created_at),
                       .updated_at = timestamp_to_rfc3339_text(c.updated_at)};
}

// The overload for mapping rows, chosen by argument type. Since two functions share the name, a
// bare `to_data` is ambiguous wherever a template has to deduce the function's type, which is why
// the list methods wrap it in lambdas.
ChannelProductMappingData to_data(core::ChannelProductMapping m) {
    return ChannelProductMappingData{.channel_id = uuid_text(m.channel_id),
                                     .channel_sku = std::move(m.channel_sku),
                                     .product_id = uuid_text(m.product_id),
                                     .internal_sku = std::move(m.internal_sku),
                                     .created_at = timestamp_to_rfc3339_text(m.created_at),
                                     .updated_at = timestamp_to_rfc3339_text(m.updated_at)};
}

// "Invalid channel type: " and the caller's own text.
Outcome<std::optional<core::ChannelType>> channel_type_arg(const std::optional<std::string>& text) {
    // None is not an error. It gives a successful empty optional, which `list` passes on as an
    // unset filter. If the parser does not know a text such as "shop", the message is "Invalid
    // channel type: shop".
    if (!text) return std::optional<core::ChannelType>();
    auto t = core::parse_channel_type(*text);
    if (!t) return raise_value_error("Invalid channel type: " + *text);
    return t;
}

// Follows the pattern of the channel type. An empty result leaves the status out of the change in
// `update` and out of the filter in `list`. Unknown text becomes a value error instead of an empty
// optional; otherwise a misspelt filter would quietly widen the list.
Outcome<std::optional<core::ChannelStatus>> channel_status_arg(const std::optional<std::string>& text) {
    if (!text) return std::optional<core::ChannelStatus>();
    auto s = core::parse_channel_status(*text);
    if (!s) return raise_value_error("Invalid channel status: " + *text);
    return s;
}

// Object keys are held sorted, so the stored and shown text never depends on the caller's order.
Outcome<std::optional<core::json::Value>> metadata_arg(const std::optional<std::string>& text) {
    // An empty optional means that no metadata was given. The text "null" is not the same thing:
    // it goes through the JSON parser like other text.
    if (!text) return std::optional<core::json::Value>();
    // With sorted keys, {"b":1,"a":2} and {"a":2,"b":1} are held in the same order, a before b.
    VELMORA_PY_TRY(core::json::Value v, parse_json_arg("metadata", *text, core::json::Keys::sorted));
    return std::optional<core::json::Value>(std::move(v));
}

// Gives the methods that take a channel ID one common label, "channel", for the parser's error.
// Product and warehouse IDs are parsed under their own argument names.
Outcome<core::Uuid> channel_id_arg(const std::string& text) { return parse_uuid_arg_detailed("channel", text); }

// Backs the Python constructor and checks nothing about the texts: an item with neither
// `product_id` nor `internal_sku` can be built here. When `delete` is left out, `value_or(false)`
// makes the item an upsert, in line with the `delete=False` of the signature.
ChannelProductSyncItemData new_sync_item(std::string channel_sku, std::optional<std::string> product_id,
                                         std::optional<std::string> internal_sku, NoneRefused<bool> delete_mapping) {
    return ChannelProductSyncItemData{.channel_sku = std::move(channel_sku),
                                      .product_id = std::move(product_id),
                                      .internal_sku = std::move(internal_sku),
                                      .delete_mapping = delete_mapping.value_or(false)};
}

// Uses `supports`, which answers with a plain bool, where the other methods use `require`, whose
// failure ends the call. Python code can therefore test for channels without catching an error.
bool is_supported(Facade& f) { return f.backend().supports(kChannels); }

// Parses type, warehouse and metadata in that order, so with several bad arguments the first of
// them decides the error, and the backend is not reached. The record returned is the one the
// backend hands back, not an echo of the arguments.
Outcome<ChannelData> create(Facade& f, std::string name, std::string channel_type, std::optional<std::string> integration,
                            std::optional<std::string> default_warehouse_id, std::optional<Texts> tags,
                            std::optional<std::string> metadata) {
    // The plain string converts to an optional that holds a value, so the parser returns either a
    // type or an error, not an empty success. The dereference `*type` below relies on this; making
    // `channel_type` optional would break it.
    VELMORA_PY_TRY(std::optional<core::ChannelType> type, channel_type_arg(channel_type));
    VELMORA_PY_TRY(std::optional<core::Uuid> warehouse,
                   parse_optional_uuid_arg("default_warehouse_id", default_warehouse_id));
    VELMORA_PY_TRY(std::optional<core::json::Value> meta, metadata_arg(metadata));
    // The result of `channels()` is dereferenced without a check of its own, so this test has to
    // stay ahead of it.
    VELMORA_PY_CHECK(f.backend().require(kChannels));
    // Omitted tags become an empty list and omitted metadata a default-constructed JSON value, so
    // for tags None and [] have the same effect here.
    VELMORA_PY_TRY(core::Channel c, f.backend().channels()->create(core::CreateChannel{
                                        .name = std::move(name),
                                        .channel_type = *type,
                                        .integration = std::move(integration),
                                        .default_warehouse_id = warehouse,
                                        .tags = std::move(tags).value_or(Texts{}),
                                        .metadata = std::move(meta).value_or(core::json::Value())}));
    return to_data(std::move(c));
}

// Keeps two outcomes apart: a malformed ID or a backend failure is an error, while a well-formed
// ID without a channel is a success holding an empty optional, which reaches Python as None.
Outcome<std::optional<ChannelData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid channel_id, channel_id_arg(id));
    VELMORA_PY_CHECK(f.backend().require(kChannels));
    VELMORA_PY_TRY(std::optional<core::Channel> c, f.backend().channels()->get(channel_id));
    if (!c) return std::optional<ChannelData>();
    return std::optional<ChannelData>(to_data(std::move(*c)));
}

// Takes no channel type, since that is fixed at creation. Omitted arguments and an explicit None
// look the same here, as empty optionals, so None means "leave this field out of the change" and
// cannot be used to clear it.
Outcome<ChannelData> update(Facade& f, std::string id, std::optional<std::string> name,
                            std::optional<std::string> integration, std::optional<std::string> status,
                            std::optional<std::string> default_warehouse_id, std::optional<Texts> tags,
                            std::optional<std::string> metadata) {
    VELMORA_PY_TRY(core::Uuid channel_id, channel_id_arg(id));
    VELMORA_PY_TRY(std::optional<core::ChannelStatus> new_status, channel_status_arg(status));
    VELMORA_PY_TRY(std::optional<core::Uuid> warehouse,
                   parse_optional_uuid_arg("default_warehouse_id", default_warehouse_id));
    VELMORA_PY_TRY(std::optional<core::json::Value> meta, metadata_arg(metadata));
    VELMORA_PY_CHECK(f.backend().require(kChannels));
    // Unlike in `create`, the optionals are passed on without `value_or`. `tags=None` stays empty,
    // while `tags=[]` arrives as a present but empty list; adding a default here would turn an
    // omitted argument into a change.
    VELMORA_PY_TRY(core::Channel c, f.backend().channels()->update(
                                        channel_id, core::UpdateChannel{.name = std::move(name),
                                                                        .integration = std::move(integration),
                                                                        .status = new_status,
                                                                        .default_warehouse_id = warehouse,
                                                                        .tags = std::move(tags),
                                                                        .metadata = std::move(meta)}));
    return to_data(std::move(c));
}

// Collects the filters in one `ChannelFilter`, with None as an unset member. `api_locked` thus has
// three states: False asks for unlocked channels and is not the same as no filter. `limit` and
// `offset` are unsigned and handed over without a default or a cap.
Outcome<std::vector<ChannelData>> list(Facade& f, std::optional<std::string> channel_type,
                                       std::optional<std::string> status, std::optional<std::string> integration,
                                       std::optional<bool> api_locked, std::optional<std::uint32_t> limit,
                                       std::optional<std::uint32_t> offset) {
    VELMORA_PY_TRY(std::optional<core::ChannelType> type, channel_type_arg(channel_type));
    VELMORA_PY_TRY(std::optional<core::ChannelStatus> state, channel_status_arg(status));
    VELMORA_PY_CHECK(f.backend().require(kChannels));
    VELMORA_PY_TRY(std::vector<core::Channel> rows,
                   f.backend().channels()->list(core::ChannelFilter{.channel_type = type,
                                                                    .status = state,
                                                                    .integration = std::move(integration),
                                                                    .api_locked = api_locked,
                                                                    .limit = limit,
                                                                    .offset = offset}));
    // The lambda picks the `core::Channel` overload of `to_data`.
    return convert_each(std::move(rows), [](core::Channel c) { return to_data(std::move(c)); });
}

// Carries the longer name because `delete` is a C++ keyword; Python calls it `delete`. Success has
// no value, hence the empty `Outcome<void>`.
Outcome<void> delete_channel(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid channel_id, channel_id_arg(id));
    VELMORA_PY_CHECK(f.backend().require(kChannels));
    VELMORA_PY_CHECK(f.backend().channels()->delete_channel(channel_id));
    return {};
}

// One method both locks and unlocks, and `locked` has no default, so the caller has to say which.
// The channel comes back as the backend returned it after the call, so no second read is needed.
Outcome<ChannelData> set_lock(Facade& f, std::string id, bool locked) {
    VELMORA_PY_TRY(core::Uuid channel_id, channel_id_arg(id));
    VELMORA_PY_CHECK(f.backend().require(kChannels));
    VELMORA_PY_TRY(core::Channel c, f.backend().channels()->set_lock(channel_id, locked));
    return to_data(std::move(c));
}

// Converts the whole list before the backend is called. If the third of five items has a malformed
// `product_id`, the call ends there and none of the five is sent. An empty list is not special: it
// still goes to the backend, as an empty batch.
Outcome<std::uint64_t> sync_products(Facade& f, std::string id, std::vector<ChannelProductSyncItemData> items) {
    VELMORA_PY_TRY(core::Uuid channel_id, channel_id_arg(id));
    std::vector<core::ChannelProductSyncItem> converted;
    converted.reserve(items.size());
    // Bound by non-const reference so that the SKU strings can be moved out of `items`, which this
    // function owns. Order is kept, and items that repeat a `channel_sku` are passed on without
    // being merged.
    for (ChannelProductSyncItemData& item : items) {
        // None is allowed and leaves the product unset, for instance in an item that deletes a
        // mapping by its SKU.
        VELMORA_PY_TRY(std::optional<core::Uuid> product, parse_optional_uuid_arg("product_id", item.product_id));
        converted.push_back(core::ChannelProductSyncItem{.channel_sku = std::move(item.channel_sku),
                                                         .product_id = product,
                                                         .internal_sku = std::move(item.internal_sku),
                                                         .delete_mapping = item.delete_mapping});
    }
    VELMORA_PY_CHECK(f.backend().require(kChannels));
    VELMORA_PY_TRY(std::uint64_t n, f.backend().channels()->sync_products(channel_id, converted));
    return n;
}

// Takes no limit or offset, so the rows the backend returns for the channel are converted and
// handed over as one list.
Outcome<std::vector<ChannelProductMappingData>> list_product_mappings(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid channel_id, channel_id_arg(id));
    VELMORA_PY_CHECK(f.backend().require(kChannels));
    VELMORA_PY_TRY(std::vector<core::ChannelProductMapping> rows,
                   f.backend().channels()->list_product_mappings(channel_id));
    return convert_each(std::move(rows), [](core::ChannelProductMapping m) { return to_data(std::move(m)); });
}

}  // namespace

// The static is built on the first call and later calls return the same object; C++ makes that
// first build safe across threads. The names in `params` stand in the order of the C++ parameters
// after `Facade&`, so a parameter that is added or moved has to change in both places.
const ClassDef& channels_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("Channels",
                               "Sales / fulfillment channel operations. Enums cross as snake_case strings,\n"
                               "metadata as JSON strings, timestamps as RFC3339 strings.")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the channels backend is available on this engine build."})
            .method<&create>({.name = "create",
                              .params = {"name", "channel_type", "integration=None", "default_warehouse_id=None",
                                         "tags=None", "metadata=None"},
                              .error = "Failed to create channel: ",
                              .doc = "Create a channel.\n\n`channel_type` is one of sales_channel, fulfillment_channel,\n"
                                     "end_to_end_channel and cannot be changed afterwards."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get channel: ",
                           .doc = "Get a channel by ID, or `None` when it does not exist."})
            .method<&update>({.name = "update",
                              .params = {"id", "name=None", "integration=None", "status=None",
                                         "default_warehouse_id=None", "tags=None", "metadata=None"},
                              .error = "Failed to update channel: ",
                              .doc = "Update a channel (PATCH semantics; omitted fields are preserved)."})
            .method<&list>({.name = "list",
                            .params = {"channel_type=None", "status=None", "integration=None", "api_locked=None",
                                       "limit=None", "offset=None"},
                            .error = "Failed to list channels: ",
                            .doc = "List channels matching the given filters."})
            .method<&delete_channel>({.name = "delete", .params = {"id"}, .error = "Failed to delete channel: ",
                                      .doc = "Soft-delete a channel."})
            .method<&set_lock>({.name = "set_lock", .params = {"id", "locked"},
                                .error = "Failed to set channel lock: ",
                                .doc = "Lock or unlock a channel against external mutations."})
            .method<&sync_products>({.name = "sync_products", .params = {"id", "items"},
                                     .error = "Failed to sync channel products: ",
                                     .doc = "Bulk upsert/delete channel SKU mappings. Returns the affected count."})
            .method<&list_product_mappings>({.name = "list_product_mappings", .params = {"id"},
                                             .error = "Failed to list channel product mappings: ",
                                             .doc = "List a channel's SKU mappings."})
            .build();
    return def;
}

// Registers no constructor: these objects come from `to_data`. A new member of `ChannelData` needs
// a line here as well as one in `to_data` before Python can read a filled value.
const ClassDef& channel_class() {
    static const ClassDef def = ClassBuilder<ChannelData>("Channel", "A sales / fulfillment channel.")
                                    .field<&ChannelData::id>("id")
                                    .field<&ChannelData::name>("name")
                                    .field<&ChannelData::channel_type>("channel_type")
                                    .field<&ChannelData::integration>("integration")
                                    .field<&ChannelData::status>("status")
                                    .field<&ChannelData::api_locked>("api_locked")
                                    .field<&ChannelData::default_warehouse_id>("default_warehouse_id")
                                    .field<&ChannelData::tags>("tags")
                                    .field<&ChannelData::metadata>("metadata")
                                    .field<&ChannelData::created_at>("created_at")
                                    .field<&ChannelData::updated_at>("updated_at")
                                    .build();
    return def;
}

// Uses the same read pattern as `Channel`: members are registered with `field`, and no constructor
// is given, since mappings are changed through `sync_products` and not by building this object.
const ClassDef& channel_product_mapping_class() {
    static const ClassDef def =
        ClassBuilder<ChannelProductMappingData>("ChannelProductMapping",
                                                "A mapping between a channel-specific SKU and an internal product SKU.")
            .field<&ChannelProductMappingData::channel_id>("channel_id")
            .field<&ChannelProductMappingData::channel_sku>("channel_sku")
            .field<&ChannelProductMappingData::product_id>("product_id")
            .field<&ChannelProductMappingData::internal_sku>("internal_sku")
            .field<&ChannelProductMappingData::created_at>("created_at")
            .field<&ChannelProductMappingData::updated_at>("updated_at")
            .build();
    return def;
}

// The one class here that Python code builds itself, so it has a constructor and registers its
// members with `field_rw`. The constructor's names follow the parameter order of `new_sync_item`,
// and `delete` is mapped to `delete_mapping`.
const ClassDef& channel_product_sync_item_class() {
    static const ClassDef def =
        ClassBuilder<ChannelProductSyncItemData>("ChannelProductSyncItem",
                                                 "One item in a bulk channel product sync request.\n"
                                                 "\n"
                                                 "Set `delete=True` to remove the mapping for `channel_sku` instead of\n"
                                                 "upserting it.")
            .constructor<&new_sync_item>({"channel_sku", "product_id=None", "internal_sku=None", "delete=False"})
            .field_rw<&ChannelProductSyncItemData::channel_sku>("channel_sku")
            .field_rw<&ChannelProductSyncItemData::product_id>("product_id")
            .field_rw<&ChannelProductSyncItemData::internal_sku>("internal_sku")
            .field_rw<&ChannelProductSyncItemData::delete_mapping>("delete")
            .build();
    return def;
}

}  // namespace velmora::py::api
