#include "Runtime/Utilities/PropertyName.h"

#include <cstring>
#include <functional>
#include <map>
#include <utility>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Modules/RuntimeInitializeAndCleanup.h"
#include "Runtime/Threads/ReadWriteSpinLock.h"
#include "Runtime/Utilities/CRC32.h"
#include "Runtime/Utilities/TextUtil.h"
#include "Runtime/Utilities/Word.h"

const char* const gPropertyNameUnknownPrefix = "#UNKNOWN:";

namespace
{
const size_t kUnknownPrefixLength = 9;

struct PropertyNameEntry
{
    core::string name;
    // Kept in full: 8 bits would make the 257th text of one id the first one again.
    int32_t conflictIndex;
};

typedef std::multimap<int32_t, PropertyNameEntry, std::less<int32_t>,
                      stl_allocator<std::pair<const int32_t, PropertyNameEntry>, kMemStringId>>
    PropertyNameMap;

// Entries of one id keep their registration order, so their conflict indices run 0, 1, 2 ...
struct PropertyNameTable
{
    PropertyNameMap entries;
};

PropertyNameTable* g_PropertyNameTable = nullptr;
// Lookups hold it shared, registration exclusively.
ReadWriteSpinLock g_PropertyNameLock;

RegisterRuntimeInitializeAndCleanup g_PropertyNameTableRegistration(InitializePropertyNameTable,
                                                                    CleanupPropertyNameTable, 0);

int32_t CountEntries(int32_t id)
{
    ReadWriteSpinLock::AutoReadLock lock(g_PropertyNameLock);
    if (g_PropertyNameTable == nullptr)
        return 0;
    return static_cast<int32_t>(g_PropertyNameTable->entries.count(id));
}
} // namespace

PropertyName PropertyNameFromString(const char* text)
{
    if (text == nullptr)
        return PropertyName{0, 0};
    const size_t length = std::strlen(text);
    if (length > kUnknownPrefixLength && std::memcmp(text, gPropertyNameUnknownPrefix, kUnknownPrefixLength) == 0)
    {
        const core::string rest =
            core::string::create_from_external(text + kUnknownPrefixLength, length - kUnknownPrefixLength);
        if (IsStringInteger(rest))
            return PropertyName{StringToSInt32(rest), 0};
    }
    PropertyName value{static_cast<int32_t>(ComputeCRC32(text)), 0};
    RegisterPropertyName(core::string::create_from_external(text, length), value);
    return value;
}

PropertyName PropertyNameFromManagedString(const uint16_t* units, size_t count)
{
    if (units == nullptr)
        return PropertyName{0, 0};
    bool ascii = true;
    for (size_t i = 0; i < count && ascii; ++i)
        ascii = units[i] <= 127;

    // At most four bytes per unit.
    core::string utf8(kMemString);
    utf8.resize(count * 4);
    int written = 0;
    ConvertUTF16toUTF8(units, count, utf8.data(), written);
    utf8.resize(static_cast<size_t>(written));

    uint32_t crc = 0xFFFFFFFFu;
    if (ascii)
        UpdateCRC32LowBytes(crc, units, units + count);
    else
        UpdateCRC32(crc, utf8.data(), utf8.data() + utf8.size());
    PropertyName value{static_cast<int32_t>(crc32_finish(crc)), 0};
    RegisterPropertyName(utf8, value);
    return value;
}

void RegisterPropertyName(const core::string& name, PropertyName& value)
{
    ReadWriteSpinLock::AutoWriteLock lock(g_PropertyNameLock);
    if (g_PropertyNameTable == nullptr)
        return;
    PropertyNameMap& entries = g_PropertyNameTable->entries;
    const std::pair<PropertyNameMap::iterator, PropertyNameMap::iterator> range = entries.equal_range(value.id);
    int32_t count = 0;
    for (PropertyNameMap::iterator it = range.first; it != range.second; ++it, ++count)
    {
        if (it->second.name == name)
        {
            value.conflictIndex = it->second.conflictIndex;
            return;
        }
    }
    value.conflictIndex = count;
    // An owned copy: the name may refer to text it does not own.
    core::string copy(name.data(), name.size(), name.get_memory_label());
    entries.emplace_hint(range.second, value.id, PropertyNameEntry{std::move(copy), count});
}

core::string StringFromPropertyName(const PropertyName& value)
{
    {
        ReadWriteSpinLock::AutoReadLock lock(g_PropertyNameLock);
        if (g_PropertyNameTable != nullptr)
        {
            const PropertyNameMap& entries = g_PropertyNameTable->entries;
            const std::pair<PropertyNameMap::const_iterator, PropertyNameMap::const_iterator> range =
                entries.equal_range(value.id);
            if (range.first != range.second)
            {
                for (PropertyNameMap::const_iterator it = range.first; it != range.second; ++it)
                {
                    if (it->second.conflictIndex == value.conflictIndex)
                        return core::string(it->second.name.data(), it->second.name.size(), kMemString);
                }
                return core::string(kMemString);
            }
        }
    }
    if (value.id == 0)
        return core::string(kMemString);
    return Format("%s%i", gPropertyNameUnknownPrefix, value.id);
}

core::string PropertyNameDebugString(const PropertyName& value)
{
    const core::string name = StringFromPropertyName(PropertyName{value.id, 0});
    if (name.empty())
        return Format("UNKNOWN:%i", value.id);
    const int32_t count = CountEntries(value.id);
    if (count > 1)
        return Format("%s:%i Conflicts: %i", name.c_str(), value.id, count);
    return Format("%s:%i", name.c_str(), value.id);
}

int32_t PropertyNameConflictCount(int32_t id)
{
    const int32_t count = CountEntries(id);
    return count >= 2 ? count : 0;
}

void InitializePropertyNameTable(void*)
{
    if (g_PropertyNameTable != nullptr)
        return;
    PropertyNameTable* table = MORVO_NEW_ALIGNED(PropertyNameTable, kMemString, 8)();
    {
        ReadWriteSpinLock::AutoWriteLock lock(g_PropertyNameLock);
        g_PropertyNameTable = table;
    }
    // The CRC-32 of the empty text is 0, so converting it finds this entry.
    PropertyName empty{0, 0};
    RegisterPropertyName(core::string(kMemString), empty);
}

void CleanupPropertyNameTable(void*)
{
    PropertyNameTable* table = nullptr;
    {
        ReadWriteSpinLock::AutoWriteLock lock(g_PropertyNameLock);
        table = g_PropertyNameTable;
        g_PropertyNameTable = nullptr;
    }
    MORVO_DELETE(table, kMemString);
}
