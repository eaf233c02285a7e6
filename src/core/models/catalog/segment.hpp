// The records of customer segments: the segment type and the rule operators with their text
// forms, a rule, a segment, a membership, the inputs of creating, updating and listing, and the
// JSON text in which a segment's rules are stored. Not their storage (db/repos/catalog/segments) nor
// the Python classes. Rules are kept and shown as given; nothing evaluates them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

enum class SegmentType : std::uint8_t { Static, Dynamic };

// "static" or "dynamic".
std::string_view segment_type_text(SegmentType type) noexcept;
// Either word, ASCII letters in any case, nothing trimmed.
std::optional<SegmentType> parse_segment_type(std::string_view text) noexcept;

inline constexpr std::string_view kSegmentTypeTypeName = "velmora_core::models::segment::SegmentType";

// The operator of a rule. (Promotions have their own condition operators in this namespace.)
enum class SegmentOperator : std::uint8_t {
    Eq,
    Neq,
    Gt,
    Gte,
    Lt,
    Lte,
    Contains,
    In,
    Between,
    StartsWith,
    EndsWith,
};

// "eq", "neq", "gt", "gte", "lt", "lte", "contains", "in", "between", "starts_with",
// "ends_with".
std::string_view segment_operator_text(SegmentOperator op) noexcept;
// A caller's word: one of the eleven, ASCII letters in any case, nothing trimmed.
std::optional<SegmentOperator> parse_segment_operator(std::string_view text) noexcept;

struct SegmentRule {
    std::string field;  // free text
    SegmentOperator op = SegmentOperator::Eq;
    std::string value;  // one text for every operator, never parsed

    friend bool operator==(const SegmentRule&, const SegmentRule&) = default;
};

struct Segment {
    Uuid id;
    std::string name;
    std::optional<std::string> description;
    SegmentType segment_type = SegmentType::Static;  // fixed at creation
    std::vector<SegmentRule> rules;
    std::int64_t member_count = 0;  // recounted by every membership change
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const Segment&, const Segment&) = default;
};

struct SegmentMembership {
    Uuid segment_id;
    Uuid customer_id;  // never looked up
    Timestamp joined_at;  // the first add; adding again keeps it

    friend bool operator==(const SegmentMembership&, const SegmentMembership&) = default;
};

struct CreateSegment {
    std::string name;
    std::optional<std::string> description;
    SegmentType segment_type = SegmentType::Static;
    std::vector<SegmentRule> rules;
};

// Description has three states: absent (unchanged), present without text (NULL), present with
// text. Present rules replace the stored ones; an empty list clears them.
struct UpdateSegment {
    std::optional<std::string> name;
    std::optional<std::optional<std::string>> description;
    std::optional<std::vector<SegmentRule>> rules;
};

// The name matches as a LIKE substring, its "%" and "_" acting as wildcards.
struct SegmentFilter {
    std::optional<SegmentType> segment_type;
    std::optional<std::string> name;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// Compact: [{"field":...,"operator":...,"value":...},...]; "[]" for no rules.
std::string segment_rules_to_json(const std::vector<SegmentRule>& rules);
// One array of objects, each holding "field", "operator" and "value" exactly once (other keys
// skipped); the operator written exactly in lower case; only white space after the array.
json::Result<std::vector<SegmentRule>> read_segment_rules_json(std::string_view text);

}  // namespace velmora::core
