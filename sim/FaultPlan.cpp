/*
 * Decides when the next line fault falls and which kind it is. The constructor shuffles a deck of
 * indices into the kinds and draws the first due frame; after that, advance() moves on one card
 * and draws the next distance. Shuffles and gaps draw from one generator, so a repeated plan needs
 * the same kinds, rate, seed and order of calls.
 */
#include "sim/FaultPlan.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace ketrel::sim
{

using namespace std::chrono_literals;

std::vector<FaultKind> allFaultKinds()
{
    return {
        {"no echo", FaultSpec{Fault::NoEcho, 1, {}}},
        {"silence", FaultSpec{Fault::NoAnswer, 1, {}}},
        {"bad echo checksum", FaultSpec{Fault::EchoBadChecksum, 1, {}}},
        {"bad reply checksum", FaultSpec{Fault::ReplyBadChecksum, 1, {}}},
        {"junk before reply", FaultSpec{Fault::JunkBeforeReply, 3, {}}},
        {"cut after format byte", FaultSpec{Fault::ReplyCutAfterFormat, 1, {}}},
        {"cut in header", FaultSpec{Fault::ReplyCutInHeader, 1, {}}},
        {"lone 7F", FaultSpec{Fault::Reply7F, 1, {}}},
        {"lone 00", FaultSpec{Fault::Reply00, 1, {}}},
        {"noise", FaultSpec{Fault::Noise, 6, {}}},
        // Within the read timeouts, and well beyond them.
        {"late answer +40 ms", FaultSpec{Fault::LateAnswer, 1, 40ms}},
        {"late answer +600 ms", FaultSpec{Fault::LateAnswer, 1, 600ms}},
        {"adapter unplugged", std::nullopt},
    };
}

// The deck takes its size from m_kinds, not from the parameter, which has been moved from by then;
// this relies on m_kinds being declared before m_deck.
FaultPlan::FaultPlan(std::vector<FaultKind> kinds, double rate, std::uint32_t seed)
    : m_kinds(std::move(kinds)), m_deck(m_kinds.size()), m_rng(seed)
{
    // Written as a negated range so that a NaN rate, which fails both comparisons, is refused too.
    if (m_kinds.empty() || !(rate > 0.0 && rate <= 1.0))
        throw std::invalid_argument("a fault plan needs kinds and a rate in (0, 1]");
    m_meanGap = static_cast<std::uint64_t>(std::max(1.0, std::round(1.0 / rate)));
    std::iota(m_deck.begin(), m_deck.end(), std::size_t{0});
    shuffle();
    m_dueAt = gap();
}

void FaultPlan::shuffle()
{
    std::shuffle(m_deck.begin(), m_deck.end(), m_rng);
}

std::uint64_t FaultPlan::gap()
{
    // The range 1 to 2 * mean - 1 averages to the mean: a rate of 0.1 gives a mean of 10 and gaps
    // of 1 to 19. A gap is at least 1, so the next fault lies after the frame it is counted from.
    std::uniform_int_distribution<std::uint64_t> draw(1, 2 * m_meanGap - 1);
    return draw(m_rng);
}

void FaultPlan::advance(std::uint64_t now)
{
    // Reshuffling waits until the deck is used up, so each kind comes once per pass; the last card
    // of one pass may still equal the first of the next.
    if (++m_position == m_deck.size()) {
        m_position = 0;
        shuffle();
    }
    m_dueAt = now + gap();
}

} // namespace ketrel::sim
