/*
 * Plays MIDI through the voice engine, runs the result through the effect chain at the engine rate
 * and resamples it to the host rate. Each block claims the current preset runtime and applies it
 * to engine and chain. The block is then handled in passes of at most one host block: the engine
 * renders up to each MIDI event, the event is handled, the chain runs and the result is resampled
 * into the output. prepareToPlay must run first, to size the buffers and resampler, reset the mod
 * wheel and voices, and set the latency.
 */
#include "plugin/PlexaInstrumentProcessor.h"

#include <cmath>

using plexa::engineRate;

PlexaInstrumentProcessor::PlexaInstrumentProcessor()
    : PlexaProcessorBase (true, makeBuses())
{
    engine.setBank (getPresetLibrary().getBank());
}

juce::AudioProcessor::BusesProperties PlexaInstrumentProcessor::makeBuses()
{
    return BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

bool PlexaInstrumentProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    return layouts.inputBuses.isEmpty() || layouts.getMainInputChannelSet().isDisabled();
}

void PlexaInstrumentProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const int hostBlock = std::max (1, samplesPerBlock);
    maxChunk = hostBlock;
    const int hostRate = hostRateOf (sampleRate);

    const int engineBlock = engineBlockFor (hostBlock, hostRate);
    engineLeft.assign ((size_t) engineBlock, 0.0f);
    engineRight.assign ((size_t) engineBlock, 0.0f);
    resampler.prepare (engineRate, hostRate, engineBlock, 2);

    modWheelChanged = false;
    modWheelValue = 0.0f;
    engine.modWheel (0.0f);

    runtimeInUse = claimRuntime();
    chain.setSettings (computeChainSettings (runtimeInUse, 0.0f));
    chain.prepare (engineBlock);

    engine.allSoundOff();

    outputRamp.setGlideLength (gainGlideSamples (sampleRate));
    // The ramp restarts at unity, so the first block glides to the volume and output gain
    // parameters.
    outputRamp.snap (1.0f);

    // The chain's latency, counted in engine samples, is converted to host samples and added to
    // the resampler's, which is already in host samples.
    const int latency = (int) std::nearbyint ((double) hostRate * plexa::PlexaChain::latency / engineRate + resampler.getLatency());
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void PlexaInstrumentProcessor::releaseResources()
{
    engine.allSoundOff();
}

plexa::Performance PlexaInstrumentProcessor::performanceFromParameters() const
{
    // At 50 the tones' own times and detune apply; 0 and 100 divide or multiply the times by 16.
    plexa::Performance performance;
    // 2^((v - 50) / 12.5): at 75 the times double and at 25 they halve; detune runs from 0 at 0
    // through 1 at 50 to 2 at 100.
    performance.attackScale = std::exp2 ((value (attack) - 50.0f) / 12.5f);
    performance.releaseScale = std::exp2 ((value (release) - 50.0f) / 12.5f);
    performance.detuneScale = value (detune) / 50.0f;
    performance.voices = (int) std::nearbyint (value (voices));
    performance.bendRange = value (bendRange);
    return performance;
}

void PlexaInstrumentProcessor::handleMidi (const juce::uint8* data, int size)
{
    if (size < 1)
        return;
    // The channel nibble is dropped, so every channel drives the same engine; missing data bytes
    // read as 0.
    const int status = data[0] & 0xf0;
    const int data1 = size > 1 ? data[1] & 0x7f : 0;
    const int data2 = size > 2 ? data[2] & 0x7f : 0;

    switch (status)
    {
        case 0x90:
            if (data2 > 0)
                engine.noteOn (data1, data2);
            else
                engine.noteOff (data1);
            break;
        case 0x80:
            engine.noteOff (data1);
            break;
        case 0xe0:
            // The 14-bit bend, centred on 8192, maps to -1 … just under +1: 0 gives -1 and 16383
            // gives 8191/8192.
            engine.pitchBend ((float) (data2 * 128 + data1 - 8192) / 8192.0f);
            break;
        case 0xb0:
            switch (data1)
            {
                case 1:
                    modWheelValue = (float) data2 / 127.0f;
                    // The flag makes processBlock re-derive the chain settings before the pass's
                    // chain runs.
                    modWheelChanged = true;
                    engine.modWheel (modWheelValue);
                    break;
                case 64: engine.sustainPedal (data2 > 63); break;
                case 120: engine.allSoundOff(); break;
                case 121:
                    modWheelValue = 0.0f;
                    modWheelChanged = true;
                    engine.modWheel (0.0f);
                    engine.allNotesOff();
                    break;
                case 123: engine.allNotesOff(); break;
                default: break;
            }
            break;
        default:
            break;
    }
}

void PlexaInstrumentProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    // Without two channels nothing is rendered, the buffer is silenced and the block's MIDI is not
    // handled.
    if (numSamples == 0 || buffer.getNumChannels() < 2)
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();
        return;
    }

    // The on-screen keyboard's notes join the host's; the host's notes light its keys.
    getKeyboardState().processNextMidiBuffer (midi, 0, numSamples, true);

    runtimeInUse = claimRuntime();
    engine.setProgram (runtimeInUse != nullptr ? &runtimeInUse->program : nullptr);
    engine.setPerformance (performanceFromParameters());
    chain.setSettings (computeChainSettings (runtimeInUse, modWheelValue));

    buffer.setNotClear();
    float* outLeft = buffer.getWritePointer (0);
    float* outRight = buffer.getWritePointer (1);
    const bool direct = resampler.passthrough;

    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const int n = std::min (maxChunk, numSamples - start);
        float* left = direct ? outLeft + start : engineLeft.data();
        float* right = direct ? outRight + start : engineRight.data();
        // m is the number of engine samples needed for n host samples, capped at the engine
        // buffer; when direct, the engine renders straight into the output.
        const int m = direct ? n : std::min (resampler.inputNeededFor (n), (int) engineLeft.size());

        // Each event lands at its engine-rate position within the pass.
        int rendered = 0;
        for (const auto event : midi)
        {
            const int t = event.samplePosition;
            if (t < start || t >= start + n)
                continue;
            // The host offset is scaled by m / n and clamped to 0 … m; with n = 512 and m = 256,
            // an event 100 samples into the pass lands at 50.
            const int position = direct ? t - start : (int) juce::jlimit<juce::int64> (0, m, (juce::int64) (t - start) * m / n);
            // Rendering up to the event first makes it take effect at its own time; events at the
            // same position share one render point.
            if (position > rendered)
            {
                engine.render (left + rendered, right + rendered, position - rendered);
                rendered = position;
            }
            handleMidi (event.data, event.numBytes);
        }
        if (m > rendered)
            engine.render (left + rendered, right + rendered, m - rendered);

        // This is checked once per pass, so a mod wheel move anywhere in the pass shapes the chain
        // for the whole pass.
        if (modWheelChanged)
        {
            modWheelChanged = false;
            chain.setSettings (computeChainSettings (runtimeInUse, modWheelValue));
        }
        chain.process (left, right, m);

        if (! direct)
        {
            const float* input[2] = { left, right };
            resampler.push (input, m);
            float* output[2] = { outLeft + start, outRight + start };
            const int ready = (int) std::min<long> (n, resampler.available());
            resampler.pull (output, n);
            std::fill (outLeft + start + ready, outLeft + start + n, 0.0f);
            std::fill (outRight + start + ready, outRight + start + n, 0.0f);
        }
    }

    // Volume and output gain add in dB: -6 and -6 give -12 dB, a gain of about 0.251, which the
    // ramp reaches by a glide.
    outputRamp.setTarget (gainFromDecibels (value (volume) + value (outputGain)));
    for (int i = 0; i < numSamples; ++i)
    {
        const float gain = outputRamp.next();
        outLeft[i] *= gain;
        outRight[i] *= gain;
    }

    getPublishedValues().setSoundingVoices (engine.getNumSoundingVoices());
    silenceNonFinite (buffer);
    captureEndOfBlock (buffer);
}
