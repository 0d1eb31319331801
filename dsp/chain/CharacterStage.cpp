/*
 * Colours a stereo signal in one of four modes (tape, cassette, sampler, vinyl), then runs it
 * through a short delay line and, for cassette, sampler and vinyl, adds noise. prepare designs
 * every filter for the rate on the left channel, copies the coefficients to the right, sizes the
 * delay ring and ends in reset, so it must run before any processing. processSample hands the
 * frame to the mode's frame function; cassette and vinyl return a wow/flutter offset in samples
 * that moves the delay's read point, the other modes read it at a whole-sample distance.
 * processBlock sends tape to its block form, the other colouring modes through processSample frame
 * by frame, and the off mode to plainDelayBlock. The delay ring, the write position, the
 * modulation phases and the random state are shared by all modes.
 */
#include "CharacterStage.h"

#include "Common.h"
#include "Maths.h"
#include "OnePole.h"

#include <algorithm>
#include <cmath>

namespace vdr
{

namespace
{
using expmath::kTwoPi;

constexpr double kDelaySeconds = 0.0004;     // nominal length of the always-present delay line
constexpr int32_t kMinDelay = 16;            // samples at the 2x rate
constexpr double kMaxLowPassFraction = 0.49; // low-pass corners are capped at 0.49 r

// Wow and flutter depths in samples per Hz of rate: peak speed deviation / (2 pi f_mod).
constexpr double kCassetteWowDepth = 0.00027283704530039197;   // 0.12 % at 0.7 Hz
// The depths follow the rule above: 0.0012 / (2 pi * 0.7) = 0.000273 and 0.0004 / (2 pi * 6.5) =
// 9.79e-6; at 48 kHz the cassette wow swings the read point by about 13 samples either way.
constexpr double kCassetteFlutterDepth = 9.794150344116635e-6; // 0.04 % at 6.5 Hz
constexpr double kCassetteWowHz = 0.7;
constexpr double kCassetteFlutterHz = 6.5;
constexpr double kVinylWowDepth = 0.00014468631190172303; // 0.05 % at 0.55 Hz
constexpr double kVinylWowHz = 0.55;

constexpr double kSamplerClipStart = 0.7; // the clip is transparent at or below this magnitude
constexpr double kSamplerClipRange = 0.3; // headroom the tanh knee approaches

constexpr double kCassetteDrive = 1.35; // into the tanh between the cassette's emphasis filters

// "VINYL"'s level compressor: 2.5:1 over -21 dB with a 6 dB knee, at most 6 dB of reduction.
constexpr double kVinylThresholdDb = -21.0;
constexpr double kVinylSlope = 0.6; // 1 - 1 / 2.5
constexpr double kVinylKneeDb = 6.0;
constexpr double kVinylHalfKneeDb = kVinylKneeDb / 2.0;
constexpr double kVinylMaxReductionDb = 6.0;

constexpr double kHissGain = 0.001;
constexpr double kNoiseGain = 0.0014;
constexpr double kCracklesPerSecond = 2.5; // a draw in [-1, 1) exceeds 1 - 2k/r with chance k/r
constexpr double kCrackleRightScale = 0.85;
constexpr double kCrackleLeast = 0.004; // smallest crackle
constexpr double kCrackleRange = 0.02;  // added to the smallest at most

// At a 22050 Hz rate a 12 kHz low-pass is designed at 0.49 * 22050 = 10804.5 Hz instead.
double lowPassHz(double hz, double rate)
{
    return std::min(hz, kMaxLowPassFraction * rate);
}

// The stereo pair shares coefficients: design the left, copy to the right.
template <typename Member> void copyToRight(std::array<CharacterChannel, 2>& channel, Member member)
{
    (channel[1].*member).copyCoefficients(channel[0].*member);
}

// This overload is chosen for array members, so that each section's coefficients are copied in
// turn.
template <std::size_t K>
void copyToRight(std::array<CharacterChannel, 2>& channel, std::array<Biquad, K> CharacterChannel::*member)
{
    for (std::size_t k = 0; k < K; ++k)
        (channel[1].*member)[k].copyCoefficients((channel[0].*member)[k]);
}

// The sections run in array order, so the order of a design's entries is its signal order.
template <std::size_t K> double runCascade(std::array<Biquad, K>& sections, double x)
{
    for (Biquad& f : sections)
        x = f.process(x);
    return x;
}
} // namespace

void CharacterStage::prepare(double rate)
{
    sampleRate = rate;
    // At 48 kHz, 0.0004 * 48000 = 19.2 samples, rounded by nearest and kept at or above kMinDelay;
    // an odd result rises by one, giving 20 if nearest gives 19.
    long long n = std::max<long long>(nearest(kDelaySeconds * rate), kMinDelay);
    if (n % 2 != 0) ++n;
    delayLength = static_cast<int32_t>(n);
    // The ring is longer than twice the delay, which leaves room for the modulated read point,
    // which goes back beyond delayLength, plus the interpolator's neighbours.
    const std::size_t ringSize = static_cast<std::size_t>(2 * delayLength + 8);
    delayL.assign(ringSize, 0.0);
    delayR.assign(ringSize, 0.0);

    const double r = rate;
    // Only the left channel is designed here; the copyToRight calls below give the right channel
    // the same coefficients.
    CharacterChannel& c = channel[0];

    c.tapePreEmphasis.setHighShelf(6000.0, r, 0.6, 4.0);
    c.tapeDeEmphasis.setHighShelf(6000.0, r, 0.6, -4.0);
    c.tapeTone[0].setHighPass(29.6, r, 0.668);
    c.tapeTone[1].setPeaking(198.8, r, 0.3, 0.54);
    c.tapeTone[2].setLowPass(lowPassHz(12000.0, r), r, 0.701);
    c.tapeTone[3].setHighShelf(2211.8, r, 0.7, -0.75);
    c.tapeDetector.setLowPass(lowPassHz(150.0, r), r, 0.7);

    c.cassettePreEmphasis.setHighShelf(2300.0, r, 0.6, 6.0);
    c.cassetteDeEmphasis.setHighShelf(2300.0, r, 0.6, -6.0);
    c.cassetteTone[0].setHighPass(25.5, r, 0.504);
    c.cassetteTone[1].setPeaking(60.0, r, 0.545, 1.48);
    c.cassetteTone[2].setHighShelf(1510.3, r, 0.7, -0.86);
    c.cassetteTone[3].setLowPass(lowPassHz(6324.3, r), r, 0.496);
    c.cassetteTone[4].setLowPass(lowPassHz(9371.1, r), r, 1.427);

    c.samplerTone[0].setLowPass(lowPassHz(6180.4, r), r, 0.7);
    c.samplerTone[1].setLowPass(lowPassHz(11130.4, r), r, 1.563);

    c.vinylTone[0].setHighPass(39.2, r, 0.575);
    c.vinylTone[1].setPeaking(144.3, r, 0.993, 2.89);
    c.vinylTone[2].setLowPass(lowPassHz(6511.4, r), r, 0.584);
    c.vinylTone[3].setLowPass(lowPassHz(11091.6, r), r, 1.086);

    copyToRight(channel, &CharacterChannel::tapePreEmphasis);
    copyToRight(channel, &CharacterChannel::tapeDeEmphasis);
    copyToRight(channel, &CharacterChannel::tapeTone);
    copyToRight(channel, &CharacterChannel::tapeDetector);
    copyToRight(channel, &CharacterChannel::cassettePreEmphasis);
    copyToRight(channel, &CharacterChannel::cassetteDeEmphasis);
    copyToRight(channel, &CharacterChannel::cassetteTone);
    copyToRight(channel, &CharacterChannel::samplerTone);
    copyToRight(channel, &CharacterChannel::vinylTone);

    hissDesign[0].setHighShelf(3000.0, r, 0.7, 6.0);
    hissDesign[1].setLowPass(lowPassHz(12000.0, r), r, 0.7);
    samplerNoiseDesign[0].setLowPass(lowPassHz(9000.0, r), r, 0.7);
    samplerNoiseDesign[1].setHighPass(200.0, r, 0.7);
    vinylNoiseDesign[0].setLowPass(lowPassHz(5000.0, r), r, 0.6);
    vinylNoiseDesign[1].setHighPass(60.0, r, 0.7);
    crackleLeft.setPeaking(3500.0, r, 0.9, 9.0);
    crackleRight.setPeaking(3500.0, r, 0.9, 9.0);

    tapeAttack = onePoleCoefficient(0.030, r);
    tapeRelease = onePoleCoefficient(0.300, r);
    vinylAttack = onePoleCoefficient(0.008, r);
    vinylRelease = onePoleCoefficient(0.300, r);
    vinylEnvCoef = onePoleCoefficient(0.005, r);
    crackleDecay = decayFactor(2.5e-4, r);

    // reset comes last: it clears the filter states, designs the tape EQ for level 0 and gives the
    // noise sections their coefficients, which are set nowhere else.
    reset();
}

void CharacterStage::setParams(const MasterParams& p)
{
    noise = p.noise;
    // Modes outside 0..4 are clamped. A reset happens only when the mode changes, so calling
    // setParams every block keeps the filter and delay states; a change clears all of them,
    // restarts the random sequence and picks the new mode's noise design.
    const int32_t requested = std::clamp<int32_t>(p.cm, kModeOff, kModeVinyl);
    if (requested != mode)
    {
        mode = requested;
        reset();
    }
}

void CharacterStage::reset()
{
    for (CharacterChannel& c : channel)
    {
        c.tapePreEmphasis.clear();
        c.tapeDeEmphasis.clear();
        for (Biquad& f : c.tapeTone)
            f.clear();
        c.tapeDetector.clear();
        for (Biquad& f : c.tapeEq)
            f.clear();
        c.cassettePreEmphasis.clear();
        c.cassetteDeEmphasis.clear();
        for (Biquad& f : c.cassetteTone)
            f.clear();
        for (Biquad& f : c.samplerTone)
            f.clear();
        for (Biquad& f : c.vinylTone)
            f.clear();
    }
    for (auto& chain : noiseSections)
        for (Biquad& f : chain)
            f.clear();
    crackleLeft.clear();
    crackleRight.clear();

    std::fill(delayL.begin(), delayL.end(), 0.0);
    std::fill(delayR.begin(), delayR.end(), 0.0);
    writePos = 0;
    wowPhase = 0.0;
    flutterPhase = 0.0;
    tapeEnv = 0.0;
    tapeLevel = 0.0;
    tapeCounter = 0;
    vinylEnv = 0.0;
    vinylGain = 1.0;
    // Reseeding makes the noise after a reset repeat the same draws.
    rngState = kSeed;
    crackleEnv = 0.0;
    readPosition = delayLength;
    // The tape EQ starts at level 0, matching tapeLevel above.
    updateTapeFilters(0.0);
    useNoiseDesign();
}

void CharacterStage::updateTapeFilters(double level)
{
    const double x = level;
    const double r = sampleRate;
    std::array<Biquad, 5>& eq = channel[0].tapeEq;
    // The level x runs 0..1: at 0 the high-pass sits at 13 Hz, the 36.9 Hz peak is +4.85 dB and
    // the 50 Hz peak is -2.53 dB; at 1 they become 25 Hz, +1.77 dB and -0.26 dB, and the 5072 Hz
    // shelf falls from +0.4 dB to 0.
    eq[0].setHighPass(13.0 + 12.0 * x, r, 0.7);
    eq[1].setPeaking(36.9, r, 1.02 + 0.79 * x, 4.85 - 3.08 * x);
    eq[2].setPeaking(50.0, r, 0.82 - 0.52 * x, 2.27 * x - 2.53);
    eq[3].setHighShelf(5072.0, r, 0.7, 0.4 - 0.4 * x);
    eq[4].setLowPass(lowPassHz(21000.0, r), r, 0.707); // divisor 2Q = 1.414
    copyToRight(channel, &CharacterChannel::tapeEq);
}

double CharacterStage::drawRandom()
{
    // A 64-bit xorshift step with shifts 13, 7 and 17.
    uint64_t s = rngState;
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    rngState = s;
    // The top 53 bits scaled by 2^-53 give [0, 1), then 2x - 1 maps that to [-1, 1).
    return 2.0 * static_cast<double>(s >> 11) * 0x1.0p-53 - 1.0;
}

double CharacterStage::readDelay(const std::vector<double>& line, double t) const
{
    const int32_t size = static_cast<int32_t>(line.size());
    // back(k) is the sample written k steps before writePos, wrapped into the ring; the caller has
    // already written the current input at writePos, so back(0) is that input.
    const auto back = [&](int32_t k)
    {
        int32_t idx = writePos - k;
        while (idx < 0)
            idx += size;
        while (idx >= size)
            idx -= size;
        return line[static_cast<std::size_t>(idx)];
    };
    const double whole = std::floor(t);
    const int32_t i = static_cast<int32_t>(whole);
    const double f = t - whole;
    const double a = back(i - 1), b = back(i), c = back(i + 1), d = back(i + 2);
    // A cubic through a, b, c and d that equals b at f = 0 and reaches c as f nears 1; t = 20.3
    // reads back(19) to back(22) with f = 0.3.
    return b + f * (0.5 * (c - a) +
                    f * ((a - 2.5 * b + 2.0 * c - 0.5 * d) + f * (0.5 * (d - a) + 1.5 * (b - c))));
}

void CharacterStage::processSample(double& left, double& right)
{
    double modulation = 0.0; // samples added to N
    switch (mode)
    {
    case kModeTape:
        tapeFrame(left, right);
        break;
    case kModeCassette:
        modulation = cassetteFrame(left, right);
        break;
    case kModeSampler:
        samplerFrame(left, right);
        break;
    case kModeVinyl:
        modulation = vinylFrame(left, right);
        break;
    default:
        break;
    }
    // A zero offset takes the whole-sample read, which gives the same value readDelay would give
    // at f = 0.
    if (modulation == 0.0)
        plainDelay(left, right);
    else
        modulatedDelay(left, right, modulation);
    // addNoise itself returns for modes without noise.
    if (noise) addNoise(left, right);
}

void CharacterStage::stepTapeLevel()
{
    // The envelope's power in dB, offset and scaled into 0..1 and clamped; kLevelFloor keeps the
    // logarithm finite on silence. tapeLevel then moves by the fraction kTapeLevelSmoothing toward
    // that target, so the EQ follows the level slowly.
    const double u =
        std::clamp((powerDb(tapeEnv + kLevelFloor) + kTapeLevelFromDb) / kTapeLevelRangeDb, 0.0, 1.0);
    tapeLevel += (u - tapeLevel) * kTapeLevelSmoothing;
}

void CharacterStage::tapeFrame(double& left, double& right)
{
    // The level is taken at the start of the frame so that this frame already uses the new EQ.
    if (++tapeCounter == kTapeUpdateSamples)
    {
        tapeCounter = 0;
        stepTapeLevel();
        updateTapeFilters(tapeLevel);
    }
    const double bend = tapeBend();
    double* io[2] = {&left, &right};
    double lowEnergy = 0.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        CharacterChannel& c = channel[static_cast<std::size_t>(ch)];
        // Per channel: emphasis, a tanh saturation normalised by the drive so small signals pass
        // at unit gain, de-emphasis and the tone sections.
        double y = c.tapePreEmphasis.process(*io[ch]);
        y = expmath::hyperbolicTangent(kTapeDrive * y) / kTapeDrive;
        y = c.tapeDeEmphasis.process(y);
        y = runCascade(c.tapeTone, y);
        // The low band of the toned signal feeds both the cubic bend and the level envelope.
        const double low = c.tapeDetector.process(y);
        lowEnergy += low * low;
        y = y - bend * (low * low * low);
        *io[ch] = runCascade(c.tapeEq, y);
    }
    const double meanSquare = lowEnergy / 2.0;
    // The envelope rises at the attack rate and falls at the release rate; it changes only after
    // both channels, and the level derived from it steps at most once every kTapeUpdateSamples
    // frames.
    tapeEnv += (meanSquare - tapeEnv) * (meanSquare > tapeEnv ? tapeAttack : tapeRelease);
}

