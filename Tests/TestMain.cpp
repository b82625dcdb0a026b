// Entry point of every test program: brings the runtime up as a program does, then runs the
// tests of the area.
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
