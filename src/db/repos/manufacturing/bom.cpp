// The SQLite bill-of-materials store: the row readers, BOMs and their components, the list with
// its chunked component queries, and the batches, each SQL beside its operation.
#include "db/repos/manufacturing/bom.hpp"

#include <string>

#include "core/try.hpp"
#include "db/child_rows.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::Bom;
using core::BomComponent;
using core::BomStatus;
using core::CommerceError;
using core::CreateBom;
using core::CreateBomComponent;
using core::Result;
using core::Timestamp;
using core::UpdateBom;
using core::Uuid;

namespace {

// The prefix in conversion errors, as in "bom.status", not an SQL name: the queries spell out
// manufacturing_boms and manufacturing_bom_components themselves.
constexpr std::string_view kBomTable = "bom";
constexpr std::string_view kComponentTable = "bom_component";
constexpr FailureReport kStorageText = FailureReport::StorageText;

// A macro, so that it joins neighbouring string literals at compile time. read_bom_row reads these
// columns by index, 0 for id to 10 for updated_at, so a column added or moved here must be matched
// there; map_bom_row goes by name and does not depend on the order.
#define VELMORA_BOM_COLUMNS \
    "id, bom_number, product_id, name, description, revision, status, created_by, updated_by, created_at, updated_at"
// Serves the SELECTs and also the column list of kInsertComponent. A change here must be carried
// into that statement's eleven placeholders and the argument order in insert_component.
#define VELMORA_BOM_COMPONENT_COLUMNS                                                                     \
    "id, bom_id, component_product_id, component_sku, name, quantity, unit_of_measure, position, notes, " \
    "created_at, updated_at"

constexpr std::string_view kSelectBom = "SELECT " VELMORA_BOM_COLUMNS " FROM manufacturing_boms WHERE id = ?";
// Position is sorted as text, so "10" comes before "2"; creation time only decides between equal
// positions. `list` repeats this ORDER BY, which keeps the component order the same whichever way
// a BOM is read.
constexpr std::string_view kSelectComponents = "SELECT " VELMORA_BOM_COMPONENT_COLUMNS
                                               " FROM manufacturing_bom_components WHERE bom_id = ?"
                                               " ORDER BY position, created_at";

// The eleven BOM columns as stored, in the order of VELMORA_BOM_COLUMNS.
struct BomRow {
    std::string id, bom_number, product_id, name;
    std::optional<std::string> description;
    std::string revision, status;
    std::optional<std::string> created_by, updated_by;
    std::string created_at, updated_at;
};

// Copies the text out without converting anything. load_bom and get_batch collect their rows this
// way first and leave the parsing, and the component query it includes, to bom_from_row.
SqlResult<BomRow> read_bom_row(const Statement& st) {
    BomRow r;
    VELMORA_TRY(r.id, st.get_text(0));
    VELMORA_TRY(r.bom_number, st.get_text(1));
    VELMORA_TRY(r.product_id, st.get_text(2));
    VELMORA_TRY(r.name, st.get_text(3));
    VELMORA_TRY(r.description, st.get_optional_text(4));
    VELMORA_TRY(r.revision, st.get_text(5));
    VELMORA_TRY(r.status, st.get_text(6));
    VELMORA_TRY(r.created_by, st.get_optional_text(7));
    VELMORA_TRY(r.updated_by, st.get_optional_text(8));
    VELMORA_TRY(r.created_at, st.get_text(9));
    VELMORA_TRY(r.updated_at, st.get_text(10));
    return r;
}

// The record of a stored row, converted in a fixed order (the id, its components, the other
// columns), so the first unreadable value is the one reported.
SqlResult<Bom> bom_from_row(Connection& c, BomRow r) {
    Bom v;
    VELMORA_TRY(v.id, to_sql_result(parse_uuid_text(r.id, kBomTable, "id")));
    // Needs the id parsed just above. As it runs before the other conversions, a BOM with both an
    // unreadable component and a bad product_id reports the component. Each call costs one query,
    // so converting many rows this way means one component query per row.
    VELMORA_TRY(v.components, load_bom_components(c, v.id));
    VELMORA_TRY(v.product_id, to_sql_result(parse_uuid_text(r.product_id, kBomTable, "product_id")));
    // Does not go through parse_bom_status_column because the wording differs: a stored "foo"
    // reads "Invalid bom.status 'foo': ..." here, while the column reader's message names the
    // status type as well.
    const std::optional<BomStatus> status = core::parse_bom_status(r.status);
    if (!status) {
        return unexpected_error(
            CommerceError::database("Invalid bom.status '" + r.status + "': " + std::string(kUnknownVariantText)));
    }
    v.status = *status;
    VELMORA_TRY(v.created_by, to_sql_result(parse_optional_uuid_text(r.created_by, kBomTable, "created_by")));
    VELMORA_TRY(v.updated_by, to_sql_result(parse_optional_uuid_text(r.updated_by, kBomTable, "updated_by")));
    VELMORA_TRY(v.created_at, to_sql_result(parse_datetime_text(r.created_at, kBomTable, "created_at")));
    VELMORA_TRY(v.updated_at, to_sql_result(parse_datetime_text(r.updated_at, kBomTable, "updated_at")));
    // Plain text cannot fail to convert, so it is moved over after the last step that can return
    // an error.
    v.bom_number = std::move(r.bom_number);
    v.name = std::move(r.name);
    v.description = std::move(r.description);
    v.revision = std::move(r.revision);
    return v;
}

// Turns an absent BOM into NotFound. The updates use it twice: before writing, to refuse an
// unknown id, and after writing, to read the result back.
SqlResult<Bom> require_bom(Connection& c, const Uuid& id) {
    VELMORA_TRY(std::optional<Bom> found, load_bom(c, id));
    if (!found) return unexpected_error(CommerceError::not_found());
    return std::move(*found);
}

}  // namespace

