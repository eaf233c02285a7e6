// The SQLite store of unit classes, units of measure and conversion rules, with the SQL of each
// operation beside it.
#include "db/repos/inventory/units_of_measure.hpp"

#include <string>
#include <utility>

#include "core/try.hpp"
#include "core/validation.hpp"
#include "db/backend.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::ConversionRuleType;
using core::Result;
using core::Timestamp;
using core::UnitClass;
using core::UnitConversionRule;
using core::UnitOfMeasure;
using core::Uuid;

namespace {

// These three names are labels that go into row failures, not names used in SQL: the queries below
// spell out unit_classes, units_of_measure and unit_conversion_rules themselves. Changing a label
// alters the error text and leaves the queries as they are.
constexpr std::string_view kClassTable = "unit_class";
constexpr std::string_view kUomTable = "uom";
constexpr std::string_view kRuleTable = "conversion_rule";

// Holds the position of each column, found by name, so SELECT * keeps working when the table's
// columns stand in another order. Finding positions apart from reading values lets one set of
// positions serve a whole result, row after row.
struct ClassColumns {
    int id, name, description, base_uom_id, created_at, updated_at;

    explicit ClassColumns(const ColumnLookup& c)
        : id(c.find("id")), name(c.find("name")), description(c.find("description")),
          base_uom_id(c.find("base_uom_id")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Reads the fields one after another and returns at the first that fails, so a row comes back
// complete or not at all. The order here decides which column an error names when several are bad;
// read_uom and read_rule work the same way.
SqlResult<UnitClass> read_class(const Statement& row, const ClassColumns& c) {
    UnitClass u;
    VELMORA_TRY(u.id, uuid_at(row, c.id, kClassTable, "id"));
    VELMORA_TRY(u.name, text_at(row, c.name, "name"));
    VELMORA_TRY(u.description, optional_text_at(row, c.description, "description"));
    VELMORA_TRY(u.base_uom_id, optional_uuid_at(row, c.base_uom_id, kClassTable, "base_uom_id"));
    VELMORA_TRY(u.created_at, datetime_at(row, c.created_at, kClassTable, "created_at"));
    VELMORA_TRY(u.updated_at, datetime_at(row, c.updated_at, kClassTable, "updated_at"));
    return u;
}

struct UomColumns {
    int id, unit_class_id, name, abbreviation, factor, is_base, created_at, updated_at;

    explicit UomColumns(const ColumnLookup& c)
        : id(c.find("id")), unit_class_id(c.find("unit_class_id")), name(c.find("name")),
          abbreviation(c.find("abbreviation")), factor(c.find("factor")), is_base(c.find("is_base")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

SqlResult<UnitOfMeasure> read_uom(const Statement& row, const UomColumns& c) {
    UnitOfMeasure u;
    VELMORA_TRY(u.id, uuid_at(row, c.id, kUomTable, "id"));
    VELMORA_TRY(u.unit_class_id, uuid_at(row, c.unit_class_id, kUomTable, "unit_class_id"));
    VELMORA_TRY(u.name, text_at(row, c.name, "name"));
    VELMORA_TRY(u.abbreviation, text_at(row, c.abbreviation, "abbreviation"));
    VELMORA_TRY(u.factor, decimal_at(row, c.factor, kUomTable, "factor"));
    // The flag is stored as an integer and any value but 0 counts as true, so 1 and 2 both read as
    // base.
    VELMORA_TRY(const std::int32_t is_base, int32_at(row, c.is_base, "is_base"));
    u.is_base = is_base != 0;
    VELMORA_TRY(u.created_at, datetime_at(row, c.created_at, kUomTable, "created_at"));
    VELMORA_TRY(u.updated_at, datetime_at(row, c.updated_at, kUomTable, "updated_at"));
    return u;
}

struct RuleColumns {
    int id, rule_type, product_id, from_uom_id, to_uom_id, factor, created_at, updated_at;

    explicit RuleColumns(const ColumnLookup& c)
        : id(c.find("id")), rule_type(c.find("rule_type")), product_id(c.find("product_id")),
          from_uom_id(c.find("from_uom_id")), to_uom_id(c.find("to_uom_id")), factor(c.find("factor")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Adapts the core parser to parse_text_at: a word the parser does not know becomes a row failure
// that carries the type name, the label, the column and the text found.
SqlResult<ConversionRuleType> parse_rule_type_column(std::string_view text) {
    return require_variant(core::parse_conversion_rule_type(text), core::kConversionRuleTypeName, kRuleTable,
                           "rule_type", text);
}

SqlResult<UnitConversionRule> read_rule(const Statement& row, const RuleColumns& c) {
    UnitConversionRule r;
    VELMORA_TRY(r.id, uuid_at(row, c.id, kRuleTable, "id"));
    VELMORA_TRY(r.rule_type, parse_text_at(row, c.rule_type, "rule_type", parse_rule_type_column));
    // Has to stay optional, because create_rule stores SYSTEM rules without a product.
    VELMORA_TRY(r.product_id, optional_uuid_at(row, c.product_id, kRuleTable, "product_id"));
    VELMORA_TRY(r.from_uom_id, uuid_at(row, c.from_uom_id, kRuleTable, "from_uom_id"));
    VELMORA_TRY(r.to_uom_id, uuid_at(row, c.to_uom_id, kRuleTable, "to_uom_id"));
    VELMORA_TRY(r.factor, decimal_at(row, c.factor, kRuleTable, "factor"));
    VELMORA_TRY(r.created_at, datetime_at(row, c.created_at, kRuleTable, "created_at"));
    VELMORA_TRY(r.updated_at, datetime_at(row, c.updated_at, kRuleTable, "updated_at"));
    return r;
}

// Shared by create_uom and set_base_uom, which both return the row as it stands in the table after
// their writes.
constexpr std::string_view kSelectUom = R"(SELECT * FROM units_of_measure WHERE id = ?)";

// The reference test and the delete in one immediate transaction: `count_sql` counts the rows
// that still name `id` (bound to ?1), and while any does the delete is refused with `conflict`.
Result<void> guarded_delete(const ConnectionPool& pool, const Uuid& id, std::string_view count_sql,
                            std::string_view delete_sql, const char* conflict) {
    // The count has to run first and on the same connection. With 2 rows still naming the id the
    // lambda returns the conflict before it reaches the DELETE; with 0 it goes on, and an id that
    // no row has passes both steps as a success.
    return immediate_write(pool, [&](Connection& c) -> SqlResult<void> {
        // Exactly one value is bound, so a count_sql may repeat ?1 but must not use a second
        // parameter.
        VELMORA_TRY(const std::int64_t refs, count_rows(c, std::string(count_sql), SqlParams{id.to_string()}));
        if (refs > 0) return unexpected_error(CommerceError::conflict(conflict));
        VELMORA_CHECK(run_with(c, delete_sql, id));
        return {};
    });
}

}  // namespace

// The three public readers look the columns up again on each call, which suits a single row. The
// lists in this file go through read_all, with the column struct as its type argument.
SqlResult<UnitClass> unit_class_from_row(const Statement& row) { return read_class(row, ClassColumns(ColumnLookup(row))); }

SqlResult<UnitOfMeasure> unit_of_measure_from_row(const Statement& row) {
    return read_uom(row, UomColumns(ColumnLookup(row)));
}

SqlResult<UnitConversionRule> conversion_rule_from_row(const Statement& row) {
    return read_rule(row, RuleColumns(ColumnLookup(row)));
}

Result<UnitClass> UnitOfMeasureRepository::create_class(const core::CreateUnitClass& in) const {
    // Taken once, so a retried attempt writes the same row.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<UnitClass> {
        // base_uom_id is left out because a new class has no units yet; set_base_uom fills it in
        // later. The same time goes into both stamps, so created_at and updated_at start out
        // equal.
        VELMORA_CHECK(run_with(c, R"(INSERT INTO unit_classes (id, name, description, created_at, updated_at)
             VALUES (?, ?, ?, ?, ?))",
                               id, in.name, in.description, now, now));
        // Read back on the same connection while the transaction is still open, so the caller gets
        // the stored row, and a row that cannot be read fails the create too.
        return require_row(read_first<ClassColumns>(c, R"(SELECT * FROM unit_classes WHERE id = ?)", read_class, id));
    });
}

Result<std::vector<UnitClass>> UnitOfMeasureRepository::list_classes() const {
    return plain_read(pool_, [&](Connection& c) {
        return read_all<ClassColumns>(c, R"(SELECT * FROM unit_classes ORDER BY name)", read_class);
    });
}

Result<void> UnitOfMeasureRepository::delete_class(const Uuid& id) const {
    return guarded_delete(pool_, id, R"(SELECT COUNT(*) FROM units_of_measure WHERE unit_class_id = ?1)",
                          R"(DELETE FROM unit_classes WHERE id = ?)", "unit class still has units of measure");
}

Result<UnitOfMeasure> UnitOfMeasureRepository::create_uom(const core::CreateUnitOfMeasure& in) const {
    // The factor is how many base units one unit holds; a quantity goes back into the unit by
    // dividing by it, so zero is a division by zero and a negative factor turns quantities around.
    VELMORA_CHECK(core::validate_factor("factor", in.factor));
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    // The class is not looked up: the deferred key on unit_class_id refuses an unknown one at COMMIT.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<UnitOfMeasure> {
        // is_base is a literal 0 rather than an input: the flag has to agree with the class's
        // base_uom_id, and set_base_uom is where both are written together.
        VELMORA_CHECK(run_with(c, R"(INSERT INTO units_of_measure (id, unit_class_id, name, abbreviation, factor,
             is_base, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 0, ?, ?))",
                               id, in.unit_class_id, in.name, in.abbreviation, in.factor, now, now));
        return require_row(read_first<UomColumns>(c, kSelectUom, read_uom, id));
    });
}

