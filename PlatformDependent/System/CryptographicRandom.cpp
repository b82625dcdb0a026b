#include "PlatformDependent/System/CryptographicRandom.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>

bool GetCryptographicRandomBytes(void* out, size_t size)
{
    uint8_t* dst = static_cast<uint8_t*>(out);
    size_t filled = 0;
    while (filled < size)
    {
        const ssize_t n = getrandom(dst + filled, size - filled, 0);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<size_t>(n);
    }
    return true;
}
