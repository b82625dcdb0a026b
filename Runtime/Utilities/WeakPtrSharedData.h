#pragma once
// The counted block that an object and all weak pointers to it share, saying whether the
// object still exists. Every live block is kept in one process-wide list so that shut-down can
// report blocks that were never released, with where each was created.

#include <atomic>
#include <cstdint>

#include "Runtime/Core/SharedObject.h"

class WeakPtrSharedData : public ThreadSharedObject<WeakPtrSharedData>
{
public:
    struct ListLink
    {
        ListLink* next = nullptr;
        ListLink* prev = nullptr;
        WeakPtrSharedData* owner = nullptr;
    };

    explicit WeakPtrSharedData(const MemLabelId& label);

    // The object the block refers to; null once it is gone. Supplied by each typed block.
    virtual void* GetTarget() const = 0;

    // Where the block was created; set by the creating weak pointer, not owned.
    void SetName(const char* name) { m_Name = name; }
    const char* GetName() const { return m_Name; }

    // Number of live blocks in the process (read by the audio profiler statistics).
    static int32_t GetLiveCount();

    // The shut-down leak report: prints every block still alive, oldest first, and unlinks
    // them all so that blocks destroyed later do not touch the list.
    static void ReportLeaks();

protected:
    ~WeakPtrSharedData() override;

private:
    ListLink m_Link;
    const char* m_Name = "";
};
