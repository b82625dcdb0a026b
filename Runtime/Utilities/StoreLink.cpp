#include "Runtime/Utilities/StoreLink.h"

#include <cstring>

bool IsStoreLink(core::string_ref link)
{
    const size_t prefixLength = sizeof(kStoreLinkPrefix) - 1;
    return link.size() > prefixLength && std::memcmp(link.data(), kStoreLinkPrefix, prefixLength) == 0;
}
