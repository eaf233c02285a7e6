// Declaring a Python class: its name and doc text, its fields, computed properties, methods,
// constructor and repr, each said once; the member tables, argument matching, extraction,
// text signatures and conversions follow from the declaration. Not the call frame itself
// (call.hpp) nor the class object (class.hpp).
//
//   struct CustomerData {                       // what an instance holds, in Python's forms
//       std::string id, email;
//       std::optional<std::string> phone;
//       static const ClassDef& py_class() { return api::customer_class(); }
//   };
//
//   const ClassDef& customer_class() {
//       static const ClassDef def = ClassBuilder<CustomerData>("Customer", "Customer data returned from operations.")
//           .field<&CustomerData::id>("id")
//           .field<&CustomerData::email>("email")
//           .field<&CustomerData::phone>("phone")
//           .computed<&full_name>("full_name")     // std::string full_name(const CustomerData&)
//           .repr<&customer_repr>()                // std::string customer_repr(const CustomerData&)
//           .build();
//       return def;
//   }
//
//   // Runs under the state lock: native arguments in, a plain record (or a Failure) out.
//   Outcome<std::optional<CustomerData>> get_customer(Facade& f, std::string id) {
//       VELMORA_PY_TRY(core::Uuid uuid, parse_uuid_inline(id));              // ValueError "Invalid UUID"
//       VELMORA_PY_TRY(auto found, f.backend().customers()->get(uuid));      // RuntimeError, prefixed
//       if (!found) return std::nullopt;
//       return customer_to_py(*found);
//   }
//
//   const ClassDef& customers_class() {
//       static const ClassDef def = ClassBuilder<ApiState>("Customers", "...")
//           .method<&get_customer>({.name = "get", .params = {"id"},
//                                   .error = "Failed to get customer: ", .doc = "Get a customer by ID. ..."})
//           .build();
//       return def;
//   }
//
// A field's getter follows from the member's type (text, optional text, float, integers,
// bool, lists, nested records); `field_rw` adds the setter, which converts the new value as
// an argument is converted and refuses deletion with "property has no deleter". A parameter
// declared with a default ("phone=None", "required=False") has an optional native type; the
// function applies a default other than None itself.
// A declaration fault (parameter count or defaults not matching the function, a fallible
// method without error prefix) does not pass silently: the class object refuses to be built,
// naming the fault, and the import fails.
#pragma once

#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/call.hpp"
#include "frame/class.hpp"
#include "frame/entry.hpp"
#include "frame/extract.hpp"
#include "frame/object.hpp"
#include "frame/panic.hpp"
#include "frame/python.hpp"
#include "frame/state.hpp"
#include "frame/topy.hpp"

