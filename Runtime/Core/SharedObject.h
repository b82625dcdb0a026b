#pragma once
// Base of reference-counted objects shared between threads (asynchronous operations, light
// data, weak-pointer blocks): the last Release destroys the object and frees it under the
// label it was allocated with.

#include <atomic>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Allocator/MemoryMacros.h"

// How a released object's memory goes back: objects are made with MORVO_NEW(T, label) and
// freed here with a copy of that label, taken before the object was destroyed.
template<typename T>
struct SharedObjectFactory
{
    static void Free(void* memory, const MemLabelId& label)
    {
        DeallocateWithLabel(memory, label, "Runtime/Core/SharedObject", __LINE__);
    }
};

template<typename T, typename Factory = SharedObjectFactory<T>>
class ThreadSharedObject
{
public:
    ThreadSharedObject(const ThreadSharedObject&) = delete;
    ThreadSharedObject& operator=(const ThreadSharedObject&) = delete;

    void Retain()
    {
        // Relaxed is enough: a new reference is made from an existing one, which keeps the
        // object alive across the increment.
        m_RefCount.fetch_add(1, std::memory_order_relaxed);
    }

    // Drops one reference; the thread that drops the last one destroys and frees the object.
    void Release()
    {
        // acq_rel: the destroying thread must see every write other holders made before they
        // released their references.
        if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        const MemLabelId label = m_Label;
        void* memory = dynamic_cast<void*>(this); // the start of the most derived object
        this->~ThreadSharedObject();              // virtual: runs the most derived destructor
        Factory::Free(memory, label);
    }

    int32_t GetRefCount() const { return m_RefCount.load(std::memory_order_relaxed); }
    const MemLabelId& GetMemoryLabel() const { return m_Label; }

protected:
    explicit ThreadSharedObject(const MemLabelId& label) : m_Label(label), m_RefCount(1) {}
    virtual ~ThreadSharedObject() = default;

private:
    MemLabelId m_Label;
    std::atomic<int32_t> m_RefCount;
};
