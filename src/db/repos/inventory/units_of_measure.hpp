// The SQLite store of unit classes, units of measure and conversion rules: creation, lists,
// the base unit of a class and the guarded deletes. Not the records (core/models/inventory/unit_of_measure)
// nor the Python classes; nothing here converts a quantity. Creates and set_base_uom are retried
// immediate transactions that read their row back before COMMIT, and so is the delete of a
// rule; a class or unit delete tests its reference and deletes inside one immediate
// transaction, so no writer on another connection can add a reference in between.
#pragma once

#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/inventory/unit_of_measure.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// One row of "SELECT *" over each table, columns by name; messages name "unit_class", "uom"
// and "conversion_rule".
SqlResult<core::UnitClass> unit_class_from_row(const Statement& row);
SqlResult<core::UnitOfMeasure> unit_of_measure_from_row(const Statement& row);
SqlResult<core::UnitConversionRule> conversion_rule_from_row(const Statement& row);

class CommerceBackend;

class UnitOfMeasureRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Without a base unit; names are not checked and may repeat.
    core::Result<core::UnitClass> create_class(const core::CreateUnitClass& input) const;
    // Every class, by name in byte order, no paging.
    core::Result<std::vector<core::UnitClass>> list_classes() const;
    // Conflict while the class has units; an unknown id is no error.
    core::Result<void> delete_class(const core::Uuid& id) const;
    // Not the base unit, not even the first of its class. A negative factor is InvalidInput
    // ("factor", "cannot be negative"), a zero one ("factor", "must be positive"), before any
    // write. An unknown class fails at COMMIT with ValidationError "FOREIGN KEY constraint
    // failed".
    core::Result<core::UnitOfMeasure> create_uom(const core::CreateUnitOfMeasure& input) const;
    // By name; 500 by default, at most 1000.
    core::Result<std::vector<core::UnitOfMeasure>> list_uoms(const core::UnitOfMeasureFilter& filter) const;
    // The one base unit of its class: every unit of the class is rewritten (updated_at too)
    // and the class names the unit. No factor changes. NotFound for an unknown unit.
    core::Result<core::UnitOfMeasure> set_base_uom(const core::Uuid& id) const;
    // Conflict while a rule names the unit; an unknown id is no error. The class's
    // base_uom_id is left as it is, even when it names this unit.
    core::Result<void> delete_uom(const core::Uuid& id) const;
    // A SKU rule needs a product, a SYSTEM rule must have none, and the factor is refused as
    // create_uom refuses a unit's; all before any database work. The units and the product
    // are not looked up.
    core::Result<core::UnitConversionRule> create_rule(const core::CreateConversionRule& input) const;
    // Every rule, newest first, no paging.
    core::Result<std::vector<core::UnitConversionRule>> list_rules() const;
    // An unknown id is no error.
    core::Result<void> delete_rule(const core::Uuid& id) const;
};

// The writing step of the Python method: the units-of-measure capability required, then the
// repository's create_rule; nothing added.
core::Result<core::UnitConversionRule> create_conversion_rule(const CommerceBackend& backend,
                                                              const core::CreateConversionRule& input);

}  // namespace velmora::db
