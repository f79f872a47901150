/*
 * Sorts an answer into one of four kinds by its first byte and copies out the payload or the
 * refusal's details.
 */
#include "link/KwpServices.h"

namespace ketrel::kwp
{

Response parseResponse(const Bytes& answer, std::uint8_t service)
{
    Response r;
    if (answer.empty())
        return r;
    if (answer.front() == kNegativeResponse) {
        r.kind = Response::Kind::Negative;
        // A refusal cut short is still Negative, with the missing bytes left at 0.
        if (answer.size() > 1)
            r.service = answer[1];
        if (answer.size() > 2)
            r.code = answer[2];
        return r;
    }
    if (answer.front() == positiveResponse(service)) {
        r.kind = Response::Kind::Positive;
        r.service = service;
        r.data.assign(answer.begin() + 1, answer.end());
        return r;
    }
    r.kind = Response::Kind::Other;
    return r;
}

} // namespace ketrel::kwp
