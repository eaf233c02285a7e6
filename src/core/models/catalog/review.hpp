// The records of product reviews: the moderation status with its text form and parser, the
// review and a product's rating summary, and the inputs of creating, updating and listing.
// Not their storage (db/repos/catalog/reviews) nor the Python classes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

// Moderation has no state machine: any status may follow any other.
enum class ReviewStatus : std::uint8_t { Pending, Approved, Rejected, Flagged };

// The stored and shown word: "pending", "approved", "rejected", "flagged".
std::string_view review_status_text(ReviewStatus status) noexcept;
// One of the four words, ASCII letters in any case, nothing trimmed.
std::optional<ReviewStatus> parse_review_status(std::string_view text) noexcept;

// The type name that a stored status word the parser refuses is reported under.
inline constexpr std::string_view kReviewStatusTypeName = "velmora_core::models::review::ReviewStatus";

struct Review {
    Uuid id;
    Uuid product_id;   // never looked up
    Uuid customer_id;  // never looked up
    std::uint8_t rating = 1;
    std::optional<std::string> title;
    std::optional<std::string> body;
    ReviewStatus status = ReviewStatus::Pending;
    bool verified_purchase = false;  // fixed at creation
    std::int32_t helpful_count = 0;
    std::int32_t reported_count = 0;  // column `reported`
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const Review&, const Review&) = default;
};

// Only approved reviews count.
struct ReviewSummary {
    Uuid product_id;
    double average_rating = 0.0;  // not rounded; 0.0 without approved reviews
    std::int64_t total_reviews = 0;
    std::array<std::uint32_t, 5> rating_distribution{};  // element k counts k + 1 stars
};

// A new review is always pending; a rating outside 1..5 fails on the table's CHECK.
struct CreateReview {
    Uuid product_id;
    Uuid customer_id;
    std::uint8_t rating = 1;
    std::optional<std::string> title;
    std::optional<std::string> body;
    bool verified_purchase = false;
};

// Title and body have three states: absent (unchanged), present without text (NULL), present
// with text.
struct UpdateReview {
    std::optional<std::uint8_t> rating;
    std::optional<std::optional<std::string>> title;
    std::optional<std::optional<std::string>> body;
    std::optional<ReviewStatus> status;
};

// Newest first; 500 rows when no limit, never more than 1000. `verified_only` false selects
// only the unverified reviews.
struct ReviewFilter {
    std::optional<Uuid> product_id;
    std::optional<Uuid> customer_id;
    std::optional<ReviewStatus> status;
    std::optional<std::uint8_t> min_rating;
    std::optional<bool> verified_only;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

}  // namespace velmora::core
