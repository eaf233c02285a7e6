// Tests of the EDI document store on real SQLite files: creation, status changes that always
// replace the error message, exact-match filters with newest-first order, stored enumeration
// texts read back in any case or refused whole, and the counts grouped by stored text.
#include "db/repos/channels/edi_documents.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/models/channels/edi_document.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::CreateEdiDocument;
using velmora::core::EdiDirection;
using velmora::core::EdiDocument;
using velmora::core::EdiDocumentFilter;
using velmora::core::EdiStatus;
using velmora::core::Uuid;
using velmora::db::EdiDocumentRepository;
using velmora::testing::error_text;

// A version 1 id, as the 1 opening its third group shows. Created documents get version 4 ids, so
// this one cannot match any of them.
const Uuid kUnknown = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

class EdiDocumentsTest : public velmora::testing::RepositoryTest<EdiDocumentRepository> {
protected:
    // The defaults let a test name only what it is about: without further arguments the document
    // is inbound and has no partner.
    EdiDocument create(std::string type, EdiDirection direction = EdiDirection::Inbound,
                       std::optional<std::string> partner = std::nullopt) {
        auto d = repo().create(CreateEdiDocument{.document_type = std::move(type), .direction = direction,
                                                 .partner = std::move(partner)});
        EXPECT_TRUE(d) << error_text(d);
        return *d;
    }

    // Reduces a listing to its document types in list order, so one comparison checks both which
    // rows matched and how they were sorted. A failed read also returns an empty vector, but the
    // expectation has already failed the test by then, so it cannot pass for an empty match.
    std::vector<std::string> types(const EdiDocumentFilter& filter) {
        auto all = repo().list(filter);
        EXPECT_TRUE(all) << error_text(all);
        std::vector<std::string> out;
        if (all) {
            for (const EdiDocument& d : *all) out.push_back(d.document_type);
        }
        return out;
    }
};

TEST_F(EdiDocumentsTest, NewDocumentIsPending) {
    const EdiDocument a = create("850", EdiDirection::Outbound);
    EXPECT_EQ(a.status, EdiStatus::Pending);
    EXPECT_EQ(a.direction, EdiDirection::Outbound);
    EXPECT_FALSE(a.partner || a.reference || a.payload || a.error_message);
    // Equal times mark a document that has not been changed since its creation.
    EXPECT_EQ(a.created_at, a.updated_at);
    EXPECT_EQ(a.id.version(), 4);
    // Creating a second document with the same type and direction succeeds and gives it an id of
    // its own; equal content is not treated as a duplicate.
    EXPECT_NE(create("850", EdiDirection::Outbound).id, a.id);
    // Reads the raw columns, because going through the repository would hide the spelling: the
    // reader accepts any case, but the stored words are lower case.
    EXPECT_EQ(value("SELECT direction || '/' || status FROM edi_documents WHERE id = '" + a.id.to_string() + "'"),
              "outbound/pending");

    auto got = repo().get(a.id);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->document_type, "850");
    auto none = repo().get(kUnknown);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(EdiDocumentsTest, StatusUpdatesAlwaysReplaceTheMessage) {
    const EdiDocument d = create("856");
    auto failed = repo().update_status(d.id, EdiStatus::Error, std::string("partner timeout"));
    ASSERT_TRUE(failed) << error_text(failed);
    EXPECT_EQ(failed->status, EdiStatus::Error);
    EXPECT_EQ(failed->error_message, "partner timeout");

    // Passing nullopt clears the earlier "partner timeout"; it does not mean "leave the message as
    // it is". A caller that wants to keep the message must pass it again.
    auto processed = repo().update_status(d.id, EdiStatus::Processed, std::nullopt);
    ASSERT_TRUE(processed) << error_text(processed);
    EXPECT_EQ(processed->status, EdiStatus::Processed);
    EXPECT_FALSE(processed->error_message);
    EXPECT_EQ(value("SELECT error_message FROM edi_documents"), "NULL");

    // A processed document may return to pending, so the store does not enforce a direction
    // between these statuses.
    auto back = repo().update_status(d.id, EdiStatus::Pending, std::nullopt);
    ASSERT_TRUE(back) << error_text(back);
    EXPECT_EQ(back->status, EdiStatus::Pending);

    // Updating an unknown id is an error and creates no row, as the unchanged count shows.
    EXPECT_EQ(error_text(repo().update_status(kUnknown, EdiStatus::Sent, std::nullopt)), "Record not found");
    EXPECT_EQ(value("SELECT COUNT(*) FROM edi_documents"), "1");
}