namespace velmora::py {

// The record of a class whose members are not declared yet: instances cannot arise.
struct NoData {};

namespace detail {

template <class M>
struct member_traits;
template <class C, class T>
struct member_traits<T C::*> {
    using record = C;
    using type = T;
};

template <class T>
struct is_scalar_value
    : std::bool_constant<std::is_arithmetic_v<T> || std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>> {};
template <class T>
struct is_scalar_value<std::optional<T>> : is_scalar_value<T> {};
template <class T, class A>
struct is_scalar_value<std::vector<T, A>> : is_scalar_value<T> {};

// A getter's value: a new object; when the interpreter cannot make a plain value (memory
// exhausted) the error is reported as unraisable and the read ends in the internal fault.
template <class T>
PyObject* getter_value(PyObject* self, const T& value) {
    PyObject* result = to_python(value);
    if (result == nullptr && is_scalar_value<T>::value) {
        PyErr_WriteUnraisable(self);
        return raise_panic("PyObject pointer is null");
    }
    return result;
}

template <auto Member>
PyObject* field_getter(PyObject* self, void*) noexcept {
    using R = typename member_traits<decltype(Member)>::record;
    return guard_call([&]() -> PyObject* {
        SharedBorrow borrow(self);
        if (!borrow) return nullptr;
        return getter_value(self, record_of<R>(self).*Member);
    });
}

template <auto Member>
int field_setter(PyObject* self, PyObject* value, void* closure) {
    using R = typename member_traits<decltype(Member)>::record;
    using T = typename member_traits<decltype(Member)>::type;
    // An entry, not noexcept (see guard_call): converting the value may run Python code.
    return guard_entry_status([&]() -> int {
        if (value == nullptr) {
            PyErr_SetString(PyExc_AttributeError, "property has no deleter");
            return -1;
        }
        // Converted before the object is touched, so a refused value leaves the field as it was.
        T converted{};
        if (!extract<T>(value, converted)) {
            add_processing_note(static_cast<const char*>(closure));
            return -1;
        }
        if (!borrow_exclusive(self)) return -1;
        record_of<R>(self).*Member = std::move(converted);
        release_exclusive(self);
        return 0;
    });
}

template <class R, auto Fn>
PyObject* computed_getter(PyObject* self, void*) noexcept {
    return guard_call([&]() -> PyObject* {
        SharedBorrow borrow(self);
        if (!borrow) return nullptr;
        using Ret = decltype(Fn(std::declval<const R&>()));
        if constexpr (outcome_traits<Ret>::fallible) {
            auto out = Fn(std::as_const(record_of<R>(self)));
            if (!out) {
                raise_failure(out.error(), std::string_view());
                return nullptr;
            }
            return getter_value(self, *out);
        } else {
            return getter_value(self, Fn(std::as_const(record_of<R>(self))));
        }
    });
}

// A property of `Commerce` that hands out a new API object over the same state.
PyObject* api_property_getter(PyObject* self, void* closure) noexcept;

template <class R, auto Fn>
PyObject* repr_entry(PyObject* self) noexcept {
    return guard_call([&]() -> PyObject* {
        SharedBorrow borrow(self);
        if (!borrow) return nullptr;
        const std::string text = Fn(std::as_const(record_of<R>(self)));
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

template <class R, auto Fn, bool Static>
PyMethodDef method_def(const char* name, const char* doc) {
    constexpr std::size_t n = callable<R, Fn, Static>::params::size;
    PyMethodDef def{};
    def.ml_name = name;
    def.ml_doc = doc;
    if constexpr (n == 0) {
        def.ml_meth = &noargs_entry<R, Fn, Static>;
        def.ml_flags = METH_NOARGS;
    } else {
        def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fast_entry<R, Fn, Static>));
        def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    }
    if constexpr (Static) def.ml_flags |= METH_STATIC;
    return def;
}

}  // namespace detail

template <class R>
class ClassBuilder {
public:
    // `doc` is the class text; for a class with a constructor the text signature block is put
    // in front of it at build().
    ClassBuilder(const char* name, const char* doc = "") {
        def_.name_ = name;
        def_.spec_name_ = std::string("builtins.") + name;
        def_.doc_ = doc;
        def_.record_key_ = &record_key<R>;
        def_.basicsize_ = static_cast<Py_ssize_t>(sizeof(Object<R>));
        def_.dealloc_ = &dealloc_instance<R>;
    }

    // The constructor's text signature, "(sku, price, name=None)", for a class whose
    // constructor is not declared here; a declared constructor gives it itself.
    ClassBuilder& text_signature(const char* signature) {
        text_signature_ = signature;
        return *this;
    }

    // A read-only attribute; its getter follows from the member's type. `doc`, when given, is
    // the attribute's own doc text.
    template <auto Member>
    ClassBuilder& field(const char* name, const char* doc = nullptr) {
        check_member<Member>();
        def_.getset_.push_back({def_.keep(name), &detail::field_getter<Member>, nullptr, keep_doc(doc), nullptr});
        return *this;
    }

    // A readable and assignable attribute (the input classes).
    template <auto Member>
    ClassBuilder& field_rw(const char* name, const char* doc = nullptr) {
        check_member<Member>();
        const char* kept = def_.keep(name);
        def_.getset_.push_back({kept, &detail::field_getter<Member>, &detail::field_setter<Member>, keep_doc(doc),
                                const_cast<char*>(kept)});
        return *this;
    }

    // A read-only attribute computed from the record on each read: T fn(const R&), or
    // Outcome<T> fn(const R&) for a read that can fail (it raises the failure's text as it is).
    template <auto Fn>
    ClassBuilder& computed(const char* name) {
        def_.getset_.push_back({def_.keep(name), &detail::computed_getter<R, Fn>, nullptr, nullptr, nullptr});
        return *this;
    }

