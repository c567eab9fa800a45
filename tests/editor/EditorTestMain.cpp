// The editor tests run on a JUCE message thread with the UI settings in a temporary folder.
#include "tests/editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace editortest
{
const juce::File& configHome()
{
    static const juce::File folder = juce::File::createTempFile ("korvel-editor-config");
    return folder;
}

juce::Image render (int width, int height, const std::function<void (juce::Graphics&)>& paint, juce::Colour background)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (image);
        g.fillAll (background);
        paint (g);
    }
    return image;
}

bool sameImages (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace editortest

int main (int argc, char** argv)
{
    const auto& home = editortest::configHome();
    home.createDirectory();
    setenv ("XDG_CONFIG_HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
