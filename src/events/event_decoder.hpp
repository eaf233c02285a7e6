// Reading a `CommerceEvent` back from its JSON form: the object form the writer produces (with
// "type" anywhere among the members, members in any order, unknown members skipped) and the
// array form (the tag first, then the fields in order). Not the writer (events/commerce_event.hpp)
// and not the store that keeps the texts (events/event_store.hpp).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "events/commerce_event.hpp"

namespace velmora::events {

// Decodes one whole JSON text holding one event. Faults met while the text is read (syntax, the
// tag, nesting past 127 levels, text after the event) carry their position; faults of the
// variant's fields (missing, repeated, ill-kinded, wrong element counts) carry none.
std::expected<CommerceEvent, core::json::Error> deserialize_commerce_event(std::string_view json);

// Builds the variant `kind` from the rest of an event once its tag is known: the members other
// than "type" (object form) or the elements after the tag (array form). Errors carry no position.
std::expected<CommerceEvent, core::json::Error> decode_variant_fields(
    EventKind kind, const core::json::Value& rest);

// `deserialize_commerce_event` in the shape the event store takes: the error in its shown form.
std::expected<CommerceEvent, std::string> decode_stored_event(std::string_view json);

}  // namespace velmora::events
