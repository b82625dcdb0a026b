#include "Runtime/Logging/NativeStackTrace.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>

namespace
{
constexpr int kMaxFrames = 64;

// Constant-initialised: a trace may be asked for before any static initialiser ran.
pthread_mutex_t gStackWalkLock = PTHREAD_MUTEX_INITIALIZER;

const char* BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void AppendFrame(core::string& out, void* address)
{
    char line[256];
    Dl_info info = {};
    const bool known = dladdr(address, &info) != 0;
    const char* module = known && info.dli_fname != nullptr ? BaseName(info.dli_fname) : "???";
    if (!known || info.dli_sname == nullptr)
    {
        std::snprintf(line, sizeof(line), "0x%016" PRIxPTR " (%s)\n", reinterpret_cast<uintptr_t>(address), module);
        out.append(line);
        return;
    }
    // The demangler returns a C runtime heap block; it is freed with free() below.
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    const char* symbol = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
    const uintptr_t offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_saddr);
    std::snprintf(line, sizeof(line), "0x%016" PRIxPTR " (%s) ", reinterpret_cast<uintptr_t>(address), module);
    out.append(line);
    out.append(symbol);
    std::snprintf(line, sizeof(line), " + 0x%" PRIxPTR "\n", offset);
    out.append(line);
    std::free(demangled);
}
} // namespace

__attribute__((noinline)) void GetNativeStackTrace(core::string& out, int skipFrames)
{
    pthread_mutex_lock(&gStackWalkLock);
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    // The walk may start inside the C runtime (or a sanitizer's wrapper of it): the caller's
    // frame is the one that returns to where this function was called from.
    void* const returnAddress = __builtin_return_address(0);
    int first = 0;
    while (first < count && frames[first] != returnAddress)
        ++first;
    if (first == count)
        first = 0;
    for (int i = first + (skipFrames > 0 ? skipFrames : 0); i < count; ++i)
        AppendFrame(out, frames[i]);
    pthread_mutex_unlock(&gStackWalkLock);
}
