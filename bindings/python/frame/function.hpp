// A module-level function declared once (name, parameters, doc text) over the same call frame
// as methods: the function receives native arguments and returns an Outcome. Not the module's
// registration of it (module.cpp).
//
//   Outcome<Bytes> canonicalize(std::string json_str);
//   const FunctionDef& f = FunctionDef::of<&canonicalize>({.name = "jcs_canonicalize",
//                                                         .params = {"json_str"}, .error = "", .doc = "..."});
#pragma once

#include <string>

#include "frame/builder.hpp"
#include "frame/call.hpp"
#include "frame/python.hpp"

namespace velmora::py {

class FunctionDef {
public:
    // Kept per function for the process; the entry point finds its matcher through it.
    template <auto Fn>
    static const FunctionDef& of(const MethodDecl& decl) {
        static const FunctionDef def(decl, detail::method_def<void, Fn, true>(nullptr, nullptr),
                                     check<Fn>(decl), &detail::bind_info<Fn>);
        return def;
    }

    const std::string& name() const noexcept { return name_; }
    // The method record the interpreter's function object is made from; null with a Python
    // error when the declaration is faulty.
    PyMethodDef* method_def() const noexcept;

private:
    using Binder = std::string (*)(const MethodInfo*);

    template <auto Fn>
    static std::string check(const MethodDecl& decl) {
        using C = detail::callable<void, Fn, true>;
        Signature sig(decl.name, std::span<const char* const>(decl.params.begin(), decl.params.size()));
        std::string fault = detail::check_params<typename C::params>(sig);
        if (fault.empty() && decl.error == nullptr && detail::outcome_traits<typename C::ret>::fallible) {
            fault = std::string(decl.name) + " can fail but declares no error prefix";
        }
        return fault;
    }

    FunctionDef(const MethodDecl& decl, PyMethodDef def, std::string fault, Binder binder);

    std::string name_;
    std::string doc_;
    MethodInfo info_;
    mutable PyMethodDef def_;
    std::string fault_;
    Binder binder_;
};

}  // namespace velmora::py
