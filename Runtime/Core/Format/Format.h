#pragma once
// Brace-style formatting: "{0}", "{1,8}", "{0:X4}" or "{name:F2}" placeholders filled from a typed
// argument list, each argument formatted by the FormatValueTo of its type. Text it creates is
// temporary (kMemTempAlloc).

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Containers/StringRef.h"
#include "Runtime/Core/Format/FormatArgs.h"

namespace core
{
// Placeholder grammar: index-or-name [',' alignment] [':' formatSpec]. A positive alignment
// right-aligns the value in that many characters, a negative one left-aligns it; "{{" and "}}"
// stand for braces. Malformed formats and unknown references are reported and left in the text.
void FormatTo(string& target, string_ref format, const FormatArgs& args);
string Format(string_ref format, const FormatArgs& args);

template<typename... Args>
void FormatTo(string& target, string_ref format, const Args&... args)
{
    const FormatArgStore<Args...> store(args...);
    FormatTo(target, format, store.Get());
}

template<typename... Args>
string Format(string_ref format, const Args&... args)
{
    const FormatArgStore<Args...> store(args...);
    return Format(format, store.Get());
}
} // namespace core

// printf-style formatting into a temporary string, cut at 10240 characters; an empty result is
// an empty kMemString string.
core::string FormatTemp(const char* format, ...) __attribute__((format(printf, 1, 2)));
