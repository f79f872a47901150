/*
 * Tests the adjustment helpers from item lookup to request bytes, and the way back from a
 * displayed value text to a position. A position is scaled to one byte, which the adjustment
 * request carries last; the return-control request carries no value. The parameterized suites
 * concentrate on rounding, wrapping and clamping, where a small change in the arithmetic would
 * alter what is sent. The last tests check that a stream flag is held off during a scope and
 * restored however the scope ends.
 */
#include "service/Adjustment.h"

#include "platform/NumberText.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <stdexcept>
#include <string>

namespace ketrel
{
namespace
{

TEST(AdjustItem, EntriesAndCodesPerItem)
{
    // Index, entry and code follow no common order, so each item is spelled out: index 3, for
    // example, has entry 3 but code 0x23.
    const struct {
        int index;
        int entry;
        std::uint8_t code;
    } items[] = {{0, 23, 0x19}, {1, 22, 0x11}, {2, 24, 0x16}, {3, 3, 0x23}};
    for (const auto& it : items) {
        const auto item = adjustItem(it.index);
        ASSERT_TRUE(item.has_value()) << it.index;
        EXPECT_EQ(item->entry, it.entry);
        EXPECT_EQ(item->code, it.code);
    }
    EXPECT_EQ(adjustItemTexts().size(), static_cast<qsizetype>(AdjustEntries.size()));
    EXPECT_EQ(adjustItemTexts().at(2), QStringLiteral("Регулятор ХХ положение"));
}

TEST(AdjustItem, NoItemSelectedHasNoEntry)
{
    // Indexes 0 to 3 exist; 4 is the first beyond them, and the two extremes catch index
    // arithmetic that would overflow.
    for (int index : {-1, 4, INT_MIN, INT_MAX})
        EXPECT_FALSE(adjustItem(index).has_value()) << index;
}

struct ValueByteCase {
    int position;
    std::int32_t min;
    std::int32_t max;
    std::uint8_t value;
};

class ValueByteTest : public ::testing::TestWithParam<ValueByteCase>
{
};

TEST_P(ValueByteTest, ScalesRoundsAndKeepsTheLowByte)
{
    const auto& c = GetParam();
    // The expected bytes follow position * 255 / (max - min), rounded half to even, then cut to
    // the low 8 bits. For 200 in 100..200 that is 510, or 0x1FE, which leaves 0xFE; for -19 in
    // -20..20 it is -121, which leaves 0x87.
    const auto value = adjustmentValueByte(c.position, c.min, c.max);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, c.value) << c.position << " in " << c.min << ".." << c.max;
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ValueByteTest,
    ::testing::Values(ValueByteCase{50, 0, 100, 0x80}, // 127.5: the even neighbour
                      ValueByteCase{100, 0, 100, 0xFF}, ValueByteCase{0, 0, 100, 0x00},
                      ValueByteCase{51, 0, 100, 0x82},    // 130.05
                      ValueByteCase{200, 100, 200, 0xFE}, // 510: not reduced by the minimum
                      ValueByteCase{100, 100, 200, 0xFF}, ValueByteCase{-20, -20, 20, 0x80}, // -128
                      ValueByteCase{20, -20, 20, 0x80},                                      // 128
                      ValueByteCase{-19, -20, 20, 0x87}, // -121.125 -> -121
                      ValueByteCase{1, 0, 510, 0x00},    // exactly 0.5: to the even 0
                      ValueByteCase{3, 0, 510, 0x02},    // exactly 1.5: to the even 2
                      ValueByteCase{-1, 0, 510, 0x00},   // exactly -0.5: to the even 0
                      // max - min beyond 32 bits, and a product beyond 32 bits
                      ValueByteCase{INT_MAX, INT_MIN, INT_MAX, 0x7F}, // 127.49999997
                      ValueByteCase{INT_MAX, 0, 1, 0x01})); // 2147483647 * 255 = ...01 in the low byte

TEST(ValueByte, SinglePositionRangeHasNoByte)
{
    // With min equal to max the scale would divide by zero, so the result is empty, and the
    // request built from it is empty as well.
    EXPECT_FALSE(adjustmentValueByte(7, 7, 7).has_value());
    EXPECT_FALSE(adjustmentRequest(0x16, 7, 7, 7).has_value());
}

TEST(AdjustmentRequests, Bytes)
{
    // The last byte is the scaled value: 50 in 0..100 gives 127.5, which rounds to 128, or 0x80.
    EXPECT_EQ(adjustmentRequest(0x16, 50, 0, 100), (Bytes{0x30, 0x16, 0x07, 0x80}));
    EXPECT_EQ(adjustmentRequest(0x16, 0, 0, 100), (Bytes{0x30, 0x16, 0x07, 0x00}));
    EXPECT_EQ(returnControlRequest(AdjustCodes[0]), (Bytes{0x30, 0x19, 0x00}));
    EXPECT_EQ(returnControlRequest(AdjustCodes[3]), (Bytes{0x30, 0x23, 0x00}));
    EXPECT_EQ(kReadRecord1Request, (Bytes{0x21, 0xF0}));
}

TEST(TakeOverRead, OnlyWhenRecord1IsNotPolledAndTheLinkIsIdle)
{
    EXPECT_TRUE(takeOverReadsRecord(false, true));
    EXPECT_FALSE(takeOverReadsRecord(true, true));
    EXPECT_FALSE(takeOverReadsRecord(false, false));
    EXPECT_FALSE(takeOverReadsRecord(true, false));
}

struct PositionCase {
    // Also becomes the test's name suffix, so it must be unique and hold only letters and digits.
    const char* name;
    const char* text;
    // Given per case, so comma and point texts are both covered in one run.
    QChar separator;
    int min;
    int max;
    int position;
};

// A failing case reads as its name, not as the bytes of the struct.
void PrintTo(const PositionCase& c, std::ostream* os)
{
    *os << c.name << " (\"" << c.text << "\" in " << c.min << ".." << c.max << ")";
}

class PositionTest : public ::testing::TestWithParam<PositionCase>
{
};

TEST_P(PositionTest, FromValueText)
{
    const auto& c = GetParam();
    // Rounds half to even and keeps the result within the limits: "-7,5" gives -8, "12,5" gives
    // 12. 1E300 fits no int, so the limits have to be applied before the conversion. With the
    // inverted range 60..40 the lower limit wins and 55 becomes 60, which std::clamp would not
    // guarantee, as it requires min <= max.
    EXPECT_EQ(positionFromValueText(QString::fromUtf8(c.text), c.separator, c.min, c.max), c.position);
}

INSTANTIATE_TEST_SUITE_P(Texts, PositionTest,
                         ::testing::Values(PositionCase{"CommaBelowHalf", "12,4", u',', 0, 100, 12},
                                           PositionCase{"CommaHalfToEvenDown", "12,5", u',', 0, 100, 12},
                                           PositionCase{"CommaHalfToEvenUp", "13,5", u',', 0, 100, 14},
                                           PositionCase{"PointSeparator", "13.5", u'.', 0, 100, 14},
                                           PositionCase{"NegativeInRange", "-7,5", u',', -20, 20, -8},
                                           PositionCase{"ClampedAtMax", "130", u',', 0, 100, 100},
                                           PositionCase{"ClampedAtMin", "-5", u',', 0, 100, 0},
                                           PositionCase{"HalfAboveMaxClamped", "100,5", u',', 0, 100, 100},
                                           PositionCase{"FarBeyondInt", "1E300", u',', 0, 100, 100},
                                           PositionCase{"FarBelowInt", "-1E300", u',', -20, 20, -20},
                                           PositionCase{"SinglePositionRange", "55", u',', 40, 40, 40},
                                           PositionCase{"InvertedRange", "55", u',', 60, 40, 60}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PositionFromValueText, NotANumberThrowsTheConversionError)
{
    // Empty before the stream decoded the entry; "да" for a bit parameter; a point under a comma locale.
    for (const QString& text : {QString(), QStringLiteral("да"), QStringLiteral("12.4")}) {
        try {
            positionFromValueText(text, u',', 0, 100);
            // Reached only if nothing was thrown. Unlike FAIL(), it lets the loop go on to the
            // remaining texts.
            ADD_FAILURE() << "no error for '" << text.toStdString() << "'";
        } catch (const ConvertError& e) {
            // The message quotes the text unchanged, so the empty entry yields a pair of quotes
            // with nothing between them.
            EXPECT_EQ(std::string(e.what()),
                      "'" + text.toStdString() + "' is not a valid floating point value");
        }
    }
}

TEST(StreamPause, HoldsStreamOffAndGivesBackThePreviousValue)
{
    // Both starting values are needed: a pause that simply switched the stream on at its end would
    // pass with true alone.
    for (bool before : {false, true}) {
        std::atomic<bool> streamOn{before};
        {
            // The inner scope ends the pause before the flag is checked again.
            StreamPause pause(streamOn);
            EXPECT_FALSE(streamOn.load());
        }
        EXPECT_EQ(streamOn.load(), before) << "before: " << before;
    }
}

TEST(StreamPause, GivesBackTheValueWhenTheExchangeThrows)
{
    std::atomic<bool> streamOn{true};
    try {
        // Declared inside the try block, so unwinding destroys it before the handler is entered,
        // and the flag is already restored at the final check.
        StreamPause pause(streamOn);
        throw std::runtime_error("exchange aborted");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(streamOn.load());
}

} // namespace
} // namespace ketrel
