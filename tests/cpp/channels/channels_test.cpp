// Tests of channels and integration mappings at the repository level: the enumeration parsers,
// the row readers' failures for stored words outside the enumerations, and timestamps stored
// in SQLite's own datetime form (as the column defaults write them) read as UTC instants.
#include "db/repos/channels/channels.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

#include "core/models/channels/channel.hpp"
#include "core/models/channels/integration_field_mapping.hpp"
#include "db/repos/channels/integration_field_mappings.hpp"
#include "db/repos/channels/integration_mappings.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::ChannelStatus;
using velmora::core::ChannelType;
using velmora::core::FieldTransform;
using velmora::core::format_rfc3339;
using velmora::db::ChannelRepository;
using velmora::db::IntegrationFieldMappingRepository;
using velmora::db::IntegrationMappingRepository;
using velmora::testing::error_text;
using velmora::testing::RepositoryTest;

// Used both as text inside the SQL and parsed into a Uuid for the lookup, so the two must stay the
// same valid id. Where a row also needs a product id, the same text serves again.
constexpr const char* kChannelId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(ChannelEnums, ParseWholeTextIgnoringAsciiCaseOnly) {
    EXPECT_EQ(velmora::core::parse_channel_type("SALES_CHANNEL"), ChannelType::SalesChannel);
    EXPECT_EQ(velmora::core::parse_channel_type("End_To_End_Channel"), ChannelType::EndToEndChannel);
    EXPECT_EQ(velmora::core::parse_channel_status("Deleted"), ChannelStatus::Deleted);
    EXPECT_EQ(velmora::core::parse_field_transform("TRIM"), FieldTransform::Trim);
    // Each word goes to both parsers. Surrounding spaces are not trimmed, and a shortened or
    // differently spelled word is refused instead of being matched to the nearest one.
    for (const char* bad : {"", " active", "active ", "sales", "fulfilment_channel"}) {
        EXPECT_FALSE(velmora::core::parse_channel_status(bad)) << bad;
        EXPECT_FALSE(velmora::core::parse_channel_type(bad)) << bad;
    }
    for (const char* bad : {"", "trim ", "upper", "lower_case", "none_"}) {
        EXPECT_FALSE(velmora::core::parse_field_transform(bad)) << bad;
    }
}

// A stored word outside the enumeration fails every read that meets the row.
struct BadWord {
    const char* column;
    const char* word;
    const char* message;
};

// RepositoryTest already brings in the gtest Test base, so the parameter comes through
// WithParamInterface; TestWithParam would add a second Test base and make the class ambiguous.
class ChannelRowTest : public RepositoryTest<ChannelRepository>, public ::testing::WithParamInterface<BadWord> {};

TEST_P(ChannelRowTest, UnknownStoredWordFailsTheRead) {
    const BadWord& p = GetParam();
    // Only the column under test gets a bad word. The columns not named here take their defaults,
    // which ColumnDefaultsRead shows to be readable, so the failure can come from nothing else.
    exec(std::string("INSERT INTO channels (id, name, ") + p.column + ") VALUES ('" + kChannelId + "', 'x', '" +
         p.word + "')");
    auto id = *velmora::core::Uuid::parse(kChannelId);
    EXPECT_EQ(error_text(repo().get(id)), p.message);
    // The list fails as a whole; it does not skip the unreadable row and return the others.
    EXPECT_EQ(error_text(repo().list({})), p.message);
}

// The expected messages quote the stored word unchanged. In the second case this includes the
// leading space, which is the only thing that separates it from a valid status.
INSTANTIATE_TEST_SUITE_P(
    Words, ChannelRowTest,
    ::testing::Values(
        BadWord{"channel_type", "sales",
                "Database error: Conversion error from type Text at index: 0, Invalid "
                "velmora_core::models::channel::ChannelType for channel.channel_type: 'sales' - Matching variant not "
                "found"},
        BadWord{"status", " active",
                "Database error: Conversion error from type Text at index: 0, Invalid "
                "velmora_core::models::channel::ChannelStatus for channel.status: ' active' - Matching variant not "
                "found"}));

using ChannelDefaultsTest = RepositoryTest<ChannelRepository>;

