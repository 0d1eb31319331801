// Bit-exactness guard of the song analysis: analyseSong on short music-like songs with fixed
// settings must reproduce recorded 64-bit hashes of the whole MasterResult (params, measures, INM,
// OUTM, outcome and flags). The hashes were taken before the analysis passes were rewritten for
// speed; any later rewrite has to keep them. The analysis calls no C library function whose bits
// vary by processor, so they hold on every x86-64 machine.
// One case switches VDR_OLDOUT, so every test here runs in one fixture that restores it.

#include "Analysis.h"
#include "Fnv.h"
#include "MusicLike.h"
#include "RecordingFill.h"
#include "SongAnalyzer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace vdr
{

namespace
{
// Every field of the records, in their order; flags and counts enter as doubles.
struct Fnv : testhash::Fnv
{
    using testhash::Fnv::add;
    // A flag enters the hash as 1.0 or 0.0, so flipping one changes the hash just as a changed
    // measure would.
    void add(bool v) { add(v ? 1.0 : 0.0); }
    // Counts are widened to double so they pass through the same double overload as every other
    // field.
    void add(int32_t v) { add(static_cast<double>(v)); }
    // Arrays are hashed element by element in index order. N itself is not hashed, so only the
    // values count.
    template <std::size_t N> void add(const std::array<double, N>& a)
    {
        for (const double v : a)
            add(v);
    }
    // The hash sees these fields in the order of these calls. Reordering the lines changes every
    // recorded hash even when no value changes.
    void add(const SongMeasures& m)
    {
        add(m.valid);
        add(m.lufs);
        add(m.crest);
        add(m.lra);
        add(m.pump);
        add(m.width);
        add(m.asym);
        add(m.loudRms);
        add(m.pkSpread);
        add(m.secs);
        add(m.spec);
        add(m.hasSpec);
    }
    void add(const MasterParams& p)
    {
        add(p.inGain);
        add(p.tone);
        add(p.autoEq);
        add(p.width);
        add(p.ai);
        add(p.thr);
        add(p.outGain);
        add(p.ceil);
        add(p.sag);
        add(p.cm);
        add(p.noise);
        add(p.glue);
        add(p.prot);
        add(p.asub);
        add(p.clip);
        add(p.subN);
        add(p.subHz);
        add(p.subThr);
        add(p.lvl);
    }
    void add(const MatchOutcome& o)
    {
        add(o.mD);
        add(o.mG);
        add(o.mW);
        add(o.mT);
        add(o.mP);
    }
    // Nested records go through their own overloads above, so a field added to MasterParams or
    // MatchOutcome must be added there too, or it never reaches the hash.
    void add(const MasterResult& r)
    {
        add(r.valid);
        add(r.params);
        add(r.inLufs);
        add(r.outLufs);
        add(r.outTp);
        add(r.inPeak);
        add(r.inMaxSt);
        add(r.dynLoss);
        add(r.limGr);
        add(r.secs);
        add(r.aLufs);
        add(r.pkRef);
        add(r.preLufs);
        add(r.dynLufs);
        add(r.spectrum);
        add(r.hasSpec);
        add(r.tooLoud);
        add(r.autoDrive);
        add(r.clipDist);
        add(r.INM);
        add(r.OUTM);
        add(r.outcome);
    }
};

// Builds a music-like stereo song of the given length, rate and style, and fills a fresh recording
// with both channels.
std::unique_ptr<SongRecording> songAt(double fs, const testsig::MusicStyle& style, double seconds)
{
    auto recording = std::make_unique<SongRecording>();
    const testsig::StereoSignal s = testsig::musicLike(seconds, fs, style);
    testrec::fillRecording(*recording, fs, s.left, s.right);
    return recording;
}

// The reference is a 12-second dense song analysed at the same rate as the song being matched, so
// the 44.1k case gets a 44.1k reference.
SongMeasures referenceAt(double fs)
{
    const testsig::StereoSignal s = testsig::musicLike(12.0, fs, testsig::denseStyle());
    SongAnalyzer analyzer(fs, true);
    analyzer.process(s.left.data(), s.right.data(), static_cast<int>(s.left.size()));
    return analyzer.report();
}

// Chooses which reference switch withReference turns on. None keeps refon on with all five
// switches off; All turns on all five.
enum class Switch
{
    None,
    Balance,
    Density,
    Pump,
    Width,
    Phase,
    All
};

// For example, Switch::Pump gives refon and ref_pump true, the other four switches false, and glue
// true. Every other choice leaves glue false.
MasterSettings withReference(double fs, Switch which)
{
    MasterSettings s;
    s.refon = true;
    s.ref = referenceAt(fs);
    s.ref_bal = which == Switch::Balance || which == Switch::All;
    s.ref_den = which == Switch::Density || which == Switch::All;
    s.ref_pump = which == Switch::Pump || which == Switch::All;
    s.ref_wid = which == Switch::Width || which == Switch::All;
    s.ref_phase = which == Switch::Phase || which == Switch::All;
    // Every reference case uses the same match amount, so the hashes differ only by the switches.
    s.match = 0.8;
    // Without glue the pump rule of this song lands on the glue it already has (none).
    s.glue = which == Switch::Pump;
    return s;
}

// After every field of r has been added, h holds the running hash.
uint64_t hashOf(const MasterResult& r)
{
    Fnv h;
    h.add(r);
    return h.h;
}

// The output stage's sample-peak form, the tuning the first fingerprints were taken with.
Tuning samplePeak(bool oldOutput = false)
{
    Tuning t = Tuning::samplePeakForm();
    t.oldOut = oldOutput;
    return t;
}

// On a mismatch, prints the name and the new hash in the same literal form as the case tables.
// Then it checks validity and equality, and runs the job a second time to show it is
// deterministic.
void expectHash(const char* name, const SongRecording& recording, const MasterSettings& settings,
                uint64_t expected, const Tuning& tuning = samplePeak())
{
    // Runs with no cancel pointer and an empty progress callback.
    const MasterResult r = analyseSong(recording, settings, tuning, nullptr, {});
    const uint64_t got = hashOf(r);
    if (got != expected) std::printf("%s: 0x%016llxull\n", name, static_cast<unsigned long long>(got));
    EXPECT_TRUE(r.valid) << name;
    EXPECT_EQ(got, expected) << name;
    // The same job twice is the same job.
    EXPECT_EQ(hashOf(analyseSong(recording, settings, tuning, nullptr, {})), got) << name;
}

// The punchy style with chords at 0.25 and noise at 0.03. Most cases here use it.
testsig::MusicStyle hotterPunchy()
{
    testsig::MusicStyle style = testsig::punchyStyle();
    style.chords = 0.25;
    style.noise = 0.03;
    return style;
}

// The same 9-second song is hashed at three rates. Each rate has its own hash, because the rate
// changes the result.
TEST(AnalysisGolden, DefaultSettingsAtEachRate)
{
    struct Case
    {
        const char* name;
        double fs;
        uint64_t hash;
    };
    const Case cases[] = {
        {"default 48k", 48000.0, 0x58fd9431901270fcull},
        {"default 44.1k", 44100.0, 0x193b204f2fe76485ull},
        {"default 96k", 96000.0, 0x5a866263a75a0f06ull},
    };
    for (const Case& c : cases)
    {
        const auto recording = songAt(c.fs, hotterPunchy(), 9.0);
        expectHash(c.name, *recording, MasterSettings{}, c.hash);
    }
}

// Two 8-second songs at 48k. busy turns on sag, noise and glue, with charmode 2, wide width, more
// density and a -9 target. loud aims at -6 with a -0.3 ceiling and character off.
TEST(AnalysisGolden, OtherStylesAndSettings)
{
    const auto dense = songAt(48000.0, testsig::denseStyle(), 8.0);
    const auto hot = songAt(48000.0, testsig::hotStyle(), 8.0);
    MasterSettings busy;
    busy.target = -9.0;
    busy.sag = true;
    busy.charmode = 2;
    busy.noise = true;
    busy.glue = true;
    busy.width = 1.3;
    busy.tone = 0.6;
    busy.density = 4.0;
    MasterSettings loud;
    loud.target = -6.0;
    loud.ceiling = -0.3;
    loud.character = false;
    loud.charmode = 4;
    expectHash("dense default", *dense, MasterSettings{}, 0x2784d616f3c4508eull);
    expectHash("dense busy", *dense, busy, 0x40b4c44445489ae4ull);
    expectHash("hot loud", *hot, loud, 0x11a61f4f2ad3d9e2ull);
}

TEST(AnalysisGolden, EachMatchSwitchWithAReference)
{
    struct Case
    {
        const char* name;
        Switch which;
        uint64_t hash;
    };
    // "ref none" and "ref density" have the same hash as "default 48k" on the same song and
    // tuning. With these settings, turning on the reference alone, or with only the density
    // switch, leaves every hashed field as it is with default settings.
    const Case cases[] = {
        {"ref none", Switch::None, 0x58fd9431901270fcull},
        {"ref balance", Switch::Balance, 0x48d32f6826b343afull},
        {"ref density", Switch::Density, 0x58fd9431901270fcull},
        {"ref pump", Switch::Pump, 0x71e1f3f62b97604full},
        {"ref width", Switch::Width, 0x1a1cc0403985f2a3ull},
        {"ref phase", Switch::Phase, 0x479e92f38919dba1ull},
        {"ref all", Switch::All, 0x8480461335084fc4ull},
    };
    const auto recording = songAt(48000.0, hotterPunchy(), 9.0);
    for (const Case& c : cases)
        expectHash(c.name, *recording, withReference(48000.0, c.which), c.hash);
    // Only the all-switches case is repeated at 44.1k, with a reference built at 44.1k.
    const auto recording44 = songAt(44100.0, hotterPunchy(), 9.0);
    expectHash("ref all 44.1k", *recording44, withReference(44100.0, Switch::All), 0x9ac21a153b8d9694ull);
}

TEST(AnalysisGolden, OlderOutputStage)
{
    // Passing true sets oldOut on the sample-peak tuning. All four cases below use that tuning,
    // while the songs and settings follow the other tests.
    const Tuning old = samplePeak(true);
    const auto recording = songAt(48000.0, hotterPunchy(), 9.0);
    const auto hot = songAt(44100.0, testsig::hotStyle(), 8.0);
    MasterSettings resonances;
    resonances.autosub = true;
    resonances.glue = true;
    resonances.target = -8.0;
    MasterSettings noCharacter;
    noCharacter.character = false;
    noCharacter.target = -10.0;
    expectHash("old default", *recording, MasterSettings{}, 0x3dce9a2f13b8ceb4ull, old);
    expectHash("old resonances", *recording, resonances, 0xd683746d98ec94a3ull, old);
    expectHash("old hot no character", *hot, noCharacter, 0xb8d921f9a92b6a60ull, old);
    // The same song and reference as "ref all", with a different hash, so oldOut alone changes the
    // result.
    expectHash("old ref all", *recording, withReference(48000.0, Switch::All), 0x7b6e5b851a28468aull, old);
}

// The product's default tuning: every render's output stage detects true peaks at eight points
// per sample behind its 1-ms window.
TEST(AnalysisGolden, TheDefaultTuning)
{
    // Tuning{} is used instead of samplePeak() here. For the same song and default settings at
    // 48k, that changes the hash from 0x58fd9431901270fc to 0xae3fcaa629d2c9dd.
    const auto recording = songAt(48000.0, hotterPunchy(), 9.0);
    const auto recording44 = songAt(44100.0, hotterPunchy(), 9.0);
    const auto hot = songAt(48000.0, testsig::hotStyle(), 8.0);
    // The same loud settings as in OtherStylesAndSettings, so "hot loud" can be compared across
    // the two tunings.
    MasterSettings loud;
    loud.target = -6.0;
    loud.ceiling = -0.3;
    loud.character = false;
    loud.charmode = 4;
    expectHash("true-peak default 48k", *recording, MasterSettings{}, 0xae3fcaa629d2c9ddull, Tuning{});
    expectHash("true-peak default 44.1k", *recording44, MasterSettings{}, 0x376fc31d3e1ddae7ull, Tuning{});
    expectHash("true-peak hot loud", *hot, loud, 0x3958edb19641a231ull, Tuning{});
    expectHash("true-peak ref all", *recording, withReference(48000.0, Switch::All), 0x0593dba8128cb27eull,
               Tuning{});
}
} // namespace

} // namespace vdr
