// The input validation rules declared in validation.hpp. The checks of each
// rule run in a fixed order and the first failing one decides the message, so
// the order of the statements below is part of the behaviour.
#include "core/validation.hpp"

#include "core/unicode.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

namespace {

// Copies the message into the error, so a view of a temporary string, as `validate_at_most`
// passes, need not outlive the call.
std::unexpected<CommerceError> fail(std::string_view message) {
    return std::unexpected(CommerceError::validation(std::string(message)));
}

// Unlike `fail`, this carries the field name separately from the message, as an invalid-input
// error.
std::unexpected<CommerceError> negative(std::string_view field) {
    return std::unexpected(CommerceError::invalid_input(std::string(field), "cannot be negative"));
}

// Plain range comparisons do not depend on the locale, and bytes of multi-byte characters match
// none of them.
bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Tests single characters only. The dot is accepted here; where it may stand is checked in
// `validate_email`.
bool is_email_local_char(char c) {
    if (is_ascii_alnum(c)) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
        case '.': case '/': case '=': case '?': case '^': case '_': case '`': case '{': case '|':
        case '}': case '~':
            return true;
        default:
            return false;
    }
}

// Every code point of `text` satisfies `ok`.
template <class Pred>
bool all_code_points(std::string_view text, Pred ok) {
    // Empty text passes, so callers reject it beforehand. An ill-formed byte reaches the predicate
    // as U+FFFD, which then decides about it.
    Utf8Cursor cur(text);
    char32_t cp;
    while (cur.next(cp)) {
        if (!ok(cp)) return false;
    }
    return true;
}

// Walks the domain from dot to dot; for "mail.example.com" the labels start at 0, 5 and 13. The
// caller has already made sure the text is ASCII, so the 63-byte limit is also a character limit.
Result<void> validate_email_domain_labels(std::string_view domain) {
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = domain.find('.', start);
        std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Must precede the hyphen test, since `front` and `back` are undefined on an empty view.
        if (label.empty()) return fail("Email domain cannot contain empty labels");
        if (label.size() > 63) return fail("Email domain labels cannot exceed 63 characters");
        if (label.front() == '-' || label.back() == '-') {
            return fail("Email domain labels cannot start or end with a hyphen");
        }
        for (char c : label) {
            if (!is_ascii_alnum(c) && c != '-') return fail("Email domain contains unsupported characters");
        }
        // No further dot means the label just checked was the last one.
        if (dot == std::string_view::npos) return {};
        start = dot + 1;
    }
}

}  // namespace

Result<void> validate_required_text(std::string_view field, std::string_view value, std::uint64_t max_length) {
    // Trimming serves the checks only: surrounding blanks neither count towards the limit nor make
    // a value non-empty, and the caller's value keeps them.
    std::string_view t = trim(value);
    if (t.empty()) return std::unexpected(CommerceError::invalid_input(std::string(field), "cannot be empty"));
    // Counts code points, not bytes, so "é" written as one code point counts once although it
    // takes two bytes.
    if (count_code_points(t) > max_length) {
        return std::unexpected(CommerceError::invalid_input(
            std::string(field), "cannot exceed " + std::to_string(max_length) + " characters"));
    }
    return {};
}

Result<void> validate_email(std::string_view value) {
    std::string_view email = trim(value);
    if (email.empty()) return fail("Email cannot be empty");
    // Measured in bytes and before the ASCII test, so 130 two-byte letters (260 bytes) get the
    // length message, not the one about ASCII.
    if (email.size() > 254) return fail("Email cannot exceed 254 characters");
    // The ends are already trimmed, so this finds inner white space. A tab inside the address is
    // reported here, before the control character test could claim it.
    if (contains_white_space(email)) return fail("Email cannot contain whitespace");
    // Covers U+0000 to U+001F and U+007F to U+009F. It has to run before the ASCII test, because
    // the code points from U+0080 are encoded with bytes of 0x80 and above and would get that
    // message instead.
    if (!all_code_points(email, [](char32_t cp) { return !(cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)); })) {
        return fail("Email cannot contain control characters");
    }
    // The loop variable is unsigned because plain `char` may be signed, in which case no byte
    // would ever compare as 0x80 or more. Ill-formed UTF-8 that got through the previous test as
    // U+FFFD is refused here.
    for (unsigned char c : email) {
        if (c >= 0x80) return fail("Email must use ASCII or punycode characters");
    }
    // Pure ASCII from here on: bytes are characters.
    std::size_t at = email.find('@');
    // The second search starts just after the first hit, so "a@b@c" fails as surely as a text
    // without the sign.
    if (at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) {
        return fail("Email must contain exactly one @ symbol");
    }
    std::string_view local = email.substr(0, at);
    std::string_view domain = email.substr(at + 1);
    // Both emptiness checks must stay ahead of the `front` and `back` calls on these views below.
    if (local.empty()) return fail("Email local part (before @) cannot be empty");
    if (domain.empty()) return fail("Email domain (after @) cannot be empty");
    if (local.size() > 64) return fail("Email local part cannot exceed 64 characters");
    if (local.front() == '.' || local.back() == '.') return fail("Email local part cannot start or end with a dot");
    if (local.find("..") != std::string_view::npos) return fail("Email local part cannot contain consecutive dots");
    for (char c : local) {
        if (!is_email_local_char(c)) return fail("Email local part contains unsupported characters");
    }
    // The dot rules for the whole domain come before the label walk, so a misplaced dot gets its
    // own message instead of the general one about empty labels.
    if (domain.find('.') == std::string_view::npos) return fail("Email domain must contain at least one dot");
    if (domain.front() == '.' || domain.back() == '.') return fail("Email domain cannot start or end with a dot");
    if (domain.find("..") != std::string_view::npos) return fail("Email domain cannot contain consecutive dots");
    return validate_email_domain_labels(domain);
}

