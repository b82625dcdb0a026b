#pragma once
// Type-erased callables of the engine: core::function calls its target as const,
// core::mutable_function lets the target change its own state between calls. Both own their
// target, are moved rather than copied, and keep it in a dispatcher made with the global new.

#include <type_traits>
#include <utility>

#include "Runtime/Logging/LogAssert.h"

namespace core
{
namespace function_detail
{
// The result of calling an empty function: nothing, a default value, or the end of the program
// for result types that have no default.
template<typename R>
R EmptyCallResult()
{
    AssertString("Calling an empty core::function");
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_default_constructible_v<R>)
        return R();
    else
    {
        FatalErrorString("Calling an empty core::function whose result has no default");
        __builtin_unreachable();
    }
}
} // namespace function_detail

template<typename Signature>
class function;

template<typename R, typename... Args>
class function<R(Args...)>
{
public:
    struct IDispatch
    {
        virtual ~IDispatch() = default;
        virtual R Invoke(Args... args) const = 0;
    };

    template<typename F>
    struct DispatchT final : IDispatch
    {
        explicit DispatchT(F&& f) : m_Callable(std::move(f)) {}
        explicit DispatchT(const F& f) : m_Callable(f) {}
        R Invoke(Args... args) const override { return m_Callable(std::forward<Args>(args)...); }
        F m_Callable;
    };

    function() = default;
    function(std::nullptr_t) {}
    template<typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, function> &&
                                                     std::is_invocable_r_v<R, const std::decay_t<F>&, Args...>>>
    function(F&& f) : m_Dispatch(new DispatchT<std::decay_t<F>>(std::forward<F>(f)))
    {
    }
    function(function&& other) noexcept : m_Dispatch(other.m_Dispatch) { other.m_Dispatch = nullptr; }
    function& operator=(function&& other) noexcept
    {
        if (this != &other)
        {
            delete m_Dispatch;
            m_Dispatch = other.m_Dispatch;
            other.m_Dispatch = nullptr;
        }
        return *this;
    }
    function(const function&) = delete;
    function& operator=(const function&) = delete;
    ~function() { delete m_Dispatch; }

    R operator()(Args... args) const
    {
        if (m_Dispatch == nullptr)
            return function_detail::EmptyCallResult<R>();
        return m_Dispatch->Invoke(std::forward<Args>(args)...);
    }
    explicit operator bool() const { return m_Dispatch != nullptr; }

private:
    const IDispatch* m_Dispatch = nullptr;
};

template<typename Signature>
class mutable_function;

template<typename R, typename... Args>
class mutable_function<R(Args...)>
{
public:
    struct IDispatch
    {
        virtual ~IDispatch() = default;
        virtual R Invoke(Args... args) = 0;
    };

    template<typename F>
    struct DispatchT final : IDispatch
    {
        explicit DispatchT(F&& f) : m_Callable(std::move(f)) {}
        explicit DispatchT(const F& f) : m_Callable(f) {}
        R Invoke(Args... args) override { return m_Callable(std::forward<Args>(args)...); }
        F m_Callable;
    };

    mutable_function() = default;
    mutable_function(std::nullptr_t) {}
    template<typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, mutable_function> &&
                                                     std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>>
    mutable_function(F&& f) : m_Dispatch(new DispatchT<std::decay_t<F>>(std::forward<F>(f)))
    {
    }
    mutable_function(mutable_function&& other) noexcept : m_Dispatch(other.m_Dispatch) { other.m_Dispatch = nullptr; }
    mutable_function& operator=(mutable_function&& other) noexcept
    {
        if (this != &other)
        {
            delete m_Dispatch;
            m_Dispatch = other.m_Dispatch;
            other.m_Dispatch = nullptr;
        }
        return *this;
    }
    mutable_function(const mutable_function&) = delete;
    mutable_function& operator=(const mutable_function&) = delete;
    ~mutable_function() { delete m_Dispatch; }

    R operator()(Args... args)
    {
        if (m_Dispatch == nullptr)
            return function_detail::EmptyCallResult<R>();
        return m_Dispatch->Invoke(std::forward<Args>(args)...);
    }
    explicit operator bool() const { return m_Dispatch != nullptr; }

private:
    IDispatch* m_Dispatch = nullptr;
};
} // namespace core
