// Module-level function records.
#include "frame/function.hpp"

namespace velmora::py {

// Turns a declaration into the method record the interpreter reads, and hands that record out only
// once the parameter check and the binder report no fault.
FunctionDef::FunctionDef(const MethodDecl& decl, PyMethodDef def, std::string fault, Binder binder)
    : name_(decl.name), def_(def), fault_(std::move(fault)), binder_(binder) {
    info_.signature = Signature(decl.name, std::span<const char* const>(decl.params.begin(), decl.params.size()));
    if (decl.error != nullptr) {
        info_.has_prefix = true;
        info_.prefix = decl.error;
    }
    doc_ = name_ + info_.signature.text_signature(false) + "\n--\n\n" + decl.doc;
    // The record points into this object's own strings, so both are final before this line and
    // must not be reassigned or moved afterwards.
    def_.ml_name = name_.c_str();
    def_.ml_doc = doc_.c_str();
    // A module function is no static method: its self is the module.
    def_.ml_flags &= ~METH_STATIC;
}

PyMethodDef* FunctionDef::method_def() const noexcept {
    std::string fault = fault_.empty() ? binder_(&info_) : fault_;
    if (!fault.empty()) {
        PyErr_SetString(PyExc_SystemError, fault.c_str());
        return nullptr;
    }
    return &def_;
}

}  // namespace velmora::py
