// The Python classes of channels: `Channels`, `Channel`, `ChannelProductMapping` and `ChannelProductSyncItem`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& channels_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Channels",
        "Sales / fulfillment channel operations. Enums cross as snake_case strings,\n"
        "metadata as JSON strings, timestamps as RFC3339 strings.")
        .build();
    return def;
}

const ClassDef& channel_class() {
    static const ClassDef def = ClassBuilder<NoData>("Channel", "A sales / fulfillment channel.")
        .build();
    return def;
}

const ClassDef& channel_product_mapping_class() {
    static const ClassDef def = ClassBuilder<NoData>("ChannelProductMapping",
        "A mapping between a channel-specific SKU and an internal product SKU.")
        .build();
    return def;
}

const ClassDef& channel_product_sync_item_class() {
    static const ClassDef def = ClassBuilder<NoData>("ChannelProductSyncItem",
        "One item in a bulk channel product sync request.\n"
        "\n"
        "Set `delete=True` to remove the mapping for `channel_sku` instead of\n"
        "upserting it.")
        .text_signature("(channel_sku, product_id=None, internal_sku=None, delete=False)")
        .build();
    return def;
}

}  // namespace velmora::py::api
