#pragma once
// Lazily constructed process-wide singletons: a static record holds a pointer to the real
// object, which is allocated under the record's memory label and constructed on first use,
// exactly once even when several threads ask at the same time. A named record registers the
// object as an owner root of its own with the memory profiler, so that everything its
// constructor allocates is charged to it. Every record joins the runtime initialise and
// clean-up list, whose clean-up pass releases the object.
//
// Records are for namespace-scope statics only: they join the initialise and clean-up list,
// which is changed only before main starts. Their constructor never touches the object
// pointer, so an access made by another unit's static initialiser before the record's own
// constructor ran is kept; such an early object is allocated under kMemDefault, the only label
// known then.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Modules/RuntimeInitializeAndCleanup.h"
#include "Runtime/Threads/SpinLock.h"

class RuntimeStaticBase
{
public:
    using ConstructFunction = void* (*)(void* memory, const MemLabelId& label);
    using DestructFunction = void (*)(void* object);

    static constexpr size_t kNameCapacity = 32; // names are cut to 31 characters
    static constexpr size_t kDefaultAlignment = 16;

    RuntimeStaticBase(const RuntimeStaticBase&) = delete;
    RuntimeStaticBase& operator=(const RuntimeStaticBase&) = delete;

    // Allocates size bytes and constructs the object in them unless it exists already.
    static void Initialize(RuntimeStaticBase& record, size_t size, ConstructFunction construct);

    // Memory-profiler names of the object; null counts as empty, an empty area name means
    // unnamed (no owner root of its own).
    void SetNames(const char* areaName, const char* objectName);
    const char* GetAreaName() const { return m_AreaName; }
    const char* GetObjectName() const { return m_ObjectName; }
    // The label the object's memory is charged to; its owner is the object's root once a
    // named object exists.
    const MemLabelId& GetMemLabel() const { return m_Label; }
    bool Exists() const { return LoadObject() != nullptr; }

protected:
    RuntimeStaticBase(const MemLabelId& label, const char* areaName, const char* objectName, size_t alignment,
                      RegisterRuntimeInitializeAndCleanup::InitializeFunction create,
                      RegisterRuntimeInitializeAndCleanup::CleanupFunction release, int32_t order);
    ~RuntimeStaticBase() = default;

    // Acquire: the object's construction is visible before its pointer.
    void* LoadObject() const
    {
        return std::atomic_ref<void*>(const_cast<void*&>(m_Object)).load(std::memory_order_acquire);
    }
    // Runs destruct on the object, frees its memory and forgets it; the record can construct a
    // fresh object afterwards. Nothing happens when there is no object.
    void Release(DestructFunction destruct);

private:
    // Deliberately without an initialiser (zero before any constructor runs); see the comment
    // at the top. Read and written through atomic_ref.
    void* m_Object;
    MemLabelId m_Label;
    size_t m_Alignment;
    char m_AreaName[kNameCapacity];
    char m_ObjectName[kNameCapacity];
    RegisterRuntimeInitializeAndCleanup m_Initializer;
    SpinLock m_CreationLock;
    bool m_Constructed; // set by the record's constructor; false during an early access
};

template<typename T>
class RuntimeStatic : public RuntimeStaticBase
{
public:
    static constexpr size_t kAlignment = alignof(T) > kDefaultAlignment ? alignof(T) : kDefaultAlignment;

    explicit RuntimeStatic(const MemLabelId& label, const char* areaName = nullptr, const char* objectName = nullptr,
                           int32_t order = 0, size_t alignment = kAlignment)
        : RuntimeStaticBase(label, areaName, objectName, alignment, &CreateRecordObject, &ReleaseRecordObject, order)
    {
    }

    // The object, constructed first when it does not exist. After that one load.
    T* Get()
    {
        void* object = LoadObject();
        if (object == nullptr)
        {
            CreateRecordObject(this);
            object = LoadObject();
        }
        return static_cast<T*>(object);
    }
    T* operator->() { return Get(); }
    T& operator*() { return *Get(); }

    // The object when it exists, else null; never constructs it.
    T* GetIfExists() const { return static_cast<T*>(LoadObject()); }

    // Destroys the object (its clean-up step); a later access constructs a fresh one.
    void Destroy() { Release(&Destruct); }

private:
    static void* Construct(void* memory, const MemLabelId& label)
    {
        if constexpr (std::is_constructible_v<T, const MemLabelId&>)
            return new (memory) T(label);
        else
            return new (memory) T();
    }
    static void Destruct(void* object) { static_cast<T*>(object)->~T(); }
    static void CreateRecordObject(void* record)
    {
        Initialize(*static_cast<RuntimeStatic*>(record), sizeof(T), &Construct);
    }
    static void ReleaseRecordObject(void* record) { static_cast<RuntimeStatic*>(record)->Destroy(); }
};

// Empties the seen-set of the once-only log messages (a RuntimeStatic of the log helpers) when
// it exists; see Runtime/Logging/LogMessageOnce.h.
void ClearLogMessageOnceSet();