    // A property of an API-state holder that returns a new object of `cls` sharing the state.
    ClassBuilder& api_property(const char* name, ClassRef cls, const char* doc = nullptr) {
        static_assert(std::is_same_v<R, ApiState>, "API properties belong to classes whose record is ApiState");
        def_.targets_.push_back(cls);
        def_.getset_.push_back({def_.keep(name), &detail::api_property_getter, nullptr,
                                doc != nullptr ? def_.keep(doc) : nullptr, &def_.targets_.back()});
        return *this;
    }

    // The constructor: Outcome<R> fn(args...), its parameters as for a method.
    template <auto Fn>
    ClassBuilder& constructor(std::initializer_list<const char*> params) {
        using C = detail::callable<void, Fn, true>;
        static_assert(std::is_same_v<detail::result_value_t<typename C::ret>, R>,
                      "a constructor function returns the class's record");
        MethodInfo& info = def_.infos_.emplace_back();
        info.signature = Signature(def_.name_ + ".__new__", std::span<const char* const>(params.begin(), params.size()));
        info.has_prefix = true;  // a constructor's failures carry their own full text
        declare(detail::check_params<typename C::params>(info.signature));
        declare(detail::bind_info<Fn>(&info));
        constructor_signature_ = info.signature.text_signature(false);
        def_.new_ = &detail::new_entry<R, Fn>;
        return *this;
    }

    // The text repr() returns: std::string fn(const R&).
    template <auto Fn>
    ClassBuilder& repr() {
        def_.repr_ = &detail::repr_entry<R, Fn>;
        return *this;
    }

    // A method; what it receives follows from Fn's first parameter (call.hpp).
    template <auto Fn>
    ClassBuilder& method(const MethodDecl& decl) {
        static_assert(detail::callable<R, Fn, false>::receiver != detail::Receiver::None,
                      "a method takes Facade&, const StateRef& or the class record first; use static_method otherwise");
        static_assert(detail::callable<R, Fn, false>::receiver == detail::Receiver::Record ||
                          detail::StateHolder<R>,
                      "methods on the Commerce state belong to classes whose record holds `StateRef state`");
        add_method<Fn, false>(decl);
        return *this;
    }

    // A static method: no self, no state.
    template <auto Fn>
    ClassBuilder& static_method(const MethodDecl& decl) {
        add_method<Fn, true>(decl);
        return *this;
    }

    ClassDef build() {
        if (!constructor_signature_.empty() && !text_signature_.empty() && constructor_signature_ != text_signature_) {
            declare(def_.name_ + ": text signature " + text_signature_ + " differs from the constructor's " +
                    constructor_signature_);
        }
        const std::string& signature = constructor_signature_.empty() ? text_signature_ : constructor_signature_;
        if (!signature.empty()) def_.doc_ = def_.name_ + signature + "\n--\n\n" + def_.doc_;
        def_.getset_.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
        def_.methods_.push_back({nullptr, nullptr, 0, nullptr});
        return std::move(def_);
    }

private:
    const char* keep_doc(const char* doc) { return doc != nullptr ? def_.keep(doc) : nullptr; }

    template <auto Member>
    static constexpr void check_member() {
        static_assert(std::is_same_v<typename detail::member_traits<decltype(Member)>::record, R>,
                      "a field must be a member of the class's record");
    }

    template <auto Fn, bool Static>
    void add_method(const MethodDecl& decl) {
        using C = detail::callable<R, Fn, Static>;
        MethodInfo& info = def_.infos_.emplace_back();
        info.signature = Signature(def_.name_ + "." + decl.name,
                                   std::span<const char* const>(decl.params.begin(), decl.params.size()));
        declare(detail::check_params<typename C::params>(info.signature));
        if (decl.error != nullptr) {
            info.has_prefix = true;
            info.prefix = decl.error;
        } else if (detail::outcome_traits<typename C::ret>::fallible) {
            declare(info.signature.display_name() + " can fail but declares no error prefix");
        }
        declare(detail::bind_info<Fn>(&info));
        std::string doc = std::string(decl.name) + info.signature.text_signature(!Static) + "\n--\n\n" + decl.doc;
        def_.methods_.push_back(detail::method_def<R, Fn, Static>(def_.keep(decl.name), def_.keep(std::move(doc))));
    }

    void declare(std::string fault) {
        if (!fault.empty()) def_.declaration_errors_.push_back(std::move(fault));
    }

    ClassDef def_;
    std::string text_signature_;
    std::string constructor_signature_;
};

}  // namespace velmora::py
