// The tagged-value reader over a parsed JSON value.
#include "core/tagged_json.hpp"

#include <string>

namespace velmora::core {

namespace {

// The match is exact, case included, and the index returned is what ends up in TaggedJson::tag, so
// callers depend on the order of `tags`.
json::Result<std::size_t> tag_index(const json::Value& v, std::span<const std::string_view> tags) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(json::describe(v), "variant identifier"));
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (tags[i] == v.as_string()) return i;
    }
    return std::unexpected(json::unknown_variant(v.as_string(), tags));
}

// The one member named `key`: absent is "missing field", a repeat "duplicate field".
json::Result<const json::Value*> single_member(const json::Object& members, std::string_view key) {
    // The scan goes on after the first match, since only a full pass can notice a repeat. The
    // pointer returned refers into `members` and lasts no longer than they do.
    const json::Value* found = nullptr;
    for (const json::Member& m : members) {
        if (m.key != key) continue;
        if (found) return std::unexpected(json::duplicate_field(key));
        found = &m.value;
    }
    if (!found) return std::unexpected(json::missing_field(key));
    return found;
}

}  // namespace

json::Result<std::vector<const json::Value*>> TaggedJson::fields(std::span<const std::string_view> names,
                                                                std::string_view array_expected) const {
    // These point into this object's own `value`: they are good only while the TaggedJson lives
    // and its value is left unchanged.
    std::vector<const json::Value*> out;
    out.reserve(names.size());
    if (value.is_array()) {
        const json::Array& items = value.as_array();
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Element 0 is the tag, so name i sits at i + 1. With two names and an array of two
            // elements, i = 1 finds 2 >= 2 and reports length 1, the count of data elements
            // present. Further elements than the names need are ignored.
            if (i + 1 >= items.size()) return std::unexpected(json::invalid_length(i, array_expected));
            out.push_back(&items[i + 1]);
        }
        return out;
    }
    for (std::string_view name : names) {
        auto m = single_member(value.as_object(), name);
        if (!m) return std::unexpected(std::move(m.error()));
        out.push_back(*m);
    }
    return out;
}

json::Result<TaggedJson> read_tagged_json(std::string_view text, std::string_view tag_key,
                                          std::span<const std::string_view> tags, std::string_view expected) {
    auto parsed = json::parse(text, json::Keys::keep);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // Moved into its final place before the tag is looked up, so that `tag` points into the value
    // being returned.
    TaggedJson out{.value = std::move(*parsed)};
    const json::Value* tag = nullptr;
    if (out.value.is_object()) {
        auto m = single_member(out.value.as_object(), tag_key);
        if (!m) return std::unexpected(std::move(m.error()));
        tag = *m;
    } else if (out.value.is_array()) {
        // An empty array has no first element to read, and is reported as a missing tag.
        if (out.value.as_array().empty()) return std::unexpected(json::missing_field(tag_key));
        tag = &out.value.as_array().front();
    } else {
        return std::unexpected(json::invalid_type(json::describe(out.value), expected));
    }
    auto index = tag_index(*tag, tags);
    if (!index) return std::unexpected(std::move(index.error()));
    out.tag = *index;
    return out;
}

}  // namespace velmora::core
