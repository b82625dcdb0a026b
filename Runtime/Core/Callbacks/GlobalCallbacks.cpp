#include "Runtime/Core/Callbacks/GlobalCallbacks.h"

#include <new>

GlobalCallbacks& GlobalCallbacks::Get()
{
    alignas(GlobalCallbacks) static unsigned char s_Storage[sizeof(GlobalCallbacks)];
    static GlobalCallbacks* s_Instance = new (s_Storage) GlobalCallbacks();
    return *s_Instance;
}
