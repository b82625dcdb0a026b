#pragma once
// Formatters of float and double for core::Format, converted through double-conversion so that
// the text is the same on every platform.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Containers/StringRef.h"

namespace core
{
// Codes: F/f (fixed, 2 decimals by default), E/e (exponential, 6 decimals, exponent of at least
// three digits), G/g or none (fixed up to 10^precision with trailing zeros removed, exponential
// above; precision 7 for float, 15 for double). An unknown code is reported and formatted as G.
void FormatValueTo(string& target, string_ref formatSpec, float value);
void FormatValueTo(string& target, string_ref formatSpec, double value);
} // namespace core
