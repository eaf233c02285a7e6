// Argument matching with the interpreter's TypeError wordings, and the processing note.
#include "frame/args.hpp"

#include <cstring>

namespace velmora::py {

// Parses each declared parameter once into parallel lists of names and full specs and a count of
// required ones, then matches calls against them. Both match overloads clear the output slots,
// fill them by position, then by keyword, and last look for required slots still null, so the
// first fault met is the one raised. Slots hold borrowed references, and an omitted optional
// parameter stays null, as its default text is never evaluated here. The processing note stands
// apart: it works on an exception already pending.
Signature::Signature(std::string display_name, std::span<const char* const> params)
    : display_(std::move(display_name)) {
    bool seen_default = false;
    for (const char* p : params) {
        std::string_view spec(p);
        std::size_t eq = spec.find('=');
        std::string name(spec.substr(0, eq));
        if (name.empty()) {
            // A fault is stored and parsing goes on, so a later one replaces it and both lists
            // still grow together.
            error_ = "empty parameter name in " + display_;
        }
        if (eq == std::string_view::npos) {
            if (seen_default) {
                error_ = "parameter '" + name + "' without a default follows one with a default in " + display_;
            }
            // A count, but check_missing reads it as the index of the first optional parameter,
            // which holds only while required ones come first. From "id" and "phone=None" it ends
            // at 1.
            ++required_;
        } else {
            seen_default = true;
        }
        names_.push_back(std::move(name));
        specs_.emplace_back(spec);
    }
}

std::string Signature::text_signature(bool with_self) const {
    std::string out = "(";
    if (with_self) {
        out += "$self";
        if (!specs_.empty()) out += ", ";
    }
    for (std::size_t i = 0; i < specs_.size(); ++i) {
        if (i > 0) out += ", ";
        out += specs_[i];
    }
    out += ")";
    return out;
}

bool Signature::too_many_positional(Py_ssize_t given) const {
    const std::size_t n = names_.size();
    // With one required parameter of two and three given, this reads "takes from 1 to 2 positional
    // arguments but 3 were given".
    if (required_ != n) {
        PyErr_Format(PyExc_TypeError, "%s() takes from %zu to %zu positional arguments but %zd %s given",
                     display_.c_str(), required_, n, given, given == 1 ? "was" : "were");
    } else {
        PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given", display_.c_str(), n,
                     n == 1 ? "" : "s", given, given == 1 ? "was" : "were");
    }
    return false;
}

bool Signature::place_keyword(PyObject* key, PyObject* value, PyObject** out) const {
    Py_ssize_t len = 0;
    const char* utf8 = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &len) : nullptr;
    if (utf8 == nullptr) {
        // A key that is no str leaves no error set, while a failed UTF-8 conversion has already
        // raised its own, which is kept.
        if (!PyErr_Occurred()) PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", display_.c_str());
        return false;
    }
    std::string_view k(utf8, static_cast<std::size_t>(len));
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] != k) continue;
        // A filled slot means the argument already came by position or by an earlier keyword.
        if (out[i] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", display_.c_str(),
                         names_[i].c_str());
            return false;
        }
        out[i] = value;
        return true;
    }
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", display_.c_str(), key);
    return false;
}

bool Signature::check_missing(PyObject** out) const {
    std::vector<const std::string*> missing;
    for (std::size_t i = 0; i < required_; ++i) {
        if (out[i] == nullptr) missing.push_back(&names_[i]);
    }
    if (missing.empty()) return true;
    // 'a'; 'a' and 'b'; 'a', 'b', and 'c'
    std::string list;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) {
            if (missing.size() > 2) list += ",";
            list += (i + 1 == missing.size()) ? " and " : " ";
        }
        list += "'" + *missing[i] + "'";
    }
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", display_.c_str(),
                 missing.size(), missing.size() == 1 ? "" : "s", list.c_str());
    return false;
}

bool Signature::match(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) const {
    const std::size_t n = names_.size();
    for (std::size_t i = 0; i < n; ++i) out[i] = nullptr;
    // Checked before copying, since out has only n slots and more arguments would write past its
    // end.
    if (static_cast<std::size_t>(nargs) > n) return too_many_positional(nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t j = 0; j < nkw; ++j) {
            // A vectorcall puts keyword values right after the positional ones: with nargs 1, the
            // first keyword's value is args[1].
            if (!place_keyword(PyTuple_GET_ITEM(kwnames, j), args[nargs + j], out)) return false;
        }
    }
    return check_missing(out);
}

bool Signature::match(PyObject* args, PyObject* kwargs, PyObject** out) const {
    const std::size_t n = names_.size();
    for (std::size_t i = 0; i < n; ++i) out[i] = nullptr;
    const Py_ssize_t nargs = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
    if (static_cast<std::size_t>(nargs) > n) return too_many_positional(nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = PyTuple_GET_ITEM(args, i);
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!place_keyword(key, value, out)) return false;
        }
    }
    return check_missing(out);
}

void add_processing_note(std::string_view name) noexcept {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // Takes the exception out of the interpreter, since add_note must not be called with an error
    // pending.
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return;
    // The fetched value may not yet be an exception instance, which add_note needs.
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        std::string note = "while processing '";
        note.append(name);
        note += "'";
        PyObject* result = PyObject_CallMethod(value, "add_note", "s", note.c_str());
        if (result == nullptr) {
            // The original failure matters more than the missing note.
            PyErr_Clear();
        } else {
            Py_DECREF(result);
        }
        // Normalizing does not attach the traceback to the value.
        if (traceback != nullptr) PyException_SetTraceback(value, traceback);
    }
    // Hands back the three references that PyErr_Fetch gave, so none is released here.
    PyErr_Restore(type, value, traceback);
}

}  // namespace velmora::py
