#include "Runtime/Core/Format/RealFormatters.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"

namespace
{
template<typename T>
std::string FormatReal(const char* formatSpec, T value)
{
    core::string target;
    core::FormatValueTo(target, formatSpec, value);
    return std::string(target.data(), target.size());
}

struct RealCase
{
    const char* formatSpec;
    double value;
    const char* expected;
};

class DoubleFormatters : public testing::TestWithParam<RealCase>
{
};

TEST_P(DoubleFormatters, FormatsAsSpecified)
{
    const RealCase& c = GetParam();
    EXPECT_EQ(c.expected, FormatReal(c.formatSpec, c.value)) << "spec '" << c.formatSpec << "' value " << c.value;
}

const double kInfinity = std::numeric_limits<double>::infinity();

const RealCase kDoubleCases[] = {
    {"F", 1.5, "1.50"},
    {"F0", 2.5, "3"},
    {"F3", -0.0625, "-0.063"},
    {"f1", 123.45, "123.5"},
    {"F2", 1e20, "100000000000000000000.00"},
    {"F0", 9.9e59, "990000000000000071209317824109868568248315964110362564886528"},
    // Fixed notation stops at 10^60 and at 60 decimals: nothing is appended.
    {"F", 1e60, ""},
    {"F", -1e60, ""},
    {"F61", 1.0, ""},
    {"E", 12345.678, "1.234568E+004"},
    {"e2", 0.000123, "1.23e-4"},
    {"E0", 5.0, "5E+000"},
    {"E2", 1e100, "1.00E+100"},
    {"E1", 999.0, "1.0E+003"},
    {"G", 100.0, "100"},
    {"G", 0.0, "0"},
    {"G", 0.5, "0.5"},
    {"G", 1.25, "1.25"},
    {"G2", 100.0, "100"},
    {"G2", 100.5, "1.01E+02"},
    {"g2", 100.5, "1.01e+02"},
    {"", 1e16, "1.000000000000000e+16"},
    {"", 3.0, "3"},
    {"G", -1e20, "-100000000000000000000"},
    // Zero precision asks for no decimals rather than for the converter's shortest form.
    {"G0", 0.75, "1"},
    {"G0", 1.0, "1"},
    {"G0", 1.5, "2E+00"},
    // Too far below zero for fixed notation: the exponential form keeps the value visible.
    {"G", -1e70, "-1.000000000000000E+70"},
    {"F-2", 1.5, "2"},
    {"G", kInfinity, "Infinity"},
    {"G", -kInfinity, "-Infinity"},
    {"F", -kInfinity, "-Infinity"},
    {"E", kInfinity, "Infinity"},
    {"G", std::numeric_limits<double>::quiet_NaN(), "NaN"},
    {"F", std::numeric_limits<double>::quiet_NaN(), "NaN"},
};
INSTANTIATE_TEST_SUITE_P(Table, DoubleFormatters, testing::ValuesIn(kDoubleCases));

TEST(RealFormatters, Float_UsesItsExactDoubleValueAndSevenDigits)
{
    EXPECT_EQ("100", FormatReal("G", 100.0f));
    EXPECT_EQ("0", FormatReal("G", 0.0f));
    EXPECT_EQ("0.1", FormatReal("G", 0.1f));
    EXPECT_EQ("1.0000000e+08", FormatReal("", 1e8f));
    EXPECT_EQ("0.10000000149", FormatReal("F11", 0.1f));
}

TEST(RealFormatters, UnknownCode_IsReportedAndFormattedAsG)
{
    containertest::LoggedMessages log;
    EXPECT_EQ("2.5", FormatReal("Q", 2.5));
    EXPECT_TRUE(log.Contains("Unknown format code Q"));
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ("Runtime/Core/Format/RealFormatters", log.Entries()[0].file);
}
} // namespace
