// The records, inputs and enumerations of customers and their address books, the text forms
// and parsers of the two enumerations, and the input checks that the Python `Customers.create`
// runs before storage. Not the storage of them (db/repos/catalog/customers) nor their Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

// ---- Enumerations --------------------------------------------------------------------------
// Declaration order is fixed; the text is both the stored and the shown form. The parsers take
// the whole text, ASCII letters compared without regard to case, nothing trimmed.

enum class CustomerStatus : std::uint8_t { Active, Inactive, Suspended, Deleted };

// "active", "inactive", "suspended", "deleted".
std::string_view customer_status_text(CustomerStatus status) noexcept;
std::optional<CustomerStatus> parse_customer_status(std::string_view text) noexcept;

enum class AddressType : std::uint8_t { Shipping, Billing, Both };

// "shipping", "billing", "both".
std::string_view address_type_text(AddressType type) noexcept;
std::optional<AddressType> parse_address_type(std::string_view text) noexcept;

// The type names that stored-value failures quote ("Invalid <type name> for ...").
inline constexpr std::string_view kCustomerStatusTypeName = "velmora_core::models::customer::CustomerStatus";
inline constexpr std::string_view kAddressTypeName = "velmora_core::models::customer::AddressType";

// ---- Customers -----------------------------------------------------------------------------

// One stored customer. The row's version is not part of it: only the version-checked writes
// read it.
struct Customer {
    Uuid id;
    std::string email;  // unique over all customers, deleted ones included
    std::string first_name;
    std::string last_name;
    std::optional<std::string> phone;
    CustomerStatus status = CustomerStatus::Active;
    bool accepts_marketing = false;
    bool email_verified = false;
    std::vector<std::string> tags;
    std::optional<json::Value> metadata;
    std::optional<Uuid> default_shipping_address_id;
    std::optional<Uuid> default_billing_address_id;
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateCustomer {
    std::string email;
    std::string first_name;
    std::string last_name;
    std::optional<std::string> phone;
    std::optional<bool> accepts_marketing;       // absent: false
    std::optional<std::vector<std::string>> tags;  // absent: none
    std::optional<json::Value> metadata;
};

// Absent fields keep their stored values, so a stored phone or metadata cannot be removed here.
struct UpdateCustomer {
    std::optional<std::string> email;
    std::optional<std::string> first_name;
    std::optional<std::string> last_name;
    std::optional<std::string> phone;
    std::optional<CustomerStatus> status;
    std::optional<bool> accepts_marketing;
    std::optional<std::vector<std::string>> tags;
    std::optional<json::Value> metadata;
};

// The position after which the next page of the newest-first listing starts.
struct CustomerCursor {
    std::string created_at;
    std::string id;
};

// Every criterion optional. Without a status the deleted customers are left out.
struct CustomerFilter {
    std::optional<std::string> email;  // contained anywhere, LIKE wildcards unescaped
    std::optional<std::string> tag;    // one tag the customer must carry
    std::optional<CustomerCursor> cursor;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;  // ignored when a cursor is given
    std::optional<bool> accepts_marketing;
    std::optional<CustomerStatus> status;
};

// ---- Addresses -----------------------------------------------------------------------------

struct CustomerAddress {
    Uuid id;
    Uuid customer_id;
    AddressType address_type = AddressType::Both;
    std::string first_name;
    std::string last_name;
    std::optional<std::string> company;
    std::string line1;
    std::optional<std::string> line2;
    std::string city;
    std::optional<std::string> state;
    std::string postal_code;
    std::string country;
    std::optional<std::string> phone;
    bool is_default = false;
    Timestamp created_at;
    Timestamp updated_at;
};

// The input of add_address and update_address; the latter ignores the type and the flag.
struct CreateCustomerAddress {
    Uuid customer_id;
    std::optional<AddressType> address_type;  // absent: both
    std::string first_name;
    std::string last_name;
    std::optional<std::string> company;  // never checked
    std::string line1;
    std::optional<std::string> line2;
    std::string city;
    std::optional<std::string> state;
    std::string postal_code;
    std::string country;
    std::optional<std::string> phone;
    bool is_default = false;
};

// The address rules in their fixed order; the first failure is returned. Texts are checked
// trimmed and stored as given.
Result<void> validate_customer_address(const CreateCustomerAddress& input);

// ---- Checks of the Python create -----------------------------------------------------------

// What `Customers.create` checks before it hands the input to storage, every check run and the
// first failure reported as InvalidInput: an empty trimmed e-mail, an e-mail that
// validate_email refuses (its own message replaced), empty trimmed names, and a given phone
// that is empty trimmed. Storage then applies its own, stricter rules.
Result<void> check_new_customer_fields(std::string_view email, std::string_view first_name,
                                       std::string_view last_name, const std::optional<std::string>& phone);

}  // namespace velmora::core