double CharacterStage::cassetteFrame(double& left, double& right)
{
    const double r = sampleRate;
    double* io[2] = {&left, &right};
    for (int ch = 0; ch < 2; ++ch)
    {
        CharacterChannel& c = channel[static_cast<std::size_t>(ch)];
        double y = c.cassettePreEmphasis.process(*io[ch]);
        y = expmath::hyperbolicTangent(kCassetteDrive * y) / kCassetteDrive;
        y = c.cassetteDeEmphasis.process(y);
        *io[ch] = runCascade(c.cassetteTone, y);
    }
    // The offset uses the phases before they advance; the phases are wrapped by the delay
    // functions, which subtract one turn once they pass 2 pi.
    const double modulation = r * (kCassetteWowDepth * expmath::sine(wowPhase) +
                                   kCassetteFlutterDepth * expmath::sine(flutterPhase));
    flutterPhase += kTwoPi * kCassetteFlutterHz / r;
    wowPhase += kTwoPi * kCassetteWowHz / r;
    return modulation;
}

void CharacterStage::samplerFrame(double& left, double& right)
{
    double* io[2] = {&left, &right};
    for (int ch = 0; ch < 2; ++ch)
    {
        double y = runCascade(channel[static_cast<std::size_t>(ch)].samplerTone, *io[ch]);
        const double magnitude = std::fabs(y);
        // Above 0.7 the magnitude bends into a tanh knee that starts with slope 1 and approaches
        // 1.0: y = 0.9 gives 0.7 + 0.3 * tanh(0.667) = 0.875.
        if (magnitude > kSamplerClipStart)
        {
            const double clipped =
                kSamplerClipStart +
                kSamplerClipRange *
                    expmath::hyperbolicTangent((magnitude - kSamplerClipStart) / kSamplerClipRange);
            y = y < 0.0 ? -clipped : clipped;
        }
        *io[ch] = y;
    }
}

