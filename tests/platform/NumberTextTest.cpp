/*
 * Checks how doubles become text and text becomes doubles with a given decimal separator, and the
 * rounding helpers beside them. Tables of cases drive the formatting, rounding and parsing tests.
 * Single tests cover exact powers of ten, the trip from number to text and back, and the separator
 * taken from the system's regional settings.
 */
#include "platform/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>

namespace ketrel
{
namespace
{

struct TextCase {
    double value;
    char separator;
    const char* text;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.value << " '" << c.separator << "' -> " << c.text;
}

class NumberTextCases : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(NumberTextCases, GeneralFormat)
{
    const TextCase c = GetParam();
    EXPECT_EQ(numberText(c.value, QChar(c.separator)), QString::fromUtf8(c.text));
}

// The cases mark the edges of the format. Fifteen significant digits are kept, so 2/3 ends in 7.
// Plain notation reaches from 0.00001 to 999999999999999, while 0.000001 and 1e15 already take an
// exponent, written without a plus sign or leading zeros. Negative zero loses its sign.
INSTANTIATE_TEST_SUITE_P(
    Values, NumberTextCases,
    ::testing::Values(TextCase{88, ',', "88"}, TextCase{87.8, ',', "87,8"}, TextCase{87.8, '.', "87.8"},
                      TextCase{0.1, ',', "0,1"}, TextCase{0, ',', "0"}, TextCase{-0.0, ',', "0"},
                      TextCase{-40, ',', "-40"}, TextCase{-0.25, ',', "-0,25"},
                      TextCase{1000000, ',', "1000000"}, TextCase{1.0 / 3.0, ',', "0,333333333333333"},
                      TextCase{2.0 / 3.0, ',', "0,666666666666667"},
                      // The value one rounding step leaves: 878 * 0.1 is 87.80000000000001.
                      TextCase{878 * 0.1, ',', "87,8"}, TextCase{87.84375, ',', "87,84375"},
                      TextCase{0.00001, ',', "0,00001"}, TextCase{0.000012, ',', "0,000012"},
                      TextCase{0.000001, ',', "1E-6"}, TextCase{1.5e-7, ',', "1,5E-7"},
                      TextCase{-2.5e-10, '.', "-2.5E-10"}, TextCase{999999999999999, ',', "999999999999999"},
                      TextCase{1e15, ',', "1E15"}, TextCase{123456789012345678.0, ',', "1,23456789012346E17"},
                      // Rounding to 15 digits carries into the next power of ten.
                      TextCase{9999999999999999.0, ',', "1E16"},
                      TextCase{0.0000099999999999999999, ',', "0,00001"},
                      TextCase{std::numeric_limits<double>::infinity(), ',', "INF"},
                      TextCase{-std::numeric_limits<double>::infinity(), ',', "-INF"},
                      TextCase{std::numeric_limits<double>::quiet_NaN(), ',', "NAN"}));

struct RoundCase {
    double value;
    // May be negative, which rounds to the left of the decimal point.
    int decimals;
    const char* text;
};

void PrintTo(const RoundCase& c, std::ostream* os)
{
    *os << c.value << " to " << c.decimals << " -> " << c.text;
}

class RoundingCases : public ::testing::TestWithParam<RoundCase>
{
};

// Comparing the text instead of the double lets each case state a plain decimal result, whatever
// binary residue the scaling leaves.
TEST_P(RoundingCases, HalvesGoToEven)
{
    const RoundCase c = GetParam();
    EXPECT_EQ(numberText(roundToDecimals(c.value, c.decimals), QChar(',')), QString::fromUtf8(c.text));
}

// 2.5 goes down to 2 and 3.5 up to 4, as both results are even. 0.125 is exact in binary, so two
// decimals meet a true tie and give 0,12. With -1 decimals 1234.5 is rounded as 123.45 tens,
// giving 1230. The extreme int values ask for powers of ten far outside a double's range and must
// end as NAN.
INSTANTIATE_TEST_SUITE_P(Values, RoundingCases,
                         ::testing::Values(RoundCase{2.5, 0, "2"}, RoundCase{3.5, 0, "4"},
                                           RoundCase{-2.5, 0, "-2"}, RoundCase{-3.5, 0, "-4"},
                                           RoundCase{2.4999, 0, "2"}, RoundCase{2.5001, 0, "3"},
                                           RoundCase{87.84375, 1, "87,8"}, RoundCase{0.125, 2, "0,12"},
                                           RoundCase{1234.5, -1, "1230"}, RoundCase{400, 0, "400"},
                                           RoundCase{2.5, std::numeric_limits<int>::min(), "NAN"},
                                           RoundCase{2.5, std::numeric_limits<int>::max(), "NAN"}));

// The literals are the doubles nearest each power; some C runtimes' pow() is an ulp off below 1,
// and then 2 × 0.05 is no longer 0.1.
TEST(PowerOfTen, IsTheNearestDouble)
{
    // Entry n + 22 holds the power n, so 1e-22 is at index 0 and 1e0 at index 22.
    const double expected[] = {1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14,
                               1e-13, 1e-12, 1e-11, 1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,
                               1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,   1e4,
                               1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,
                               1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22};
    for (int n = -22; n <= 22; ++n)
        EXPECT_EQ(powerOfTen(n), expected[n + 22]) << n;
    // EXPECT_EQ allows no tolerance. Adding 1e-17 moves 0.1 to the next double up, and rounding to
    // two decimals must bring back exactly the literal 0.1.
    EXPECT_EQ(roundToDecimals(0.1 + 1e-17, 2), 0.1);
    EXPECT_EQ(2 * 5 * powerOfTen(-2), 0.1);
}

TEST(RoundHalfEven, LeavesLargeAndNonFiniteValuesAlone)
{
    // This is 2^52 + 1; from 2^52 on doubles have no fraction. Rounding by adding 0.5 would fall
    // between two doubles and end at ...498.
    EXPECT_EQ(roundHalfEven(4503599627370497.0), 4503599627370497.0);
    // The even neighbour of -0.5 is zero; the comparison also accepts -0.0, so the sign is left
    // open.
    EXPECT_EQ(roundHalfEven(-0.5), 0.0);
    EXPECT_TRUE(std::isinf(roundHalfEven(std::numeric_limits<double>::infinity())));
}

struct ParseCase {
    const char* text;
    char separator;
    double value;
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << '"' << c.text << "\" '" << c.separator << "'";
}

class TextToNumberCases : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(TextToNumberCases, Reads)
{
    const ParseCase c = GetParam();
    EXPECT_DOUBLE_EQ(textToNumber(QString::fromUtf8(c.text), QChar(c.separator)), c.value);
}

// Outer spaces and tabs, a leading plus and either case of the exponent letter are accepted, and
// digits may be missing on one side of the separator.
INSTANTIATE_TEST_SUITE_P(Values, TextToNumberCases,
                         ::testing::Values(ParseCase{"12,5", ',', 12.5}, ParseCase{"12.5", '.', 12.5},
                                           ParseCase{"88", ',', 88}, ParseCase{"  -40 ", ',', -40},
                                           ParseCase{"+3", ',', 3}, ParseCase{"5,", ',', 5},
                                           ParseCase{",5", ',', 0.5}, ParseCase{"1,5E-7", ',', 1.5e-7},
                                           ParseCase{"1e15", ',', 1e15}, ParseCase{"2E+3", ',', 2000},
                                           ParseCase{"\t0,1\t", ',', 0.1}));

class TextToNumberErrors : public ::testing::TestWithParam<const char*>
{
};

TEST_P(TextToNumberErrors, ThrowsWithTheTextGiven)
{
    const QString text = QString::fromUtf8(GetParam());
    try {
        textToNumber(text, QChar(','));
        FAIL() << "accepted " << GetParam();
    } catch (const ConvertError& e) {
        // The message must quote the input unchanged, spaces included. fromStdString reads UTF-8,
        // so the Cyrillic case compares correctly too.
        EXPECT_EQ(QString::fromStdString(e.what()),
                  QStringLiteral("'%1' is not a valid floating point value").arg(text));
    }
}

// "12.5" fails because the separator here is a comma, "," because it has no digit on either side,
// and "1e999" because it overflows a double. "0x10" and "12,5abc" show that a valid beginning is
// not enough.
INSTANTIATE_TEST_SUITE_P(Values, TextToNumberErrors,
                         ::testing::Values("abc", "", "  ", "12.5", "1,2,3", "-", ",", "1E", "1E+", "1 2",
                                           "0x10", "12,5abc", "--1", "1e999", "инф"));

TEST(TextToNumber, ErrorTextForAbc)
{
    try {
        textToNumber(QStringLiteral("abc"), QChar(','));
        FAIL();
    } catch (const std::runtime_error& e) {
        // Caught as std::runtime_error, so a handler for that base type sees the same text.
        EXPECT_STREQ(e.what(), "'abc' is not a valid floating point value");
    }
}

TEST(TextToNumber, ReadsBackWhatNumberTextWrote)
{
    // The texts are compared, not the doubles, since fifteen digits can lose the last bits: 0.1 +
    // 0.2 is written as 0,3 and read back as a slightly different double, which is again written
    // as 0,3.
    for (double x : {87.8, -0.000123, 1.5e-7, 123456789012345.0, 4.9e-300, 0.1 + 0.2}) {
        const QString text = numberText(x, QChar(','));
        EXPECT_EQ(numberText(textToNumber(text, QChar(',')), QChar(',')), text);
    }
}

// Run by ctest with a regional setting in the environment; skipped otherwise.
TEST(SystemLocale, SeparatorFollowsRegionalSettings)
{
    const char* expected = std::getenv("KETREL_EXPECT_DECIMAL_SEPARATOR");
    if (!expected || !*expected)
        GTEST_SKIP() << "no regional setting given";
    EXPECT_EQ(localeDecimalSeparator(), QChar(expected[0]));
    const QChar separator(expected[0]);
    // With no separator argument both functions must use the regional one.
    EXPECT_EQ(numberText(87.8), QStringLiteral("87") + separator + u'8');
    EXPECT_DOUBLE_EQ(textToNumber(QStringLiteral("12") + separator + u'5'), 12.5);
}

} // namespace
} // namespace ketrel
