// Listing the most codes a response can announce against the largest file the reader takes,
// next to the bare cost of scanning those bytes as often.
#include "diagnostics/TroubleCodes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

using namespace ketrel;

namespace
{

// Builds entries of 36 bytes, five for the code and 31 for the text, with codes counting up from
// P0000. The loop may overshoot the capacity, and the resize cuts the last entry so that the size
// is exact.
Bytes makeFile()
{
    Bytes file;
    const char* const text = " - \xCD\xE5\xE8\xF1\xEF\xF0\xE0\xE2\xED\xEE\xF1\xF2\xFC \xF6\xE5\xEF\xE8 "
                             "\xE4\xE0\xF2\xF7\xE8\xEA\xE0\r\n";
    for (unsigned code = 0; file.size() < kTroubleCodeFileCapacity; ++code) {
        char entry[64];
        std::snprintf(entry, sizeof entry, "P%04X%s", code & 0xFFFF, text);
        file.insert(file.end(), entry, entry + std::strlen(entry));
    }
    file.resize(kTroubleCodeFileCapacity);
    return file;
}

Bytes makeResponse()
{
    // Codes spread over the file and beyond it, so some are found and some are unknown.
    Bytes response{0x58, 0xFF};
    // The 255 codes, as many as the 0xFF above, run from 0 in steps of 13 up to 254 * 13 = 3302,
    // which goes in high byte first as 0x0C 0xE6.
    for (unsigned i = 0; i < 255; ++i) {
        const unsigned code = i * 13;
        response.push_back(std::uint8_t(code >> 8));
        response.push_back(std::uint8_t(code));
        response.push_back(0x00);
    }
    return response;
}

// Keeps the shortest of five rounds, since interruptions by the system can only lengthen one.
template <typename F> double bestMilliseconds(F&& run)
{
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace

int main()
{
    const Bytes file = makeFile();
    const Bytes response = makeResponse();

    int lines = 0;
    const double listing = bestMilliseconds(
        [&] { lines = int(troubleCodeLines(response, TroubleCodeVariant::ObdFull, file).lines.size()); });

    // The volatile store keeps the compiler from dropping the scan as work without a result.
    volatile unsigned sink = 0;
    const double scan = bestMilliseconds([&] {
        unsigned sum = 0;
        for (int pass = 0; pass < 255; ++pass) {
            for (std::uint8_t b : file)
                sum += b == std::uint8_t('0' + pass % 10);
        }
        sink = sum;
    });

    std::printf("listing 255 codes, %zu-byte file: %.2f ms (%d lines)\n", file.size(), listing, lines);
    std::printf("plain scan, 255 passes over the same bytes: %.2f ms\n", scan);
    // A scan too short for the clock to measure prints 0.00 instead of dividing by zero.
    std::printf("ratio: %.2f\n", scan > 0 ? listing / scan : 0.0);
    return sink == 0xFFFFFFFFu ? 1 : 0;
}