double CharacterStage::vinylFrame(double& left, double& right)
{
    const double r = sampleRate;
    const double yL = runCascade(channel[0].vinylTone, left);
    const double yR = runCascade(channel[1].vinylTone, right);
    // One envelope over both channels' mean square, so both channels get the same gain.
    vinylEnv += ((yL * yL + yR * yR) / 2.0 - vinylEnv) * vinylEnvCoef;
    const double overDb = powerDb(vinylEnv + kLevelFloor) - kVinylThresholdDb;
    // kVinylSlope of the level over the threshold, in a knee of kVinylKneeDb around it, and at most
    // kVinylMaxReductionDb
    double reductionDb = 0.0;
    // Above the knee the reduction is 0.6 of the excess, capped at 6 dB from 10 dB over; inside
    // the knee a quadratic blends in: 0 dB over gives 0.6 * 3 * 3 / 12 = 0.45 dB, and 3 dB over
    // gives 1.8 dB, meeting the straight part.
    if (overDb >= kVinylHalfKneeDb)
        reductionDb = std::min(kVinylSlope * overDb, kVinylMaxReductionDb);
    else if (overDb > -kVinylHalfKneeDb)
        reductionDb =
            kVinylSlope * (overDb + kVinylHalfKneeDb) * (overDb + kVinylHalfKneeDb) / (2.0 * kVinylKneeDb);
    const double target = dbToGain(-reductionDb);
    // A target below the current gain means more reduction, which follows at the attack rate;
    // release recovers.
    vinylGain += (target - vinylGain) * (target < vinylGain ? vinylAttack : vinylRelease);
    left = yL * vinylGain;
    right = yR * vinylGain;
    const double modulation = r * kVinylWowDepth * expmath::sine(wowPhase);
    wowPhase += kTwoPi * kVinylWowHz / r;
    return modulation;
}

