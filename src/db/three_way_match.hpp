// The three-way match of a bill: its items read against the purchase order's lines and what the
// order's receipts say arrived, with ThreeWayMatchVarianceDetected published when lines fail.
// Not the pure line comparison (core::match_bill_lines) nor the Python classes.
//
// Usage:
//   auto report = three_way_match_and_publish(backend, hub, bill_id, Decimal::parse("5").value());
#pragma once

#include <optional>

#include "core/errors.hpp"
#include "core/models/finance/accounts_payable.hpp"

namespace velmora::events {
class EventHub;
}

namespace velmora::db {

class CommerceBackend;

// Reads the bill (NotFound when there is none), its items, the order's items and the items of
// the order's receipts that are not cancelled (the 500 newest receipts), each on its own
// pooled connection, and matches them. A bill without a purchase order is not_required with
// tolerance 0 and reads nothing more. A variance publishes its event; nothing is written, and
// an error publishes nothing. Arithmetic beyond the decimal range is DatabaseError
// "three_way_match: decimal overflow".
core::Result<core::ThreeWayMatchReport> three_way_match_and_publish(const CommerceBackend& backend,
                                                                     events::EventHub& hub, const core::Uuid& bill_id,
                                                                     const std::optional<core::Decimal>& tolerance_percent);

}  // namespace velmora::db
