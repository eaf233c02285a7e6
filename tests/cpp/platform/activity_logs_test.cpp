// Tests of the activity log store on real SQLite files: rows written by other means (column
// defaults, a kind in capitals, an unknown kind, metadata that is no JSON) and a subject's whole
// history past the list cap.
#include "db/repos/platform/activity_logs.hpp"

#include <gtest/gtest.h>

#include <string>

#include "storage_test_support.hpp"

namespace {

using velmora::core::ActorKind;
using velmora::core::Uuid;
using velmora::db::ActivityLogRepository;
using velmora::testing::error_text;

// Drives the activity log repository over a real database, with one helper that inserts rows by
// raw SQL so that a test chooses the stored text or leaves a column to its default. The tests
// plant such rows, or record ordinary ones, then read them back by id, by filter and by subject,
// and compare values or the exact error text. Rows stay in the table for the length of a test, so
// one unreadable row also affects the wider reads after it.
class ActivityLogsTest : public velmora::testing::RepositoryTest<ActivityLogRepository> {
protected:
    // A row that takes every column default it can.
    Uuid plant(const Uuid& subject, const std::string& extra_columns = "", const std::string& extra_values = "") {
        const Uuid id = Uuid::new_v4();
        // The extra texts are spliced in as they come, so when given they must open with a comma
        // and name as many values as columns; empty ones leave the defaults.
        exec("INSERT INTO activity_logs (id, subject_type, subject_id, action, summary" + extra_columns +
             ") VALUES ('" + id.to_string() + "', 'order', '" + subject.to_string() + "', 'noted', 'by hand'" +
             extra_values + ")");
        return id;
    }
};

TEST_F(ActivityLogsTest, RowsWrittenByOtherMeansReadWithTheColumnDefaults) {
    const Uuid subject = Uuid::new_v4();
    // The metadata is stored with outer spaces and unsorted keys; reading it tolerates the spaces,
    // and the dump shows the keys sorted at both depths.
    const Uuid id = plant(subject, ", metadata", ", ' {\"b\": [1, {\"z\": 0, \"y\": 1}], \"a\": null} '");
    auto e = repo().get(id);
    ASSERT_TRUE(e) << error_text(e);
    ASSERT_TRUE(*e);
    EXPECT_EQ((*e)->actor_kind, ActorKind::System);
    EXPECT_EQ(velmora::core::json::dump((*e)->metadata), R"({"a":null,"b":[1,{"y":1,"z":0}]})");
    EXPECT_EQ((*e)->created_at.date(), velmora::core::Timestamp::now().date());
    const Uuid agent = plant(subject, ", actor_kind", ", 'Agent'");
    EXPECT_EQ(repo().get(agent).value()->actor_kind, ActorKind::Agent);
    // The filter compares the stored text, so the row in capitals is read but not matched.
    EXPECT_EQ(repo().list({.actor_kind = ActorKind::Agent}).value().size(), 0u);
}

TEST_F(ActivityLogsTest, AnUnreadableRowFailsEveryReadThatMeetsIt) {
    const Uuid subject = Uuid::new_v4();
    const Uuid good = plant(subject);
    const Uuid robot = plant(subject, ", actor_kind", ", 'robot'");
    const std::string kind_error =
        "Database error: Conversion error from type Text at index: 0, Invalid "
        "velmora_core::models::activity_log::ActorKind for activity_log.actor_kind: 'robot' - Matching variant not "
        "found";
    EXPECT_TRUE(repo().get(good).value());
    EXPECT_EQ(error_text(repo().get(robot)), kind_error);
    // The readable row does not rescue the list: one bad row gives an error, not a shorter result.
    EXPECT_EQ(error_text(repo().list({})), kind_error);
    EXPECT_EQ(error_text(repo().history_for_subject("order", subject)), kind_error);
    // Without a WHERE this reaches both rows. The kind is replaced as well, and the row that read
    // before now fails on its metadata.
    exec("UPDATE activity_logs SET actor_kind = 'user', metadata = '{oops'");
    EXPECT_EQ(error_text(repo().get(good)),
              "Database error: Conversion error from type Text at index: 0, Invalid JSON for activity_log.metadata: "
              "'{oops...' - key must be a string at line 1 column 2");
}

TEST_F(ActivityLogsTest, HistoryHasNoCapAndListHasOne) {
    const Uuid subject = Uuid::new_v4();
    // One more than the list cap of 1000, so a capped history would come back short.
    for (int i = 0; i < 1001; ++i) {
        ASSERT_TRUE(repo().record({.subject_type = "order", .subject_id = subject, .action = "touched", .summary = ""}));
    }
    // Same subject id under another type, so the history must match on both.
    ASSERT_TRUE(repo().record({.subject_type = "shipment", .subject_id = subject, .action = "touched", .summary = ""}));
    auto history = repo().history_for_subject("order", subject);
    ASSERT_TRUE(history) << error_text(history);
    EXPECT_EQ(history->size(), 1001u);
    // Newest first; equal times are allowed, since rows recorded in quick succession may share
    // one.
    for (std::size_t i = 1; i < history->size(); ++i) {
        EXPECT_GE((*history)[i - 1].created_at, (*history)[i].created_at);
    }
    // The table holds 1002 rows: a limit of 5000 is cut to 1000, and without a limit 500 come
    // back.
    EXPECT_EQ(repo().list({.limit = 5000}).value().size(), 1000u);
    EXPECT_EQ(repo().list({}).value().size(), 500u);
    EXPECT_EQ(repo().list({.subject_type = "shipment", .subject_id = subject, .action = "touched"}).value().size(), 1u);
    EXPECT_EQ(value("SELECT metadata FROM activity_logs LIMIT 1"), "null");
}

}  // namespace
