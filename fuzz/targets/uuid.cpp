// Fuzz target of the UUID reader: every text form of what it reads reads back as the same
// identifier, and every refusal is described with a character that is really at its position.
#include <cctype>
#include <string>

#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "support.hpp"

using velmora::core::Uuid;
using velmora::core::UuidParseError;
using velmora::fuzz::printable;

VELMORA_FUZZ_TARGET(uuid, text) {
  auto id = Uuid::parse(text);
  if (!id) {
    const UuidParseError& e = id.error();
    FUZZ_CHECK(!velmora::core::describe_uuid_error(e).empty(), printable(text));
    if (e.kind == UuidParseError::Kind::InvalidCharacter) {
      FUZZ_CHECK(!e.character.empty() && e.position >= 1 &&
                     text.substr(e.position - 1, e.character.size()) == e.character,
                 printable(text) + " at " + std::to_string(e.position));
      FUZZ_CHECK(velmora::core::count_code_points(e.character) == 1, printable(e.character));
    }
    FUZZ_CHECK((e.kind == UuidParseError::Kind::NonUtf8) != velmora::core::is_valid_utf8(text),
               printable(text));
    return;
  }
  // The identifier is the text's 32 hex digits, whatever the form around them.
  std::string hex;
  for (char c : text.substr(text.starts_with("urn:uuid:") ? 9 : 0))
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  FUZZ_CHECK(id->to_simple_string() == hex, printable(text));
  const std::string hyphenated = id->to_string();
  FUZZ_CHECK(hyphenated.size() == Uuid::kHyphenatedLength, hyphenated);
  std::string upper = hyphenated;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& form : {hyphenated, id->to_simple_string(), "{" + hyphenated + "}",
                                  "urn:uuid:" + hyphenated, upper}) {
    auto back = Uuid::parse(form);
    FUZZ_CHECK(back && *back == *id, printable(text) + " as " + form);
  }
  char buffer[Uuid::kHyphenatedLength];
  id->write_hyphenated(buffer);
  FUZZ_CHECK(std::string_view(buffer, sizeof buffer) == hyphenated, hyphenated);
}
