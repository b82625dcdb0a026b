#pragma once
// Linear search for a value in a range of an array of 32-bit integers, which need not be
// sorted.

#include <cstdint>

// The first index i with start <= i < end and values[i] == value, or -1.
int32_t FindIndexOfValueInArrayUnique(const int32_t* values, int32_t start, int32_t end, int32_t value);