// ---- Row readers ---------------------------------------------------------------------------

SqlResult<BomStatus> parse_bom_status_column(std::string_view text) {
    return require_variant(core::parse_bom_status(text), core::kBomStatusTypeName, kBomTable, "status", text);
}

// Used by `list`, which maps all BOM rows before it fetches any component. A BOM with a bad
// product_id and a bad component therefore reports the product_id here, but the component through
// bom_from_row.
SqlResult<Bom> map_bom_row(const Statement& row) {
    Bom v;
    VELMORA_TRY(v.id, uuid_named(row, kBomTable, "id"));
    VELMORA_TRY(v.bom_number, text_named(row, "bom_number"));
    VELMORA_TRY(v.product_id, uuid_named(row, kBomTable, "product_id"));
    VELMORA_TRY(v.name, text_named(row, "name"));
    VELMORA_TRY(v.description, optional_text_named(row, "description"));
    VELMORA_TRY(v.revision, text_named(row, "revision"));
    // Held in a local string because the parser takes only a view of the text.
    VELMORA_TRY(const std::string status, text_named(row, "status"));
    VELMORA_TRY(v.status, parse_bom_status_column(status));
    VELMORA_TRY(v.created_by, optional_uuid_named(row, kBomTable, "created_by"));
    VELMORA_TRY(v.updated_by, optional_uuid_named(row, kBomTable, "updated_by"));
    VELMORA_TRY(v.created_at, datetime_named(row, kBomTable, "created_at"));
    VELMORA_TRY(v.updated_at, datetime_named(row, kBomTable, "updated_at"));
    return v;
}

