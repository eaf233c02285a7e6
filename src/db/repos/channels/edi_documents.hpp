// The SQLite store of EDI documents (table `edi_documents`): creation, reading, status changes
// and counts for reporting. Not the record (core/models/channels/edi_document); nothing in Python
// reaches it.
//
// Usage:
//   EdiDocumentRepository repo(pool);
//   auto d = repo.create({.document_type = "850", .direction = EdiDirection::Outbound});
//   repo.update_status(d->id, EdiStatus::Error, "timeout");
#pragma once

#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/channels/edi_document.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// A `edi_documents` row read by column name; messages name the table "edi_document".
SqlResult<core::EdiDocument> map_edi_document_row(const Statement& row);

class EdiDocumentRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Pending, no error message, created_at equal to updated_at.
    core::Result<core::EdiDocument> create(const core::CreateEdiDocument& input) const;
    core::Result<std::optional<core::EdiDocument>> get(const core::Uuid& id) const;
    // Newest first (insertion order breaks ties); 500 rows without a limit, at most 1000.
    core::Result<std::vector<core::EdiDocument>> list(const core::EdiDocumentFilter& filter) const;
    // Any status from any status; the error message is always replaced, so none clears it.
    // NotFound for an unknown id.
    core::Result<core::EdiDocument> update_status(const core::Uuid& id, core::EdiStatus status,
                                                  const std::optional<std::string>& error_message) const;
    core::Result<core::EdiDocumentCounts> counts() const;
};

}  // namespace velmora::db
