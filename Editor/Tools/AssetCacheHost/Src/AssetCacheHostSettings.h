#pragma once
// What the command line of the cache server sets.

#include <cstdint>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageReader.h"
#include "Runtime/Core/Containers/String.h"

struct AssetCacheHostSettings
{
    static constexpr uint16_t kDefaultPort = 1000;
    static constexpr int kMaxIndeterministicVersions = 5;

    uint16_t port = kDefaultPort; // 0 lets the system pick a free port
    core::string dbPath = core::string("./");
    // The interface the listener binds to: all of them unless "--bind" names one.
    core::string bindAddress = core::string("0.0.0.0");
    // Largest message body and file a client may announce; the body limit also bounds answers.
    TcpMessagingLimits limits;
};

// Fills settings from the options; false after printing why the command line is rejected.
bool ParseCommandLine(int argc, const char* const* argv, AssetCacheHostSettings& settings);
