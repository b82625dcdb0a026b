#pragma once
// The engine's flat string library: comparison, classification, parsing and printing of
// numbers, hex and byte scrambling, printf-style formatting, splitting, joining and trimming.
//
// Text is 8-bit; case folding touches only 'A'..'Z'; white space is the bytes 9..13 and 32.
// New strings carry kMemString with the calling thread's current owner unless a function says
// otherwise. Functions taking a core::string_ref read only up to its length.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Containers/StringRef.h"
#include "Runtime/Utilities/DynamicArray.h"

// ---------------------------------------------------------------------------------------------
// Comparison and search of zero-terminated strings. Bytes compare as unsigned values.

int StrCmp(const char* a, const char* b);
int StrICmp(const char* a, const char* b);
int StrNCmp(const char* a, const char* b, size_t n);
int StrNICmp(const char* a, const char* b, size_t n);
// First occurrence of needle, null when absent; an empty needle gives haystack.
const char* StrStr(const char* haystack, const char* needle);
char* StrStr(char* haystack, const char* needle);
// Natural order for names: runs of digits compare as numbers ("a2" < "a10"), letters ignore
// case, punctuation sorts before numbers and numbers before letters.
int SemiNumericCompare(const char* a, const char* b);

inline char ToLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
inline char ToUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}
inline bool IsWhitespace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// ---------------------------------------------------------------------------------------------
// Classification.

bool IsStringNumber(const char* text);
bool IsStringNumber(const core::string& text);
bool IsStringInteger(const core::string& text);
bool IsStringUnsignedInteger(const core::string& text);
bool IsUnderscoresOnly(const core::string& text);
// Predicate for stripping white space.
inline bool IsNotWhitespace(char c)
{
    return !IsWhitespace(c);
}
// True for "letters://..." (the scheme made of ASCII letters only).
bool HasURLScheme(const core::string& text);

// ---------------------------------------------------------------------------------------------
// Parsing. White space is skipped first, one sign is accepted, digits are read up to the first
// other character and the rest is ignored; text without digits gives 0.

int32_t StringToSInt32(core::string_ref text);
int64_t StringToSInt64(core::string_ref text);
// A minus sign gives 0.
uint32_t StringToUInt32(core::string_ref text);
uint64_t StringToUInt64(core::string_ref text);
// False when the number does not fit T (or, for unsigned T, has a minus sign); value is then
// the low bits of the number (for int64_t the limit it passed). Instances: int8_t, int16_t,
// int32_t, int64_t, uint8_t, uint16_t, uint32_t.
template<typename T>
bool StringToIntChecked(core::string_ref text, T& value);
// 0..15 for a hex digit of either case, -1 for anything else (bytes from 0x80 included).
inline int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
// Optional "0x"/"0X", then hex digits into 32 bits (higher digits fall off).
uint32_t StringToUInt32Hex(core::string_ref text);
// Sign, digits and an optional fraction (no exponent); charactersRead, when given, receives
// how many characters made the number.
float SimpleStringToFloat(const char* text, int* charactersRead = nullptr);

// ---------------------------------------------------------------------------------------------
// Printing.

core::string IntToString(int32_t value);
core::string Int64ToString(int64_t value);
core::string UnsignedIntToString(uint32_t value);
core::string UnsignedInt64ToString(uint64_t value);

// A printf format for one real number, accepted only as a literal written in the code (checked
// while compiling): flags, width and precision as digits, then one of f F e E g G a A; "%%"
// may stand around it. Text that comes from data can never become a format.
class FloatFormatLiteral
{
public:
    template<size_t N>
    consteval FloatFormatLiteral(const char (&text)[N]) : m_Text(text)
    {
        if (text[N - 1] != '\0' || !IsValid(text))
            RejectFormat();
    }

    const char* c_str() const { return m_Text; }

