// The postal address record that carts (shipping and billing) and agent-to-agent
// quotes store as a JSON object; not the customer address book, which has its
// own table and record.
#pragma once

#include <optional>
#include <string>

namespace velmora::core {

// Field order is the order of the stored JSON object.
struct CartAddress {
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
    std::optional<std::string> email;

    friend bool operator==(const CartAddress&, const CartAddress&) = default;
};

}  // namespace velmora::core
