/*
 * Feeds raw answers to parseResponse and passes the resulting kind to keepsLink, so each row ties
 * the bytes to their meaning and to the decision about the link. Positive and Negative keep the
 * link; Other and Empty do not.
 */
#include "link/KwpServices.h"

#include <gtest/gtest.h>

#include <string>

namespace ketrel::kwp
{
namespace
{

using K = Response::Kind;

struct AnswerCase {
    const char* name;
    Bytes answer;
    std::uint8_t service; // of the request
    K kind;
    // Given as the request's identifier: 0x61 - 0x40 = 0x21 for a positive answer, the second byte
    // for a refusal, and 0 when there is none.
    std::uint8_t answeredService;
    // Third byte of a refusal; 0 if it is missing or the answer is no refusal.
    std::uint8_t code;
    // Bytes after the first one of a positive answer. Other kinds leave it empty, even when more
    // bytes came.
    Bytes data;
    bool keepsLink;
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class ResponseTest : public testing::TestWithParam<AnswerCase>
{
};

TEST_P(ResponseTest, ParsedOnceAndJudgedByOneRule)
{
    const AnswerCase& c = GetParam();
    const Response r = parseResponse(c.answer, c.service);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.service, c.answeredService);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.data, c.data);
    EXPECT_EQ(keepsLink(r.kind), c.keepsLink);
}

// Shortened refusals still count as Negative, with the absent fields at 0, so a truncated 0x7F
// does not drop the link.
INSTANTIATE_TEST_SUITE_P(
    Answers, ResponseTest,
    testing::Values(
        AnswerCase{"Positive",
                   {0x61, 0xF0, 0x12},
                   kReadDataByLocalIdentifier,
                   K::Positive,
                   0x21,
                   0,
                   {0xF0, 0x12},
                   true},
        AnswerCase{"PositiveWithoutData", {0x7E}, kTesterPresent, K::Positive, 0x3E, 0, {}, true},
        AnswerCase{"StartCommunication",
                   {0xC1, 0x6B, 0x8F},
                   kStartCommunication,
                   K::Positive,
                   0x81,
                   0,
                   {0x6B, 0x8F},
                   true},
        AnswerCase{"Refused", {0x7F, 0x11, 0x12}, kEcuReset, K::Negative, 0x11, 0x12, {}, true},
        // A refusal of another service is still an answer: the ECU is in session.
        AnswerCase{"RefusedOtherService", {0x7F, 0x21, 0x31}, kEcuReset, K::Negative, 0x21, 0x31, {}, true},
        AnswerCase{"RefusalCutShort", {0x7F}, kTesterPresent, K::Negative, 0, 0, {}, true},
        AnswerCase{"RefusalWithoutCode", {0x7F, 0x3E}, kTesterPresent, K::Negative, 0x3E, 0, {}, true},
        AnswerCase{"OtherServicesAnswer", {0x70, 0x2C, 0x07}, kEcuReset, K::Other, 0, 0, {}, false},
        // The request's own identifier is no positive answer.
        AnswerCase{"EchoOfTheRequest", {0x3E}, kTesterPresent, K::Other, 0, 0, {}, false},
        AnswerCase{"Nothing", {}, kTesterPresent, K::Empty, 0, 0, {}, false}),
    [](const testing::TestParamInfo<AnswerCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace ketrel::kwp
