// The shared form of the document numbers that carry their creation time: a prefix, the UTC
// time to the millisecond and a random suffix. Not the numbers of other forms (shipments), nor
// any uniqueness guarantee, which the tables' constraints give.
#pragma once

#include <string>
#include <string_view>

namespace velmora::core {

// `prefix` + the UTC time as "%Y%m%d%H%M%S%3f" + "-" + the first 8 lower-case hex digits of a
// fresh random UUID ("INV-20250314092653123-1a2b3c4d" for the prefix "INV-").
std::string timestamped_document_number(std::string_view prefix);

}  // namespace velmora::core
