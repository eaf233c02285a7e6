// The text forms of the gift-card enumerations and the generated redemption code.
#include "core/models/sales/gift_card.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// Position is the only link between a text and its enumerator: the table holds no keys, so
// "disabled" at index 3 stands for GiftCardStatus::Disabled. An enumerator that is added or moved
// needs the same change here, or texts already stored change meaning.
constexpr std::array<std::string_view, 4> kStatusTexts{"active", "depleted", "expired", "disabled"};
constexpr std::array<std::string_view, 3> kTransactionTypeTexts{"charge", "refund", "adjustment"};

}  // namespace

std::string_view gift_card_status_text(GiftCardStatus status) noexcept { return enum_text(kStatusTexts, status); }

std::optional<GiftCardStatus> parse_gift_card_status(std::string_view text) noexcept {
    return parse_enum_text<GiftCardStatus>(kStatusTexts, text);
}

std::string_view gift_card_transaction_type_text(GiftCardTransactionType type) noexcept {
    return enum_text(kTransactionTypeTexts, type);
}

std::optional<GiftCardTransactionType> parse_gift_card_transaction_type(std::string_view text) noexcept {
    return parse_enum_text<GiftCardTransactionType>(kTransactionTypeTexts, text);
}

std::string gift_card_code_from(const Uuid& id) {
    const std::string hex = id.to_simple_string();
    std::string code;
    code.reserve(19);
    for (std::size_t i = 0; i < 16; ++i) {
        // The dash goes in before digits 4, 8 and 12, and i > 0 keeps one from leading the code:
        // 16 digits and 3 dashes fill the 19 characters reserved. An id starting
        // 67e55044-10b1-426f gives "67E5-5044-10B1-426F".
        if (i > 0 && i % 4 == 0) code.push_back('-');
        const char c = hex[i];
        code.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return code;
}

}  // namespace velmora::core
