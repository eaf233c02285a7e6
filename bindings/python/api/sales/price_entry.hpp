// The Python form of a per-product price entry, shared by `PriceLevelEntry` and
// `PriceScheduleEntry`: five texts, the parent's id first. Not the classes' declarations.
#pragma once

#include <string>

#include "api/class_list.hpp"
#include "core/models/sales/price_level.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

template <const ClassDef& (*Class)()>
struct PriceEntryData {
    std::string parent_id;  // price_level_id or price_schedule_id
    std::string product_id;
    std::string price;  // exact decimal text, the stored scale kept
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return Class(); }
};

template <class Data>
Data price_entry_to_py(const core::PriceEntry& e) {
    return Data{.parent_id = uuid_text(e.parent_id),
                .product_id = uuid_text(e.product_id),
                .price = decimal_text(e.price),
                .created_at = timestamp_to_rfc3339_text(e.created_at),
                .updated_at = timestamp_to_rfc3339_text(e.updated_at)};
}

template <class Data>
std::vector<Data> price_entries_to_py(const std::vector<core::PriceEntry>& rows) {
    std::vector<Data> out;
    out.reserve(rows.size());
    for (const core::PriceEntry& e : rows) out.push_back(price_entry_to_py<Data>(e));
    return out;
}

}  // namespace velmora::py::api
