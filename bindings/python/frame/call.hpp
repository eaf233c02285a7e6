// The call frame of every constructor, method and module function, in the one order every
// call keeps: enter one recursion level, match the arguments, borrow `self` shared, extract the
// arguments, refuse a state inherited through fork(), release the interpreter lock, take the
// Commerce state lock, run the domain function (its conversions, the repository calls, the
// counters, the event and the plain result), release the state lock, take the interpreter lock
// back, then build the Python result.
// Not the declarations (builder.hpp, function.hpp), which instantiate these entry points.
//
// A domain function says by its first parameters what it needs, and returns Outcome<T>, T or
// void:
//   Outcome<T> fn(Facade&, args...)               under the state lock (every domain method)
//   Outcome<T> fn(Facade&, const R&, args...)     the same, and the receiver's record (`VectorSearch`)
//   Outcome<T> fn(const StateRef&, args...)       the state without its lock (`Commerce.vector`)
//   Outcome<T> fn(const R&, args...)              the receiver's own record, borrowed shared
//   Outcome<T> fn(args...)                        no receiver (static methods, module functions)
// The first three need a record that holds the state as `StateRef state` (ApiState does).
// No Python object exists while the lock is held: the arguments are native values, the result
// a plain record, a failure a `Failure`; a C++ exception escaping the function is an internal
// fault and, under the lock, poisons it.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "frame/args.hpp"
#include "frame/class.hpp"
#include "frame/entry.hpp"
#include "frame/extract.hpp"
#include "frame/failure.hpp"
#include "frame/object.hpp"
#include "frame/panic.hpp"
#include "frame/python.hpp"
#include "frame/state.hpp"
#include "frame/topy.hpp"

