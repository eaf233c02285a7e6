// The SQLite store of EDI documents, with the SQL of each operation beside it.
#include "db/repos/channels/edi_documents.hpp"

#include <string>
#include <utility>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::EdiDocument;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// Persists EDI documents as table rows and turns rows back into records. Lookups, lists and counts
// go through plain_read, while create and update_status run in write_transaction and read the row
// again on the same connection, so the caller gets what was stored. Document rows pass through
// read_document, which takes its column positions from EdiColumns. The counts skip that path and
// return grouped text as it stands in the table.
constexpr std::string_view kTable = "edi_document";

// Column positions found by name, so SELECT * keeps working if the table's column order changes.
// The positions belong to the statement whose lookup built them and must not be used with another
// one.
struct EdiColumns {
    int id, document_type, direction, status, partner, reference, payload, error_message, created_at, updated_at;

    explicit EdiColumns(const ColumnLookup& c)
        : id(c.find("id")), document_type(c.find("document_type")), direction(c.find("direction")),
          status(c.find("status")), partner(c.find("partner")), reference(c.find("reference")),
          payload(c.find("payload")), error_message(c.find("error_message")), created_at(c.find("created_at")),
          updated_at(c.find("updated_at")) {}
};

// Fills the record column by column and gives up at the first one that cannot be read, so no
// half-filled document is returned. The local text is used first for direction and then for
// status, which is why each value has to be parsed before the next read overwrites it.
SqlResult<EdiDocument> read_document(const Statement& row, const EdiColumns& c) {
    EdiDocument out;
    std::string text;
    VELMORA_TRY(out.id, uuid_at(row, c.id, kTable, "id"));
    VELMORA_TRY(out.document_type, text_at(row, c.document_type, "document_type"));
    VELMORA_TRY(text, text_at(row, c.direction, "direction"));
    VELMORA_TRY(out.direction,
                require_variant(core::parse_edi_direction(text), core::kEdiDirectionTypeName, kTable, "direction", text));
    VELMORA_TRY(text, text_at(row, c.status, "status"));
    // The raw text is passed along with the parse result, because a failed parse no longer holds
    // the stored word.
    VELMORA_TRY(out.status,
                require_variant(core::parse_edi_status(text), core::kEdiStatusTypeName, kTable, "status", text));
    VELMORA_TRY(out.partner, optional_text_at(row, c.partner, "partner"));
    VELMORA_TRY(out.reference, optional_text_at(row, c.reference, "reference"));
    VELMORA_TRY(out.payload, optional_text_at(row, c.payload, "payload"));
    VELMORA_TRY(out.error_message, optional_text_at(row, c.error_message, "error_message"));
    VELMORA_TRY(out.created_at, datetime_at(row, c.created_at, kTable, "created_at"));
    VELMORA_TRY(out.updated_at, datetime_at(row, c.updated_at, kTable, "updated_at"));
    return out;
}

constexpr std::string_view kSelectById = R"(SELECT * FROM edi_documents WHERE id = ?)";

// An id with no row gives an empty optional, not an error. The method get hands that on, while the
// writing methods wrap the call in require_row and so treat a missing row as a failure.
SqlResult<std::optional<EdiDocument>> select_document(Connection& c, const std::string& id) {
    return read_first<EdiColumns>(c, kSelectById, read_document, id);
}

using Groups = std::vector<std::pair<std::string, std::int64_t>>;

// Each group under its text as stored, in the statement's order.
SqlResult<Groups> read_groups(Connection& c, std::string_view sql) {
    // Expects the group text in column 0 and its count in column 1, so a statement passed here
    // must select them in that order.
    return rows_with(c, sql, [](const Statement& row) -> SqlResult<std::pair<std::string, std::int64_t>> {
        auto key = row.get_text_view(0);
        if (!key) return std::unexpected(std::move(key.error()));
        auto n = row.get_int64(1);
        if (!n) return std::unexpected(std::move(n.error()));
        // SQLite keeps column text only until the statement moves on, so the key is copied into
        // its own string before the row is left.
        return std::pair<std::string, std::int64_t>(std::string(*key), *n);
    });
}

}  // namespace

SqlResult<EdiDocument> map_edi_document_row(const Statement& row) {
    return read_document(row, EdiColumns(ColumnLookup(row)));
}

