// Tests of custom objects on real SQLite files: the events each write of the facade publishes
// (fields, order, none for a failed write or an update without fields), the strict reading of a
// stored field list, and the cascade from a type to its records.
#include "db/repos/platform/custom_objects.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/models/platform/custom_object.hpp"
#include "db/backend.hpp"
#include "db/repos/platform/custom_object_events.hpp"
#include "event_test_support.hpp"
#include "events/commerce_event.hpp"
#include "events/event_hub.hpp"
#include "storage_test_support.hpp"

namespace {

namespace core = velmora::core;
namespace db = velmora::db;
namespace events = velmora::events;
namespace json = velmora::core::json;
using core::CustomFieldDefinition;
using core::CustomFieldType;
using core::Uuid;
using velmora::testing::RecordingStore;

// Exercises custom object types and their records through the facade's free functions, which write
// to the database and publish to an event hub, and through the repository alone. The fixture joins
// a backend on the test's pool with a hub whose store records what reaches it; the event tests run
// good and failing writes and then check the length and order of the recorded list, so a missing,
// extra or misplaced event shows. The stored field list is tested apart, first as plain text
// through the reader, then inside a row.
template <class T>
std::string error_text(const core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// The text must be valid JSON, since the result is dereferenced without a check. Keys are sorted
// on reading.
json::Value doc(std::string_view text) { return *json::parse(text, json::Keys::sorted); }

class CustomObjectsTest : public velmora::testing::RepositoryTest<db::CustomObjectRepository> {
protected:
    void SetUp() override {
        // The base class comes first because it sets up the pool that the backend is built on; the
        // backend is optional so that it can wait for that.
        RepositoryTest::SetUp();
        backend_.emplace(pool_);
        store_ = std::make_shared<RecordingStore>();
        hub_ = events::make_event_hub({}, {.runtime = events::RuntimeChoice::Unavailable, .store = store_});
    }

    // Makes the one type the tests work with: a single required string field, so that values
    // without `size` are refused. It goes through the facade and so publishes a creation event
    // itself.
    core::CustomObjectType chart() {
        auto t = db::create_custom_object_type(
            *backend_, *hub_,
            {.handle = "size_chart",
             .display_name = "Size chart",
             .fields = {{.key = "size", .field_type = CustomFieldType::String, .required = true}}});
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // function must return one; after a failure the caller goes on with an empty type.
        EXPECT_TRUE(t) << error_text(t);
        return t ? *t : core::CustomObjectType{};
    }

    std::optional<db::SqliteBackend> backend_;
    std::shared_ptr<RecordingStore> store_;
    std::shared_ptr<events::EventHub> hub_;
};

TEST_F(CustomObjectsTest, TypeWritesPublishTheirEventsInOrderAndFailuresNone) {
    const core::CustomObjectType t = chart();
    // A clash of handles publishes nothing.
    EXPECT_EQ(error_text(db::create_custom_object_type(*backend_, *hub_, {.handle = "size_chart", .display_name = "x"})),
              "Conflict: custom_object_type.handle already exists: size_chart");
    // An update without any field runs, raises the version and publishes nothing.
    auto bare = db::update_custom_object_type(*backend_, *hub_, t.id, {});
    ASSERT_TRUE(bare) << error_text(bare);
    // A new type has version 1, so even this empty update counts as one.
    EXPECT_EQ(bare->version, 2);
    // An empty description and an empty field list are still given values, as the optionals are
    // set, and so they count as changed; an absent member does not.
    auto changed = db::update_custom_object_type(*backend_, *hub_, t.id,
                                                 {.display_name = "Sizes", .description = "", .fields = std::vector<CustomFieldDefinition>{}});
    ASSERT_TRUE(changed) << error_text(changed);
    auto only_fields = db::update_custom_object_type(*backend_, *hub_, t.id,
                                                     {.description = "d", .fields = std::vector<CustomFieldDefinition>{}});
    ASSERT_TRUE(only_fields);
    EXPECT_EQ(error_text(db::update_custom_object_type(*backend_, *hub_, Uuid::new_v4(), {.display_name = "x"})),
              "Record not found");
    ASSERT_TRUE(db::delete_custom_object_type(*backend_, *hub_, t.id));
    EXPECT_EQ(error_text(db::delete_custom_object_type(*backend_, *hub_, t.id)), "Record not found");

    // Eight writes leave four events: the creation, two updates with fields and the deletion. The
    // clash, the empty update, the unknown id and the repeated deletion add none.
    ASSERT_EQ(store_->events.size(), 4u);
    EXPECT_EQ(store_->events[0],
              events::CommerceEvent(events::CustomObjectTypeCreated{
                  .type_id = t.id, .handle = "size_chart", .timestamp = t.created_at}));
    EXPECT_EQ(store_->events[1], events::CommerceEvent(events::CustomObjectTypeUpdated{
                                     .type_id = t.id,
                                     .handle = "size_chart",
                                     .fields_changed = {"display_name", "description", "fields"},
                                     .timestamp = changed->updated_at}));
    EXPECT_EQ(store_->events[2], events::CommerceEvent(events::CustomObjectTypeUpdated{
                                     .type_id = t.id,
                                     .handle = "size_chart",
                                     .fields_changed = {"description", "fields"},
                                     .timestamp = only_fields->updated_at}));
    // The deletion event is taken apart by its fields, so its timestamp goes unchecked; the
    // creation and updates above compare theirs with the returned row's.
    const auto* deleted = store_->events[3].get_if<events::CustomObjectTypeDeleted>();
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted->type_id, t.id);
    EXPECT_EQ(deleted->handle, "size_chart");
}

TEST_F(CustomObjectsTest, RecordWritesPublishTheirEventsInOrderAndFailuresNone) {
    chart();
    // Drops the creation event of the type, so that the counts below start at the records.
    store_->events.clear();
    auto o = db::create_custom_object(*backend_, *hub_,
                                      {.type_handle = "size_chart", .owner_type = "product", .owner_id = "p-1",
                                       .values = doc(R"({"size":"M"})")});
    ASSERT_TRUE(o) << error_text(o);
    auto bare = db::create_custom_object(*backend_, *hub_, {.type_handle = "size_chart", .values = doc(R"({"size":"S"})")});
    ASSERT_TRUE(bare);
    // Refused values publish nothing.
    EXPECT_EQ(error_text(db::create_custom_object(*backend_, *hub_, {.type_handle = "size_chart", .values = doc("{}")})),
              "Invalid input: custom_object.values.size - is required");
    // Owner type and owner id are two inputs but are reported as the single change `owner`.
    auto all = db::update_custom_object(*backend_, *hub_, o->id,
                                        {.handle = "h", .owner_type = "p", .owner_id = "2", .values = doc(R"({"size":"L"})")});
    ASSERT_TRUE(all) << error_text(all);
    auto owner = db::update_custom_object(*backend_, *hub_, o->id, {.owner_type = "p", .owner_id = "3"});
    EXPECT_EQ(error_text(owner), "<success>");
    auto nothing = db::update_custom_object(*backend_, *hub_, o->id, {});
    ASSERT_TRUE(nothing);
    // Creation gives 1 and the three updates, the empty one included, bring it to 4.
    EXPECT_EQ(nothing->version, 4);
    ASSERT_TRUE(db::delete_custom_object(*backend_, *hub_, o->id));
    EXPECT_EQ(error_text(db::delete_custom_object(*backend_, *hub_, o->id)), "Record not found");

    // Two creations, two updates and one deletion; the refused creation, the empty update and the
    // second deletion left nothing.
    ASSERT_EQ(store_->events.size(), 5u);
    EXPECT_EQ(store_->events[0], events::CommerceEvent(events::CustomObjectCreated{.object_id = o->id,
                                                                                   .type_handle = "size_chart",
                                                                                   .owner_type = "product",
                                                                                   .owner_id = "p-1",
                                                                                   .timestamp = o->created_at}));
    EXPECT_EQ(store_->events[1], events::CommerceEvent(events::CustomObjectCreated{
                                     .object_id = bare->id, .type_handle = "size_chart", .timestamp = bare->created_at}));
    EXPECT_EQ(store_->events[2], events::CommerceEvent(events::CustomObjectUpdated{
                                     .object_id = o->id,
                                     .type_handle = "size_chart",
                                     .fields_changed = {"handle", "owner", "values"},
                                     .timestamp = all->updated_at}));
    EXPECT_EQ(store_->events[3], events::CommerceEvent(events::CustomObjectUpdated{
                                     .object_id = o->id,
                                     .type_handle = "size_chart",
                                     .fields_changed = {"owner"},
                                     .timestamp = owner->updated_at}));
    const auto* deleted = store_->events[4].get_if<events::CustomObjectDeleted>();
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted->object_id, o->id);
    EXPECT_EQ(deleted->type_handle, "size_chart");
}

