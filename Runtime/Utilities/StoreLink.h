#pragma once
// Links into the asset store that other programs hand to the editor with "-openurl": only texts
// under the store's own link prefix are taken, so a crafted command line cannot point the editor
// anywhere else.

#include "Runtime/Core/Containers/StringRef.h"

inline constexpr char kStoreLinkPrefix[] = "wareloft://content/";
static_assert(sizeof(kStoreLinkPrefix) - 1 == 19, "store links begin with a fixed 19-character prefix");

// True when the link begins with the prefix (bytes compared as they are) and has more after it.
bool IsStoreLink(core::string_ref link);