void CharacterStage::modulatedDelay(double& left, double& right, double modulation)
{
    if (wowPhase > kTwoPi) wowPhase -= kTwoPi;
    if (flutterPhase > kTwoPi) flutterPhase -= kTwoPi;
    delayL[static_cast<std::size_t>(writePos)] = left;
    delayR[static_cast<std::size_t>(writePos)] = right;
    // The read point is delayLength plus the offset, which can be fractional or negative, hence
    // the interpolating read.
    readPosition = delayLength + modulation;
    left = readDelay(delayL, readPosition);
    right = readDelay(delayR, readPosition);
    // The write position advances only after both reads, so back(0) inside readDelay is this
    // frame's input.
    if (++writePos == static_cast<int32_t>(delayL.size())) writePos = 0;
}

void CharacterStage::useNoiseDesign()
{
    // Off and tape also fall through to the vinyl design, but addNoise never runs their sections.
    const std::array<Biquad, 2>& design =
        mode == kModeCassette ? hissDesign : (mode == kModeSampler ? samplerNoiseDesign : vinylNoiseDesign);
    for (auto& chain : noiseSections)
        for (std::size_t k = 0; k < chain.size(); ++k)
            chain[k].copyCoefficients(design[k]);
}

void CharacterStage::addNoise(double& left, double& right)
{
    if (mode != kModeCassette && mode != kModeSampler && mode != kModeVinyl) return;
    const double r = sampleRate;
    // Draw order is fixed (r1, r2, then the crackle draws) so that a render after a reset repeats exactly.
    const double r1 = drawRandom();
    const double r2 = drawRandom();
    if (mode == kModeCassette)
    {
        left += kHissGain * runCascade(noiseSections[0], r1);
        right += kHissGain * runCascade(noiseSections[1], r2);
    }
    else if (mode == kModeSampler)
    {
        // The sampler's noise is mono: one chain fed the mean of two draws, added equally to both
        // channels.
        const double n = runCascade(noiseSections[0], (r1 + r2) / 2.0);
        left += kNoiseGain * n;
        right += kNoiseGain * n;
    }
    else
    {
        const double nL = runCascade(noiseSections[0], r1);
        // The right channel's noise shares r1 with the left, so the two are partly correlated.
        const double nR = runCascade(noiseSections[1], (r1 + r2) / 2.0);
        const double r3 = drawRandom();
        double amp = 0.0;
        // At 48 kHz the threshold is 1 - 5/48000; a draw lands above it with chance 2.5/48000 per
        // frame, about 2.5 crackles a second.
        if (r3 > 1.0 - 2.0 * kCracklesPerSecond / r)
        {
            // The product of two uniform draws in 0..1 makes small crackles common, loud ones rare.
            const double r4 = drawRandom();
            const double r5 = drawRandom();
            amp = kCrackleLeast + kCrackleRange * ((r4 + 1.0) / 2.0) * ((r5 + 1.0) / 2.0);
        }
        // Each crackle adds to an envelope that decays every frame; r6 gives each frame of the
        // burst a random sign and size.
        crackleEnv = crackleEnv * crackleDecay + amp;
        const double r6 = drawRandom();
        const double c = r6 * crackleEnv;
        left += crackleLeft.process(c) + kNoiseGain * nL;
        right += crackleRight.process(kCrackleRightScale * c) + kNoiseGain * nR;
    }
}

