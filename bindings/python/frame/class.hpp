// The fixed description of one Python class (name, docstring, member tables, instance layout,
// constructor and repr slots) and the class object built from it once per process, on first
// use. Descriptions are made with ClassBuilder (builder.hpp); this is the part the module and
// the extractors need.
//
// Every class object: named "builtins.<Name>" (so `__module__` reads "builtins"), derived from
// object, not subclassable, without instance dictionary or weak references, not collected by
// the garbage collector; only a class with a constructor can be called.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "frame/args.hpp"
#include "frame/python.hpp"

namespace velmora::py {

// What a callable's entry point needs at run time: its matcher and, for a callable whose
// domain failures reach Python, the prefix put in front of their message.
struct MethodInfo {
    Signature signature;
    bool has_prefix = false;
    std::string prefix;
};

class ClassDef;
using ClassRef = const ClassDef& (*)();

// One address per record type, by which a class knows the record its instances hold.
template <class R>
inline constexpr char record_key = 0;

class ClassDef {
public:
    ClassDef(ClassDef&&) = default;
    ClassDef(const ClassDef&) = delete;
    ClassDef& operator=(const ClassDef&) = delete;
    ClassDef& operator=(ClassDef&&) = delete;

    const std::string& name() const noexcept { return name_; }
    // The docstring as given to the interpreter: the text signature block first for a class
    // with a constructor; empty means no docstring at all (`__doc__` is None).
    const std::string& doc() const noexcept { return doc_; }
    bool has_constructor() const noexcept { return new_ != nullptr; }
    // Whether instances hold a record of type R.
    template <class R>
    bool holds() const noexcept {
        return record_key_ == &record_key<R>;
    }

    // The class object for instances that hold R: null with the internal fault set when the
    // class was declared for another record (a wrong `py_class()`), which would corrupt memory.
    template <class R>
    PyTypeObject* type_for() const noexcept {
        if (!holds<R>()) return refuse_record();
        return type();
    }

    // The class object (a borrowed reference, kept for the process), built on the first call;
    // null with RuntimeError "An error occurred while initializing class <Name>" set (the cause
    // chained) when it cannot be built.
    PyTypeObject* type() const noexcept;

private:
    template <class R>
    friend class ClassBuilder;
    ClassDef() = default;

    const char* keep(std::string text);
    PyTypeObject* refuse_record() const noexcept;

    std::string name_;
    std::string spec_name_;  // "builtins.<Name>"
    std::string doc_;
    const void* record_key_ = nullptr;
    Py_ssize_t basicsize_ = 0;
    destructor dealloc_ = nullptr;
    newfunc new_ = nullptr;
    reprfunc repr_ = nullptr;
    std::vector<PyGetSetDef> getset_;  // each ends with a zeroed entry once built
    std::vector<PyMethodDef> methods_;
    std::deque<std::string> strings_;  // names and docs the tables point into
    std::deque<MethodInfo> infos_;     // the methods' and the constructor's matchers
    std::deque<ClassRef> targets_;     // the classes that API properties hand out
    std::deque<std::string> declaration_errors_;
    mutable PyTypeObject* type_ = nullptr;
};

}  // namespace velmora::py
