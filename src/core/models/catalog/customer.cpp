// The text forms and parsers of the customer enumerations, the address rules and the checks of
// the Python customer creation.
#include "core/models/catalog/customer.hpp"

#include <array>

#include "core/models/enum_text.hpp"
#include "core/unicode.hpp"
#include "core/validation.hpp"

namespace velmora::core {

namespace {

// Maps customer statuses and address types to words and back through position-ordered tables, and
// checks input for new customers and addresses. The two checks work differently: the address check
// returns at its first failure, while the customer check gathers its failures in a list and
// reports the first one. In both, the order of the statements decides which error a caller sees.
constexpr std::array<std::string_view, 4> kCustomerStatusTexts{"active", "inactive", "suspended", "deleted"};
constexpr std::array<std::string_view, 3> kAddressTypeTexts{"shipping", "billing", "both"};

}  // namespace

std::string_view customer_status_text(CustomerStatus status) noexcept {
    return enum_text(kCustomerStatusTexts, status);
}

std::optional<CustomerStatus> parse_customer_status(std::string_view text) noexcept {
    return parse_enum_text<CustomerStatus>(kCustomerStatusTexts, text);
}

std::string_view address_type_text(AddressType type) noexcept {
    return enum_text(kAddressTypeTexts, type);
}

std::optional<AddressType> parse_address_type(std::string_view text) noexcept {
    return parse_enum_text<AddressType>(kAddressTypeTexts, text);
}

Result<void> validate_customer_address(const CreateCustomerAddress& input) {
    if (input.customer_id.is_nil()) {
        return std::unexpected(CommerceError::invalid_input("customer_address.customer_id", "cannot be nil"));
    }
    // With a bad first name and a bad city, only the first name is reported, since each failure
    // returns at once.
    if (auto r = validate_required_text("customer_address.first_name", input.first_name, 100); !r) return r;
    if (auto r = validate_required_text("customer_address.last_name", input.last_name, 100); !r) return r;
    if (auto r = validate_required_text("customer_address.line1", input.line1, 255); !r) return r;
    if (auto r = validate_required_text("customer_address.city", input.city, 255); !r) return r;
    if (auto r = validate_postal_code(input.postal_code); !r) return r;
    if (auto r = validate_required_text("customer_address.country", input.country, 64); !r) return r;
    // An absent optional field passes, but a present one meets the same check as a required field,
    // here with a limit of 255.
    if (input.line2) {
        if (auto r = validate_required_text("customer_address.line2", *input.line2, 255); !r) return r;
    }
    if (input.state) {
        if (auto r = validate_required_text("customer_address.state", *input.state, 64); !r) return r;
    }
    if (input.phone) {
        if (auto r = validate_phone(*input.phone); !r) return r;
    }
    return {};
}

Result<void> check_new_customer_fields(std::string_view email, std::string_view first_name,
                                       std::string_view last_name, const std::optional<std::string>& phone) {
    std::vector<FieldError> errors;
    // Pushed before the format check, so that a blank e-mail is reported as empty even if it also
    // fails as malformed.
    if (trim(email).empty()) errors.push_back({"email", "cannot be empty"});
    if (!validate_email(email)) errors.push_back({"email", "must be a valid email address"});
    if (trim(first_name).empty()) errors.push_back({"first_name", "cannot be empty"});
    if (trim(last_name).empty()) errors.push_back({"last_name", "cannot be empty"});
    // No phone passes; a phone of only spaces does not.
    if (phone && trim(*phone).empty()) errors.push_back({"phone", "cannot be empty if provided"});
    // An input that passes every check arrives here with an empty list.
    return first_field_error(std::move(errors));
}

}  // namespace velmora::core
