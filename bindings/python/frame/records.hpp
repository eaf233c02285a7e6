// Records that a domain call returns, turned into the data values its Python classes wrap, with
// the domain's own conversion: a list keeps its order, an absent record stays absent. Not the
// conversion of one record, which each domain file writes beside its data classes. No Python
// object is touched, so these run under the state lock.
//
// The conversion is passed in because a domain's to_data overloads live in its own file, where
// this header cannot see them; a domain names them once:
//   constexpr auto data_of = [](auto&& r) { return to_data(std::forward<decltype(r)>(r)); };
//   return all_to_data(std::move(rows), data_of);
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::py {

template <class R, class F>
auto all_to_data(std::vector<R> rows, const F& convert) -> std::vector<std::invoke_result_t<const F&, R&&>> {
    std::vector<std::invoke_result_t<const F&, R&&>> out;
    out.reserve(rows.size());
    for (R& r : rows) out.push_back(convert(std::move(r)));
    return out;
}

template <class R, class F>
auto optional_to_data(std::optional<R> row, const F& convert) -> std::optional<std::invoke_result_t<const F&, R&&>> {
    if (!row) return std::nullopt;
    return convert(std::move(*row));
}

}  // namespace velmora::py