void CharacterStage::plainDelay(double& left, double& right)
{
    if (wowPhase > kTwoPi) wowPhase -= kTwoPi;
    if (flutterPhase > kTwoPi) flutterPhase -= kTwoPi;
    delayL[static_cast<std::size_t>(writePos)] = left;
    delayR[static_cast<std::size_t>(writePos)] = right;
    const int32_t ringSize = static_cast<int32_t>(delayL.size());
    // With writePos 3, delayLength 20 and a ring of 48, the read index is 3 - 20 + 48 = 31.
    int32_t idx = writePos - delayLength;
    if (idx < 0) idx += ringSize;
    left = delayL[static_cast<std::size_t>(idx)];
    right = delayR[static_cast<std::size_t>(idx)];
    readPosition = delayLength;
    if (++writePos == ringSize) writePos = 0;
}

void CharacterStage::processBlock(double* frames, int count)
{
    // Tape goes through its block form, which gives the same bits as processSample frame by frame.
    if (mode == kModeTape)
    {
        processTapeBlock(frames, count);
        return;
    }
    if (mode == kModeCassette || mode == kModeSampler || mode == kModeVinyl)
    {
        for (int k = 0; k < count; ++k)
            processSample(frames[2 * k], frames[2 * k + 1]);
        return;
    }
    // "OFF" (and any mode outside 1..4): the delay line alone, and never noise.
    plainDelayBlock(frames, count);
}

