// PaintCache: a picture of drawing that seldom changes (panels, captions, a knob body at rest),
// kept between paints. It is drawn anew only when its area, the screen's pixel scale, the colour
// scheme or the caller's own key changes; otherwise a paint only copies the part of it inside
// the clip region.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <initializer_list>

class PaintCache
{
public:
    // Draws the picture of `area` (in g's coordinates). When it is missing or out of date,
    // `paint` first draws it anew, in the same coordinates, at g's physical pixel scale.
    // `key` stands for whatever else the picture shows (a knob's angle, say).
    void draw (juce::Graphics& g, juce::Rectangle<int> area, const std::function<void (juce::Graphics&)>& paint,
               juce::int64 key = 0);

    // Forgets the picture: the next draw paints it anew.
    void invalidate() { image = {}; }

    // A key made of the exact values the picture depends on.
    static juce::int64 keyOf (std::initializer_list<float> values);

    // How many times the picture has been painted anew.
    int getRenderCount() const { return renderCount; }

    // The cache kept under `name` in the component's properties, made on first use and owned by
    // the component (as a look-and-feel method needs for the component it draws).
    static PaintCache& of (juce::Component& component, const juce::Identifier& name);

private:
    juce::Image image;
    juce::Rectangle<int> area;
    float scale = 0.0f;
    int scheme = -1;
    juce::int64 key = 0;
    int renderCount = 0;
};
