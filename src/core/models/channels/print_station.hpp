// The records, inputs and enumerations of print stations (paired agents that poll for print
// jobs) and their job queue. Not their storage (db/repos/channels/print_stations) nor their Python
// classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

enum class PrintPayloadKind : std::uint8_t { Zpl, Pdf };
enum class PrintJobStatus : std::uint8_t { Queued, PickedUp, Printed, Failed };

// "zpl", "pdf"; "queued", "picked_up", "printed", "failed".
std::string_view print_payload_kind_text(PrintPayloadKind kind) noexcept;
std::string_view print_job_status_text(PrintJobStatus status) noexcept;
// The whole text with ASCII letters folded, nothing trimmed; none for anything else.
std::optional<PrintPayloadKind> parse_print_payload_kind(std::string_view text) noexcept;
std::optional<PrintJobStatus> parse_print_job_status(std::string_view text) noexcept;

inline constexpr std::string_view kPrintPayloadKindTypeName = "velmora_core::models::print_station::PrintPayloadKind";
inline constexpr std::string_view kPrintJobStatusTypeName = "velmora_core::models::print_station::PrintJobStatus";

// The station's token is never part of its record: only its digest is stored.
struct PrintStation {
    Uuid id;
    std::string name;
    std::vector<std::string> printers;  // in the order given at pairing
    bool revoked = false;
    std::optional<Timestamp> last_seen_at;  // the latest poll
    Timestamp created_at;
    Timestamp updated_at;
};

// Names are not validated: an empty name or repeated printers are stored as given.
struct PairStation {
    std::string name;
    std::vector<std::string> printers;
};

// The one place the plain token exists: 64 lower-case hexadecimal digits.
struct PairStationResult {
    PrintStation station;
    std::string token;
};

struct PrintJob {
    Uuid id;
    Uuid station_id;
    std::optional<std::string> printer_name;  // free text, not checked against the station
    PrintPayloadKind payload_kind = PrintPayloadKind::Zpl;
    std::string payload;  // stored and returned as given
    PrintJobStatus status = PrintJobStatus::Queued;
    Timestamp created_at;
    std::optional<Timestamp> picked_up_at;
};

struct EnqueuePrintJob {
    std::string payload;
    std::optional<std::string> printer_name;
    PrintPayloadKind payload_kind = PrintPayloadKind::Zpl;
};

struct PrintJobFilter {
    std::optional<PrintJobStatus> status;
    std::optional<std::uint32_t> limit;  // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;
};

}  // namespace velmora::core
