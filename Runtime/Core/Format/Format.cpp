#include "Runtime/Core/Format/Format.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace core
{
namespace
{
const int kNoArgument = -1;

// Reports name the formatter's source unit and fixed lines, so that log entries stay the same from build to build.
const char kSourceUnit[] = "Runtime/Core/Format/Format";

bool IsDigitChar(char c)
{
    return c >= '0' && c <= '9';
}

void CheckArgumentNames(const FormatArgs& args)
{
    const uint32_t named = args.GetNamedMask();
    uint32_t bit = 1;
    for (int i = 0; i < args.Count(); ++i, bit = (bit << 1) | (bit >> 31))
    {
        if ((named & bit) == 0)
            continue;
        const char* name = args.GetNamedArgument(i)->name;
        if (name == nullptr)
            ReportAssertionFailure(kSourceUnit, 127, -1, "Named parameter name can not be NULL.");
        else if (name[0] == '\0')
            ReportAssertionFailure(kSourceUnit, 130, -1, "Named parameter name can not be empty.");
        else if (IsDigitChar(name[0]))
            ReportAssertionFailure(kSourceUnit, 131, -1, "Named parameter name can not start with a digit.");
    }
}

// The argument index a placeholder refers to, or kNoArgument.
int ResolveReference(string_ref reference, const FormatArgs& args)
{
    if (!reference.empty() && IsDigitChar(reference[0]))
    {
        for (size_t i = 1; i < reference.size(); ++i)
        {
            if (!IsDigitChar(reference[i]))
            {
                string message("Format string parameter '", kMemTempAlloc);
                message.append(reference.data(), reference.size());
                message.append("' is invalid (It starts with a digit but contains non-digit characters).");
                ReportAssertionFailure(kSourceUnit, 16, -1, message.c_str());
                break;
            }
        }
        const int index = StringToSInt32(reference);
        if (index >= args.Count())
        {
            char message[128];
            std::snprintf(message, sizeof(message),
                          "Format string parameter index %i is invalid. Only %i arguments were passed in.", index,
                          args.Count());
            ReportAssertionFailure(kSourceUnit, 20, -1, message);
        }
        return index;
    }

    for (int i = 0; i < args.Count(); ++i)
    {
        const NamedFormatArg* named = args.GetNamedArgument(i);
        if (named == nullptr || named->name == nullptr)
            continue;
        if (std::strlen(named->name) == reference.size() &&
            std::memcmp(named->name, reference.data(), reference.size()) == 0)
            return i;
    }

    string message("Invalid format string parameter name '", kMemTempAlloc);
    message.append(reference.data(), reference.size());
    message.append("'.");
    ReportAssertionFailure(kSourceUnit, 40, -1, message.c_str());
    return kNoArgument;
}

void FormatExpression(string& target, string_ref expression, const FormatArgs& args)
{
    const char* begin = expression.data();
    const char* end = begin + expression.size();
    const char* comma = static_cast<const char*>(std::memchr(begin, ',', expression.size()));
    const char* colonSearch = comma != nullptr ? comma + 1 : begin;
    const char* colon = static_cast<const char*>(std::memchr(colonSearch, ':', static_cast<size_t>(end - colonSearch)));

    const char* referenceEnd = comma != nullptr ? comma : (colon != nullptr ? colon : end);
    const string_ref reference(begin, static_cast<size_t>(referenceEnd - begin));
    const string_ref formatSpec =
        colon != nullptr ? string_ref(colon + 1, static_cast<size_t>(end - colon - 1)) : string_ref();
    int alignment = 0;
    if (comma != nullptr)
    {
        const char* alignmentEnd = colon != nullptr ? colon : end;
        alignment = StringToSInt32(string_ref(comma + 1, static_cast<size_t>(alignmentEnd - comma - 1)));
    }

    const int index = ResolveReference(reference, args);
    if (index < 0 || index >= args.Count())
    {
        target.push_back('{');
        target.append(expression.data(), expression.size());
        target.push_back('}');
        return;
    }

    const size_t before = target.size();
    args.GetFormatter(index)(target, formatSpec, args.GetValue(index));
    if (alignment == 0)
        return;
    // In 64 bits, so that the most negative alignment has a magnitude.
    const int64_t width = alignment < 0 ? -static_cast<int64_t>(alignment) : alignment;
    const size_t written = target.size() - before;
    if (static_cast<int64_t>(written) >= width)
        return;
    const size_t padding = static_cast<size_t>(width) - written;
    if (alignment > 0)
        target.insert(before, padding, ' ');
    else
        target.append(padding, ' ');
}
} // namespace

void FormatTo(string& target, string_ref format, const FormatArgs& args)
{
    CheckArgumentNames(args);
    if (format.size() >= target.capacity())
        target.reserve(format.size());

    const char* p = format.data();
    const char* const end = p + format.size();
    const char* literal = p;
    while (p < end)
    {
        const char c = *p;
        if (c != '{' && c != '}')
        {
            ++p;
            continue;
        }
        target.append(literal, static_cast<size_t>(p - literal));

        if (p + 1 < end && p[1] == c)
        {
            // An escaped brace: the literal restarts at the second one, which is copied once.
            literal = p + 1;
            p += 2;
            continue;
        }
        if (c == '}')
        {
            ReportAssertionFailure(kSourceUnit, 170, -1, "Format string contains unexpected closing }");
            target.push_back('}');
            literal = ++p;
            continue;
        }

        // A placeholder. Its first '}' ends it, so "{{{0}}}" reads as an escaped brace, a
        // placeholder and an escaped brace; "{{" inside stands for a brace of the expression.
        const char* expressionBegin = p + 1;
        const char* q = expressionBegin;
        bool hasEscapedBraces = false;
        while (q < end && *q != '}')
        {
            if (*q == '{')
            {
                if (q + 1 < end && q[1] == '{')
                {
                    hasEscapedBraces = true;
                    q += 2;
                    continue;
                }
                ReportAssertionFailure(kSourceUnit, 197, -1,
                                       "Format string parameter expression contains forbidden nested { - nesting "
                                       "is not allowed. If you meant a literal {, escape it with {{.");
            }
            ++q;
        }
        if (q == end)
        {
            ReportAssertionFailure(kSourceUnit, 208, -1, "Format string contains unmatched opening {");
            target.append(p, static_cast<size_t>(end - p));
            return;
        }

        const string_ref expression(expressionBegin, static_cast<size_t>(q - expressionBegin));
        if (hasEscapedBraces)
        {
            string unescaped(kMemTempAlloc);
            for (size_t i = 0; i < expression.size(); ++i)
            {
                unescaped.push_back(expression[i]);
                if (expression[i] == '{' && i + 1 < expression.size() && expression[i + 1] == '{')
                    ++i;
            }
            FormatExpression(target, unescaped, args);
        }
        else
        {
            FormatExpression(target, expression, args);
        }
        p = q + 1;
        literal = p;
    }
    target.append(literal, static_cast<size_t>(end - literal));
}

string Format(string_ref format, const FormatArgs& args)
{
    string result(kMemTempAlloc);
    FormatTo(result, format, args);
    return result;
}
} // namespace core

core::string FormatTemp(const char* format, ...)
{
    // One character more than Format of the string library keeps.
    const int kBufferSize = 10241;
    char buffer[kBufferSize];
    va_list args;
    va_start(args, format);
    const int produced = FormatBuffer(buffer, kBufferSize, format, args);
    va_end(args);
    if (produced < 1)
        return core::string(kMemString);
    return core::string(buffer, static_cast<size_t>(produced < kBufferSize - 1 ? produced : kBufferSize - 1),
                        kMemTempAlloc);
}
