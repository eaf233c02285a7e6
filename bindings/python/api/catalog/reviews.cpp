// The Python classes of product reviews: `Reviews` with its nine methods and the read-only
// data classes `Review` and `ReviewSummary`, declared over the shared frame. Not the storage
// (db/repos/catalog/reviews).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/catalog/review.hpp"
#include "db/backend.hpp"
#include "db/repos/catalog/reviews.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Serves product reviews to Python over a backend that may lack them. Apart from the plain support
// query, each method first turns its text and number arguments into core types, then requires the
// reviews capability, and only then touches `f.backend().reviews()`. Rows come back as
// `core::Review` and are flattened into the structs here. Unlike customer and product creation,
// nothing here counts a metric or emits an event.
struct ReviewData {
    std::string id;
    std::string product_id;
    std::string customer_id;
    // Wider than the `std::uint8_t` that `rating_arg` yields, so a number from Python that is too
    // large can still be seen and refused instead of being cut.
    std::uint32_t rating = 0;
    std::optional<std::string> title;
    std::optional<std::string> body;
    // The text form of the status enum; `update` and `list` take a status as text as well.
    std::string status;
    bool verified_purchase = false;
    std::int32_t helpful_count = 0;
    std::int32_t reported_count = 0;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return review_class(); }
};

// An aggregate for one product, not tied to a single review. It has no id of its own, only that of
// the product.
struct ReviewSummaryData {
    std::string product_id;
    double average_rating = 0.0;
    std::int64_t total_reviews = 0;
    // A vector of counts copied from the core summary, in the same order.
    std::vector<std::uint32_t> rating_distribution;
    static const ClassDef& py_class() { return review_summary_class(); }
};

// One name for the capability, so that `is_supported` and the `require` calls cannot ask about
// different things.
constexpr db::BackendCapability kCapability = db::BackendCapability::Reviews;

// Takes the review by value so that title and body can be moved. The three ids turn into text, and
// the optional texts stay empty if they were empty.
ReviewData review_to_py(core::Review r) {
    return ReviewData{.id = uuid_text(r.id),
                      .product_id = uuid_text(r.product_id),
                      .customer_id = uuid_text(r.customer_id),
                      .rating = r.rating,
                      .title = std::move(r.title),
                      .body = std::move(r.body),
                      .status = std::string(core::review_status_text(r.status)),
                      .verified_purchase = r.verified_purchase,
                      .helpful_count = r.helpful_count,
                      .reported_count = r.reported_count,
                      .created_at = timestamp_to_rfc3339_text(r.created_at),
                      .updated_at = timestamp_to_rfc3339_text(r.updated_at)};
}

// The range is checked before the cast, because narrowing first would let wrong numbers through:
// 257 would become 1 in eight bits and pass as one star. Both ends are included, so 1 and 5 are
// accepted while 0 and 6 are refused.
Outcome<std::uint8_t> rating_arg(std::uint32_t rating) {
    if (rating < 1 || rating > 5) return raise_value_error_static("rating must be between 1 and 5");
    return static_cast<std::uint8_t>(rating);
}

// Shared by `update` and `list`, so both accept the same spellings and fail with the same message.
Outcome<std::optional<core::ReviewStatus>> status_arg(const std::optional<std::string>& status) {
    return parse_optional_enum_arg(status, core::parse_review_status, "Invalid review status");
}

// Gives a plain bool instead of an `Outcome`: a missing capability is an answer here, while in the
// other methods `require` turns it into a failure.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

Outcome<ReviewData> create(Facade& f, std::string product_id, std::string customer_id, std::uint32_t rating,
                           std::optional<std::string> title, std::optional<std::string> body,
                           NoneRefused<bool> verified_purchase) {
    // An omitted flag becomes false, the same default that the Python signature shows. The ids and
    // the rating are filled in below, since each of them can fail.
    core::CreateReview input{.title = std::move(title), .body = std::move(body),
                             .verified_purchase = verified_purchase.value_or(false)};
    // Arguments are judged before the backend, in the order product, customer, rating. With two
    // bad arguments the first one is reported, and a bad argument is reported even where reviews
    // are not supported.
    VELMORA_PY_TRY(input.product_id, parse_uuid_arg("product", product_id));
    VELMORA_PY_TRY(input.customer_id, parse_uuid_arg("customer", customer_id));
    VELMORA_PY_TRY(input.rating, rating_arg(rating));
    // Stands before the first use of `reviews()`, an order the other methods keep too.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::Review r, f.backend().reviews()->create(input));
    return review_to_py(std::move(r));
}

