// The Python classes of order intake: `Purgatory`, `PurgatoryOrder`, `PurgatoryLineItem` and `IngestLineItemInput`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& purgatory_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Purgatory",
        "Purgatory (order ingestion staging) operations. Quantities are exchanged as\n"
        "exact decimal strings, metadata as JSON strings, timestamps as RFC3339.")
        .build();
    return def;
}

const ClassDef& purgatory_order_class() {
    static const ClassDef def = ClassBuilder<NoData>("PurgatoryOrder",
        "An ingested-but-not-yet-posted order in the staging area.")
        .build();
    return def;
}

const ClassDef& purgatory_line_item_class() {
    static const ClassDef def = ClassBuilder<NoData>("PurgatoryLineItem",
        "A single ingested order line awaiting resolution.")
        .build();
    return def;
}

const ClassDef& ingest_line_item_input_class() {
    static const ClassDef def = ClassBuilder<NoData>("IngestLineItemInput",
        "Input for one ingested order line.")
        .text_signature("(external_sku, quantity, product_id=None)")
        .build();
    return def;
}

}  // namespace velmora::py::api
