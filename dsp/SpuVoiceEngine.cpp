#include "dsp/SpuVoiceEngine.h"

#include "dsp/GaussTable.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace plexa
{
namespace
{

using Stage = ConsoleAdsr::Stage;

constexpr int lastSampleInBlock = adpcm::samplesPerBlock - 1;
constexpr float outputScale = 1.0f / 32768.0f;

// The envelope's step, kept out of the interpolation loop so that the loop's values stay in
// registers.
[[gnu::noinline]] int tickEnvelope(ConsoleAdsr& adsr)
{
    return adsr.tick();
}

// A wheel or bend position clamped to its range; NaN is the rest position 0.
float clampPosition(float value, float low, float high)
{
    if (value != value)
        return 0.0f;
    return std::clamp(value, low, high);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Voice

void SpuVoiceEngine::Voice::start(const Sample& newSample, const AdsrRegisters& registers)
{
    sample = &newSample;
    blockIndex = 0;
    sampleIndex = 0;
    history = {};
    adpcm::decodeBlock(newSample.data, decoded, history);
    interp[0] = 0;
    interp[1] = 0;
    interp[2] = 0;
    interp[3] = decoded[0];
    pitchCounter = 0;
    stolen = false;
    fadeGain = 1.0f;
    lfoPhase = 0.0f;
    samplesPlayed = 0;
    glideOffset = 0.0;
    glideRate = 0.0;
    adsr.setRegisters(registers);
    adsr.keyOn();
}

bool SpuVoiceEngine::Voice::nextBlock()
{
    const std::uint8_t flags = sample->data[blockIndex * adpcm::bytesPerBlock + 1];
    if ((flags & adpcm::flagLoopEnd) != 0)
    {
        if ((flags & adpcm::flagLoopRepeat) == 0)
            return false;
        // The bank guarantees the loop block lies inside the sample; a hand-made record might not.
        if (sample->loopBlock < 0 || sample->loopBlock >= sample->blockCount)
            return false;
        blockIndex = sample->loopBlock;
    }
    else if (++blockIndex >= sample->blockCount)
        return false;

    // The history runs on across the jump: the loop was coded to continue from it.
    adpcm::decodeBlock(sample->data + blockIndex * adpcm::bytesPerBlock, decoded, history);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Engine set-up

SpuVoiceEngine::SpuVoiceEngine()
{
    ConsoleAdsr::prepareTables();
}

void SpuVoiceEngine::setBank(const SampleBank* newBank)
{
    if (newBank == bank)
        return;
    allSoundOff(); // voices point into the old bank's samples
    bank = newBank;
}

void SpuVoiceEngine::setProgram(const Program* newProgram)
{
    if (newProgram == program)
        return;
    heldCount = 0;
    program = newProgram;
    for (Voice& voice : slots)
        voice.tone = -1; // their tones belong to the old program
}

void SpuVoiceEngine::setPerformance(const Performance& newPerformance)
{
    performance = newPerformance;
}

// ---------------------------------------------------------------------------------------------
// Rendering

void SpuVoiceEngine::render(float* left, float* right, int count)
{
    if (count <= 0)
        return;
    std::fill(left, left + count, 0.0f);
    std::fill(right, right + count, 0.0f);

    // Control updates fall on a fixed grid of 32 samples that runs on across calls, so the
    // sound does not depend on how the host cuts its blocks.
    for (int done = 0; done < count;)
    {
        if (controlCountdown <= 0)
        {
            controlCountdown = controlPeriod;
            for (Voice& voice : slots)
                if (voice.isActive())
                    updateControls(voice, false);
        }
        const int length = std::min(controlCountdown, count - done);
        for (Voice& voice : slots)
            if (voice.isActive())
                renderVoice(voice, left + done, right + done, length);
        controlCountdown -= length;
        done += length;
    }

    // The console's output words: clamp to 16 bits, truncate toward zero. Scaling by 32768 is
    // exact, so clamping the scaled value is clamping to -1 .. 32767/32768.
    for (float* channel : { left, right })
    {
        for (int n = 0; n < count; ++n)
        {
            float scaled = channel[n] * 32768.0f;
            scaled = scaled < -32768.0f ? -32768.0f : scaled;
            scaled = scaled > 32767.0f ? 32767.0f : scaled;
            scaled = scaled == scaled ? scaled : 0.0f; // NaN
            channel[n] = static_cast<float>(static_cast<int>(scaled)) * outputScale;
        }
    }
}

void SpuVoiceEngine::renderVoice(Voice& voice, float* left, float* right, int count)
{
    if (count <= 0)
        return;

    // In pieces of up to 64 samples: first the console's integer path (interpolation,
    // envelope, pitch counter) into a small buffer, then the float mix. Each pass keeps
    // few enough values to stay in registers.
    int scaled[renderPiece];
    for (int done = 0; done < count && voice.isActive();)
    {
        const int length = std::min(renderPiece, count - done);

        // A stolen voice fades by 1/132 per sample; the sample on which the fade runs out is
        // not added, and the voice stops there: 132 samples at 1, 131/132, ... about 1/132.
        int limit = length;
        bool fadeRunsOut = false;
        if (voice.stolen)
        {
            float fade = voice.fadeGain;
            for (int n = 0; n < length; ++n)
            {
                fade -= stealFadeStep;
                if (fade <= 0.0f)
                {
                    limit = n;
                    fadeRunsOut = true;
                    break;
                }
            }
        }

        const int produced = renderSource(voice, scaled, limit);
        mixInto(voice, scaled, left + done, right + done, produced);
        if (fadeRunsOut && produced == limit)
            voice.adsr.reset();
        done += length;
    }

    // Saturates after about 13 hours of one held note instead of overflowing.
    voice.samplesPlayed = voice.samplesPlayed > INT_MAX - count ? INT_MAX : voice.samplesPlayed + count;
}

int SpuVoiceEngine::renderSource(Voice& voice, int* out, int count)
{
    // The source stream as one run: the interpolator's four samples followed by the rest of
    // the current block. The interpolator reads window[p .. p + 3], oldest first; moving on
    // by k source samples is p += k, until p passes the block's last sample and the next
    // block is appended behind the three newest samples.
    constexpr int historyLength = 3;
    int window[historyLength + adpcm::samplesPerBlock];
    int blockStart = voice.sampleIndex; // block sample held at window[historyLength]
    for (int k = 0; k < 4; ++k)
        window[k] = voice.interp[k];
    for (int j = blockStart + 1; j < adpcm::samplesPerBlock; ++j)
        window[historyLength + j - blockStart] = voice.decoded[j];
    int p = 0;
    int lastP = lastSampleInBlock - blockStart; // p whose newest sample is the block's last

    int pitchCounter = voice.pitchCounter;
    const int pitchStep = voice.pitchStep;
    const std::int16_t (*const rows)[4] = gauss::taps;

    // The envelope's own tick, with its common case (no step due: the level holds) kept in
    // locals; the envelope object itself takes every step.
    ConsoleAdsr& adsr = voice.adsr;
    int counter = adsr.counter;
    int period = adsr.period;
    int level = adsr.level;

    int* const end = out + count;
    int* next = out;
    while (next < end)
    {
        // Gaussian interpolation at the counter's top 8 fraction bits. Each tap is shifted on
        // its own, as the console does, so the rounding of every product shows.
        const std::int16_t* taps = rows[(pitchCounter >> 4) & 255];
        const int* source = window + p;
        const int interpolated = ((taps[0] * source[0]) >> 15) + ((taps[1] * source[1]) >> 15)
                               + ((taps[2] * source[2]) >> 15) + ((taps[3] * source[3]) >> 15);

        if (++counter >= period) [[unlikely]]
        {
            adsr.counter = counter - 1;
            level = tickEnvelope(adsr);
            counter = adsr.counter;
            period = adsr.period;
            if (adsr.stage == Stage::Off) // released to 0: this sample is silent and the last
            {
                *next++ = 0;
                break;
            }
        }
        *next++ = (interpolated * level) >> 15;

        // Whole source samples passed go into p, the fraction stays in the counter.
        pitchCounter += pitchStep;
        p += pitchCounter >> 12;
        pitchCounter &= 4095;
        while (p > lastP) [[unlikely]]
        {
            if (!voice.nextBlock())
            {
                adsr.reset(); // the sample ran out: stop at once, no release
                return static_cast<int>(next - out);
            }
            // The three newest samples of the old block become the new history.
            for (int k = 0; k < historyLength; ++k)
                window[k] = window[lastP + 1 + k];
            for (int j = 0; j < adpcm::samplesPerBlock; ++j)
                window[historyLength + j] = voice.decoded[j];
            p -= lastP + 1;
            blockStart = 0;
            lastP = lastSampleInBlock;
        }
    }

    adsr.counter = counter;
    voice.sampleIndex = blockStart + p;
    for (int k = 0; k < 4; ++k)
        voice.interp[k] = window[p + k];
    voice.pitchCounter = pitchCounter;
    return static_cast<int>(next - out);
}

void SpuVoiceEngine::mixInto(Voice& voice, const int* scaled, float* left, float* right, int count)
{
    float gainLeft = voice.currentGain[0];
    float gainRight = voice.currentGain[1];
    const float incrementLeft = voice.gainIncrement[0];
    const float incrementRight = voice.gainIncrement[1];

    if (voice.stolen)
    {
        float fade = voice.fadeGain;
        for (int n = 0; n < count; ++n)
        {
            const float x = static_cast<float>(scaled[n]) * outputScale * fade;
            fade -= stealFadeStep;
            gainLeft += incrementLeft;
            gainRight += incrementRight;
            left[n] += gainLeft * x;
            right[n] += gainRight * x;
        }
        voice.fadeGain = fade;
    }
    else if (incrementLeft != 0.0f || incrementRight != 0.0f)
    {
        for (int n = 0; n < count; ++n)
        {
            const float x = static_cast<float>(scaled[n]) * outputScale;
            gainLeft += incrementLeft;
            gainRight += incrementRight;
            left[n] += gainLeft * x;
            right[n] += gainRight * x;
        }
    }
    else
    {
        // Steady gains (no tremolo, no change since the last update): adding a zero increment
        // changes nothing, and without the running sum the loop runs four samples at a time.
        for (int n = 0; n < count; ++n)
        {
            const float x = static_cast<float>(scaled[n]) * outputScale;
            left[n] += gainLeft * x;
            right[n] += gainRight * x;
        }
    }

    voice.currentGain[0] = gainLeft;
    voice.currentGain[1] = gainRight;
}

double SpuVoiceEngine::semitonesFor(const Voice& voice) const
{
    return voice.baseSemitones + voice.glideOffset
         + static_cast<double>(bendPosition) * static_cast<double>(performance.bendRange);
}

void SpuVoiceEngine::updateControls(Voice& voice, bool immediate)
{
    float vibratoCents = 0.0f;
    float tremoloGain = 1.0f;
    if (program != nullptr)
    {
        const LfoSettings& lfo = program->lfo;

        // The LFO waits delayMs after the note starts, then fades in over fadeMs. The mod
        // wheel's share of the vibrato is neither delayed nor faded.
        const double ms = voice.samplesPlayed * 1000.0 / engineRate;
        float fade = 0.0f;
        if (ms >= lfo.delayMs)
            fade = lfo.fadeMs <= 0.0f ? 1.0f
                                      : static_cast<float>(std::min(1.0, (ms - lfo.delayMs) / lfo.fadeMs));

        const float p = voice.lfoPhase;
        const float value = lfo.shape == LfoShape::Triangle
                                ? 1.0f - std::fabs(p - 0.5f) * 4.0f
                                : std::sin(2.0f * std::numbers::pi_v<float> * p);
        const float wheelCents =
            program->modWheel == ModWheelTarget::Vibrato ? wheelPosition * lfo.modWheelPitchCents : 0.0f;
        vibratoCents = (wheelCents + lfo.pitchCents * fade) * value;
        tremoloGain = 1.0f - fade * lfo.tremolo * (value * 0.5f + 0.5f);

        const float next = p + static_cast<float>(controlPeriod) * lfo.rateHz / static_cast<float>(engineRate);
        voice.lfoPhase = next - std::floor(next);
    }

    // Glide: the remaining offset shrinks by one control period's worth and lands exactly on 0.
    if (voice.glideOffset != 0.0)
    {
        const double move = controlPeriod * voice.glideRate;
        if (std::fabs(voice.glideOffset) <= move)
            voice.glideOffset = 0.0;
        else
            voice.glideOffset -= voice.glideOffset > 0.0 ? move : -move;
    }

    // Pitch step: 4096 is one source sample per output sample at the sample's own rate.
    // Clamped before rounding (the same result as clamping after, and lround stays defined).
    if (voice.sample != nullptr)
    {
        const double semitones = vibratoCents / 100.0 + semitonesFor(voice);
        double step = std::exp2(semitones / 12.0) * (voice.sample->sampleRate / static_cast<double>(engineRate))
                    * unityPitchStep;
        step = step < 1.0 ? 1.0 : (step > maxPitchStep ? maxPitchStep : step);
        voice.pitchStep = step == step ? static_cast<int>(std::lround(step)) : unityPitchStep;
    }

    // Balance law: the centre is full on both sides, each side falls only as the pan moves away.
    const float level = tremoloGain * voice.gain;
    const float target[2] = { level * std::min(1.0f, 1.0f - voice.pan), level * std::min(1.0f, 1.0f + voice.pan) };
    const float samplesToGo = static_cast<float>(std::max(1, controlCountdown));
    for (int side = 0; side < 2; ++side)
    {
        if (immediate)
            voice.currentGain[side] = target[side];
        voice.gainIncrement[side] = (target[side] - voice.currentGain[side]) / samplesToGo;
    }
}

// ---------------------------------------------------------------------------------------------
// Notes

// Takes a key out of the mono stack, keeping the order of the others.
void SpuVoiceEngine::forgetHeldNote(int note)
{
    int kept = 0;
    for (int k = 0; k < heldCount; ++k)
        if (heldNotes[k] != note)
            heldNotes[kept++] = heldNotes[k];
    heldCount = kept;
}

void SpuVoiceEngine::noteOn(int note, int velocity)
{
    if (program != nullptr && program->mono)
    {
        forgetHeldNote(note);
        if (heldCount == maxHeldNotes)
        {
            std::copy(heldNotes + 1, heldNotes + maxHeldNotes, heldNotes); // forget the oldest
            --heldCount;
        }
        heldNotes[heldCount++] = note;

        // A mono program is monophonic whatever the pedal does: a voice the pedal holds after
        // its key went up is taken over like a held one.
        for (const Voice& voice : slots)
        {
            if (voice.isPhraseVoice())
            {
                legatoTo(note);
                return;
            }
        }
    }
    startNote(note, velocity);
}

bool SpuVoiceEngine::toneAnswers(const Tone& tone, int note, int velocity)
{
    return tone.keyLow <= note && note <= tone.keyHigh && tone.velocityLow <= velocity && velocity <= tone.velocityHigh;
}

double SpuVoiceEngine::glideSamples() const
{
    return program != nullptr ? static_cast<double>(program->glideMs) * engineRate / 1000.0 : 0.0;
}

void SpuVoiceEngine::startNote(int note, int velocity)
{
    if (program == nullptr || bank == nullptr || program->tones.empty())
        return;

    velocity = std::clamp(velocity, 1, 127);

    // Choke first, so the voices this note starts are not cut by their own group.
    for (const Tone& tone : program->tones)
    {
        if (tone.chokeGroup <= 0 || !toneAnswers(tone, note, velocity))
            continue;
        for (Voice& voice : slots)
            if (voice.isActive() && voice.chokeGroup == tone.chokeGroup)
                voice.stolen = true;
    }

    for (int index = 0; index < static_cast<int>(program->tones.size()); ++index)
        if (toneAnswers(program->tones[static_cast<std::size_t>(index)], note, velocity))
            startTone(index, note, velocity, 0.0);
}

void SpuVoiceEngine::startTone(int toneIndex, int note, int velocity, double glideFrom)
{
    const Tone& tone = program->tones[static_cast<std::size_t>(toneIndex)];
    const Sample* sample = bank->get(tone.sample);
    if (sample == nullptr)
        return;

    const float v = static_cast<float>(velocity) / 127.0f;
    const float sensitivity = std::clamp(program->velocitySensitivity, 0.0f, 1.0f);
    const float velocityGain = (sensitivity * v * v + 1.0f - sensitivity) * program->gain;

    AdsrTimes scaled = tone.envelope;
    scaled.attackMs *= performance.attackScale;
    scaled.releaseMs *= performance.releaseScale;
    const AdsrRegisters registers = quantiseAdsr(scaled);

    // The highest pitch the sample reaches, in semitones from its root: four source samples
    // per output sample.
    const double ceiling = 12.0 * std::log2(static_cast<double>(maxPitchStep) / unityPitchStep * engineRate / sample->sampleRate);
    const double glideLength = glideSamples();

    const int count = std::clamp(tone.unison, 1, 8);
    const float compensation = 1.0f / std::sqrt(static_cast<float>(count));
    for (int i = 0; i < count; ++i)
    {
        // Unison voices spread evenly from -1 (lowest, leftmost) to +1.
        const float position = count == 1 ? 0.0f : 2.0f * static_cast<float>(i) / static_cast<float>(count - 1) - 1.0f;
        const float detuneCents = tone.detune * performance.detuneScale * position;

        Voice& voice = allocateVoice();
        voice.start(*sample, registers);
        voice.envelope = tone.envelope;
        voice.note = note;
        voice.tone = toneIndex;
        voice.velocity = velocity;
        voice.chokeGroup = tone.chokeGroup;
        voice.ignoreNoteOff = tone.ignoreNoteOff;
        voice.startOrder = ++startCounter;
        voice.keyHeld = true;
        voice.sustained = false;
        const float cents = sample->tune + tone.tune + detuneCents;
        voice.baseSemitones = static_cast<double>(cents) / 100.0 + (note - sample->rootKey);
        voice.gain = velocityGain * tone.level * compensation;
        voice.pan = std::clamp(position * tone.spread + tone.pan, -1.0f, 1.0f);
        if (glideFrom != 0.0 && glideLength >= 1.0)
        {
            // Taking over a legato line: start where the line is heard, as far up as this
            // sample reaches, and glide to the note in the glide time.
            voice.glideOffset = std::min(glideFrom, std::max(0.0, ceiling - voice.baseSemitones));
            voice.glideRate = std::fabs(voice.glideOffset) / glideLength;
        }
        updateControls(voice, true);
    }
}

SpuVoiceEngine::Voice& SpuVoiceEngine::allocateVoice()
{
    const int limit = std::clamp(performance.voices, 1, maxPolyphony);

    // Steal until there is room: the oldest voice whose key is up and not sustained goes
    // first (it is already fading away), else the oldest of all.
    for (;;)
    {
        int sounding = 0;
        Voice* oldestReleased = nullptr;
        Voice* oldest = nullptr;
        for (Voice& voice : slots)
        {
            if (!voice.isSounding())
                continue;
            ++sounding;
            if (oldest == nullptr || voice.startOrder < oldest->startOrder)
                oldest = &voice;
            if (!voice.keyHeld && !voice.sustained
                && (oldestReleased == nullptr || voice.startOrder < oldestReleased->startOrder))
                oldestReleased = &voice;
        }
        if (sounding < limit || oldest == nullptr)
            break;
        (oldestReleased != nullptr ? oldestReleased : oldest)->stolen = true;
    }

    for (Voice& voice : slots)
        if (!voice.isActive())
            return voice;

    // Every slot busy: at least 16 of them are fading after a steal, since at most 64 sound.
    // Cut short the one nearest to silence.
    Voice* quietest = nullptr;
    for (Voice& voice : slots)
        if (voice.stolen && (quietest == nullptr || voice.fadeGain < quietest->fadeGain))
            quietest = &voice;
    Voice& reused = quietest != nullptr ? *quietest : slots[0];
    reused.adsr.reset();
    return reused;
}

void SpuVoiceEngine::legatoTo(int note)
{
    // The line keeps its voices while their tones answer the new key. Where the key belongs
    // to other tones of the program (across a key split, beyond a layer's range), the tones
    // that no longer answer fade out and the ones that begin to answer take the line over
    // from the pitch heard now: a sample never glides to a key its tone was not given.
    int fromNote = -1;
    int velocity = 0;
    double heardNote = 0.0;
    bool fromThisProgram = program != nullptr;
    for (const Voice& voice : slots)
    {
        if (!voice.isPhraseVoice())
            continue;
        fromNote = voice.note;
        velocity = voice.velocity;
        heardNote = voice.note + voice.glideOffset;
        // Voices of an earlier program (their tone is unknown) just glide.
        fromThisProgram = fromThisProgram && voice.tone >= 0 && voice.tone < static_cast<int>(program->tones.size());
    }
    auto answers = [&](int toneIndex, int key) {
        return toneAnswers(program->tones[static_cast<std::size_t>(toneIndex)], key, velocity);
    };

    const double glideLength = glideSamples();
    for (Voice& voice : slots)
    {
        if (!voice.isPhraseVoice())
            continue;
        if (fromThisProgram && !answers(voice.tone, note))
        {
            voice.stolen = true;
            continue;
        }
        const int delta = note - voice.note;
        voice.note = note;
        voice.keyHeld = true; // a key is down: the one that moved the phrase, or one still held
        voice.sustained = false;
        voice.baseSemitones += delta;
        if (!(glideLength >= 1.0))
        {
            voice.glideOffset = 0.0;
            continue;
        }
        // The heard pitch stays put for now; whatever is left of an earlier glide is covered
        // in the same glide time.
        voice.glideOffset -= delta;
        voice.glideRate = std::fabs(voice.glideOffset) / glideLength;
    }

    if (!fromThisProgram || fromNote < 0 || bank == nullptr)
        return;
    for (int index = 0; index < static_cast<int>(program->tones.size()); ++index)
        if (answers(index, note) && !answers(index, fromNote))
            startTone(index, note, velocity, heardNote - note);
}

void SpuVoiceEngine::noteOff(int note)
{
    if (program != nullptr && program->mono)
    {
        forgetHeldNote(note);

        if (heldCount > 0)
        {
            for (const Voice& voice : slots)
            {
                if (voice.isSounding() && voice.keyHeld && voice.note == note)
                {
                    legatoTo(heldNotes[heldCount - 1]); // back to the newest key still down
                    return;
                }
            }
        }
    }

    for (Voice& voice : slots)
    {
        if (!voice.isActive() || !voice.keyHeld || voice.note != note)
            continue;
        voice.keyHeld = false;
        if (voice.ignoreNoteOff)
            continue;
        if (pedalDown)
            voice.sustained = true;
        else
            releaseVoice(voice);
    }
}

void SpuVoiceEngine::releaseVoice(Voice& voice)
{
    // The release scale in force now, when the key goes up, applies.
    const bool exponential = voice.envelope.releaseExponential;
    const int shift = quantiseReleaseShift(performance.releaseScale * voice.envelope.releaseMs, exponential);
    voice.adsr.setRelease(shift, exponential);
    voice.adsr.keyOff();
}

void SpuVoiceEngine::sustainPedal(bool down)
{
    pedalDown = down;
    if (down)
        return;
    for (Voice& voice : slots)
    {
        if (voice.isActive() && voice.sustained)
        {
            voice.sustained = false;
            releaseVoice(voice);
        }
    }
}

void SpuVoiceEngine::allNotesOff()
{
    heldCount = 0;
    for (Voice& voice : slots)
    {
        if (voice.isActive() && (voice.keyHeld || voice.sustained))
        {
            voice.keyHeld = false;
            voice.sustained = false;
            releaseVoice(voice);
        }
    }
}

void SpuVoiceEngine::allSoundOff()
{
    heldCount = 0;
    controlCountdown = 0;
    for (Voice& voice : slots)
    {
        voice.adsr.reset();
        voice.stolen = false;
        voice.keyHeld = false;
        voice.sustained = false;
    }
}

void SpuVoiceEngine::pitchBend(float position)
{
    bendPosition = clampPosition(position, -1.0f, 1.0f);
}

void SpuVoiceEngine::modWheel(float position)
{
    wheelPosition = clampPosition(position, 0.0f, 1.0f);
}

int SpuVoiceEngine::getNumSoundingVoices() const
{
    int count = 0;
    for (const Voice& voice : slots)
        if (voice.isSounding())
            ++count;
    return count;
}

std::vector<int> SpuVoiceEngine::getSoundingNotes() const
{
    std::vector<int> notes;
    for (const Voice& voice : slots)
        if (voice.isSounding())
            notes.push_back(voice.note);
    return notes;
}

} // namespace plexa
