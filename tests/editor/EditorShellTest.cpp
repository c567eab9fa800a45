// The editor shell against the real processor of the module this executable links: the layout of
// the header, tabs and every page at the normal size, the zoom sizes with and without a host
// scale factor, page selection, the meter, the voice bar and the keyboard-focus handling.
#include "editor/Pages.h"
#include "editor/PlexaEditor.h"
#include "editor/SettingsPage.h"
#include "plugin/PlexaProcessorBase.h"
#include "tests/editor/EditorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Rect = juce::Rectangle<int>;

class EditorShell : public ::testing::Test
{
protected:
    EditorShell()
    {
        // Saves the global theme settings and resets them to defaults, so each test starts at the
        // default scale and scheme.
        savedSettings = PlexaTheme::settings();
        PlexaTheme::settings() = {};
        processor = editortest::makeProcessor();
        editor = std::make_unique<PlexaEditor> (*processor);
    }

    ~EditorShell() override
    {
        // The editor is destroyed before the processor it was built on, then the global settings
        // are restored.
        editor.reset();
        processor.reset();
        PlexaTheme::settings() = savedSettings;
    }

    PlexaTheme::Settings savedSettings;
    std::unique_ptr<PlexaProcessorBase> processor;
    std::unique_ptr<PlexaEditor> editor;
};

// A named accessor for one rectangle and the value expected at the normal size.
struct LayoutCase
{
    const char* what;
    std::function<Rect (PlexaEditor&)> bounds;
    Rect expected;
};

Rect tab (PlexaEditor& e, size_t i)
{
    return e.tabs[i]->getBounds();
}

