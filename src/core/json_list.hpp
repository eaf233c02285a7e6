// Reading a stored JSON list of records straight from its text: the array frame that the strict
// readers of stored lists share (segment rules, custom field definitions), each element read by
// the caller. Not the reader itself (core/json) nor any record's own rules.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace velmora::core::json {

// One whole text that is an array, each element read by `element(reader)` (a Result<T>); only
// white space may follow the array. A value of another kind is the invalid-type error naming
// `expected`; the first failure ends the reading.
template <class T, class F>
Result<std::vector<T>> read_array_document(std::string_view text, std::string_view expected, F&& element) {
    Reader r(text);
    std::vector<T> out;
    if (auto s = r.begin_array(expected); !s) return std::unexpected(std::move(s.error()));
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        Result<T> item = element(r);
        if (!item) return std::unexpected(std::move(item.error()));
        out.push_back(std::move(*item));
    }
    if (auto s = r.end_array(); !s) return std::unexpected(std::move(s.error()));
    if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
    return out;
}

}  // namespace velmora::core::json
