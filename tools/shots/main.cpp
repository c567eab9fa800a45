// korvel-shots [out-folder]: renders the editor's picture sets as PNG files, default out/shots.
#include "tools/shots/Shots.h"

#include <iostream>

int main (int argc, char** argv)
{
    // Sets up JUCE's GUI and message systems for the whole of main, which the image and graphics
    // code needs.
    juce::ScopedJuceInitialiser_GUI juce;
    const auto outDir = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "out/shots");
    if (! outDir.createDirectory().wasOk())
    {
        std::cerr << "cannot create " << outDir.getFullPathName() << "\n";
        return 1;
    }

    bool ok = true;
    // The call comes before "&& ok", so the mascot gallery still runs when the control gallery
    // fails. Either failure gives exit code 1.
    ok = writeControlGallery (outDir) && ok;
    ok = writeMascotGallery (outDir) && ok;

    std::cout << "pictures written to " << outDir.getFullPathName() << "\n";
    return ok ? 0 : 1;
}
