#include "Runtime/Core/Format/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"

namespace
{
std::string Str(const core::string& s)
{
    return std::string(s.data(), s.size());
}

TEST(Format, Placeholders_TakeTheFormatSpecOfTheirArgument)
{
    EXPECT_EQ("47", Str(core::Format("{0}", 47)));
    EXPECT_EQ("2F", Str(core::Format("{0:X}", 47)));
    EXPECT_EQ("0001", Str(core::Format("{0:D4}", 1)));
    EXPECT_EQ("b a b", Str(core::Format("{1} {0} {1}", "a", "b")));
    EXPECT_EQ("x=1.50 y=-2 name=box c=Q", Str(core::Format("x={0:F2} y={1} name={2} c={3}", 1.5, -2, "box", 'Q')));
    EXPECT_EQ("no placeholders", Str(core::Format("no placeholders")));
    EXPECT_EQ("", Str(core::Format("")));
}

TEST(Format, Result_IsATemporaryString)
{
    core::string s = core::Format("{0}", 1);
    EXPECT_EQ(kMemTempAllocId, s.get_memory_label().identifier);
}

TEST(Format, DoubledBraces_AreLiteralBraces)
{
    EXPECT_EQ("{5}", Str(core::Format("{{{0}}}", 5)));
    EXPECT_EQ("{} {x}", Str(core::Format("{{}} {{x}}")));
}

TEST(Format, Alignment_PadsWithSpacesWithoutCutting)
{
    EXPECT_EQ("   47", Str(core::Format("{0,5}", 47)));
    EXPECT_EQ("47   |", Str(core::Format("{0,-5}|", 47)));
    EXPECT_EQ("123456", Str(core::Format("{0,5}", 123456)));
    EXPECT_EQ("[  002A]", Str(core::Format("[{0,6:X4}]", 42)));
    EXPECT_EQ("[ab  ]", Str(core::Format("[{0,-4}]", "ab")));
}

TEST(Format, Texts_AreAppendedByTheirSize)
{
    const char text[] = {'a', 'b', 'c', 'd'};
    core::string external = core::string::create_from_external(text, 2);
    const char array[8] = "xyz";
    core::string_ref ref(text + 1, 2);
    const char* nullText = nullptr;
    EXPECT_EQ("ab|xyz|bc|", Str(core::Format("{0}|{1}|{2}|{3}", external, array, ref, nullText)));
}

TEST(Format, FormatTo_AppendsToTheTarget)
{
    core::string target("count: ");
    core::FormatTo(target, "{0} of {1}", 3, 4u);
    EXPECT_EQ("count: 3 of 4", Str(target));
}

TEST(Format, NamedArguments_AreFoundByTheirExactName)
{
    const int count = 3;
    EXPECT_EQ("3 items, 3", Str(core::Format("{count} items, {0}", core::NamedArg("count", count))));
    EXPECT_EQ("a=1 b=2.5", Str(core::Format("a={a} b={b:F1}", core::NamedArg("a", 1), core::NamedArg("b", 2.5))));

    containertest::LoggedMessages log;
    EXPECT_EQ("{Count}", Str(core::Format("{Count}", core::NamedArg("count", count))));
    EXPECT_TRUE(log.Contains("Invalid format string parameter name 'Count'."));
}

struct ReportCase
{
    const char* format;
    const char* expected;
    const char* message;
};

class FormatReports : public testing::TestWithParam<ReportCase>
{
};

TEST_P(FormatReports, MalformedFormats_AreReportedAndKeptInTheText)
{
    const ReportCase& c = GetParam();
    containertest::LoggedMessages log;
    EXPECT_EQ(c.expected, Str(core::Format(c.format, 10, 20)));
    EXPECT_TRUE(log.Contains(c.message)) << c.format;
    for (const containertest::LoggedMessages::Entry& entry : log.Entries())
        EXPECT_EQ("Runtime/Core/Format/Format", entry.file) << c.format;
}

const ReportCase kReportCases[] = {
    {"{3}", "{3}", "Format string parameter index 3 is invalid. Only 2 arguments were passed in."},
    {"a{2:X}b", "a{2:X}b", "Format string parameter index 2 is invalid. Only 2 arguments were passed in."},
    {"{1a}", "20",
     "Format string parameter '1a' is invalid (It starts with a digit but contains non-digit characters)."},
    {"{abc}", "{abc}", "Invalid format string parameter name 'abc'."},
    {"end}", "end}", "Format string contains unexpected closing }"},
    {"end{1", "end{1", "Format string contains unmatched opening {"},
    {"{0}{", "10{", "Format string contains unmatched opening {"},
    {"{0{1}", "10", "Format string parameter expression contains forbidden nested {"},
};
INSTANTIATE_TEST_SUITE_P(Table, FormatReports, testing::ValuesIn(kReportCases));

TEST(Format, NamedArgumentNames_AreChecked)
{
    const int value = 1;
    containertest::LoggedMessages log;
    core::Format("{0}", core::NamedArg(nullptr, value));
    EXPECT_TRUE(log.Contains("Named parameter name can not be NULL."));
    core::Format("{0}", core::NamedArg("", value));
    EXPECT_TRUE(log.Contains("Named parameter name can not be empty."));
    EXPECT_EQ("1", Str(core::Format("{0}", core::NamedArg("9lives", value))));
    EXPECT_TRUE(log.Contains("Named parameter name can not start with a digit."));
}

TEST(Format, ArgumentList_ReportsTypesAndValues)
{
    const int16_t small = 5;
    const double real = 2.0;
    const core::FormatArgStore<int16_t, double, core::NamedFormatArg> store(small, real, core::NamedArg("t", "x"));
    const core::FormatArgs args = store.Get();
    EXPECT_EQ(3, args.Count());
    EXPECT_TRUE(args.ContainsNamedArguments());
    EXPECT_EQ(core::kFormatArgSInt16, args.GetType(0));
    EXPECT_EQ(core::kFormatArgDouble, args.GetType(1));
    EXPECT_EQ(core::kFormatArgText, args.GetType(2));
    EXPECT_EQ(&small, args.GetValue(0));
    EXPECT_EQ(nullptr, args.GetNamedArgument(1));
    ASSERT_NE(nullptr, args.GetNamedArgument(2));
    EXPECT_STREQ("t", args.GetNamedArgument(2)->name);
}

// A type of another namespace brings its formatter along.
} // namespace

