#include "Runtime/Core/Format/TextFormatters.h"

#include <cstring>

namespace core
{
void FormatValueTo(string& target, string_ref, const char* value)
{
    if (value != nullptr)
        target.append(value, std::strlen(value));
}

void FormatValueTo(string& target, string_ref formatSpec, char* value)
{
    FormatValueTo(target, formatSpec, static_cast<const char*>(value));
}

void FormatValueTo(string& target, string_ref, const string& value)
{
    target.append(value.data(), value.size());
}

void FormatValueTo(string& target, string_ref, string_ref value)
{
    target.append(value.data(), value.size());
}

void FormatValueTo(string& target, string_ref, char value)
{
    target.push_back(value);
}

namespace format_detail
{
void FormatCharArray(string& target, const char* text, size_t capacity)
{
    target.append(text, strnlen(text, capacity));
}
} // namespace format_detail
} // namespace core