void CharacterStage::plainDelayBlock(double* frames, int count)
{
    // The phases do not move here: once both are within one turn, their wrap changes nothing
    // any more.
    if (count <= 0) return;
    plainDelay(frames[0], frames[1]);
    // The first frame has wrapped each phase by one turn; a phase still past 2 pi needs one more
    // wrap per frame, so the remaining frames go through plainDelay one by one, as the per-frame
    // path would do.
    if (!(wowPhase <= kTwoPi && flutterPhase <= kTwoPi))
    {
        for (int k = 1; k < count; ++k)
            plainDelay(frames[2 * k], frames[2 * k + 1]);
        return;
    }
    const int32_t ringSize = static_cast<int32_t>(delayL.size());
    int32_t w = writePos;
    // The read index starts delayLength behind the write index, as in plainDelay, and both step
    // together, wrapping at the ring's end.
    int32_t r = w - delayLength;
    if (r < 0) r += ringSize;
    for (int k = 1; k < count; ++k)
    {
        double* f = frames + 2 * k;
        delayL[static_cast<std::size_t>(w)] = f[0];
        delayR[static_cast<std::size_t>(w)] = f[1];
        f[0] = delayL[static_cast<std::size_t>(r)];
        f[1] = delayR[static_cast<std::size_t>(r)];
        if (++w == ringSize) w = 0;
        if (++r == ringSize) r = 0;
    }
    // readPosition needs no update: the first plainDelay call already set it to delayLength.
    writePos = w;
}

} // namespace vdr
