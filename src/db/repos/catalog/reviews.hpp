// The SQLite store of product reviews: creation, reads, partial updates, the filtered list,
// deletion, a product's rating summary and the two counters readers move, with the row reader
// of `reviews`. Not the record (core/models/catalog/review) nor the Python classes. Product and
// customer ids are stored as given and never looked up.
//
// Usage:
//   ReviewRepository repo(pool);
//   auto r = repo.create({.product_id = p, .customer_id = c, .rating = 5});
//   repo.update(r->id, {.status = core::ReviewStatus::Approved});
//   auto summary = repo.get_summary(p);
//
// Every write is a retried immediate transaction; creates and updates read their row back
// before COMMIT. Reads are single statements (the summary three) without a transaction.
#pragma once

#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/catalog/review.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// A row of "SELECT *" over `reviews`, columns by name; messages name "review".
SqlResult<core::Review> map_review_row(const Statement& row);

class ReviewRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Pending, both counters 0, created_at equal to updated_at.
    core::Result<core::Review> create(const core::CreateReview& input) const;
    core::Result<std::optional<core::Review>> get(const core::Uuid& id) const;
    // updated_at always, then the present fields; NotFound for an unknown id.
    core::Result<core::Review> update(const core::Uuid& id, const core::UpdateReview& input) const;
    core::Result<std::vector<core::Review>> list(const core::ReviewFilter& filter) const;
    // An unknown id is no error.
    core::Result<void> delete_review(const core::Uuid& id) const;
    // Counts the reviews whose stored status is exactly 'approved'.
    core::Result<core::ReviewSummary> get_summary(const core::Uuid& product_id) const;
    // One statement each, so concurrent marks all count; an unknown id is no error.
    core::Result<void> mark_helpful(const core::Uuid& id) const;
    core::Result<void> mark_reported(const core::Uuid& id) const;
};

}  // namespace velmora::db
