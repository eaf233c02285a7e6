// The Python classes of companies: `Companies` with its eleven methods over companies, their
// shipping addresses and price overrides, and contacts, and the data classes `Company`,
// `CompanyShippingAddress`, `CompanyPriceOverride` and `Contact`, declared over the shared
// frame. Not the storage (db/repos/channels/companies).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/channels/company.hpp"
#include "db/backend.hpp"
#include "db/repos/channels/companies.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Connects Python's company and contact calls to the backend's company store. The functions parse
// their text arguments into core types, check the companies capability, call `companies()` and
// convert the returned records with the `..._to_py` functions into structs that Python can read.
// Contacts share the same capability and store as companies, so there is no separate check for
// them. Argument errors come before the capability check, and a failed step ends the call before
// the store is touched. Function names such as `create` and `list` can recur in other bindings
// because they sit in an unnamed namespace.
constexpr db::BackendCapability kCapability = db::BackendCapability::Companies;

using Texts = std::vector<std::string>;

// A snapshot of a company in plain types. Shipping addresses, price overrides and contacts are not
// part of it; they have list methods of their own, so reading a company does not load them. The
// member order has to match the designated initialisers in `company_to_py`.
struct CompanyData {
    std::string id;
    std::string name;
    // The optional members tell "not recorded" from an empty string: the first reaches Python as
    // None, the second as "".
    std::optional<std::string> reference;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::string currency;
    // Empty means that no terms are set, which is different from 0 days, so test for None and not
    // for a false value in Python.
    std::optional<std::int32_t> payment_terms_days;
    std::string status;
    Texts tags;
    std::string metadata;  // compact JSON text
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return company_class(); }
};

// One shipping address, tied to its company by `company_id`. The plain strings `line1`, `city` and
// `country` hold a value in every row, though it may be an empty text, while the optional parts
// may be absent.
struct CompanyShippingAddressData {
    std::string id;
    std::string company_id;
    std::optional<std::string> label;
    std::optional<std::string> name;
    std::string line1;
    std::optional<std::string> line2;
    std::string city;
    std::optional<std::string> region;
    std::optional<std::string> postal_code;
    std::string country;
    bool is_default = false;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return company_shipping_address_class(); }
};

// One company's price for one product. It has no ID of its own; a row is described by its company
// and product IDs together. The price is text because a binary float cannot hold most decimal
// fractions exactly, 0.1 being one example.
struct CompanyPriceOverrideData {
    std::string company_id;
    std::string product_id;
    std::string price;  // at its stored scale
    // Given beside the price because the price text holds the number alone; the two have to be
    // read together.
    std::string currency;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return company_price_override_class(); }
};

// A person who can belong to several companies, so the link is a list of IDs and not a single
// `company_id`. The initial values of the two flags are placeholders that `contact_to_py`
// overwrites from the record.
struct ContactData {
    std::string id;
    std::string first_name;
    std::optional<std::string> last_name;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> title;
    // UUID texts in the order of the core record; an empty list when the contact has no company.
    Texts company_ids;
    bool portal_enabled = false;
    bool is_active = true;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return contact_class(); }
};

// Takes the company by value and moves its strings and tags out, so callers give up their copy.
// Currency and status are put into new strings that the result owns. `payment_terms_days` is
// copied as an optional, so an unset value stays unset and does not become 0.
CompanyData company_to_py(core::Company c) {
    return CompanyData{.id = uuid_text(c.id),
                       .name = std::move(c.name),
                       .reference = std::move(c.reference),
                       .email = std::move(c.email),
                       .phone = std::move(c.phone),
                       .currency = std::string(c.currency.as_str()),
                       .payment_terms_days = c.payment_terms_days,
                       .status = std::string(core::company_status_text(c.status)),
                       .tags = std::move(c.tags),
                       .metadata = json_to_text(c.metadata),
                       .created_at = timestamp_to_rfc3339_text(c.created_at),
                       .updated_at = timestamp_to_rfc3339_text(c.updated_at)};
}

