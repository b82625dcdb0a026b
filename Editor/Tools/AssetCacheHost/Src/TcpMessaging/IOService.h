#pragma once
// The program's asynchronous IO engine: every socket completion and every posted task runs on
// the thread inside Run.

#include <asio/io_context.hpp>

#include "Runtime/Core/Function.h"

class IOService
{
public:
    IOService();
    ~IOService();
    IOService(const IOService&) = delete;
    IOService& operator=(const IOService&) = delete;

    // Runs completions on the calling thread until no work is left; keepAlive keeps it
    // running without work until Stop.
    void Run(bool keepAlive);
    // Runs the task once, later, on the thread inside Run.
    void Post(core::mutable_function<void()> task);
    // Makes Run return as soon as possible.
    void Stop();

    asio::io_context& GetContext() { return m_Context; }

private:
    asio::io_context m_Context;
};
