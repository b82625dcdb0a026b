// Entry of the cache server program: reads the options, opens the store, listens and serves
// until the IO loop has nothing left to do.
#include <csignal>

#include "Editor/Tools/AssetCacheHost/Src/AssetCache.h"
#include "Editor/Tools/AssetCacheHost/Src/AssetCacheHost.h"
#include "Editor/Tools/AssetCacheHost/Src/AssetCacheHostSettings.h"
#include "Editor/Tools/AssetCacheHost/Src/FileSystem/CacheFileSystem.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/IOService.h"
#include "Runtime/Logging/LogAssert.h"

int main(int argc, char** argv)
{
    // A peer that goes away mid-send must cost its connection, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    CacheFileSystem::SetCurrentDirectory(CacheFileSystem::GetProcessWorkingDirectory());

    AssetCacheHostSettings settings;
    if (!ParseCommandLine(argc, argv, settings))
        return -1;

    IOService ioService;
    AssetCache assetCache(settings.dbPath, AssetCacheHostSettings::kMaxIndeterministicVersions);
    if (!assetCache.IsOpen())
    {
        printf_console("AssetCacheHost cannot open its artifact database below '%s' and stops.\n",
                       settings.dbPath.c_str());
        return 1;
    }

    {
        AssetCacheHost server(ioService, assetCache, settings);
        server.Start();
        ioService.Run(false);
    }
    return 0;
}