// Rows written with the column defaults: SQLite's datetime text, JSON null metadata, no tags.
TEST_F(ChannelDefaultsTest, ColumnDefaultsRead) {
    // The times are written out in the form of SQLite's datetime text instead of being left to the
    // defaults, so that the expected results are fixed. One has a fraction of a second, and the
    // mapping below uses a T separator without an offset, so three spellings are read.
    exec(std::string("INSERT INTO channels (id, name, created_at, updated_at) VALUES ('") + kChannelId +
         "', 'x', '2024-01-02 03:04:05', '2024-01-02 03:04:05.250')");
    exec(std::string("INSERT INTO channel_product_mappings (channel_id, channel_sku, product_id, internal_sku, "
                     "created_at) VALUES ('") +
         kChannelId + "', 'A', '" + kChannelId + "', '', '2024-01-02T03:04:05')");
    auto id = *velmora::core::Uuid::parse(kChannelId);
    auto ch = repo().get(id);
    // Checks both that the read worked and that a row was found, since the lines below dereference
    // both layers.
    ASSERT_TRUE(ch && *ch) << error_text(ch);
    // Stored text without an offset is taken as UTC and formatted with +00:00; the fraction below
    // survives as .250.
    EXPECT_EQ(format_rfc3339((*ch)->created_at), "2024-01-02T03:04:05+00:00");
    EXPECT_EQ(format_rfc3339((*ch)->updated_at), "2024-01-02T03:04:05.250+00:00");
    // The INSERT names none of these columns, so from here on the values come from the table's
    // defaults passed through the row reader.
    EXPECT_EQ((*ch)->channel_type, ChannelType::SalesChannel);
    EXPECT_EQ((*ch)->status, ChannelStatus::Active);
    EXPECT_TRUE((*ch)->metadata.is_null());
    EXPECT_TRUE((*ch)->tags.empty());
    auto mappings = repo().list_product_mappings(id);
    ASSERT_TRUE(mappings) << error_text(mappings);
    ASSERT_EQ(mappings->size(), 1u);
    EXPECT_EQ(format_rfc3339(mappings->front().created_at), "2024-01-02T03:04:05+00:00");
}

using IntegrationMappingRowTest = RepositoryTest<IntegrationMappingRepository>;

TEST_F(IntegrationMappingRowTest, SqliteDatetimeReadsAsUtcAndUnreadableTextFails) {
    // Leaves out is_active, so the expectation below also shows that a mapping is active by
    // default.
    exec(std::string("INSERT INTO integration_mappings (id, integration, mapping_group, field_name, external_value, "
                     "internal_value, created_at) VALUES ('") +
         kChannelId + "', 'i', 'g', 'f', 'e', 'v', '2023-12-31 23:59:59')");
    auto m = repo().get(*velmora::core::Uuid::parse(kChannelId));
    ASSERT_TRUE(m && *m) << error_text(m);
    EXPECT_EQ(format_rfc3339((*m)->created_at), "2023-12-31T23:59:59+00:00");
    EXPECT_TRUE((*m)->is_active);

    // Spoils the time of the one stored row. The read must fail and name the column and the text,
    // not fall back to some other time.
    exec("UPDATE integration_mappings SET created_at = 'yesterday'");
    EXPECT_EQ(error_text(repo().list({})),
              "Database error: Conversion error from type Text at index: 0, Invalid datetime for "
              "integration_mapping.created_at: 'yesterday' - expected RFC3339 or SQLite datetime");
}

using FieldMappingRowTest = RepositoryTest<IntegrationFieldMappingRepository>;

TEST_F(FieldMappingRowTest, StoredTransformWords) {
    // Stores the transform in mixed case, which the reader accepts just as the parser does.
    exec(std::string("INSERT INTO integration_field_mappings (id, integration_account, mapping_group, source_field, "
                     "destination_field, transform, created_at, updated_at) VALUES ('") +
         kChannelId + "', 'a', 'g', 's', 'd', 'Uppercase', '2024-02-03 04:05:06', '2024-02-03 04:05:06')");
    auto id = *velmora::core::Uuid::parse(kChannelId);
    auto m = repo().get(id);
    ASSERT_TRUE(m && *m) << error_text(m);
    EXPECT_EQ((*m)->transform, FieldTransform::Uppercase);
    EXPECT_EQ(format_rfc3339((*m)->created_at), "2024-02-03T04:05:06+00:00");
    // An update that sets the transform writes the lower-case word.
    ASSERT_TRUE(repo().update(id, {.transform = FieldTransform::Trim}));
    // Shows that writing goes through the repository's own spelling: the mixed-case word is gone,
    // although reading would have accepted it.
    EXPECT_EQ(value("SELECT transform FROM integration_field_mappings"), "trim");

    // A word outside the enumeration fails the list even though the same row was readable a moment
    // before. The message names the column as ifm.transform, not by the table's full name.
    exec("UPDATE integration_field_mappings SET transform = 'strip'");
    EXPECT_EQ(error_text(repo().list({})),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::integration_field_mapping::FieldTransform for ifm.transform: 'strip' - "
              "Matching variant not found");
}

// bulk_create stores all or nothing: a failing insert rolls back the earlier ones.
TEST_F(FieldMappingRowTest, BulkCreateRollsBackOnFailure) {
    // The trigger makes the database itself refuse a row, so the failure arrives in the middle of
    // the batch, after "ok" has been inserted, and not from a check made beforehand.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON integration_field_mappings WHEN NEW.source_field = 'bad' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    velmora::core::NewIntegrationFieldMapping good{.integration_account = "a", .mapping_group = "g",
                                                   .source_field = "ok", .destination_field = "d"};
    // Differs from the good mapping only in the field that the trigger looks at.
    auto bad = good;
    bad.source_field = "bad";
    // The text given to RAISE comes back as a validation error, not as a database error.
    EXPECT_EQ(error_text(repo().bulk_create({good, bad})), "Validation error: refused");
    // RAISE(ABORT) undoes only the failing statement. The count of 0 therefore needs the
    // transaction around the batch; without it the "ok" row would remain and the count would be 1.
    EXPECT_EQ(value("SELECT COUNT(*) FROM integration_field_mappings"), "0");
}

}  // namespace
