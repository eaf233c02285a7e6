// Tests of topology snapshots: the grading rule and the stored forms the repository reads back
// or refuses.
#include "db/repos/inventory/topology_snapshots.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/models/inventory/topology_snapshot.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::testing::error_text;

// Checks how four counts become a health grade and how stored topology snapshots read back. A
// table of cases runs through one parameterised test that compares the grade's text. The
// repository test captures a single snapshot, then overwrites its columns with SQL to see which
// stored forms are accepted and which fail the read.
struct GradeCase {
    std::int64_t channels_total, channels_active, warehouses_total, products_total;
    const char* grade;
};

class HealthGrades : public ::testing::TestWithParam<GradeCase> {};

TEST_P(HealthGrades, FollowTheFirstRuleThatHolds) {
    const GradeCase& g = GetParam();
    EXPECT_EQ(velmora::core::health_grade_text(velmora::core::derive_health_grade(
                  g.channels_total, g.channels_active, g.warehouses_total, g.products_total)),
              g.grade);
}

// The order of the rules shows in the rows: no channels and no warehouses is unknown, even with 5
// active; then no active channel is critical; then no warehouses or no products is degraded. The
// tests are for zero exactly, so counts of -1 pass them all and end as healthy.
INSTANTIATE_TEST_SUITE_P(Table, HealthGrades,
                         ::testing::Values(GradeCase{0, 0, 0, 0, "unknown"}, GradeCase{0, 5, 0, 0, "unknown"},
                                           GradeCase{0, 0, 1, 0, "critical"}, GradeCase{3, 0, 2, 10, "critical"},
                                           GradeCase{3, 1, 0, 10, "degraded"}, GradeCase{3, 1, 2, 0, "degraded"},
                                           GradeCase{3, 1, 2, 10, "healthy"}, GradeCase{0, 1, 2, 10, "healthy"},
                                           GradeCase{-1, -1, -1, -1, "healthy"}));

class TopologyRows : public velmora::testing::RepositoryTest<velmora::db::TopologySnapshotRepository> {};

TEST_F(TopologyRows, StoredFormsReadBackOrFailWithTheRowMessage) {
    auto s = repo().capture_topology_snapshot({.channels_total = -5, .signals = nullptr});
    ASSERT_TRUE(s) << error_text(s);
    // With -5 channels the unknown rule does not hold, and the unset active count of 0 makes it
    // critical. Null signals are stored as the JSON text null, since an SQL NULL would make the
    // whole joined value NULL.
    EXPECT_EQ(value("SELECT signals || '|' || channels_total || '|' || health FROM topology_snapshots"),
              "null|-5|critical");
    // A capitalised grade and a time without T or offset are both readable; the time is taken as
    // UTC.
    exec("UPDATE topology_snapshots SET health = 'Healthy', captured_at = '2024-05-01 10:00:00'");
    auto read = repo().get_topology_snapshot(s->id);
    ASSERT_TRUE(read && *read) << error_text(read);
    EXPECT_EQ((*read)->health, velmora::core::HealthGrade::Healthy);
    EXPECT_EQ(velmora::core::format_rfc3339((*read)->captured_at), "2024-05-01T10:00:00+00:00");
    exec("UPDATE topology_snapshots SET health = 'fine'");
    EXPECT_EQ(error_text(repo().get_topology_snapshot(s->id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::topology_snapshot::HealthGrade for topology_snapshot.health: 'fine' - Matching "
              "variant not found");
    // The grade is a valid word again, so the open_orders text is what fails this read.
    exec("UPDATE topology_snapshots SET health = 'unknown', open_orders = 'seven'");
    EXPECT_FALSE(repo().latest_topology_snapshot());
}

}  // namespace
