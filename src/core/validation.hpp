// The input rules every domain applies before storing user input (required
// texts, e-mail, SKU, phone, currency code, postal code, price), and the NUL
// rule of texts that reach a LIKE pattern or a file name, with their fixed
// messages; not parsing or normalising values, which stay as given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"

namespace velmora::primitives {
class Decimal;
}

namespace velmora::core {

// "<counter> cannot be raised past <largest>": a counter (a stored count, a sequence that hands
// out numbers) that stands at the largest value its field holds and is asked to rise once more.
std::string counter_past_range_text(std::string_view counter, std::uint64_t largest);

// One failed check of one input field, as domains collect them in check order.
struct FieldError {
    std::string field;    // "email", "customer.first_name", ...
    std::string message;  // "cannot be empty", ...
};

// Trimmed (Unicode White_Space) value non-empty and at most `max_length`
// Unicode scalar values. Fails with InvalidInput(field, "cannot be empty" |
// "cannot exceed N characters").
Result<void> validate_required_text(std::string_view field, std::string_view value, std::uint64_t max_length);

// The remaining rules fail with ValidationError; the message names the field.
Result<void> validate_email(std::string_view value);
Result<void> validate_sku(std::string_view value);
Result<void> validate_phone(std::string_view value);
// Exactly three upper-case ASCII letters, untrimmed; lower case is refused.
Result<void> validate_currency_code(std::string_view value);
Result<void> validate_postal_code(std::string_view value);
// Zero and above pass.
Result<void> validate_price(const primitives::Decimal& amount);
// An amount or quantity that is meaningless below zero (a charge, a rate, a stock level):
// InvalidInput(field, "cannot be negative"); zero passes.
Result<void> validate_not_negative(std::string_view field, const primitives::Decimal& value);
// The same for an optional value; absent passes.
Result<void> validate_not_negative(std::string_view field, const std::optional<primitives::Decimal>& value);
// The same for a whole number (a count of days) given or left out.
Result<void> validate_not_negative(std::string_view field, const std::optional<std::int32_t>& value);
// A factor that quantities are multiplied and divided by: below zero it turns them around
// (InvalidInput(field, "cannot be negative")), and zero is a division by zero
// (InvalidInput(field, "must be positive")).
Result<void> validate_factor(std::string_view field, const primitives::Decimal& value);

// A count that sizes what a call makes (entries, units, periods) and so the memory and time it
// takes: above `largest`, ValidationError "<field> must not exceed <largest>", before anything
// is made.
Result<void> validate_at_most(std::string_view field, std::int64_t value, std::int64_t largest);

// Success for an empty list, otherwise InvalidInput of the first element only.
Result<void> first_field_error(std::vector<FieldError> errors);

// Whether a caller's text can stand in a LIKE pattern. SQLite reads a pattern only up to its
// first NUL, so a text holding one would match on what precedes it alone, rows that do not hold
// the text among them: for such a text, "<argument> cannot contain a NUL character"; none
// otherwise. The one rule behind db::like_pattern and the refusals of the layers above it.
std::optional<std::string> search_text_fault(std::string_view argument, std::string_view text);

// Whether a caller's text can name a file. The operating system reads a path only up to its
// first NUL, so a text holding one would open, replace or create another file than the one it
// spells (the state file of another runtime, say): for such a text, "<argument> cannot contain a
// NUL character"; none otherwise. The one rule behind every path the engine hands to the system
// from a caller or a configuration, checked before any file is touched.
std::optional<std::string> path_text_fault(std::string_view argument, std::string_view text);

}  // namespace velmora::core
