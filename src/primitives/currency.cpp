// The currency code parser and the texts of its errors.
#include "primitives/currency.hpp"

#include <ostream>

namespace velmora::primitives {

std::string CurrencyCodeError::message() const {
    if (kind == Kind::InvalidLength)
        return "currency code must be exactly 3 characters, got " + std::to_string(length);
    return "currency code must contain only ASCII letters";
}

std::string CurrencyCodeError::debug_string() const {
    if (kind == Kind::InvalidLength) return "InvalidLength(" + std::to_string(length) + ")";
    return "InvalidCharacters";
}

std::expected<CurrencyCode, CurrencyCodeError> parse_currency_code(std::string_view text) {
    // Bytes, not characters: three euro signs are 9 bytes and fail on length.
    if (text.size() != 3) return std::unexpected(CurrencyCodeError::invalid_length(text.size()));
    char out[3];
    for (std::size_t i = 0; i < 3; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') return std::unexpected(CurrencyCodeError::invalid_characters());
        out[i] = c;
    }
    return CurrencyCode(out[0], out[1], out[2]);
}

std::ostream& operator<<(std::ostream& os, const CurrencyCode& code) {
    // Written unformatted so that a stream's width never pads the code.
    return os.write(code.as_str().data(), static_cast<std::streamsize>(code.as_str().size()));
}

std::ostream& operator<<(std::ostream& os, const CurrencyCodeError& error) { return os << error.message(); }

}  // namespace velmora::primitives