// Has a name of its own instead of being an overload, as do the other converters here, so it can
// be handed to `convert_each` directly without a lambda.
CompanyShippingAddressData address_to_py(core::CompanyShippingAddress a) {
    return CompanyShippingAddressData{.id = uuid_text(a.id),
                                      .company_id = uuid_text(a.company_id),
                                      .label = std::move(a.label),
                                      .name = std::move(a.name),
                                      .line1 = std::move(a.line1),
                                      .line2 = std::move(a.line2),
                                      .city = std::move(a.city),
                                      .region = std::move(a.region),
                                      .postal_code = std::move(a.postal_code),
                                      .country = std::move(a.country),
                                      .is_default = a.is_default,
                                      .created_at = timestamp_to_rfc3339_text(a.created_at),
                                      .updated_at = timestamp_to_rfc3339_text(a.updated_at)};
}

// The price goes through `decimal_text` straight from the stored decimal, without a step through a
// floating-point type, so no rounding is brought in on the way to Python.
CompanyPriceOverrideData override_to_py(core::CompanyPriceOverride o) {
    return CompanyPriceOverrideData{.company_id = uuid_text(o.company_id),
                                    .product_id = uuid_text(o.product_id),
                                    .price = decimal_text(o.price),
                                    .currency = std::string(o.currency.as_str()),
                                    .created_at = timestamp_to_rfc3339_text(o.created_at),
                                    .updated_at = timestamp_to_rfc3339_text(o.updated_at)};
}

// Works in two steps because `company_ids` changes its element type from UUID to text and cannot
// simply be moved. The initialiser skips that member, which starts empty, and the loop then fills
// it.
ContactData contact_to_py(core::Contact c) {
    ContactData d{.id = uuid_text(c.id),
                  .first_name = std::move(c.first_name),
                  .last_name = std::move(c.last_name),
                  .email = std::move(c.email),
                  .phone = std::move(c.phone),
                  .title = std::move(c.title),
                  .portal_enabled = c.portal_enabled,
                  .is_active = c.is_active,
                  .created_at = timestamp_to_rfc3339_text(c.created_at),
                  .updated_at = timestamp_to_rfc3339_text(c.updated_at)};
    // The final size is known, so one allocation is enough; for a contact without companies the
    // loop does nothing.
    d.company_ids.reserve(c.company_ids.size());
    for (const core::Uuid& id : c.company_ids) d.company_ids.push_back(uuid_text(id));
    return d;
}

// "Invalid company status: " and the caller's text in its own case.
Outcome<std::optional<core::CompanyStatus>> status_arg(const std::optional<std::string>& text) {
    // None succeeds with an empty optional, so callers can tell "not given" from a bad value:
    // `update` then leaves the status out of the change and `list` leaves the filter unset.
    if (!text) return std::optional<core::CompanyStatus>();
    auto status = core::parse_company_status(*text);
    if (!status) return raise_value_error("Invalid company status: " + *text);
    return std::optional<core::CompanyStatus>(*status);
}

// Turns optional JSON text into an optional JSON value. None gives an empty optional without
// parsing, while an empty string is still handed to the parser. No key order is asked for, unlike
// in the channels binding, so the default of `parse_json_arg` applies.
Outcome<std::optional<core::json::Value>> metadata_arg(const std::optional<std::string>& text) {
    if (!text) return std::optional<core::json::Value>();
    VELMORA_PY_TRY(core::json::Value value, parse_json_arg("metadata", *text));
    return std::optional<core::json::Value>(std::move(value));
}

// Answers with a bool and raises nothing for a missing capability, so it can be called first to
// decide whether the other methods are worth trying.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// Builds the input in two parts: values that need no parsing are moved in at once, then currency
// and metadata are parsed. If both are bad, the currency error is the one reported. There is no
// status argument, so a new company's status is not chosen by the caller.
Outcome<CompanyData> create(Facade& f, std::string name, std::optional<std::string> reference,
                            std::optional<std::string> email, std::optional<std::string> phone,
                            std::optional<std::string> currency, std::optional<std::int32_t> payment_terms_days,
                            std::optional<Texts> tags, std::optional<std::string> metadata) {
    core::CreateCompany input{.name = std::move(name),
                              .reference = std::move(reference),
                              .email = std::move(email),
                              .phone = std::move(phone),
                              .payment_terms_days = payment_terms_days,
                              .tags = std::move(tags).value_or(Texts{})};
    // The macro's first argument is an existing member here, not a new variable, so the parsed
    // value is assigned straight into `input`.
    VELMORA_PY_TRY(input.currency, parse_optional_currency_arg(currency));
    VELMORA_PY_TRY(std::optional<core::json::Value> meta, metadata_arg(metadata));
    // Assigned only when metadata was given; otherwise `input.metadata` keeps the initial value
    // that `core::CreateCompany` gives it.
    if (meta) input.metadata = std::move(*meta);
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::Company c, f.backend().companies()->create(input));
    return company_to_py(std::move(c));
}

