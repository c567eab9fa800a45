/*
 * Runs host audio through the effect chain at the engine rate. Each block is split into passes no
 * longer than the prepared block size, and each pass goes through the same steps: the input gain
 * ramp is applied per sample, then the samples are downsampled, processed by the chain and
 * upsampled back into the buffer, and finally the output ramp is applied. prepareToPlay sizes
 * every buffer and resampler, snaps both ramps and reports the latency, and processBlock relies on
 * those sizes. A mono buffer is processed as two equal channels, which are averaged back to one.
 */
#include "plugin/PlexaFxProcessor.h"

#include <cmath>

using plexa::engineRate;

PlexaFxProcessor::PlexaFxProcessor()
    : PlexaProcessorBase (false, makeBuses())
{
}

juce::AudioProcessor::BusesProperties PlexaFxProcessor::makeBuses()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

bool PlexaFxProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono());
}

float PlexaFxProcessor::gainNow (Param gain) const
{
    return hasParameter (gain) ? gainFromDecibels (value (gain)) : 1.0f;
}

void PlexaFxProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const int hostRate = hostRateOf (sampleRate);
    maxBlock = std::max (1, samplesPerBlock);

    // The chain buffers are sized for the engine-rate counterpart of one host block, and monoRight
    // for one host block, which is why processBlock never passes more than maxBlock samples at
    // once.
    const int chainBlock = engineBlockFor (maxBlock, hostRate);
    chainLeft.assign ((size_t) chainBlock, 0.0f);
    chainRight.assign ((size_t) chainBlock, 0.0f);
    monoRight.assign ((size_t) maxBlock, 0.0f);

    downsampler.prepare (hostRate, engineRate, maxBlock, 2);
    upsampler.prepare (engineRate, hostRate, chainBlock, 2);
    if (! upsampler.passthrough)
        upsampler.prime (4);

    chain.setSettings (computeChainSettings (claimRuntime(), 0.0f));
    chain.prepare (chainBlock);

    inputRamp.setGlideLength (gainGlideSamples (sampleRate));
    outputRamp.setGlideLength (gainGlideSamples (sampleRate));
    inputRamp.snap (gainNow (inputGain));
    outputRamp.snap (gainNow (outputGain));

    // The upsampler's latency is counted in host samples, while the downsampler's and the chain's
    // are in engine samples and are scaled by hostRate / engineRate; at a host rate twice the
    // engine rate, 10 engine samples add 20.
    const int latency = (int) std::nearbyint (upsampler.getLatency()
                                              + (downsampler.getLatency() + plexa::PlexaChain::latency) * hostRate / engineRate);
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void PlexaFxProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    if (buffer.getNumChannels() == 0 || numSamples == 0)
        return;
    silenceNonFinite (buffer);

    chain.setSettings (computeChainSettings (claimRuntime(), 0.0f));
    inputRamp.setTarget (gainNow (inputGain));
    outputRamp.setTarget (gainNow (outputGain));

    const bool stereo = buffer.getNumChannels() >= 2;
    float* left = buffer.getWritePointer (0);
    float* right = stereo ? buffer.getWritePointer (1) : nullptr;

    for (int start = 0; start < numSamples; start += maxBlock)
    {
        const int n = std::min (maxBlock, numSamples - start);
        float* passLeft = left + start;
        float* passRight = stereo ? right + start : monoRight.data();

        // In mono, the gained left samples are copied into monoRight, so the chain sees two
        // identical channels.
        for (int i = 0; i < n; ++i)
        {
            const float g = inputRamp.next();
            passLeft[i] *= g;
            if (stereo)
                passRight[i] *= g;
            else
                passRight[i] = passLeft[i];
        }

        if (downsampler.passthrough)
            chain.process (passLeft, passRight, n);
        else
        {
            const float* input[2] = { passLeft, passRight };
            downsampler.push (input, n);
            // The chain takes what the downsampler has ready, at most one chain buffer, and output
            // the upsampler cannot yet supply is left as zeros by the fills below.
            const int k = (int) std::min<long> (downsampler.available(), (long) chainLeft.size());
            float* chainOut[2] = { chainLeft.data(), chainRight.data() };
            downsampler.pull (chainOut, k);
            chain.process (chainLeft.data(), chainRight.data(), k);
            const float* chainIn[2] = { chainLeft.data(), chainRight.data() };
            upsampler.push (chainIn, k);
            const int m = (int) std::min<long> (upsampler.available(), n);
            float* hostOut[2] = { passLeft, passRight };
            upsampler.pull (hostOut, m);
            std::fill (passLeft + m, passLeft + n, 0.0f);
            std::fill (passRight + m, passRight + n, 0.0f);
        }

        for (int i = 0; i < n; ++i)
        {
            const float o = outputRamp.next();
            // Mono output is the average of the two chain channels, scaled by the output gain.
            if (stereo)
            {
                passLeft[i] *= o;
                passRight[i] *= o;
            }
            else
                passLeft[i] = (passLeft[i] + passRight[i]) * 0.5f * o;
        }
    }

    silenceNonFinite (buffer);
    captureEndOfBlock (buffer);
}