// Every rectangle at the normal size, in the coordinates of the component's parent.
std::vector<LayoutCase> layoutCases()
{
    // Pages fill the content with a 14-pixel margin and a 64-pixel top: 920 - 28 = 892 wide and
    // 640 - 64 - 14 = 562 high.
    std::vector<LayoutCase> cases {
        { "settings page", [] (PlexaEditor& e) { return e.settingsPage->getBounds(); }, { 14, 64, 892, 562 } },
        { "appearance section", [] (PlexaEditor& e) { return e.settingsPage->appearanceSection; }, { 0, 0, 333, 466 } },
        { "version section", [] (PlexaEditor& e) { return e.settingsPage->versionSection; }, { 343, 0, 333, 466 } },
        { "about section", [] (PlexaEditor& e) { return e.settingsPage->aboutSection; }, { 0, 476, 676, 86 } },
        { "settings mascot", [] (PlexaEditor& e) { return e.settingsPage->mascot->getBounds(); }, { 686, 0, 206, 562 } },
        { "scheme box", [] (PlexaEditor& e) { return e.settingsPage->schemeBox.getBounds(); }, { 14, 58, 200, 32 } },
        { "size box", [] (PlexaEditor& e) { return e.settingsPage->sizeBox.getBounds(); }, { 14, 112, 200, 32 } },
        { "check button", [] (PlexaEditor& e) { return e.settingsPage->checkButton.getBounds(); }, { 357, 72, 100, 32 } },
        { "download button", [] (PlexaEditor& e) { return e.settingsPage->downloadButton.getBounds(); }, { 465, 72, 180, 32 } },
    };
#if KORVEL_INSTRUMENT
    // Three tabs 112 wide with 6-pixel gaps, ending at 906, which is 14 pixels from the right
    // edge.
    auto play = [] (PlexaEditor& e) -> PlayPage& { return *e.playPage; };
    auto crush = [] (PlexaEditor& e) -> CrushPanel& { return *e.crushPage; };
    std::vector<LayoutCase> module {
        { "Play tab", [] (PlexaEditor& e) { return tab (e, 0); }, { 558, 14, 112, 34 } },
        { "Crush tab", [] (PlexaEditor& e) { return tab (e, 1); }, { 676, 14, 112, 34 } },
        { "Settings tab", [] (PlexaEditor& e) { return tab (e, 2); }, { 794, 14, 112, 34 } },
        { "play page", [=] (PlexaEditor& e) { return play (e).getBounds(); }, { 14, 64, 892, 562 } },
        { "crush page", [=] (PlexaEditor& e) { return crush (e).getBounds(); }, { 14, 64, 892, 562 } },
        { "preset browser", [=] (PlexaEditor& e) { return play (e).browser.getBounds(); }, { 0, 0, 256, 492 } },
        { "play mascot", [=] (PlexaEditor& e) { return play (e).mascot->getBounds(); }, { 266, 0, 290, 492 } },
        { "performance", [=] (PlexaEditor& e) { return play (e).performanceSection; }, { 566, 0, 326, 492 } },
        { "keyboard", [=] (PlexaEditor& e) { return play (e).keyboard.getBounds(); }, { 2, 506, 885, 54 } },
        { "crush knob", [=] (PlexaEditor& e) { return play (e).crushKnob.getBounds(); }, { 582, 46, 94, 164 } },
        { "space knob", [=] (PlexaEditor& e) { return play (e).spaceKnob.getBounds(); }, { 680, 46, 94, 164 } },
        { "volume knob", [=] (PlexaEditor& e) { return play (e).volumeKnob.getBounds(); }, { 778, 46, 95, 164 } },
        { "attack knob", [=] (PlexaEditor& e) { return play (e).attackKnob.getBounds(); }, { 582, 218, 94, 164 } },
        { "release knob", [=] (PlexaEditor& e) { return play (e).releaseKnob.getBounds(); }, { 680, 218, 94, 164 } },
        { "detune knob", [=] (PlexaEditor& e) { return play (e).detuneKnob.getBounds(); }, { 778, 218, 95, 164 } },
        { "voices bar", [=] (PlexaEditor& e) { return play (e).voicesBar.getBounds(); }, { 580, 390, 295, 42 } },
        { "bend bar", [=] (PlexaEditor& e) { return play (e).bendBar.getBounds(); }, { 580, 436, 295, 42 } },
        { "crush section", [=] (PlexaEditor& e) { return crush (e).crushSection; }, { 0, 0, 370, 276 } },
        { "console section", [=] (PlexaEditor& e) { return crush (e).consoleSection; }, { 380, 0, 512, 276 } },
        { "signal section", [=] (PlexaEditor& e) { return crush (e).signalSection; }, { 0, 286, 370, 276 } },
        { "reverb section", [=] (PlexaEditor& e) { return crush (e).reverbSection; }, { 380, 286, 512, 276 } },
        { "snap chip", [=] (PlexaEditor& e) { return crush (e).snapChip.getBounds(); }, { 14, 228, 339, 34 } },
        { "crush macro knob", [=] (PlexaEditor& e) { return crush (e).crushKnob.getBounds(); }, { 14, 42, 154, 180 } },
        { "bits knob", [=] (PlexaEditor& e) { return crush (e).bitsKnob.getBounds(); }, { 168, 42, 92, 180 } },
        { "rate knob", [=] (PlexaEditor& e) { return crush (e).rateKnob.getBounds(); }, { 260, 42, 93, 180 } },
        { "adpcm choices", [=] (PlexaEditor& e) { return crush (e).adpcmChoices.getBounds(); }, { 394, 42, 481, 82 } },
        { "disc stream", [=] (PlexaEditor& e) { return crush (e).discStreamChoices.getBounds(); }, { 394, 150, 216, 92 } },
        { "tone knob", [=] (PlexaEditor& e) { return crush (e).toneKnob.getBounds(); }, { 616, 128, 129, 134 } },
        { "drive knob", [=] (PlexaEditor& e) { return crush (e).driveKnob.getBounds(); }, { 745, 128, 130, 134 } },
        { "anti-alias", [=] (PlexaEditor& e) { return crush (e).antiAliasChoices.getBounds(); }, { 14, 344, 339, 54 } },
        { "order", [=] (PlexaEditor& e) { return crush (e).orderChoices.getBounds(); }, { 14, 420, 339, 54 } },
        { "crush mix bar", [=] (PlexaEditor& e) { return crush (e).crushMixBar.getBounds(); }, { 14, 504, 339, 44 } },
        { "reverb modes", [=] (PlexaEditor& e) { return crush (e).reverbModeChoices.getBounds(); }, { 394, 328, 367, 220 } },
        { "reverb space knob", [=] (PlexaEditor& e) { return crush (e).spaceKnob.getBounds(); }, { 771, 328, 104, 176 } },
        { "output bar", [=] (PlexaEditor& e) { return crush (e).outputBar.getBounds(); }, { 771, 504, 104, 44 } },
    };
#else
    // The effect build puts the crush panel inside the FX page. Its two tabs sit where the
    // instrument's last two do.
    auto fx = [] (PlexaEditor& e) -> FxPage& { return *e.fxPage; };
    auto crush = [] (PlexaEditor& e) -> CrushPanel& { return e.fxPage->crushPanel; };
    std::vector<LayoutCase> module {
        { "FX tab", [] (PlexaEditor& e) { return tab (e, 0); }, { 676, 14, 112, 34 } },
        { "Settings tab", [] (PlexaEditor& e) { return tab (e, 1); }, { 794, 14, 112, 34 } },
        { "fx page", [=] (PlexaEditor& e) { return fx (e).getBounds(); }, { 14, 64, 892, 562 } },
        { "fx mascot", [=] (PlexaEditor& e) { return fx (e).mascot->getBounds(); }, { 0, 0, 222, 262 } },
        { "preset browser", [=] (PlexaEditor& e) { return fx (e).browser.getBounds(); }, { 0, 272, 222, 290 } },
        { "crush panel", [=] (PlexaEditor& e) { return crush (e).getBounds(); }, { 232, 0, 660, 562 } },
        { "crush section", [=] (PlexaEditor& e) { return crush (e).crushSection; }, { 0, 0, 273, 276 } },
        { "console section", [=] (PlexaEditor& e) { return crush (e).consoleSection; }, { 283, 0, 377, 276 } },
        { "signal section", [=] (PlexaEditor& e) { return crush (e).signalSection; }, { 0, 286, 273, 276 } },
        { "reverb section", [=] (PlexaEditor& e) { return crush (e).reverbSection; }, { 283, 286, 377, 276 } },
        { "crush mix bar", [=] (PlexaEditor& e) { return crush (e).crushMixBar.getBounds(); }, { 14, 456, 242, 44 } },
        { "input bar", [=] (PlexaEditor& e) { return crush (e).inputBar->getBounds(); }, { 14, 504, 242, 44 } },
        { "anti-alias", [=] (PlexaEditor& e) { return crush (e).antiAliasChoices.getBounds(); }, { 14, 344, 242, 43 } },
        { "order", [=] (PlexaEditor& e) { return crush (e).orderChoices.getBounds(); }, { 14, 409, 242, 43 } },
    };
#endif
    // Module cases follow the shared ones.
    cases.insert (cases.end(), module.begin(), module.end());
    return cases;
}