TEST_F(EdiDocumentsTest, ListIsNewestFirstAndCaseExact) {
    create("810", EdiDirection::Inbound, "ACME");
    create("850", EdiDirection::Outbound, "acme");
    create("855", EdiDirection::Outbound, "ACME");
    // Equal times fall back to insertion order, newest first.
    exec("UPDATE edi_documents SET created_at = '2024-01-01T00:00:00+00:00' WHERE document_type <> '810'");
    // Sets fixed times instead of relying on the clock: 850 and 855 share one instant and 810 is a
    // year older. 855 was created after 850, so it wins the tie and the order is 855, 850, 810.
    exec("UPDATE edi_documents SET created_at = '2023-01-01T00:00:00+00:00' WHERE document_type = '810'");

    EXPECT_EQ(types({}), (std::vector<std::string>{"855", "850", "810"}));
    EXPECT_EQ(types({.partner = "ACME"}), (std::vector<std::string>{"855", "810"}));
    // Neither "ACME" nor "acme" matches this spelling, so the partner is compared with its case.
    EXPECT_EQ(types({.partner = "Acme"}), std::vector<std::string>{});
    EXPECT_EQ(types({.document_type = "850"}), std::vector<std::string>{"850"});
    // Filters combine with "and": 850 is outbound but belongs to "acme", and 810 belongs to "ACME"
    // but is inbound, which leaves 855.
    EXPECT_EQ(types({.direction = EdiDirection::Outbound, .partner = "ACME"}), std::vector<std::string>{"855"});
    EXPECT_EQ(types({.status = EdiStatus::Sent}), std::vector<std::string>{});
    // A limit of 0 returns no rows; it does not stand for "no limit".
    EXPECT_EQ(types({.limit = 0}), std::vector<std::string>{});
    // The offset is applied after sorting: it skips 855, and the limit then stops after 850.
    EXPECT_EQ(types({.limit = 1, .offset = 1}), std::vector<std::string>{"850"});
}

TEST_F(EdiDocumentsTest, StoredTextsReadInAnyCaseOrFailWhole) {
    const EdiDocument d = create("850");
    // Written directly in SQL, since the repository itself stores lower-case words. The row stays
    // readable, but the direction filter further down does not find it, because 'OUTBOUND' is not
    // the text it compares with.
    exec("UPDATE edi_documents SET direction = 'OUTBOUND', status = 'Error'");
    auto got = repo().get(d.id);
    ASSERT_TRUE(got && *got) << error_text(got);
    EXPECT_EQ((*got)->direction, EdiDirection::Outbound);
    EXPECT_EQ((*got)->status, EdiStatus::Error);
    // The filter compares the stored text exactly.
    EXPECT_EQ(types({.direction = EdiDirection::Outbound}), std::vector<std::string>{});

    exec("UPDATE edi_documents SET status = 'done'");
    const std::string message =
        "Invalid velmora_core::models::edi_document::EdiStatus for edi_document.status: 'done' - "
        "Matching variant not found";
    // One row with an unknown status fails the single read and the whole list alike. Only the
    // start and the end of the message are compared, so the part between them is left open.
    for (const std::string& text : {error_text(repo().get(d.id)), error_text(repo().list({}))}) {
        EXPECT_TRUE(text.starts_with("Database error: ")) << text;
        EXPECT_TRUE(text.ends_with(message)) << text;
    }
}

TEST_F(EdiDocumentsTest, CountsGroupByTheStoredText) {
    auto empty = repo().counts();
    ASSERT_TRUE(empty) << error_text(empty);
    EXPECT_EQ(empty->total, 0);
    EXPECT_TRUE(empty->by_status.empty() && empty->by_type.empty());

    const EdiDocument a = create("850");
    const EdiDocument b = create("810");
    create("850");
    create("856");
    ASSERT_TRUE(repo().update_status(a.id, EdiStatus::Sent, std::nullopt));
    ASSERT_TRUE(repo().update_status(b.id, EdiStatus::Error, std::string("bad")));
    // The id 'x' is not a UUID, so this row could not be read as a document. The counts still
    // include it, because they group the stored text without parsing whole rows.
    exec("INSERT INTO edi_documents (id, document_type, status) VALUES ('x', '850', 'Error')");

    auto counts = repo().counts();
    ASSERT_TRUE(counts) << error_text(counts);
    using Groups = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(counts->total, 5);
    // 'Error' and 'error' are separate groups although both read as the same status, and the
    // upper-case one sorts first by byte order. Of the four created documents one was sent and one
    // failed, which leaves two pending.
    EXPECT_EQ(counts->by_status, (Groups{{"Error", 1}, {"error", 1}, {"pending", 2}, {"sent", 1}}));
    // The three 850 documents are the two created here and the row inserted by hand.
    EXPECT_EQ(counts->by_type, (Groups{{"810", 1}, {"850", 3}, {"856", 1}}));
}

}  // namespace
