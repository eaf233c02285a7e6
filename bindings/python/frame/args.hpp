// The one argument matcher of every constructor, method and module function: parameters by
// position or keyword, declared once as "name" or "name=default", from which both the matching
// and the text signature derive. Not the conversion of the matched values (extract.hpp).
//
// Faults are the interpreter's TypeErrors in its own wording, the callable named as
// "Class.method()" (or "function()"):
//   Customers.get() missing 1 required positional argument: 'id'
//   Customers.get() takes 1 positional argument but 2 were given
//   Customers.get() got an unexpected keyword argument 'uuid'
//   Customers.get() got multiple values for argument 'id'
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/python.hpp"

namespace velmora::py {

class Signature {
public:
    Signature() = default;

    // `params` as declared: "id", "phone=None", "required=False", "perks=...". A parameter
    // without a default must not follow one with a default. An invalid declaration leaves
    // `error()` non-empty.
    Signature(std::string display_name, std::span<const char* const> params);

    const std::string& display_name() const noexcept { return display_; }
    std::size_t size() const noexcept { return names_.size(); }
    std::size_t required() const noexcept { return required_; }
    const std::string& name(std::size_t i) const noexcept { return names_[i]; }
    bool has_default(std::size_t i) const noexcept { return i >= required_; }
    const std::string& error() const noexcept { return error_; }

    // "(a, b=None)", or "($self, a, b=None)" with `with_self`.
    std::string text_signature(bool with_self) const;

    // Matches a vectorcall's arguments into `out` (size() slots, null for an omitted
    // parameter); false with a TypeError set.
    bool match(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) const;
    // The same for a (tuple, dict) call, as a type's __new__ receives it.
    bool match(PyObject* args, PyObject* kwargs, PyObject** out) const;

private:
    bool place_keyword(PyObject* key, PyObject* value, PyObject** out) const;
    bool check_missing(PyObject** out) const;
    bool too_many_positional(Py_ssize_t given) const;

    std::string display_;
    std::vector<std::string> names_;
    std::vector<std::string> specs_;
    std::size_t required_ = 0;
    std::string error_;
};

// Adds the note "while processing '<name>'" to the pending exception (a failed conversion of
// the argument or attribute `name`); the exception keeps its type and message.
void add_processing_note(std::string_view name) noexcept;

}  // namespace velmora::py
