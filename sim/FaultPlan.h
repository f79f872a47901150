#pragma once

#include "sim/Faults.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ketrel::sim
{

// One kind of trouble on the line: a fault of the simulated ECU, or (without a fault) the adapter
// pulled out for a while.
struct FaultKind {
    std::string name;
    std::optional<FaultSpec> fault;
};

// Every kind the unit can inject, each once.
std::vector<FaultKind> allFaultKinds();

// When the next fault is due, counted in request frames, and which one. The kinds come as a
// shuffled deck, so a run of any length sees them in equal numbers rather than as luck has it;
// the gaps are drawn uniformly around 1 / rate.
class FaultPlan
{
public:
    FaultPlan(std::vector<FaultKind> kinds, double rate, std::uint32_t seed);

    std::uint64_t dueAt() const { return m_dueAt; }
    const FaultKind& due() const { return m_kinds[m_deck[m_position]]; }
    // The due fault was applied; plans the next one after `now` frames.
    void advance(std::uint64_t now);
    // Plans the due fault anew, counting from `now` frames.
    void restartAt(std::uint64_t now) { m_dueAt = now + gap(); }

    const std::vector<FaultKind>& kinds() const { return m_kinds; }

private:
    void shuffle();
    std::uint64_t gap();

    std::vector<FaultKind> m_kinds;
    std::vector<std::size_t> m_deck;
    std::size_t m_position = 0;
    std::uint64_t m_meanGap = 1;
    std::uint64_t m_dueAt = 0;
    std::mt19937 m_rng;
};

} // namespace ketrel::sim
