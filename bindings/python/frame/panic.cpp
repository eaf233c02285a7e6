// The internal-fault exception and the text of escaped C++ exceptions.
#include "frame/panic.hpp"

#include <new>
#include <string>

namespace velmora::py {

PyObject* panic_exception_type() noexcept {
    // Kept for the process like the class objects; the module never exports it, so it is no
    // name of the module's public surface.
    static PyObject* type = nullptr;
    if (type == nullptr) {
        type = PyErr_NewExceptionWithDoc("velmora_embedded.InternalFault",
                                         "An internal fault of the velmora_embedded module.",
                                         PyExc_BaseException, nullptr);
    }
    return type;
}

PyObject* raise_panic(std::string_view text) noexcept {
    PyObject* type = panic_exception_type();
    if (type == nullptr) return nullptr;  // its own creation error stays set
    PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (message == nullptr) return nullptr;
    PyErr_SetObject(type, message);
    Py_DECREF(message);
    return nullptr;
}

std::string_view current_exception_text() noexcept {
    thread_local std::string text;
    try {
        throw;
    } catch (const std::exception& e) {
        try {
            text = e.what();
        } catch (...) {
            return "internal fault";
        }
        return text;
    } catch (...) {
        return "internal fault";
    }
}

}  // namespace velmora::py
