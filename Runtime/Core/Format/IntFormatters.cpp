#include "Runtime/Core/Format/IntFormatters.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace core
{
namespace
{
const char kUpperHexDigits[] = "0123456789ABCDEF";
const char kLowerHexDigits[] = "0123456789abcdef";

template<typename T>
constexpr bool IsNegative(T value)
{
    if constexpr (std::is_signed_v<T>)
        return value < 0;
    else
        return false;
}

// Digits that fill the G range of each integer type: 10^precision exceeds every value of it.
template<typename T>
constexpr int DefaultGeneralPrecision()
{
    if constexpr (sizeof(T) == 1)
        return 3;
    else if constexpr (sizeof(T) == 2)
        return 5;
    else if constexpr (sizeof(T) == 4)
        return 10;
    else
        return std::is_signed_v<T> ? 19 : 20;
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
    case 'D':
    case 'd':
    case 'X':
    case 'x':
        return 0;
    default:
        return generalPrecision;
    }
}

// 10^exponent, or UINT64_MAX where that does not fit (no 64-bit value is above it then).
uint64_t PowerOfTenSaturated(int exponent)
{
    uint64_t result = 1;
    for (int i = 0; i < exponent; ++i)
    {
        if (result > UINT64_MAX / 10)
            return UINT64_MAX;
        result *= 10;
    }
    return result;
}

// Digits are written backwards at the end of the target and turned around in place, so that
// nothing but the target grows.
void AppendDecimal(string& target, uint64_t magnitude, int minimumDigits)
{
    const size_t start = target.size();
    do
    {
        target.push_back(static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    while (target.size() - start < static_cast<size_t>(minimumDigits))
        target.push_back('0');
    std::reverse(target.data() + start, target.data() + target.size());
}

// m as d.ddd...L+nnn with `decimals` digits after the point and an exponent of at least
// exponentDigits digits. A rounding carry past the first digit gives 1.000... with the exponent
// one higher, so the mantissa always keeps decimals + 1 digits.
void AppendExponential(string& target, uint64_t magnitude, int decimals, int exponentDigits, char letter)
{
    char digits[24];
    int count = 0;
    do
    {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::reverse(digits, digits + count);

    int exponent = count - 1;
    int kept = count;
    if (count > decimals + 1)
    {
        kept = decimals + 1;
        if (digits[kept] >= '5')
        {
            int i = kept - 1;
            while (i >= 0 && digits[i] == '9')
                digits[i--] = '0';
            if (i >= 0)
            {
                ++digits[i];
            }
            else
            {
                digits[0] = '1';
                ++exponent;
            }
        }
    }

    target.push_back(digits[0]);
    if (decimals > 0)
        target.push_back('.');
    target.append(digits + 1, static_cast<size_t>(kept - 1));
    if (kept < decimals + 1)
        target.append(static_cast<size_t>(decimals + 1 - kept), '0');
    target.push_back(letter);
    target.push_back('+');
    AppendDecimal(target, static_cast<uint64_t>(exponent), exponentDigits);
}

// The two's-complement bytes of the value: as few as hold a positive value, one for zero, all
// of them for a negative value.
template<typename T>
void AppendHex(string& target, T value, int minimumDigits, const char* digitTable)
{
    using Unsigned = std::make_unsigned_t<T>;
    const Unsigned bits = static_cast<Unsigned>(value);
    int bytes = static_cast<int>(sizeof(T));
    if (!IsNegative(value))
    {
        bytes = 1;
        while (bytes < static_cast<int>(sizeof(T)) && (static_cast<uint64_t>(bits) >> (8 * bytes)) != 0)
            ++bytes;
    }
    const int digitCount = 2 * bytes;
    if (minimumDigits > digitCount)
        target.append(static_cast<size_t>(minimumDigits - digitCount), '0');
    for (int i = digitCount - 1; i >= 0; --i)
        target.push_back(digitTable[(static_cast<uint64_t>(bits) >> (4 * i)) & 0xF]);
}

template<typename T>
void FormatInteger(string& target, string_ref formatSpec, T value)
{
    using Unsigned = std::make_unsigned_t<T>;
    const bool negative = IsNegative(value);
    // Negating in the unsigned type keeps the most negative value's magnitude exact.
    const uint64_t magnitude =
        negative ? static_cast<uint64_t>(static_cast<Unsigned>(Unsigned(0) - static_cast<Unsigned>(value)))
                 : static_cast<uint64_t>(value);

    if (formatSpec.empty())
    {
        if (negative)
            target.push_back('-');
        AppendDecimal(target, magnitude, 1);
        return;
    }

    char code = formatSpec[0];
    int precision = formatSpec.size() < 2 ? DefaultPrecision(code, DefaultGeneralPrecision<T>())
                                          : StringToSInt32(formatSpec.substr(1));
    // A negative precision would ask for fewer than no digits; it counts as none.
    if (precision < 0)
        precision = 0;

    switch (code)
    {
    case 'D':
    case 'd':
        if (negative)
            target.push_back('-');
        AppendDecimal(target, magnitude, precision);
        return;
    case 'X':
        AppendHex(target, value, precision, kUpperHexDigits);
        return;
    case 'x':
        AppendHex(target, value, precision, kLowerHexDigits);
        return;
    case 'F':
    case 'f':
        if (negative)
            target.push_back('-');
        AppendDecimal(target, magnitude, 1);
        if (precision >= 1)
        {
            target.push_back('.');
            target.append(static_cast<size_t>(precision), '0');
        }
        return;
    case 'E':
    case 'e':
        if (negative)
            target.push_back('-');
        AppendExponential(target, magnitude, precision, 3, code);
        return;
    case 'G':
    case 'g':
        break;
    default:
    {
        char message[64];
        std::snprintf(message, sizeof(message), "Unknown format code %c", code);
        ReportAssertionFailure("Runtime/Core/Format/IntFormatters", 248, -1, message);
        code = 'G';
        break;
    }
    }

    if (negative)
        target.push_back('-');
    if (!negative && magnitude > PowerOfTenSaturated(precision))
        AppendExponential(target, magnitude, precision, 2, code == 'g' ? 'e' : 'E');
    else
        AppendDecimal(target, magnitude, 1);
}
} // namespace

void FormatValueTo(string& target, string_ref formatSpec, signed char value)
{
    FormatInteger(target, formatSpec, value);
}
void FormatValueTo(string& target, string_ref formatSpec, unsigned char value)
{
    FormatInteger(target, formatSpec, value);
}
void FormatValueTo(string& target, string_ref formatSpec, short value)
{
    FormatInteger(target, formatSpec, value);
}
void FormatValueTo(string& target, string_ref formatSpec, unsigned short value)
{
    FormatInteger(target, formatSpec, value);
}
void FormatValueTo(string& target, string_ref formatSpec, int value)
{
    FormatInteger(target, formatSpec, value);
}
void FormatValueTo(string& target, string_ref formatSpec, unsigned int value)
{
    FormatInteger(target, formatSpec, value);
}
void FormatValueTo(string& target, string_ref formatSpec, long value)
{
    FormatInteger(target, formatSpec, value);
}
void FormatValueTo(string& target, string_ref formatSpec, unsigned long value)
{
    FormatInteger(target, formatSpec, value);
}
void FormatValueTo(string& target, string_ref formatSpec, long long value)
{
    FormatInteger(target, formatSpec, value);
}
void FormatValueTo(string& target, string_ref formatSpec, unsigned long long value)
{
    FormatInteger(target, formatSpec, value);
}
} // namespace core
