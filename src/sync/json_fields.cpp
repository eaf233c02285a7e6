// The shared value readers and writers of the sync records.
#include "sync/json_fields.hpp"

namespace velmora::sync::json_fields {

// Reads and writes the single values from which the sync records are built. Each reader asks the
// JSON reader for a raw value, passes its error on unchanged, and assigns out only once the value
// is fully converted. Text that is a valid string but no valid UUID or time gets its error through
// r.error, so that it carries a position like the reader's own errors. The optional forms delegate
// to the plain ones after dealing with null.
json::Status read_uuid(json::Reader& r, core::Uuid& out) {
  auto text = r.read_string("a formatted UUID string");
  if (!text) return std::unexpected(std::move(text.error()));
  auto id = core::Uuid::parse(*text);
  if (!id) return std::unexpected(r.error(json::custom("UUID parsing failed: " + core::describe_uuid_error(id.error()))));
  out = *id;
  return {};
}

json::Status read_timestamp(json::Reader& r, core::Timestamp& out) {
  auto text = r.read_string(core::kRfc3339Expected);
  if (!text) return std::unexpected(std::move(text.error()));
  auto t = core::parse_rfc3339_relaxed(*text);
  if (!t) return std::unexpected(r.error(json::custom(std::string(core::time_parse_error_message(t.error())))));
  out = *t;
  return {};
}

json::Status read_text(json::Reader& r, std::string& out) { return r.read_string(out, "a string"); }

json::Status read_u64(json::Reader& r, std::uint64_t& out) {
  auto n = r.read_u64();
  if (!n) return std::unexpected(std::move(n.error()));
  out = *n;
  return {};
}

json::Status read_u32(json::Reader& r, std::uint32_t& out) {
  auto n = r.read_u32();
  if (!n) return std::unexpected(std::move(n.error()));
  out = *n;
  return {};
}

json::Status read_bool(json::Reader& r, bool& out) {
  auto b = r.read_bool("a boolean");
  if (!b) return std::unexpected(std::move(b.error()));
  out = *b;
  return {};
}

json::Status read_optional_text(json::Reader& r, std::optional<std::string>& out) {
  return r.read_optional_string(out, "a string");
}

// A failed number returns before out is assigned, so the old value stays; only null clears it.
json::Status read_optional_u64(json::Reader& r, std::optional<std::uint64_t>& out) {
  return read_optional(r, out, [](json::Reader& in, std::uint64_t& v) { return read_u64(in, v); });
}

json::Status read_optional_timestamp(json::Reader& r, std::optional<core::Timestamp>& out) {
  return read_optional(r, out, [](json::Reader& in, core::Timestamp& v) { return read_timestamp(in, v); });
}

// A time read with another offset comes out in UTC, so 12:00+02:00 is written back as 10:00Z.
void write_timestamp(json::Writer& w, core::Timestamp t) {
  w.string(core::format_rfc3339(t, core::UtcOffsetStyle::Z));
}

void write_uuid(json::Writer& w, const core::Uuid& id) { w.string(id.to_string()); }

}  // namespace velmora::sync::json_fields
