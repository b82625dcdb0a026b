#pragma once
// Memory labels: every allocation of the program names what the memory is for (a label) and
// optionally which owner object it belongs to (a root kept by the memory profiler).

#include <cstdint>

// Reference to an owner root kept by the memory profiler. The salt makes a stale reference
// detectable after the root's record has been reused.
struct AllocationRootWithSalt
{
    uint32_t m_Salt;
    uint32_t m_RootReferenceIndex;

    static constexpr uint32_t kNoRootIndex = 0xFFFFFFFFu; // any reference with this index has no owner
    static const AllocationRootWithSalt kNoRoot;

    constexpr bool IsValid() const { return m_RootReferenceIndex != kNoRootIndex; }
    constexpr bool operator==(const AllocationRootWithSalt& o) const
    {
        return m_Salt == o.m_Salt && m_RootReferenceIndex == o.m_RootReferenceIndex;
    }
    constexpr bool operator!=(const AllocationRootWithSalt& o) const { return !(*this == o); }
};

inline constexpr AllocationRootWithSalt AllocationRootWithSalt::kNoRoot = {0, AllocationRootWithSalt::kNoRootIndex};

enum MemLabelIdentifier : int32_t
{
#define MORVO_MEMORY_LABEL(Name, Value) kMem##Name##Id = Value,
#include "Runtime/Allocator/MemoryLabelList.h"
#undef MORVO_MEMORY_LABEL
    kMemLabelCount = 160,
    kMemTempLabelCount = 8,     // identifiers 0..7 are temporary labels
    kMemFirstCustomLabel = 160, // custom labels handed out at run time: 160..671
    kMemMaxCustomLabels = 512,
};

// Label value: owner root first, then the label identifier. Passed by const reference and
// copied whole where stored.
struct MemLabelId
{
    AllocationRootWithSalt root;
    int32_t identifier;

    constexpr MemLabelId() : root(AllocationRootWithSalt::kNoRoot), identifier(kMemInvalidLabelId) {}
    constexpr explicit MemLabelId(int32_t id) : root(AllocationRootWithSalt::kNoRoot), identifier(id) {}
    constexpr MemLabelId(AllocationRootWithSalt r, int32_t id) : root(r), identifier(id) {}

    constexpr bool operator==(const MemLabelId& o) const { return identifier == o.identifier && root == o.root; }
    constexpr bool operator!=(const MemLabelId& o) const { return !(*this == o); }
};

constexpr int32_t GetLabelIdentifier(const MemLabelId& label)
{
    return label.identifier;
}
constexpr bool IsTempLabel(const MemLabelId& label)
{
    return label.identifier < kMemTempLabelCount;
}

// Process-wide constants, one per built-in label (kMemDefault, kMemTempAlloc, kMemString ...).
#define MORVO_MEMORY_LABEL(Name, Value) inline constexpr MemLabelId kMem##Name{Value};
#include "Runtime/Allocator/MemoryLabelList.h"
#undef MORVO_MEMORY_LABEL

// Name of a label as reports print it: the built-in name, or "Custom" for identifiers of 160
// and above.
const char* GetMemLabelName(int32_t identifier);
