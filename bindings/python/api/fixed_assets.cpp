// The Python classes of fixed assets: `FixedAssets`, `FixedAsset`, `AssetDisposal`, `DepreciationEntry` and `DepreciationSchedule`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& fixed_assets_class() {
    static const ClassDef def = ClassBuilder<ApiState>("FixedAssets",
        "Fixed asset operations. Money is exchanged as exact decimal strings,\n"
        "dates as ISO strings (YYYY-MM-DD), enums as snake_case strings.")
        .build();
    return def;
}

const ClassDef& fixed_asset_class() {
    static const ClassDef def = ClassBuilder<NoData>("FixedAsset",
        "A fixed asset. Money values are exact decimal strings.")
        .build();
    return def;
}

const ClassDef& asset_disposal_class() {
    static const ClassDef def = ClassBuilder<NoData>("AssetDisposal",
        "A recorded asset disposal. Money values are exact decimal strings.")
        .build();
    return def;
}

const ClassDef& depreciation_entry_class() {
    static const ClassDef def = ClassBuilder<NoData>("DepreciationEntry",
        "One period in a depreciation schedule. Money values are decimal strings.")
        .build();
    return def;
}

const ClassDef& depreciation_schedule_class() {
    static const ClassDef def = ClassBuilder<NoData>("DepreciationSchedule",
        "A depreciation schedule for a fixed asset.")
        .build();
    return def;
}

}  // namespace velmora::py::api
