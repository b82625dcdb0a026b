#include "Runtime/Utilities/Word.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
// A scratch byte buffer: small sizes live on the stack, larger ones come from kMemTempAlloc
// and are freed when the buffer goes out of scope.
class ScratchBuffer
{
public:
    static constexpr size_t kStackSize = 2000;

    explicit ScratchBuffer(size_t size)
        : m_Heap(size < kStackSize ? nullptr : static_cast<char*>(MORVO_MALLOC(kMemTempAlloc, size)))
    {
    }
    ~ScratchBuffer()
    {
        if (m_Heap != nullptr)
            MORVO_FREE(kMemTempAlloc, m_Heap);
    }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    char* data() { return m_Heap != nullptr ? m_Heap : m_Stack; }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(data()); }

private:
    char* m_Heap;
    char m_Stack[kStackSize];
};

inline unsigned char Byte(char c)
{
    return static_cast<unsigned char>(c);
}

inline unsigned char FoldedByte(char c)
{
    return Byte(ToLower(c));
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Comparison and search

int StrCmp(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b)
    {
        ++a;
        ++b;
    }
    return static_cast<int>(Byte(*a)) - static_cast<int>(Byte(*b));
}

int StrICmp(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        const int fa = FoldedByte(*a);
        const int fb = FoldedByte(*b);
        if (fa == 0 || fa != fb)
            return fa - fb;
    }
}

int StrNCmp(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        const int ca = Byte(a[i]);
        const int cb = Byte(b[i]);
        if (ca == 0 || ca != cb)
            return ca - cb;
    }
    return 0;
}

int StrNICmp(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        const int fa = FoldedByte(a[i]);
        const int fb = FoldedByte(b[i]);
        if (fa == 0 || fa != fb)
            return fa - fb;
    }
    return 0;
}

const char* StrStr(const char* haystack, const char* needle)
{
    return std::strstr(haystack, needle);
}

char* StrStr(char* haystack, const char* needle)
{
    return std::strstr(haystack, needle);
}

namespace
{
// One string's reading state in the natural comparison.
struct SemiNumericCursor
{
    const char* text;
    int consumed = 0;
    // The last token stopped inside a run of more than eight digits.
    bool continuation = false;

    // Reads the next token: its value orders it, a non-zero digit count marks a number whose
    // length decides before its value.
    void Next(int& value, int& digits)
    {
        const bool wasContinuation = continuation;
        continuation = false;
        digits = 0;
        const unsigned char c = Byte(text[consumed]);
        if (c < '0')
        {
            value = c;
            ++consumed;
            return;
        }
        if (c > '9')
        {
            // Above every number token, which is at most 199999999 + '0'.
            value = 0x7FFFFEFF + FoldedByte(static_cast<char>(c));
            ++consumed;
            return;
        }
        int number = 0;
        if (wasContinuation)
            number = 1; // keeps the zeros of a continued run significant
        else
        {
            while (text[consumed] == '0')
                ++consumed;
        }
        while (digits < 8 && IsDigit(text[consumed]))
        {
            number = number * 10 + (text[consumed] - '0');
            ++consumed;
            ++digits;
        }
        if (IsDigit(text[consumed]))
        {
            continuation = true;
            for (int i = consumed; IsDigit(text[i]); ++i)
                ++digits;
        }
        value = number + '0';
    }
};
} // namespace

int SemiNumericCompare(const char* a, const char* b)
{
    SemiNumericCursor ca{a};
    SemiNumericCursor cb{b};
    for (;;)
    {
        int valueA, digitsA, valueB, digitsB;
        ca.Next(valueA, digitsA);
        cb.Next(valueB, digitsB);
        if (valueA == valueB && digitsA == digitsB)
        {
            if (valueA == 0)
                return cb.consumed - ca.consumed;
            continue;
        }
        if (digitsA != 0 && digitsB != 0 && digitsA != digitsB)
            return digitsA - digitsB;
        if (valueA == valueB)
            return cb.consumed - ca.consumed;
        return valueA - valueB;
    }
}

