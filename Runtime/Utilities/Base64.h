#pragma once
// Base64 text of RFC 4648 (standard alphabet, "=" padding) for certificates, shader blobs and
// package data: core routines over caller buffers with size queries, and string forms.

#include <cstddef>
#include <cstdint>

#include "Runtime/Core/Containers/String.h"

// Encodes length bytes. Returns the characters written; the required size when input or
// output is null or capacity is 0; 0 for an empty input or a capacity below the required
// size. With a non-zero lineMaxLength a "\n" stands between lines of that many characters.
// No terminating zero is written.
size_t Base64Encode(const uint8_t* input, size_t length, char* output, size_t capacity, size_t lineMaxLength = 0);
size_t Base64Encode(const core::string& input, char* output, size_t capacity);
core::string Base64Encode(const uint8_t* input, size_t length);
core::string Base64Encode(const core::string& input);

// Decodes length characters, skipping white space and zero bytes. Returns the bytes written;
// 0 for an empty input, a character outside the alphabet or a too small output; the upper
// bound length * 3 / 4 + 3 for a null input; the exact size for a null output or capacity 0.
size_t Base64Decode(const char* input, size_t length, uint8_t* output, size_t capacity);
size_t Base64Decode(const core::string& input, uint8_t* output, size_t capacity);
// The decoded bytes; empty for invalid text.
core::string Base64Decode(const char* input, size_t length);
core::string Base64Decode(const core::string& input);