    // Exactly one real-number conversion and no other conversion.
    static constexpr bool IsValid(const char* text)
    {
        int conversions = 0;
        for (size_t i = 0; text[i] != '\0'; ++i)
        {
            if (text[i] != '%')
                continue;
            ++i;
            if (text[i] == '%')
                continue;
            while (text[i] == '-' || text[i] == '+' || text[i] == ' ' || text[i] == '#' || text[i] == '0')
                ++i;
            while (text[i] >= '0' && text[i] <= '9')
                ++i;
            if (text[i] == '.')
            {
                ++i;
                while (text[i] >= '0' && text[i] <= '9')
                    ++i;
            }
            const char c = text[i];
            if (c != 'f' && c != 'F' && c != 'e' && c != 'E' && c != 'g' && c != 'G' && c != 'a' && c != 'A')
                return false;
            ++conversions;
        }
        return conversions == 1;
    }

private:
    // Not constexpr: reaching it while compiling makes the literal ill-formed.
    static void RejectFormat() {}

    const char* m_Text;
};

// "NaN", "Infinity" and "-Infinity" for the special values; other values are printed with the
// format and cut at 254 characters.
core::string FloatToString(float value, FloatFormatLiteral format = "%f");

// ---------------------------------------------------------------------------------------------
// Hex bytes, scrambling and copying.

// Decodes pairs of characters (high nibble first) into at most byteCount bytes, never reading
// past the text; returns the number of bytes written. Digits are not validated.
size_t HexStringToBytes(core::string_ref text, size_t byteCount, uint8_t* bytes);
// out[i] = (key[i % keyLength] + i) ^ in[i]; its own inverse; out may be in. An empty key
// acts as a single zero byte.
void XORCrypt(const uint8_t* key, size_t keyLength, const uint8_t* in, size_t length, uint8_t* out);
void XOREncryptToHexString(const core::string& key, const core::string& plain, core::string& out);
void XORDecryptFromHexString(const core::string& key, const core::string& hex, core::string& out);
// Copies min(sourceLength, destinationSize - 1) characters and a zero; the rest of the
// destination stays untouched. A destination size of 0 writes nothing.
void strcpy_truncate(char* destination, const char* source, size_t destinationSize, size_t sourceLength);
// Each of $ % & / < > \ ~ | becomes '_'.
core::string ReplaceSpecialCharsWithUnderscore(core::string text);

// ---------------------------------------------------------------------------------------------
// Formatting.

// printf into a new string; output beyond 10239 characters is cut.
core::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
core::string VFormat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// printf into buffer; returns the characters produced, or size when the output was cut. The
// last byte of the buffer is always zero; a size below 1 writes nothing and returns 0.
int FormatBuffer(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int FormatBuffer(char* buffer, int size, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
// Characters the output needs (without the zero), -1 on error.
int FormatLength(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// "{0}".."{9}" are replaced by the arguments (zero-terminated strings ended by a null
// pointer, at most ten); "{{" and "}}" give braces.
core::string FormatOrdered(const char* format, ...) __attribute__((sentinel));
// "Unknown", "N B", "N.N KB", "N.N MB" or "N.NN GB".
core::string FormatBytes(int64_t bytes);

// ---------------------------------------------------------------------------------------------
// Joining, splitting and trimming.

// The parts with separator between them, labelled kMemTempAlloc.
core::string Join(const core::string& separator, const std::vector<core::string>& parts);

inline constexpr size_t kSplitNoLimit = static_cast<size_t>(-1);

namespace core
{
// Appends the non-empty pieces of text between separators; once maxParts - 1 pieces are out,
// the rest of the text is the last piece. A maximum of 0 means no limit.
void Split(string_ref text, char separator, dynamic_array<string_ref>& parts, size_t maxParts = kSplitNoLimit);
void Split(string_ref text, char separator, dynamic_array<string>& parts, size_t maxParts = kSplitNoLimit);
// The text without the leading and trailing characters of set; an empty view (null data)
// when nothing remains.
string_ref Trim(string_ref text, const char* set = " \t");
} // namespace core

void Split(core::string_ref text, char separator, std::vector<core::string>& parts, size_t maxParts = kSplitNoLimit);
// Any character of separators splits; the limit counts the elements the vector held before.
void Split(core::string_ref text, const char* separators, std::vector<core::string>& parts,
           size_t maxParts = kSplitNoLimit);
core::string Trim(const core::string& text, const core::string& set);
