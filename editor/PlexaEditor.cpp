/*
 * Builds the plug-in window. The constructor picks the pages by whether the processor is an
 * instrument and adds one tab button per page, with Settings always last; selectPage then shows
 * one page. Content lays out and paints the header at the fixed 920 x 640 size, and
 * applyUiSettings zooms it with a transform while resizing the editor to match. A 33 ms timer
 * turns the processor's published peak into a falling meter value and pushes it, with a phase, to
 * the mascots and knobs. Clicks take keyboard focus only in text editors, and
 * UnfocusedKeyForwarder routes typing to the last clicked text field while nothing holds the
 * focus.
 */
#include "editor/PlexaEditor.h"

#include "editor/MascotSlot.h"
#include "editor/Pages.h"
#include "editor/PixelFont.h"
#include "editor/SettingsPage.h"
#include "plugin/PlexaProcessorBase.h"

#include <cmath>

//==============================================================================
void keepKeyboardFocusOnTextEditors (juce::Component& c)
{
    c.setMouseClickGrabsKeyboardFocus (false);
    for (auto* child : c.getChildren())
    {
        // A text editor is skipped together with its children, so its own focus behaviour stays as
        // it is; every other child is changed and recursed into.
        if (dynamic_cast<juce::TextEditor*> (child) != nullptr)
            continue;
        child->setWantsKeyboardFocus (false);
        keepKeyboardFocusOnTextEditors (*child);
    }
}

void forEachTextEditor (juce::Component& c, const std::function<void (juce::TextEditor&)>& f)
{
    for (auto* child : c.getChildren())
    {
        // The search does not go inside a text editor once one is found, so an editor nested in
        // another editor is not visited.
        if (auto* textEditor = dynamic_cast<juce::TextEditor*> (child))
            f (*textEditor);
        else
            forEachTextEditor (*child, f);
    }
}

//==============================================================================
UnfocusedKeyForwarder::~UnfocusedKeyForwarder()
{
    attachTo (nullptr);
}

void UnfocusedKeyForwarder::attachTo (juce::Component* c)
{
    // Unhooks from the previous component only when it is still alive and differs from c; the weak
    // reference yields null if that component was deleted.
    if (auto* previous = attachedTo.get(); previous != nullptr && previous != c)
        previous->removeKeyListener (this);
    attachedTo = c;
    if (c != nullptr)
    {
        c->removeKeyListener (this);  // never twice
        c->addKeyListener (this);
    }
}

void UnfocusedKeyForwarder::mouseDown (const juce::MouseEvent& e)
{
    // Walks from the clicked component up through its parents, so a click on a part inside a text
    // editor counts as a click on that editor.
    for (auto* c = e.originalComponent; c != nullptr; c = c->getParentComponent())
    {
        if (dynamic_cast<juce::TextEditor*> (c) != nullptr)
        {
            lastTextEditor = c;
            return;
        }
    }

    // A click anywhere else forgets the remembered editor and takes the focus from any text editor
    // holding it, so later keys are no longer typed into it.
    lastTextEditor = nullptr;
    if (auto* focused = dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()))
        focused->giveAwayKeyboardFocus();
}

bool UnfocusedKeyForwarder::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // While any component has the focus, normal key delivery applies and returning false lets the
    // key pass on; forwarding happens only when the focus is nowhere.
    if (juce::Component::getCurrentlyFocusedComponent() != nullptr)
        return false;
    auto* target = dynamic_cast<juce::TextEditor*> (lastTextEditor.get());
    // The remembered editor may have been deleted, hidden or disabled since the click; in each of
    // these cases the key is left unhandled.
    if (target == nullptr || ! target->isShowing() || ! target->isEnabled())
        return false;
    return target->keyPressed (key);
}

//==============================================================================
PlexaEditor::Content::Content (PlexaEditor& owner) : editor (owner)
{
    setOpaque (true);  // it fills its whole area with the background first
}

void PlexaEditor::Content::resized()
{
    const int W = getWidth(), H = getHeight();
    // The header takes 64 px, or the whole height when that is smaller, so pageHeight below never
    // goes negative.
    const int headerHeight = juce::jmin (juce::jmax (H, 0), 64);
    const int innerWidth = juce::jmax (0, W - 28);

    int free = innerWidth;
    // Tabs are placed from the last one leftwards, so the row ends at the right margin. With 892
    // px inner width and three tabs, the x positions come out as 794, 676 and 558, each tab 112
    // wide with 6 px gaps. Once the free space runs out, the remaining tabs get width 0.
    for (auto tab = editor.tabs.rbegin(); tab != editor.tabs.rend(); ++tab)
    {
        const int width = juce::jmin (free, 112);
        free -= width;
        (*tab)->setBounds (14 + free, 14, width, 34);
        free -= juce::jmin (free, 6);
    }

    // At 640 high the pages get 562 px: the 576 below the header less a 14 px bottom margin,
    // clamped so that a tiny height gives 0.
    const int pageHeight = H - headerHeight;
    for (auto* page : editor.pages)
        page->setBounds (14, headerHeight, innerWidth, pageHeight - juce::jmin (pageHeight, 14));
}

