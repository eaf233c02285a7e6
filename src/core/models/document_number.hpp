// The shared forms of document numbers: those that carry their creation time (a prefix, the
// UTC time and a random suffix) and those taken from the document's id. Not the numbers of
// other forms (shipments), nor any uniqueness guarantee, which the tables' constraints give.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/uuid.hpp"

namespace velmora::core {

// `prefix` + the UTC time as "%Y%m%d%H%M%S%3f" + "-" + the first 8 lower-case hex digits of a
// fresh random UUID ("INV-20250314092653123-1a2b3c4d" for the prefix "INV-").
std::string timestamped_document_number(std::string_view prefix);

// `prefix` + the UTC time now as `pattern` + "-" + the first `digits` (at most 32) hex digits of
// a fresh random UUID in upper case ("WV-20250314092653-1A2B3C4D" for "WV-", "%Y%m%d%H%M%S", 8).
std::string upper_hex_document_number(std::string_view prefix, std::string_view pattern, std::size_t digits);

// `prefix` + the first eight characters of the id's hyphenated text ("ASN-1a2b3c4d" for "ASN-"):
// the same id always gives the same number.
std::string document_number_from_id(std::string_view prefix, const Uuid& id);

}  // namespace velmora::core
