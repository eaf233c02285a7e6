// The Python classes of warranties: `Warranties` with its eight methods and the data classes
// `Warranty` and `WarrantyClaim`, declared over the shared frame with the conversions of the
// stored records. Not the storage (db/repos/sales/warranties). No method publishes an event.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/sales/warranty.hpp"
#include "db/backend.hpp"
#include "db/repos/sales/warranties.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// The Python copy of one warranty, detached from the stored record. Product and order are optional
// links, while the customer is a plain string and always present.
struct WarrantyData {
    std::string id;
    std::string warranty_number;
    std::string customer_id;
    std::optional<std::string> product_id;
    std::optional<std::string> order_id;
    std::string status;
    std::string warranty_type;
    std::string start_date;
    std::string end_date;  // "" for a cover that does not end
    std::string created_at;
    // Calls a function defined at the end of this file, which lets the struct lead to its Python
    // class.
    static const ClassDef& py_class() { return warranty_class(); }
};

// The Python copy of a claim. `resolution` is a plain string, so it carries a text even before the
// claim is completed, and the contact email given to `create_claim` is not among the members.
struct WarrantyClaimData {
    std::string id;
    std::string claim_number;
    std::string warranty_id;
    std::string status;
    std::string issue_description;
    std::string resolution;
    std::string created_at;
    static const ClassDef& py_class() { return warranty_claim_class(); }
};

// Takes the record by value so that its number can be moved out. The enum texts are wrapped in
// `std::string`, which gives the struct its own copy.
WarrantyData warranty_to_py(core::Warranty v) {
    // The end date is optional in the record, and `value_or` turns a missing one into empty text,
    // so Python code must test for that and not for None. The product and order ids keep their
    // optional form.
    return WarrantyData{.id = uuid_text(v.id),
                        .warranty_number = std::move(v.warranty_number),
                        .customer_id = uuid_text(v.customer_id),
                        .product_id = uuid_text(v.product_id),
                        .order_id = uuid_text(v.order_id),
                        .status = std::string(core::warranty_status_text(v.status)),
                        .warranty_type = std::string(core::warranty_type_text(v.warranty_type)),
                        .start_date = timestamp_to_rfc3339_text(v.start_date),
                        .end_date = timestamp_to_rfc3339_text(v.end_date).value_or(""),
                        .created_at = timestamp_to_rfc3339_text(v.created_at)};
}

// Moves the claim number and the description, the two free texts, and renders the rest. The
// resolution is converted whatever the state of the claim.
WarrantyClaimData warranty_claim_to_py(core::WarrantyClaim v) {
    return WarrantyClaimData{.id = uuid_text(v.id),
                             .claim_number = std::move(v.claim_number),
                             .warranty_id = uuid_text(v.warranty_id),
                             .status = std::string(core::claim_status_text(v.status)),
                             .issue_description = std::move(v.issue_description),
                             .resolution = std::string(core::claim_resolution_text(v.resolution)),
                             .created_at = timestamp_to_rfc3339_text(v.created_at)};
}

// Builds the text Python shows for a warranty. The customer, product and order are left out, so
// two warranties are told apart by number; the parts are joined as they are, without escaping
// quotes.
std::string warranty_repr(const WarrantyData& v) {
    return "Warranty(number='" + v.warranty_number + "', status='" + v.status + "', type='" + v.warranty_type + "')";
}

// Shows number and status only; the issue text, which may be long, must be read from its field.
std::string warranty_claim_repr(const WarrantyClaimData& v) {
    return "WarrantyClaim(number='" + v.claim_number + "', status='" + v.status + "')";
}

