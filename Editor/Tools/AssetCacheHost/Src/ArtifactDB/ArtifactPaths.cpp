#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/ArtifactPaths.h"

#include <cstdio>

#include "Editor/Tools/AssetCacheHost/Src/FileSystem/CacheFileSystem.h"
#include "Runtime/Logging/LogAssert.h"

core::string GetArtifactPath(const Hash128& hash)
{
    if (!hash.IsValid())
        AssertString(MORVO_ASSERTION_TEXT("hash.IsValid()"));
    core::string text = Hash128ToString(hash);
    core::string path("Library/Artifacts/");
    path.append(text.c_str(), 2);
    path += "/";
    path += text;
    return path;
}

void CreateArtifactFolders(const core::string& projectPath)
{
    core::string root = projectPath;
    root += "/Library/Artifacts/";
    for (int i = 0; i < 256; ++i)
    {
        char name[3];
        std::snprintf(name, sizeof(name), "%02x", i);
        CacheFileSystem::CreateDirectoryRecursive(root + name);
    }
}