namespace velmora::py {

namespace detail {

template <class... T>
struct type_list {
    static constexpr std::size_t size = sizeof...(T);
};

template <class F>
struct fn_traits;
template <class Ret, class... A>
struct fn_traits<Ret (*)(A...)> {
    using ret = Ret;
    using args = type_list<A...>;
};
template <class Ret, class... A>
struct fn_traits<Ret (*)(A...) noexcept> : fn_traits<Ret (*)(A...)> {};

template <class L>
struct list_head {
    using type = void;
    using tail = type_list<>;
};
template <class H, class... T>
struct list_head<type_list<H, T...>> {
    using type = H;
    using tail = type_list<T...>;
};

enum class Receiver { None, Locked, State, Record };

// What the first parameter of a domain function asks for, given the class record R.
template <class R, class First>
constexpr Receiver receiver_of() {
    if constexpr (std::is_lvalue_reference_v<First> && std::is_same_v<std::remove_cvref_t<First>, Facade>) {
        return Receiver::Locked;
    } else if constexpr (std::is_same_v<std::remove_cvref_t<First>, StateRef> &&
                         (std::is_lvalue_reference_v<First> || !std::is_reference_v<First>)) {
        return Receiver::State;
    } else if constexpr (!std::is_void_v<R> && std::is_lvalue_reference_v<First> &&
                         std::is_same_v<std::remove_cvref_t<First>, R>) {
        return Receiver::Record;
    } else {
        return Receiver::None;
    }
}

template <class R>
concept StateHolder = requires(R& r) {
    { r.state } -> std::convertible_to<const StateRef&>;
};

// The Python parameters of Fn: all of its parameters but the receiver's.
template <class R, auto Fn, bool Static>
struct callable {
    using traits = fn_traits<decltype(Fn)>;
    using all = typename traits::args;
    using first = typename list_head<all>::type;
    using rest = typename list_head<all>::tail;
    using second = typename list_head<rest>::type;
    static constexpr Receiver receiver = Static ? Receiver::None : receiver_of<R, first>();
    // A locked method that also takes the receiver's own record second.
    static constexpr bool with_record = receiver == Receiver::Locked && !std::is_void_v<R> &&
                                        std::is_lvalue_reference_v<second> &&
                                        std::is_const_v<std::remove_reference_t<second>> &&
                                        std::is_same_v<std::remove_cvref_t<second>, R>;
    using params = std::conditional_t<receiver == Receiver::None, all,
                                      std::conditional_t<with_record, typename list_head<rest>::tail, rest>>;
    using ret = typename traits::ret;
};

template <class T>
struct outcome_traits {
    using value = T;
    static constexpr bool fallible = false;
};
template <class T>
struct outcome_traits<std::expected<T, Failure>> {
    using value = T;
    static constexpr bool fallible = true;
};

template <class T>
using result_value_t = std::conditional_t<std::is_void_v<typename outcome_traits<T>::value>, NoneResult,
                                          typename outcome_traits<T>::value>;

// Runs `f` and gives its result as an Outcome; a void result becomes NoneResult.
template <class F>
auto lift(F&& f) -> Outcome<result_value_t<std::invoke_result_t<F>>> {
    using Ret = std::invoke_result_t<F>;
    if constexpr (outcome_traits<Ret>::fallible) {
        if constexpr (std::is_void_v<typename outcome_traits<Ret>::value>) {
            Ret r = f();
            if (!r) return std::unexpected(std::move(r).error());
            return NoneResult{};
        } else {
            return f();
        }
    } else if constexpr (std::is_void_v<Ret>) {
        f();
        return NoneResult{};
    } else {
        return f();
    }
}

template <class L>
struct param_flags;
template <class... P>
struct param_flags<type_list<P...>> {
    static constexpr std::array<bool, sizeof...(P) == 0 ? 1 : sizeof...(P)> optional{
        (is_optional_v<std::remove_cvref_t<P>> || is_none_refused_v<std::remove_cvref_t<P>>)...};
    using natives = std::tuple<std::remove_cvref_t<P>...>;
};

template <class Tuple, std::size_t... I>
bool extract_all(const Signature& sig, PyObject** raw, Tuple& out, std::index_sequence<I...>) {
    auto one = [&](std::size_t i, auto& slot) {
        using T = std::remove_cvref_t<decltype(slot)>;
        if (raw[i] == nullptr) return true;  // omitted optional: stays absent
        if (extract<T>(raw[i], slot)) return true;
        add_processing_note(sig.name(i));
        return false;
    };
    (void)one;  // a function without parameters folds over nothing
    return (one(I, std::get<I>(out)) && ...);
}

// The refusal of a call on a state that a child made by fork() inherited: nothing of it (lock,
// connections, pool) is touched, since it all belongs to the parent.
Outcome<NoneResult> check_owner(const CommerceState& state);

// Runs `f` holding `lock`. A poisoned lock gives "Lock error: ..." and `f` is not run. A C++
// exception leaving `f` poisons the lock for good before it travels on to become the internal
// fault. The caller decides whether the interpreter lock is held meanwhile.
template <class Out, class F>
Out under_state_lock(StateLock& lock, F&& f) {
    lock.lock();
    if (lock.poisoned()) {
        lock.unlock();
        return Out(raise_runtime_error(std::string("Lock error: ") + kPoisonedLockText));
    }
    try {
        Out out = f();
        lock.unlock();
        return out;
    } catch (...) {
        lock.poison();
        lock.unlock();
        throw;
    }
}

// Runs `f` with the facade under the state lock. The interpreter lock is released first and
// taken back only after the state lock is released: a thread never waits for the state lock
// (or SQLite's busy wait below it) while it holds the interpreter lock, so other Python threads
// run meanwhile and one that owns a write lock SQLite waits for can finish, and no Python code
// ever runs under the state lock. A state inherited through fork() is refused before any of
// this.
template <class F>
auto with_state_lock(CommerceState& state, F&& f) {
    using Out = Outcome<result_value_t<std::invoke_result_t<F&, Facade&>>>;
    if (auto owned = check_owner(state); !owned) return Out(std::unexpected(std::move(owned).error()));
    return without_interpreter_lock([&]() -> Out {
        return under_state_lock<Out>(state.lock(), [&]() -> Out {
            Facade facade(state);
            return lift([&] { return f(facade); });
        });
    });
}

// Sets the Python exception of a failure; `prefix` goes in front of a domain failure.
void raise_failure(const Failure& failure, std::string_view prefix) noexcept;
void raise_failure(const Failure& failure, const MethodInfo& info) noexcept;

// Steps 3 to 12 of a call whose arguments are matched into `raw`.
template <class R, auto Fn, bool Static>
PyObject* invoke(PyObject* self, PyObject** raw, const MethodInfo& info) {
    using C = callable<R, Fn, Static>;
    using flags = param_flags<typename C::params>;
    typename flags::natives natives{};
    constexpr auto indices = std::make_index_sequence<C::params::size>{};

    auto call_with = [&](auto&& receiver) -> decltype(auto) {
        if constexpr (C::with_record) {
            const R& record = record_of<R>(self);
            return std::apply(
                [&](auto&... a) -> decltype(auto) { return Fn(receiver, record, std::move(a)...); }, natives);
        } else {
            return std::apply(
                [&](auto&... a) -> decltype(auto) { return Fn(receiver, std::move(a)...); }, natives);
        }
    };

    if constexpr (C::receiver == Receiver::None) {
        if (!extract_all(info.signature, raw, natives, indices)) return nullptr;
        auto out = lift([&]() -> decltype(auto) {
            return std::apply([&](auto&... a) -> decltype(auto) { return Fn(std::move(a)...); }, natives);
        });
        if (!out) {
            raise_failure(out.error(), info);
            return nullptr;
        }
        return to_python(std::move(*out));
    } else {
        constexpr bool exclusive = C::receiver == Receiver::Record &&
                                   !std::is_const_v<std::remove_reference_t<typename C::first>>;
        const bool borrowed = exclusive ? borrow_exclusive(self) : borrow_shared(self);
        if (!borrowed) return nullptr;
        struct Release {
            PyObject* o;
            bool exclusive;
            ~Release() { exclusive ? release_exclusive(o) : release_shared(o); }
        } release{self, exclusive};

        if (!extract_all(info.signature, raw, natives, indices)) return nullptr;
        auto out = [&] {
            if constexpr (C::receiver == Receiver::Locked) {
                CommerceState& state = *record_of<R>(self).state;
                return with_state_lock(state, [&](Facade& facade) -> decltype(auto) { return call_with(facade); });
            } else if constexpr (C::receiver == Receiver::State) {
                const StateRef& state = record_of<R>(self).state;
                using Out = decltype(lift([&]() -> decltype(auto) { return call_with(state); }));
                if (auto owned = check_owner(*state); !owned) return Out(std::unexpected(std::move(owned).error()));
                return lift([&]() -> decltype(auto) { return call_with(state); });
            } else {
                R& record = record_of<R>(self);
                return lift([&]() -> decltype(auto) { return call_with(record); });
            }
        }();
        if (!out) {
            raise_failure(out.error(), info);
            return nullptr;
        }
        return to_python(std::move(*out));
    }
}

// The one MethodInfo of each domain function, set when its method is declared.
template <auto Fn>
struct bound {
    static inline const MethodInfo* info = nullptr;
};

// The entry points are not noexcept (see guard_call).
template <class R, auto Fn, bool Static>
PyObject* fast_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard_entry([&]() -> PyObject* {
        const MethodInfo& info = *bound<Fn>::info;
        constexpr std::size_t n = callable<R, Fn, Static>::params::size;
        PyObject* raw[n == 0 ? 1 : n];
        if (!info.signature.match(args, nargs, kwnames, raw)) return nullptr;
        return invoke<R, Fn, Static>(self, raw, info);
    });
}

template <class R, auto Fn, bool Static>
PyObject* noargs_entry(PyObject* self, PyObject*) {
    return guard_entry([&]() -> PyObject* { return invoke<R, Fn, Static>(self, nullptr, *bound<Fn>::info); });
}

template <class R, auto Fn>
PyObject* new_entry(PyTypeObject* subtype, PyObject* args, PyObject* kwargs) {
    return guard_entry([&]() -> PyObject* {
        using C = callable<void, Fn, true>;
        using flags = param_flags<typename C::params>;
        const MethodInfo& info = *bound<Fn>::info;
        constexpr std::size_t n = C::params::size;
        PyObject* raw[n == 0 ? 1 : n];
        if (!info.signature.match(args, kwargs, raw)) return nullptr;
        typename flags::natives natives{};
        if (!extract_all(info.signature, raw, natives, std::make_index_sequence<n>{})) return nullptr;
        auto run = [&] {
            return lift([&]() -> decltype(auto) {
                return std::apply([&](auto&... a) -> decltype(auto) { return Fn(std::move(a)...); }, natives);
            });
        };
        // Building a Commerce state opens the database, which may wait for another writer:
        // other Python threads run meanwhile.
        auto out = [&] {
            if constexpr (std::is_same_v<R, ApiState>) {
                return without_interpreter_lock(run);
            } else {
                return run();
            }
        }();
        if (!out) {
            raise_failure(out.error(), info);
            return nullptr;
        }
        return new_instance<R>(subtype, std::move(*out));
    });
}

// Declaration checks shared by methods, constructors and module functions: one parameter
// declared per Python parameter of Fn, and every parameter with a default optional.
template <class Params>
std::string check_params(const Signature& sig) {
    if (!sig.error().empty()) return sig.error();
    if (sig.size() != Params::size) {
        return sig.display_name() + " declares " + std::to_string(sig.size()) + " parameters for a function of " +
               std::to_string(Params::size);
    }
    for (std::size_t i = 0; i < sig.size(); ++i) {
        if (sig.has_default(i) && !param_flags<Params>::optional[i]) {
            return sig.display_name() + ": parameter '" + sig.name(i) +
                   "' has a default but its native type is not optional";
        }
    }
    return {};
}

template <auto Fn>
std::string bind_info(const MethodInfo* info) {
    if (bound<Fn>::info != nullptr && bound<Fn>::info != info) {
        return info->signature.display_name() + ": its function already serves " +
               bound<Fn>::info->signature.display_name();
    }
    bound<Fn>::info = info;
    return {};
}

}  // namespace detail

// One callable as its declaration gives it, once: the Python name, the parameters ("id",
// "phone=None", "required=False"), the prefix of its domain failures ("Failed to get
// customer: "; "" shows the error's message alone) and the doc text that follows the text
// signature block.
struct MethodDecl {
    const char* name = nullptr;
    std::initializer_list<const char*> params{};
    const char* error = nullptr;
    const char* doc = "";
};

}  // namespace velmora::py
