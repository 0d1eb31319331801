#include "MasterChain.h"

#include "BiquadPair.h"
#include "Common.h"
#include "OnePole.h"

#include <algorithm>
#include <cmath>

namespace vdr
{

namespace
{
// EQ slots
constexpr double kHighPassHz = 25.92;
constexpr double kHighPassQ1 = 0.5412;
constexpr double kHighPassQ2 = 1.3066;
constexpr double kToneLowShelfDbPerTone = 4.0;
constexpr double kTonePeakHz = 303.45, kTonePeakQ = 0.873, kTonePeakDbPerTone = -0.286;
constexpr double kToneMidShelfHz = 981.38, kToneMidShelfQ = 0.614, kToneMidShelfDbPerTone = 1.727;
constexpr double kToneHighShelfHz = 7948.87, kToneHighShelfQ = 0.57, kToneHighShelfDbPerTone = 1.537;
constexpr double kAutoLowShelfHz = 69.0, kAutoShelfQ = 0.8;
constexpr double kAutoPeakQ = 1.4;
constexpr double kAutoHighShelfHz = 13600.0;
constexpr double kMaxFrequencyFraction = 0.45; // of the rate a design runs at
constexpr double kSlotActiveDb = 1e-4;         // smaller auto-EQ gains leave their slot out

// Side EQ; its gains follow the tone only up to 1.
constexpr double kSideHighPassHz = 68.78, kSideHighPassQ = 0.649;
constexpr double kSidePeakHz = 1000.27, kSidePeakQ = 0.352, kSidePeakDbPerTone = 1.472;
constexpr double kSideShelfHz = 2306.8, kSideShelfQ = 0.7, kSideShelfDbPerTone = 0.515;

constexpr double kRotatorHz = 180.0, kRotatorQ = 0.6;

// Resonance EQ
constexpr double kResonanceQ = 4.0;
constexpr double kResonanceIdleHz = 60.0; // design of an unused band
constexpr double kResonanceIdleThresholdDb = 200.0;
constexpr double kResonanceMaxReductionDb = 4.0;
constexpr double kResonanceSlope = 2.0 / 3.0; // dB of reduction per dB over the threshold
constexpr double kResonanceEnvAttackS = 0.003, kResonanceEnvReleaseS = 0.150;
constexpr double kResonanceGrAttackS = 0.010, kResonanceGrReleaseS = 0.120;

// Sag
constexpr double kSagAttackS = 0.025, kSagReleaseS = 0.4, kSagDcHz = 4.0;
constexpr double kSagKneeDrive = 1.5; // both branches of the shaping law meet here
constexpr double kSagGainSlope = 0.01575;
constexpr double kSagSquareBase = 0.018, kSagSquareSlope = 2.5;
constexpr double kSagGainLoud = 0.976375, kSagSquareLoud = 0.0855;

// Glue
constexpr double kGlueOffAmount = 0.001;
constexpr double kGlueBaseDb = -17.5, kGlueDbPerAmount = -7.0;
constexpr double kGlueMsS = 0.005, kGlueAttackS = 0.010, kGlueReleaseS = 0.250;
constexpr double kGlueKneeDb = 8.0, kGlueMaxReductionDb = 8.0;
constexpr double kGlueShelf1Hz = 8500.0, kGlueShelf1Db = 1.0;
constexpr double kGlueShelf2Hz = 16000.0, kGlueShelf2Db = 2.0;
constexpr double kGlueShelfQ = 0.7;

constexpr double kGainRampS = 0.020;

// process* run stage by stage over sub-blocks of this many frames. One sample's way through the
// chain is a long chain of dependent operations; a short loop over one stage lets consecutive
// samples overlap instead. Every stage still sees its samples in order and the stages share no
// state, so the results are those of the sample-by-sample order.
constexpr int kSubBlock = 64;
// The stages at the base rate before the 2x part run over chunks of this many frames: the
// cascade's wavefront fills and drains once per chunk.
constexpr int kFrontChunk = 512;
constexpr double kLevelFloor = 1e-12; // inside the detectors' logarithms

// A non-finite input would lock every recursive state downstream; it enters as silence instead.
inline double finiteOrZero(float x)
{
    const double v = x;
    return std::isfinite(v) ? v : 0.0;
}

} // namespace

MasterChain::MasterChain() = default;

void MasterChain::prepare(double sampleRate, const Tuning& chainTuning)
{
    fs = sampleRate;
    tuning = chainTuning.atRate(fs);
    const double fs2 = 2.0 * fs;

    dynamics.prepare(fs2, tuning);

    sag.attack = onePoleCoefficient(kSagAttackS, fs2);
    sag.release = onePoleCoefficient(kSagReleaseS, fs2);
    sag.dcPole = cornerPole(kSagDcHz, fs2);

    character.prepare(fs2);

    glue.msCoef = onePoleCoefficient(kGlueMsS, fs2);
    glue.attack = onePoleCoefficient(kGlueAttackS, fs2);
    glue.release = onePoleCoefficient(kGlueReleaseS, fs2);
    const double shelf2Hz = std::min(kMaxFrequencyFraction * fs2, kGlueShelf2Hz);
    glue.shelves[0].left.setHighShelf(kGlueShelf1Hz, fs2, kGlueShelfQ, kGlueShelf1Db);
    glue.shelves[0].right.copyCoefficients(glue.shelves[0].left);
    glue.shelves[1].left.setHighShelf(shelf2Hz, fs2, kGlueShelfQ, kGlueShelf2Db);
    glue.shelves[1].right.copyCoefficients(glue.shelves[1].left);

    resonance.envAttack = onePoleCoefficient(kResonanceEnvAttackS, fs);
    resonance.envRelease = onePoleCoefficient(kResonanceEnvReleaseS, fs);
    resonance.grAttack = onePoleCoefficient(kResonanceGrAttackS, fs);
    resonance.grRelease = onePoleCoefficient(kResonanceGrReleaseS, fs);
    designResonanceBands();

    output.prepare(fs, tuning);

    setParams(lastParams, true);
    reset();
}

void MasterChain::designResonanceBands()
{
    for (int b = 0; b < kResonanceBands; ++b)
    {
        const bool used = b < resonance.count;
        const double hz = std::min(kMaxFrequencyFraction * fs, used ? resonance.hz[b] : kResonanceIdleHz);
        ResonanceBand& band = resonance.bands[b];
        band.detector.setBandPass(hz, fs, kResonanceQ);
        band.filter.left.copyCoefficients(band.detector);
        band.filter.right.copyCoefficients(band.detector);
        band.thresholdDb = used ? resonance.thresholdDb[b] : kResonanceIdleThresholdDb;
    }
}

void MasterChain::setParams(const MasterParams& p, bool snapGains)
{
    lastParams = p;
    const double t = p.tone;

    // EQ slots. A redesign keeps the filter states, so a slot that comes back continues its signal.
    // Both channels share one design.
    const auto design = [this](int slot, auto&& make)
    {
        make(eqSlots[slot].left);
        eqSlots[slot].right.copyCoefficients(eqSlots[slot].left);
    };
    design(0, [&](Biquad& f) { f.setHighPass(kHighPassHz, fs, kHighPassQ1); });
    design(1, [&](Biquad& f) { f.setHighPass(kHighPassHz, fs, kHighPassQ2); });
    design(2, [&](Biquad& f) { f.setLowShelf(tuning.lsHz, fs, tuning.lsQ, kToneLowShelfDbPerTone * t); });
    design(3, [&](Biquad& f) { f.setPeaking(kTonePeakHz, fs, kTonePeakQ, kTonePeakDbPerTone * t); });
    design(4, [&](Biquad& f)
           { f.setHighShelf(kToneMidShelfHz, fs, kToneMidShelfQ, kToneMidShelfDbPerTone * t); });
    const double toneHighHz = std::min(kMaxFrequencyFraction * fs, kToneHighShelfHz);
    design(5,
           [&](Biquad& f) { f.setHighShelf(toneHighHz, fs, kToneHighShelfQ, kToneHighShelfDbPerTone * t); });
    design(6, [&](Biquad& f) { f.setLowShelf(kAutoLowShelfHz, fs, kAutoShelfQ, p.autoEq[0]); });
    for (int i = 1; i <= 8; ++i)
    {
        const double hz = std::min(kMaxFrequencyFraction * fs, bandFrequencies[static_cast<std::size_t>(i)]);
        design(6 + i,
               [&](Biquad& f) { f.setPeaking(hz, fs, kAutoPeakQ, p.autoEq[static_cast<std::size_t>(i)]); });
    }
    const double autoHighHz = std::min(kMaxFrequencyFraction * fs, kAutoHighShelfHz);
    design(15, [&](Biquad& f) { f.setHighShelf(autoHighHz, fs, kAutoShelfQ, p.autoEq[9]); });

    activeSlotCount = 0;
    const auto activate = [this](int slot)
    { activeSlots[static_cast<std::size_t>(activeSlotCount++)] = slot; };
    if (tuning.hp)
    {
        activate(0);
        activate(1);
    }
    if (t != 0.0)
        for (int slot = 2; slot <= 5; ++slot)
            activate(slot);
    for (int i = 0; i < 10; ++i)
        if (std::fabs(p.autoEq[static_cast<std::size_t>(i)]) >= kSlotActiveDb) activate(6 + i);

    const double sideTone = std::min(t, 1.0);
    if (tuning.sideHp)
        sideEq[0].setHighPass(kSideHighPassHz, fs, kSideHighPassQ);
    else
        sideEq[0].setIdentity();
    sideEq[1].setPeaking(kSidePeakHz, fs, kSidePeakQ, kSidePeakDbPerTone * sideTone);
    sideEq[2].setHighShelf(kSideShelfHz, fs, kSideShelfQ, kSideShelfDbPerTone * sideTone);

    dynamics.setParams(p, tuning, 2.0 * fs);
    output.setParams(p, tuning);

    character.setParams(p);

    glue.amount = std::clamp(p.glue, 0.0, 1.0);
    glue.thresholdDb = kGlueBaseDb + kGlueDbPerAmount * glue.amount;

    // subN indexes three-band arrays: anything outside 0..3 is clamped.
    resonance.count = std::clamp<int32_t>(p.subN, 0, kResonanceBands);
    resonance.hz = p.subHz;
    resonance.thresholdDb = p.subThr;
    resonance.on = p.asub && resonance.count > 0;
    designResonanceBands();

    rotator.left.setAllPass(kRotatorHz, fs, kRotatorQ);
    rotator.right.copyCoefficients(rotator.left);

    inGainTarget = dbToGain(p.inGain);
    outGainTarget = dbToGain(p.outGain);
    if (snapGains)
    {
        inGainNow = inGainTarget;
        outGainNow = outGainTarget;
    }
}

void MasterChain::fixParameters()
{
    paramsFixed = true;
    dynamics.fixParameters();
}

void MasterChain::reset()
{
    for (auto& slot : eqSlots)
        slot.clear();
    for (auto& f : sideEq)
        f.clear();
    rotator.clear();
    for (auto& band : resonance.bands)
    {
        band.detector.clear();
        band.filter.clear();
        band.env = 0.0;
        band.gr = 0.0;
    }
    oversampler.reset();
    sag.ms = 0.0;
    sag.shapedPrev = {};
    sag.outPrev = {};
    character.reset();
    glue.ms = 0.0;
    glue.gain = 1.0;
    for (auto& shelf : glue.shelves)
        shelf.clear();
    glueMinGain = 1.0;
    dynamics.reset();
    output.reset();
    inGainNow = inGainTarget;
    outGainNow = outGainTarget;
}

int MasterChain::latency() const
{
    // Every term is a delay the signal really passes: the oversampler pair, the look-ahead of the
    // dynamics stage and the character delay line (both counted at 2 fs) and the output stage.
    return kOversamplerDelay + dynamics.delay() / 2 + character.delay() / 2 + output.latency();
}

void MasterChain::processResonance(double& left, double& right)
{
    const double mono = (left + right) * 0.5;
    for (int b = 0; b < resonance.count; ++b)
    {
        ResonanceBand& band = resonance.bands[b];
        const double d = std::fabs(band.detector.process(mono));
        band.env += (d - band.env) * (d > band.env ? resonance.envAttack : resonance.envRelease);
        const double over =
            std::clamp((amplitudeDb(band.env + kLevelFloor) - band.thresholdDb) * kResonanceSlope, 0.0,
                       kResonanceMaxReductionDb);
        band.gr += (over - band.gr) * (over > band.gr ? resonance.grAttack : resonance.grRelease);
        const double g = dbToGain(-band.gr);
        const double bandLeft = band.filter.left.process(left);
        const double bandRight = band.filter.right.process(right);
        left -= bandLeft * (1.0 - g);
        right -= bandRight * (1.0 - g);
    }
}

void MasterChain::processSag(double& left, double& right)
{
    const double power = 0.5 * (left * left + right * right);
    sag.ms += (power - sag.ms) * (power > sag.ms ? sag.attack : sag.release);
    const double drive = 4.0 * std::sqrt(sag.ms);
    double a = kSagGainLoud, k = kSagSquareLoud;
    if (drive < kSagKneeDrive)
    {
        a = 1.0 - kSagGainSlope * drive;
        k = kSagSquareBase * (1.0 + kSagSquareSlope * drive);
    }
    double* channel[2] = {&left, &right};
    for (int c = 0; c < 2; ++c)
    {
        const double y = a * *channel[c];
        const double shaped = y + k * y * y;
        const double out = shaped - sag.shapedPrev[c] + sag.dcPole * sag.outPrev[c];
        sag.shapedPrev[c] = shaped;
        sag.outPrev[c] = out;
        *channel[c] = out;
    }
}

void MasterChain::processGlue(double* frames, int count)
{
    const double halfKnee = kGlueKneeDb / 2.0;
    for (int k = 0; k < count; ++k)
    {
        double& left = frames[2 * k];
        double& right = frames[2 * k + 1];
        glue.ms += (0.5 * (left * left + right * right) - glue.ms) * glue.msCoef;
        const double x = powerDb(glue.ms + kLevelFloor) - glue.thresholdDb;
        double reductionDb = 0.0;
        if (x >= halfKnee)
            reductionDb = std::min(x / 2.0, kGlueMaxReductionDb);
        else if (x > -halfKnee)
            reductionDb = (x + halfKnee) * (x + halfKnee) / (4.0 * kGlueKneeDb);
        // The gain is exactly 1 without reduction, so the exponential is only needed while the glue reduces.
        const double target = reductionDb > 0.0 ? dbToGain(-reductionDb) : 1.0;
        glue.gain += (target - glue.gain) * (target < glue.gain ? glue.attack : glue.release);
        glueMinGain = std::min(glueMinGain, glue.gain);
        left *= glue.gain;
        right *= glue.gain;
    }
    // The shelves follow the gain of their own frame only, so they run as a second pass.
    BiquadPair first, second;
    first.load(glue.shelves[0].left, glue.shelves[0].right);
    second.load(glue.shelves[1].left, glue.shelves[1].right);
    for (int k = 0; k < count; ++k)
    {
        first.process(frames + 2 * k);
        second.process(frames + 2 * k);
    }
    first.store(glue.shelves[0].left, glue.shelves[0].right);
    second.store(glue.shelves[1].left, glue.shelves[1].right);
}

template <MasterChain::Path path>
void MasterChain::run(float* left, float* right, int n, float* preLeft, float* preRight)
{
    if (n <= 0) return;
    const double ramp = onePoleCoefficient(kGainRampS, fs);
    const bool sagOn = lastParams.sag;
    const bool glueOn = glue.amount > kGlueOffAmount;
    const bool resonanceOn = resonance.on;
    const double width = lastParams.width;

    // The active EQ slots and the rotator, in signal order, held in registers for the call.
    constexpr int kMaxSections = kSlotCount + 1;
    BiquadPair sections[kMaxSections];
    StereoBiquad* owners[kMaxSections];
    int sectionCount = 0;
    for (int32_t s = 0; s < activeSlotCount; ++s)
        owners[sectionCount++] = &eqSlots[static_cast<std::size_t>(activeSlots[static_cast<std::size_t>(s)])];
    if (lastParams.prot) owners[sectionCount++] = &rotator;
    for (int s = 0; s < sectionCount; ++s)
        sections[s].load(owners[s]->left, owners[s]->right);

    // A side section that passes its input at rest (b0 1, b1 = a1, b2 = a2, zero state: the
    // defaults without tone) gives x + 0 and stays at rest. Only a chain whose parameters never
    // change can leave such sections out: a live one must keep them ready for a new design.
    const auto atRest = [](const Biquad& f)
    {
        return f.b0 == 1.0 && f.b1 == f.a1 && f.b2 == f.a2 && f.z1 == 0.0 && f.z2 == 0.0 &&
               !std::signbit(f.z1) && !std::signbit(f.z2);
    };
    const bool sideAtRest = paramsFixed && atRest(sideEq[0]) && atRest(sideEq[1]) && atRest(sideEq[2]);

    double front[2 * kFrontChunk]; // interleaved left, right at fs
    double wide[4 * kSubBlock];    // interleaved left, right at 2 fs
    double outGains[kFrontChunk];

    for (int chunkStart = 0; chunkStart < n; chunkStart += kFrontChunk)
    {
        const int chunk = std::min(kFrontChunk, n - chunkStart);
        float* chunkLeft = left + chunkStart;
        float* chunkRight = right + chunkStart;

        for (int i = 0; i < chunk; ++i)
        {
            double inGain = inGainTarget;
            if constexpr (path == Path::Live)
            {
                // Both gains move once per sample, before either is used.
                inGainNow += (inGainTarget - inGainNow) * ramp;
                outGainNow += (outGainTarget - outGainNow) * ramp;
                inGain = inGainNow;
                outGains[i] = outGainNow;
            }
            front[2 * i] = finiteOrZero(chunkLeft[i]) * inGain;
            front[2 * i + 1] = finiteOrZero(chunkRight[i]) * inGain;
        }

        processCascade(sections, sectionCount, front, chunk);

        // The side sections in locals for the loop: as members their states went through memory.
        std::array<Biquad, 3> side3 = sideEq;
        for (int i = 0; i < chunk; ++i)
        {
            double L = front[2 * i];
            double R = front[2 * i + 1];
            const double difference = (L - R) * 0.5;
            const double side = sideAtRest ? difference + 0.0 // what the resting sections leave
                                           : side3[2].process(side3[1].process(side3[0].process(difference)));
            const double mid = (L + R) * 0.5;
            L = mid + side * width;
            R = mid - side * width;
            if (resonanceOn) processResonance(L, R);
            front[2 * i] = L;
            front[2 * i + 1] = R;
        }
        sideEq = side3;

        if (preLeft != nullptr)
            for (int i = 0; i < chunk; ++i)
            {
                preLeft[chunkStart + i] = static_cast<float>(front[2 * i]);
                preRight[chunkStart + i] = static_cast<float>(front[2 * i + 1]);
            }

        for (int start = 0; start < chunk; start += kSubBlock)
        {
            const int m = std::min(kSubBlock, chunk - start);
            double* block = front + 2 * start;
            if constexpr (path != Path::PreStage)
            {
                // The 2x part, stage by stage over the sub-block's frames (A0, B0, A1, B1, ...). The
                // stages share no state, and each one sees its frames in order.
                const int wideFrames = 2 * m;
                oversampler.upsampleBlock(block, wide, m);
                if (sagOn)
                    for (int k = 0; k < wideFrames; ++k)
                        processSag(wide[2 * k], wide[2 * k + 1]);
                character.processBlock(wide, wideFrames);
                if (glueOn) processGlue(wide, wideFrames);
                dynamics.processBlock(wide, wideFrames);
                oversampler.downsampleBlock(wide, block, m);
            }
            if constexpr (path == Path::Live)
            {
                for (int i = 0; i < m; ++i)
                {
                    block[2 * i] *= outGains[start + i];
                    block[2 * i + 1] *= outGains[start + i];
                }
                output.processBlock(block, m);
            }
        }
        for (int i = 0; i < chunk; ++i)
        {
            chunkLeft[i] = static_cast<float>(front[2 * i]);
            chunkRight[i] = static_cast<float>(front[2 * i + 1]);
        }
    }

    for (int s = 0; s < sectionCount; ++s)
        sections[s].store(owners[s]->left, owners[s]->right);
}

void MasterChain::process(float* left, float* right, int n)
{
    run<Path::Live>(left, right, n);
}

void MasterChain::processWithoutOutputStage(float* left, float* right, int n)
{
    run<Path::WithoutOutputStage>(left, right, n);
}

void MasterChain::processPreStage(float* left, float* right, int n)
{
    run<Path::PreStage>(left, right, n);
}

void MasterChain::processWithoutOutputStageTapped(float* left, float* right, int n, float* preLeft,
                                                  float* preRight)
{
    run<Path::WithoutOutputStage>(left, right, n, preLeft, preRight);
}

ChainMeters MasterChain::takeMeters()
{
    const OutputMeters out = output.takeMeters();
    const ChainMeters meters{out.levelGrMaxDb, out.limiterMinGain, glueMinGain};
    glueMinGain = 1.0;
    return meters;
}

} // namespace vdr