TEST_F (EditorShell, EveryRectangleAtTheNormalSize)
{
    EXPECT_EQ (editor->getBounds(), Rect (0, 0, 920, 640));
    for (const auto& c : layoutCases())
        EXPECT_EQ (c.bounds (*editor), c.expected) << c.what;
#if KORVEL_INSTRUMENT
    // The 885-pixel keyboard divides into 36 key widths.
    EXPECT_FLOAT_EQ (editor->playPage->keyboard.getKeyWidth(), 885.0f / 36.0f);
    // Only the effect build's crush panel has an input bar.
    EXPECT_EQ (editor->crushPage->inputBar, nullptr);
#endif
}

// The window the host sees follows the zoom whatever the host's own scale factor; the content
// keeps its logical layout and, zoomed, exactly covers the window.
TEST_F (EditorShell, ZoomSizesWithAndWithoutAHostScaleFactor)
{
    struct Case
    {
        float scale;
        int width, height;
    };
    // Each zoom scales the 920 by 640 window, for example 1.25 gives 1150 by 800.
    const Case cases[] = { { 0.75f, 690, 480 }, { 1.0f, 920, 640 }, { 1.25f, 1150, 800 }, { 1.5f, 1380, 960 } };

    // Host scale 0 skips setScaleFactor, so the first pass runs with no host scale factor. Each
    // later factor stays set for the passes after it.
    for (float hostScale : { 0.0f, 1.0f, 2.0f })
    {
        if (hostScale > 0)
            editor->setScaleFactor (hostScale);
        for (const auto& c : cases)
        {
            // Zoom comes from the global settings and takes effect through applyUiSettings.
            PlexaTheme::settings().scale = c.scale;
            editor->applyUiSettings();
            EXPECT_EQ (editor->getWidth(), c.width) << c.scale << " host " << hostScale;
            EXPECT_EQ (editor->getHeight(), c.height) << c.scale << " host " << hostScale;
            // The content keeps its logical 920 by 640 bounds at every zoom.
            EXPECT_EQ (editor->content.getBounds(), Rect (0, 0, 920, 640));
            // Mapping the content's local bounds into the editor must give the editor's full
            // bounds, so the content's transform exactly covers the window.
            EXPECT_EQ (editor->getLocalArea (&editor->content, editor->content.getLocalBounds()), editor->getLocalBounds())
                << "content covers the window, uncropped, at " << c.scale;
            for (const auto& l : layoutCases())
                ASSERT_EQ (l.bounds (*editor), l.expected) << l.what << " at " << c.scale;
        }
    }
}