void PlexaEditor::Content::paint (juce::Graphics& g)
{
    const auto& colours = PlexaTheme::palette();
    const bool daylight = PlexaTheme::settings().scheme == 1;
    g.fillAll (colours.background);

    // Dot grid, rows offset by half a step in turn; only the rows and columns inside the clip.
    const auto clip = g.getClipBounds();
    juce::RectangleList<float> dots;
    for (int y = 6, rowStart = 6; y < getHeight(); y += 16)
    {
        if (y + 2 > clip.getY() && y < clip.getBottom())
            for (int x = rowStart; x < getWidth(); x += 16)
                if (x + 2 > clip.getX() && x < clip.getRight())
                    dots.addWithoutMerging ({ (float) x, (float) y, 2, 2 });
        // Bit 16 of y flips on every 16 px step, so the row start alternates 6, 14, 6 and so on
        // from row to row.
        rowStart = (y & 16) == 0 ? 14 : 6;
    }
    g.setColour (colours.outline.withAlpha (daylight ? 0.08f : 0.35f));
    g.fillRectList (dots);

    const juce::String name ("Korvel");
    // Each word is drawn twice: first in the shadow colour 2 px down and right, then in its own
    // colour on top.
    const auto shadow = daylight ? colours.accentLight : colours.outline;
    g.setColour (shadow);
    PixelFont::drawGlyphs (g, name, { 16, 14 }, 2, PixelFont::logoGlyphFor);
    g.setColour (colours.text);
    PixelFont::drawGlyphs (g, name, { 14, 12 }, 2, PixelFont::logoGlyphFor);

    if (! editor.processor.isInstrument())
    {
        // The FX suffix starts after the logo plus one space, measured at the same 2x scale.
        const auto x = 16 + PixelFont::measure (name + " ", 2, PixelFont::logoGlyphFor);
        g.setColour (shadow);
        PixelFont::drawGlyphs (g, "FX", { x + 2, 14 }, 2, PixelFont::logoGlyphFor);
        g.setColour (colours.accent);
        PixelFont::drawGlyphs (g, "FX", { x, 12 }, 2, PixelFont::logoGlyphFor);
    }

    g.setColour (colours.textDim);
    PixelFont::drawGlyphs (g, editor.processor.isInstrument() ? "90s console pads and synths"
                                                            : "90s console crush and reverb for any sound",
                           { 14, 48.75f }, 1.5f);
}

//==============================================================================
PlexaEditor::PlexaEditor (PlexaProcessorBase& p) : juce::AudioProcessorEditor (p), processor (p), content (*this)
{
    setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (content);

    juce::StringArray captions;
    if (processor.isInstrument())
    {
        playPage = std::make_unique<PlayPage> (processor);
        crushPage = std::make_unique<CrushPanel> (processor, false);
        // pages and captions are filled in the same order, so tab i always selects pages[i].
        pages = { playPage.get(), crushPage.get() };
        captions = { "Play", "Crush" };
    }
    else
    {
        fxPage = std::make_unique<FxPage> (processor);
        pages = { fxPage.get() };
        captions = { "FX" };
    }
    // The settings page exists for both kinds of processor and is always the last page.
    settingsPage = std::make_unique<SettingsPage> (processor);
    settingsPage->onUiSettingsChanged = [this] { applyUiSettings(); };
    pages.push_back (settingsPage.get());
    captions.add ("Settings");

    for (int i = 0; i < captions.size(); ++i)
    {
        auto tab = std::make_unique<juce::TextButton> (captions[i]);
        tab->getProperties().set ("style", "tab");
        tab->onClick = [this, i] { selectPage (i); };
        content.addAndMakeVisible (*tab);
        tabs.push_back (std::move (tab));
    }
    // Pages are added hidden; selectPage below makes exactly one of them visible.
    for (auto* page : pages)
        content.addChildComponent (page);

    setMouseClickGrabsKeyboardFocus (false);
    // Runs after all pages have been added, so their controls are covered too.
    keepKeyboardFocusOnTextEditors (content);
    content.addMouseListener (&keyForwarder, true);
    forEachTextEditor (content, [] (juce::TextEditor& textEditor)
                       { textEditor.onEscapeKey = [&textEditor] { textEditor.giveAwayKeyboardFocus(); }; });
    // At construction the top level may still be the editor itself; parentHierarchyChanged
    // re-attaches the listener once the editor is placed in a window.
    keyForwarder.attachTo (getTopLevelComponent());

    processor.addChangeListener (this);
    selectPage (0);
    applyUiSettings();
    startTimer (33);
}

