// The preset browser against the module's real processor and library, with the user preset
// folder in the run's temporary configuration folder: stepping, saving, deleting, the category
// list, and user files the library must skip.
#include "editor/PixelFont.h"
#include "editor/PlexaTheme.h"
#include "editor/PresetBrowser.h"
#include "plugin/PlexaProcessorBase.h"
#include "tests/editor/EditorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Each test gets its own processor, an emptied user preset folder and a 256 × 492 browser on that
// processor.
class Browser : public ::testing::Test
{
public:
    Browser()
    {
        processor = editortest::makeProcessor();
        folder = editortest::emptyUserPresetFolder (*processor);
        makeBrowser();
    }

    ~Browser() override
    {
        // The browser is destroyed before the processor it was built on, and the folder is deleted
        // last so that files from one test do not reach the next.
        browser.reset();
        processor.reset();
        folder.deleteRecursively();
    }

    void makeBrowser()
    {
        browser = std::make_unique<PresetBrowser> (*processor, processor->isInstrument());
        browser->setBounds (0, 0, 256, 492);
        // Errors are collected as "title: message" instead of being shown, so tests can compare
        // them.
        browser->showError = [this] (const juce::String& title, const juce::String& message)
        { errors.add (title + ": " + message); };
    }

    // Saves through the browser as the user does: type, then "Save As".
    void saveAs (const juce::String& name)
    {
        browser->nameField.setText (name);
        browser->save();
        // Delivering the processor's pending messages lets the browser react to the new current
        // preset before the test looks.
        processor->dispatchPendingMessages();
    }

    const std::vector<Preset>& factory() const { return processor->getPresetLibrary().getPresets(); }
    juce::String current() const { return processor->getCurrentPreset().id; }
    // Only files directly in the folder, not in subfolders.
    juce::Array<juce::File> userFiles() const { return folder.findChildFiles (juce::File::findFiles, false, "*"); }

    std::unique_ptr<PlexaProcessorBase> processor;
    juce::File folder;
    std::unique_ptr<PresetBrowser> browser;
    juce::StringArray errors;
};

TEST_F (Browser, StepWrapsAroundAtBothEnds)
{
    ASSERT_GE (factory().size(), 2u);
    const auto first = factory().front().id, last = factory().back().id;

    struct Case
    {
        const char* what;
        bool withUserPreset;
        int delta;
        std::function<juce::String (Browser&)> start, expected;
    };
    // User preset ids are "user:" followed by the name.
    const juce::String user ("user:Zz Last");
    // The cases trace the stepping order: all factory presets, then the user presets, wrapping at
    // both ends.
    const Case cases[] = {
        { "back from the first, no user presets", false, -1, [=] (Browser&) { return first; }, [=] (Browser&) { return last; } },
        { "forward from the last, no user presets", false, +1, [=] (Browser&) { return last; }, [=] (Browser&) { return first; } },
        { "back from the first to the last user preset", true, -1, [=] (Browser&) { return first; }, [=] (Browser&) { return user; } },
        { "forward from the last user preset", true, +1, [=] (Browser&) { return user; }, [=] (Browser&) { return first; } },
        { "forward within the factory presets", false, +1, [=] (Browser&) { return first; },
          [] (Browser& b) { return b.factory()[1].id; } },
    };

    for (const auto& c : cases)
    {
        // Each case starts from a cleared folder and the first factory preset; refresh makes the
        // browser rescan the folder.
        folder.deleteRecursively();
        processor->choosePreset (factory().front());
        if (c.withUserPreset)
            saveAs ("Zz Last");
        browser->refresh();

        const auto start = c.start (*this);
        // Steps forward until the start preset is current; the guard of 1000 ends the loop if it
        // never becomes current, and the ASSERT then fails.
        for (int guard = 0; current() != start && guard < 1000; ++guard)
            browser->step (+1);
        ASSERT_EQ (current(), start) << c.what;

        browser->step (c.delta);
        EXPECT_EQ (current(), c.expected (*this)) << c.what;
        // An instrument's category list switches to "User" for a user preset, and to the preset's
        // own category otherwise.
        if (processor->isInstrument())
            EXPECT_EQ (browser->categories[browser->currentCategory], processor->getCurrentPreset().isUser ? "User" : processor->getCurrentPreset().category)
                << c.what << ": the list follows the chosen preset's category";
    }
}