TEST_F (EditorShell, SelectPageClampsAndAsksForAnUpdateCheckOnTheSettingsPage)
{
    // Counts change broadcasts from the update service.
    struct Counter : juce::ChangeListener
    {
        int count = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    } updates;
    auto& service = processor->getUpdateService();
    service.addChangeListener (&updates);

    const int last = (int) editor->pages.size() - 1;
    struct Case
    {
        int asked, shown;
    };
    // Out-of-range indices clamp: 99 shows the last page and -1 the first. The order makes every
    // selection change the page.
    for (const auto& c : { Case { 99, last }, Case { -1, 0 }, Case { last, last }, Case { 0, 0 } })
    {
        // Flushes earlier broadcasts so the count covers only this selection.
        service.dispatchPendingMessages();
        updates.count = 0;
        editor->selectPage (c.asked);
        // Delivers the change messages the selection queued, so the count is current.
        service.dispatchPendingMessages();

        EXPECT_EQ (editor->getCurrentPage(), c.shown) << c.asked;
        for (int i = 0; i <= last; ++i)
        {
            EXPECT_EQ (editor->pages[(size_t) i]->isVisible(), i == c.shown) << c.asked << " page " << i;
            EXPECT_EQ (editor->tabs[(size_t) i]->getToggleState(), i == c.shown) << c.asked << " tab " << i;
        }
        // Only showing the settings page, the last one, makes the service broadcast.
        EXPECT_EQ (updates.count > 0, c.shown == last) << "update request when selecting " << c.asked;
    }
    // The settings page is the last entry in pages.
    EXPECT_EQ (editor->pages.back(), editor->settingsPage.get());
    // Waits for any check the settings page started to finish before detaching the counter.
    editortest::pumpUntil ([&] { return ! service.isChecking(); });
    service.removeChangeListener (&updates);
}