PlexaEditor::~PlexaEditor()
{
    // The timer and the change listener go first, so no callback reaches the pages being
    // destroyed; the look-and-feel is detached before its member is destroyed.
    stopTimer();
    processor.removeChangeListener (this);
    content.removeMouseListener (&keyForwarder);
    keyForwarder.attachTo (nullptr);
    setLookAndFeel (nullptr);
    settingsPage.reset();
    fxPage.reset();
    crushPage.reset();
    playPage.reset();
}

void PlexaEditor::applyUiSettings()
{
    const auto scale = PlexaTheme::settings().scale;
    lookAndFeel.refreshColours();
    // Content keeps its logical 920 x 640 bounds and is scaled by the transform, while the editor
    // is resized to the scaled size, e.g. 1150 x 800 at scale 1.25.
    content.setTransform (juce::AffineTransform::scale (scale));
    setSize (juce::roundToInt (logicalWidth * scale), juce::roundToInt (logicalHeight * scale));
    // Makes every child pick up the colours just refreshed.
    content.sendLookAndFeelChange();
    keepKeyboardFocusOnTextEditors (content);  // combo boxes make their labels anew on a look-and-feel change
    content.repaint();
}

void PlexaEditor::selectPage (int index)
{
    // Clamps out-of-range indices, so 7 with three pages selects 2. pages is never empty, because
    // the settings page is always pushed, and tabs has one entry per page.
    currentPage = juce::jlimit (0, (int) pages.size() - 1, index);
    for (size_t i = 0; i < pages.size(); ++i)
    {
        pages[i]->setVisible ((int) i == currentPage);
        tabs[i]->setToggleState ((int) i == currentPage, juce::dontSendNotification);
    }

    // Opening Settings requests an update check and refreshes the page each time it is shown.
    if (pages[(size_t) currentPage] == settingsPage.get())
    {
        processor.getUpdateService().requestUpdateCheck (false);
        settingsPage->refresh();
    }
}

void PlexaEditor::paint (juce::Graphics& g)
{
    g.fillAll (PlexaTheme::palette().background);
}

void PlexaEditor::resized()
{
    // Fixed logical size; the zoom comes from the transform set in applyUiSettings.
    content.setBounds (0, 0, logicalWidth, logicalHeight);
}

void PlexaEditor::parentHierarchyChanged()
{
    // The top-level component changes when the editor is re-parented, so the key listener follows
    // it.
    keyForwarder.attachTo (getTopLevelComponent());
}

void PlexaEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A change from the processor only repaints the content.
    content.repaint();
}

float PlexaEditor::meterLevelFor (float peak)
{
    // The negated test returns 0 for NaN as well as for zero and negative peaks.
    if (! (peak > 0.0f))
        return 0.0f;
    const auto db = 20.0f * std::log10 (peak);
    if (! (db > -100.0f))
        return 0.0f;
    // Maps -48 dB to 0 and 0 dB to 1: a peak of 0.5 is about -6 dB and gives about 0.875, and
    // peaks above 1 clamp to 1.
    return juce::jlimit (0.0f, 1.0f, (db + 48.0f) / 48.0f);
}

void PlexaEditor::timerCallback()
{
    const auto peak = processor.getPublishedValues().takePeak();
    // The meter follows a rise at once but falls by at most 0.04 per tick, so a full meter empties
    // in 25 ticks, under a second.
    meter = juce::jmax (meterLevelFor (peak), meter - 0.04f);
    meter = juce::jmax (meter, 0.0f);
    // The phase advances 1/30 per tick and wraps at 1000, so it stays small enough for float
    // precision.
    meterPhase = std::fmod (meterPhase + 1.0f / 30.0f, 1000.0f);

    if (playPage != nullptr)
    {
        // Only the pages of this processor kind exist, so each is checked for null; the settings
        // page always exists.
        MascotSlot::setMeter (*playPage->mascot, meter);
        for (auto* knob : playPage->meterKnobs())
            knob->setMeter (meter, meterPhase);
    }
    if (fxPage != nullptr)
    {
        MascotSlot::setMeter (*fxPage->mascot, meter);
        for (auto* knob : fxPage->crushPanel.meterKnobs())
            knob->setMeter (meter, meterPhase);
    }
    MascotSlot::setMeter (*settingsPage->mascot, meter);

    // The voice count is refreshed every third tick, about ten times a second, and only on the
    // instrument's play page.
    if (++tickCount % 3 == 0 && playPage != nullptr)
        playPage->voicesBar.setActive (processor.getPublishedValues().getSoundingVoices());
}
