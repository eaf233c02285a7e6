// Reading the sequencer's JSON answers leniently: members under any of their accepted names,
// in any order, members of other names ignored, a member met twice (under the same or another
// accepted name) a fault, and optionally the array of the members' values by position. Not the
// positioned record reader of the engine's own files (core/json.hpp `read_struct`): an answer
// that breaks these rules is refused as a whole, without saying where.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace velmora::sync::answer {

namespace json = core::json;

// The accepted names of one member, the first its primary name; unused slots stay empty.
struct Member {
  std::array<std::string_view, 4> names{};
};

// The value of each member in `members` order (null pointer when absent), or none when `v` is
// not an object (nor, with `allow_array`, an array of at most as many values) or a member is
// repeated. JSON null is returned as a value: what null means is each member's own rule.
std::optional<std::vector<const json::Value*>> bind(const json::Value& v, std::span<const Member> members,
                                                    bool allow_array);

// Readers of one bound member. `null_absent`: null counts as absent; otherwise it is a fault.
// Each returns false for a value of the wrong kind and leaves `out` absent for an absent one.
bool read_u64(const json::Value* v, std::optional<std::uint64_t>& out, bool null_absent = true);
bool read_text(const json::Value* v, std::optional<std::string>& out, bool null_absent = true);
bool read_bool(const json::Value* v, std::optional<bool>& out, bool null_absent = true);

}  // namespace velmora::sync::answer
