/*
 * Checks that runGuarded turns whatever an action throws into a false result and passes its text
 * to the reporter set by setErrorReporter. The fixture installs a reporter that collects the
 * texts, so each test can compare both the result and what was reported.
 */
#include "platform/ErrorGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ketrel
{
namespace
{

class ErrorGuardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setErrorReporter([this](const std::string& text) { reported.push_back(text); });
    }
    // The reporter captures this fixture, so it must be removed before the fixture is destroyed.
    void TearDown() override { setErrorReporter(nullptr); }

    std::vector<std::string> reported;
};

TEST_F(ErrorGuardTest, ReportsTheErrorTextAndGoesOn)
{
    bool after = false;
    EXPECT_FALSE(runGuarded([] { throw std::runtime_error("Unable to open com port"); }));
    EXPECT_TRUE(runGuarded([&] { after = true; }));
    EXPECT_TRUE(after);
    EXPECT_EQ(reported, std::vector<std::string>{"Unable to open com port"});
}

TEST_F(ErrorGuardTest, SilentAbortEndsTheActionWithoutAMessage)
{
    bool reachedEnd = false;
    EXPECT_FALSE(runGuarded([&] {
        throw SilentAbort();
        reachedEnd = true;
    }));
    EXPECT_FALSE(reachedEnd);
    EXPECT_TRUE(reported.empty());
}

TEST_F(ErrorGuardTest, ReportsSomethingForAnErrorThatIsNoException)
{
    // An int has no what(), so the test asks only for some text that is not empty.
    EXPECT_FALSE(runGuarded([] { throw 42; }));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_FALSE(reported[0].empty());
}

TEST_F(ErrorGuardTest, ToleratesAFailingReporterAndAnEmptyHandler)
{
    // This reporter throws while the first error is being handled; runGuarded must still return
    // false and let nothing out.
    setErrorReporter([](const std::string&) { throw std::logic_error("reporter broke"); });
    EXPECT_FALSE(runGuarded([] { throw std::runtime_error("first"); }));
    EXPECT_TRUE(runGuarded(std::function<void()>{}));
}

} // namespace
} // namespace ketrel