TEST_F (Browser, AnUnknownCurrentPresetStepsToTheSecondOfAll)
{
    // A user preset whose id is not in the browser's list, applied straight to the processor.
    Preset gone;
    gone.id = "user:Removed File";
    gone.name = "Removed File";
    gone.isUser = true;
    gone.base = factory().front().id;
    processor->applyPresetSound (gone);

    // From an id that is not in the list, one step forward lands on the second entry of all,
    // factory()[1].
    browser->step (+1);
    EXPECT_EQ (current(), factory()[1].id);
}

TEST_F (Browser, SavingWithABlankNameShowsTheErrorAndWritesNothing)
{
    const auto before = current();
    // Empty names, names of spaces only, and names mixing spaces with a tab all count as blank.
    for (const char* name : { "", "   ", " \t " })
    {
        errors.clear();
        saveAs (name);
        EXPECT_EQ (errors, juce::StringArray ("Couldn't save the preset: Give the preset a name.")) << "'" << name << "'";
        EXPECT_EQ (browser->nameField.getText(), juce::String (name)) << "the field keeps the text";
        EXPECT_TRUE (userFiles().isEmpty());
        EXPECT_EQ (current(), before);
    }
}

TEST_F (Browser, SavingSelectsTheNewPresetInTheUserList)
{
    // Saving writes "<name>.json" into the user folder, makes "user:<name>" current and clears the
    // name field.
    saveAs ("My Pad");
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
    EXPECT_TRUE (folder.getChildFile ("My Pad.json").existsAsFile());
    EXPECT_EQ (current(), "user:My Pad");
    EXPECT_TRUE (browser->nameField.isEmpty());

    ASSERT_FALSE (browser->shownPresets.empty());
    // After a save, an instrument shows the User category holding only the new preset, while an
    // effect shows one list of factory presets followed by user presets.
    if (processor->isInstrument())
    {
        EXPECT_EQ (browser->categories[browser->currentCategory], "User");
        ASSERT_EQ (browser->shownPresets.size(), 1u);
    }
    else
    {
        EXPECT_EQ (browser->shownPresets.size(), factory().size() + 1) << "factory presets, then the user presets";
    }
    EXPECT_EQ (browser->shownPresets.back()->id, current()) << "highlighted as the current preset";
    EXPECT_TRUE (browser->deleteButton.isEnabled());
}

TEST_F (Browser, DeleteRemovesOnlyUserPresets)
{
    saveAs ("Keep Me");
    processor->choosePreset (factory().front());
    processor->dispatchPendingMessages();
    // A factory preset is current, so the button is disabled, and calling deleteCurrent anyway
    // leaves the user files alone.
    EXPECT_FALSE (browser->deleteButton.isEnabled());
    browser->deleteCurrent();
    EXPECT_TRUE (folder.getChildFile ("Keep Me.json").existsAsFile()) << "a factory preset deletes nothing";

    saveAs ("Gone Soon");
    ASSERT_TRUE (browser->deleteButton.isEnabled());
    browser->deleteCurrent();
    EXPECT_FALSE (folder.getChildFile ("Gone Soon.json").exists());
    EXPECT_TRUE (folder.getChildFile ("Keep Me.json").existsAsFile());
    ASSERT_EQ (browser->userPresets.size(), 1u);
    EXPECT_EQ (browser->userPresets.front().name, "Keep Me");
    // Deleting removes the file and the list entry but leaves the processor's current preset
    // unchanged.
    EXPECT_EQ (current(), "user:Gone Soon") << "its sound stays current";
}