// ---------------------------------------------------------------------------------------------
// Classification

namespace
{
bool IsNumberText(const char* text, size_t length)
{
    bool digit = false;
    bool separator = false;
    for (size_t i = 0; i < length; ++i)
    {
        const char c = text[i];
        if (IsDigit(c))
            digit = true;
        else if ((c == '+' || c == '-') && i == 0)
            continue;
        else if ((c == '.' || c == ',') && !separator)
            separator = true;
        else
            return false;
    }
    return digit;
}

bool IsDigitsWithoutLeadingZero(const char* text, size_t length)
{
    if (length == 0 || (text[0] == '0' && length > 1))
        return false;
    for (size_t i = 0; i < length; ++i)
    {
        if (!IsDigit(text[i]))
            return false;
    }
    return true;
}
} // namespace

bool IsStringNumber(const char* text)
{
    return IsNumberText(text, std::strlen(text));
}

bool IsStringNumber(const core::string& text)
{
    const void* zero = std::memchr(text.data(), '\0', text.size());
    const size_t length =
        zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text.data()) : text.size();
    return IsNumberText(text.data(), length);
}

bool IsStringInteger(const core::string& text)
{
    const char* p = text.data();
    size_t n = text.size();
    if (n > 0 && (p[0] == '+' || p[0] == '-'))
    {
        ++p;
        --n;
    }
    return IsDigitsWithoutLeadingZero(p, n);
}

bool IsStringUnsignedInteger(const core::string& text)
{
    return IsDigitsWithoutLeadingZero(text.data(), text.size());
}

bool IsUnderscoresOnly(const core::string& text)
{
    for (char c : text)
    {
        if (c != '_')
            return false;
    }
    return true;
}

bool HasURLScheme(const core::string& text)
{
    const char* p = text.data();
    const size_t n = text.size();
    size_t i = 0;
    while (i < n && ((p[i] >= 'a' && p[i] <= 'z') || (p[i] >= 'A' && p[i] <= 'Z')))
        ++i;
    return i > 0 && n - i >= 3 && p[i] == ':' && p[i + 1] == '/' && p[i + 2] == '/';
}

// ---------------------------------------------------------------------------------------------
// Parsing

namespace
{
struct ParsedDecimal
{
    uint64_t accumulator = 0;
    bool minus = false;
};

ParsedDecimal ParseDecimal(core::string_ref text)
{
    ParsedDecimal result;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end && IsWhitespace(*p))
        ++p;
    if (p != end && (*p == '+' || *p == '-'))
    {
        result.minus = *p == '-';
        ++p;
    }
    // Wraps modulo 2^64 on purpose: the checked parser decides about range afterwards.
    for (; p != end && IsDigit(*p); ++p)
        result.accumulator = result.accumulator * 10 + static_cast<uint64_t>(*p - '0');
    return result;
}

template<typename T>
T LowBits(const ParsedDecimal& parsed)
{
    using U = std::make_unsigned_t<T>;
    U bits = static_cast<U>(parsed.accumulator);
    if (parsed.minus)
        bits = static_cast<U>(0u - bits);
    return static_cast<T>(bits);
}
} // namespace

int32_t StringToSInt32(core::string_ref text)
{
    return LowBits<int32_t>(ParseDecimal(text));
}

int64_t StringToSInt64(core::string_ref text)
{
    return LowBits<int64_t>(ParseDecimal(text));
}

uint32_t StringToUInt32(core::string_ref text)
{
    const ParsedDecimal parsed = ParseDecimal(text);
    return parsed.minus ? 0 : static_cast<uint32_t>(parsed.accumulator);
}

uint64_t StringToUInt64(core::string_ref text)
{
    const ParsedDecimal parsed = ParseDecimal(text);
    return parsed.minus ? 0 : parsed.accumulator;
}

