#pragma once
// The engine's owning pointer: remembers the label identifier its object was allocated with
// and frees it under that label.

#include <cstdint>
#include <type_traits>
#include <utility>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"

namespace core
{
template<typename T>
class unique_ptr
{
public:
    unique_ptr() = default;
    // Takes ownership of ptr, which was made with MORVO_NEW(T, label) or a compatible call.
    unique_ptr(T* ptr, const MemLabelId& label) : m_Ptr(ptr), m_LabelId(label.identifier) {}
    unique_ptr(unique_ptr&& other) noexcept : m_Ptr(other.m_Ptr), m_LabelId(other.m_LabelId) { other.m_Ptr = nullptr; }
    template<typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    unique_ptr(unique_ptr<U>&& other) noexcept : m_LabelId(other.GetLabelIdentifier())
    {
        m_Ptr = other.release();
    }
    unique_ptr& operator=(unique_ptr&& other) noexcept
    {
        if (this != &other)
        {
            reset();
            m_Ptr = other.m_Ptr;
            m_LabelId = other.m_LabelId;
            other.m_Ptr = nullptr;
        }
        return *this;
    }
    unique_ptr(const unique_ptr&) = delete;
    unique_ptr& operator=(const unique_ptr&) = delete;
    ~unique_ptr() { reset(); }

    // Destroys and frees the object (under the stored label identifier, without owner).
    void reset()
    {
        T* ptr = m_Ptr;
        m_Ptr = nullptr;
        if (ptr == nullptr)
            return;
        void* memory;
        if constexpr (std::is_polymorphic_v<T>)
            memory = dynamic_cast<void*>(ptr);
        else
            memory = const_cast<void*>(static_cast<const volatile void*>(ptr));
        ptr->~T();
        DeallocateWithLabel(memory, MemLabelId(AllocationRootWithSalt::kNoRoot, m_LabelId), "runtime/core/unique_ptr",
                            __LINE__);
    }
    // Gives up ownership without freeing.
    T* release()
    {
        T* ptr = m_Ptr;
        m_Ptr = nullptr;
        return ptr;
    }

    T* get() const { return m_Ptr; }
    T& operator*() const
    {
        Assert(m_Ptr);
        return *m_Ptr;
    }
    T* operator->() const
    {
        Assert(m_Ptr);
        return m_Ptr;
    }
    explicit operator bool() const { return m_Ptr != nullptr; }
    int32_t GetLabelIdentifier() const { return m_LabelId; }

private:
    T* m_Ptr = nullptr;
    int32_t m_LabelId = kMemDefaultId;
};

template<typename T, typename... Args>
unique_ptr<T> make_unique(const MemLabelId& label, Args&&... args)
{
    return unique_ptr<T>(MORVO_NEW(T, label)(std::forward<Args>(args)...), label);
}
} // namespace core
