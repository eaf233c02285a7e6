// Unicode text helpers over UTF-8: White_Space trimming, letter and digit tests per code point,
// full case mapping, validation and code point walking. Not for collation, normalisation or
// locale-specific rules: every mapping here is the language-neutral one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::core {

// ---- Code points ---------------------------------------------------------------------------

bool is_valid_utf8(std::string_view text);

// Walks the code points of a UTF-8 text. An ill-formed sequence yields U+FFFD and moves on by
// one byte, so every byte of the input is visited exactly once.
class Utf8Cursor {
 public:
  explicit Utf8Cursor(std::string_view text) : text_(text) {}
  // Stores the next code point in `cp` and returns true, or returns false at the end.
  bool next(char32_t& cp);
  // Byte offset of the next code point.
  std::size_t offset() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Number of code points (Unicode scalar values); an ill-formed byte counts as one.
std::size_t count_code_points(std::string_view text);
// The first `n` code points of `text` (all of it when shorter).
std::string_view take_code_points(std::string_view text, std::size_t n);
// The longest prefix of at most `max_bytes` bytes that ends on a code point boundary.
std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes);
// Appends the UTF-8 form of `cp` (U+FFFD for a surrogate or a value above U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// ---- Properties ----------------------------------------------------------------------------

// The White_Space property: blank, tab, line breaks, next line, no-break spaces, ...
bool is_white_space(char32_t cp);
// The Alphabetic property (letters of every script, also letter-like marks).
bool is_alphabetic(char32_t cp);
// General category Nd, Nl or No (digits of every script, Roman numerals, fractions, ...).
bool is_numeric(char32_t cp);
inline bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

// ---- Trimming and splitting ----------------------------------------------------------------

// White_Space removed at both ends, at the start, or at the end; the views point into `text`.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool contains_white_space(std::string_view text);
// The words between runs of White_Space; no empty words.
std::vector<std::string_view> split_white_space(std::string_view text);

// ---- Case ----------------------------------------------------------------------------------

// Full, language-neutral case mapping: one character may become several ("ß" upper-cases to
// "SS"), and a capital sigma at the end of a word lower-cases to the final form. Ill-formed
// UTF-8 sequences are copied unchanged.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Only "A" to "Z" (or "a" to "z") change; every other byte is copied.
std::string to_ascii_lower(std::string_view text);
std::string to_ascii_upper(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace velmora::core
