#include "Runtime/Core/Format/RealFormatters.h"

#include <double-conversion/double-conversion.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace core
{
namespace
{
using double_conversion::DoubleToStringConverter;

const int kBufferSize = 1024;
// Fixed notation is refused beyond these, whatever the library version would still accept.
const double kFirstNonFixed = 1e60;
const int kMaxFixedDecimals = 60;

DoubleToStringConverter MakeConverter(char exponentCharacter)
{
    return DoubleToStringConverter(DoubleToStringConverter::EMIT_POSITIVE_EXPONENT_SIGN, "Infinity", "NaN",
                                   exponentCharacter, -9, 9, 0, 0);
}

// The converters are immutable after construction and safe to share between threads.
const DoubleToStringConverter& Converter(char exponentCharacter)
{
    static const DoubleToStringConverter lower = MakeConverter('e');
    static const DoubleToStringConverter upper = MakeConverter('E');
    return exponentCharacter == 'E' ? upper : lower;
}

int DefaultPrecision(char code, int generalPrecision)
{
    switch (code)
    {
    case 'F':
    case 'f':
        return 2;
    case 'E':
    case 'e':
        return 6;
    default:
        return generalPrecision;
    }
}

bool ToFixed(double value, int decimals, double_conversion::StringBuilder& builder)
{
    // Infinities and NaN have their own texts, which the converter writes.
    const bool finite = std::isfinite(value);
    if (decimals > kMaxFixedDecimals || (finite && std::fabs(value) >= kFirstNonFixed))
        return false;
    return Converter('e').ToFixed(value, decimals, &builder);
}

// Exponential text with the exponent's digits padded with zeros after its '+' to at least
// exponentDigits; negative exponents stay as the converter writes them.
void AppendExponential(string& target, double value, int decimals, int exponentDigits, char letter)
{
    char buffer[kBufferSize];
    double_conversion::StringBuilder builder(buffer, kBufferSize);
    if (!Converter(letter).ToExponential(value, decimals, &builder))
        return;
    const int length = builder.position();
    const char* text = builder.Finalize();
    const char* plus = nullptr;
    for (int i = length - 1; i >= 0 && plus == nullptr; --i)
    {
        if (text[i] == '+')
            plus = text + i;
    }
    if (plus == nullptr)
    {
        target.append(text, static_cast<size_t>(length));
        return;
    }
    const size_t head = static_cast<size_t>(plus - text) + 1;
    const int written = length - static_cast<int>(head);
    target.append(text, head);
    if (written < exponentDigits)
        target.append(static_cast<size_t>(exponentDigits - written), '0');
    target.append(plus + 1, static_cast<size_t>(written));
}

void AppendGeneral(string& target, double value, int precision, char letter)
{
    const double threshold = std::pow(10.0, precision);
    if (threshold < value)
    {
        AppendExponential(target, value, precision, 2, letter);
        return;
    }
    char buffer[kBufferSize];
    double_conversion::StringBuilder builder(buffer, kBufferSize);
    // Precision 0 asks for no decimals, never for the converter's "-1" meaning.
    const int decimals = precision > 0 ? precision - 1 : 0;
    if (!ToFixed(value, decimals, builder))
    {
        // Far below zero (or with more decimals than fixed notation holds) only the
        // exponential form can show the value.
        AppendExponential(target, value, precision, 2, letter);
        return;
    }
    size_t length = static_cast<size_t>(builder.position());
    const char* text = builder.Finalize();
    if (std::memchr(text, '.', length) != nullptr)
    {
        while (text[length - 1] == '0')
            --length;
        if (text[length - 1] == '.')
            --length;
    }
    target.append(text, length);
}

void FormatReal(string& target, string_ref formatSpec, double value, int generalPrecision)
{
    char code = formatSpec.empty() ? '\0' : formatSpec[0];
    int precision =
        formatSpec.size() < 2 ? DefaultPrecision(code, generalPrecision) : StringToSInt32(formatSpec.substr(1));
    // A negative precision would ask the converter for its shortest form or make it refuse.
    if (precision < 0)
        precision = 0;

    switch (code)
    {
    case 'F':
    case 'f':
    {
        char buffer[kBufferSize];
        double_conversion::StringBuilder builder(buffer, kBufferSize);
        if (ToFixed(value, precision, builder))
        {
            const size_t length = static_cast<size_t>(builder.position());
            target.append(builder.Finalize(), length);
        }
        return;
    }
    case 'E':
    case 'e':
        AppendExponential(target, value, precision, 3, code);
        return;
    case '\0':
    case 'g':
        AppendGeneral(target, value, precision, 'e');
        return;
    case 'G':
        AppendGeneral(target, value, precision, 'E');
        return;
    default:
    {
        char message[64];
        std::snprintf(message, sizeof(message), "Unknown format code %c", code);
        ReportAssertionFailure("Runtime/Core/Format/RealFormatters", 87, -1, message);
        AppendGeneral(target, value, precision, 'E');
        return;
    }
    }
}
} // namespace

void FormatValueTo(string& target, string_ref formatSpec, float value)
{
    FormatReal(target, formatSpec, static_cast<double>(value), 7);
}

void FormatValueTo(string& target, string_ref formatSpec, double value)
{
    FormatReal(target, formatSpec, value, 15);
}
} // namespace core
