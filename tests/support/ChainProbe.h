/*
 * Gives tests direct access to the private members and three private methods of the master chain
 * and its character, dynamics and output stages, through static functions named after each member.
 * The macro generates two overloads per member: a mutable one for tests that set up a situation,
 * and a const one so checks on a const object compile without a cast. The private access compiles
 * only while each class names ChainProbe as a friend. The macro is undefined at the end so that it
 * does not reach files that include this header.
 */
#pragma once
// The tests' view into the chain and its stages, whose state is private: each function hands out
// the member of its name, to read or, where a test sets up a situation, to write. Only tests and
// benchmarks include this; the chain's callers use its process, setParams and meter functions.

#include "CharacterStage.h"
#include "DynamicsStage.h"
#include "MasterChain.h"
#include "OutputStage.h"

#include <vector>

// Returning auto& yields a reference to the member itself, so a write through it changes the
// probed object's state directly rather than a copy.
#define VDR_CHAIN_PROBE(Owner, member)                                                                       \
    static auto& member(Owner& o)                                                                            \
    {                                                                                                        \
        return o.member;                                                                                     \
    }                                                                                                        \
    static const auto& member(const Owner& o)                                                                \
    {                                                                                                        \
        return o.member;                                                                                     \
    }

namespace vdr
{

// Every function is static, so no ChainProbe instance exists; a test writes
// ChainProbe::tuning(chain) and gets chain's own member.
struct ChainProbe
{
    // A write through these accessors skips setParams, so any agreement between members that
    // setParams would keep is left to the test that writes them.
    VDR_CHAIN_PROBE(MasterChain, lastParams)
    VDR_CHAIN_PROBE(MasterChain, tuning)
    VDR_CHAIN_PROBE(MasterChain, inGainTarget)
    VDR_CHAIN_PROBE(MasterChain, outGainTarget)
    VDR_CHAIN_PROBE(MasterChain, inGainNow)
    VDR_CHAIN_PROBE(MasterChain, outGainNow)
    VDR_CHAIN_PROBE(MasterChain, eqSlots)
    VDR_CHAIN_PROBE(MasterChain, activeSlots)
    VDR_CHAIN_PROBE(MasterChain, activeSlotCount)
    VDR_CHAIN_PROBE(MasterChain, sideEq)
    VDR_CHAIN_PROBE(MasterChain, resonance)
    VDR_CHAIN_PROBE(MasterChain, sag)
    VDR_CHAIN_PROBE(MasterChain, character)
    VDR_CHAIN_PROBE(MasterChain, glue)
    VDR_CHAIN_PROBE(MasterChain, glueMinGain)
    VDR_CHAIN_PROBE(MasterChain, dynamics)
    VDR_CHAIN_PROBE(MasterChain, output)

    VDR_CHAIN_PROBE(CharacterStage, mode)
    VDR_CHAIN_PROBE(CharacterStage, noise)
    VDR_CHAIN_PROBE(CharacterStage, delayLength)
    VDR_CHAIN_PROBE(CharacterStage, writePos)
    VDR_CHAIN_PROBE(CharacterStage, delayL)
    VDR_CHAIN_PROBE(CharacterStage, delayR)
    VDR_CHAIN_PROBE(CharacterStage, wowPhase)
    VDR_CHAIN_PROBE(CharacterStage, channel)
    VDR_CHAIN_PROBE(CharacterStage, tapeEnv)
    VDR_CHAIN_PROBE(CharacterStage, tapeLevel)
    VDR_CHAIN_PROBE(CharacterStage, tapeCounter)
    VDR_CHAIN_PROBE(CharacterStage, vinylGain)
    VDR_CHAIN_PROBE(CharacterStage, rngState)
    VDR_CHAIN_PROBE(CharacterStage, crackleEnv)
    VDR_CHAIN_PROBE(CharacterStage, readPosition)
    static double drawRandom(CharacterStage& s) { return s.drawRandom(); }
    // The delay line is passed in explicitly, so a test can read delayL, delayR or a vector of its
    // own at any position t.
    static double readDelay(const CharacterStage& s, const std::vector<double>& line, double t)
    {
        return s.readDelay(line, t);
    }

    // These reach the three limiters and the soft mode settings, so a test can check or change one
    // without running the whole chain.
    VDR_CHAIN_PROBE(DynamicsStage, softMode)
    VDR_CHAIN_PROBE(DynamicsStage, softLow)
    VDR_CHAIN_PROBE(DynamicsStage, mainLimiter)
    VDR_CHAIN_PROBE(DynamicsStage, lowLimiter)
    VDR_CHAIN_PROBE(DynamicsStage, highLimiter)

    VDR_CHAIN_PROBE(OutputStage, newOutput)
    VDR_CHAIN_PROBE(OutputStage, outputClamp)
    VDR_CHAIN_PROBE(OutputStage, levelOn)
    VDR_CHAIN_PROBE(OutputStage, levelMs)
    VDR_CHAIN_PROBE(OutputStage, levelGr)
    VDR_CHAIN_PROBE(OutputStage, levelGrMax)
    VDR_CHAIN_PROBE(OutputStage, outputLimiter)
    VDR_CHAIN_PROBE(OutputStage, clipOn)
    VDR_CHAIN_PROBE(OutputStage, clipLevel)
    VDR_CHAIN_PROBE(OutputStage, clipKnee)
    VDR_CHAIN_PROBE(OutputStage, clipSplitL)
    VDR_CHAIN_PROBE(OutputStage, clipErrorEnergy)
    VDR_CHAIN_PROBE(OutputStage, clipOutputEnergy)
    VDR_CHAIN_PROBE(OutputStage, oldOutputLimiter)
    static double clipSample(OutputStage& s, double v, Biquad& split) { return s.clipSample(v, split); }
};

#undef VDR_CHAIN_PROBE

} // namespace vdr
