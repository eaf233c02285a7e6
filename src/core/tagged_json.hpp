// Reading a stored tagged value: one JSON object whose tag member may stand anywhere among its
// members, or an array whose first element is the tag and whose further elements are the
// variant's data in order. Not a general record reader (json.hpp's read_struct), which needs the
// tag before the data.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace velmora::core {

struct TaggedJson {
    std::size_t tag = 0;  // index of the tag text in the accepted list
    json::Value value;    // the whole object or array

    // The data members `names` in order: in the object form each required once ("missing
    // field", "duplicate field"), other members ignored; in the array form the elements after
    // the tag, too few being "invalid length n, expected <array_expected>".
    json::Result<std::vector<const json::Value*>> fields(std::span<const std::string_view> names,
                                                        std::string_view array_expected) const;
};

// The whole text must be one value (white space around it allowed, "trailing characters"
// otherwise). Another kind than object or array is the invalid type naming `expected`; the tag
// must be a string ("variant identifier") equal to one of `tags`, case included.
json::Result<TaggedJson> read_tagged_json(std::string_view text, std::string_view tag_key,
                                          std::span<const std::string_view> tags, std::string_view expected);

}  // namespace velmora::core
