// The SQLite store of inbound shipments and their lines: creation, lookup, lists that load the
// lines in chunks, the status marks, line receiving and cancelling. Not the records
// (core/models/purchasing/inbound_shipment) nor the Python classes. Every write is one retried immediate
// transaction that reads the shipment back before COMMIT; nothing here touches stock, goods
// receipts or purchase orders.
#pragma once

#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/purchasing/inbound_shipment.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// One row of "SELECT *" over the table, columns by name; messages name "inbound_shipment" and
// "inbound_shipment_item". The shipment's items stay empty.
SqlResult<core::InboundShipment> inbound_shipment_from_row(const Statement& row);
SqlResult<core::InboundShipmentItem> inbound_shipment_item_from_row(const Statement& row);
// The shipment with its lines by sku, or none.
SqlResult<std::optional<core::InboundShipment>> load_inbound_shipment(Connection& c, const core::Uuid& id);

class InboundShipmentRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Pending, numbered "ASN-" + eight characters of its id; at least one line, none expecting
    // a negative quantity (InvalidInput "quantity_expected", "cannot be negative", nothing
    // written).
    core::Result<core::InboundShipment> create_inbound_shipment(core::CreateInboundShipment input) const;
    core::Result<std::optional<core::InboundShipment>> get_inbound_shipment(const core::Uuid& id) const;
    // Newest created_at first; 500 by default, at most 1000; each with its own lines.
    core::Result<std::vector<core::InboundShipment>> list_inbound_shipments(
        const core::InboundShipmentFilter& filter) const;
    // From any status.
    core::Result<core::InboundShipment> mark_inbound_shipment_in_transit(const core::Uuid& id) const;
    core::Result<core::InboundShipment> mark_inbound_shipment_arrived(const core::Uuid& id) const;
    // A positive quantity, never past the line's expected quantity; the status follows the
    // shipment's totals and received_at is stamped whenever it becomes received.
    core::Result<core::InboundShipment> receive_inbound_shipment_line(const core::Uuid& id, const core::Uuid& item_id,
                                                                      const core::Decimal& quantity) const;
    // Refused once received or cancelled.
    core::Result<core::InboundShipment> cancel_inbound_shipment(const core::Uuid& id) const;
};

}  // namespace velmora::db
