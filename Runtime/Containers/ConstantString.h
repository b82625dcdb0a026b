#pragma once
// An immutable name the size of one pointer: a common name points into the common string
// buffer and costs nothing, any other name lives in one reference-counted block that all
// copies share.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Containers/CommonStringTable.h"

// The block in front of the characters of an owned ConstantString.
struct ConstantStringHeader
{
    std::atomic<int32_t> refCount; // ConstantString values sharing the block
    int32_t labelIdentifier;       // the label the block was made with
};
static_assert(sizeof(ConstantStringHeader) == 8);

class ConstantString
{
public:
    // The empty common string.
    ConstantString();
    ConstantString(const ConstantString& other);
    ~ConstantString() { cleanup(); }
    // Safe on itself: the source is taken before the current value is released.
    ConstantString& operator=(const ConstantString& other);

    // A common name points into the buffer; any other text is copied into a new block under
    // label's identifier, counted under the common string table's owner. Assign only between
    // the table's start-up and shutdown.
    void assign(const char* text, size_t length, const MemLabelId& label);
    void assign(const char* text, const MemLabelId& label);
    void assign(const char* text) { assign(text, kMemString); }
    // Releases the value and becomes the empty common string.
    void create_empty();

    const char* c_str() const { return m_Buffer; }
    bool owns_string() const { return m_Buffer != nullptr && !IsCommonString(m_Buffer); }

    // Common names compare by address; other names by their characters.
    bool operator==(const char* text) const;
    bool operator==(const ConstantString& other) const { return *this == other.m_Buffer; }

    // Releases the value (the last value to release an owned block frees it) and leaves a null
    // pointer until the next assignment.
    void cleanup();

private:
    ConstantStringHeader& header() const;

    const char* m_Buffer;
};
static_assert(sizeof(ConstantString) == sizeof(void*));
