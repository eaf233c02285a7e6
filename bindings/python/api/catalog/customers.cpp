// The Python classes of customers: `Customers` with its five methods and the data class
// `Customer`, declared over the shared frame. Not the storage (db/repos/catalog/customers) nor the
// input checks, which the methods call.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/catalog/customer.hpp"
#include "db/backend.hpp"
#include "db/repos/catalog/customers.hpp"
#include "events/commerce_event.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Carries customer calls from Python to the storage and back. A method takes the shared `Facade`,
// prepares its arguments, asks the repository behind `f.backend().customers()`, and turns each
// `core::Customer` it gets into a `CustomerData`, where id, status and times are plain text. A
// failure leaves through the `Outcome` and skips the steps after it. The class definitions at the
// end bind these functions and fields to their Python names.
struct CustomerData {
    std::string id;
    std::string email;
    std::string first_name;
    std::string last_name;
    // Empty when the customer has no phone, which is not the same as an empty text.
    std::optional<std::string> phone;
    std::string status;
    bool accepts_marketing = false;
    // RFC 3339 text, so Python code that wants to calculate with the time has to parse it first.
    std::string created_at;
    std::string updated_at;
    // Links the struct to its Python class. The function is defined further down, which is fine
    // because it is already declared in the class list header.
    static const ClassDef& py_class() { return customer_class(); }
};

// Tags, metadata, the verification flag and the default addresses are not shown to Python.
CustomerData customer_to_py(core::Customer c) {
    // The customer arrives by value so that its strings can be moved out instead of copied.
    // Designated initialisers must follow the order in which `CustomerData` declares its fields,
    // so a new field needs the same place in both.
    return CustomerData{.id = uuid_text(c.id),
                        .email = std::move(c.email),
                        .first_name = std::move(c.first_name),
                        .last_name = std::move(c.last_name),
                        .phone = std::move(c.phone),
                        .status = std::string(core::customer_status_text(c.status)),
                        .accepts_marketing = c.accepts_marketing,
                        .created_at = timestamp_to_rfc3339_text(c.created_at),
                        .updated_at = timestamp_to_rfc3339_text(c.updated_at)};
}

// As stored, untrimmed: an empty last name leaves a trailing blank.
std::string full_name(const CustomerData& c) {
    // An empty first name leaves a leading blank in the same way: "" and "Lee" give " Lee".
    return c.first_name + " " + c.last_name;
}

// Joins the name with the same expression as `full_name`, so a change to one belongs in the other
// too. Values go between the quotes without escaping, which makes the text something to read, not
// to parse back.
std::string customer_repr(const CustomerData& c) {
    return "Customer(id='" + c.id + "', email='" + c.email + "', name='" + c.first_name + " " + c.last_name + "')";
}

// Works in a fixed order: check, store, count, announce, convert.
Outcome<CustomerData> create(Facade& f, std::string email, std::string first_name, std::string last_name,
                             std::optional<std::string> phone, std::optional<bool> accepts_marketing) {
    // Has to run before the storage call, since that call moves the strings out of the parameters
    // and would leave nothing to check.
    VELMORA_PY_CHECK(core::check_new_customer_fields(email, first_name, last_name, phone));
    // The opt-in is handed on as an optional, so an omitted value and an explicit False reach the
    // repository as different inputs.
    VELMORA_PY_TRY(core::Customer customer, f.backend().customers()->create(core::CreateCustomer{
                                                .email = std::move(email),
                                                .first_name = std::move(first_name),
                                                .last_name = std::move(last_name),
                                                .phone = std::move(phone),
                                                .accepts_marketing = accepts_marketing,
                                            }));
    // Reached only after the storage has accepted the customer; a refused one is neither counted
    // nor announced.
    f.metrics().count(f.metrics().customers_created);
    // Reads from `customer`, so it must come before the `std::move` in the return. The timestamp
    // is the stored creation time, not a new clock reading, so event and record agree.
    events::emit_event(f.events(), events::CustomerCreated{
                                       .customer_id = customer.id,
                                       .email = customer.email,
                                       .timestamp = customer.created_at,
                                   });
    return customer_to_py(std::move(customer));
}

// Has three results: an id that does not parse is an error, an unknown id is a success without a
// value, and a hit is the converted customer.
Outcome<std::optional<CustomerData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid uuid, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Customer> found, f.backend().customers()->get(uuid));
    // Not found is no failure: the `Outcome` succeeds and holds an empty optional, the None of the
    // doc text.
    if (!found) return std::optional<CustomerData>();
    return std::optional<CustomerData>(customer_to_py(std::move(*found)));
}

