// The text forms of the cost-accounting enumerations, the adjustment number and the valuation's
// choice of unit cost.
#include "core/models/finance/cost_accounting.hpp"

#include <array>

#include "core/models/document_number.hpp"
#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// Gives the cost-accounting enumerations their written forms, reads those forms back, numbers
// adjustments and picks the unit cost used to value stock. Writing takes the text at the
// enumerator's position, so each table must keep its enumeration's declaration order. Reading
// searches the same table and, for some enumerations, a list of extra spellings. Parsers return an
// optional, so callers must handle text that matches nothing.
constexpr std::array<std::string_view, 5> kCostMethodTexts{"average", "fifo", "lifo", "standard", "specific"};
// Extra spellings are for reading only: "avg" is read as Average, which is written back as
// "average". They name their enumerator outright, so their order carries no meaning.
constexpr std::array<EnumSpelling<CostMethod>, 2> kCostMethodAliases{
    {{"avg", CostMethod::Average}, {"std", CostMethod::Standard}}};

constexpr std::array<std::string_view, 5> kCostLayerSourceTexts{"purchase", "production", "transfer", "adjustment",
                                                                "opening_balance"};
constexpr std::array<EnumSpelling<CostLayerSource>, 1> kCostLayerSourceAliases{
    {{"opening", CostLayerSource::OpeningBalance}}};

// Some words, such as "adjustment" and "transfer", also occur in the layer source table, yet the
// two enumerations place them at different positions, so the tables can't be shared.
constexpr std::array<std::string_view, 5> kCostTransactionTypeTexts{"receipt", "issue", "adjustment", "transfer",
                                                                    "revaluation"};

constexpr std::array<std::string_view, 6> kVarianceTypeTexts{"purchase", "material", "labor",
                                                             "overhead", "efficiency", "volume"};

constexpr std::array<std::string_view, 4> kCostAdjustmentTypeTexts{"standard_cost_update", "revaluation", "write_off",
                                                                   "correction"};
// These cover the names run together without underscores, so "WriteOff" is accepted once its case
// is folded, alongside the stored "write_off".
constexpr std::array<EnumSpelling<CostAdjustmentType>, 2> kCostAdjustmentTypeAliases{
    {{"standardcostupdate", CostAdjustmentType::StandardCostUpdate}, {"writeoff", CostAdjustmentType::WriteOff}}};

// Inserting a status in the middle of the enumeration without doing the same here would shift the
// text of every later status.
constexpr std::array<std::string_view, 4> kCostAdjustmentStatusTexts{"pending", "approved", "applied", "rejected"};

}  // namespace

std::string_view cost_method_text(CostMethod method) noexcept { return enum_text(kCostMethodTexts, method); }

std::optional<CostMethod> parse_cost_method(std::string_view text) noexcept {
    return parse_enum_text<CostMethod>(kCostMethodTexts, kCostMethodAliases, text);
}

std::string_view cost_layer_source_text(CostLayerSource source) noexcept {
    return enum_text(kCostLayerSourceTexts, source);
}

std::optional<CostLayerSource> parse_cost_layer_source(std::string_view text) noexcept {
    return parse_enum_text<CostLayerSource>(kCostLayerSourceTexts, kCostLayerSourceAliases, text);
}

std::string_view cost_transaction_type_text(CostTransactionType type) noexcept {
    return enum_text(kCostTransactionTypeTexts, type);
}

std::optional<CostTransactionType> parse_cost_transaction_type(std::string_view text) noexcept {
    return parse_enum_text<CostTransactionType>(kCostTransactionTypeTexts, text);
}

std::string_view variance_type_text(VarianceType type) noexcept { return enum_text(kVarianceTypeTexts, type); }

std::optional<VarianceType> parse_variance_type(std::string_view text) noexcept {
    return parse_enum_text<VarianceType>(kVarianceTypeTexts, text);
}

std::string_view cost_adjustment_type_text(CostAdjustmentType type) noexcept {
    return enum_text(kCostAdjustmentTypeTexts, type);
}

std::optional<CostAdjustmentType> parse_cost_adjustment_type(std::string_view text) noexcept {
    return parse_enum_text<CostAdjustmentType>(kCostAdjustmentTypeTexts, kCostAdjustmentTypeAliases, text);
}

std::string_view cost_adjustment_status_text(CostAdjustmentStatus status) noexcept {
    return enum_text(kCostAdjustmentStatusTexts, status);
}

std::optional<CostAdjustmentStatus> parse_cost_adjustment_status(std::string_view text) noexcept {
    return parse_enum_text<CostAdjustmentStatus>(kCostAdjustmentStatusTexts, text);
}

// At 17:05 UTC on 4 March 2024 this gives "CADJ-202403041705-" and four hex digits. Only 65,536
// endings exist for each minute, so a caller must be ready for the insert to be refused.
std::string cost_adjustment_number() { return upper_hex_document_number("CADJ-", "%Y%m%d%H%M", 4); }

// Returns a reference to one of the three arguments, not a copy, so the chosen Decimal must
// outlive its use. Binding the result to a name after passing a temporary would leave it dangling.
const primitives::Decimal& valuation_unit_cost(CostMethod method, const primitives::Decimal& standard,
                                               const primitives::Decimal& average,
                                               const primitives::Decimal& last) noexcept {
    switch (method) {
        case CostMethod::Standard: return standard;
        case CostMethod::Specific: return last;
        // Covers Average, Fifo and Lifo; cost layers play no part here. With standard 10, average
        // 12 and last 15, Fifo gives 12 and Specific 15. A method added later would also land
        // here, with no compiler warning about a missing case.
        default: return average;
    }
}

}  // namespace velmora::core