Result<std::vector<UnitOfMeasure>> UnitOfMeasureRepository::list_uoms(const core::UnitOfMeasureFilter& filter) const {
    // The condition that picks the text with a placeholder also decides below whether a value is
    // pushed. The two must change together, or the statement and its parameters no longer match.
    std::string sql = filter.class_id ? "SELECT * FROM units_of_measure WHERE unit_class_id = ? ORDER BY name"
                                      : "SELECT * FROM units_of_measure ORDER BY name";
    // Has to come after the ORDER BY, since SQL takes LIMIT and OFFSET last. The paging goes into
    // the text itself, so params holds at most the class id.
    append_pagination(sql, filter.limit, filter.offset);
    SqlParams params;
    if (filter.class_id) params.emplace_back(filter.class_id->to_string());
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<UnitOfMeasure>> {
        VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
        return read_all<UomColumns>(st, read_uom);
    });
}

// Moves the base flag in three updates whose order matters. With kg as base and g chosen, the
// first sets both to 0, the second sets g to 1 and the third points the class at g. Clearing after
// setting would wipe the new flag and leave the class without a flagged unit.
Result<UnitOfMeasure> UnitOfMeasureRepository::set_base_uom(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<UnitOfMeasure> {
        // Kept as the stored text and bound again as it was read, so the updates below match
        // exactly the class the unit row names.
        std::string class_id;
        {
            // The inner block ends the life of the SELECT statement before the updates start, so
            // no read cursor is still open on the table being rewritten.
            VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT unit_class_id FROM units_of_measure WHERE id = ?)", id));
            VELMORA_TRY(const bool has_row, st.step());
            // Stops before any update when the unit does not exist; without a class id there would
            // be nothing to clear.
            if (!has_row) return std::unexpected(SqliteFailure::no_rows());
            VELMORA_TRY(class_id, st.get_text(0));
        }
        VELMORA_CHECK(run_with(c, R"(UPDATE units_of_measure SET is_base = 0, updated_at = ? WHERE unit_class_id = ?)",
                               now, class_id));
        VELMORA_CHECK(run_with(c, R"(UPDATE units_of_measure SET is_base = 1, updated_at = ? WHERE id = ?)", now, id));
        // The class row repeats what the flag says, so it is updated in the same transaction; a
        // failure here undoes the flag changes as well.
        VELMORA_CHECK(run_with(c, R"(UPDATE unit_classes SET base_uom_id = ?, updated_at = ? WHERE id = ?)", id, now,
                               class_id));
        return require_row(read_first<UomColumns>(c, kSelectUom, read_uom, id));
    });
}

