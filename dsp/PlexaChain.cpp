#include "dsp/PlexaChain.h"

#include <algorithm>
#include <cmath>

namespace plexa {
namespace {

constexpr float lnMinRate = 6.21460819f;  // ln 500
constexpr float lnMaxRate = 10.6942148f;  // ln 44100
constexpr int defaultMaxBlock = 512;      // until the first prepare

// ln of a hold rate clamped to 500..44100 Hz.
inline float logRate(float rate)
{
    if (!(rate > 500.0f))
        return lnMinRate;
    if (rate >= static_cast<float>(engineRate))
        return lnMaxRate;
    return std::log(rate);
}

} // namespace

PlexaChain::PlexaChain()
{
    prepare(defaultMaxBlock);
}

void PlexaChain::prepare(int maxBlock)
{
    const auto size = static_cast<std::size_t>(maxBlock < 1 ? 1 : maxBlock);
    for (std::vector<float>* work : { &crushedLeft, &crushedRight, &reverbLeft, &reverbRight })
        work->assign(size, 0.0f);
    for (LinearRamp* ramp : { &crushMixRamp, &reverbMixRamp, &reverbOutputLeftRamp, &reverbOutputRightRamp })
    {
        ramp->snap();
        ramp->length = rampLength;
    }
    placementFade.length = placementFadeLength;
    reset();
}

void PlexaChain::reset()
{
    crusher.reset();
    reverb.reset();
    xa.reset();
    std::fill(std::begin(dryLeft), std::end(dryLeft), 0.0f);
    std::fill(std::begin(dryRight), std::end(dryRight), 0.0f);
    dryIndex = 0;
    crushMixRamp.snapTo(clampControl(settings.crushMix, 0.0f, 1.0f));
    reverbMixRamp.snapTo(clampControl(settings.reverbMix, 0.0f, 1.0f));
    reverbOutputLeftRamp.snapTo(settings.reverbOutputLeft);
    reverbOutputRightRamp.snapTo(settings.reverbOutputRight);
    crushAfter = settings.crushAfterReverb;
    placementFade.snapTo(1.0f);
}

void PlexaChain::setSettings(const ChainSettings& newSettings)
{
    settings = newSettings;
    settings.reverbOutputLeft = clampControl(settings.reverbOutputLeft, minReverbOutput, maxReverbOutput);
    settings.reverbOutputRight = clampControl(settings.reverbOutputRight, minReverbOutput, maxReverbOutput);

    crusher.setSettings(settings.crusher);
    reverb.setMode(settings.reverbMode);
    xa.setMode(settings.xaMode);

    // Each ramp ignores a target within 1e-9 of its present one, so the same settings given
    // every block never restart a glide.
    crushMixRamp.setTarget(clampControl(settings.crushMix, 0.0f, 1.0f));
    reverbMixRamp.setTarget(clampControl(settings.reverbMix, 0.0f, 1.0f));
    reverbOutputLeftRamp.setTarget(settings.reverbOutputLeft);
    reverbOutputRightRamp.setTarget(settings.reverbOutputRight);

    // A new placement fades the reverb out until the swap; asking for the order in use again
    // before the swap fades it back in without one.
    placementFade.setTarget(settings.crushAfterReverb != crushAfter ? 0.0f : 1.0f);
}

void PlexaChain::process(float* left, float* right, int n)
{
    const int maxBlock = static_cast<int>(crushedLeft.size());
    for (int start = 0; start < n;)
    {
        int chunk = std::min(maxBlock, n - start);
        if (crushAfter != settings.crushAfterReverb)
        {
            // Swap the order on the first sample at which the reverb is faded out; a chunk
            // ends there.
            if (placementFade.current <= 0.0f)
            {
                crushAfter = settings.crushAfterReverb;
                placementFade.setTarget(1.0f);
            }
            else if (placementFade.countdown > 0)
                chunk = std::min(chunk, placementFade.countdown);
        }
        float* const l = left + start;
        float* const r = right + start;
        if (crushAfter)
        {
            addReverb(l, r, chunk);
            crushWithMix(l, r, chunk);
        }
        else
        {
            crushWithMix(l, r, chunk);
            addReverb(l, r, chunk);
        }
        xa.process(l, r, chunk);
        start += chunk;
    }
}

void PlexaChain::crushWithMix(float* left, float* right, int n)
{
    // Longer calls run in pieces the work vectors hold.
    const int maxBlock = static_cast<int>(crushedLeft.size());
    for (int start = 0; start < n; start += maxBlock)
    {
        const int chunk = std::min(maxBlock, n - start);
        float* const l = left + start;
        float* const r = right + start;
        float* const wetL = crushedLeft.data();
        float* const wetR = crushedRight.data();
        std::copy(l, l + chunk, wetL);
        std::copy(r, r + chunk, wetR);
        crusher.process(wetL, wetR, chunk);

        // The dry side waits 30 samples in its line, so that it meets the crusher's output of
        // the same input. A settled mix is the same for every sample, and the line is taken in
        // stretches up to its end.
        LinearRamp mix = crushMixRamp;
        int index = dryIndex;
        if (mix.countdown == 0)
        {
            const float m = mix.current;
            for (int i = 0; i < chunk;)
            {
                const int run = std::min(chunk - i, dryDelay - index);
                float* const lineL = dryLeft + index;
                float* const lineR = dryRight + index;
                for (int k = 0; k < run; ++k)
                {
                    const float dL = lineL[k];
                    const float dR = lineR[k];
                    lineL[k] = l[i + k];
                    lineR[k] = r[i + k];
                    l[i + k] = dL + (wetL[i + k] - dL) * m;
                    r[i + k] = dR + (wetR[i + k] - dR) * m;
                }
                i += run;
                index = index + run == dryDelay ? 0 : index + run;
            }
        }
        else
            for (int i = 0; i < chunk; ++i)
            {
                const float dL = dryLeft[index];
                const float dR = dryRight[index];
                dryLeft[index] = l[i];
                dryRight[index] = r[i];
                index = index + 1 == dryDelay ? 0 : index + 1;
                const float m = mix.next();
                l[i] = dL + (wetL[i] - dL) * m;
                r[i] = dR + (wetR[i] - dR) * m;
            }
        crushMixRamp = mix;
        dryIndex = index;
    }
}

void PlexaChain::addReverb(float* left, float* right, int n)
{
    const int maxBlock = static_cast<int>(reverbLeft.size());
    for (int start = 0; start < n; start += maxBlock)
    {
        const int chunk = std::min(maxBlock, n - start);
        float* const l = left + start;
        float* const r = right + start;
        float* const wetL = reverbLeft.data();
        float* const wetR = reverbRight.data();
        LinearRamp mix = reverbMixRamp;
        LinearRamp outL = reverbOutputLeftRamp;
        LinearRamp outR = reverbOutputRightRamp;

        // The reverb hears the whole signal; the mix scales only what it adds.
        if (placementFade.countdown == 0 && placementFade.current == 1.0f)
        {
            reverb.process(l, r, wetL, wetR, chunk);
            if (mix.countdown == 0 && outL.countdown == 0 && outR.countdown == 0)
            {
                // Settled: the same products with the gains held.
                const float m = mix.current, gainL = outL.current, gainR = outR.current;
                for (int i = 0; i < chunk; ++i)
                {
                    l[i] += wetL[i] * gainL * m;
                    r[i] += wetR[i] * gainR * m;
                }
            }
            else
                for (int i = 0; i < chunk; ++i)
                {
                    const float m = mix.next();
                    l[i] += wetL[i] * outL.next() * m;
                    r[i] += wetR[i] * outR.next() * m;
                }
        }
        else
        {
            // Around a change of placement the reverb's input and what it adds share one fade.
            LinearRamp fade = placementFade;
            for (int i = 0; i < chunk; ++i)
            {
                const float k = fade.next();
                wetL[i] = l[i] * k;
                wetR[i] = r[i] * k;
            }
            reverb.process(wetL, wetR, wetL, wetR, chunk);
            for (int i = 0; i < chunk; ++i)
            {
                const float m = mix.next() * placementFade.next();
                l[i] += wetL[i] * outL.next() * m;
                r[i] += wetR[i] * outR.next() * m;
            }
        }
        reverbMixRamp = mix;
        reverbOutputLeftRamp = outL;
        reverbOutputRightRamp = outR;
    }
}

CrushAmount applyMacro(const MacroCurve& curve, float amount)
{
    // At 0 and below (and for a NaN) nothing is crushed.
    if (!(amount > 0.0f))
        return {};
    const float x = amount > 1.0f ? 1.0f : amount;

    const float lnHalf = logRate(curve.rateAtHalf);
    const float lnFull = logRate(curve.rateAtFull);

    CrushAmount result;
    if (x <= 0.5f)
    {
        const float s = 2.0f * x;
        result.bits = 24.0f + (curve.bitsAtHalf - 24.0f) * s;
        result.rate = std::exp(lnMaxRate + (lnHalf - lnMaxRate) * s);
    }
    else
    {
        const float t = (x - 0.5f) * 2.0f;
        result.bits = curve.bitsAtHalf + (curve.bitsAtFull - curve.bitsAtHalf) * t;
        result.rate = std::exp(lnHalf + (lnFull - lnHalf) * t);
    }
    result.adpcm = x >= 0.75f ? curve.adpcmAtFull : (x >= 0.25f ? curve.adpcmAtHalf : AdpcmDepth::Off);
    result.bits = clampControl(result.bits, 1.0f, 24.0f);
    return result;
}

float wheelCrush(float macro, float wheel)
{
    const float m = clampControl(macro, 0.0f, 1.0f);
    const float w = clampControl(wheel, 0.0f, 1.0f);
    return m + (1.0f - m) * w;
}

CrushAmount combineCrush(const CrushAmount& first, const CrushAmount& second)
{
    CrushAmount result;
    result.bits = std::min(first.bits, second.bits);
    result.rate = std::min(first.rate, second.rate);
    result.adpcm = adpcmSeverity(first.adpcm) < adpcmSeverity(second.adpcm) ? second.adpcm : first.adpcm;
    return result;
}

} // namespace plexa
