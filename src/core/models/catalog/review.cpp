// The text forms of the review status.
#include "core/models/catalog/review.hpp"

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {
// Turns a review status into its word and back through one table, whose order must follow the
// enumerators: Rejected, with value 2, is the third word.
constexpr std::array<std::string_view, 4> kReviewStatusTexts{"pending", "approved", "rejected", "flagged"};
}  // namespace

std::string_view review_status_text(ReviewStatus status) noexcept { return enum_text(kReviewStatusTexts, status); }

std::optional<ReviewStatus> parse_review_status(std::string_view text) noexcept {
    return parse_enum_text<ReviewStatus>(kReviewStatusTexts, text);
}

}  // namespace velmora::core