Result<void> UnitOfMeasureRepository::delete_uom(const Uuid& id) const {
    // The numbered ?1 lets the one bound id serve both comparisons, so a unit counts as referenced
    // whether a rule converts from it or to it. A rule naming it on both sides is still one row.
    return guarded_delete(pool_, id, R"(SELECT COUNT(*) FROM unit_conversion_rules WHERE from_uom_id = ?1 OR to_uom_id = ?1)",
                          R"(DELETE FROM units_of_measure WHERE id = ?)",
                          "unit of measure is still referenced by a conversion rule");
}

Result<UnitConversionRule> UnitOfMeasureRepository::create_rule(const core::CreateConversionRule& in) const {
    // The rule type and the product must agree, and this is settled from the input alone, so a
    // refused rule never opens a transaction.
    if (in.rule_type == ConversionRuleType::Sku && !in.product_id) {
        return std::unexpected(CommerceError::validation("SKU conversion rules require a product_id"));
    }
    if (in.rule_type == ConversionRuleType::System && in.product_id) {
        return std::unexpected(CommerceError::validation("SYSTEM conversion rules must not carry a product_id"));
    }
    // A rule's factor converts a quantity between two units as a unit's own factor does, so it
    // is refused in the same way.
    VELMORA_CHECK(core::validate_factor("factor", in.factor));
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<UnitConversionRule> {
        VELMORA_CHECK(run_with(c, R"(INSERT INTO unit_conversion_rules (id, rule_type, product_id, from_uom_id,
             to_uom_id, factor, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?))",
                               id, core::conversion_rule_type_text(in.rule_type), in.product_id, in.from_uom_id,
                               in.to_uom_id, in.factor, now, now));
        return require_row(
            read_first<RuleColumns>(c, R"(SELECT * FROM unit_conversion_rules WHERE id = ?)", read_rule, id));
    });
}

Result<std::vector<UnitConversionRule>> UnitOfMeasureRepository::list_rules() const {
    return plain_read(pool_, [&](Connection& c) {
        return read_all<RuleColumns>(c, R"(SELECT * FROM unit_conversion_rules ORDER BY created_at DESC)", read_rule);
    });
}

Result<void> UnitOfMeasureRepository::delete_rule(const Uuid& id) const {
    // No count comes first, unlike the deletes of classes and units: a single DELETE is the whole
    // operation.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(run_with(c, R"(DELETE FROM unit_conversion_rules WHERE id = ?)", id));
        return {};
    });
}

Result<UnitConversionRule> create_conversion_rule(const CommerceBackend& backend,
                                                  const core::CreateConversionRule& input) {
    // The capability test has to come before units_of_measure() is dereferenced on the next line;
    // its error is handed on unchanged.
    if (auto ok = backend.require(BackendCapability::UnitsOfMeasure); !ok) return std::unexpected(std::move(ok.error()));
    return backend.units_of_measure()->create_rule(input);
}

}  // namespace velmora::db
