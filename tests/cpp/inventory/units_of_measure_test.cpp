// Tests of the units-of-measure store on real SQLite files: the base unit rewriting every unit of
// its class, the guarded deletes holding against another writer, an unknown class refused at
// COMMIT, and stored rule types read back.
#include "db/repos/inventory/units_of_measure.hpp"

#include <gtest/gtest.h>

#include <string>

#include "interleaved_writer_support.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::ConversionRuleType;
using velmora::core::Uuid;
using velmora::db::UnitOfMeasureRepository;
using velmora::primitives::Decimal;
using velmora::testing::error_text;

// Checks the repository's results against the rows it leaves behind, which the tests read back
// with plain SQL. make_class and make_uom create rows through the repository and return their ids,
// and uom_row turns the columns at stake into one string. The two delete tests start a second
// writer with an open insert before calling the repository, so the order of hold, delete and row
// count carries their meaning. Stored rule types are changed by direct SQL, since the repository
// takes them as enum values.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

class UnitsOfMeasureTest : public velmora::testing::RepositoryTest<UnitOfMeasureRepository> {
protected:
    Uuid make_class(const std::string& name) {
        auto c = repo().create_class({.name = name});
        EXPECT_TRUE(c) << error_text(c);
        // A failed creation is reported by the expectation but does not stop the test; the caller
        // goes on with a default Uuid.
        return c ? c->id : Uuid();
    }
    Uuid make_uom(const Uuid& class_id, const std::string& name, std::string_view factor = "1") {
        auto u = repo().create_uom({.unit_class_id = class_id, .name = name, .abbreviation = name, .factor = dec(factor)});
        EXPECT_TRUE(u) << error_text(u);
        return u ? u->id : Uuid();
    }
    std::string uom_row(const Uuid& id) {
        // The joined text is flag, factor, stamp, for example "0 0.001 " and then the stamp. A
        // NULL in one of the columns would make the whole string NULL, as SQLite's || does.
        return value("SELECT is_base || ' ' || factor || ' ' || updated_at FROM units_of_measure WHERE id = '" +
                     id.to_string() + "'");
    }
};

TEST_F(UnitsOfMeasureTest, SetBaseUomRewritesEveryUnitOfItsClassOnly) {
    const Uuid weight = make_class("Weight");
    const Uuid length = make_class("Length");
    const Uuid g = make_uom(weight, "g", "0.001");
    const Uuid kg = make_uom(weight, "kg", "1.500");
    const Uuid m = make_uom(length, "m");
    // Makes g the base first, so that choosing kg later has an old flag to clear.
    ASSERT_TRUE(repo().set_base_uom(g));
    const std::string meter_before = uom_row(m);
    // Stamps that sort before anything the clock gives, so the rewrite shows.
    exec("UPDATE units_of_measure SET updated_at = '2000-01-01T00:00:00+00:00'");
    auto base = repo().set_base_uom(kg);
    ASSERT_TRUE(base) << error_text(base);
    EXPECT_TRUE(base->is_base);
    const std::string stamp = value("SELECT updated_at FROM units_of_measure WHERE id = '" + kg.to_string() + "'");
    EXPECT_NE(stamp, "2000-01-01T00:00:00+00:00");
    // The class shares one stamp, and g loses its flag but keeps 0.001: factors are not rescaled
    // to the new base. The text 1.500 also keeps its trailing zeros.
    EXPECT_EQ(uom_row(g), "0 0.001 " + stamp);
    EXPECT_EQ(uom_row(kg), "1 1.500 " + stamp);
    EXPECT_EQ(uom_row(m), "0 1 2000-01-01T00:00:00+00:00") << meter_before;
    EXPECT_EQ(value("SELECT base_uom_id || ' ' || updated_at FROM unit_classes WHERE name = 'Weight'"),
              kg.to_string() + " " + stamp);
    EXPECT_EQ(error_text(repo().set_base_uom(Uuid::new_v4())), "Record not found");
}