TEST_F(CustomObjectsTest, UpdatesReadTheirChangeBackOnTheirOwnConnection) {
    const core::CustomObjectType t = chart();
    auto o = repo().create_object({.type_handle = "size_chart", .handle = "a", .values = doc(R"({"size":"M"})")});
    ASSERT_TRUE(o);
    // A pool of one connection: a read after COMMIT on a second connection would wait for it.
    db::CustomObjectRepository single(velmora::testing::open_or_fail(velmora::testing::test_config(dir_.file("store.db"), 1)));
    // The type and the record were made through the fixture's pool on the same file; this
    // repository finds them because those writes are committed.
    auto type = single.update_type(t.id, {.display_name = "Sizes"});
    ASSERT_TRUE(type) << error_text(type);
    EXPECT_EQ(type->display_name, "Sizes");
    auto record = single.update_object(o->id, {.values = doc(R"({"size":"XL"})")});
    ASSERT_TRUE(record) << error_text(record);
    EXPECT_EQ(json::dump(record->values), R"({"size":"XL"})");
    EXPECT_EQ(record->version, 2);
}

TEST_F(CustomObjectsTest, DeletingATypeCascadesToItsRecords) {
    const core::CustomObjectType t = chart();
    ASSERT_TRUE(repo().create_object({.type_handle = "size_chart", .values = doc(R"({"size":"M"})")}));
    ASSERT_TRUE(repo().delete_type(t.id));
    // Counted by plain SQL, so a record left without its type would still show.
    EXPECT_EQ(value("SELECT COUNT(*) FROM custom_object_records"), "0");
}

