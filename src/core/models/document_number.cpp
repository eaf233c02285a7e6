// The document numbers: timestamped, upper-case hex and taken from the id.
#include "core/models/document_number.hpp"

#include <cctype>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

// Builds document numbers by appending to the prefix either the current UTC time and leading
// digits of a new random UUID, or the start of an existing id.
std::string timestamped_document_number(std::string_view prefix) {
    std::string number(prefix);
    number += format_utc(Timestamp::now(), "%Y%m%d%H%M%S%3f");
    number += '-';
    number += Uuid::new_v4().to_simple_string().substr(0, 8);
    return number;
}

std::string upper_hex_document_number(std::string_view prefix, std::string_view pattern, std::size_t digits) {
    std::string number(prefix);
    number += format_utc(Timestamp::now(), pattern);
    number += '-';
    // The simple form has no hyphens, so every character cut from it is a hex digit.
    for (char c : Uuid::new_v4().to_simple_string().substr(0, digits)) {
        number += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return number;
}

std::string document_number_from_id(std::string_view prefix, const Uuid& id) {
    return std::string(prefix) + id.to_string().substr(0, 8);
}

}  // namespace velmora::core
