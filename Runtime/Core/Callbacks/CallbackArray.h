#pragma once
// A fixed list of function callbacks for one event, invoked in registration order; it never
// allocates and tolerates callbacks that unregister themselves or others while it runs.

#include <cstdint>

#include "Runtime/Threads/Mutex.h"

enum
{
    kMaxCallback = 128
};

namespace callback_array_detail
{
void ReportRegistrationFailed();
void ReportUnregistrationFailed();
} // namespace callback_array_detail

template<typename TReturn, typename... Args>
class CallbackArrayBase
{
public:
    typedef TReturn (*FunctionType)(Args...);
    typedef TReturn (*FunctionWithUserDataType)(void* userData, Args...);

    CallbackArrayBase() : m_Entries(), m_NumRegistered(0), m_CurrentlyInvoking(nullptr), m_NeedsCompaction(false) {}
    CallbackArrayBase(const CallbackArrayBase&) = delete;
    CallbackArrayBase& operator=(const CallbackArrayBase&) = delete;

    // Appends the callback; the same function may be registered more than once. A full list
    // reports an error and drops the registration.
    void Register(FunctionType function) { Append(function, nullptr, nullptr); }
    void Register(FunctionWithUserDataType function, void* userData) { Append(nullptr, function, userData); }

    // Removes the first matching registration. During an invoke the entry is only cleared
    // and the list is packed when the invoke ends.
    void Unregister(FunctionType function) { Remove(function, nullptr, nullptr); }
    void Unregister(FunctionWithUserDataType function, void* userData) { Remove(nullptr, function, userData); }

    bool IsRegistered(FunctionType function) const { return Find(function, nullptr, nullptr) >= 0; }
    bool IsRegistered(FunctionWithUserDataType function, void* userData) const
    {
        return Find(nullptr, function, userData) >= 0;
    }

    uint32_t GetNumRegistered() const { return m_NumRegistered; }

protected:
    // A cleared entry (a hole) has no function and no flag.
    struct Entry
    {
        union
        {
            FunctionType function;
            FunctionWithUserDataType functionWithUserData;
        };
        void* userData;
        bool callWithUserData;

        bool IsHole() const { return !callWithUserData && function == nullptr; }
    };

    // Calls every entry; the count is read again after each call, so that callbacks
    // registered meanwhile run in the same pass.
    template<typename TCombine>
    void InvokeAll(TCombine combine, Args... args)
    {
        // A nested invoke of the same list leaves the packing to the outermost one, whose
        // position would otherwise move under it.
        const bool outermost = m_CurrentlyInvoking == nullptr;
        m_CurrentlyInvoking = this;
        for (uint32_t i = 0; i < m_NumRegistered; ++i)
        {
            const Entry entry = m_Entries[i];
            if (entry.callWithUserData)
                combine(entry.functionWithUserData, entry.userData, args...);
            else if (entry.function != nullptr)
                combine(entry.function, args...);
        }
        if (outermost)
        {
            if (m_NeedsCompaction)
                Compact();
            m_CurrentlyInvoking = nullptr;
        }
    }

private:
    void Append(FunctionType function, FunctionWithUserDataType functionWithUserData, void* userData)
    {
        if (function == nullptr && functionWithUserData == nullptr)
            return; // nothing to call; an entry without a function would read as a hole
        if (m_NumRegistered >= kMaxCallback)
        {
            callback_array_detail::ReportRegistrationFailed();
            return;
        }
        Entry& entry = m_Entries[m_NumRegistered];
        entry.callWithUserData = function == nullptr;
        if (entry.callWithUserData)
            entry.functionWithUserData = functionWithUserData;
        else
            entry.function = function;
        entry.userData = entry.callWithUserData ? userData : nullptr;
        ++m_NumRegistered;
    }

    int Find(FunctionType function, FunctionWithUserDataType functionWithUserData, void* userData) const
    {
        for (uint32_t i = 0; i < m_NumRegistered; ++i)
        {
            const Entry& e = m_Entries[i];
            if (e.IsHole() || e.userData != userData)
                continue;
            if (function != nullptr ? (!e.callWithUserData && e.function == function)
                                    : (e.callWithUserData && e.functionWithUserData == functionWithUserData))
                return static_cast<int>(i);
        }
        return -1;
    }

    void Remove(FunctionType function, FunctionWithUserDataType functionWithUserData, void* userData)
    {
        int index = Find(function, functionWithUserData, userData);
        if (index < 0)
        {
            callback_array_detail::ReportUnregistrationFailed();
            return;
        }
        m_Entries[index] = Entry();
        if (m_CurrentlyInvoking != nullptr)
        {
            m_NeedsCompaction = true;
            return;
        }
        --m_NumRegistered;
        for (uint32_t i = static_cast<uint32_t>(index); i < m_NumRegistered; ++i)
            m_Entries[i] = m_Entries[i + 1];
        m_Entries[m_NumRegistered] = Entry();
    }