// The one reader for components, shared by load_bom_components and `list`, so a stored component
// converts, or fails, the same way on both paths.
SqlResult<BomComponent> map_bom_component_row(const Statement& row) {
    BomComponent v;
    VELMORA_TRY(v.id, uuid_named(row, kComponentTable, "id"));
    VELMORA_TRY(v.bom_id, uuid_named(row, kComponentTable, "bom_id"));
    VELMORA_TRY(v.component_product_id, optional_uuid_named(row, kComponentTable, "component_product_id"));
    VELMORA_TRY(v.component_sku, optional_text_named(row, "component_sku"));
    VELMORA_TRY(v.name, text_named(row, "name"));
    VELMORA_TRY(v.quantity, decimal_named(row, kComponentTable, "quantity"));
    VELMORA_TRY(v.unit_of_measure, text_named(row, "unit_of_measure"));
    VELMORA_TRY(v.position, optional_text_named(row, "position"));
    VELMORA_TRY(v.notes, optional_text_named(row, "notes"));
    VELMORA_TRY(v.created_at, datetime_named(row, kComponentTable, "created_at"));
    VELMORA_TRY(v.updated_at, datetime_named(row, kComponentTable, "updated_at"));
    return v;
}

SqlResult<std::vector<BomComponent>> load_bom_components(Connection& conn, const Uuid& bom_id) {
    return rows_with(conn, kSelectComponents, map_bom_component_row, bom_id);
}

SqlResult<std::optional<Bom>> load_bom(Connection& conn, const Uuid& id) {
    // The raw row is taken first and converted afterwards, since the conversion runs a second
    // query on the same connection. No row is a success with an empty optional; only require_bom
    // makes an error of it.
    VELMORA_TRY(std::optional<BomRow> row, first_row_with(conn, kSelectBom, read_bom_row, id));
    if (!row) return std::optional<Bom>();
    VELMORA_TRY(Bom v, bom_from_row(conn, std::move(*row)));
    return std::optional<Bom>(std::move(v));
}

// ---- Writes --------------------------------------------------------------------------------

namespace {

// Ten columns but nine placeholders, because the status is the literal 'draft'. updated_by is not
// in the list, so a new BOM names no updater.
constexpr std::string_view kInsertBom = R"(
    INSERT INTO manufacturing_boms (id, bom_number, product_id, name, description, revision, status, created_by,
                                    created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, 'draft', ?, ?, ?))";

constexpr std::string_view kInsertComponent = "INSERT INTO manufacturing_bom_components (" VELMORA_BOM_COMPONENT_COLUMNS
                                              ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Sets all six columns on each update, whichever fields the caller gave. That is why write_update
// must first load the stored BOM to fill in the rest.
constexpr std::string_view kUpdateBom = R"(
    UPDATE manufacturing_boms SET name = ?, description = ?, revision = ?, status = ?, updated_by = ?, updated_at = ?
    WHERE id = ?)";

// Leaves updated_by as it was. delete_batch_atomic has its own copy of this statement with an id
// list, so a change to what obsoleting writes belongs in both.
constexpr std::string_view kObsoleteBom = R"(UPDATE manufacturing_boms SET status = 'obsolete', updated_at = ? WHERE id = ?)";

// Inserts one component of `bom_id` stamped `now` and gives the record written.
SqlResult<BomComponent> insert_component(Connection& c, const Uuid& bom_id, const CreateBomComponent& in,
                                         Timestamp now) {
    // The record is built in full, then written, then returned without a read-back, so whatever is
    // defaulted here is also what gets stored. The default unit replaces only an absent value; an
    // empty string is kept as given.
    BomComponent v{.id = Uuid::new_v4(),
                   .bom_id = bom_id,
                   .component_product_id = in.component_product_id,
                   .component_sku = in.component_sku,
                   .name = in.name,
                   .quantity = in.quantity,
                   .unit_of_measure = in.unit_of_measure.value_or(std::string(core::kDefaultUnitOfMeasure)),
                   .position = in.position,
                   .notes = in.notes,
                   .created_at = now,
                   .updated_at = now};
    // The arguments are bound by position and must follow VELMORA_BOM_COMPONENT_COLUMNS. An
    // unknown bom_id comes to light at this insert, through the foreign key.
    VELMORA_CHECK(run_with(c, kInsertComponent, v.id, v.bom_id, v.component_product_id, v.component_sku, v.name,
                           v.quantity, v.unit_of_measure, v.position, v.notes, v.created_at, v.updated_at));
    return v;
}

