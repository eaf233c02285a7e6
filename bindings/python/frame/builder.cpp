// The API-object property of `Commerce`: a new API object over the same state on every read.
#include "frame/builder.hpp"

namespace velmora::py::detail {

PyObject* api_property_getter(PyObject* self, void* closure) noexcept {
    return guard_call([&]() -> PyObject* {
        SharedBorrow borrow(self);
        if (!borrow) return nullptr;
        StateRef state = record_of<ApiState>(self).state;
        const ClassDef& cls = (*static_cast<ClassRef*>(closure))();
        // A class declared for another record would be overrun by the state reference.
        if (!cls.holds<ApiState>()) return raise_panic("class " + cls.name() + " does not hold this record");
        PyTypeObject* type = cls.type();
        if (type == nullptr) {
            PyErr_WriteUnraisable(self);
            return raise_panic("An error occurred while initializing class " + cls.name());
        }
        // No lock: the property never looks at the state, so it works on a poisoned one too.
        return new_instance<ApiState>(type, ApiState{std::move(state)});
    });
}

}  // namespace velmora::py::detail
