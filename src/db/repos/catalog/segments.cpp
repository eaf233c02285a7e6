// The SQLite store of segments and memberships, with the SQL of each operation beside it.
#include "db/repos/catalog/segments.hpp"

#include <string>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::Result;
using core::Segment;
using core::SegmentMembership;
using core::Timestamp;
using core::Uuid;

namespace {

// Keeps customer segments and the rows that tie customers to them. Each segment also stores a
// member_count, a copy of the number of its membership rows, so add_member and remove_member run
// kRecount in the transaction that changes them. is_member and count_members ask the membership
// table directly and do not use that copy. Rules are stored as JSON text, serialised before a
// write and parsed whenever a segment is read. Any new code that changes memberships has to
// recount as well, or member_count goes stale.
constexpr std::string_view kSegment = "segment";
constexpr std::string_view kMembership = "segment_membership";

// Counts the rows afresh instead of adding or subtracting one, so a repeated add or the removal of
// a non-member cannot make the number drift. With three members, adding one of them again leaves
// 3. The segment id is bound twice, on either side of the time.
constexpr std::string_view kRecount =
    R"(UPDATE segments SET member_count = (SELECT COUNT(*) FROM segment_memberships WHERE segment_id = ?), updated_at = ? WHERE id = ?)";

SqlResult<std::optional<Segment>> query_segment_by_id(Connection& c, const Uuid& id) {
    return first_row_with(c, R"(SELECT * FROM segments WHERE id = ?)", map_segment_row, id);
}

// The optional customer decides how many values are bound, so it must agree with the SQL: one
// placeholder without a customer, two with one, the segment first. COUNT(*) without GROUP BY
// yields a row even when nothing matches, so the zero for a missing row is only a fallback.
SqlResult<std::int64_t> count_with(Connection& c, std::string_view sql, const Uuid& segment_id,
                                   const std::optional<Uuid>& customer_id = std::nullopt) {
    VELMORA_TRY(Statement st, customer_id ? prepare_with(c, sql, segment_id, *customer_id) : prepare_with(c, sql, segment_id));
    VELMORA_TRY(const bool has_row, st.step());
    if (!has_row) return std::int64_t{0};
    return st.get_int64(0);
}

}  // namespace

// Takes the text and not the row, so rules can be checked apart from a query. The JSON reader's
// reason is wrapped together with the column and the text that failed.
SqlResult<std::vector<core::SegmentRule>> parse_segment_rules_column(std::string_view text) {
    auto rules = core::read_segment_rules_json(text);
    if (!rules) return std::unexpected(invalid_json_failure(kSegment, "rules", text, rules.error()));
    return std::move(*rules);
}

// Rules are read and parsed before the other columns, so when several are bad, the rules error is
// the one reported. One unreadable column fails the whole segment.
SqlResult<Segment> map_segment_row(const Statement& row) {
    Segment s;
    VELMORA_TRY(const std::string rules, text_named(row, "rules"));
    VELMORA_TRY(s.rules, parse_segment_rules_column(rules));
    VELMORA_TRY(s.id, uuid_named(row, kSegment, "id"));
    VELMORA_TRY(s.name, text_named(row, "name"));
    VELMORA_TRY(s.description, optional_text_named(row, "description"));
    VELMORA_TRY(const std::string type, text_named(row, "segment_type"));
    // Text that names no known segment type is an error, not a default; the stored text is passed
    // along for the message.
    VELMORA_TRY(s.segment_type, require_variant(core::parse_segment_type(type), core::kSegmentTypeTypeName, kSegment,
                                                "segment_type", type));
    VELMORA_TRY(s.member_count, int64_named(row, "member_count"));
    VELMORA_TRY(s.created_at, datetime_named(row, kSegment, "created_at"));
    VELMORA_TRY(s.updated_at, datetime_named(row, kSegment, "updated_at"));
    return s;
}

SqlResult<SegmentMembership> map_segment_membership_row(const Statement& row) {
    SegmentMembership m;
    VELMORA_TRY(m.segment_id, uuid_named(row, kMembership, "segment_id"));
    VELMORA_TRY(m.customer_id, uuid_named(row, kMembership, "customer_id"));
    VELMORA_TRY(m.joined_at, datetime_named(row, kMembership, "joined_at"));
    return m;
}

// The id, the time and the serialised rules are fixed before the transaction, so a retry inserts
// the same row.
Result<Segment> SegmentRepository::create(const core::CreateSegment& input) const {
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    const std::string rules = core::segment_rules_to_json(input.rules);
    const std::string_view type = core::segment_type_text(input.segment_type);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Segment> {
        // member_count starts as the literal 0, which is right because an id made just now has no
        // memberships yet.
        VELMORA_CHECK(run_with(
            c, R"(INSERT INTO segments (id, name, description, segment_type, rules, member_count, created_at, updated_at)
                 VALUES (?, ?, ?, ?, ?, 0, ?, ?))",
            id, input.name, input.description, type, rules, now, now));
        return require_row(query_segment_by_id(c, id));
    });
}

Result<std::optional<Segment>> SegmentRepository::get(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return query_segment_by_id(c, id); });
}

