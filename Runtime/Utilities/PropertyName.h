#pragma once
// A text name turned into a small value that is cheap to copy, hash and compare: the CRC-32 of
// the text, plus an index that tells apart texts whose CRC-32 values collide. A process-wide
// table keeps every text seen, so that a value can be turned back into its text.

#include <cstddef>
#include <cstdint>

#include "Runtime/Core/Containers/String.h"

struct PropertyName
{
    int32_t id;            // CRC-32 of the text; 0 for a null or empty text
    int32_t conflictIndex; // which of the texts registered under id this is, in registration order

    // The id alone decides equality: colliding texts compare equal.
    bool operator==(const PropertyName& other) const { return id == other.id; }
    bool operator!=(const PropertyName& other) const { return id != other.id; }
};
static_assert(sizeof(PropertyName) == 8);

// The prefix of the text of an id that has no registered text ("#UNKNOWN:1234").
extern const char* const gPropertyNameUnknownPrefix;

// Registers the text unless it is null or "#UNKNOWN:" followed by an integer, which gives that
// integer as id.
PropertyName PropertyNameFromString(const char* text);
// The same for a managed string given as its UTF-16 code units (null units: a null string); the
// text registered is its UTF-8 form, and "#UNKNOWN:" has no special meaning here.
PropertyName PropertyNameFromManagedString(const uint16_t* units, size_t count);
// Sets value.conflictIndex for the name under value.id, registering the name when it is new.
void RegisterPropertyName(const core::string& name, PropertyName& value);
// The registered text (kMemString); "#UNKNOWN:<id>" for an id without texts, empty for id 0 or
// an index that was never handed out.
core::string StringFromPropertyName(const PropertyName& value);
// "name:id", "name:id Conflicts: n" or "UNKNOWN:id", naming the first text of the id.
core::string PropertyNameDebugString(const PropertyName& value);
// The number of texts registered under id when there are at least two, else 0.
int32_t PropertyNameConflictCount(int32_t id);

// The start-up and shut-down steps of the table (registered at order 0).
void InitializePropertyNameTable(void* userData = nullptr);
void CleanupPropertyNameTable(void* userData = nullptr);
