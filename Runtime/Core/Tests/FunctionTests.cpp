#include <gtest/gtest.h>

#include <memory>

#include "Runtime/Core/Function.h"

namespace
{
int Twice(int value)
{
    return 2 * value;
}

TEST(FunctionTests, CallsFunctionPointersAndLambdas)
{
    core::function<int(int)> pointer(&Twice);
    EXPECT_EQ(pointer(21), 42);

    const int offset = 5;
    core::function<int(int)> lambda([offset](int value) { return value + offset; });
    EXPECT_EQ(lambda(1), 6);
}

TEST(FunctionTests, MutableFunctionKeepsItsStateBetweenCalls)
{
    core::mutable_function<int()> counter([count = 0]() mutable { return ++count; });
    EXPECT_EQ(counter(), 1);
    EXPECT_EQ(counter(), 2);
    EXPECT_EQ(counter(), 3);
}

TEST(FunctionTests, MovingTransfersTheTargetAndDestroysItOnce)
{
    std::shared_ptr<int> witness = std::make_shared<int>(7);
    {
        core::function<int()> first([witness]() { return *witness; });
        EXPECT_EQ(witness.use_count(), 2);
        core::function<int()> second(std::move(first));
        EXPECT_FALSE(static_cast<bool>(first));
        EXPECT_EQ(second(), 7);
        EXPECT_EQ(witness.use_count(), 2);
    }
    EXPECT_EQ(witness.use_count(), 1);
}

TEST(FunctionTests, EmptyFunctionReportsAndReturnsTheDefault)
{
    core::function<int()> empty;
    EXPECT_FALSE(static_cast<bool>(empty));
    EXPECT_EQ(empty(), 0);
}
} // namespace
