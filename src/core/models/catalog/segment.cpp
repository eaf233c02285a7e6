// The text forms of segment types and rule operators, and the rules JSON text.
#include "core/models/catalog/segment.hpp"

#include <array>

#include "core/json_list.hpp"
#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// Maps segment types and rule operators to and from their words, and writes and reads a segment's
// rules as a JSON array. Both tables follow enumerator order, since a position is cast to the
// enumerator. Reading passes each element to read_rule, which gathers three texts in any key order
// and builds the rule only once all are present.
constexpr std::array<std::string_view, 2> kSegmentTypeTexts{"static", "dynamic"};
constexpr std::array<std::string_view, 11> kOperatorTexts{"eq",       "neq", "gt",      "gte",         "lt",       "lte",
                                                          "contains", "in",  "between", "starts_with", "ends_with"};

// The exact stored word, case included.
std::optional<SegmentOperator> stored_operator(std::string_view text) noexcept {
    // "gte" is found at 3 and becomes SegmentOperator::Gte. "GTE" matches nothing here, though
    // parse_segment_operator takes it.
    for (std::size_t i = 0; i < kOperatorTexts.size(); ++i) {
        if (text == kOperatorTexts[i]) return static_cast<SegmentOperator>(i);
    }
    return std::nullopt;
}

json::Result<SegmentRule> read_rule(json::Reader& r) {
    if (auto s = r.begin_object("a rule object"); !s) return std::unexpected(s.error());
    // Empty optionals mark keys not yet seen, which keeps a missing key apart from one given as
    // "".
    std::optional<std::string> field, op, value;
    std::string key;
    for (;;) {
        auto more = r.next_key(key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        std::optional<std::string>* slot = key == "field" ? &field : key == "operator" ? &op : key == "value" ? &value : nullptr;
        if (slot == nullptr) {
            // The value of an unknown key must still be consumed, or next_key would start in the
            // middle of it.
            if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
            continue;
        }
        // Checked before the value is read, so a second "field" is refused even when its text is
        // the same.
        if (*slot) return std::unexpected(r.error(json::duplicate_field(key)));
        auto text = r.read_string();
        if (!text) return std::unexpected(text.error());
        *slot = std::move(*text);
    }
    if (auto s = r.end_object(); !s) return std::unexpected(s.error());
    // Missing keys are reported in this order: {} names "field", whatever else is absent.
    for (auto [name, slot] : {std::pair{"field", &field}, std::pair{"operator", &op}, std::pair{"value", &value}}) {
        if (!*slot) return std::unexpected(r.error(json::missing_field(name)));
    }
    // The operator word is judged last, so a rule with a bad operator and no "value" reports the
    // missing value.
    const std::optional<SegmentOperator> parsed = stored_operator(*op);
    if (!parsed) return std::unexpected(r.error(json::unknown_variant(*op, kOperatorTexts)));
    return SegmentRule{.field = std::move(*field), .op = *parsed, .value = std::move(*value)};
}

}  // namespace

std::string_view segment_type_text(SegmentType type) noexcept { return enum_text(kSegmentTypeTexts, type); }

std::optional<SegmentType> parse_segment_type(std::string_view text) noexcept {
    return parse_enum_text<SegmentType>(kSegmentTypeTexts, text);
}

std::string_view segment_operator_text(SegmentOperator op) noexcept { return enum_text(kOperatorTexts, op); }

std::optional<SegmentOperator> parse_segment_operator(std::string_view text) noexcept {
    return parse_enum_text<SegmentOperator>(kOperatorTexts, text);
}

std::string segment_rules_to_json(const std::vector<SegmentRule>& rules) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const SegmentRule& rule : rules) {
        w.begin_object();
        w.member("field", rule.field);
        w.member("operator", segment_operator_text(rule.op));
        w.member("value", rule.value);
        w.end_object();
    }
    w.end_array();
    return out;
}

json::Result<std::vector<SegmentRule>> read_segment_rules_json(std::string_view text) {
    return json::read_array_document<SegmentRule>(text, "a list of rules", read_rule);
}

}  // namespace velmora::core
