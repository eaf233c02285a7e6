// The SQLite store of product reviews, with the SQL of each operation beside it.
#include "db/repos/catalog/reviews.hpp"

#include <algorithm>
#include <string>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::Result;
using core::Review;
using core::Timestamp;
using core::Uuid;

namespace {

// Reads and writes the rows of `reviews`, turning each one into a Review by column name. Writes go
// through write_transaction on the inherited pool_, and reads go through plain_read. Creating and
// updating end by fetching the row again through select_review on the same connection, so the
// caller gets what is stored and not an echo of the input. Values that must stay the same across
// retries, such as ids, times and built SQL, are prepared before the transaction's lambda. The
// summary and the two counters work in SQL instead of loading reviews.
constexpr std::string_view kTable = "review";

// No matching row is an empty optional here, not an error. get hands that on as it is, while
// create and update wrap the call in require_row, which makes the same absence a failure.
SqlResult<std::optional<Review>> select_review(Connection& c, const Uuid& id) {
    return first_row_with(c, R"(SELECT * FROM reviews WHERE id = ?)", map_review_row, id);
}

}  // namespace

// Columns are found by name, so their order in the table does not matter, but renaming one breaks
// this reader. The first column that fails to read ends the function with its error, and no partly
// filled Review gets out.
SqlResult<Review> map_review_row(const Statement& row) {
    Review r;
    VELMORA_TRY(r.id, uuid_named(row, kTable, "id"));
    VELMORA_TRY(r.product_id, uuid_named(row, kTable, "product_id"));
    VELMORA_TRY(r.customer_id, uuid_named(row, kTable, "customer_id"));
    VELMORA_TRY(r.rating, integer_named<std::uint8_t>(row, "rating"));
    VELMORA_TRY(r.title, optional_text_named(row, "title"));
    VELMORA_TRY(r.body, optional_text_named(row, "body"));
    VELMORA_TRY(const std::string status, text_named(row, "status"));
    // The raw text goes in beside the parsed value, so that a status the parser does not know can
    // be reported with its table, column and stored text.
    VELMORA_TRY(r.status, require_variant(core::parse_review_status(status), core::kReviewStatusTypeName, kTable,
                                          "status", status));
    VELMORA_TRY(const std::int64_t verified, int64_named(row, "verified_purchase"));
    r.verified_purchase = verified != 0;
    VELMORA_TRY(r.helpful_count, int32_named(row, "helpful_count"));
    // The column is called `reported` although the field is reported_count; SQL in this store has
    // to use the column's name.
    VELMORA_TRY(r.reported_count, int32_named(row, "reported"));
    VELMORA_TRY(r.created_at, datetime_named(row, kTable, "created_at"));
    VELMORA_TRY(r.updated_at, datetime_named(row, kTable, "updated_at"));
    return r;
}

Result<Review> ReviewRepository::create(const core::CreateReview& input) const {
    // Taken once, so a retried attempt writes the same row.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Review> {
        // Status is the literal 'pending', so a caller cannot create a review in another state.
        // The statement does not name helpful_count or reported, so both start from the table's
        // column defaults. `now` is bound twice, for created_at and updated_at.
        VELMORA_CHECK(run_with(
            c, R"(INSERT INTO reviews (id, product_id, customer_id, rating, title, body, status, verified_purchase, created_at, updated_at)
                 VALUES (?, ?, ?, ?, ?, ?, 'pending', ?, ?, ?))",
            id, input.product_id, input.customer_id, static_cast<std::int64_t>(input.rating), input.title, input.body,
            input.verified_purchase, now, now));
        // Runs on the connection that holds the open transaction, so it sees the row just
        // inserted; a row that cannot be decoded fails the write.
        return require_row(select_review(c, id));
    });
}

Result<std::optional<Review>> ReviewRepository::get(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return select_review(c, id); });
}

// The whole statement is built before the transaction starts, so a retry runs the same SQL with
// the same updated_at.
Result<Review> ReviewRepository::update(const Uuid& id, const core::UpdateReview& input) const {
    PartialUpdate update("reviews", core::format_rfc3339(Timestamp::now()));
    if (input.rating) update.set("rating = ?", static_cast<std::int64_t>(*input.rating));
    // Title and body are handed over whole, without the `if` that rating and status have, because
    // a clearable field has to tell "leave it" from "set it to nothing".
    update.set_clearable("title = ?", input.title);
    update.set_clearable("body = ?", input.body);
    if (input.status) update.set("status = ?", std::string(core::review_status_text(*input.status)));
    // Added after the fields, matching the place of the id's placeholder in a WHERE clause that
    // follows the SET list.
    update.where_id(id);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Review> {
        VELMORA_CHECK(c.execute(update.sql(), update.params()));
        // An unknown id changed nothing and fails here, rolling the transaction back.
        return require_row(select_review(c, id));
    });
}

