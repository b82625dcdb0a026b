#include "Runtime/Utilities/FindIndexOfValueInArray.h"

int32_t FindIndexOfValueInArrayUnique(const int32_t* values, int32_t start, int32_t end, int32_t value)
{
    for (int32_t i = start; i < end; ++i)
    {
        if (values[i] == value)
            return i;
    }
    return -1;
}
