#include "Runtime/Utilities/FormatStringUnlimited.h"

#include <cstdarg>

#include "Runtime/Utilities/Word.h"

core::string FormatStringUnlimited(const char* format, ...)
{
    core::string result(kMemTempAlloc);
    va_list args;
    va_start(args, format);
    // Measuring consumes its argument list, so it works on a copy and the writing pass gets the
    // list untouched.
    va_list measureArgs;
    va_copy(measureArgs, args);
    const int length = FormatLength(format, measureArgs);
    va_end(measureArgs);
    if (length > 0)
    {
        result.resize(static_cast<size_t>(length));
        FormatBuffer(result.data(), length + 1, format, args);
    }
    va_end(args);
    return result;
}