Outcome<WarrantyData> create(Facade& f, std::string customer_id, std::optional<std::string> product_id,
                             std::optional<std::string> order_id, std::optional<std::int32_t> duration_months) {
    // The ids are checked in the order customer, product, order, and the first bad one ends the
    // call before anything is stored. The two optional ones pass through as empty when Python
    // gives none.
    VELMORA_PY_TRY(core::Uuid customer, parse_uuid_arg("customer", customer_id));
    VELMORA_PY_TRY(std::optional<core::Uuid> product, parse_optional_uuid_arg("product", product_id));
    VELMORA_PY_TRY(std::optional<core::Uuid> order, parse_optional_uuid_arg("order", order_id));
    // The order id comes before the product id because the initialiser follows the declaration
    // order of the core struct. An absent duration is passed on as absent, so no length of cover
    // is chosen here.
    VELMORA_PY_TRY(core::Warranty v, f.backend().warranties()->create_warranty(core::CreateWarranty{
                                         .customer_id = customer,
                                         .order_id = order,
                                         .product_id = product,
                                         .duration_months = duration_months}));
    return warranty_to_py(std::move(v));
}

// A malformed id is an error, while a valid id without a warranty is a success holding nothing.
Outcome<std::optional<WarrantyData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid warranty_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Warranty> v, f.backend().warranties()->get_warranty(warranty_id));
    // Has to precede the dereference below. The empty optional is wrapped explicitly, so the
    // result counts as a success and not as a failure.
    if (!v) return std::optional<WarrantyData>();
    return std::optional<WarrantyData>(warranty_to_py(std::move(*v)));
}

// Takes no arguments and passes a default-constructed filter, so this method offers Python no way
// to narrow or page the result.
Outcome<std::vector<WarrantyData>> list(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::Warranty> all, f.backend().warranties()->list_warranties({}));
    std::vector<WarrantyData> out;
    out.reserve(all.size());
    // The reference is non-const so that each record can be moved into the conversion; `all` is
    // local and is not read again.
    for (core::Warranty& v : all) out.push_back(warranty_to_py(std::move(v)));
    return out;
}

// Only the form of the warranty id is checked here. The description and the email go to the
// repository as given, and any rule about them or about the state of the warranty is applied
// there.
Outcome<WarrantyClaimData> create_claim(Facade& f, std::string warranty_id, std::string issue_description,
                                        std::optional<std::string> contact_email) {
    VELMORA_PY_TRY(core::Uuid warranty, parse_uuid_arg("warranty", warranty_id));
    VELMORA_PY_TRY(core::WarrantyClaim v, f.backend().warranties()->create_claim(core::CreateWarrantyClaim{
                                              .warranty_id = warranty,
                                              .issue_description = std::move(issue_description),
                                              .contact_email = std::move(contact_email)}));
    return warranty_claim_to_py(std::move(v));
}

// Needs the UUID of the claim, its `id` field, and not the claim number shown in its repr.
Outcome<WarrantyClaimData> approve_claim(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid claim_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::WarrantyClaim v, f.backend().warranties()->approve_claim(claim_id));
    return warranty_claim_to_py(std::move(v));
}

// The reason is a required argument here, in contrast to the optional reasons of the subscription
// methods. The returned claim has no field for it.
Outcome<WarrantyClaimData> deny_claim(Facade& f, std::string id, std::string reason) {
    VELMORA_PY_TRY(core::Uuid claim_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::WarrantyClaim v, f.backend().warranties()->deny_claim(claim_id, reason));
    return warranty_claim_to_py(std::move(v));
}

// The id is parsed first, so with a malformed id the resolution text is not even read.
Outcome<WarrantyClaimData> complete_claim(Facade& f, std::string id, std::string resolution) {
    VELMORA_PY_TRY(core::Uuid claim_id, parse_uuid_inline(id));
    // The resolution word is converted inside the call with no early return around it, so this
    // method has no error path of its own for an unknown word, as it does for a bad id.
    VELMORA_PY_TRY(core::WarrantyClaim v, f.backend().warranties()->complete_claim(
                                              claim_id, core::claim_resolution_from_request(resolution)));
    return warranty_claim_to_py(std::move(v));
}

