#pragma once
// The operating system's cryptographic random source.

#include <cstddef>

// Fills size bytes with unpredictable bits; false when the system source cannot deliver them.
bool GetCryptographicRandomBytes(void* out, size_t size);
