#include "Runtime/Modules/RuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/RuntimeStatic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Counts its constructions and destructions; slow to construct, so that racing accesses
// overlap the construction.
struct Counted
{
    static inline std::atomic<int> s_Constructed{0};
    static inline std::atomic<int> s_Destroyed{0};

    explicit Counted(const MemLabelId& label) : m_Label(label)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++s_Constructed;
    }
    ~Counted() { ++s_Destroyed; }

    MemLabelId m_Label;
    int m_Value = 7;
};

RuntimeStatic<Counted> s_Racing(kMemDefault);
RuntimeStatic<Counted> s_Unnamed(kMemUtility);
RuntimeStatic<Counted> s_Named(kMemUtility, "Testing Area With A Rather Long Name", "Object");
} // namespace

TEST(RuntimeStatic, RacingFirstAccessesConstructOnce)
{
    s_Racing.Destroy(); // other suites run the runtime's initialisation, which creates it
    const int before = Counted::s_Constructed.load();
    std::vector<std::thread> threads;
    std::vector<Counted*> seen(8, nullptr);
    std::atomic<bool> go{false};
    for (size_t i = 0; i < seen.size(); ++i)
    {
        threads.emplace_back(
            [&, i]
            {
                while (!go.load())
                    std::this_thread::yield();
                seen[i] = s_Racing.Get();
            });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(before + 1, Counted::s_Constructed.load());
    for (Counted* object : seen)
        EXPECT_EQ(seen[0], object);
    EXPECT_EQ(7, seen[0]->m_Value);
    s_Racing.Destroy();
}

TEST(RuntimeStatic, UnnamedObjectCarriesThePlainLabel)
{
    s_Unnamed.Destroy(); // other suites run the runtime's initialisation, which creates it
    EXPECT_FALSE(s_Unnamed.Exists());
    EXPECT_EQ(nullptr, s_Unnamed.GetIfExists());
    const MemLabelId& label = s_Unnamed->m_Label;
    EXPECT_EQ(kMemUtilityId, label.identifier);
    EXPECT_EQ(AllocationRootWithSalt::kNoRoot, label.root);
    EXPECT_EQ(AllocationRootWithSalt::kNoRoot, s_Unnamed.GetMemLabel().root);
    EXPECT_STREQ("", s_Unnamed.GetAreaName());
    s_Unnamed.Destroy();
}

TEST(RuntimeStatic, NamesAreCutTo31Characters)
{
    EXPECT_EQ(31u, std::strlen(s_Named.GetAreaName()));
    EXPECT_EQ(std::string("Testing Area With A Rather Long Name").substr(0, 31), s_Named.GetAreaName());
    EXPECT_STREQ("Object", s_Named.GetObjectName());
    s_Named.SetNames(nullptr, "X");
    EXPECT_STREQ("", s_Named.GetAreaName());
    s_Named.SetNames("Testing Area With A Rather Long Name", "Object");
}

TEST(RuntimeStatic, DestroyForgetsTheObjectAndALaterAccessMakesAFreshOne)
{
    const int destroyed = Counted::s_Destroyed.load();
    Counted* first = s_Named.Get();
    first->m_Value = 99;
    s_Named.Destroy();
    EXPECT_EQ(destroyed + 1, Counted::s_Destroyed.load());
    EXPECT_FALSE(s_Named.Exists());
    EXPECT_EQ(AllocationRootWithSalt::kNoRoot, s_Named.GetMemLabel().root);
    EXPECT_EQ(kMemUtilityId, s_Named.GetMemLabel().identifier);
    s_Named.Destroy(); // nothing to do
    EXPECT_EQ(destroyed + 1, Counted::s_Destroyed.load());
    EXPECT_EQ(7, s_Named->m_Value);
    s_Named.Destroy();
}

TEST(RuntimeStatic, TheRuntimePassesCreateAndReleaseRegisteredStatics)
{
    const bool wasInitialized = RegisterRuntimeInitializeAndCleanup::IsInitialized();
    RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    EXPECT_FALSE(s_Unnamed.Exists());
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    EXPECT_TRUE(s_Unnamed.Exists());
    RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    EXPECT_FALSE(s_Unnamed.Exists());
    EXPECT_FALSE(s_Racing.Exists());
    if (wasInitialized)
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
}
