/*
 * Checks that an actuator's list index and an action turn into the right request bytes, and that
 * the list texts stay in step with the codes. One table holds each expected request as literal
 * bytes, so a mistake in the code under test cannot repeat itself in the expectation. The
 * parameterized test runs once per table row; the plain tests cover indexes outside the list and
 * the order of the texts.
 */
#include "service/Actuators.h"

#include <gtest/gtest.h>

#include <ostream>

namespace ketrel
{
namespace
{

struct ActuatorCase {
    int item;
    ActuatorAction action;
    Bytes request;
};

std::ostream& operator<<(std::ostream& os, const ActuatorCase& c)
{
    // Indexed by the action's numeric value, so the order here must match the enum's; a further
    // action needs a name too, or the lookup runs past the array.
    static const char* const names[] = {"On", "Off", "Release"};
    return os << "item " << c.item << " " << names[static_cast<int>(c.action)];
}

using A = ActuatorAction;

// Every request of the eleven actuators, written out byte for byte.
const ActuatorCase kAllRequests[] = {
    {0, A::On, {0x30, 0x32, 0x07, 0xFF, 0x00}},  {0, A::Off, {0x30, 0x32, 0x07, 0x00, 0x00}},
    {0, A::Release, {0x30, 0x32, 0x00, 0x00}},   {1, A::On, {0x30, 0x32, 0x07, 0xFF, 0x01}},
    {1, A::Off, {0x30, 0x32, 0x07, 0x00, 0x01}}, {1, A::Release, {0x30, 0x32, 0x00, 0x01}},
    {2, A::On, {0x30, 0x32, 0x07, 0xFF, 0x02}},  {2, A::Off, {0x30, 0x32, 0x07, 0x00, 0x02}},
    {2, A::Release, {0x30, 0x32, 0x00, 0x02}},   {3, A::On, {0x30, 0x32, 0x07, 0xFF, 0x03}},
    {3, A::Off, {0x30, 0x32, 0x07, 0x00, 0x03}}, {3, A::Release, {0x30, 0x32, 0x00, 0x03}},
    {4, A::On, {0x30, 0x15, 0x07, 0xFF}},        {4, A::Off, {0x30, 0x15, 0x07, 0x00}},
    {4, A::Release, {0x30, 0x15, 0x00}},         {5, A::On, {0x30, 0x13, 0x07, 0xFF}},
    {5, A::Off, {0x30, 0x13, 0x07, 0x00}},       {5, A::Release, {0x30, 0x13, 0x00}},
    {6, A::On, {0x30, 0x14, 0x07, 0xFF}},        {6, A::Off, {0x30, 0x14, 0x07, 0x00}},
    {6, A::Release, {0x30, 0x14, 0x00}},         {7, A::On, {0x30, 0x12, 0x07, 0xFF}},
    {7, A::Off, {0x30, 0x12, 0x07, 0x00}},       {7, A::Release, {0x30, 0x12, 0x00}},
    {8, A::On, {0x30, 0x10, 0x07, 0xFF}},        {8, A::Off, {0x30, 0x10, 0x07, 0x00}},
    {8, A::Release, {0x30, 0x10, 0x00}},         {9, A::On, {0x30, 0x31, 0x07, 0xFF}},
    {9, A::Off, {0x30, 0x31, 0x07, 0x00}},       {9, A::Release, {0x30, 0x31, 0x00}},
    {10, A::On, {0x30, 0x37, 0x07, 0xFF}},       {10, A::Off, {0x30, 0x37, 0x07, 0x00}},
    {10, A::Release, {0x30, 0x37, 0x00}},
};
// 11 items times 3 actions: a dropped row stops the build, though a row entered twice in place of
// another would still pass.
static_assert(std::size(kAllRequests) == 33);

class ActuatorRequestTest : public ::testing::TestWithParam<ActuatorCase>
{
};

TEST_P(ActuatorRequestTest, BuildsTheExactBytes)
{
    const auto& c = GetParam();
    const auto request = actuatorRequest(c.item, c.action);
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(*request, c.request);
}

INSTANTIATE_TEST_SUITE_P(AllActuators, ActuatorRequestTest, ::testing::ValuesIn(kAllRequests));

TEST(ActuatorRequest, NoItemSelectedOrBeyondTheListSendsNothing)
{
    // Valid indexes run from 0 to 10, so -1 and 11 are the nearest misses on either side.
    for (int item : {-1, -2, 11, 1000})
        for (auto action : {A::On, A::Off, A::Release})
            EXPECT_FALSE(actuatorRequest(item, action).has_value()) << "item " << item;
}

TEST(ActuatorRequest, ListTextsMatchTheCodes)
{
    const auto texts = actuatorItemTexts();
    // Has to hold before front(), at() and back() are used. The three texts then pin the start, an
    // inner entry and the end, so an inserted or shifted text shows up.
    ASSERT_EQ(texts.size(), static_cast<qsizetype>(ActuatorCodes.size()));
    EXPECT_EQ(texts.front(), QStringLiteral("Форсунка 1"));
    EXPECT_EQ(texts.at(7), QStringLiteral("Рл. бензонасоса"));
    EXPECT_EQ(texts.back(), QStringLiteral("Работа по ЛЗ(Е2)"));
}

} // namespace
} // namespace ketrel