TEST (EditorMeter, LevelSpansMinus48To0Dbfs)
{
    struct Case
    {
        float peak, level;
    };
    // The level runs from 0 at -48 dBFS to 1 at 0 dBFS, so -24 dBFS gives 0.5. Peaks above full
    // scale clamp to 1. Peaks below the floor, zero, negative peaks and NaN all give 0.
    const Case cases[] = { { 1.0f, 1.0f }, { 2.0f, 1.0f }, { 0.001f, 0.0f }, { 0.0f, 0.0f }, { -1.0f, 0.0f },
                           { 1.0e-6f, 0.0f }, { std::pow (10.0f, -24.0f / 20.0f), 0.5f }, { std::nanf (""), 0.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR (PlexaEditor::meterLevelFor (c.peak), c.level, 1.0e-5f) << c.peak;
}

std::vector<PlexaKnob*> meterKnobsOf (PlexaEditor& e)
{
    std::vector<PlexaKnob*> knobs;
    // The instrument meters the play page's knobs. The effect build meters those of the crush
    // panel inside the FX page.
    for (auto* k : e.playPage != nullptr ? e.playPage->meterKnobs() : e.fxPage->crushPanel.meterKnobs())
        knobs.push_back (k);
    return knobs;
}

TEST_F (EditorShell, MeterJumpsUpTakesThePeakAndEmptiesWithin25Ticks)
{
    // A full-scale peak, published as the audio thread would publish it.
    processor->getPublishedValues().raisePeak (1.0f);
    // One timer tick is enough for the meter to jump to the peak.
    editor->timerCallback();
    EXPECT_FLOAT_EQ (editor->meter, 1.0f);
    EXPECT_EQ (processor->getPublishedValues().takePeak(), 0.0f) << "the editor resets the peak it took";
    // Every metered knob receives the full level.
    for (auto* knob : meterKnobsOf (*editor))
        EXPECT_FLOAT_EQ ((float) knob->slider.getProperties()["level"], 1.0f) << knob->label;

    // From full, 25 ticks are enough to empty the meter.
    for (int tick = 0; tick < 25; ++tick)
        editor->timerCallback();
    EXPECT_EQ (editor->meter, 0.0f);

    processor->getPublishedValues().raisePeak (0.001f);  // -60 dBFS: below the meter's floor
    editor->timerCallback();
    EXPECT_EQ (editor->meter, 0.0f);
}

TEST_F (EditorShell, VoiceBarFollowsTheSoundingVoices)
{
#if KORVEL_INSTRUMENT
    processor->prepareToPlay (44100, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // The voices bar shows the sounding-voice count as its slider's "active" property.
    auto& active = editor->playPage->voicesBar.slider.getProperties();

    // Notes enter through the keyboard state one at a time, with the MIDI buffer kept empty. Each
    // processed block is followed by three timer ticks.
    for (int note : { 60, 64, 67 })
    {
        processor->getKeyboardState().noteOn (1, note, 1.0f);
        midi.clear();
        processor->processBlock (buffer, midi);
        for (int tick = 0; tick < 3; ++tick)
            editor->timerCallback();
        EXPECT_GT (processor->getPublishedValues().getSoundingVoices(), 0);
        // The bar shows exactly the count the processor published.
        EXPECT_EQ ((int) active["active"], processor->getPublishedValues().getSoundingVoices()) << "after note " << note;
    }
    processor->releaseResources();
#else
    // The effect build sounds no voices.
    EXPECT_EQ (processor->getPublishedValues().getSoundingVoices(), 0);
    for (int tick = 0; tick < 6; ++tick)
        editor->timerCallback();  // no voices bar: nothing to follow
    SUCCEED();
#endif
}

PresetBrowser& browserOf (PlexaEditor& e)
{
    return e.playPage != nullptr ? e.playPage->browser : e.fxPage->browser;
}

// Visits every descendant depth-first, each before its own children. c itself is not visited.
void forEachDescendant (juce::Component& c, const std::function<void (juce::Component&)>& f)
{
    for (auto* child : c.getChildren())
    {
        f (*child);
        forEachDescendant (*child, f);
    }
}

TEST_F (EditorShell, OnlyTextFieldsTakeTheKeyboardFocus)
{
    int textEditors = 0;
    forEachDescendant (editor->content, [&] (juce::Component& c)
    {
        // A text editor's own children are exempt from the focus rules below.
        auto* insideTextEditor = c.findParentComponentOfClass<juce::TextEditor>();
        if (dynamic_cast<juce::TextEditor*> (&c) != nullptr)
        {
            ++textEditors;
            // Each text editor needs an Escape handler.
            EXPECT_TRUE (static_cast<juce::TextEditor&> (c).onEscapeKey != nullptr);
        }
        else if (insideTextEditor == nullptr)
        {
            // Every other component neither asks for the keyboard focus nor takes it on a click.
            EXPECT_FALSE (c.getWantsKeyboardFocus()) << c.getName() << " " << typeid (c).name();
            EXPECT_FALSE (c.getMouseClickGrabsKeyboardFocus()) << typeid (c).name();
        }
    });
    // The preset name field is the only text editor in the editor.
    EXPECT_EQ (textEditors, 1) << "the preset name field";
    EXPECT_FALSE (editor->getMouseClickGrabsKeyboardFocus());
}

// A host that keeps the keyboard focus: keys arrive at the window's top level with no component
// focused, and reach the text field the user clicked last.
TEST_F (EditorShell, TypingReachesTheNameFieldInsideAHostThatKeepsTheFocus)
{
    // A window standing in for a host that keeps the focus itself.
    editortest::HeadlessWindow host;
    host.addAndMakeVisible (*editor);
    // The forwarder attaches to the top-level window the editor was added to.
    EXPECT_EQ (editor->keyForwarder.attachedTo.get(), &host);
    ASSERT_TRUE (editor->isShowing());
    // Nothing is focused, as inside such a host.
    ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);

    auto& browser = browserOf (*editor);
    auto& forwarder = editor->keyForwarder;
    auto type = [&] (const juce::String& text)
    {
        bool consumed = true;
        // The key goes through the forwarder first and is then combined with the running result.
        // Every character is sent even after one is refused, and the result is true only if all
        // were consumed.
        for (auto c : text)
            consumed = forwarder.keyPressed (juce::KeyPress ((int) c, juce::ModifierKeys(), c), &host) && consumed;
        return consumed;
    };

    // Before any click no field is the target, so the forwarder consumes nothing.
    EXPECT_FALSE (type ("x")) << "nothing clicked yet";
    // A click seen by the forwarder makes the name field the target for keys.
    forwarder.mouseDown (editortest::mouseEventOn (browser.nameField));
    EXPECT_TRUE (type ("My Pad"));
    EXPECT_EQ (browser.nameField.getText(), "My Pad");

    auto& knob = *meterKnobsOf (*editor).front();
    forwarder.mouseDown (editortest::mouseEventOn (knob.slider));
    // After a click on a knob, keys are no longer consumed.
    EXPECT_FALSE (type ("q")) << "a knob click ends the editing";
    // The refused key left the name unchanged.
    EXPECT_EQ (browser.nameField.getText(), "My Pad");

    // The window is destroyed at the end of this test, so the fixture's editor is removed from it
    // first.
    host.removeChildComponent (editor.get());
}
} // namespace
