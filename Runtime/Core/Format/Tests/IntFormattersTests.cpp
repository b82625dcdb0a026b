#include "Runtime/Core/Format/IntFormatters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"

namespace
{
template<typename T>
std::string FormatInt(const char* formatSpec, T value)
{
    core::string target;
    core::FormatValueTo(target, formatSpec, value);
    return std::string(target.data(), target.size());
}

struct IntCase
{
    const char* formatSpec;
    int32_t value;
    const char* expected;
};

class IntFormatters32 : public testing::TestWithParam<IntCase>
{
};

TEST_P(IntFormatters32, FormatsAsSpecified)
{
    const IntCase& c = GetParam();
    EXPECT_EQ(c.expected, FormatInt(c.formatSpec, c.value)) << "spec '" << c.formatSpec << "' value " << c.value;
}

const IntCase kInt32Cases[] = {
    {"", 0, "0"},
    {"", -47, "-47"},
    {"D", 1, "1"},
    {"D", -1, "-1"},
    {"D2", 1, "01"},
    {"D2", -1, "-01"},
    {"D4", 1, "0001"},
    {"D4", -1, "-0001"},
    {"D4", 12345, "12345"},
    {"D4", -12345, "-12345"},
    {"F0", 123, "123"},
    {"F0", -123, "-123"},
    {"F2", 123, "123.00"},
    {"F2", -123, "-123.00"},
    {"F", 5, "5.00"},
    {"E3", 0, "0.000E+000"},
    {"E3", 1, "1.000E+000"},
    {"E3", 10, "1.000E+001"},
    {"E3", 123, "1.230E+002"},
    {"E3", 123456, "1.235E+005"},
    {"e3", -123456, "-1.235e+005"},
    {"E", 7, "7.000000E+000"},
    {"E0", 7, "7E+000"},
    {"E1", 195, "2.0E+002"},
    // A carry past the first digit moves the exponent instead of adding a digit.
    {"E1", 999, "1.0E+003"},
    {"E0", 96, "1E+002"},
    {"E2", 99999, "1.00E+005"},
    {"G", 0, "0"},
    {"G", 1, "1"},
    {"G", 12345, "12345"},
    {"G5", 12345, "12345"},
    {"G3", 12345, "1.235E+04"},
    {"g3", 12345, "1.235e+04"},
    {"G3", 1000, "1000"},
    {"G3", -12345, "-12345"},
    {"G", std::numeric_limits<int32_t>::max(), "2147483647"},
    {"x4", 0, "0000"},
    {"x8", 439041101, "1a2b3c4d"},
    {"X4", 6699, "1A2B"},
    {"X10", -1, "00FFFFFFFF"},
    {"X0", -2, "FFFFFFFE"},
    {"X1", -2, "FFFFFFFE"},
    {"X9", -100, "0FFFFFF9C"},
    {"X", 47, "2F"},
    {"X", 0, "00"},
    {"X", 256, "0100"},
    // A negative precision counts as none.
    {"D-3", 7, "7"},
    {"E-1", 7, "7E+000"},
};
INSTANTIATE_TEST_SUITE_P(Table, IntFormatters32, testing::ValuesIn(kInt32Cases));

TEST(IntFormatters, OtherWidths_UseTheirOwnRangeAndBytes)
{
    EXPECT_EQ("-128", FormatInt("D", static_cast<int8_t>(-128)));
    EXPECT_EQ("-128", FormatInt("", static_cast<int8_t>(-128)));
    EXPECT_EQ("80", FormatInt("X", static_cast<int8_t>(-128)));
    EXPECT_EQ("FF", FormatInt("X", static_cast<uint8_t>(255)));
    EXPECT_EQ("2.55E+02", FormatInt("G2", static_cast<uint8_t>(255)));
    EXPECT_EQ("255", FormatInt("G", static_cast<uint8_t>(255)));
    EXPECT_EQ("-32768", FormatInt("", static_cast<int16_t>(-32768)));
    EXPECT_EQ("FFFF", FormatInt("X", static_cast<int16_t>(-1)));
    EXPECT_EQ("-9223372036854775808", FormatInt("", std::numeric_limits<int64_t>::min()));
    EXPECT_EQ("9223372036854775807", FormatInt("G", std::numeric_limits<int64_t>::max()));
    EXPECT_EQ("18446744073709551615", FormatInt("G", std::numeric_limits<uint64_t>::max()));
    EXPECT_EQ("1.8E+19", FormatInt("G1", std::numeric_limits<uint64_t>::max()));
    EXPECT_EQ("1.84467440737095516150E+019", FormatInt("E20", std::numeric_limits<uint64_t>::max()));
    EXPECT_EQ("FFFFFFFFFFFFFFFF", FormatInt("X", static_cast<int64_t>(-1)));
    EXPECT_EQ("0100000000", FormatInt("X", 1ull << 32));
    EXPECT_EQ("8000000000000000", FormatInt("X", std::numeric_limits<int64_t>::min()));
    EXPECT_EQ("-9.2E+018", FormatInt("E1", std::numeric_limits<int64_t>::min()));
}

TEST(IntFormatters, AppendsToTheTarget)
{
    core::string target("n=");
    core::FormatValueTo(target, "D3", 7);
    EXPECT_EQ("n=007", std::string(target.data(), target.size()));
}

TEST(IntFormatters, UnknownCode_IsReportedAndFormattedAsG)
{
    containertest::LoggedMessages log;
    EXPECT_EQ("1.2E+04", FormatInt("Q1", 12345));
    EXPECT_TRUE(log.Contains("Unknown format code Q"));
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ("Runtime/Core/Format/IntFormatters", log.Entries()[0].file);
    log.Clear();
    EXPECT_EQ("12345", FormatInt("Z", 12345));
    EXPECT_TRUE(log.Contains("Unknown format code Z"));
}
} // namespace