// Whether the components of a new BOM carry its creation time or each its own.
enum class ComponentTime : bool { Own, Shared };

// Inserts a new draft BOM and then its components in input order, and gives the record
// written. Each caller runs it in one transaction: a refused component takes the BOM back with it.
SqlResult<Bom> insert_new_bom(Connection& c, const CreateBom& in, ComponentTime component_time) {
    // This record is returned as built and not read back, so each field set below has to agree
    // with what kInsertBom stores.
    Bom v;
    v.id = Uuid::new_v4();
    // No lookup for an existing number is made first; a clash shows up as a failure of the insert.
    v.bom_number = core::generate_bom_number();
    // One clock reading for both fields, so a new BOM has equal creation and update times.
    v.created_at = v.updated_at = Timestamp::now();
    v.product_id = in.product_id;
    v.name = in.name;
    v.description = in.description;
    v.revision = in.revision.value_or(std::string(core::kDefaultBomRevision));
    // Must match the literal 'draft' in kInsertBom, which is what the row really receives.
    v.status = BomStatus::Draft;
    v.created_by = in.created_by;
    // The BOM row goes in ahead of its components, whose foreign key refers to it.
    VELMORA_CHECK(run_with(c, kInsertBom, v.id, v.bom_number, v.product_id, v.name, v.description, v.revision,
                           v.created_by, v.created_at, v.updated_at));
    // An absent list and an empty one give the same result: a BOM without components.
    if (in.components) {
        v.components.reserve(in.components->size());
        for (const CreateBomComponent& comp : *in.components) {
            // With Shared, three components all carry the BOM's created_at, so creation time
            // cannot order those with equal positions. With Own each takes a fresh reading, which
            // can tell them apart.
            const Timestamp at = component_time == ComponentTime::Shared ? v.created_at : Timestamp::now();
            VELMORA_TRY(BomComponent written, insert_component(c, v.id, comp, at));
            v.components.push_back(std::move(written));
        }
    }
    return v;
}

// Writes the given fields over the stored BOM; the caller reads it back.
SqlResult<void> write_update(Connection& c, const Uuid& id, const UpdateBom& changes) {
    // Loads the whole BOM, components included, although only four fields are used. An unknown id
    // thus stops as NotFound before the UPDATE, and so does a stored value that cannot be read.
    VELMORA_TRY(const Bom stored, require_bom(c, id));
    // Absent fields fall back to the stored ones: with only revision "B" given, name, description
    // and status are rewritten unchanged. An absent description means "keep", so this path cannot
    // set it back to NULL. updated_by has no fallback, and an absent one overwrites the stored
    // name with NULL.
    VELMORA_CHECK(run_with(c, kUpdateBom, changes.name.value_or(stored.name),
                           changes.description ? changes.description : stored.description,
                           changes.revision.value_or(stored.revision),
                           core::bom_status_text(changes.status.value_or(stored.status)), changes.updated_by,
                           Timestamp::now(), id));
    return {};
}

// The WHERE pieces the list and the count share, in their fixed order.
Result<void> append_bom_filter(std::string& sql, SqlParams& params, const core::BomFilter& f) {
    // Each piece adds its placeholders and its parameters together, which keeps the two in step. A
    // product and a search text give " AND product_id = ? AND (name LIKE ? OR bom_number LIKE ?)"
    // with three parameters: the id, then the pattern twice. Caller values are bound and never
    // joined into the SQL.
    if (f.product_id) {
        sql += " AND product_id = ?";
        params.emplace_back(f.product_id->to_string());
    }
    if (f.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::bom_status_text(*f.status)));
    }
    // Not escaped: "%" and "_" in the search text stay wildcards.
    if (f.search) {
        // Can fail, and both callers build the filter before asking for a connection, so a refused
        // search text never reaches the database.
        VELMORA_TRY(const std::string pattern, like_pattern("search", *f.search, LikeText::Wildcards));
        // The parentheses matter: AND binds tighter than OR, so without them a matching bom_number
        // would let a row through whatever its product or status.
        sql += " AND (name LIKE ? OR bom_number LIKE ?)";
        params.emplace_back(pattern);
        params.emplace_back(pattern);
    }
    return {};
}

}  // namespace

