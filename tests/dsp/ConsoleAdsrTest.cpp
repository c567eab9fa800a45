/*
 * Tests ConsoleAdsr: its duration tables, the tick-by-tick envelope it runs, and the conversions
 * between millisecond times and register settings. The duration tests check each table entry two
 * ways. It must equal a stated sample count, and running tick from the segment's starting state
 * must take the same number of samples. The run tests drive one envelope through keyOn, tick and
 * keyOff, and check its public stage, level, step, period and counter. The quantise tests send
 * AdsrTimes through quantiseAdsr and describeAdsr (and release times through quantiseReleaseShift)
 * and check the rounding, the clamping and that a round trip comes back close.
 */
#include "dsp/ConsoleAdsr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace plexa {
namespace {

using Stage = ConsoleAdsr::Stage;

// 44100 samples per second divided by 1000, so a sample count N corresponds to N / samplesPerMs
// milliseconds.
constexpr double samplesPerMs = 44.1;

// Table entries hold the natural log of a sample count; exp and llround turn one back into a whole
// count, so an entry of log(3) gives 3.
std::int64_t samplesOf(double entry) { return std::llround(std::exp(entry)); }

// Splits a 7-bit attack rate into its shift (rate >> 2) and step code (rate & 3). Rate 40 becomes
// shift 10, step 0, and rate 127 becomes shift 31, step 3. Every other register in r is kept.
AdsrRegisters withAttackRate(AdsrRegisters r, int rate, bool exponential = false)
{
    r.attackShift = rate >> 2;
    r.attackStep = rate & 3;
    r.attackExponential = exponential;
    return r;
}

// Ticks until done() holds; returns the number of ticks, or -1 when limit ticks pass first.
template <typename Done>
std::int64_t ticksUntil(ConsoleAdsr& adsr, Done done, std::int64_t limit)
{
    // done is tested only after a tick, never before the first, so a condition that already holds
    // still costs one tick and returns 1.
    for (std::int64_t n = 1; n <= limit; ++n)
    {
        adsr.tick();
        if (done())
            return n;
    }
    // Running out of ticks returns -1, which a test compares against a positive expected count. An
    // over-long segment therefore fails the test instead of hanging it.
    return -1;
}

// Starts a note with the fastest attack (three samples) and runs it to the end of the attack,
// leaving the envelope at 32767 in Decay, or in Sustain when sustainLevel is 15.
void startAtFullLevel(ConsoleAdsr& adsr, AdsrRegisters r)
{
    // reset comes first so that the same envelope can be reused between cases, as
    // SustainSegmentsStayAtTheirEnd does.
    adsr.reset();
    // Only the attack fields are overridden to rate 0. The caller's decay, sustain and release
    // settings stay in force for the rest of the note.
    adsr.setRegisters(withAttackRate(r, 0));
    adsr.keyOn();
    // Both ASSERTs leave only this helper when they fail, so callers run on after a failed start;
    // the failure is still recorded.
    ASSERT_EQ(ticksUntil(adsr, [&] { return adsr.stage != Stage::Attack; }, 10), 3);
    ASSERT_EQ(adsr.level, 32767);
}

// ---------------------------------------------------------------------------------------------
// Durations: the tables against stated sample counts, and tick against the tables.

enum class Segment { Attack, Release, Decay, FallingSustain };

// One duration under test: which segment, its curve, the register setting, and the sample count it
// must take from its starting state.
struct Duration
{
    const char* what;
    Segment segment;
    bool exponential;
    int setting;        // rate (attack, sustain), shift (release, decay)
    int sustainLevel;   // decay only
    // The expected length in samples. Rows in statedDurations give it directly, while
    // EveryShortTableEntryMatchesTick fills it from the table.
    std::int64_t samples;
};

// Worked checks: attack rate 40 linear climbs 14 per sample, so ceil(32767 / 14) = 2341. Linear
// release shift 11 falls 8 per sample, so ceil(32767 / 8) = 4096. Linear release shift 0 falls
// 16384 per sample: 32767, then 16383, then 0, which is 2 samples.
const Duration statedDurations[] = {
    { "attack rate 0 linear", Segment::Attack, false, 0, 0, 3 },
    { "attack rate 0 exponential", Segment::Attack, true, 0, 0, 6 },
    { "attack rate 40 linear", Segment::Attack, false, 40, 0, 2341 },
    { "attack rate 40 exponential", Segment::Attack, true, 40, 0, 4096 },
    { "attack rate 60 linear", Segment::Attack, false, 60, 0, 74896 },
    { "attack rate 60 exponential", Segment::Attack, true, 60, 0, 131056 },
    { "attack rate 127 linear", Segment::Attack, false, 127, 0, 8589934592LL },
    { "attack rate 127 exponential", Segment::Attack, true, 127, 0, 15029239808LL },
    { "release shift 0 linear", Segment::Release, false, 0, 0, 2 },
    { "release shift 0 exponential", Segment::Release, true, 0, 0, 15 },
    { "release shift 11 linear", Segment::Release, false, 11, 0, 4096 },
    { "release shift 11 exponential", Segment::Release, true, 11, 0, 11132 },
    { "release shift 20 linear", Segment::Release, false, 20, 0, 2097152 },
    { "release shift 20 exponential", Segment::Release, true, 20, 0, 5699584 },
    { "release shift 31 linear", Segment::Release, false, 31, 0, 4294967296LL },
    { "release shift 31 exponential", Segment::Release, true, 31, 0, 11672748032LL },
    { "decay shift 11 to level 0", Segment::Decay, true, 11, 0, 9084 },
    { "decay shift 11 to level 7", Segment::Decay, true, 11, 7, 2599 },
    { "decay shift 11 to level 14", Segment::Decay, true, 11, 14, 256 },
    { "decay shift 15 to level 7", Segment::Decay, true, 15, 7, 41584 },
    { "falling sustain rate 40 linear", Segment::FallingSustain, false, 40, 0, 2048 },
    { "falling sustain rate 40 exponential", Segment::FallingSustain, true, 40, 0, 6923 },
};

double tableEntry(const Duration& d)
{
    const AdsrDurationTables& t = adsrDurationTables();
    // Index layouts: attack and release are [exponential][setting], decay is [shift][sustainLevel]
    // and sustain is [exponential][direction][rate]. In sustain, direction 1 is the falling row
    // and direction 0 the rising one.
    switch (d.segment)
    {
    case Segment::Attack: return t.attack[d.exponential][d.setting];
    case Segment::Release: return t.release[d.exponential][d.setting];
    case Segment::Decay: return t.decay[d.setting][d.sustainLevel];
    case Segment::FallingSustain: return t.sustain[d.exponential][1][d.setting];
    }
    // Reached only by a Segment value outside the four enumerators; samplesOf then turns 0.0 into
    // a count of 1.
    return 0.0;
}

// Runs the segment through tick from its starting state and counts the samples it takes.
std::int64_t simulate(const Duration& d, std::int64_t limit)
{
    ConsoleAdsr adsr;
    AdsrRegisters r;
    switch (d.segment)
    {
    case Segment::Attack:
        // Attack starts from a freshly built envelope at level 0, so the count covers the whole
        // climb to 32767.
        adsr.setRegisters(withAttackRate(r, d.setting, d.exponential));
        adsr.keyOn();
        return ticksUntil(adsr, [&] { return adsr.stage != Stage::Attack; }, limit);

    // Release, decay and falling sustain all start from the 32767 that startAtFullLevel leaves,
    // which matches how the tables count them.
    case Segment::Release:
        r.releaseShift = d.setting;
        r.releaseExponential = d.exponential;
        startAtFullLevel(adsr, r);
        adsr.keyOff();
        return ticksUntil(adsr, [&] { return adsr.stage == Stage::Off; }, limit);

    case Segment::Decay:
        r.decayShift = d.setting;
        r.sustainLevel = d.sustainLevel;
        startAtFullLevel(adsr, r);
        // A start at sustainLevel 15 goes from attack straight to Sustain, so no decay runs and
        // the count is 0.
        if (adsr.stage != Stage::Decay)
            return 0;
        return ticksUntil(adsr, [&] { return adsr.stage == Stage::Sustain; }, limit);

    case Segment::FallingSustain:
        // Hold off and decrease on make the sustain segment fall. The 7-bit rate is split the same
        // way as the attack rate, and the count ends when the level first reaches 0.
        r.sustainHold = false;
        r.sustainDecrease = true;
        r.sustainExponential = d.exponential;
        r.sustainShift = d.setting >> 2;
        r.sustainStep = d.setting & 3;
        startAtFullLevel(adsr, r);
        return ticksUntil(adsr, [&] { return adsr.level == 0; }, limit);
    }
    return -1;
}

// Pins the table builder to the known sample counts, including ones of over 10^10 samples that
// tick could not run.
TEST(ConsoleAdsrDurations, TablesHoldTheStatedSampleCounts)
{
    for (const Duration& d : statedDurations)
        EXPECT_EQ(samplesOf(tableEntry(d)), d.samples) << d.what;
}

TEST(ConsoleAdsrDurations, TickTakesTheStatedSampleCounts)
{
    for (const Duration& d : statedDurations)
    {
        if (d.samples < 10'000'000)   // the longest ones would tick for many seconds
        {
            // A limit 10 above the stated count lets a run that takes too long end as -1 rather
            // than running on indefinitely.
            EXPECT_EQ(simulate(d, d.samples + 10), d.samples) << d.what;
        }
    }
}

// Every setting short enough to run, not just the stated ones: catches a table builder and a
// tick that disagree about step codes, periods or where a segment ends.
TEST(ConsoleAdsrDurations, EveryShortTableEntryMatchesTick)
{
    // 2^18 = 262144 samples, about 5.9 s at 44.1 kHz. Entries above it are left to the table check
    // alone.
    constexpr std::int64_t limit = 1 << 18;
    const AdsrDurationTables& t = adsrDurationTables();
    auto check = [&](Duration d) {
        // The expected count here comes from the table itself, so this test checks only that tick
        // agrees with the table.
        d.samples = samplesOf(tableEntry(d));
        if (d.samples <= limit)
        {
            EXPECT_EQ(simulate(d, d.samples + 10), d.samples)
                << d.what << " e=" << d.exponential << " setting=" << d.setting << " level=" << d.sustainLevel;
        }
    };
    for (int e = 0; e < 2; ++e)
    {
        for (int rate = 0; rate < 128; ++rate)
        {
            check({ "attack", Segment::Attack, e == 1, rate, 0, 0 });
            check({ "falling sustain", Segment::FallingSustain, e == 1, rate, 0, 0 });
            // A rising sustain at a given rate must take exactly as long as the attack at that
            // rate, curve for curve.
            EXPECT_EQ(t.sustain[e][0][rate], t.attack[e][rate]) << "rising sustain rate " << rate;
        }
        for (int shift = 0; shift < 32; ++shift)
            check({ "release", Segment::Release, e == 1, shift, 0, 0 });
    }
    // Decay shifts run 0..15 and levels 0..14 and are always exponential. Level 15 is checked
    // apart because its entry must be exactly 0.0.
    for (int k = 0; k < 16; ++k)
    {
        for (int level = 0; level < 15; ++level)
            check({ "decay", Segment::Decay, true, k, level, 0 });
        EXPECT_EQ(t.decay[k][15], 0.0) << "full-level sustain has no decay, shift " << k;
    }
}

// ---------------------------------------------------------------------------------------------
// Running the envelope.

TEST(ConsoleAdsrRun, FastestAttackReachesFullLevelOnTheThirdSample)
{
    // Covers sustain levels that lead into Decay and the full level, where attack must hand over
    // straight to Sustain.
    struct Case { int sustainLevel; Stage after; };
    for (const Case c : { Case { 7, Stage::Decay }, Case { 14, Stage::Decay }, Case { 15, Stage::Sustain } })
    {
        SCOPED_TRACE("sustainLevel " + std::to_string(c.sustainLevel));
        ConsoleAdsr adsr;
        AdsrRegisters r;
        r.sustainLevel = c.sustainLevel;
        adsr.setRegisters(r);
        adsr.keyOn();
        // Rate 0 steps 7 << 11 = 14336 per sample, so the first two ticks give 14336 and 28672.
        // The third would give 43008 and must clamp to 32767.
        EXPECT_EQ(adsr.tick(), 14336);
        EXPECT_EQ(adsr.tick(), 28672);
        EXPECT_EQ(adsr.stage, Stage::Attack);
        EXPECT_EQ(adsr.tick(), 32767);
        EXPECT_EQ(adsr.stage, c.after);
        // The stage change must leave counter at 0, so the next segment starts on a fresh period.
        EXPECT_EQ(adsr.counter, 0);
    }
}

TEST(ConsoleAdsrRun, LinearReleaseWithShiftZeroTurnsOffOnTheSecondSample)
{
    ConsoleAdsr adsr;
    startAtFullLevel(adsr, AdsrRegisters {});
    adsr.keyOff();
    // Linear shift 0 steps -16384: 32767 - 16384 = 16383, still in Release.
    EXPECT_EQ(adsr.tick(), 16383);
    EXPECT_EQ(adsr.stage, Stage::Release);
    // 16383 - 16384 would go below zero; the level clamps to 0 and the stage becomes Off on that
    // same tick.
    EXPECT_EQ(adsr.tick(), 0);
    EXPECT_EQ(adsr.stage, Stage::Off);
    EXPECT_EQ(adsr.level, 0);
    // Once Off, tick keeps returning 0.
    EXPECT_EQ(adsr.tick(), 0);
}

// A whole note: attack rate 40, decay shift 11 to level 7, held sustain, linear release shift 11.
TEST(ConsoleAdsrRun, NoteWalksThroughEveryStage)
{
    AdsrRegisters r = withAttackRate(AdsrRegisters {}, 40);
    r.decayShift = 11;
    r.sustainLevel = 7;
    r.releaseShift = 11;

    ConsoleAdsr adsr;
    adsr.setRegisters(r);
    adsr.keyOn();

    int previous = 0;
    std::int64_t attack = 0;
    while (adsr.stage == Stage::Attack && attack < 100000)
    {
        const int level = adsr.tick();
        // The attack must never go down, and the loop stops after 100000 ticks so a stuck stage
        // cannot hang the test.
        ASSERT_GE(level, previous);
        previous = level;
        ++attack;
    }
    EXPECT_EQ(attack, 2341);
    EXPECT_EQ(adsr.stage, Stage::Decay);

    std::int64_t decay = 0;
    while (adsr.stage == Stage::Decay && decay < 100000)
    {
        const int level = adsr.tick();
        // Exponential decay at shift 11 must drop on every tick, strictly, until it reaches the
        // sustain threshold.
        ASSERT_LT(level, previous);
        previous = level;
        ++decay;
    }
    EXPECT_EQ(decay, 2599);
    ASSERT_EQ(adsr.stage, Stage::Sustain);
    // Level 7 ends the decay at or below (7 + 1) * 2048 = 16384.
    EXPECT_LE(adsr.level, 8 * 2048);

    const int held = adsr.level;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(adsr.tick(), held);

    adsr.keyOff();
    const std::int64_t release = ticksUntil(adsr, [&] { return adsr.stage == Stage::Off; }, 100000);
    // With held = 16384 this gives (16384 + 7) / 8 = 2048 ticks.
    EXPECT_EQ(release, (held + 7) / 8);   // linear: 8 per sample down to 0
}

TEST(ConsoleAdsrRun, HeldSustainKeepsItsLevel)
{
    AdsrRegisters r;
    r.decayShift = 11;
    r.sustainLevel = 7;
    ConsoleAdsr adsr;
    startAtFullLevel(adsr, r);
    // Runs the decay to level 7, then holds for 3,000,000 samples, about 68 s at 44.1 kHz, which
    // must not drift by one step.
    ASSERT_GT(ticksUntil(adsr, [&] { return adsr.stage == Stage::Sustain; }, 10000), 0);

    const int held = adsr.level;
    for (int i = 0; i < 3'000'000; ++i)
        ASSERT_EQ(adsr.tick(), held) << "sample " << i;
    EXPECT_EQ(adsr.stage, Stage::Sustain);
}

TEST(ConsoleAdsrRun, SustainSegmentsStayAtTheirEnd)
{
    // Falling: reaches 0 and stays in Sustain until key-off.
    AdsrRegisters falling;
    falling.sustainHold = false;
    // Shift 0 makes the segment move on every sample, so 100 ticks are enough to reach 0. The
    // direction is left at the default, which this case expects to fall.
    falling.sustainShift = 0;
    ConsoleAdsr adsr;
    startAtFullLevel(adsr, falling);
    ASSERT_GT(ticksUntil(adsr, [&] { return adsr.level == 0; }, 100), 0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(adsr.tick(), 0);
    EXPECT_EQ(adsr.stage, Stage::Sustain);
    adsr.keyOff();
    EXPECT_EQ(adsr.stage, Stage::Release);
    // Release started at level 0 stays at 0 and ends Off on its first tick.
    EXPECT_EQ(adsr.tick(), 0);
    EXPECT_EQ(adsr.stage, Stage::Off);

    // Rising, after a decay to level 3: climbs back to full level and stays there.
    AdsrRegisters rising;
    rising.sustainLevel = 3;
    rising.sustainHold = false;
    rising.sustainDecrease = false;
    rising.sustainShift = 0;
    // The same envelope is reused; startAtFullLevel resets it first.
    startAtFullLevel(adsr, rising);
    ASSERT_GT(ticksUntil(adsr, [&] { return adsr.stage == Stage::Sustain; }, 100), 0);
    // Level 3 ends the decay at or below 4 * 2048 = 8192 before the rise back up starts.
    ASSERT_LE(adsr.level, 4 * 2048);
    ASSERT_GT(ticksUntil(adsr, [&] { return adsr.level == 32767; }, 100), 0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(adsr.tick(), 32767);
    EXPECT_EQ(adsr.stage, Stage::Sustain);
}

TEST(ConsoleAdsrRun, DecayEnteredAtOrBelowTheThresholdIsSustain)
{
    ConsoleAdsr adsr;
    AdsrRegisters r;
    r.sustainLevel = 7;
    r.sustainHold = true;
    adsr.setRegisters(r);
    // The threshold is (sustainLevel + 1) * 2048. A level exactly on it counts as already decayed,
    // while one above it still has to decay.
    adsr.level = 8 * 2048;
    adsr.enterStage(Stage::Decay);
    EXPECT_EQ(adsr.stage, Stage::Sustain);
    adsr.level = 8 * 2048 + 1;
    adsr.enterStage(Stage::Decay);
    EXPECT_EQ(adsr.stage, Stage::Decay);
}

bool sameState(const ConsoleAdsr& a, const ConsoleAdsr& b)
{
    // Compares all five fields a call could disturb, so a keyOff that restarted the period counter
    // would be caught.
    return a.stage == b.stage && a.level == b.level && a.period == b.period && a.step == b.step
        && a.counter == b.counter;
}

TEST(ConsoleAdsrRun, KeyOffWhileOffOrReleasingChangesNothing)
{
    ConsoleAdsr adsr;
    adsr.keyOff();
    EXPECT_EQ(adsr.stage, Stage::Off);
    EXPECT_EQ(adsr.tick(), 0);

    // Shift 14 steps every 8 samples: three ticks in, the counter is mid-period.
    AdsrRegisters r;
    r.releaseShift = 14;
    r.releaseExponential = true;
    startAtFullLevel(adsr, r);
    adsr.keyOff();
    // The test expects exponential release at shift 14 to step every 8 samples. 8 * 100 + 3 ticks
    // leaves the counter 3 into a period, and 100 steps from 32767 do not finish the release.
    for (int i = 0; i < 8 * 100 + 3; ++i)
        adsr.tick();
    ASSERT_EQ(adsr.stage, Stage::Release);
    ASSERT_EQ(adsr.counter, 3);

    const ConsoleAdsr before = adsr;
    adsr.keyOff();
    // A second keyOff must neither re-enter Release nor reset the counter part way through a
    // period.
    EXPECT_TRUE(sameState(adsr, before));
}

TEST(ConsoleAdsrRun, KeyOffDuringAttackReleasesFromTheCurrentLevel)
{
    AdsrRegisters r = withAttackRate(AdsrRegisters {}, 40);   // 14 per sample
    r.releaseShift = 11;                                       // -8 per sample
    ConsoleAdsr adsr;
    adsr.setRegisters(r);
    adsr.keyOn();
    for (int i = 0; i < 1000; ++i)
        adsr.tick();
    // 1000 ticks at 14 per sample give 14000, well short of 32767.
    ASSERT_EQ(adsr.level, 14000);

    adsr.keyOff();
    EXPECT_EQ(adsr.stage, Stage::Release);
    EXPECT_EQ(adsr.level, 14000);
    // Release falls from the level reached, 14000 - 8 = 13992. It does not jump to full level
    // first.
    EXPECT_EQ(adsr.tick(), 13992);
    EXPECT_EQ(adsr.tick(), 13984);
}

// The arithmetic shift rounds toward minus infinity, so an exponential fall never stalls above 0.
TEST(ConsoleAdsrRun, ExponentialReleaseAlwaysMovesAndEndsOff)
{
    for (const int shift : { 0, 5, 11, 13 })
    {
        for (const int start : { 32767, 5000, 100, 1 })
        {
            SCOPED_TRACE("shift " + std::to_string(shift) + " from " + std::to_string(start));
            AdsrRegisters r;
            r.releaseShift = shift;
            r.releaseExponential = true;
            ConsoleAdsr adsr;
            adsr.setRegisters(r);
            adsr.level = start;
            adsr.enterStage(Stage::Release);

            // periodShiftOf gives the log2 of the sample period for a shift, so each level change
            // must come exactly one period after the one before.
            const int period = 1 << ConsoleAdsr::periodShiftOf(shift);
            int previous = start;
            int sinceMove = 0;
            std::int64_t ticks = 0;
            // 40,000,000 ticks bounds the loop in case the envelope stalls above 0 and never
            // reaches Off.
            while (adsr.stage != Stage::Off && ticks < 40'000'000)
            {
                const int level = adsr.tick();
                ++ticks;
                ++sinceMove;
                if (level != previous)
                {
                    ASSERT_LT(level, previous);
                    // A move before the period is up, or any rise, fails the test, so the check
                    // covers both timing and direction.
                    ASSERT_EQ(sinceMove, period);
                    sinceMove = 0;
                    previous = level;
                }
                else
                    ASSERT_LT(sinceMove, period);
            }
            EXPECT_EQ(adsr.stage, Stage::Off);
            EXPECT_EQ(adsr.level, 0);
            EXPECT_EQ(adsr.tick(), 0);
        }
    }
}

TEST(ConsoleAdsrRun, NewRegistersTakeEffectWhileSounding)
{
    ConsoleAdsr adsr;
    adsr.setRegisters(withAttackRate(AdsrRegisters {}, 40));
    adsr.keyOn();
    adsr.tick();
    EXPECT_EQ(adsr.step, 14);
    // setRegisters during Attack must replace the step at once: 7 << 11 = 14336.
    adsr.setRegisters(withAttackRate(AdsrRegisters {}, 0));
    EXPECT_EQ(adsr.step, 7 << 11);
    // The next tick adds the new step to the 14 climbed so far, 14 + 14336 = 14350.
    EXPECT_EQ(adsr.tick(), 14 + (7 << 11));

    // Silent: nothing starts.
    adsr.reset();
    adsr.setRegisters(withAttackRate(AdsrRegisters {}, 40));
    EXPECT_EQ(adsr.stage, Stage::Off);
    EXPECT_EQ(adsr.tick(), 0);
}

TEST(ConsoleAdsrRun, SetReleaseClampsTheShiftAndFollowsOnlyInRelease)
{
    ConsoleAdsr adsr;
    // Shifts are clamped to 0..31, so -3 becomes 0 and 40 becomes 31. The exponential flag is
    // stored as given.
    adsr.setRelease(-3, true);
    EXPECT_EQ(adsr.registers.releaseShift, 0);
    EXPECT_TRUE(adsr.registers.releaseExponential);
    adsr.setRelease(40, false);
    EXPECT_EQ(adsr.registers.releaseShift, 31);
    EXPECT_FALSE(adsr.registers.releaseExponential);

    // Held sustain: a new release waits for key-off.
    startAtFullLevel(adsr, AdsrRegisters {});
    adsr.setRelease(11, false);
    // In Sustain a new release changes only the stored registers; the step stays 0 for a held
    // sustain.
    EXPECT_EQ(adsr.step, 0);

    adsr.keyOff();
    // keyOff picks up the stored release: linear shift 11 steps -8.
    EXPECT_EQ(adsr.step, -8);
    adsr.setRelease(0, false);
    EXPECT_EQ(adsr.step, -8 << 11);
    // Inside Release a new setting takes effect at once: the step becomes -8 << 11 = -16384, so
    // 32767 falls to 16383 in one tick.
    EXPECT_EQ(adsr.tick(), 32767 - 16384);
}

TEST(ConsoleAdsrRun, OutOfRangeRegistersAreClamped)
{
    AdsrRegisters r;
    r.attackShift = 99;
    r.attackStep = -4;
    r.sustainLevel = 40;
    r.releaseShift = -1;
    ConsoleAdsr adsr;
    adsr.setRegisters(r);
    EXPECT_EQ(adsr.registers.attackShift, 31);
    // The step code is clamped to 0..3, shifts to 0..31, and sustainLevel to 0..15.
    EXPECT_EQ(adsr.registers.attackStep, 0);
    EXPECT_EQ(adsr.registers.sustainLevel, 15);
    EXPECT_EQ(adsr.registers.releaseShift, 0);
    adsr.keyOn();
    // The test expects shift 31 to step once every 1 << 20 = 1,048,576 samples, moving by 7 from
    // step code 0.
    EXPECT_EQ(adsr.period, 1 << 20);
    EXPECT_EQ(adsr.step, 7);
}

// ---------------------------------------------------------------------------------------------
// Quantising times to registers and describing registers as times.

TEST(ConsoleAdsrQuantise, DefaultTimes)
{
    const AdsrRegisters r = quantiseAdsr(AdsrTimes {});
    EXPECT_FALSE(r.attackExponential);
    // Default times quantise to linear attack rate 5 * 4 + 1 = 21, which takes 86 samples.
    EXPECT_EQ(r.attackShift, 5);
    EXPECT_EQ(r.attackStep, 1);
    EXPECT_EQ(r.decayShift, 0);
    EXPECT_EQ(r.sustainLevel, 15);
    EXPECT_TRUE(r.sustainHold);
    EXPECT_TRUE(r.releaseExponential);
    EXPECT_EQ(r.releaseShift, 10);

    const AdsrTimes d = describeAdsr(r);
    // 86 samples are 86000 / 44100 = 1.950 ms. Exponential release shift 10 takes 6923 samples,
    // about 156.98 ms.
    EXPECT_DOUBLE_EQ(d.attackMs, 86 * 1000.0 / 44100.0);
    EXPECT_NEAR(d.attackMs, 1.950, 0.0005);
    EXPECT_DOUBLE_EQ(d.releaseMs, 6923 * 1000.0 / 44100.0);
    EXPECT_NEAR(d.releaseMs, 156.98, 0.005);
    // Level 15 describes as 1.0 and has no decay. A held sustain has no sustain time, so both
    // describe as 0.
    EXPECT_EQ(d.sustainLevel, 1.0);
    EXPECT_EQ(d.decayMs, 0.0);
    EXPECT_EQ(d.sustainMs, 0.0);
}

TEST(ConsoleAdsrQuantise, SustainLevelRoundsToSixteenthsLessOne)
{
    struct Case { double fraction; int level; };
    // Each fraction f goes to round(16f - 1), clamped to 0..15, with NaN giving 0. For example 0.9
    // gives 13.4, so 13. 0.09375 gives 0.5, so 1. 0.03 gives -0.52, so -1 and then 0.
    const Case cases[] = {
        { 1.0, 15 }, { 0.96875, 15 },   // 15.5 rounds away from zero to 16
        { 0.9, 13 }, { 0.5, 7 }, { 0.09375, 1 }, { 0.0625, 0 }, { 0.03, 0 }, { 0.0, 0 },
        { -0.5, 0 }, { 2.0, 15 }, { std::numeric_limits<double>::quiet_NaN(), 0 },
    };
    for (const Case& c : cases)
    {
        AdsrTimes t;
        t.sustainLevel = c.fraction;
        EXPECT_EQ(quantiseAdsr(t).sustainLevel, c.level) << c.fraction;
    }
}

TEST(ConsoleAdsrQuantise, DecayShift)
{
    struct Case { double sustainLevel; double decayMs; int shift; };
    // The shift picked is the one whose decay table entry, for the quantised level, lies nearest
    // the requested time; times past the range clamp to 0 or 15.
    const Case cases[] = {
        { 1.0, 5000.0, 0 },                 // full level: no decay whatever decayMs says
        { 0.5, 0.0, 0 },                    // 0: fastest
        { 0.5, -20.0, 0 },
        { 0.5, 2599 / samplesPerMs, 11 },
        { 0.5, 41584 / samplesPerMs, 15 },
        { 0.5, 1e9, 15 },
        { 0.0, 9084 / samplesPerMs, 11 },   // n - 1 = -1 clamps to register 0 and still decays
        { 0.03, 9084 / samplesPerMs, 11 },
        { 0.9375, 256 / samplesPerMs, 11 },
        { 0.9375, 0.01, 0 },                // register 14: shifts 0..3 all take 1 sample, lowest wins
    };
    for (const Case& c : cases)
    {
        AdsrTimes t;
        t.sustainLevel = c.sustainLevel;
        t.decayMs = c.decayMs;
        EXPECT_EQ(quantiseAdsr(t).decayShift, c.shift) << c.sustainLevel << " " << c.decayMs;
    }
}

TEST(ConsoleAdsrQuantise, SustainSegment)
{
    const AdsrRegisters defaults;
    // A zero or negative sustain time means a held sustain. The other sustain fields must keep
    // their defaults, even though the requested direction and curve differ from them.
    for (const double ms : { 0.0, -5.0 })
    {
        AdsrTimes t;
        t.sustainMs = ms;
        t.sustainIncrease = true;
        t.sustainExponential = true;
        const AdsrRegisters r = quantiseAdsr(t);
        EXPECT_TRUE(r.sustainHold) << ms;
        // These fields are compared with a default-built AdsrRegisters, so the check holds
        // whatever those defaults are.
        EXPECT_EQ(r.sustainExponential, defaults.sustainExponential);
        EXPECT_EQ(r.sustainDecrease, defaults.sustainDecrease);
        EXPECT_EQ(r.sustainShift, defaults.sustainShift);
        EXPECT_EQ(r.sustainStep, defaults.sustainStep);
    }

    struct Case { double ms; bool increase; bool exponential; int rate; };
    const Case cases[] = {
        { 2048 / samplesPerMs, false, false, 40 },
        { 6923 / samplesPerMs, false, true, 40 },
        { 4096 / samplesPerMs, true, true, 40 },    // rising rows are the attack table
        { 2341 / samplesPerMs, true, false, 40 },
        { 3 / samplesPerMs, false, false, 1 },      // rates 1 and 2 both take 3 samples
    };
    for (const Case& c : cases)
    {
        AdsrTimes t;
        t.sustainMs = c.ms;
        t.sustainIncrease = c.increase;
        t.sustainExponential = c.exponential;
        const AdsrRegisters r = quantiseAdsr(t);
        EXPECT_FALSE(r.sustainHold);
        EXPECT_EQ(r.sustainDecrease, !c.increase);
        EXPECT_EQ(r.sustainExponential, c.exponential);
        // The shift and step are recombined into a 7-bit rate, shift * 4 + step, so ties can be
        // compared as single rates.
        EXPECT_EQ(r.sustainShift * 4 + r.sustainStep, c.rate) << c.ms;
    }
}

TEST(ConsoleAdsrQuantise, AttackTiesAndLimits)
{
    struct Case { double ms; bool exponential; int rate; };
    const Case cases[] = {
        { 3 / samplesPerMs, false, 0 },   // rates 0 and 1 both take 3 samples
        { 4 / samplesPerMs, false, 2 },   // rates 2 and 3 both take 4
        { 0.0, false, 0 },
        { 0.0, true, 1 },                 // exponential rate 0 takes 6 samples, rate 1 only 3
        { -1.0, true, 1 },
        { 1e12, false, 127 },
        { std::numeric_limits<double>::infinity(), true, 127 },
    };
    for (const Case& c : cases)
    {
        AdsrTimes t;
        t.attackMs = c.ms;
        t.attackExponential = c.exponential;
        const AdsrRegisters r = quantiseAdsr(t);
        EXPECT_EQ(r.attackExponential, c.exponential);
        EXPECT_EQ(r.attackShift * 4 + r.attackStep, c.rate) << c.ms;
    }
}

// Each attack setting, described and quantised again, comes back as itself or as the lowest
// rate of equal duration.
TEST(ConsoleAdsrQuantise, DescribedAttackQuantisesBack)
{
    const AdsrDurationTables& t = adsrDurationTables();
    for (int e = 0; e < 2; ++e)
    {
        for (int rate = 0; rate < 128; ++rate)
        {
            int expected = rate;
            // Walks down past lower rates whose rounded sample count is the same, to find the
            // lowest rate the quantiser should return.
            while (expected > 0 && samplesOf(t.attack[e][expected - 1]) == samplesOf(t.attack[e][rate]))
                --expected;
            const AdsrRegisters r = quantiseAdsr(describeAdsr(withAttackRate(AdsrRegisters {}, rate, e == 1)));
            EXPECT_EQ(r.attackShift * 4 + r.attackStep, expected) << "e=" << e << " rate=" << rate;
        }
    }
}

TEST(ConsoleAdsrQuantise, RoundTripStaysCloseInLogTime)
{
    // Neighbouring settings differ in duration by at most 5:4 for attack and linear sustain
    // rates, about 3:2 for exponential falling sustain rates and about 2:1 for decay and release
    // shifts; the nearest one is within half of that.
    const double fine = 0.5 * std::log(5.0 / 4.0) + 0.01;
    const double medium = 0.5 * std::log(3.0 / 2.0) + 0.01;
    const double coarse = 0.5 * std::log(2.0) + 0.02;
    auto logDistance = [](double a, double b) { return std::fabs(std::log(a / b)); };

    for (const double ms : { 1.0, 4.0, 20.0, 100.0, 450.0, 2000.0, 10000.0 })
    {
        for (const bool exponential : { false, true })
        {
            SCOPED_TRACE(std::to_string(ms) + (exponential ? " ms exponential" : " ms linear"));
            AdsrTimes t;
            t.attackMs = ms;
            t.attackExponential = exponential;
            // The cap is needed because the longest level-7 decay is shift 15 at 41584 samples,
            // which is 943 ms. Beyond that every request would be far from the nearest setting.
            t.decayMs = std::min(ms, 800.0);   // level 7 decays in at most 943 ms
            t.sustainLevel = 0.5;
            t.sustainMs = 20 * ms;
            t.sustainExponential = exponential;
            t.releaseMs = 3 * ms;
            t.releaseExponential = exponential;

            // Tolerances compare the described times with the requested ones, so each check covers
            // quantising and describing together.
            const AdsrTimes d = describeAdsr(quantiseAdsr(t));
            EXPECT_LT(logDistance(d.attackMs, t.attackMs), fine);
            EXPECT_LT(logDistance(d.decayMs, t.decayMs), coarse);
            EXPECT_LT(logDistance(d.sustainMs, t.sustainMs), exponential ? medium : fine);
            EXPECT_LT(logDistance(d.releaseMs, t.releaseMs), coarse);
            EXPECT_EQ(d.sustainLevel, 0.5);
            EXPECT_EQ(d.attackExponential, exponential);
            EXPECT_EQ(d.sustainExponential, exponential);
            EXPECT_FALSE(d.sustainIncrease);
            EXPECT_EQ(d.releaseExponential, exponential);
        }
    }
}

TEST(ConsoleAdsrQuantise, ReleaseShift)
{
    const AdsrDurationTables& t = adsrDurationTables();
    for (int e = 0; e < 2; ++e)
    {
        for (int shift = 0; shift < 32; ++shift)
        {
            // Every release duration from the table must quantise back to its own shift, which
            // requires all 32 durations in each row to differ.
            const double ms = static_cast<double>(samplesOf(t.release[e][shift])) / samplesPerMs;
            EXPECT_EQ(quantiseReleaseShift(ms, e == 1), shift) << "e=" << e << " " << ms << " ms";
        }
        // Just either side of the geometric middle between two neighbours.
        const double middle = std::exp(0.5 * (t.release[e][9] + t.release[e][10])) / samplesPerMs;
        EXPECT_EQ(quantiseReleaseShift(middle * 0.999, e == 1), 9);
        EXPECT_EQ(quantiseReleaseShift(middle * 1.001, e == 1), 10);

        EXPECT_EQ(quantiseReleaseShift(0.0, e == 1), 0);
        EXPECT_EQ(quantiseReleaseShift(-100.0, e == 1), 0);
        // Zero, negative values and NaN all give shift 0, while 1e15 and infinity clamp to 31.
        EXPECT_EQ(quantiseReleaseShift(std::numeric_limits<double>::quiet_NaN(), e == 1), 0);
        EXPECT_EQ(quantiseReleaseShift(1e15, e == 1), 31);
        EXPECT_EQ(quantiseReleaseShift(std::numeric_limits<double>::infinity(), e == 1), 31);
    }
    EXPECT_EQ(quantiseReleaseShift(150.0, true), 10);
    // 150 ms is 6615 samples. Linear shift 11 (4096) lies ln(6615 / 4096) ≈ 0.48 away and shift 12
    // (8192) only ≈ 0.21 away, so 12 wins.
    EXPECT_EQ(quantiseReleaseShift(150.0, false), 12);   // 8192 samples, 185.8 ms
}

TEST(ConsoleAdsrDescribe, ReportsWhatTheRegistersDo)
{
    AdsrRegisters r;
    r.sustainLevel = 7;
    r.decayShift = 11;
    r.sustainHold = false;
    r.sustainDecrease = false;
    r.sustainExponential = true;
    // Hold off with decrease off gives a rising exponential sustain at rate 40, which runs as long
    // as the exponential attack at rate 40: 4096 samples.
    r.sustainShift = 10;
    r.sustainStep = 0;
    r.releaseShift = 11;
    const AdsrTimes d = describeAdsr(r);
    EXPECT_EQ(d.sustainLevel, 0.5);
    EXPECT_DOUBLE_EQ(d.decayMs, 2599 * 1000.0 / 44100.0);
    EXPECT_TRUE(d.sustainIncrease);
    EXPECT_TRUE(d.sustainExponential);
    EXPECT_DOUBLE_EQ(d.sustainMs, 4096 * 1000.0 / 44100.0);
    EXPECT_DOUBLE_EQ(d.releaseMs, 4096 * 1000.0 / 44100.0);
    // The test expects releaseExponential to be false when it is left at its default.
    EXPECT_FALSE(d.releaseExponential);

    r.sustainLevel = 0;
    // Level 0 describes as (0 + 1) / 16 = 0.0625 and decays for 9084 samples at shift 11.
    EXPECT_EQ(describeAdsr(r).sustainLevel, 0.0625);
    EXPECT_DOUBLE_EQ(describeAdsr(r).decayMs, 9084 * 1000.0 / 44100.0);
}

} // namespace
} // namespace plexa
