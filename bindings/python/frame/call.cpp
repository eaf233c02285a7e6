// Raising a failure once the call frame has left the state lock, and the refusal of an inherited state.
#include "frame/call.hpp"

namespace velmora::py::detail {

Outcome<NoneResult> check_owner(const CommerceState& state) {
    if (state.opened_in_this_process()) return NoneResult{};
    return raise_runtime_error(kForkedStateText);
}

void raise_failure(const Failure& failure, const MethodInfo& info) noexcept {
    raise_failure(failure, info.has_prefix ? std::string_view(info.prefix) : std::string_view());
}

void raise_failure(const Failure& failure, std::string_view prefix) noexcept {
    try {
        std::string text = failure.text(prefix);
        PyObject* type = failure.kind() == Failure::Kind::Value ? PyExc_ValueError : PyExc_RuntimeError;
        PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
        if (message == nullptr) {
            // A message that is no UTF-8 has no orderly way to Python.
            PyErr_Clear();
            raise_panic("failure message is not valid UTF-8");
            return;
        }
        PyErr_SetObject(type, message);
        Py_DECREF(message);
    } catch (...) {
        PyErr_NoMemory();
    }
}

}  // namespace velmora::py::detail

namespace velmora::py {

std::string Failure::text(std::string_view prefix) const {
    if (kind_ != Kind::Domain || prefix.empty()) return message_;
    std::string out(prefix);
    out += message_;
    return out;
}

}  // namespace velmora::py