// A company that does not exist is a success with an empty optional, seen as None in Python, so
// callers have to test the result. A malformed ID is an error instead.
Outcome<std::optional<CompanyData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid company_id, parse_uuid_arg_detailed("company", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::Company> c, f.backend().companies()->get(company_id));
    if (!c) return std::optional<CompanyData>();
    return std::optional<CompanyData>(company_to_py(std::move(*c)));
}

// A partial update: an argument left at None stays an empty optional in `core::UpdateCompany`.
// Because an explicit None looks the same as an omitted one, this method cannot reset a field such
// as `email` to None.
Outcome<CompanyData> update(Facade& f, std::string id, std::optional<std::string> name,
                            std::optional<std::string> reference, std::optional<std::string> email,
                            std::optional<std::string> phone, std::optional<std::string> currency,
                            std::optional<std::int32_t> payment_terms_days, std::optional<std::string> status,
                            std::optional<Texts> tags, std::optional<std::string> metadata) {
    // Moving the texts before the ID is parsed does no harm: `input` is local and is dropped if a
    // later step fails. Tags are passed without a default, so `tags=[]` arrives as a present,
    // empty list, unlike `tags=None`.
    core::UpdateCompany input{.name = std::move(name),
                              .reference = std::move(reference),
                              .email = std::move(email),
                              .phone = std::move(phone),
                              .payment_terms_days = payment_terms_days,
                              .tags = std::move(tags)};
    VELMORA_PY_TRY(core::Uuid company_id, parse_uuid_arg_detailed("company", id));
    // The order of these parses decides which error wins: ID, then metadata, currency and status.
    // A call with both bad metadata and an unknown status reports the metadata.
    VELMORA_PY_TRY(input.metadata, metadata_arg(metadata));
    VELMORA_PY_TRY(input.currency, parse_optional_currency_arg(currency));
    VELMORA_PY_TRY(input.status, status_arg(status));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::Company c, f.backend().companies()->update(company_id, input));
    return company_to_py(std::move(c));
}

// Puts the given filters into one `CompanyFilter`. `limit` and `offset` are copied as they are, so
// None stays unset and no page size is made up here; a caller that wants pages has to pass both.
Outcome<std::vector<CompanyData>> list(Facade& f, std::optional<std::string> status, std::optional<std::string> search,
                                       std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    core::CompanyFilter filter{.limit = limit, .offset = offset};
    VELMORA_PY_TRY(filter.status, status_arg(status));
    // Goes through a helper that can refuse the text, so a search argument may fail before the
    // backend is asked. `search` is moved from and must not be read after this line.
    VELMORA_PY_TRY(filter.search, search_text_arg("search", std::move(search)));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::Company> companies, f.backend().companies()->list(filter));
    // `convert_each` gets the rows by move, which lets the converter take the strings over instead
    // of copying them.
    return convert_each(std::move(companies), company_to_py);
}

// Python calls it `delete`, a word C++ reserves. It returns no record, just success or the error,
// so read the company first if its data are still needed.
Outcome<void> delete_company(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid company_id, parse_uuid_arg_detailed("company", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().companies()->delete_company(company_id));
    return {};
}

// The UUID parsed here is the company's, not that of an address. The rows keep the order in which
// the backend returned them; no default address is picked out or moved to the front, so callers
// look at `is_default`.
Outcome<std::vector<CompanyShippingAddressData>> list_addresses(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid company_id, parse_uuid_arg_detailed("company", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::CompanyShippingAddress> rows, f.backend().companies()->list_addresses(company_id));
    return convert_each(std::move(rows), address_to_py);
}

// Reads overrides for one company, across its products. There is no product filter, so a caller
// that wants a single price searches the list by `product_id`.
Outcome<std::vector<CompanyPriceOverrideData>> list_price_overrides(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid company_id, parse_uuid_arg_detailed("company", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::CompanyPriceOverride> rows,
                   f.backend().companies()->list_price_overrides(company_id));
    return convert_each(std::move(rows), override_to_py);
}