// `name` becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct StoredFieldsCase {
    const char* name;
    const char* text;
    const char* reason;  // empty: the text reads
};

class StoredFieldListTest : public ::testing::TestWithParam<StoredFieldsCase> {};

TEST_P(StoredFieldListTest, ReadsStrictly) {
    const StoredFieldsCase& c = GetParam();
    auto fields = core::read_custom_field_definitions_json(c.text);
    if (std::string_view(c.reason).empty()) {
        EXPECT_TRUE(fields) << fields.error().to_string();
    } else {
        ASSERT_FALSE(fields);
        // The message is compared whole, not by a part, so the wording of the reader's errors is
        // fixed here.
        EXPECT_EQ(fields.error().message, c.reason);
    }
}

// Members may come in a different order, unknown ones are skipped and a missing description is
// accepted, but `required` and `list` have no default. A repeated member is refused even when its
// first value was null. Type names match by exact case without short forms, so `String` and `int`
// both fail, and 1 does not pass for true. Blanks around the list are fine; other text after it is
// not.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredFieldListTest,
    ::testing::Values(
        StoredFieldsCase{"Empty", " [ ] ", ""},
        StoredFieldsCase{"NoDescriptionAndAnExtraMember",
                         R"([{"list":false,"key":"a","extra":[1],"required":true,"field_type":"json"}])", ""},
        StoredFieldsCase{"RepeatedKey", R"([{"key":"a","key":"b","field_type":"string","required":true,"list":false}])",
                         "duplicate field `key`"},
        StoredFieldsCase{"RepeatedDescription",
                         R"([{"key":"a","field_type":"string","required":true,"list":false,"description":null,"description":"x"}])",
                         "duplicate field `description`"},
        StoredFieldsCase{"MissingRequired", R"([{"key":"a","field_type":"string","list":false}])",
                         "missing field `required`"},
        StoredFieldsCase{"MissingList", R"([{"key":"a","field_type":"string","required":false}])",
                         "missing field `list`"},
        StoredFieldsCase{"CapitalisedType", R"([{"key":"a","field_type":"String","required":true,"list":false}])",
                         "unknown variant `String`, expected one of `string`, `integer`, `decimal`, `boolean`, "
                         "`date_time`, `uuid`, `json`"},
        StoredFieldsCase{"Alias", R"([{"key":"a","field_type":"int","required":true,"list":false}])",
                         "unknown variant `int`, expected one of `string`, `integer`, `decimal`, `boolean`, "
                         "`date_time`, `uuid`, `json`"},
        StoredFieldsCase{"FlagNotABoolean", R"([{"key":"a","field_type":"string","required":1,"list":false}])",
                         "invalid type: integer `1`, expected a boolean"},
        StoredFieldsCase{"AnObject", R"({"key":"a"})", "invalid type: map, expected a list of field definitions"},
        StoredFieldsCase{"TrailingText", "[] x", "trailing characters"}),
    [](const ::testing::TestParamInfo<StoredFieldsCase>& info) { return std::string(info.param.name); });

TEST_F(CustomObjectsTest, AnUnreadableFieldListFailsTheRowWithItsFirst50Bytes) {
    const core::CustomObjectType t = chart();
    // Longer than 50 bytes, so that the error has to cut it; `required` comes twice. It holds no
    // single quote, which lets it be spliced into the SQL below as it is.
    const std::string text = R"([{"key":"a","field_type":"string","required":true,"required":false,"list":false}])";
    exec("UPDATE custom_object_types SET fields_json = '" + text + "'");
    const std::string message = error_text(repo().get_type(t.id));
    // rfind with position 0 can match at the start only, which tests a prefix: whatever the
    // message adds after the field's name is left open.
    EXPECT_EQ(message.rfind("Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                            "custom_object_type.fields_json: '" + text.substr(0, 50) + "...' - duplicate field `required`",
                            0),
              0u)
        << message;
    // The definitions written back read as they were given.
    const std::vector<CustomFieldDefinition> defs{
        {.key = "a\"\\\n\x01", .field_type = CustomFieldType::DateTime, .required = true, .list = true,
         .description = "é"},
        {.key = "b", .field_type = CustomFieldType::Uuid}};
    const std::string written = core::custom_field_definitions_to_json(defs);
    EXPECT_EQ(written, "[{\"key\":\"a\\\"\\\\\\n\\u0001\",\"field_type\":\"date_time\",\"required\":true,\"list\":true,"
                       "\"description\":\"é\"},{\"key\":\"b\",\"field_type\":\"uuid\",\"required\":false,\"list\":false,"
                       "\"description\":null}]");
    // The null description reads back as absent, so the lists are equal.
    EXPECT_EQ(*core::read_custom_field_definitions_json(written), defs);
}

}  // namespace
