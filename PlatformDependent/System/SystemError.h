#pragma once
// The calling thread's last system error and the system's text for an error code.

#include <cstddef>
#include <cstdint>

// Per-thread code of the last failed call of the platform layer (an errno value); 0 when
// none failed.
int32_t GetLastSystemError();
void SetLastSystemError(int32_t code);

// Whether the system has a text of its own for code (unknown codes get a made-up one).
bool SystemErrorHasText(int32_t code);

// Writes the system's text for code into buffer (always terminated when bufferSize > 0) and
// returns buffer.
const char* GetSystemErrorText(int32_t code, char* buffer, size_t bufferSize);