template<typename T>
bool StringToIntChecked(core::string_ref text, T& value)
{
    const ParsedDecimal parsed = ParseDecimal(text);
    const uint64_t acc = parsed.accumulator;
    if constexpr (std::is_same_v<T, int64_t>)
    {
        constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        if (!parsed.minus && acc > kMax)
        {
            value = std::numeric_limits<int64_t>::max();
            return false;
        }
        if (parsed.minus && acc > kMax + 1)
        {
            value = std::numeric_limits<int64_t>::min();
            return false;
        }
        value = LowBits<int64_t>(parsed);
        return true;
    }
    else if constexpr (std::is_signed_v<T>)
    {
        constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<T>::max());
        value = LowBits<T>(parsed);
        return parsed.minus ? acc <= kMax + 1 : acc <= kMax;
    }
    else
    {
        static_assert(sizeof(T) < sizeof(uint64_t), "there is no unsigned 64-bit checked parser");
        constexpr uint64_t kMax = std::numeric_limits<T>::max();
        value = LowBits<T>(parsed);
        return !parsed.minus && acc <= kMax;
    }
}

template bool StringToIntChecked<int8_t>(core::string_ref, int8_t&);
template bool StringToIntChecked<int16_t>(core::string_ref, int16_t&);
template bool StringToIntChecked<int32_t>(core::string_ref, int32_t&);
template bool StringToIntChecked<int64_t>(core::string_ref, int64_t&);
template bool StringToIntChecked<uint8_t>(core::string_ref, uint8_t&);
template bool StringToIntChecked<uint16_t>(core::string_ref, uint16_t&);
template bool StringToIntChecked<uint32_t>(core::string_ref, uint32_t&);

uint32_t StringToUInt32Hex(core::string_ref text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end && IsWhitespace(*p))
        ++p;
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    uint32_t value = 0;
    for (; p != end; ++p)
    {
        const int digit = HexDigitValue(*p);
        if (digit < 0)
            break;
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return value;
}

float SimpleStringToFloat(const char* text, int* charactersRead)
{
    const char* p = text;
    bool minus = false;
    if (*p == '+' || *p == '-')
    {
        minus = *p == '-';
        ++p;
    }
    double value = 0.0;
    for (; IsDigit(*p); ++p)
        value = value * 10.0 + (*p - '0');
    if (*p == '.')
    {
        ++p;
        double weight = 0.1;
        for (; IsDigit(*p); ++p)
        {
            value += (*p - '0') * weight;
            weight *= 0.1;
        }
    }
    if (minus)
        value = -value;
    if (charactersRead != nullptr)
        *charactersRead = static_cast<int>(p - text);
    return static_cast<float>(value);
}

// ---------------------------------------------------------------------------------------------
// Printing

namespace
{
constexpr size_t kNumberBufferSize = 256;

core::string PrintNumber(const char* format, ...) __attribute__((format(printf, 1, 2)));
core::string PrintNumber(const char* format, ...)
{
    char buffer[kNumberBufferSize];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (length < 0)
        length = 0;
    return core::string(buffer, static_cast<size_t>(length));
}
} // namespace

core::string IntToString(int32_t value)
{
    return PrintNumber("%i", value);
}

core::string Int64ToString(int64_t value)
{
    return PrintNumber("%lli", static_cast<long long>(value));
}

core::string UnsignedIntToString(uint32_t value)
{
    return PrintNumber("%u", value);
}

core::string UnsignedInt64ToString(uint64_t value)
{
    return PrintNumber("%llu", static_cast<unsigned long long>(value));
}

core::string FloatToString(float value, FloatFormatLiteral format)
{
    if (std::isnan(value))
        return core::string("NaN");
    if (std::isinf(value))
        return core::string(value < 0 ? "-Infinity" : "Infinity");
    char buffer[255];
    // The format was checked while compiling to hold one real-number conversion.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, sizeof(buffer), format.c_str(), static_cast<double>(value));
#pragma GCC diagnostic pop
    buffer[254] = '\0';
    return core::string(buffer);
}

