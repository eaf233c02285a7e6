// Currency codes: the three checked upper-case letters with which records, inputs, JSON
// and columns name a currency. Not the list of known currencies (core::Currency) and not
// the SQL or JSON readers, which call parse_currency_code.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

namespace velmora::primitives {

// The full type name that row-reading errors show for a bad currency column.
inline constexpr std::string_view kCurrencyCodeTypeName = "velmora_primitives::money::CurrencyCode";

// Why a text is not a currency code.
struct CurrencyCodeError {
    enum class Kind : std::uint8_t {
        InvalidLength,      // not exactly 3 bytes; `length` holds the byte count
        InvalidCharacters,  // 3 bytes, but not all ASCII letters
    };
    Kind kind = Kind::InvalidCharacters;
    std::size_t length = 0;

    static CurrencyCodeError invalid_length(std::size_t length) { return {Kind::InvalidLength, length}; }
    static CurrencyCodeError invalid_characters() { return {Kind::InvalidCharacters, 0}; }

    // "currency code must be exactly 3 characters, got 4" or
    // "currency code must contain only ASCII letters".
    std::string message() const;
    // The debugging form: "InvalidLength(4)" or "InvalidCharacters".
    std::string debug_string() const;

    friend bool operator==(const CurrencyCodeError&, const CurrencyCodeError&) = default;
};

class CurrencyCode;
std::expected<CurrencyCode, CurrencyCodeError> parse_currency_code(std::string_view text);

// Three ASCII upper-case letters, always: only parse_currency_code (and `literal`, checked
// while compiling) create one, so reading it back as text cannot fail. There is no
// default value on purpose; a record states its currency.
class CurrencyCode {
public:
    // A code written into the program, such as the default "USD"; a text that is not three
    // upper-case letters does not compile.
    static consteval CurrencyCode literal(const char (&text)[4]) {
        for (int i = 0; i < 3; ++i)
            if (text[i] < 'A' || text[i] > 'Z') throw "currency code literal must be three upper-case letters";
        return CurrencyCode(text[0], text[1], text[2]);
    }

    // The three letters; the view lives as long as this code.
    constexpr std::string_view as_str() const noexcept { return {bytes_.data(), bytes_.size()}; }

    friend constexpr bool operator==(const CurrencyCode&, const CurrencyCode&) = default;
    friend constexpr auto operator<=>(const CurrencyCode&, const CurrencyCode&) = default;

private:
    friend std::expected<CurrencyCode, CurrencyCodeError> parse_currency_code(std::string_view text);
    constexpr CurrencyCode(char a, char b, char c) : bytes_{a, b, c} {}

    std::array<char, 3> bytes_;
};

// The only rule by which outside text becomes a code: exactly 3 bytes, each an ASCII
// letter; lower-case letters are upper-cased ("usd" and "uSd" give "USD"). Nothing is
// trimmed and no list of known codes is consulted ("XYZ" is a code).
std::expected<CurrencyCode, CurrencyCodeError> parse_currency_code(std::string_view text);

// The code's text form ("USD"), as shown to Python, written to JSON and bound into SQL.
// The view points into `code`.
inline std::string_view currency_code_as_str(const CurrencyCode& code) noexcept { return code.as_str(); }

// Writes the three letters only; width and alignment settings are not applied.
std::ostream& operator<<(std::ostream& os, const CurrencyCode& code);
std::ostream& operator<<(std::ostream& os, const CurrencyCodeError& error);

}  // namespace velmora::primitives

template <>
struct std::hash<velmora::primitives::CurrencyCode> {
    std::size_t operator()(const velmora::primitives::CurrencyCode& code) const noexcept {
        return std::hash<std::string_view>{}(code.as_str());
    }
};
