#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/IOService.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

// One thread runs the engine, so the context is told not to lock its queues for others.
IOService::IOService() : m_Context(1)
{
}

IOService::~IOService()
{
    m_Context.stop();
}

void IOService::Run(bool keepAlive)
{
    m_Context.restart();
    if (keepAlive)
    {
        auto work = asio::make_work_guard(m_Context);
        m_Context.run();
    }
    else
    {
        m_Context.run();
    }
}

void IOService::Post(core::mutable_function<void()> task)
{
    asio::post(m_Context, [task = std::move(task)]() mutable { task(); });
}

void IOService::Stop()
{
    m_Context.stop();
}