// ---------------------------------------------------------------------------------------------
// Hex bytes, scrambling and copying

size_t HexStringToBytes(core::string_ref text, size_t byteCount, uint8_t* bytes)
{
    const size_t available = text.size() / 2;
    const size_t count = byteCount < available ? byteCount : available;
    const char* p = text.data();
    for (size_t i = 0; i < count; ++i)
    {
        // The nibble rules accept both cases without a table: ('a' - 7) % 16 == ('A' - 7) % 16.
        const unsigned char high = Byte(p[2 * i]);
        const unsigned char low = Byte(p[2 * i + 1]);
        const unsigned highValue = high <= '9' ? high - '0' : (high - 7u) & 15u;
        const unsigned lowValue = low <= '9' ? low - '0' : (low <= 'Z' ? low - 'A' + 10u : low - 'a' + 10u);
        bytes[i] = static_cast<uint8_t>((highValue << 4) + lowValue);
    }
    return count;
}

void XORCrypt(const uint8_t* key, size_t keyLength, const uint8_t* in, size_t length, uint8_t* out)
{
    static const uint8_t kZeroKey = 0;
    if (keyLength == 0)
    {
        AssertString("XORCrypt needs a key of at least one byte; a zero byte stands in.");
        key = &kZeroKey;
        keyLength = 1;
    }
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>((key[i % keyLength] + i) ^ in[i]);
}

void XOREncryptToHexString(const core::string& key, const core::string& plain, core::string& out)
{
    static const char kDigits[] = "0123456789abcdef";
    const size_t length = plain.size();
    ScratchBuffer scrambled(length);
    XORCrypt(reinterpret_cast<const uint8_t*>(key.data()), key.size(), reinterpret_cast<const uint8_t*>(plain.data()),
             length, scrambled.bytes());
    out.resize(length * 2);
    char* text = out.data();
    for (size_t i = 0; i < length; ++i)
    {
        const uint8_t b = scrambled.bytes()[i];
        text[2 * i] = kDigits[b >> 4];
        text[2 * i + 1] = kDigits[b & 15];
    }
}

void XORDecryptFromHexString(const core::string& key, const core::string& hex, core::string& out)
{
    const size_t length = hex.size() / 2;
    ScratchBuffer bytes(length);
    HexStringToBytes(core::string_ref(hex.data(), hex.size()), length, bytes.bytes());
    out.resize(length);
    XORCrypt(reinterpret_cast<const uint8_t*>(key.data()), key.size(), bytes.bytes(), length,
             reinterpret_cast<uint8_t*>(out.data()));
}

void strcpy_truncate(char* destination, const char* source, size_t destinationSize, size_t sourceLength)
{
    if (destinationSize == 0)
        return;
    const size_t n = sourceLength < destinationSize - 1 ? sourceLength : destinationSize - 1;
    std::memmove(destination, source, n);
    destination[n] = '\0';
}

core::string ReplaceSpecialCharsWithUnderscore(core::string text)
{
    static const char kSpecial[] = "$%&/<>\\~|";
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i)
    {
        // Reads first so that borrowed text is only copied when a character changes.
        const char c = static_cast<const core::string&>(text)[i];
        if (c != '\0' && std::strchr(kSpecial, c) != nullptr)
            text[i] = '_';
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Formatting

namespace
{
constexpr size_t kFormatBufferSize = 10240;
}

core::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    core::string result = VFormat(format, args);
    va_end(args);
    return result;
}

core::string VFormat(const char* format, va_list args)
{
    char buffer[kFormatBufferSize];
    const int r = std::vsnprintf(buffer, sizeof(buffer), format, args);
    if (r < 0)
        return core::string();
    // The text ends at its first zero: a "%c" of 0 ends it there too.
    const size_t written = static_cast<size_t>(r) < sizeof(buffer) ? static_cast<size_t>(r) : sizeof(buffer) - 1;
    return core::string(buffer, strnlen(buffer, written));
}