Result<EdiDocument> EdiDocumentRepository::create(const core::CreateEdiDocument& input) const {
    // The id and the time are fixed before the transaction starts, so a retried attempt writes the
    // same values again.
    const std::string id = Uuid::new_v4().to_string();
    const std::string now = core::format_rfc3339(Timestamp::now());
    const std::string direction(core::edi_direction_text(input.direction));
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<EdiDocument> {
        // The status is a literal in the SQL, so the input cannot choose it. That leaves eight
        // placeholders for nine columns, with now bound twice at the end for created_at and
        // updated_at. A column added here needs its value at the matching place in the argument
        // list.
        auto r = run_with(c, R"(INSERT INTO edi_documents (id, document_type, direction, status, partner, reference, payload, created_at, updated_at)
                 VALUES (?, ?, ?, 'pending', ?, ?, ?, ?, ?))",
                          id, input.document_type, direction, input.partner, input.reference, input.payload, now, now);
        if (!r) return std::unexpected(std::move(r.error()));
        return require_row(select_document(c, id));
    });
}

Result<std::optional<EdiDocument>> EdiDocumentRepository::get(const Uuid& id) const {
    const std::string text = id.to_string();
    return plain_read(pool_, [&](Connection& c) { return select_document(c, text); });
}

Result<std::vector<EdiDocument>> EdiDocumentRepository::list(const core::EdiDocumentFilter& filter) const {
    // The condition 1=1 lets every filter below start with AND, whether or not another came before
    // it. Each clause must push its parameter in the same step, since placeholders are matched by
    // position. With direction and partner set, the text ends in "AND direction = ? AND partner =
    // ?" and params holds those two values in that order.
    std::string sql = "SELECT * FROM edi_documents WHERE 1=1";
    SqlParams params;
    if (filter.document_type) {
        sql += " AND document_type = ?";
        params.emplace_back(*filter.document_type);
    }
    if (filter.direction) {
        sql += " AND direction = ?";
        params.emplace_back(std::string(core::edi_direction_text(*filter.direction)));
    }
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::edi_status_text(*filter.status)));
    }
    if (filter.partner) {
        sql += " AND partner = ?";
        params.emplace_back(*filter.partner);
    }
    // The rowid gives documents with the same created_at a fixed order, so pages cut by limit and
    // offset do not shuffle them.
    sql += " ORDER BY created_at DESC, rowid DESC";
    // Has to come after ORDER BY, because SQL accepts LIMIT and OFFSET only at the end.
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<EdiDocument>> {
        auto st = c.prepare_bound(sql, params);
        if (!st) return std::unexpected(std::move(st.error()));
        return read_all<EdiColumns>(*st, read_document);
    });
}

Result<EdiDocument> EdiDocumentRepository::update_status(const Uuid& id, core::EdiStatus status,
                                                         const std::optional<std::string>& error_message) const {
    const std::string id_text = id.to_string();
    const std::string now = core::format_rfc3339(Timestamp::now());
    const std::string status_text(core::edi_status_text(status));
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<EdiDocument> {
        // The optional message is bound even when it is empty. A document that failed with
        // "timeout" and is then updated without a message therefore loses the old text.
        auto r = run_with(c, R"(UPDATE edi_documents SET status = ?, error_message = ?, updated_at = ? WHERE id = ?)",
                          status_text, error_message, now, id_text);
        if (!r) return std::unexpected(std::move(r.error()));
        // An UPDATE that matches no row is not an error in SQL, so an unknown id is noticed only
        // here, when the row cannot be read back.
        return require_row(select_document(c, id_text));
    });
}

Result<core::EdiDocumentCounts> EdiDocumentRepository::counts() const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<core::EdiDocumentCounts> {
        // Two documents of type 850 and one of type 810 give a total of 3 and by_type entries 810
        // with 1 and 850 with 2. A status or type without documents has no entry, so callers must
        // read a missing one as zero. An empty table gives zero and two empty lists.
        core::EdiDocumentCounts out;
        auto total = c.query_row(R"(SELECT COUNT(*) FROM edi_documents)", {},
                                 [](const Statement& row) { return row.get_int64(0); });
        if (!total) return std::unexpected(std::move(total.error()));
        out.total = *total;
        VELMORA_TRY(out.by_status,
                    read_groups(c, R"(SELECT status, COUNT(*) FROM edi_documents GROUP BY status ORDER BY status)"));
        VELMORA_TRY(out.by_type, read_groups(c, R"(SELECT document_type, COUNT(*) FROM edi_documents GROUP BY document_type ORDER BY document_type)"));
        return out;
    });
}

}  // namespace velmora::db
