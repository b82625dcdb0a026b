#pragma once
// Formatters of integers for core::Format: each appends one value to a target string as a
// format code of one letter and an optional precision asks ("D4", "X8", "G").

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Containers/StringRef.h"

namespace core
{
// Codes: none (plain decimal), D (zero-padded decimal), X/x (two's-complement hex), F (fixed
// point), E/e (exponential), G/g (decimal, exponential above 10^precision). An unknown code is
// reported and formatted as G.
void FormatValueTo(string& target, string_ref formatSpec, signed char value);
void FormatValueTo(string& target, string_ref formatSpec, unsigned char value);
void FormatValueTo(string& target, string_ref formatSpec, short value);
void FormatValueTo(string& target, string_ref formatSpec, unsigned short value);
void FormatValueTo(string& target, string_ref formatSpec, int value);
void FormatValueTo(string& target, string_ref formatSpec, unsigned int value);
void FormatValueTo(string& target, string_ref formatSpec, long value);
void FormatValueTo(string& target, string_ref formatSpec, unsigned long value);
void FormatValueTo(string& target, string_ref formatSpec, long long value);
void FormatValueTo(string& target, string_ref formatSpec, unsigned long long value);
} // namespace core
