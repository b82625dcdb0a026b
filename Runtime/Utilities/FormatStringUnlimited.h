#pragma once
// printf-style formatting without the length limit of Format: the text is measured first and
// written once into a string of exactly that length.

#include "Runtime/Core/Containers/String.h"

// A temporary string (kMemTempAlloc with the current owner); empty when the format produces
// nothing or fails.
core::string FormatStringUnlimited(const char* format, ...) __attribute__((format(printf, 1, 2)));