// Files a stranger put in the folder are skipped; the rest still load.
TEST_F (Browser, UnreadableUserFilesAreSkipped)
{
    saveAs ("Good One");
    ASSERT_TRUE (folder.isDirectory());

    const auto good = folder.getChildFile ("Good One.json").loadFileAsString();
    // Arrays nested 200000 deep, objects nested 5000 deep, a file of over 2 MiB, bytes that are
    // not UTF-8 and an empty file must each be skipped while the good preset still loads.
    folder.getChildFile ("deep.json").replaceWithText (juce::String::repeatedString ("[", 200000));
    folder.getChildFile ("deep-object.json").replaceWithText (juce::String::repeatedString ("{\"a\":", 5000) + "1"
                                                              + juce::String::repeatedString ("}", 5000));
    // 2 << 20 is 2,097,152 spaces placed before a closing brace, so the file carries the good
    // preset's text and stands out mainly by its size.
    folder.getChildFile ("huge.json").replaceWithText (good.dropLastCharacters (1) + juce::String::repeatedString (" ", 2 << 20) + "}");
    const char notUtf8[] = { '{', '"', 'n', '"', ':', '"', (char) 0xff, (char) 0xfe, '"', '}' };
    folder.getChildFile ("bytes.json").replaceWithData (notUtf8, sizeof (notUtf8));
    folder.getChildFile ("empty.json").create();

    browser->refresh();
    ASSERT_EQ (browser->userPresets.size(), 1u);
    EXPECT_EQ (browser->userPresets.front().name, "Good One");
}

TEST_F (Browser, CategoriesOfTheModule)
{
    // The effect has a single "Presets" category, so its list is hidden and the browser shows all
    // 18 factory presets.
    if (! processor->isInstrument())
    {
        EXPECT_EQ (browser->categories, juce::StringArray ("Presets"));
        EXPECT_FALSE (browser->categoryList.isVisible());
        EXPECT_EQ (browser->shownPresets.size(), factory().size());
        EXPECT_EQ (factory().size(), 18u);
        return;
    }

    // An instrument lists its categories with "User" last, opens at the first factory preset's
    // category, and presetsIn returns only presets of the category it is given.
    EXPECT_TRUE (browser->categoryList.isVisible());
    EXPECT_EQ (browser->categories[browser->categories.size() - 1], "User");
    EXPECT_EQ (browser->categories[browser->currentCategory], factory().front().category);
    for (int i = 0; i < browser->categories.size() - 1; ++i)
        for (const auto* preset : browser->presetsIn (browser->categories[i]))
            EXPECT_EQ (preset->category, browser->categories[i]);
}

// "Bells/Mallets" gets a space after its slash, so that a narrow row breaks it into two lines there.
TEST_F (Browser, BellsMalletsBreaksAfterTheSlash)
{
    if (! processor->isInstrument())
        GTEST_SKIP() << "the effect has no categories";
    const int row = browser->categories.indexOf ("Bells/Mallets");
    ASSERT_GE (row, 0);

    const juce::String shown ("Bells/ Mallets");
    // The text area is width − 20, 4 pixels narrower than "Bells/ Mallets" at scale 1;
    // "Bells/Mallets" is exactly 4 narrower (a 3-wide space plus one gap), so it would just fit on
    // one line.
    const int width = (int) PixelFont::measure (shown, 1.0f) + 20 - 4;  // one line does not fit at any scale
    const int height = 30;
    const juce::Rectangle<float> textArea (10, 3, (float) width - 20, height - 6);

    // The row painted by the browser must match the spaced name fitted in textDim, centred left,
    // at most scale 1.5, in a box inset 10 by 3.
    const auto painted = editortest::render (width, height, [&] (juce::Graphics& g)
                                             { browser->categoryModel.paintRow (row, g, width, height, false); });
    bool fitted = false;
    const auto expected = editortest::render (width, height, [&] (juce::Graphics& g)
    {
        g.setColour (PlexaTheme::palette().textDim);
        fitted = PixelFont::drawFitted (g, shown, textArea, juce::Justification::centredLeft, 1.5f);
    });
    ASSERT_TRUE (fitted) << "two lines fit";
    EXPECT_TRUE (editortest::sameImages (painted, expected));

    const auto unbroken = editortest::render (width, height, [&] (juce::Graphics& g)
                                              { PixelFont::drawFitted (g, "Bells/Mallets", textArea, juce::Justification::centredLeft, 1.5f); });
    // Because the unspaced name fits on one line at scale 1, differing from it shows that the row
    // drew the broken form.
    EXPECT_FALSE (editortest::sameImages (painted, unbroken));
}
} // namespace
