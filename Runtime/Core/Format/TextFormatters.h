#pragma once
// Formatters of texts for core::Format: they append the characters and ignore the
// format code.

#include <cstddef>

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Containers/StringRef.h"

namespace core
{
// A null pointer appends nothing.
void FormatValueTo(string& target, string_ref formatSpec, const char* value);
void FormatValueTo(string& target, string_ref formatSpec, char* value);
// By its size, so that text it does not own and that has no terminator is formatted exactly.
void FormatValueTo(string& target, string_ref formatSpec, const string& value);
void FormatValueTo(string& target, string_ref formatSpec, string_ref value);
void FormatValueTo(string& target, string_ref formatSpec, char value);

namespace format_detail
{
// A character array up to its first zero, never past its end.
void FormatCharArray(string& target, const char* text, size_t capacity);
} // namespace format_detail
} // namespace core