// ---- The store -----------------------------------------------------------------------------

Result<Bom> BomRepository::create(const CreateBom& input) const {
    return immediate_write(pool_, [&](Connection& c) { return insert_new_bom(c, input, ComponentTime::Own); },
                           kStorageText);
}

Result<std::optional<Bom>> BomRepository::get(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return load_bom(c, id); }, kStorageText);
}

Result<std::optional<Bom>> BomRepository::get_by_number(std::string_view bom_number) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::optional<Bom>> {
        // Only resolves the number to an id; load_bom then does the reading on the same
        // connection, so components and error texts are the same as for `get`.
        VELMORA_TRY(std::optional<Uuid> id,
                    find_id_by_text(c, "SELECT id FROM manufacturing_boms WHERE bom_number = ?", bom_number, kBomTable));
        if (!id) return std::optional<Bom>();
        return load_bom(c, *id);
    }, kStorageText);
}

Result<Bom> BomRepository::update(const Uuid& id, const UpdateBom& changes) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Bom> {
        // The write and the read-back share one transaction, so the result is what the row now
        // holds, and a failed read-back undoes the update.
        VELMORA_CHECK(write_update(c, id, changes));
        return require_bom(c, id);
    }, kStorageText);
}

Result<std::vector<Bom>> BomRepository::list(const core::BomFilter& filter) const {
    // The always-true condition lets each filter piece start with AND, and leaves valid SQL when
    // no filter is given.
    std::string sql = "SELECT " VELMORA_BOM_COLUMNS " FROM manufacturing_boms WHERE 1=1";
    SqlParams params;
    VELMORA_CHECK(append_bom_filter(sql, params, filter));
    sql += " ORDER BY created_at DESC LIMIT ? OFFSET ?";
    // Limit and offset are the last placeholders, so they are pushed after the filter's
    // parameters. A limit of 10 with an offset of 20 gives the 21st to 30th match.
    params.emplace_back(static_cast<std::int64_t>(filter.limit.value_or(core::kDefaultBomPageLimit)));
    params.emplace_back(static_cast<std::int64_t>(filter.offset.value_or(0)));
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Bom>> {
        VELMORA_TRY(std::vector<Bom> boms, c.query_map(sql, params, map_bom_row));
        // An empty page needs no component query.
        if (boms.empty()) return boms;
        // The component SELECT is passed in two halves, with the ids of the page's BOMs going
        // between them. map_bom_component_row finds its columns by name, so the lambda ignores the
        // NoColumns argument.
        VELMORA_CHECK(attach_child_rows<NoColumns>(
            c, boms, &Bom::components,
            "SELECT " VELMORA_BOM_COMPONENT_COLUMNS " FROM manufacturing_bom_components WHERE bom_id IN (",
            ") ORDER BY position, created_at", "bom_id",
            [](const Statement& row, const NoColumns&) { return map_bom_component_row(row); }));
        return boms;
    }, kStorageText);
}

Result<void> BomRepository::delete_bom(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        // The number of rows changed is not looked at, which is why an unknown id succeeds.
        // Repeating the call on an obsolete BOM only moves its updated_at forward.
        VELMORA_CHECK(run_with(c, kObsoleteBom, Timestamp::now(), id));
        return {};
    }, kStorageText);
}

Result<BomComponent> BomRepository::add_component(const Uuid& bom_id, const CreateBomComponent& input) const {
    // Writes the component row alone; the statement does not touch the BOM's updated_at.
    return immediate_write(
        pool_, [&](Connection& c) { return insert_component(c, bom_id, input, Timestamp::now()); }, kStorageText);
}