int FormatBuffer(char* buffer, int size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = FormatBuffer(buffer, size, format, args);
    va_end(args);
    return r;
}

int FormatBuffer(char* buffer, int size, const char* format, va_list args)
{
    if (size < 1)
        return 0;
    errno = 0;
    int r = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
    if (r < 0)
        r = errno == ERANGE ? size : -1;
    buffer[size - 1] = '\0';
    return r < size ? r : size;
}

int FormatLength(const char* format, va_list args)
{
    const int r = std::vsnprintf(nullptr, 0, format, args);
    return r < 0 ? -1 : r;
}

namespace
{
struct OrderedArguments
{
    static constexpr int kMaxArguments = 10;
    const char* text[kMaxArguments];
    size_t length[kMaxArguments];
    int32_t count = 0;
    // Output size including the terminating zero.
    size_t outputSize = 0;
};

// One substitution pass; counts the output (with its zero) and writes it when out is given.
size_t SubstituteOrdered(const char* format, const OrderedArguments& args, char* out)
{
    size_t n = 0;
    auto put = [&](const char* p, size_t count)
    {
        if (out != nullptr)
            std::memcpy(out + n, p, count);
        n += count;
    };
    const char* p = format;
    while (*p != '\0')
    {
        if ((p[0] == '{' && p[1] == '{') || (p[0] == '}' && p[1] == '}'))
        {
            put(p, 1);
            p += 2;
            continue;
        }
        if (p[0] != '{')
        {
            put(p, 1);
            ++p;
            continue;
        }
        const char* close = std::strchr(p + 1, '}');
        const char* after = close != nullptr ? close + 1 : p + std::strlen(p);
        if (IsDigit(p[1]))
        {
            const int index = p[1] - '0';
            if (index < args.count)
                put(args.text[index], args.length[index]);
            else
            {
                DebugStringToFileFormatted(kLogMessageAssert, __FILE__, __LINE__, 0,
                                           "FormatOrdered has an argument index %i, but has only been given %i "
                                           "arguments. (The format string was: \"%s\")",
                                           index, args.count, format);
                const char* groupEnd = close != nullptr ? close : after;
                put(p, static_cast<size_t>(groupEnd - p));
                put("}", 1);
            }
        }
        p = after;
    }
    if (out != nullptr)
        out[n] = '\0';
    return n + 1;
}
} // namespace

core::string FormatOrdered(const char* format, ...)
{
    OrderedArguments args;
    va_list list;
    va_start(list, format);
    while (args.count < OrderedArguments::kMaxArguments)
    {
        const char* text = va_arg(list, const char*);
        if (text == nullptr)
            break;
        args.text[args.count] = text;
        args.length[args.count] = std::strlen(text);
        ++args.count;
    }
    va_end(list);

    args.outputSize = SubstituteOrdered(format, args, nullptr);
    if (args.count == 0)
        return core::string(format);
    ScratchBuffer buffer(args.outputSize);
    SubstituteOrdered(format, args, buffer.data());
    return core::string(buffer.data(), args.outputSize - 1);
}

core::string FormatBytes(int64_t bytes)
{
    constexpr double kInverse1024 = 1.0 / 1024.0; // exact: 2^-10
    if (bytes < 0)
        return core::string("Unknown");
    if (bytes < 512)
        return Format("%lld B", static_cast<long long>(bytes));
    if (bytes < 524288)
        return Format("%01.1f KB", static_cast<double>(bytes) * kInverse1024);
    const int64_t kilobytes = bytes / 1024;
    if (kilobytes < 524288)
        return Format("%01.1f MB", static_cast<double>(kilobytes) * kInverse1024);
    const int64_t megabytes = kilobytes / 1024;
    return Format("%01.2f GB", static_cast<double>(megabytes) * kInverse1024);
}

