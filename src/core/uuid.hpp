// The 128-bit identifier of every record: random generation, parsing of the standard text
// forms with a description of each fault, and the text forms the system writes. Not for
// storage or Python conversion, which call into it.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::core {

// Why a text is not a UUID. `describe_uuid_error` gives the text shown to users.
struct UuidParseError {
  enum class Kind : std::uint8_t {
    InvalidCharacter,  // `character` (one UTF-8 character) at 1-based `position` of the whole text
    SimpleLength,      // no hyphens, braces or prefix, and not 32 digits: `found` = text length in bytes
    GroupCount,        // hyphens present but not five groups: `found` = number of groups
    GroupLength,       // five groups, `group` (from 0) of length `found` instead of `expected`
    NonUtf8,           // the input is not valid UTF-8
    Other,
  };
  Kind kind = Kind::Other;
  std::string character;
  std::size_t position = 0;
  std::size_t group = 0;
  std::size_t expected = 0;
  std::size_t found = 0;

  friend bool operator==(const UuidParseError&, const UuidParseError&) = default;
};

// "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-],
// found `x` at 7", "invalid length: expected length 32 for simple format, found 0", ...
std::string describe_uuid_error(const UuidParseError& error);

class Uuid {
 public:
  static constexpr std::size_t kHyphenatedLength = 36;
  static constexpr std::size_t kSimpleLength = 32;

  // The nil UUID (all zero bits).
  constexpr Uuid() = default;
  constexpr explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  static constexpr Uuid nil() { return Uuid(); }
  // A random (version 4, RFC 4122 variant) UUID from the operating system's random source.
  static Uuid new_v4();
  // The version-4 UUID made of 16 random bytes: their version and variant bits set, the rest kept.
  static Uuid v4_from_random(std::array<std::uint8_t, 16> bytes);

  // Accepts 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces, and that form
  // behind the lower-case prefix "urn:uuid:"; hex digits in either case; nothing is trimmed.
  static std::expected<Uuid, UuidParseError> parse(std::string_view text);

  constexpr const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  constexpr bool is_nil() const {
    for (auto b : bytes_) {
      if (b != 0) return false;
    }
    return true;
  }
  // The version nibble (4 for `new_v4`).
  constexpr unsigned version() const { return bytes_[6] >> 4; }

  // Lower-case hyphenated text, 36 characters: the form every stored or shown id takes.
  std::string to_string() const;
  // Lower-case, 32 hex digits without hyphens.
  std::string to_simple_string() const;
  // Writes the 36 hyphenated characters to `out` (no terminator), for callers that format
  // into their own buffers.
  void write_hyphenated(char* out) const;

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

// Fills `size` bytes at `out` from the operating system's random source (getrandom). The
// system has no other source of randomness worth trusting, so a kernel without one is a
// fault the process does not survive.
void fill_os_random(void* out, std::size_t size);

}  // namespace velmora::core

template <>
struct std::hash<velmora::core::Uuid> {
  std::size_t operator()(const velmora::core::Uuid& id) const noexcept {
    // The bits of a random UUID are already uniform; fold the two halves.
    const auto& b = id.bytes();
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;
    for (int i = 0; i < 8; ++i) {
      hi = (hi << 8) | b[i];
      lo = (lo << 8) | b[8 + i];
    }
    return static_cast<std::size_t>(hi ^ (lo * 0x9E3779B97F4A7C15ull));
  }
};