Result<void> validate_sku(std::string_view value) {
    std::string_view sku = trim(value);
    if (sku.empty()) return fail("SKU cannot be empty");
    // Counted in code points, because letters and digits of every script are allowed below, not
    // just ASCII ones.
    if (count_code_points(sku) > 100) return fail("SKU cannot exceed 100 characters");
    if (!all_code_points(sku, [](char32_t cp) { return is_alphanumeric(cp) || cp == U'-' || cp == U'_'; })) {
        return fail("SKU can only contain alphanumeric characters, hyphens, and underscores");
    }
    return {};
}

Result<void> validate_phone(std::string_view value) {
    std::string_view phone = trim(value);
    if (phone.empty()) return fail("Phone number cannot be empty");
    // Only digits count towards the limits of 7 and 15; punctuation and blanks are free. "+1 (555)
    // 123-4567" has 11 digits and passes.
    std::size_t digits = 0;
    for (char c : phone) {
        if (is_ascii_digit(c)) {
            ++digits;
        } else if (c != ' ' && c != '(' && c != ')' && c != '+' && c != '-') {
            return fail("Phone number contains invalid characters");
        }
    }
    if (digits < 7) return fail("Phone number must have at least 7 digits");
    if (digits > 15) return fail("Phone number cannot exceed 15 digits");
    return {};
}

Result<void> validate_currency_code(std::string_view value) {
    // Counts bytes of the untrimmed value, so " USD" fails here with four. The three-byte "€" gets
    // past this test and is refused by the letter test.
    if (value.size() != 3) return fail("Currency code must be exactly 3 characters");
    for (char c : value) {
        if (c < 'A' || c > 'Z') return fail("Currency code must be uppercase letters only");
    }
    return {};
}

Result<void> validate_postal_code(std::string_view value) {
    std::string_view code = trim(value);
    if (code.empty()) return fail("Postal code cannot be empty");
    // Inner blanks and hyphens count as characters: "K1A 0B1" has 7, within the range of 3 to 10.
    std::size_t n = count_code_points(code);
    if (n < 3) return fail("Postal code must be at least 3 characters");
    if (n > 10) return fail("Postal code cannot exceed 10 characters");
    if (!all_code_points(code, [](char32_t cp) { return is_alphanumeric(cp) || cp == U' ' || cp == U'-'; })) {
        return fail("Postal code contains invalid characters");
    }
    return {};
}

Result<void> validate_price(const primitives::Decimal& amount) {
    if (amount.is_negative()) return fail("Price cannot be negative");
    return {};
}

Result<void> validate_not_negative(std::string_view field, const primitives::Decimal& value) {
    if (value.is_negative()) return negative(field);
    return {};
}

Result<void> validate_not_negative(std::string_view field, const std::optional<primitives::Decimal>& value) {
    // The dereferenced value selects the `Decimal` overload, so this does not call itself.
    return value ? validate_not_negative(field, *value) : Result<void>{};
}

Result<void> validate_not_negative(std::string_view field, const std::optional<std::int32_t>& value) {
    if (value && *value < 0) return negative(field);
    return {};
}

Result<void> validate_factor(std::string_view field, const primitives::Decimal& value) {
    // The sign is tested first, so -2 reports "cannot be negative" and only zero is left for "must
    // be positive".
    if (auto ok = validate_not_negative(field, value); !ok) return ok;
    if (value.is_zero()) return std::unexpected(CommerceError::invalid_input(std::string(field), "must be positive"));
    return {};
}

Result<void> validate_at_most(std::string_view field, std::int64_t value, std::int64_t largest) {
    // The limit itself passes: with `largest` at 1000, 1000 succeeds and 1001 fails. Only the
    // upper bound is checked, so a negative value passes.
    if (value <= largest) return {};
    return fail(std::string(field) + " must not exceed " + std::to_string(largest));
}

Result<void> first_field_error(std::vector<FieldError> errors) {
    if (errors.empty()) return {};
    // `errors` was taken by value, so moving the strings out of its first element changes only
    // this function's own list. The order in which the caller collected the errors decides which
    // one is reported.
    FieldError& first = errors.front();
    return std::unexpected(CommerceError::invalid_input(std::move(first.field), std::move(first.message)));
}

// Builds the text only; the caller decides what kind of error carries it.
std::string counter_past_range_text(std::string_view counter, std::uint64_t largest) {
    return std::string(counter) + " cannot be raised past " + std::to_string(largest);
}

namespace {
// Both readers below stop at the first NUL: SQLite's LIKE and the system's path calls.
std::optional<std::string> nul_character_fault(std::string_view argument, std::string_view text) {
    // The view knows its length, so the search sees a NUL anywhere in it, also at the end. An
    // empty result means there is no fault.
    if (text.find('\0') == std::string_view::npos) return std::nullopt;
    std::string m(argument);
    m.append(" cannot contain a NUL character");
    return m;
}
}  // namespace

// Returns the message rather than an error, which leaves the kind of failure to the caller;
// `path_text_fault` does the same through the shared helper.
std::optional<std::string> search_text_fault(std::string_view argument, std::string_view text) {
    return nul_character_fault(argument, text);
}

std::optional<std::string> path_text_fault(std::string_view argument, std::string_view text) {
    return nul_character_fault(argument, text);
}

}  // namespace velmora::core