// ---------------------------------------------------------------------------------------------
// Joining, splitting and trimming

core::string Join(const core::string& separator, const std::vector<core::string>& parts)
{
    core::string result(kMemTempAlloc);
    if (parts.empty())
        return result;
    if (parts.size() == 1)
    {
        result.assign(parts[0].data(), parts[0].size());
        return result;
    }
    size_t total = (parts.size() - 1) * separator.size();
    for (const core::string& part : parts)
        total += part.size();
    result.reserve(total);
    result.append(parts[0].data(), parts[0].size());
    for (size_t i = 1; i < parts.size(); ++i)
    {
        result.append(separator.data(), separator.size());
        result.append(parts[i].data(), parts[i].size());
    }
    return result;
}

namespace
{
// The pieces between single separator characters; emit(begin, length) is called per piece.
template<typename Emit>
void SplitAtCharacter(core::string_ref text, char separator, size_t maxParts, Emit emit)
{
    const char* data = text.data();
    const size_t size = text.size();
    size_t start = 0;
    // A maximum of 0 wraps to the largest count: no limit.
    size_t remaining = maxParts;
    while (remaining != 1 && start < size)
    {
        const void* found = std::memchr(data + start, separator, size - start);
        if (found == nullptr)
            break;
        const size_t position = static_cast<size_t>(static_cast<const char*>(found) - data);
        if (position > start)
        {
            emit(data + start, position - start);
            --remaining;
        }
        start = position + 1;
    }
    if (start < size)
        emit(data + start, size - start);
}
} // namespace

namespace core
{
void Split(string_ref text, char separator, dynamic_array<string_ref>& parts, size_t maxParts)
{
    SplitAtCharacter(text, separator, maxParts, [&](const char* p, size_t n) { parts.emplace_back(string_ref(p, n)); });
}

void Split(string_ref text, char separator, dynamic_array<string>& parts, size_t maxParts)
{
    SplitAtCharacter(text, separator, maxParts, [&](const char* p, size_t n) { parts.emplace_back(string_ref(p, n)); });
}

string_ref Trim(string_ref text, const char* set)
{
    const char* data = text.data();
    const size_t size = text.size();
    const size_t setLength = std::strlen(set);
    auto inSet = [&](char c) { return std::memchr(set, c, setLength) != nullptr; };
    size_t first = 0;
    while (first < size && inSet(data[first]))
        ++first;
    if (first == size)
        return string_ref();
    size_t last = size - 1;
    while (inSet(data[last]))
        --last;
    return string_ref(data + first, last - first + 1);
}
} // namespace core

void Split(core::string_ref text, char separator, std::vector<core::string>& parts, size_t maxParts)
{
    SplitAtCharacter(text, separator, maxParts, [&](const char* p, size_t n) { parts.emplace_back(p, n); });
}

void Split(core::string_ref text, const char* separators, std::vector<core::string>& parts, size_t maxParts)
{
    const char* data = text.data();
    const size_t size = text.size();
    const size_t separatorCount = std::strlen(separators);
    size_t start = 0;
    for (size_t i = 0; i < size; ++i)
    {
        if (std::memchr(separators, data[i], separatorCount) == nullptr)
            continue;
        if (i > start)
        {
            if (parts.size() + 1 == maxParts)
            {
                parts.emplace_back(data + start, size - start);
                return;
            }
            parts.emplace_back(data + start, i - start);
        }
        start = i + 1;
    }
    if (start < size)
        parts.emplace_back(data + start, size - start);
}

core::string Trim(const core::string& text, const core::string& set)
{
    const size_t first = text.find_first_not_of(set.data(), 0, set.size());
    if (first == core::string::npos)
        return core::string();
    const size_t last = text.find_last_not_of(set.data(), core::string::npos, set.size());
    return core::string(text.data() + first, last - first + 1);
}
