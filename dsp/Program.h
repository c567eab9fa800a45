// Program: the sound of a preset (its tones, LFO and playing mode) and the live performance controls.
#pragma once

#include "dsp/ConsoleAdsr.h"

#include <cstdint>
#include <vector>

namespace plexa
{

// One layer of a program: a bank sample played over a key and velocity range. The field
// names are the preset keys.
struct Tone
{
    int sample = -1;             // index into the sample bank
    int keyLow = 0;              // inclusive MIDI key range
    int keyHigh = 127;
    int velocityLow = 1;         // inclusive velocity range
    int velocityHigh = 127;
    float tune = 0.0f;           // cents
    AdsrTimes envelope;
    float level = 1.0f;          // linear gain
    float pan = 0.0f;            // -1 (left) .. 1 (right)
    int unison = 1;              // voices per note, used clamped to 1..8
    float detune = 0.0f;         // cents of the outermost unison voices, one down and one up
    float spread = 0.0f;         // pan offset of the outermost unison voices, one left and one right
    int chokeGroup = 0;          // 0: none; a note of this tone fades out every voice of its group
    bool ignoreNoteOff = false;  // plays on after note-off and pedal until its envelope or sample ends
};

enum class LfoShape : std::int32_t
{
    Sine = 0,
    Triangle = 1
};

enum class ModWheelTarget : std::int32_t
{
    Vibrato = 0, // the wheel adds vibrato depth
    Crush = 1    // the wheel drives the crush macro of the effect chain instead
};

// The program's one LFO, restarted with every voice.
struct LfoSettings
{
    LfoShape shape = LfoShape::Sine;
    float rateHz = 5.5f;
    float delayMs = 250.0f;          // after note start, before the LFO fades in
    float fadeMs = 400.0f;           // fade-in time after the delay
    float pitchCents = 0.0f;         // vibrato depth
    float tremolo = 0.0f;            // tremolo depth 0..1
    float modWheelPitchCents = 40.0f; // extra vibrato depth at full mod wheel, neither delayed nor faded
};

struct Program
{
    std::vector<Tone> tones;         // layers, in preset order
    LfoSettings lfo;
    ModWheelTarget modWheel = ModWheelTarget::Vibrato;
    float velocitySensitivity = 0.6f; // 0: velocity ignored; 1: gain follows velocity squared
    float gain = 1.0f;
    bool mono = false;               // monophonic legato playing
    float glideMs = 0.0f;            // legato glide time
};

// The live controls the processor passes with every block.
struct Performance
{
    float attackScale = 1.0f;  // multiplies every tone's attackMs
    float releaseScale = 1.0f; // multiplies every tone's releaseMs
    float detuneScale = 1.0f;  // multiplies every tone's detune
    int voices = 24;           // polyphony limit, used clamped to 1..64
    float bendRange = 2.0f;    // semitones at full pitch bend
};

} // namespace plexa