// An unknown id is a success with an empty optional; an id that does not parse or a backend
// without reviews is an error.
Outcome<std::optional<ReviewData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid review_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::Review> r, f.backend().reviews()->get(review_id));
    if (!r) return std::optional<ReviewData>();
    return std::optional<ReviewData>(review_to_py(std::move(*r)));
}

// Changes only what is given: an argument left out leaves its part of `input` unset. With
// `rating=4` alone, title, body and status are not set at all.
Outcome<ReviewData> update(Facade& f, std::string id, std::optional<std::uint32_t> rating,
                           std::optional<std::string> title, std::optional<std::string> body,
                           std::optional<std::string> status) {
    // From Python a title or body can be replaced, never removed.
    core::UpdateReview input;
    // The inner optional is the new value and the assignment marks the title as changed. None from
    // Python looks the same as an omitted argument, so it skips this line.
    if (title) input.title = std::optional<std::string>(std::move(*title));
    if (body) input.body = std::optional<std::string>(std::move(*body));
    VELMORA_PY_TRY(core::Uuid review_id, parse_uuid_inline(id));
    // `rating_arg` needs a number, so without this guard an omitted rating would read an empty
    // optional.
    if (rating) {
        VELMORA_PY_TRY(input.rating, rating_arg(*rating));
    }
    // Needs no guard of its own, as `status_arg` takes the optional itself.
    VELMORA_PY_TRY(input.status, status_arg(status));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::Review r, f.backend().reviews()->update(review_id, input));
    return review_to_py(std::move(r));
}

// All seven arguments are optional; with none given, the filter carries no condition from the
// caller.
Outcome<std::vector<ReviewData>> list(Facade& f, std::optional<std::string> product_id,
                                      std::optional<std::string> customer_id, std::optional<std::string> status,
                                      std::optional<std::uint32_t> min_rating, std::optional<bool> verified_only,
                                      std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    // These three go on as they came, with no upper bound set on `limit` here.
    core::ReviewFilter filter{.verified_only = verified_only, .limit = limit, .offset = offset};
    VELMORA_PY_TRY(filter.product_id, parse_optional_uuid_arg("product", product_id));
    VELMORA_PY_TRY(filter.customer_id, parse_optional_uuid_arg("customer", customer_id));
    VELMORA_PY_TRY(filter.status, status_arg(status));
    if (min_rating) {
        // The bound is what the filter's `std::uint8_t` can hold, not the star scale. So 6 passes
        // and is left to the storage, while 256 is refused because the cast would turn it into 0
        // and change the filter's meaning.
        if (*min_rating > 255) return raise_value_error_static("min_rating out of range");
        filter.min_rating = static_cast<std::uint8_t>(*min_rating);
    }
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::Review> rows, f.backend().reviews()->list(filter));
    std::vector<ReviewData> out;
    out.reserve(rows.size());
    // Moves from `rows`, which is not used again, so the review texts are not copied.
    for (core::Review& r : rows) out.push_back(review_to_py(std::move(r)));
    return out;
}

// Called `remove` because `delete` is a C++ keyword; Python sees it as `delete`.
Outcome<void> remove(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid review_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().reviews()->delete_review(review_id));
    // Success without a value. What happens with an id that matches no review is decided by the
    // repository, whose failure would have left the method one line earlier.
    return {};
}

// Takes a product id, not a review id, and so parses it with the helper that is told the
// argument's name.
Outcome<ReviewSummaryData> get_summary(Facade& f, std::string product_id) {
    VELMORA_PY_TRY(core::Uuid product, parse_uuid_arg("product", product_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::ReviewSummary s, f.backend().reviews()->get_summary(product));
    // The braces around the two iterators select the range constructor of the vector, which copies
    // all counts between them.
    return ReviewSummaryData{.product_id = uuid_text(s.product_id),
                             .average_rating = s.average_rating,
                             .total_reviews = s.total_reviews,
                             .rating_distribution = {s.rating_distribution.begin(), s.rating_distribution.end()}};
}

// Returns nothing, so a caller who wants the new `helpful_count` has to fetch the review again.
// Only the review id is passed on, so repeated marks by one person cannot be told apart here.
Outcome<void> mark_helpful(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid review_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().reviews()->mark_helpful(review_id));
    return {};
}