Result<BomComponent> BomRepository::update_component(const Uuid& component_id,
                                                     const CreateBomComponent& input) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<BomComponent> {
        const Timestamp now = Timestamp::now();
        // bom_id and created_at are not set here: the input does not carry them, and they are
        // filled from the stored row further down. The update time in the record and the one bound
        // to the row are the same reading.
        BomComponent v{.id = component_id,
                       .component_product_id = input.component_product_id,
                       .component_sku = input.component_sku,
                       .name = input.name,
                       .quantity = input.quantity,
                       .unit_of_measure = input.unit_of_measure.value_or(std::string(core::kDefaultUnitOfMeasure)),
                       .position = input.position,
                       .notes = input.notes,
                       .updated_at = now};
        // For an unknown id this changes no row and raises no error; the SELECT that follows is
        // what detects it.
        VELMORA_CHECK(run_with(c, R"(
            UPDATE manufacturing_bom_components SET component_product_id = ?, component_sku = ?, name = ?,
                   quantity = ?, unit_of_measure = ?, position = ?, notes = ?, updated_at = ?
            WHERE id = ?)",
                               v.component_product_id, v.component_sku, v.name, v.quantity, v.unit_of_measure,
                               v.position, v.notes, now, component_id));
        // The owner and creation time complete the record; no row here is SQLite's own no-rows
        // failure, reported in its words.
        VELMORA_TRY(auto kept, c.query_row("SELECT bom_id, created_at FROM manufacturing_bom_components WHERE id = ?",
                                           SqlParams{component_id.to_string()},
                                           [](const Statement& st) -> SqlResult<std::pair<std::string, std::string>> {
                                               VELMORA_TRY(std::string bom_id, st.get_text(0));
                                               VELMORA_TRY(std::string created_at, st.get_text(1));
                                               return std::pair{std::move(bom_id), std::move(created_at)};
                                           }));
        // Parsed while the transaction is still open, so an unreadable owner or creation time also
        // undoes the replacement just made.
        VELMORA_TRY(v.bom_id, to_sql_result(parse_uuid_text(kept.first, kComponentTable, "bom_id")));
        VELMORA_TRY(v.created_at, to_sql_result(parse_datetime_text(kept.second, kComponentTable, "created_at")));
        return v;
    }, kStorageText);
}

Result<void> BomRepository::remove_component(const Uuid& component_id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        // A real deletion, unlike delete_bom, which only changes a status.
        VELMORA_CHECK(run_with(c, "DELETE FROM manufacturing_bom_components WHERE id = ?", component_id));
        return {};
    }, kStorageText);
}

Result<std::vector<BomComponent>> BomRepository::get_components(const Uuid& bom_id) const {
    return plain_read(pool_, [&](Connection& c) { return load_bom_components(c, bom_id); }, kStorageText);
}

// Being an ordinary update, it gives NotFound for an unknown id, where delete_bom succeeds.
Result<Bom> BomRepository::activate(const Uuid& id) const { return update(id, {.status = BomStatus::Active}); }

Result<std::int64_t> BomRepository::count(const core::BomFilter& filter) const {
    // Shares append_bom_filter with `list`, so both select the same rows. With 250 matches and a
    // limit of 100, `list` gives 100 BOMs and this gives 250.
    std::string sql = "SELECT COUNT(*) FROM manufacturing_boms WHERE 1=1";
    SqlParams params;
    VELMORA_CHECK(append_bom_filter(sql, params, filter));
    return plain_read(pool_, [&](Connection& c) { return count_rows(c, sql, params); }, kStorageText);
}

// ---- Batches -------------------------------------------------------------------------------

Result<core::BatchResult<Bom>> BomRepository::create_batch(std::vector<CreateBom> items) const {
    // Each item goes through `create` and so has a transaction of its own: a failing item does not
    // undo the BOMs created by others.
    return per_item_batch<Bom>(items, kNoBatchId, [&](const CreateBom& in) { return create(in); });
}

