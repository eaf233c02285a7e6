// The text forms of the company status.
#include "core/models/channels/company.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {
constexpr std::array<std::string_view, 2> kStatusTexts{"active", "inactive"};
}  // namespace

std::string_view company_status_text(CompanyStatus status) noexcept { return enum_text(kStatusTexts, status); }

std::optional<CompanyStatus> parse_company_status(std::string_view text) noexcept {
    return parse_enum_text<CompanyStatus>(kStatusTexts, text);
}

}  // namespace velmora::core
