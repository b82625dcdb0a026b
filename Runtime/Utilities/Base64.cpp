#include "Runtime/Utilities/Base64.h"

#include <array>
#include <limits>

#include "Runtime/Logging/LogAssert.h"

namespace
{
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int8_t kInvalid = -1;
constexpr int8_t kSkipped = -2;
constexpr int8_t kPadding = -3;

constexpr std::array<int8_t, 256> MakeDecodingTable()
{
    std::array<int8_t, 256> table{};
    for (int8_t& entry : table)
        entry = kInvalid;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    table['='] = kPadding;
    for (unsigned char c : {0x00, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20})
        table[c] = kSkipped;
    return table;
}

constexpr std::array<int8_t, 256> kDecodingTable = MakeDecodingTable();

// Characters for length bytes including line breaks; 0 when it does not fit a size_t.
size_t EncodedSize(size_t length, size_t lineMaxLength)
{
    const size_t groups = length / 3 + (length % 3 != 0 ? 1 : 0);
    if (groups > std::numeric_limits<size_t>::max() / 8)
        return 0;
    size_t size = groups * 4;
    if (lineMaxLength != 0)
        size += (size - 1) / lineMaxLength;
    return size;
}

// length * 3 / 4 + 3 without overflowing.
size_t DecodeUpperBound(size_t length)
{
    return length / 4 * 3 + length % 4 * 3 / 4 + 3;
}

// Bytes a decode of the whole text would give counting all 6-bit values together; 0 when the
// text holds an invalid character.
size_t ExactDecodedSize(const char* input, size_t length)
{
    size_t values = 0;
    for (size_t i = 0; i < length; ++i)
    {
        const int8_t entry = kDecodingTable[static_cast<unsigned char>(input[i])];
        if (entry == kInvalid)
            return 0;
        if (entry >= 0)
            ++values;
    }
    const size_t remainder = values % 4;
    return values / 4 * 3 + (remainder >= 2 ? remainder - 1 : 0);
}
} // namespace

size_t Base64Encode(const uint8_t* input, size_t length, char* output, size_t capacity, size_t lineMaxLength)
{
    if (length == 0)
        return 0;
    AssertMsg(lineMaxLength == 0 || lineMaxLength % 4 == 0,
              MORVO_ASSERTION_TEXT("(!lineMaxLength) || (lineMaxLength % 4 == 0)"));
    const size_t requiredSize = EncodedSize(length, lineMaxLength);
    if (input == nullptr || output == nullptr || capacity == 0)
        return requiredSize;
    if (requiredSize == 0 || capacity < requiredSize)
        return 0;

    size_t j = 0;
    size_t lineLength = 0;
    // Breaks go between characters, so lines keep their length whatever lineMaxLength is.
    auto put = [&](char c)
    {
        if (lineMaxLength != 0 && lineLength == lineMaxLength)
        {
            output[j++] = '\n';
            lineLength = 0;
        }
        output[j++] = c;
        ++lineLength;
    };
    size_t i = 0;
    for (; i + 3 <= length; i += 3)
    {
        const uint8_t b0 = input[i], b1 = input[i + 1], b2 = input[i + 2];
        put(kAlphabet[b0 >> 2]);
        put(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
        put(kAlphabet[((b1 & 15) << 2) | (b2 >> 6)]);
        put(kAlphabet[b2 & 63]);
    }
    if (length - i == 1)
    {
        const uint8_t b0 = input[i];
        put(kAlphabet[b0 >> 2]);
        put(kAlphabet[(b0 & 3) << 4]);
        put('=');
        put('=');
    }
    else if (length - i == 2)
    {
        const uint8_t b0 = input[i], b1 = input[i + 1];
        put(kAlphabet[b0 >> 2]);
        put(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
        put(kAlphabet[(b1 & 15) << 2]);
        put('=');
    }
    AssertMsg(j == requiredSize, MORVO_ASSERTION_TEXT("j == requiredSize"));
    return j;
}

size_t Base64Encode(const core::string& input, char* output, size_t capacity)
{
    return Base64Encode(reinterpret_cast<const uint8_t*>(input.data()), input.size(), output, capacity, 0);
}

core::string Base64Encode(const uint8_t* input, size_t length)
{
    const size_t outputLen = EncodedSize(length, 0);
    core::string result;
    if (length == 0 || outputLen == 0)
        return result;
    result.resize(outputLen);
    const size_t len = Base64Encode(input, length, result.data(), outputLen, 0);
    AssertMsg(len == outputLen, MORVO_ASSERTION_TEXT("len == outputLen"));
    result.resize(len);
    return result;
}

core::string Base64Encode(const core::string& input)
{
    return Base64Encode(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

size_t Base64Decode(const char* input, size_t length, uint8_t* output, size_t capacity)
{
    if (length == 0)
        return 0;
    if (input == nullptr)
        return DecodeUpperBound(length);
    if (output == nullptr || capacity == 0)
        return ExactDecodedSize(input, length);
    if (capacity < DecodeUpperBound(length) && capacity < ExactDecodedSize(input, length))
        return 0;

    size_t j = 0;
    uint8_t values[4];
    int count = 0;
    // A group of n values gives n - 1 bytes; every write is checked against the capacity.
    auto flush = [&]() -> bool
    {
        if (count >= 2)
        {
            const size_t bytes = static_cast<size_t>(count - 1);
            if (bytes > capacity - j)
            {
                AssertMsg(false, MORVO_ASSERTION_TEXT("j <= outputLen"));
                return false;
            }
            output[j++] = static_cast<uint8_t>((values[0] << 2) | (values[1] >> 4));
            if (count >= 3)
                output[j++] = static_cast<uint8_t>((values[1] << 4) | (values[2] >> 2));
            if (count == 4)
                output[j++] = static_cast<uint8_t>((values[2] << 6) | values[3]);
        }
        count = 0;
        return true;
    };
    for (size_t i = 0; i < length; ++i)
    {
        const int8_t entry = kDecodingTable[static_cast<unsigned char>(input[i])];
        if (entry == kInvalid)
            return 0;
        if (entry == kSkipped)
            continue;
        if (entry == kPadding)
        {
            if (!flush())
                return j;
            continue;
        }
        values[count++] = static_cast<uint8_t>(entry);
        if (count == 4 && !flush())
            return j;
    }
    flush();
    return j;
}

size_t Base64Decode(const core::string& input, uint8_t* output, size_t capacity)
{
    return Base64Decode(input.data(), input.size(), output, capacity);
}

core::string Base64Decode(const char* input, size_t length)
{
    core::string result;
    if (length == 0 || input == nullptr)
        return result;
    const size_t outputLen = DecodeUpperBound(length);
    result.resize(outputLen);
    const size_t len = Base64Decode(input, length, reinterpret_cast<uint8_t*>(result.data()), outputLen);
    AssertMsg(len <= outputLen, MORVO_ASSERTION_TEXT("len <= outputLen"));
    result.resize(len);
    return result;
}

core::string Base64Decode(const core::string& input)
{
    return Base64Decode(input.data(), input.size());
}