Result<std::vector<Bom>> BomRepository::create_batch_atomic(std::vector<CreateBom> items) const {
    // Calls insert_new_bom on the batch's own connection. Going through `create` would give each
    // item a separate transaction and lose the all-or-nothing result.
    return all_or_nothing_batch<Bom>(
        pool_, items, [](Connection& c, const CreateBom& in) { return insert_new_bom(c, in, ComponentTime::Shared); },
        kStorageText);
}

Result<core::BatchResult<Bom>> BomRepository::update_batch(std::vector<std::pair<Uuid, UpdateBom>> items) const {
    // One transaction per pair, through `update`, so a failure such as NotFound concerns its own
    // item only.
    return per_item_batch<Bom>(items, kBatchIdOfKey,
                               [&](const std::pair<Uuid, UpdateBom>& p) { return update(p.first, p.second); });
}

Result<std::vector<Bom>> BomRepository::update_batch_atomic(std::vector<std::pair<Uuid, UpdateBom>> items) const {
    // Written out here, not handed to all_or_nothing_batch, because it needs two passes over the
    // items: all the writes, then all the reads.
    VELMORA_CHECK(check_batch_size(items.size()));
    if (items.empty()) return std::vector<Bom>();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<std::vector<Bom>> {
        // Each write loads the BOM as left by the earlier ones in this transaction. If an id comes
        // first with a new name and again with revision "B", the second write keeps the new name
        // and the row ends with both changes.
        for (const auto& [id, changes] : items) VELMORA_CHECK(write_update(c, id, changes));
        // Read back only once every item is written, so an id given twice shows its final state
        // both times, and an unreadable row rolls the batch back.
        std::vector<Bom> out;
        out.reserve(items.size());
        // One entry per item in input order, so the result lines up with the request even when ids
        // repeat.
        for (const auto& item : items) {
            VELMORA_TRY(Bom v, require_bom(c, item.first));
            out.push_back(std::move(v));
        }
        return out;
    }, kStorageText);
}

Result<core::BatchResult<Uuid>> BomRepository::delete_batch(std::vector<Uuid> ids) const {
    // delete_bom accepts an unknown id, so such an id is not a failure here either.
    return per_item_batch<Uuid>(ids, kBatchIdOfUuid, [&](const Uuid& id) { return delete_bom(id); });
}

Result<void> BomRepository::delete_batch_atomic(std::vector<Uuid> ids) const {
    VELMORA_CHECK(check_batch_size(ids.size()));
    if (ids.empty()) return {};
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        // The SQL stops at the opening parenthesis, and the ids are passed separately to complete
        // it. Ids without a row match nothing and raise no error, as in delete_bom.
        VELMORA_CHECK(stamp_rows_with_ids(
            c, "UPDATE manufacturing_boms SET status = 'obsolete', updated_at = ? WHERE id IN (", ids));
        return {};
    }, kStorageText);
}

Result<std::vector<Bom>> BomRepository::get_batch(std::vector<Uuid> ids) const {
    VELMORA_CHECK(check_batch_size(ids.size()));
    if (ids.empty()) return std::vector<Bom>();
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Bom>> {
        // Takes all rows as raw text first, then converts them one at a time, each with its own
        // component query, where `list` fetches components for many BOMs at once. For the ids X, X
        // and an unknown Y, the IN list has three placeholders but the result holds X once.
        VELMORA_TRY(std::vector<BomRow> rows,
                    c.query_map("SELECT " VELMORA_BOM_COLUMNS " FROM manufacturing_boms WHERE id IN (" +
                                    sql_placeholders(ids.size()) + ")",
                                uuids_to_sql_params(ids), read_bom_row));
        std::vector<Bom> out;
        out.reserve(rows.size());
        for (BomRow& row : rows) {
            // A single row that cannot be read fails the whole call; no partial list is returned.
            VELMORA_TRY(Bom v, bom_from_row(c, std::move(row)));
            out.push_back(std::move(v));
        }
        return out;
    }, kStorageText);
}

}  // namespace velmora::db
