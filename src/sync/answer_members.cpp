// Binding and reading the members of the sequencer's answers.
#include "sync/answer_members.hpp"

namespace velmora::sync::answer {

// The returned pointers refer into `v`, so they are usable only while `v` lives and stays
// unmodified.
std::optional<std::vector<const json::Value*>> bind(const json::Value& v, std::span<const Member> members,
                                                    bool allow_array) {
  std::vector<const json::Value*> slots(members.size(), nullptr);
  if (const json::Array* array = v.if_array(); array != nullptr && allow_array) {
    // A shorter array is accepted and leaves the slots past its end null, which the readers treat
    // as absent; a longer one has values no member could take.
    if (array->size() > members.size()) return std::nullopt;
    for (std::size_t i = 0; i < array->size(); ++i) slots[i] = &(*array)[i];
    return slots;
  }
  const json::Object* object = v.if_object();
  if (object == nullptr) return std::nullopt;
  for (const json::Member& m : *object) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      bool named = false;
      // Empty names are skipped, so an object key of "" cannot match the unused alias slots.
      for (std::string_view name : members[i].names) named = named || (!name.empty() && name == m.key);
      if (!named) continue;
      // A slot filled by a JSON null also counts as taken, since the pointer to that null is not
      // itself null.
      if (slots[i] != nullptr) return std::nullopt;
      slots[i] = &m.value;
      // The first member that accepts the key takes it, so a name listed under two members goes to
      // the earlier one.
      break;
    }
  }
  return slots;
}

namespace {
// True and nothing set when the value counts as absent; false for null that is a fault.
bool absent(const json::Value* v, bool null_absent, bool& done) {
  // `done` stays true for a missing value and for null; a reader looks at it only after a true
  // result, and then returns with `out` empty.
  done = true;
  if (v == nullptr) return true;
  if (v->is_null()) return null_absent;
  done = false;
  return true;
}
}  // namespace

// `out` is cleared before anything is checked, so neither a fault nor an absent value leaves an
// earlier result behind. The other two readers follow the same steps.
bool read_u64(const json::Value* v, std::optional<std::uint64_t>& out, bool null_absent) {
  out.reset();
  bool done = false;
  if (!absent(v, null_absent, done)) return false;
  if (done) return true;
  if (!v->is_u64()) return false;
  out = v->as_u64();
  return true;
}

bool read_text(const json::Value* v, std::optional<std::string>& out, bool null_absent) {
  out.reset();
  bool done = false;
  if (!absent(v, null_absent, done)) return false;
  if (done) return true;
  if (!v->is_string()) return false;
  out = v->as_string();
  return true;
}

bool read_bool(const json::Value* v, std::optional<bool>& out, bool null_absent) {
  out.reset();
  bool done = false;
  if (!absent(v, null_absent, done)) return false;
  if (done) return true;
  if (!v->is_bool()) return false;
  out = v->as_bool();
  return true;
}

}  // namespace velmora::sync::answer
