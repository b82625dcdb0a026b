#include "PlatformDependent/System/DynamicLibrary.h"

#include <cstdio>
#include <dlfcn.h>

namespace
{
thread_local char t_LastError[512] = "";

void RememberError()
{
    const char* text = dlerror();
    std::snprintf(t_LastError, sizeof(t_LastError), "%s", text ? text : "");
}
} // namespace

DynamicLibraryHandle DynamicLibraryOpen(const char* fileName)
{
    if (fileName == nullptr)
        return nullptr;
    void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        RememberError();
    return handle;
}

DynamicLibraryHandle DynamicLibraryOpenIfLoaded(const char* fileName)
{
    if (fileName == nullptr)
        return nullptr;
    void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr)
        RememberError();
    return handle;
}

void* DynamicLibrarySymbol(DynamicLibraryHandle library, const char* symbol)
{
    if (library == nullptr || symbol == nullptr)
        return nullptr;
    dlerror();
    void* address = dlsym(library, symbol);
    if (address == nullptr)
        RememberError();
    return address;
}

bool DynamicLibraryClose(DynamicLibraryHandle library)
{
    if (library == nullptr)
        return false;
    if (dlclose(library) != 0)
    {
        RememberError();
        return false;
    }
    return true;
}

const char* DynamicLibraryLastErrorText()
{
    return t_LastError;
}
