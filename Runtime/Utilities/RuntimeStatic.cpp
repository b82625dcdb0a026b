#include "Runtime/Utilities/RuntimeStatic.h"

#include "Runtime/Allocator/MemoryMacros.h"

namespace
{
// Allocations of the objects are reported under this fixed source unit and fixed lines, not
// the build's own file and line, so that memory reports name them the same in every build.
const char kSourceUnit[] = "Runtime/Utilities/RuntimeStatic";
constexpr int kAllocateLine = 13;
constexpr int kDeallocateLine = 152;

// Copies at most capacity - 1 characters and always terminates; null copies as empty.
void CopyTruncated(char* destination, size_t capacity, const char* source)
{
    size_t length = 0;
    if (source != nullptr)
    {
        while (length + 1 < capacity && source[length] != '\0')
        {
            destination[length] = source[length];
            ++length;
        }
    }
    destination[length] = '\0';
}
} // namespace

RuntimeStaticBase::RuntimeStaticBase(const MemLabelId& label, const char* areaName, const char* objectName,
                                     size_t alignment, RegisterRuntimeInitializeAndCleanup::InitializeFunction create,
                                     RegisterRuntimeInitializeAndCleanup::CleanupFunction release, int32_t order)
    : m_Initializer(create, release, order, this)
{
    // An object made by an early access keeps the label it was allocated under, so that it is
    // freed under the same one.
    if (LoadObject() == nullptr)
    {
        m_Label = label;
        m_Alignment = alignment;
    }
    SetNames(areaName, objectName);
    m_Constructed = true;
}

void RuntimeStaticBase::SetNames(const char* areaName, const char* objectName)
{
    CopyTruncated(m_AreaName, kNameCapacity, areaName);
    CopyTruncated(m_ObjectName, kNameCapacity, objectName);
}

void RuntimeStaticBase::Initialize(RuntimeStaticBase& record, size_t size, ConstructFunction construct)
{
    record.m_CreationLock.Lock();
    if (record.LoadObject() != nullptr)
    {
        record.m_CreationLock.Unlock(); // another thread constructed it meanwhile
        return;
    }

    if (!record.m_Constructed)
    {
        record.m_Label = kMemDefault;
        record.m_Alignment = kDefaultAlignment;
    }
    void* memory =
        AllocateWithLabel(size, record.m_Alignment, record.m_Label, kAllocateOptionNone, kSourceUnit, kAllocateLine);
    const AllocationRootWithSalt root =
        record.m_AreaName[0] != '\0'
            ? CreateMemoryOwnerRoot(memory, size, record.m_Label, record.m_AreaName, record.m_ObjectName)
            : AllocationRootWithSalt::kNoRoot;
    record.m_Label.root = root;

    // Everything the constructor allocates under current-owner labels is charged to the
    // object's root.
    const bool pushed = PushMemoryOwner(record.m_Label, false);
    void* object = construct(memory, record.m_Label);
    // Published only now: readers test the pointer without the lock.
    std::atomic_ref<void*>(record.m_Object).exchange(object);
    record.m_CreationLock.Unlock();
    if (pushed)
        PopMemoryOwner();
}

void RuntimeStaticBase::Release(DestructFunction destruct)
{
    SpinLock::AutoLock lock(m_CreationLock);
    void* object = LoadObject();
    if (object == nullptr)
        return;
    destruct(object);
    DeallocateWithLabel(object, m_Label, kSourceUnit, kDeallocateLine);
    std::atomic_ref<void*>(m_Object).store(nullptr, std::memory_order_release);
    m_Label.root = AllocationRootWithSalt::kNoRoot;
}