// Converts the company IDs one after another and calls the store once they have all parsed, so a
// malformed ID cannot leave a contact that is linked to just some of its companies. The portal and
// active flags are not arguments; the returned `Contact` shows what was stored.
Outcome<ContactData> create_contact(Facade& f, std::string first_name, std::optional<std::string> last_name,
                                    std::optional<std::string> email, std::optional<std::string> phone,
                                    std::optional<std::string> title, std::optional<Texts> company_ids) {
    core::CreateContact input{.first_name = std::move(first_name),
                              .last_name = std::move(last_name),
                              .email = std::move(email),
                              .phone = std::move(phone),
                              .title = std::move(title)};
    // None and [] end the same way, with no company IDs in the input. The number of links is not
    // checked here.
    if (company_ids) {
        input.company_ids.reserve(company_ids->size());
        for (const std::string& text : *company_ids) {
            // Labelled "company_id", whereas the methods that take one company's ID use "company",
            // so the error shows which kind of argument was malformed. IDs given twice are passed
            // on twice.
            VELMORA_PY_TRY(core::Uuid id, parse_uuid_arg_detailed("company_id", text));
            input.company_ids.push_back(id);
        }
    }
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::Contact c, f.backend().companies()->create_contact(input));
    return contact_to_py(std::move(c));
}

// The ID is a contact's, parsed under the label "contact"; a company's UUID is just as well-formed
// and would pass this step. An unknown contact gives None and not an error.
Outcome<std::optional<ContactData>> get_contact(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid contact_id, parse_uuid_arg_detailed("contact", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::Contact> c, f.backend().companies()->get_contact(contact_id));
    if (!c) return std::optional<ContactData>();
    return std::optional<ContactData>(contact_to_py(std::move(*c)));
}

// Named after the company because the parameter is a company ID although the results are contacts.
// A contact with several companies carries its whole `company_ids` list, not just the company
// asked for.
Outcome<std::vector<ContactData>> list_contacts(Facade& f, std::string company_id) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_arg_detailed("company", company_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::Contact> rows, f.backend().companies()->list_contacts(id));
    return convert_each(std::move(rows), contact_to_py);
}

}  // namespace

// Built once, on the first call, and shared by reference afterwards. Each `params` list repeats
// the C++ parameters after `Facade&` in order, with "=None" on those that are optional; the two
// have to change together. `delete_company` is the one function whose Python name differs from its
// C++ name.
const ClassDef& companies_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("Companies",
                               "B2B company (account) operations. Money is exchanged as exact decimal\n"
                               "strings, timestamps as RFC 3339 strings, enums as snake_case strings.")
            .method<&is_supported>(
                {.name = "is_supported", .doc = "Whether the companies backend is available on this engine build."})
            .method<&create>({.name = "create",
                              .params = {"name", "reference=None", "email=None", "phone=None", "currency=None",
                                         "payment_terms_days=None", "tags=None", "metadata=None"},
                              .error = "Failed to create company: ",
                              .doc = "Create a company."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get company: ",
                           .doc = "Get a company by ID."})
            .method<&update>({.name = "update",
                              .params = {"id", "name=None", "reference=None", "email=None", "phone=None",
                                         "currency=None", "payment_terms_days=None", "status=None", "tags=None",
                                         "metadata=None"},
                              .error = "Failed to update company: ",
                              .doc = "Update a company (partial update; omitted fields are unchanged)."})
            .method<&list>({.name = "list",
                            .params = {"status=None", "search=None", "limit=None", "offset=None"},
                            .error = "Failed to list companies: ",
                            .doc = "List companies matching the filter."})
            .method<&delete_company>({.name = "delete", .params = {"id"}, .error = "Failed to delete company: ",
                                      .doc = "Delete a company."})
            .method<&list_addresses>({.name = "list_addresses", .params = {"id"},
                                      .error = "Failed to list company addresses: ",
                                      .doc = "List a company's shipping addresses."})
            .method<&list_price_overrides>({.name = "list_price_overrides", .params = {"id"},
                                            .error = "Failed to list company price overrides: ",
                                            .doc = "List a company's product price overrides."})
            .method<&create_contact>({.name = "create_contact",
                                      .params = {"first_name", "last_name=None", "email=None", "phone=None",
                                                 "title=None", "company_ids=None"},
                                      .error = "Failed to create contact: ",
                                      .doc = "Create a contact linked to one or more companies."})
            .method<&get_contact>({.name = "get_contact", .params = {"id"}, .error = "Failed to get contact: ",
                                   .doc = "Get a contact by ID."})
            .method<&list_contacts>({.name = "list_contacts", .params = {"company_id"},
                                     .error = "Failed to list contacts: ", .doc = "List contacts for a company."})
            .build();
    return def;
}

