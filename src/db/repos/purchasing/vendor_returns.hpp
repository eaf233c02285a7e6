// The SQLite store of vendor returns and their lines: creation, lookup, lists that load the
// lines in chunks, and the submit, process and cancel steps with their Conflict refusals. Not
// the records (core/models/purchasing/vendor_return) nor the Python classes. Every write is one retried
// immediate transaction that reads the return back before COMMIT; processing with a credit only
// sets the flag: no vendor credit or ledger entry is written here.
#pragma once

#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/purchasing/vendor_return.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// One row of "SELECT *" over the table, columns by name; messages name "vendor_return" and
// "vendor_return_item". The return's items stay empty.
SqlResult<core::VendorReturn> vendor_return_from_row(const Statement& row);
SqlResult<core::VendorReturnItem> vendor_return_item_from_row(const Statement& row);
// The return with its lines by sku, or none.
SqlResult<std::optional<core::VendorReturn>> load_vendor_return(Connection& c, const core::Uuid& id);

class VendorReturnRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // A draft numbered "VR-" + eight characters of its id, in USD unless a currency is given;
    // the input passes validate_create_vendor_return before anything is written.
    core::Result<core::VendorReturn> create_vendor_return(core::CreateVendorReturn input) const;
    core::Result<std::optional<core::VendorReturn>> get_vendor_return(const core::Uuid& id) const;
    // Newest created_at first; 500 by default, at most 1000; each with its own lines.
    core::Result<std::vector<core::VendorReturn>> list_vendor_returns(const core::VendorReturnFilter& filter) const;
    // draft → pending.
    core::Result<core::VendorReturn> submit_vendor_return(const core::Uuid& id) const;
    // draft or pending → processed, with credit_generated as given and processed_at now.
    core::Result<core::VendorReturn> process_vendor_return(const core::Uuid& id, bool generate_credit) const;
    // draft, pending or cancelled → cancelled.
    core::Result<core::VendorReturn> cancel_vendor_return(const core::Uuid& id) const;
};

}  // namespace velmora::db