    // Removes the holes left by unregistrations during an invoke, keeping the order.
    void Compact()
    {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < m_NumRegistered; ++i)
        {
            if (m_Entries[i].IsHole())
                continue;
            m_Entries[kept++] = m_Entries[i];
        }
        for (uint32_t i = kept; i < m_NumRegistered; ++i)
            m_Entries[i] = Entry();
        m_NumRegistered = kept;
        m_NeedsCompaction = false;
    }

    Entry m_Entries[kMaxCallback];
    uint32_t m_NumRegistered;
    CallbackArrayBase* m_CurrentlyInvoking; // this array while Invoke runs, else null
    bool m_NeedsCompaction;                 // an entry was removed during Invoke
};

// Callbacks of an event with the given parameters (none to five in the engine's events).
template<typename... Args>
class CallbackArrayN : public CallbackArrayBase<void, Args...>
{
    using Base = CallbackArrayBase<void, Args...>;

public:
    void Invoke(Args... args) { this->InvokeAll(Call(), args...); }

private:
    struct Call
    {
        void operator()(typename Base::FunctionType f, Args... args) const { f(args...); }
        void operator()(typename Base::FunctionWithUserDataType f, void* userData, Args... args) const
        {
            f(userData, args...);
        }
    };
};

using CallbackArray = CallbackArrayN<>;
template<typename A1>
using CallbackArray1 = CallbackArrayN<A1>;
template<typename A1, typename A2>
using CallbackArray2 = CallbackArrayN<A1, A2>;
template<typename A1, typename A2, typename A3>
using CallbackArray3 = CallbackArrayN<A1, A2, A3>;
template<typename A1, typename A2, typename A3, typename A4>
using CallbackArray4 = CallbackArrayN<A1, A2, A3, A4>;
template<typename A1, typename A2, typename A3, typename A4, typename A5>
using CallbackArray5 = CallbackArrayN<A1, A2, A3, A4, A5>;

// Callbacks that answer a question: Invoke calls all of them and tells whether any returned
// true (false when none is registered).
template<typename... Args>
class CallbackArrayReturnsAnyTrue : public CallbackArrayBase<bool, Args...>
{
    using Base = CallbackArrayBase<bool, Args...>;

public:
    bool Invoke(Args... args)
    {
        bool any = false;
        this->InvokeAll(Call{&any}, args...);
        return any;
    }

private:
    struct Call
    {
        bool* any;
        void operator()(typename Base::FunctionType f, Args... args) const
        {
            if (f(args...))
                *any = true;
        }
        void operator()(typename Base::FunctionWithUserDataType f, void* userData, Args... args) const
        {
            if (f(userData, args...))
                *any = true;
        }
    };
};

// A callback list for events raised on any thread. Registration, unregistration and invocation
// hold one recursive lock, so that a list never changes under a running invoke and a callback
// that Unregister has returned from is not running any more. A callback may register or
// unregister on the thread that invokes it.
template<typename TArray>
class ThreadSafeCallbackArray
{
public:
    using FunctionType = typename TArray::FunctionType;
    using FunctionWithUserDataType = typename TArray::FunctionWithUserDataType;

    void Register(FunctionType function)
    {
        Mutex::AutoLock lock(m_Mutex);
        m_Array.Register(function);
    }
    void Register(FunctionWithUserDataType function, void* userData)
    {
        Mutex::AutoLock lock(m_Mutex);
        m_Array.Register(function, userData);
    }
    void Unregister(FunctionType function)
    {
        Mutex::AutoLock lock(m_Mutex);
        m_Array.Unregister(function);
    }
    void Unregister(FunctionWithUserDataType function, void* userData)
    {
        Mutex::AutoLock lock(m_Mutex);
        m_Array.Unregister(function, userData);
    }
    bool IsRegistered(FunctionType function) const
    {
        Mutex::AutoLock lock(m_Mutex);
        return m_Array.IsRegistered(function);
    }
    bool IsRegistered(FunctionWithUserDataType function, void* userData) const
    {
        Mutex::AutoLock lock(m_Mutex);
        return m_Array.IsRegistered(function, userData);
    }
    uint32_t GetNumRegistered() const
    {
        Mutex::AutoLock lock(m_Mutex);
        return m_Array.GetNumRegistered();
    }
    template<typename... Args>
    auto Invoke(Args&&... args)
    {
        Mutex::AutoLock lock(m_Mutex);
        return m_Array.Invoke(static_cast<Args&&>(args)...);
    }

private:
    mutable Mutex m_Mutex;
    TArray m_Array;
};
