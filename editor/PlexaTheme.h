// PlexaTheme: the editor's colours, fonts and the painted primitives every component is drawn
// with (panels with a hard drop shadow, keys that sink when pressed, LCD screens, faceted knob
// bodies), and the per-user UI settings that choose the palette and the zoom.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace PlexaTheme
{
// The process-wide UI settings, kept in <config>/Korvel/ui_settings.json for both modules.
struct Settings
{
    static constexpr float minScale = 0.75f;
    static constexpr float maxScale = 1.5f;

    int scheme = 0;       // 0 = console, 1 = daylight
    float scale = 1.0f;   // editor zoom, within minScale ... maxScale

    // Writes the record to ui_settings.json, creating the folder if needed; a failed write is
    // ignored.
    void save() const;

    // Reads ui_settings.json as it is on disk now. A missing, empty, oversized or malformed
    // file gives the defaults; a scale out of range is clamped.
    static Settings load();
    static juce::File getFile();
};

// The record, loaded from disk on the first call and kept for the life of the library.
Settings& settings();

struct Palette
{
    juce::Colour background, panel, key, outline, divider, text, textDim, accent, accentDark, accentLight,
        textOnAccent, teal, tealDark, tealLight, blackKey, whiteKey, knobLight, knobBase, textOnLight, unlit,
        screen, screenText, stage;

    static const Palette& console();   // dark
    static const Palette& daylight();  // light
};

// The palette of the scheme in the settings now.
const Palette& palette();

// JUCE's default sans-serif typeface.
juce::Font bodyFont (float height, bool bold = false);
// The embedded display typeface (JUCE's default typeface when it cannot be loaded).
juce::Font displayFont (float height);

// A raised panel: hard drop shadow 3 right and 4 down, fill, 2-pixel outline.
void drawPanel (juce::Graphics& g, juce::Rectangle<float> bounds, float cornerSize, juce::Colour fill);
// A key with its shadow below it, or sunk onto its shadow when pressed. Returns the face.
juce::Rectangle<float> drawKey (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour fill, bool pressed);
// A dark LCD screen with scan lines.
void drawScreen (juce::Graphics& g, juce::Rectangle<float> bounds);
// A knob body: an octagon turned by angle whose eight facets are shaded between first (lower
// right) and second (upper left) by the direction they face, whatever the rotation.
void drawFacetedOctagon (juce::Graphics& g, juce::Point<float> centre, float radius, float angle, juce::Colour first,
                         juce::Colour second, juce::Colour outline, float outlineWidth);

// The component's "style" property, "secondary" when it has none.
juce::String styleOf (const juce::Component& component);
} // namespace PlexaTheme