// Built like `mark_helpful`, but for the other counter. Nothing here sets a status; moderation
// goes through `update`.
Outcome<void> mark_reported(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid review_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().reviews()->mark_reported(review_id));
    return {};
}

}  // namespace

const ClassDef& reviews_class() {
    // In the doc text of `create` the string is split before the 5 on purpose: a hex escape takes
    // in all hex digits that follow, so unsplit it would be read as one escape, `\x935`.
    // `is_supported` has no `.error` text because it returns no `Outcome`.
    static const ClassDef def =
        ClassBuilder<ApiState>("Reviews")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the reviews backend is available on this engine build."})
            .method<&create>({.name = "create",
                              .params = {"product_id", "customer_id", "rating", "title=None", "body=None",
                                         "verified_purchase=False"},
                              .error = "Failed to create review: ",
                              .doc = "Create a product review. `rating` is a star rating 1\xE2\x80\x93" "5."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get review: ",
                           .doc = "Get a review by ID."})
            .method<&update>({.name = "update",
                              .params = {"id", "rating=None", "title=None", "body=None", "status=None"},
                              .error = "Failed to update review: ",
                              .doc = "Update a review's rating, title, body, and/or moderation status\n"
                                     "(pending, approved, rejected, flagged)."})
            .method<&list>({.name = "list",
                            .params = {"product_id=None", "customer_id=None", "status=None", "min_rating=None",
                                       "verified_only=None", "limit=None", "offset=None"},
                            .error = "Failed to list reviews: ",
                            .doc = "List reviews, optionally filtered."})
            .method<&remove>({.name = "delete", .params = {"id"}, .error = "Failed to delete review: ",
                              .doc = "Delete a review."})
            .method<&get_summary>({.name = "get_summary", .params = {"product_id"},
                                   .error = "Failed to get review summary: ",
                                   .doc = "Aggregate rating summary for a product (average, total, star distribution)."})
            .method<&mark_helpful>({.name = "mark_helpful", .params = {"id"},
                                    .error = "Failed to mark review helpful: ",
                                    .doc = "Increment the helpful counter on a review."})
            .method<&mark_reported>({.name = "mark_reported", .params = {"id"},
                                     .error = "Failed to mark review reported: ",
                                     .doc = "Increment the reported counter on a review."})
            .build();
    return def;
}

// The fields are read-only, so assigning to a review in Python is no way to change it; changes go
// through `Reviews.update`, which returns a new object. One fetched earlier keeps its old values.
const ClassDef& review_class() {
    static const ClassDef def = ClassBuilder<ReviewData>("Review")
                                    .field<&ReviewData::id>("id")
                                    .field<&ReviewData::product_id>("product_id")
                                    .field<&ReviewData::customer_id>("customer_id")
                                    .field<&ReviewData::rating>("rating")
                                    .field<&ReviewData::title>("title")
                                    .field<&ReviewData::body>("body")
                                    .field<&ReviewData::status>("status")
                                    .field<&ReviewData::verified_purchase>("verified_purchase")
                                    .field<&ReviewData::helpful_count>("helpful_count")
                                    .field<&ReviewData::reported_count>("reported_count")
                                    .field<&ReviewData::created_at>("created_at")
                                    .field<&ReviewData::updated_at>("updated_at")
                                    .build();
    return def;
}

// A snapshot taken when `get_summary` ran; reviews added later do not show in it until the method
// is called again.
const ClassDef& review_summary_class() {
    static const ClassDef def = ClassBuilder<ReviewSummaryData>("ReviewSummary")
                                    .field<&ReviewSummaryData::product_id>("product_id")
                                    .field<&ReviewSummaryData::average_rating>("average_rating")
                                    .field<&ReviewSummaryData::total_reviews>("total_reviews")
                                    .field<&ReviewSummaryData::rating_distribution>("rating_distribution")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
