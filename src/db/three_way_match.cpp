// The reads and the event of the three-way match.
#include "db/three_way_match.hpp"

#include <utility>
#include <vector>

#include "core/try.hpp"
#include "db/backend.hpp"
#include "db/repos/finance/accounts_payable.hpp"
#include "db/repos/purchasing/purchase_orders.hpp"
#include "db/repos/purchasing/receiving.hpp"
#include "events/commerce_event.hpp"

namespace velmora::db {

// Gathers everything a bill is compared with through the backend's repositories, then leaves the
// comparison itself to core::match_bill_lines. The bill comes first because its purchase order id
// keys both the order's lines and the receipts. A failed read returns its error at once through
// VELMORA_TRY, so the hub hears only of a match that ran to its end.
core::Result<core::ThreeWayMatchReport> three_way_match_and_publish(const CommerceBackend& backend,
                                                                     events::EventHub& hub, const core::Uuid& bill_id,
                                                                     const std::optional<core::Decimal>& tolerance_percent) {
    const auto payables = backend.accounts_payable();
    VELMORA_TRY(std::optional<core::Bill> bill, payables->get_bill(bill_id));
    if (!bill) return std::unexpected(core::CommerceError::not_found());
    if (!bill->purchase_order_id) return core::ThreeWayMatchReport{};  // not_required, tolerance 0
    const core::Uuid po_id = *bill->purchase_order_id;

    VELMORA_TRY(std::vector<core::BillItem> bill_items, payables->get_bill_items(bill_id));
    VELMORA_TRY(std::vector<core::PurchaseOrderItem> po_items, backend.purchase_orders()->get_items(po_id));
    const auto receiving = backend.receiving();
    VELMORA_TRY(std::vector<core::Receipt> receipts,
                receiving->list_receipts(core::ReceiptFilter{.reference_id = po_id}, RowScope::Every));
    // One flat list for the whole order: receipts with 3 and 2 lines give 5 entries, and nothing
    // is summed or merged here.
    std::vector<core::ReceiptItem> received;
    for (const core::Receipt& receipt : receipts) {
        // Skipped before its items are read, so a cancelled receipt neither counts as goods
        // arrived nor costs a query.
        if (receipt.status == core::ReceiptStatus::Cancelled) continue;
        VELMORA_TRY(std::vector<core::ReceiptItem> items, receiving->get_receipt_items(receipt.id));
        for (core::ReceiptItem& item : items) received.push_back(std::move(item));
    }

    auto report = core::match_bill_lines(bill_items, po_items, received, tolerance_percent);
    if (!report) return std::unexpected(core::CommerceError::database("three_way_match: decimal overflow"));
    // Any other status goes back to the caller in the report alone, without an event.
    if (report->match_status == core::ThreeWayMatchStatus::Variance) {
        events::emit_event(hub, events::ThreeWayMatchVarianceDetected{.bill_id = bill->id,
                                                                      .purchase_order_id = po_id,
                                                                      .variance_line_count = report->variance_line_count,
                                                                      .tolerance_percent = report->tolerance_percent,
                                                                      .timestamp = core::Timestamp::now()});
    }
    // The report is moved out last, since the event above still reads its fields.
    return std::move(*report);
}

}  // namespace velmora::db