// The address goes to the repository just as it was given. Nothing is trimmed, lower-cased or
// checked here, so how letter case matters is decided by the repository's lookup.
Outcome<std::optional<CustomerData>> get_by_email(Facade& f, std::string email) {
    VELMORA_PY_TRY(std::optional<core::Customer> found, f.backend().customers()->get_by_email(email));
    if (!found) return std::optional<CustomerData>();
    return std::optional<CustomerData>(customer_to_py(std::move(*found)));
}

Outcome<std::vector<CustomerData>> list(Facade& f) {
    // The filter is default-made and the method takes no arguments, so Python callers cannot
    // narrow the result.
    VELMORA_PY_TRY(std::vector<core::Customer> found, f.backend().customers()->list(core::CustomerFilter{}));
    std::vector<CustomerData> out;
    out.reserve(found.size());
    // Bound by non-const reference, because `std::move` on a const element would copy the strings.
    for (auto& c : found) out.push_back(customer_to_py(std::move(c)));
    return out;
}

Outcome<std::uint32_t> count(Facade& f) {
    // Uses the same default filter as `list`. If one of them changes, change the other, or the
    // count and the list will describe different sets.
    VELMORA_PY_TRY(std::uint64_t n, f.backend().customers()->count(core::CustomerFilter{}));
    return static_cast<std::uint32_t>(n);
}

}  // namespace

// Binds the functions above to Python names. The names in `.params` stand in the order of the C++
// parameters after `Facade& f`, so a new parameter has to be added at the same place in both. Each
// `.error` text ends in a colon and a blank, ready for the cause to follow.
const ClassDef& customers_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("Customers", "Customer management operations.")
            .method<&create>({.name = "create",
                              .params = {"email", "first_name", "last_name", "phone=None", "accepts_marketing=None"},
                              .error = "Failed to create customer: ",
                              .doc = "Create a new customer.\n"
                                     "\n"
                                     "Args:\n"
                                     "    email: Customer email address (required)\n"
                                     "    first_name: First name (required)\n"
                                     "    last_name: Last name (required)\n"
                                     "    phone: Phone number (optional)\n"
                                     "    accepts_marketing: Marketing opt-in (optional, default False)\n"
                                     "\n"
                                     "Returns:\n"
                                     "    Customer: The created customer"})
            .method<&get>({.name = "get",
                           .params = {"id"},
                           .error = "Failed to get customer: ",
                           .doc = "Get a customer by ID.\n"
                                  "\n"
                                  "Args:\n"
                                  "    id: Customer UUID\n"
                                  "\n"
                                  "Returns:\n"
                                  "    Customer or None if not found"})
            .method<&get_by_email>({.name = "get_by_email",
                                    .params = {"email"},
                                    .error = "Failed to get customer: ",
                                    .doc = "Get a customer by email.\n"
                                           "\n"
                                           "Args:\n"
                                           "    email: Customer email address\n"
                                           "\n"
                                           "Returns:\n"
                                           "    Customer or None if not found"})
            .method<&list>({.name = "list",
                            .error = "Failed to list customers: ",
                            .doc = "List all customers.\n"
                                   "\n"
                                   "Returns:\n"
                                   "    List[Customer]: All customers"})
            .method<&count>({.name = "count",
                             .error = "Failed to count customers: ",
                             .doc = "Count customers.\n"
                                    "\n"
                                    "Returns:\n"
                                    "    int: Number of customers"})
            .build();
    return def;
}

// Fields are bound by member pointer, so renaming a struct member does not change the Python name,
// which is the string. `full_name` has no member behind it: it is bound to a function that joins
// the two stored parts.
const ClassDef& customer_class() {
    static const ClassDef def = ClassBuilder<CustomerData>("Customer", "Customer data returned from operations.")
                                    .field<&CustomerData::id>("id")
                                    .field<&CustomerData::email>("email")
                                    .field<&CustomerData::first_name>("first_name")
                                    .field<&CustomerData::last_name>("last_name")
                                    .field<&CustomerData::phone>("phone")
                                    .field<&CustomerData::status>("status")
                                    .field<&CustomerData::accepts_marketing>("accepts_marketing")
                                    .field<&CustomerData::created_at>("created_at")
                                    .field<&CustomerData::updated_at>("updated_at")
                                    .computed<&full_name>("full_name")
                                    .repr<&customer_repr>()
                                    .build();
    return def;
}

}  // namespace velmora::py::api