// Ties struct members to Python attributes by member pointer, so renaming a member in C++ fails to
// compile here, while the quoted name is what Python scripts depend on. No constructor is
// registered: companies are made through `Companies.create`.
const ClassDef& company_class() {
    static const ClassDef def =
        ClassBuilder<CompanyData>("Company", "A B2B company / account. Metadata crosses as a JSON string.")
            .field<&CompanyData::id>("id")
            .field<&CompanyData::name>("name")
            .field<&CompanyData::reference>("reference")
            .field<&CompanyData::email>("email")
            .field<&CompanyData::phone>("phone")
            .field<&CompanyData::currency>("currency")
            .field<&CompanyData::payment_terms_days>("payment_terms_days")
            .field<&CompanyData::status>("status")
            .field<&CompanyData::tags>("tags")
            .field<&CompanyData::metadata>("metadata")
            .field<&CompanyData::created_at>("created_at")
            .field<&CompanyData::updated_at>("updated_at")
            .build();
    return def;
}

// Optional members such as `line2` and `region` need no special entry; the member type carries the
// None case. Addresses are for reading here, as `Companies` offers a list method for them but none
// that creates or changes one.
const ClassDef& company_shipping_address_class() {
    static const ClassDef def =
        ClassBuilder<CompanyShippingAddressData>("CompanyShippingAddress", "A shipping address belonging to a company.")
            .field<&CompanyShippingAddressData::id>("id")
            .field<&CompanyShippingAddressData::company_id>("company_id")
            .field<&CompanyShippingAddressData::label>("label")
            .field<&CompanyShippingAddressData::name>("name")
            .field<&CompanyShippingAddressData::line1>("line1")
            .field<&CompanyShippingAddressData::line2>("line2")
            .field<&CompanyShippingAddressData::city>("city")
            .field<&CompanyShippingAddressData::region>("region")
            .field<&CompanyShippingAddressData::postal_code>("postal_code")
            .field<&CompanyShippingAddressData::country>("country")
            .field<&CompanyShippingAddressData::is_default>("is_default")
            .field<&CompanyShippingAddressData::created_at>("created_at")
            .field<&CompanyShippingAddressData::updated_at>("updated_at")
            .build();
    return def;
}

// Exposes price and currency as two separate attributes, both strings. Python code should build a
// `Decimal` from the price text; going through `float` would give up the exactness that the text
// preserves.
const ClassDef& company_price_override_class() {
    static const ClassDef def =
        ClassBuilder<CompanyPriceOverrideData>("CompanyPriceOverride",
                                               "A company-specific product price override. Money is an exact decimal string.")
            .field<&CompanyPriceOverrideData::company_id>("company_id")
            .field<&CompanyPriceOverrideData::product_id>("product_id")
            .field<&CompanyPriceOverrideData::price>("price")
            .field<&CompanyPriceOverrideData::currency>("currency")
            .field<&CompanyPriceOverrideData::created_at>("created_at")
            .field<&CompanyPriceOverrideData::updated_at>("updated_at")
            .build();
    return def;
}

// `company_ids` is a list of texts and not of `Company` objects, so following a link takes a
// separate `Companies.get` with the ID. A member added to `ContactData` has to be set in
// `contact_to_py` and registered here to be of use in Python.
const ClassDef& contact_class() {
    static const ClassDef def = ClassBuilder<ContactData>("Contact", "A contact associated with one or more companies.")
                                    .field<&ContactData::id>("id")
                                    .field<&ContactData::first_name>("first_name")
                                    .field<&ContactData::last_name>("last_name")
                                    .field<&ContactData::email>("email")
                                    .field<&ContactData::phone>("phone")
                                    .field<&ContactData::title>("title")
                                    .field<&ContactData::company_ids>("company_ids")
                                    .field<&ContactData::portal_enabled>("portal_enabled")
                                    .field<&ContactData::is_active>("is_active")
                                    .field<&ContactData::created_at>("created_at")
                                    .field<&ContactData::updated_at>("updated_at")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
