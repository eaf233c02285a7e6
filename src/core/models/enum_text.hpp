// The text forms of the enumerations kept as tables, and their reading back with ASCII letters
// folded. Not the tables themselves, which each domain declares beside its enumeration, and not
// the CamelCase names some Python classes show (variant_names.hpp).
//
//   constexpr std::array<std::string_view, 3> kTexts{"open", "applied", "cancelled"};
//   constexpr std::array<EnumSpelling<Status>, 1> kAliases{{{"canceled", Status::Cancelled}}};
//   std::string_view status_text(Status s) { return enum_text(kTexts, s); }
//   std::optional<Status> parse_status(std::string_view t) { return parse_enum_text<Status>(kTexts, kAliases, t); }
//
// A written-form table lists the forms in the enumeration's declaration order (the enumerator's
// value is its index). Matching is on the whole text, only A-Z and a-z folded, nothing trimmed;
// the empty text matches nothing.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/unicode.hpp"

namespace velmora::core {

// A text read as `value`: an alias beside the written forms, or one row of a table that lists
// every accepted text of an enumeration that has no written-form table.
template <class E>
struct EnumSpelling {
    std::string_view text;
    E value;
};

// The written form of `value`; the empty text for a value past the table, which only a broken
// enumeration can produce.
template <class E, std::size_t N>
constexpr std::string_view enum_text(const std::array<std::string_view, N>& texts, E value) noexcept {
    const auto i = static_cast<std::size_t>(value);
    return i < N ? texts[i] : std::string_view();
}

// The enumerator whose written form `text` is, or none.
template <class E, std::size_t N>
std::optional<E> parse_enum_text(const std::array<std::string_view, N>& texts, std::string_view text) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
        if (equals_ignore_ascii_case(text, texts[i])) return static_cast<E>(i);
    }
    return std::nullopt;
}

// The value of the first spelling that `text` is, or none.
template <class E, std::size_t N>
std::optional<E> parse_enum_spelling(const std::array<EnumSpelling<E>, N>& spellings, std::string_view text) noexcept {
    for (const EnumSpelling<E>& s : spellings) {
        if (equals_ignore_ascii_case(text, s.text)) return s.value;
    }
    return std::nullopt;
}

// The written forms first, then the aliases.
template <class E, std::size_t N, std::size_t M>
std::optional<E> parse_enum_text(const std::array<std::string_view, N>& texts,
                                 const std::array<EnumSpelling<E>, M>& aliases, std::string_view text) noexcept {
    if (auto v = parse_enum_text<E>(texts, text)) return v;
    return parse_enum_spelling(aliases, text);
}

// The stored-status reading of several domains: Unicode white space trimmed at both ends, then
// the written forms and the aliases as above. A refusal is `failure` followed by the text as
// given, untrimmed and in its own case ("Unknown bill status: " + text).
template <class E, std::size_t N, std::size_t M>
std::expected<E, std::string> parse_trimmed_status(const std::array<std::string_view, N>& texts,
                                                   const std::array<EnumSpelling<E>, M>& aliases,
                                                   std::string_view text, std::string_view failure) {
    if (auto v = parse_enum_text<E>(texts, aliases, trim(text))) return *v;
    std::string message(failure);
    message += text;
    return std::unexpected(std::move(message));
}

}  // namespace velmora::core
