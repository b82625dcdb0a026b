#include "Runtime/Modules/LoadDylib.h"

#include "PlatformDependent/System/DynamicLibrary.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/DynamicArray.h"
#include "Runtime/Utilities/RuntimeStatic.h"

#include <new>

namespace
{
struct LoadedLibrary
{
    core::string name; // exactly as the caller passed it
    void* handle;
};

// The table, ordered by name. Plug-in loaders may run on loading threads, hence the lock.
struct LibraryTable
{
    Mutex mutex;
    dynamic_array<LoadedLibrary> libraries{kMemDynamicArray};

    LoadedLibrary* Find(const core::string& name)
    {
        LoadedLibrary* entry = LowerBound(name);
        return entry != libraries.end() && entry->name == name ? entry : nullptr;
    }

    LoadedLibrary* LowerBound(const core::string& name)
    {
        LoadedLibrary* first = libraries.begin();
        size_t count = libraries.size();
        while (count > 0)
        {
            const size_t half = count / 2;
            if (first[half].name.compare(name) < 0)
            {
                first += half + 1;
                count -= half + 1;
            }
            else
            {
                count = half;
            }
        }
        return first;
    }

    void Insert(const core::string& name, void* handle)
    {
        LoadedLibrary entry{core::string(name.c_str(), name.size(), kMemString), handle};
        libraries.insert(LowerBound(name), entry);
    }
};

// Created on first use. Only the runtime's clean-up pass destroys it (libraries still loaded
// then are not unloaded), not the statics torn down at exit, during which libraries may still
// be looked up.
RuntimeStatic<LibraryTable> g_LibraryTable(kMemDynamicArray);

LibraryTable& GetLibraryTable()
{
    return *g_LibraryTable;
}

using OpenFunction = DynamicLibraryHandle (*)(const char*);

void* LoadThroughTable(const core::string& name, OpenFunction open)
{
    LibraryTable& table = GetLibraryTable();
    Mutex::AutoLock lock(table.mutex);
    if (LoadedLibrary* entry = table.Find(name))
        return entry->handle;
    void* handle = open(name.c_str());
    if (handle != nullptr)
        table.Insert(name, handle);
    return handle;
}
} // namespace

void* LoadDynamicLibrary(const core::string& name)
{
    return LoadThroughTable(name, &DynamicLibraryOpen);
}

void* GetLoadedDynamicLibrary(const core::string& name)
{
    // The handle found holds a reference of its own, so that unloading it through the table
    // later does not take one away from whoever loaded the library.
    return LoadThroughTable(name, &DynamicLibraryOpenIfLoaded);
}

void* LoadDynamicLibrarySymbol(void* handle, const char* symbol, bool optional)
{
    if (handle == nullptr)
        return nullptr;
    void* address = DynamicLibrarySymbol(handle, symbol);
    if (address == nullptr && !optional)
        ErrorStringMsg("Could not load symbol %s : %s\n", symbol, DynamicLibraryLastErrorText());
    return address;
}

void UnloadDynamicLibrary(void* handle)
{
    LibraryTable& table = GetLibraryTable();
    Mutex::AutoLock lock(table.mutex);
    for (LoadedLibrary& entry : table.libraries)
    {
        if (entry.handle == handle)
        {
            DynamicLibraryClose(handle);
            table.libraries.erase(&entry);
            return;
        }
    }
}

core::string GetDynamicLibraryFileName(const core::string& name)
{
    core::string fileName(name);
    fileName += kDynamicLibraryExtension;
    return fileName;
}
