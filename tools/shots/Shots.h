// The picture sets korvel-shots writes. Each writes its PNGs into outDir and returns false when
// one could not be written.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Every control kind in both palettes at the zoom factors 0.75, 1 and 1.5.
bool writeControlGallery (const juce::File& outDir);

// The mascot stage in each clip, plain, pixelated and with trails, one sheet per palette.
bool writeMascotGallery (const juce::File& outDir);

// Writes one image as PNG; false when the file cannot be written.
bool writePng (const juce::Image& image, const juce::File& file);