Result<std::vector<Review>> ReviewRepository::list(const core::ReviewFilter& filter) const {
    // The always-true condition lets each filter append " AND ..." without knowing whether it is
    // the first. A product and a min_rating of 4 give "WHERE 1=1 AND product_id = ? AND rating >=
    // ?" with the parameters id, 4. Placeholders bind by position, so each value must be pushed in
    // the same order as its text.
    std::string sql = "SELECT * FROM reviews WHERE 1=1";
    SqlParams params;
    if (filter.product_id) {
        sql += " AND product_id = ?";
        params.emplace_back(filter.product_id->to_string());
    }
    if (filter.customer_id) {
        sql += " AND customer_id = ?";
        params.emplace_back(filter.customer_id->to_string());
    }
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::review_status_text(*filter.status)));
    }
    if (filter.min_rating) {
        sql += " AND rating >= ?";
        params.emplace_back(static_cast<std::int64_t>(*filter.min_rating));
    }
    // Tests whether the filter is present, not whether it is true: true keeps verified purchases,
    // false keeps the unverified ones, and an absent value keeps both.
    if (filter.verified_only) {
        sql += " AND verified_purchase = ?";
        params.emplace_back(static_cast<std::int64_t>(*filter.verified_only ? 1 : 0));
    }
    sql += " ORDER BY created_at DESC";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Review>> {
        return c.query_map(sql, params, map_review_row);
    });
}

Result<void> ReviewRepository::delete_review(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // The number of deleted rows is not looked at, so removing a missing review succeeds.
        VELMORA_CHECK(run_with(c, R"(DELETE FROM reviews WHERE id = ?)", id));
        return {};
    });
}

// Three statements run one after another on one connection, each counting only approved reviews.
// Without a transaction around them, each sees the table as it stands when it runs. A failure in
// the total or the average fails the call, unlike one while stepping the distribution.
Result<core::ReviewSummary> ReviewRepository::get_summary(const Uuid& product_id) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<core::ReviewSummary> {
        core::ReviewSummary s{.product_id = product_id};
        {
            VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT COUNT(*) FROM reviews WHERE product_id = ? AND status = 'approved')", product_id));
            VELMORA_TRY(const bool has_row, st.step());
            if (has_row) {
                VELMORA_TRY(s.total_reviews, st.get_int64(0));
            }
        }
        {
            // AVG over no rows is NULL, which COALESCE turns into 0.0, so a product without
            // approved reviews still yields a number. Ratings 5, 4 and 4 give about 4.33.
            VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT COALESCE(AVG(CAST(rating AS REAL)), 0.0) FROM reviews WHERE product_id = ? AND status = 'approved')", product_id));
            VELMORA_TRY(const bool has_row, st.step());
            if (has_row) {
                VELMORA_TRY(s.average_rating, st.get_double(0));
            }
        }
        // The distribution is best effort: a row that does not read is skipped, and a failure
        // while stepping keeps what was counted so far.
        VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT rating, COUNT(*) FROM reviews WHERE product_id = ? AND status = 'approved' GROUP BY rating)", product_id));
        for (;;) {
            auto has_row = st.step();
            if (!has_row || !*has_row) break;
            auto rating = read_int32_column(st, 0);
            auto count = read_int32_column(st, 1);
            if (!rating || !count) continue;
            // Rating 1 maps to slot 0 and rating 5 to slot 4. The clamp keeps the index inside the
            // five slots: a stored 0 gives slot 0 and a stored 9 gives slot 4.
            const std::int32_t slot = std::clamp(*rating - 1, 0, 4);
            s.rating_distribution[static_cast<std::size_t>(slot)] = static_cast<std::uint32_t>(*count);
        }
        return s;
    });
}

// The count is raised inside its one statement, so concurrent marks all count, and that statement
// carries the bound of what the review's reader reads: a raise past it changes nothing.
Result<void> ReviewRepository::mark_helpful(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // Numbered parameters let the same `now` and `id` serve both statements, although the
        // SELECT uses only ?2. A count of 2147483646 is still raised to 2147483647, the largest
        // int32, and after that the WHERE no longer matches.
        VELMORA_CHECK(raise_counter_below_bound<std::int32_t>(
            c,
            R"(UPDATE reviews SET helpful_count = helpful_count + 1, updated_at = ?1
                 WHERE id = ?2 AND helpful_count < 2147483647)",
            "SELECT helpful_count FROM reviews WHERE id = ?2", "helpful_count", now, id));
        return {};
    });
}

Result<void> ReviewRepository::mark_reported(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // Works as mark_helpful does, on the `reported` column. updated_at is set in the same
        // UPDATE, so it moves only when the counter does.
        VELMORA_CHECK(raise_counter_below_bound<std::int32_t>(
            c,
            R"(UPDATE reviews SET reported = reported + 1, updated_at = ?1 WHERE id = ?2 AND reported < 2147483647)",
            "SELECT reported FROM reviews WHERE id = ?2", "reported_count", now, id));
        return {};
    });
}

}  // namespace velmora::db
