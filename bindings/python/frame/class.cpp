// Building a class object from its description.
#include "frame/class.hpp"

#include "frame/panic.hpp"

namespace velmora::py {

// Returns a pointer that stays good while the description lives: `strings_` is a deque, so a later
// push_back moves no earlier string, whereas a vector could reallocate and leave the tables
// pointing at freed text.
const char* ClassDef::keep(std::string text) {
    strings_.push_back(std::move(text));
    return strings_.back().c_str();
}

PyTypeObject* ClassDef::refuse_record() const noexcept {
    raise_panic("class " + name_ + " does not hold this record");
    return nullptr;
}

namespace {

PyTypeObject* fail_initializing(const std::string& name) {
    // The cause (the interpreter's error, if any) stays attached as __cause__.
    PyObject* type = nullptr;
    PyObject* cause = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &cause, &traceback);
    // The pending error may still be a bare type and value; normalizing makes `cause` a real
    // exception instance. With nothing pending all three stay null and no cause is chained.
    PyErr_NormalizeException(&type, &cause, &traceback);
    Py_XDECREF(type);
    if (cause != nullptr && traceback != nullptr) PyException_SetTraceback(cause, traceback);
    Py_XDECREF(traceback);
    PyErr_Format(PyExc_RuntimeError, "An error occurred while initializing class %s", name.c_str());
    if (cause != nullptr) {
        PyObject* et = nullptr;
        PyObject* ev = nullptr;
        PyObject* tb = nullptr;
        PyErr_Fetch(&et, &ev, &tb);
        PyErr_NormalizeException(&et, &ev, &tb);
        PyException_SetCause(ev, cause);  // steals cause
        // Both setters steal a reference and only one is owned, so the second is taken here.
        Py_INCREF(cause);
        PyException_SetContext(ev, cause);  // steals
        PyErr_Restore(et, ev, tb);
    }
    return nullptr;
}

}  // namespace

// A failed build leaves `type_` null, so the next call tries again.
PyTypeObject* ClassDef::type() const noexcept {
    if (type_ != nullptr) return type_;
    // Only the first declaration error is reported, as the SystemError behind the RuntimeError.
    if (!declaration_errors_.empty()) {
        PyErr_SetString(PyExc_SystemError, declaration_errors_.front().c_str());
        return fail_initializing(name_);
    }
    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc_)});
    // An empty docstring installs nothing, so that `__doc__` is None.
    if (!doc_.empty()) slots.push_back({Py_tp_doc, const_cast<char*>(doc_.c_str())});
    // The closing zeroed entry counts too, so size 1 means an empty table. The class keeps
    // pointing into these vectors, which must not change afterwards.
    if (getset_.size() > 1) slots.push_back({Py_tp_getset, const_cast<PyGetSetDef*>(getset_.data())});
    if (methods_.size() > 1) slots.push_back({Py_tp_methods, const_cast<PyMethodDef*>(methods_.data())});
    if (new_ != nullptr) slots.push_back({Py_tp_new, reinterpret_cast<void*>(new_)});
    if (repr_ != nullptr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(repr_)});
    slots.push_back({0, nullptr});

    unsigned int flags = Py_TPFLAGS_DEFAULT;
    // Without this flag the class would inherit object's `tp_new`, and Python could make an
    // instance whose record was never constructed.
    if (new_ == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    PyType_Spec spec{spec_name_.c_str(), static_cast<int>(basicsize_), 0, flags, slots.data()};
    PyObject* made = PyType_FromSpec(&spec);
    if (made == nullptr) return fail_initializing(name_);
    // Kept for the process: every later use (and every later import) gets the same object.
    type_ = reinterpret_cast<PyTypeObject*>(made);
    return type_;
}

}  // namespace velmora::py
