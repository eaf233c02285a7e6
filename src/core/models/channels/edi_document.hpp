// The record, inputs and enumerations of EDI documents exchanged with trading partners. Not
// their storage (db/repos/channels/edi_documents); they have no Python class.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

enum class EdiDirection : std::uint8_t { Inbound, Outbound };
// Any status may follow any other; nothing checks transitions.
enum class EdiStatus : std::uint8_t { Pending, Sent, Acknowledged, Processed, Error };

std::string_view edi_direction_text(EdiDirection direction) noexcept;
std::string_view edi_status_text(EdiStatus status) noexcept;
// The whole text with ASCII letters folded, nothing trimmed; none for anything else.
std::optional<EdiDirection> parse_edi_direction(std::string_view text) noexcept;
std::optional<EdiStatus> parse_edi_status(std::string_view text) noexcept;

inline constexpr std::string_view kEdiDirectionTypeName = "velmora_core::models::edi_document::EdiDirection";
inline constexpr std::string_view kEdiStatusTypeName = "velmora_core::models::edi_document::EdiStatus";

struct EdiDocument {
    Uuid id;
    std::string document_type;  // free text, may be empty
    EdiDirection direction = EdiDirection::Inbound;
    EdiStatus status = EdiStatus::Pending;
    std::optional<std::string> partner;
    std::optional<std::string> reference;
    std::optional<std::string> payload;  // stored unchanged
    std::optional<std::string> error_message;
    Timestamp created_at;
    Timestamp updated_at;  // the last status change
};

// A new document is always pending, with no error message.
struct CreateEdiDocument {
    std::string document_type;
    EdiDirection direction = EdiDirection::Inbound;
    std::optional<std::string> partner;
    std::optional<std::string> reference;
    std::optional<std::string> payload;
};

// Every given field is an exact, case-sensitive match of the stored text.
struct EdiDocumentFilter {
    std::optional<std::string> document_type;
    std::optional<EdiDirection> direction;
    std::optional<EdiStatus> status;
    std::optional<std::string> partner;
    std::optional<std::uint32_t> limit;  // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;
};

struct EdiDocumentCounts {
    std::int64_t total = 0;
    // Grouped by the text exactly as stored, ordered by it: "Error" and "error" count apart.
    std::vector<std::pair<std::string, std::int64_t>> by_status;
    std::vector<std::pair<std::string, std::int64_t>> by_type;
};

}  // namespace velmora::core
