// The module `velmora_embedded`: its definition for the interpreter's multi-phase
// initialisation and the one execution step that adds the three functions and the 282 classes
// in their fixed order. Importing opens no file and starts no thread.
#include "api/class_list.hpp"
#include "frame/extract.hpp"
#include "frame/panic.hpp"
#include "frame/python.hpp"
#include "file_commands.hpp"
#include "functions.hpp"

namespace velmora::py {

namespace {

// Appends `name` to the module's `__all__` (created when missing) and sets the attribute.
int add_name(PyObject* module, PyObject* name, PyObject* value) {
    PyObject* all = PyObject_GetAttrString(module, "__all__");
    if (all == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        all = PyList_New(0);
        if (all == nullptr) return -1;
        if (PyObject_SetAttrString(module, "__all__", all) < 0) {
            Py_DECREF(all);
            return -1;
        }
    } else if (!PyList_Check(all)) {
        raise_not_instance(all, "list");
        Py_DECREF(all);
        return -1;
    }
    const int appended = PyList_Append(all, name);
    Py_DECREF(all);
    if (appended < 0) {
        raise_panic("could not append __name__ to __all__");
        return -1;
    }
    return PyObject_SetAttr(module, name, value);
}

// Adds `function` to the module, listed in __all__ where `listed`.
int add_module_function(PyObject* module, const FunctionDef& function, bool listed = true) {
    PyMethodDef* def = function.method_def();
    if (def == nullptr) return -1;
    PyObject* module_name = PyModule_GetNameObject(module);
    if (module_name == nullptr) return -1;
    PyObject* fn = PyCFunction_NewEx(def, module, module_name);
    Py_DECREF(module_name);
    if (fn == nullptr) return -1;
    PyObject* name = PyObject_GetAttrString(fn, "__name__");
    if (name == nullptr || !PyUnicode_Check(name)) {
        if (name != nullptr) raise_not_instance(name, "str");
        Py_XDECREF(name);
        Py_DECREF(fn);
        return -1;
    }
    const int rc = listed ? add_name(module, name, fn) : PyObject_SetAttr(module, name, fn);
    Py_DECREF(name);
    Py_DECREF(fn);
    return rc;
}

int add_class(PyObject* module, const ClassDef& cls) {
    PyTypeObject* type = cls.type();
    if (type == nullptr) return -1;
    PyObject* name = PyUnicode_FromStringAndSize(cls.name().data(), static_cast<Py_ssize_t>(cls.name().size()));
    if (name == nullptr) {
        raise_panic("could not make the name of class " + cls.name());
        return -1;
    }
    const int rc = add_name(module, name, reinterpret_cast<PyObject*>(type));
    Py_DECREF(name);
    return rc;
}

using ClassFn = const ClassDef& (*)();

#define VELMORA_PY_CLASS_ENTRY(Name, snake) &api::snake##_class,
constexpr ClassFn kClasses[] = {VELMORA_PY_CLASSES(VELMORA_PY_CLASS_ENTRY)};
#undef VELMORA_PY_CLASS_ENTRY
static_assert(sizeof(kClasses) / sizeof(kClasses[0]) == 282);

// The three functions, then every class, then the private commands of velmora_files and the
// words a printed remedy starts with; the first failure stops the build.
int build_module(PyObject* module) {
    for (const FunctionDef* function : module_functions()) {
        if (add_module_function(module, *function) < 0) return -1;
    }
    for (ClassFn cls : kClasses) {
        if (add_class(module, cls()) < 0) return -1;
    }
    for (const FunctionDef* function : file_command_functions()) {
        if (add_module_function(module, *function, false) < 0) return -1;
    }
    return set_remedy_words(module);
}

int module_exec(PyObject* module) {
    return guard_status([&]() -> int {
        if (module == nullptr) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
            return -1;
        }
        if (!PyModule_Check(module)) {
            raise_not_instance(module, "module");
            return -1;
        }
        return build_module(module);
    });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "velmora_embedded",
    "Velmora Embedded Commerce - Local-first commerce library",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace velmora::py

PyMODINIT_FUNC PyInit_velmora_embedded() {
    return PyModuleDef_Init(&velmora::py::module_def);
}