TEST_F(UnitsOfMeasureTest, DeleteClassSeesAUnitCommittedWhileItWaitedForTheLock) {
    const Uuid weight = make_class("Weight");
    velmora::testing::InterleavedWriter writer(pool_, raw_, 3);
    writer.hold("INSERT INTO units_of_measure (id, unit_class_id, name, abbreviation, factor, is_base, created_at, "
                "updated_at) VALUES ('" + Uuid::new_v4().to_string() + "', '" + weight.to_string() +
                "', 'kg', 'kg', '1', 0, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')");
    // A check made before the write lock was held would have counted no units and let the delete
    // through. The conflict shows that the count sees the row committed during the wait.
    EXPECT_EQ(error_text(repo().delete_class(weight)), "Conflict: unit class still has units of measure");
    EXPECT_TRUE(writer.committed_while_waiting());
    // Deleted, the class would have taken the new unit with it through the cascade.
    EXPECT_EQ(value("SELECT COUNT(*) FROM unit_classes"), "1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM units_of_measure"), "1");
}

TEST_F(UnitsOfMeasureTest, DeleteUomSeesARuleCommittedWhileItWaitedForTheLock) {
    const Uuid weight = make_class("Weight");
    const Uuid kg = make_uom(weight, "kg");
    velmora::testing::InterleavedWriter writer(pool_, raw_, 3);
    // The rule names kg as its target and a random id as its source, so the guard has to look at
    // to_uom_id to find it.
    writer.hold("INSERT INTO unit_conversion_rules (id, rule_type, from_uom_id, to_uom_id, factor, created_at, "
                "updated_at) VALUES ('" + Uuid::new_v4().to_string() + "', 'SYSTEM', '" + Uuid::new_v4().to_string() +
                "', '" + kg.to_string() + "', '2', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')");
    EXPECT_EQ(error_text(repo().delete_uom(kg)), "Conflict: unit of measure is still referenced by a conversion rule");
    EXPECT_TRUE(writer.committed_while_waiting());
    EXPECT_EQ(value("SELECT COUNT(*) FROM units_of_measure"), "1");
}

TEST_F(UnitsOfMeasureTest, AnUnknownClassIsRefusedAtCommitAndNothingStays) {
    auto u = repo().create_uom({.unit_class_id = Uuid::new_v4(), .name = "kg", .abbreviation = "kg", .factor = dec("1")});
    EXPECT_EQ(error_text(u), "Validation error: FOREIGN KEY constraint failed");
    // The refusal comes at COMMIT, after the insert has run, so the count proves that the row was
    // rolled back.
    EXPECT_EQ(value("SELECT COUNT(*) FROM units_of_measure"), "0");
}

TEST_F(UnitsOfMeasureTest, RuleTypesAreCheckedBeforeTheDatabaseAndReadBackIgnoringCase) {
    const Uuid a = Uuid::new_v4(), b = Uuid::new_v4();
    EXPECT_EQ(error_text(repo().create_rule({.rule_type = ConversionRuleType::Sku, .from_uom_id = a, .to_uom_id = b})),
              "Validation error: SKU conversion rules require a product_id");
    EXPECT_EQ(error_text(repo().create_rule(
                  {.rule_type = ConversionRuleType::System, .from_uom_id = a, .to_uom_id = b, .product_id = a})),
              "Validation error: SYSTEM conversion rules must not carry a product_id");
    EXPECT_EQ(value("SELECT COUNT(*) FROM unit_conversion_rules"), "0");
    // The ids match no stored unit or product, yet the rule is accepted: the product_id rule looks
    // at presence, not at existence.
    auto r = repo().create_rule({.rule_type = ConversionRuleType::Sku, .from_uom_id = a, .to_uom_id = a,
                                 .factor = dec("0.250"), .product_id = b});
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(value("SELECT rule_type || ' ' || product_id || ' ' || factor FROM unit_conversion_rules"),
              "SKU " + b.to_string() + " 0.250");
    exec("UPDATE unit_conversion_rules SET rule_type = 'sku'");
    EXPECT_EQ(repo().list_rules().value().at(0).rule_type, ConversionRuleType::Sku);
    // One unreadable type fails the whole list; the row is not skipped.
    exec("UPDATE unit_conversion_rules SET rule_type = 'kg'");
    EXPECT_EQ(error_text(repo().list_rules()),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::unit_of_measure::ConversionRuleType for conversion_rule.rule_type: 'kg' - "
              "Matching variant not found");
}

}  // namespace