// Uses the same default filter as `list` but asks the repository for the number alone, which
// avoids loading and converting every record.
Outcome<std::int64_t> count(Facade& f) {
    VELMORA_PY_TRY(std::int64_t n, f.backend().warranties()->count_warranties({}));
    return n;
}

}  // namespace

// Binds the eight functions to Python names. The unnamed namespace keeps `create`, `get` and
// `list` local to this file, so equal names in other binding files do not clash when linking.
const ClassDef& warranties_class() {
    // Built once, on the first call. `list` and `count` give no `params` because their only
    // parameter is the `Facade`; for the others, names and order must follow the C++ signatures,
    // as in "id" before "reason" for `deny_claim`.
    static const ClassDef def =
        ClassBuilder<ApiState>("Warranties", "Warranty management operations.")
            .method<&create>({.name = "create",
                              .params = {"customer_id", "product_id=None", "order_id=None", "duration_months=None"},
                              .error = "Failed to create warranty: ",
                              .doc = "Register a new warranty."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get warranty: ",
                           .doc = "Get a warranty by ID."})
            .method<&list>({.name = "list", .error = "Failed to list warranties: ", .doc = "List all warranties."})
            .method<&create_claim>({.name = "create_claim",
                                    .params = {"warranty_id", "issue_description", "contact_email=None"},
                                    .error = "Failed to create claim: ",
                                    .doc = "File a warranty claim."})
            .method<&approve_claim>({.name = "approve_claim", .params = {"id"}, .error = "Failed to approve claim: ",
                                     .doc = "Approve a warranty claim."})
            .method<&deny_claim>({.name = "deny_claim", .params = {"id", "reason"}, .error = "Failed to deny claim: ",
                                  .doc = "Deny a warranty claim."})
            .method<&complete_claim>({.name = "complete_claim",
                                      .params = {"id", "resolution"},
                                      .error = "Failed to complete claim: ",
                                      .doc = "Complete a warranty claim with resolution."})
            .method<&count>({.name = "count", .error = "Failed to count warranties: ", .doc = "Count warranties."})
            .build();
    return def;
}

// Maps struct members to attribute names and adds the repr function. Renaming a string here
// changes what scripts must write, even though the struct stays the same.
const ClassDef& warranty_class() {
    static const ClassDef def = ClassBuilder<WarrantyData>("Warranty", "Warranty data returned from operations.")
                                    .field<&WarrantyData::id>("id")
                                    .field<&WarrantyData::warranty_number>("warranty_number")
                                    .field<&WarrantyData::customer_id>("customer_id")
                                    .field<&WarrantyData::product_id>("product_id")
                                    .field<&WarrantyData::order_id>("order_id")
                                    .field<&WarrantyData::status>("status")
                                    .field<&WarrantyData::warranty_type>("warranty_type")
                                    .field<&WarrantyData::start_date>("start_date")
                                    .field<&WarrantyData::end_date>("end_date")
                                    .field<&WarrantyData::created_at>("created_at")
                                    .repr<&warranty_repr>()
                                    .build();
    return def;
}

// The same pattern for claims, with `warranty_claim_repr` as the shown text. That function takes
// the data struct and not the core record, so it can use only members converted above.
const ClassDef& warranty_claim_class() {
    static const ClassDef def = ClassBuilder<WarrantyClaimData>("WarrantyClaim", "Warranty claim data.")
                                    .field<&WarrantyClaimData::id>("id")
                                    .field<&WarrantyClaimData::claim_number>("claim_number")
                                    .field<&WarrantyClaimData::warranty_id>("warranty_id")
                                    .field<&WarrantyClaimData::status>("status")
                                    .field<&WarrantyClaimData::issue_description>("issue_description")
                                    .field<&WarrantyClaimData::resolution>("resolution")
                                    .field<&WarrantyClaimData::created_at>("created_at")
                                    .repr<&warranty_claim_repr>()
                                    .build();
    return def;
}

}  // namespace velmora::py::api