namespace formattest
{
struct Point
{
    int x;
    int y;
};

void FormatValueTo(core::string& target, core::string_ref formatSpec, const Point& p)
{
    target.push_back('(');
    core::FormatValueTo(target, formatSpec, p.x);
    target.push_back(',');
    core::FormatValueTo(target, formatSpec, p.y);
    target.push_back(')');
}

TEST(Format, OtherTypes_UseTheirOwnFormatter)
{
    const Point p{10, 255};
    core::string s = core::Format("{0:X} {0}", p);
    EXPECT_EQ("(0A,FF) (10,255)", std::string(s.data(), s.size()));
}
} // namespace formattest

namespace
{
TEST(FormatTemp, FormatsPrintfStyleIntoATemporaryString)
{
    core::string s = FormatTemp("%s-%d", "a", 7);
    EXPECT_EQ("a-7", Str(s));
    EXPECT_EQ(kMemTempAllocId, s.get_memory_label().identifier);
}

TEST(FormatTemp, EmptyResult_IsAnEmptyStringLabelledString)
{
    core::string s = FormatTemp("%s", "");
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(kMemStringId, s.get_memory_label().identifier);
}

TEST(FormatTemp, LongText_IsCutAt10240Characters)
{
    std::string longText(20000, 'y');
    core::string s = FormatTemp("%s", longText.c_str());
    EXPECT_EQ(10240u, s.size());
}
} // namespace
