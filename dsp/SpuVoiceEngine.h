// SpuVoiceEngine: the instrument's sound source, a fixed pool of console voices mixed to stereo at 44100 Hz.
#pragma once

#include "dsp/Adpcm.h"
#include "dsp/Console.h"
#include "dsp/ConsoleAdsr.h"
#include "dsp/Program.h"
#include "dsp/SampleBank.h"

#include <array>
#include <cstdint>
#include <vector>

namespace plexa
{

// Each voice plays one ADPCM sample the way the console's sound processor does: blocks are
// decoded as the voice reaches them, a 12-bit fractional pitch counter walks the source
// samples, four of them at a time go through the Gaussian interpolator, and the register
// envelope scales the result. Pitch, LFO, glide and gains are recomputed on a fixed grid of
// 32 output samples; the gains ramp linearly between grid points. The mix is quantised to
// 16-bit steps.
//
// Notes arrive between calls to render: noteOn/noteOff pick the program's tones by key and
// velocity, start unison voices, cut choke groups, steal within the polyphony limit, and in
// mono mode glide the held voices instead of starting new ones.
class SpuVoiceEngine
{
public:
    static constexpr int slotCount = 80;       // 64 playing at most, the rest for stolen voices still fading
    static constexpr int maxPolyphony = 64;
    static constexpr int controlPeriod = 32;   // output samples between control updates
    static constexpr int maxHeldNotes = 16;    // mono note stack
    static constexpr int unityPitchStep = 4096; // one source sample per output sample
    static constexpr int maxPitchStep = 16384;  // four source samples per output sample
    static constexpr float stealFadeStep = 0.007575758f; // 1/132: a stolen voice fades out over 132 samples

    struct Voice
    {
        // Starts playing sample from its first block with a fresh envelope.
        void start(const Sample& newSample, const AdsrRegisters& registers);
        // Moves to the block after the current one, or back to the loop; false when the sample ends.
        bool nextBlock();

        bool isActive() const { return adsr.stage != ConsoleAdsr::Stage::Off; }
        bool isSounding() const { return isActive() && !stolen; }
        // In mono playing: the voice that carries the line, its key held or kept by the pedal.
        bool isPhraseVoice() const { return isSounding() && (keyHeld || sustained); }

        const Sample* sample = nullptr;
        ConsoleAdsr adsr;                 // the voice is active while its stage is not Off
        AdsrTimes envelope;               // the tone's unscaled envelope, kept for the release
        int blockIndex = 0;
        int sampleIndex = 0;              // 0..27 in decoded
        std::int16_t decoded[adpcm::samplesPerBlock] = {};
        adpcm::History history;           // continuous across blocks and loop jumps
        int interp[4] = {};               // the last four source samples, oldest first
        int pitchCounter = 0;             // 0..4095 between two source samples
        int pitchStep = unityPitchStep;
        int note = -1;
        int tone = -1;                    // index of the program's tone it plays; -1: unknown
        int velocity = 0;                 // of the key that started it
        int chokeGroup = 0;
        bool ignoreNoteOff = false;
        std::uint64_t startOrder = 0;     // lower is older
        bool keyHeld = false;
        bool sustained = false;           // key released while the pedal was down
        bool stolen = false;              // fading out after being stolen or choked
        float fadeGain = 1.0f;
        double baseSemitones = 0.0;       // from the sample's root, with tunes and unison detune
        double glideOffset = 0.0;         // semitones still to glide, moving toward 0
        double glideRate = 0.0;           // semitones per output sample
        float gain = 1.0f;                // velocity x level x unison compensation
        float pan = 0.0f;
        float currentGain[2] = {};        // left, right
        float gainIncrement[2] = {};
        float lfoPhase = 0.0f;            // 0..1
        int samplesPlayed = 0;            // output samples since the start (LFO delay and fade)
    };

    SpuVoiceEngine();

    // A different bank silences every voice first.
    void setBank(const SampleBank* newBank);
    // A different program empties the mono note stack; sounding voices follow its LFO from the next update.
    void setProgram(const Program* newProgram);
    void setPerformance(const Performance& newPerformance);

    // Overwrites left and right with count samples of the mix.
    void render(float* left, float* right, int count);

    void noteOn(int note, int velocity);
    void noteOff(int note);
    void sustainPedal(bool down);
    void allNotesOff();
    void allSoundOff();
    void pitchBend(float position);
    void modWheel(float position);

    // Voices that are playing and not fading out after a steal.
    int getNumSoundingVoices() const;
    // The note of every such voice in slot order, once per voice. Allocates: not for the audio thread.
    std::vector<int> getSoundingNotes() const;

    // Read-only views of the engine's state.
    const std::array<Voice, slotCount>& getVoices() const { return slots; }
    bool isPedalDown() const { return pedalDown; }

private:
    static constexpr int renderPiece = 64;

    // Adds count samples of one voice into left and right.
    void renderVoice(Voice& voice, float* left, float* right, int count);
    // LFO, glide, pitch step and gains of one voice; immediate sets the gains without a ramp.
    void updateControls(Voice& voice, bool immediate);
    double semitonesFor(const Voice& voice) const;
    static bool toneAnswers(const Tone& tone, int note, int velocity);
    double glideSamples() const;
    void startNote(int note, int velocity);
    // Starts the unison voices of one tone; glideFrom (semitones from the note) is where a
    // legato line is heard now, 0 when the voices start at their own pitch.
    void startTone(int toneIndex, int note, int velocity, double glideFrom);
    Voice& allocateVoice();
    // Moves the mono line to another key: glides its voices, or hands it to the tones that
    // answer the key.
    void legatoTo(int note);
    void releaseVoice(Voice& voice);
    // The voice's samples after interpolation and envelope, as integers; returns how many it
    // produced before it stopped (at most count).
    int renderSource(Voice& voice, int* out, int count);
    // Adds count of those samples into the mix with the voice's gains (and steal fade).
    void mixInto(Voice& voice, const int* scaled, float* left, float* right, int count);
    void forgetHeldNote(int note);

    const SampleBank* bank = nullptr;
    const Program* program = nullptr;
    Performance performance;
    std::array<Voice, slotCount> slots;
    std::uint64_t startCounter = 0;
    float bendPosition = 0.0f;  // -1..1
    float wheelPosition = 0.0f; // 0..1
    bool pedalDown = false;
    int controlCountdown = 0;   // samples until the next control update
    int heldNotes[maxHeldNotes] = {};
    int heldCount = 0;
};

} // namespace plexa
