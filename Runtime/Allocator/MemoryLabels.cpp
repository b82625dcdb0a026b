#include "Runtime/Allocator/MemoryLabels.h"

const char* GetMemLabelName(int32_t identifier)
{
    static const char* const kNames[kMemLabelCount] = {
#define MORVO_MEMORY_LABEL(Name, Id) #Name,
#include "Runtime/Allocator/MemoryLabelList.h"
#undef MORVO_MEMORY_LABEL
    };
    if (identifier >= 0 && identifier < kMemLabelCount)
        return kNames[identifier];
    return "Custom";
}
