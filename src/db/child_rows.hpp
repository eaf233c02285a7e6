// Attaching child rows to a page of parent records with one query per chunk of parents instead
// of one per parent, grouped through a hash map keyed by the stored parent id text. Not the
// parent query itself nor the row readers.
//
//   VELMORA_CHECK(attach_child_rows<ItemColumns>(c, shipments, &InboundShipment::items,
//       "SELECT * FROM inbound_shipment_items WHERE inbound_shipment_id IN (", ") ORDER BY sku",
//       "inbound_shipment_id", read_item));
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/named_columns.hpp"
#include "db/query.hpp"

namespace velmora::db {

// Parents per child query: SQLite's host parameter limit stays far away.
inline constexpr std::size_t kChildRowChunk = 500;

// For the parents in order, runs `head` + placeholders + `tail` over each chunk of their id
// texts, reads every row with `read` and appends it to the `items` of the parent whose id text
// its `key_column` holds; rows keep the order the query yields. A parent without rows keeps an
// empty list. The first failing row ends the call.
template <class Cols, class Parent, class Items, class Read>
SqlResult<void> attach_child_rows(Connection& c, std::vector<Parent>& parents, Items Parent::*items,
                                  std::string_view head, std::string_view tail, std::string_view key_column,
                                  Read&& read) {
    using Child = typename Items::value_type;
    std::unordered_map<std::string, std::vector<Child>> groups;
    groups.reserve(parents.size());
    for (std::size_t start = 0; start < parents.size(); start += kChildRowChunk) {
        const std::size_t n = std::min(kChildRowChunk, parents.size() - start);
        SqlParams ids;
        ids.reserve(n);
        for (std::size_t i = start; i < start + n; ++i) ids.emplace_back(parents[i].id.to_string());
        auto st = c.prepare_bound(std::string(head) + sql_placeholders(n) + std::string(tail), ids);
        if (!st) return std::unexpected(std::move(st.error()));
        const Cols cols{ColumnLookup(*st)};
        const int key_index = ColumnLookup(*st).find(key_column);
        for (;;) {
            auto has_row = st->step();
            if (!has_row) return std::unexpected(std::move(has_row.error()));
            if (!*has_row) break;
            auto key = text_at(*st, key_index, key_column);
            if (!key) return std::unexpected(std::move(key.error()));
            auto child = read(std::as_const(*st), cols);
            if (!child) return std::unexpected(std::move(child.error()));
            groups[std::move(*key)].push_back(std::move(*child));
        }
    }
    for (Parent& p : parents) {
        auto found = groups.find(p.id.to_string());
        if (found != groups.end()) p.*items = std::move(found->second);
    }
    return {};
}

}  // namespace velmora::db
