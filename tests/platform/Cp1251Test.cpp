/*
 * Checks the conversion between single bytes and Unicode text in both directions. One test sends
 * the 256 byte values through decoding and back, and a parameterised suite pins single pairs. The
 * rest cover characters that have no byte and decoding from a pointer and a length.
 */
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>

namespace ketrel
{
namespace
{

TEST(Cp1251, EveryByteSurvivesTheRoundTrip)
{
    Bytes all(256);
    for (std::size_t b = 0; b < all.size(); ++b)
        all[b] = static_cast<std::uint8_t>(b);
    const QString text = cp1251ToUnicode(all);
    ASSERT_EQ(text.size(), 256);
    // A set of 256 shows that no two bytes decode to the same character, without which the way
    // back could not be exact.
    std::set<char16_t> distinct;
    for (QChar ch : text)
        distinct.insert(ch.unicode());
    EXPECT_EQ(distinct.size(), 256u);
    EXPECT_EQ(unicodeToCp1251(text), all);
}

struct KnownChar {
    std::uint8_t byte;
    char16_t unicode;
};

// GoogleTest calls this to describe a failing case; the int casts print codes where a raw uint8_t
// would come out as a character.
void PrintTo(const KnownChar& c, std::ostream* os)
{
    *os << std::hex << "0x" << int(c.byte) << " U+" << int(c.unicode);
}

class Cp1251Known : public ::testing::TestWithParam<KnownChar>
{
};

TEST_P(Cp1251Known, MapsBothWays)
{
    const KnownChar c = GetParam();
    EXPECT_EQ(cp1251ToUnicode(c.byte), QChar(c.unicode));
    EXPECT_EQ(unicodeToCp1251(QChar(c.unicode)), c.byte);
}

INSTANTIATE_TEST_SUITE_P(Letters, Cp1251Known,
                         ::testing::Values(KnownChar{0xC0, u'А'}, KnownChar{0xFF, u'я'},
                                           KnownChar{0xA8, u'Ё'}, KnownChar{0xB8, u'ё'},
                                           KnownChar{0xB9, u'№'}, KnownChar{0x88, u'€'},
                                           KnownChar{0x96, u'–'}, KnownChar{0xA0, u'\u00A0'},
                                           KnownChar{0x98, u'\u0098'}, KnownChar{0x41, u'A'},
                                           KnownChar{0x00, u'\0'}));

TEST(Cp1251, CharactersOutsideTheCodePageBecomeOneQuestionMarkEach)
{
    // The emoji is a surrogate pair, two QChars, yet must give a single '?': eight UTF-16 units
    // become seven bytes.
    const QString text = QStringLiteral("Ок ä中") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("!");
    EXPECT_EQ(unicodeToCp1251(text), (Bytes{0xCE, 0xEA, ' ', '?', '?', '?', '!'}));
    EXPECT_FALSE(isCp1251Char(QChar(u'ä')));
    EXPECT_TRUE(isCp1251Char(QChar(u'ї')));
}

TEST(Cp1251, DecodesAByteRange)
{
    // The 0x01 and 0x02 around the letters would show in the text if the range began or ended a
    // byte off.
    const Bytes record{0x01, 0xCA, 0xE0, 0xEB, 0x02};
    EXPECT_EQ(cp1251ToUnicode(record.data() + 1, 3), QStringLiteral("Кал"));
    EXPECT_EQ(cp1251ToUnicode(nullptr, 5), QString());
}

} // namespace
} // namespace ketrel