// Only name, description and rules can change here. segment_type is set at creation, and
// member_count is left to the recount.
Result<Segment> SegmentRepository::update(const Uuid& id, const core::UpdateSegment& input) const {
    PartialUpdate update("segments", core::format_rfc3339(Timestamp::now()));
    if (input.name) update.set("name = ?", *input.name);
    update.set_clearable("description = ?", input.description);
    // Replaces the stored rules as a whole; to add one rule, the caller has to send the full list.
    if (input.rules) update.set("rules = ?", core::segment_rules_to_json(*input.rules));
    update.where_id(id);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Segment> {
        VELMORA_CHECK(c.execute(update.sql(), update.params()));
        // The UPDATE succeeds even when it matches no row, so this read is what turns an unknown
        // id into a failure.
        return require_row(query_segment_by_id(c, id));
    });
}

Result<std::vector<Segment>> SegmentRepository::list(const core::SegmentFilter& filter) const {
    // The always-true condition gives each filter something to attach its AND to. A type and a
    // name give "WHERE 1=1 AND segment_type = ? AND name LIKE ?", with the parameters pushed in
    // that order.
    std::string sql = "SELECT * FROM segments WHERE 1=1";
    SqlParams params;
    if (filter.segment_type) {
        sql += " AND segment_type = ?";
        params.emplace_back(std::string(core::segment_type_text(*filter.segment_type)));
    }
    if (filter.name) {
        // Not escaped: the caller's "%" and "_" keep their LIKE meaning.
        VELMORA_TRY(std::string pattern, like_pattern("name", *filter.name, LikeText::Wildcards));
        sql += " AND name LIKE ?";
        params.emplace_back(std::move(pattern));
    }
    sql += " ORDER BY created_at DESC";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Segment>> {
        return c.query_map(sql, params, map_segment_row);
    });
}

Result<void> SegmentRepository::delete_segment(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        // The memberships go first because they refer to the segment; in the other order they
        // would for a moment point at a row that is gone. If either statement fails, neither
        // deletion is kept.
        VELMORA_CHECK(run_with(c, R"(DELETE FROM segment_memberships WHERE segment_id = ?)", id));
        VELMORA_CHECK(run_with(c, R"(DELETE FROM segments WHERE id = ?)", id));
        return {};
    });
}

Result<SegmentMembership> SegmentRepository::add_member(const Uuid& segment_id, const Uuid& customer_id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<SegmentMembership> {
        // OR IGNORE skips the insert when the pair is already stored, so adding a member twice is
        // not an error.
        VELMORA_CHECK(run_with(
            c, R"(INSERT OR IGNORE INTO segment_memberships (segment_id, customer_id, joined_at) VALUES (?, ?, ?))",
            segment_id, customer_id, now));
        // Must follow the insert to count the new row. For an unknown segment it matches nothing
        // and reports no error.
        VELMORA_CHECK(run_with(c, kRecount, segment_id, now, segment_id));
        // Reads the stored row because the insert may have been skipped. A customer who joined at
        // 10:00 and is added again at 12:00 comes back with joined_at 10:00, while the segment's
        // updated_at becomes 12:00.
        return require_row(first_row_with(
            c, R"(SELECT * FROM segment_memberships WHERE segment_id = ? AND customer_id = ?)",
            map_segment_membership_row, segment_id, customer_id));
    });
}

Result<void> SegmentRepository::remove_member(const Uuid& segment_id, const Uuid& customer_id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(run_with(c, R"(DELETE FROM segment_memberships WHERE segment_id = ? AND customer_id = ?)",
                               segment_id, customer_id));
        // Runs after the delete, since a count taken earlier would still include the removed
        // member.
        VELMORA_CHECK(run_with(c, kRecount, segment_id, now, segment_id));
        return {};
    });
}

Result<std::vector<SegmentMembership>> SegmentRepository::list_members(const Uuid& segment_id,
                                                                       std::optional<std::uint32_t> limit,
                                                                       std::optional<std::uint32_t> offset) const {
    // The segment itself is not checked, so an unknown id gives an empty list, just like a segment
    // without members.
    std::string sql = "SELECT * FROM segment_memberships WHERE segment_id = ? ORDER BY joined_at DESC";
    append_pagination(sql, limit, offset);
    const SqlParams params{segment_id.to_string()};
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<SegmentMembership>> {
        return c.query_map(sql, params, map_segment_membership_row);
    });
}

Result<bool> SegmentRepository::is_member(const Uuid& segment_id, const Uuid& customer_id) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<bool> {
        VELMORA_TRY(const std::int64_t n,
                    count_with(c, R"(SELECT COUNT(*) FROM segment_memberships WHERE segment_id = ? AND customer_id = ?)",
                               segment_id, customer_id));
        // The count only has to be above zero; an unknown segment or customer gives 0 and so
        // false.
        return n > 0;
    });
}

Result<std::int64_t> SegmentRepository::count_members(const Uuid& segment_id) const {
    return plain_read(pool_, [&](Connection& c) {
        // No customer is passed, so count_with binds the segment alone. An unknown segment counts
        // as 0 and is not an error.
        return count_with(c, R"(SELECT COUNT(*) FROM segment_memberships WHERE segment_id = ?)", segment_id);
    });
}

}  // namespace velmora::db
