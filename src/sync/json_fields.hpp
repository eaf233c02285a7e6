// The value readers and writers that every sync record shares: UUIDs, UTC timestamps, optional
// values that read null as absent, and embedded JSON values. Not a record of its own; the
// records in event.hpp and records.hpp are built from these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::sync::json_fields {

namespace json = core::json;

// A JSON string holding a UUID in any of its four text forms; "UUID parsing failed: ..." for
// a string in none of them, the wrong-type message naming "a formatted UUID string" otherwise.
json::Status read_uuid(json::Reader& r, core::Uuid& out);
// A JSON string holding an RFC 3339 date and time with any offset, held in UTC; a text that
// does not read fails with the date reader's explanation.
json::Status read_timestamp(json::Reader& r, core::Timestamp& out);

// null reads as absent; any other value through `read`.
template <class T, class F>
json::Status read_optional(json::Reader& r, std::optional<T>& out, F&& read) {
  auto is_null = r.take_null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) {
    out.reset();
    return {};
  }
  T value{};
  if (auto s = read(r, value); !s) return s;
  out = std::move(value);
  return {};
}

json::Status read_text(json::Reader& r, std::string& out);
json::Status read_u64(json::Reader& r, std::uint64_t& out);
json::Status read_u32(json::Reader& r, std::uint32_t& out);
json::Status read_bool(json::Reader& r, bool& out);
json::Status read_optional_text(json::Reader& r, std::optional<std::string>& out);
json::Status read_optional_u64(json::Reader& r, std::optional<std::uint64_t>& out);
json::Status read_optional_timestamp(json::Reader& r, std::optional<core::Timestamp>& out);

// UTC with the letter Z and the fewest fraction digits (none, 3, 6 or 9).
void write_timestamp(json::Writer& w, core::Timestamp t);
void write_uuid(json::Writer& w, const core::Uuid& id);

}  // namespace velmora::sync::json_fields
