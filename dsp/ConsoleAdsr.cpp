#include "dsp/ConsoleAdsr.h"

#include "dsp/Console.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace plexa {

namespace {

constexpr double sampleRate = engineRate;

constexpr auto stepShiftOf = ConsoleAdsr::stepShiftOf;
constexpr auto periodShiftOf = ConsoleAdsr::periodShiftOf;

// Counts can pass 2^32 (rate 127 takes 2^33 samples), so they are kept in 64 bits.

// Level 0 to 32767 with a constant step; the period quadruples above 0x6000 when exponential.
// The first step lands after the first period; each later step costs the period in force
// at the level before it, exactly as tick recomputes it.
std::int64_t risingCount(int rate, bool exponential)
{
    const int shift = rate >> 2;
    const int step = (7 - (rate & 3)) << stepShiftOf(shift);
    const std::int64_t period = std::int64_t{1} << periodShiftOf(shift);

    int level = step;
    std::int64_t count = period;
    while (level < ConsoleAdsr::maxLevel)
    {
        count += (exponential && level > 0x6000) ? 4 * period : period;
        level += step;
    }
    return count;
}

// Level 32767 down to 0 with step code `code` (negative), linear or scaled by level >> 15.
std::int64_t fallingCount(int code, int periodShift, bool exponential)
{
    const std::int64_t period = std::int64_t{1} << periodShift;
    int level = ConsoleAdsr::maxLevel;
    std::int64_t count = 0;
    do
    {
        level += exponential ? (code * level) >> 15 : code;
        count += period;
    } while (level > 0);
    return count;
}

// Decay from 32767 to the threshold of sustain level sl; the decay is always exponential.
double decayEntry(int decayShift, int sustainLevel)
{
    if (sustainLevel == 15)
        return 0.0;   // threshold 32768: full level already meets it

    const int code = -8 << stepShiftOf(decayShift);
    const std::int64_t period = std::int64_t{1} << periodShiftOf(decayShift);
    const int threshold = (sustainLevel + 1) * 2048;

    int level = ConsoleAdsr::maxLevel;
    std::int64_t count = 0;
    do
    {
        const int step = (code * level) >> 15;
        if (step == 0)
            return 61.0 * std::log(2.0);   // never arrives
        level += step;
        count += period;
    } while (level > threshold);
    return std::log(static_cast<double>(count));
}

double logCount(std::int64_t count) { return std::log(static_cast<double>(count)); }

AdsrDurationTables buildTables()
{
    AdsrDurationTables t {};
    for (int e = 0; e < 2; ++e)
    {
        const bool exponential = e == 1;
        for (int rate = 0; rate < 128; ++rate)
        {
            const double rising = logCount(risingCount(rate, exponential));
            t.attack[e][rate] = rising;
            t.sustain[e][0][rate] = rising;

            const int shift = rate >> 2;
            const int code = ((rate & 3) - 8) << stepShiftOf(shift);
            t.sustain[e][1][rate] = logCount(fallingCount(code, periodShiftOf(shift), exponential));
        }
        for (int shift = 0; shift < 32; ++shift)
            t.release[e][shift] = logCount(fallingCount(-8 << stepShiftOf(shift), periodShiftOf(shift), exponential));
    }
    for (int k = 0; k < 16; ++k)
        for (int sl = 0; sl < 16; ++sl)
            t.decay[k][sl] = decayEntry(k, sl);
    return t;
}

// ln of a time in samples, at least ln 1. NaN and negative times count as one sample and
// infinite ones as the longest representable, so every search stays well defined.
double toLog(double ms)
{
    double samples = ms * sampleRate / 1000.0;
    if (!(samples > 1.0))
        samples = 1.0;
    return std::log(std::min(samples, DBL_MAX));
}

double toMs(double entry)
{
    return static_cast<double>(std::llround(std::exp(entry))) * 1000.0 / sampleRate;
}

// The index of the entry nearest to target; ties keep the lowest index.
int nearestIndex(const double* entries, int count, int stride, double target)
{
    int best = 0;
    double bestDistance = std::fabs(entries[0] - target);
    for (int i = 1; i < count; ++i)
    {
        const double distance = std::fabs(entries[i * stride] - target);
        if (distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

const AdsrDurationTables& adsrDurationTables()
{
    static const AdsrDurationTables tables = buildTables();
    return tables;
}

void ConsoleAdsr::prepareTables()
{
    (void) adsrDurationTables();
}

void ConsoleAdsr::reset()
{
    stage = Stage::Off;
    level = 0;
    counter = 0;
}

void ConsoleAdsr::setRegisters(const AdsrRegisters& newRegisters)
{
    registers = newRegisters;
    registers.attackShift = std::clamp(registers.attackShift, 0, 31);
    registers.attackStep = std::clamp(registers.attackStep, 0, 3);
    registers.decayShift = std::clamp(registers.decayShift, 0, 15);
    registers.sustainLevel = std::clamp(registers.sustainLevel, 0, 15);
    registers.sustainShift = std::clamp(registers.sustainShift, 0, 31);
    registers.sustainStep = std::clamp(registers.sustainStep, 0, 3);
    registers.releaseShift = std::clamp(registers.releaseShift, 0, 31);
    if (stage != Stage::Off)
        computeStep();
}

void ConsoleAdsr::setRelease(int shift, bool exponential)
{
    registers.releaseExponential = exponential;
    registers.releaseShift = std::clamp(shift, 0, 31);
    if (stage == Stage::Release)
        computeStep();
}

void ConsoleAdsr::keyOn()
{
    level = 0;
    enterStage(Stage::Attack);
}

void ConsoleAdsr::keyOff()
{
    if (stage != Stage::Off && stage != Stage::Release)
        enterStage(Stage::Release);
}

void ConsoleAdsr::enterStage(Stage newStage)
{
    stage = newStage;
    counter = 0;
    if (stage == Stage::Decay && level <= sustainThreshold())
        stage = Stage::Sustain;
    computeStep();
}

AdsrRegisters quantiseAdsr(const AdsrTimes& times)
{
    const AdsrDurationTables& t = adsrDurationTables();
    AdsrRegisters r;

    r.attackExponential = times.attackExponential;
    const int attackRate = nearestIndex(t.attack[r.attackExponential], 128, 1, toLog(times.attackMs));
    r.attackShift = attackRate >> 2;
    r.attackStep = attackRate & 3;

    // Clamping the fraction first changes no result and keeps lround defined.
    const double fraction = times.sustainLevel > 0.0 ? std::min(times.sustainLevel, 1.0) : 0.0;
    const long n = std::lround(16.0 * fraction);
    r.sustainLevel = static_cast<int>(std::clamp(n - 1, 0L, 15L));

    // Level 0 (n - 1 = -1 clamped) still decays; full level (register 15) has no decay.
    if (n - 1 <= 14 && times.decayMs > 0.0)
        r.decayShift = nearestIndex(&t.decay[0][r.sustainLevel], 16, 16, toLog(times.decayMs));

    r.sustainHold = !(times.sustainMs > 0.0);
    if (!r.sustainHold)
    {
        r.sustainExponential = times.sustainExponential;
        r.sustainDecrease = !times.sustainIncrease;
        const int rate = nearestIndex(t.sustain[r.sustainExponential][r.sustainDecrease], 128, 1, toLog(times.sustainMs));
        r.sustainShift = rate >> 2;
        r.sustainStep = rate & 3;
    }

    r.releaseExponential = times.releaseExponential;
    r.releaseShift = quantiseReleaseShift(times.releaseMs, times.releaseExponential);
    return r;
}

int quantiseReleaseShift(double releaseMs, bool exponential)
{
    return nearestIndex(adsrDurationTables().release[exponential], 32, 1, toLog(releaseMs));
}

AdsrTimes describeAdsr(const AdsrRegisters& registers)
{
    const AdsrDurationTables& t = adsrDurationTables();
    const int attackRate = std::clamp(registers.attackShift, 0, 31) * 4 + std::clamp(registers.attackStep, 0, 3);
    const int sustainLevel = std::clamp(registers.sustainLevel, 0, 15);
    const int sustainRate = std::clamp(registers.sustainShift, 0, 31) * 4 + std::clamp(registers.sustainStep, 0, 3);

    AdsrTimes times;
    times.attackMs = toMs(t.attack[registers.attackExponential][attackRate]);
    times.attackExponential = registers.attackExponential;
    times.sustainLevel = (sustainLevel + 1) * 0.0625;
    times.decayMs = sustainLevel < 15 ? toMs(t.decay[std::clamp(registers.decayShift, 0, 15)][sustainLevel]) : 0.0;
    times.sustainMs = registers.sustainHold
        ? 0.0
        : toMs(t.sustain[registers.sustainExponential][registers.sustainDecrease][sustainRate]);
    times.sustainIncrease = !registers.sustainDecrease;
    times.sustainExponential = registers.sustainExponential;
    times.releaseMs = toMs(t.release[registers.releaseExponential][std::clamp(registers.releaseShift, 0, 31)]);
    times.releaseExponential = registers.releaseExponential;
    return times;
}

} // namespace plexa
