/*
 * Times the two costs of live data: loading a parameter file and turning one ECU response into
 * value texts. Both benchmarks start from the same generated thousand-entry file; the first
 * unscrambles and parses it on every iteration, the second parses it once beforehand and then
 * measures decoding alone.
 */
#include "livedata/Decoding.h"
#include "livedata/ParameterFile.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace ketrel;

namespace
{

Bytes thousandEntries()
{
    std::string s;
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i);
        // Every third entry is a bit, 334 of the 1000; among the others an odd number adds "-" to
        // the position, so entry 1 reads "2-".
        if (i % 3 == 0)
            s += "!BIT" + n + "\r\nBit parameter " + n + "\r\n" + std::to_string(1 + i % 36) + ".4\r\n\r\n";
        else
            s += "@VAL" + n + "\r\nScaled parameter " + n + "\r\n" + std::to_string(1 + i % 28) +
                 (i % 2 ? "-" : "") + "\r\n-40\r\n215\r\n1\r\n1\r\n\r\n";
    }
    return scrambleParameterFile(Bytes(s.begin(), s.end()));
}

void LoadThousandEntryFile(benchmark::State& state)
{
    const Bytes file = thousandEntries();
    for (auto _ : state) {
        ParameterFileParse parse = parseParameterFile(unscrambleParameterFile(file));
        benchmark::DoNotOptimize(parse);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(file.size()));
}
BENCHMARK(LoadThousandEntryFile);

void DecodeRecord(benchmark::State& state)
{
    const ParameterTable table = parseParameterFile(unscrambleParameterFile(thousandEntries())).table;
    Bytes response{0x61, 0xF0};
    // The cast wraps at 256: i = 7 gives 259, stored as 3.
    for (int i = 0; i < 29; ++i)
        response.push_back(static_cast<std::uint8_t>(i * 37));
    ParamValueTexts values;
    for (auto _ : state) {
        decodeRecord(table, 1, recordDataOf(response), QLatin1Char(','), values);
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(DecodeRecord);

} // namespace

BENCHMARK_MAIN();
