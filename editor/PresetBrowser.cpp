/*
 * Lets the user pick, step through, save and delete the presets of the processor's preset library.
 * Two list models forward row count, painting and clicks to lambdas on the browser. shownPresets
 * holds pointers into the library's factory presets and into userPresets, so each reload of
 * userPresets must be followed by showCategory to rebuild those pointers, as refresh does. The
 * current preset lives in the processor: rows and the name screen read it while painting, and its
 * change broadcasts repaint them and update the Delete key.
 */
#include "editor/PresetBrowser.h"

#include "editor/PixelFont.h"
#include "editor/PlexaEditor.h"
#include "editor/PlexaTheme.h"
#include "plugin/PlexaProcessorBase.h"

namespace
{
const juce::String userCategory ("User");
const juce::String onlyCategory ("Presets");
const juce::Colour selectedCategoryText (0xffeee0bf);

void configureList (juce::ListBox& list, int rowHeight)
{
    list.setRowHeight (rowHeight);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    list.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    list.setOutlineThickness (0);
}

void fillHighlight (juce::Graphics& g, int width, int height, juce::Colour fill)
{
    const auto box = juce::Rectangle<int> (2, 2, width - 4, height - 4).toFloat();
    g.setColour (fill);
    g.fillRoundedRectangle (box, 4);
    g.setColour (PlexaTheme::palette().outline);
    g.drawRoundedRectangle (box, 4, 1.5f);
}
} // namespace

// The lists are built with pointers to the models, which relies on the header declaring the models
// before the lists so that the models exist first.
PresetBrowser::PresetBrowser (PlexaProcessorBase& p, bool categoriesShown)
    : processor (p), withCategories (categoriesShown), categoryList ({}, &categoryModel), presetList ({}, &presetModel)
{
    categoryModel.rowCount = [this] { return categories.size(); };
    categoryModel.paintRow = [this] (int row, juce::Graphics& g, int w, int h, bool) { paintCategoryRow (row, g, w, h); };
    categoryModel.clicked = [this] (int row)
    {
        if (juce::isPositiveAndBelow (row, categories.size()))
            showCategory (row);
    };
    presetModel.rowCount = [this] { return (int) shownPresets.size(); };
    presetModel.paintRow = [this] (int row, juce::Graphics& g, int w, int h, bool) { paintPresetRow (row, g, w, h); };
    presetModel.clicked = [this] (int row)
    {
        if (! juce::isPositiveAndBelow (row, (int) shownPresets.size()))
            return;
        // Rows find the highlight by comparing ids with the processor's current preset while
        // painting, not from the list's own selection, so a repaint is all the highlight needs.
        processor.choosePreset (*shownPresets[(size_t) row]);
        presetList.repaint();
        repaint();
    };
    configureList (categoryList, 30);
    configureList (presetList, 26);
    addChildComponent (categoryList);
    categoryList.setVisible (withCategories);
    addAndMakeVisible (presetList);

    previousButton.onClick = [this] { step (-1); };
    nextButton.onClick = [this] { step (+1); };
    saveButton.onClick = [this] { save(); };
    deleteButton.onClick = [this] { deleteCurrent(); };

    nameField.setTextToShowWhenEmpty ("New preset name", PlexaTheme::palette().screenText.withAlpha (0.45f));
    nameField.setFont (PlexaTheme::bodyFont (14));
    nameField.setJustification (juce::Justification::centredLeft);
    nameField.setIndents (8, 0);
    nameField.onReturnKey = [this] { save(); };

    for (auto* c : std::initializer_list<juce::Component*> { &previousButton, &nextButton, &nameField, &saveButton, &deleteButton })
        addAndMakeVisible (c);

    showError = [this] (const juce::String& title, const juce::String& message)
    {
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::InfoIcon)
                                          .withTitle (title)
                                          .withMessage (message)
                                          .withButton ("OK")
                                          .withAssociatedComponent (this),
                                      std::function<void (int)> {});
    };

    processor.addChangeListener (this);
    // refresh has already shown the first category; this moves to the current preset's category,
    // and indexOf's -1 for a preset in no listed category falls back to index 0.
    refresh();
    const auto index = categories.indexOf (categoryOf (processor.getCurrentPreset()));
    showCategory (juce::jmax (0, index));
}

PresetBrowser::~PresetBrowser()
{
    processor.removeChangeListener (this);
}

juce::String PresetBrowser::categoryOf (const Preset& preset) const
{
    if (! withCategories)
        return onlyCategory;
    return preset.isUser ? userCategory : preset.category;
}

void PresetBrowser::refresh()
{
    const auto& library = processor.getPresetLibrary();
    // This replaces the vector that shownPresets points into, so showCategory must run before any
    // row is painted again, which the end of this method does.
    userPresets = library.loadUserPresets();

    categories.clear();
    if (withCategories)
    {
        for (const auto& preset : library.getPresets())
            categories.addIfNotAlreadyThere (preset.category);
        categories.add (userCategory);
    }
    else
    {
        categories.add (onlyCategory);
    }

    // There is always at least one category here, User or Presets, so size minus 1 is never
    // negative; the old index is kept when still valid and clamped otherwise, so index 5 after a
    // reload that leaves three categories becomes 2.
    showCategory (juce::jlimit (0, categories.size() - 1, currentCategory));
    deleteButton.setEnabled (processor.getCurrentPreset().isUser);
}

std::vector<const Preset*> PresetBrowser::presetsIn (const juce::String& category) const
{
    std::vector<const Preset*> list;
    if (category == userCategory)
    {
        for (const auto& preset : userPresets)
            list.push_back (&preset);
        return list;
    }
    for (const auto& preset : processor.getPresetLibrary().getPresets())
        if (! withCategories || preset.category == category)
            list.push_back (&preset);
    return list;
}

std::vector<const Preset*> PresetBrowser::allPresets() const
{
    std::vector<const Preset*> all;
    for (const auto& preset : processor.getPresetLibrary().getPresets())
        all.push_back (&preset);
    for (const auto& preset : userPresets)
        all.push_back (&preset);
    return all;
}

void PresetBrowser::showCategory (int index)
{
    currentCategory = index;
    shownPresets = withCategories ? presetsIn (categories[index]) : allPresets();
    categoryList.updateContent();
    presetList.updateContent();
    keepRowsOffTheKeyboardFocus();
    categoryList.repaint();
    presetList.repaint();
    repaint();
}

void PresetBrowser::step (int delta)
{
    const auto all = allPresets();
    const int n = (int) all.size();
    if (n == 0)
        return;

    // When the current preset's id matches nothing, stepping starts from index 0, so +1 goes to
    // the second preset and -1 to the last; with duplicate ids the last match wins.
    int current = 0;
    for (int i = 0; i < n; ++i)
        if (all[(size_t) i]->id == processor.getCurrentPreset().id)
            current = i;

    // Adding n before the second modulo keeps the index non-negative, since % keeps the sign of
    // its left side: with n 5, current 0 and delta -1, (-1 % 5 + 5) % 5 is 4, the last preset;
    // from 4 with +1, 5 % 5 is 0, the first.
    const auto& chosen = *all[(size_t) (((current + delta) % n + n) % n)];
    processor.choosePreset (chosen);

    if (withCategories)
    {
        const auto index = categories.indexOf (categoryOf (chosen));
        if (index >= 0 && index != currentCategory)
            showCategory (index);
    }
    presetList.repaint();
    repaint();
}

void PresetBrowser::save()
{
    // An empty string back from the processor means success; anything else is the reason shown,
    // and the field keeps its text so the name can be changed and saved again.
    const auto error = processor.saveUserPreset (nameField.getText().trim());
    if (error.isNotEmpty())
    {
        showError ("Couldn't save the preset", error);
        return;
    }

    nameField.clear();
    nameField.giveAwayKeyboardFocus();
    refresh();
    if (withCategories)
        showCategory (categories.indexOf (userCategory));
}

void PresetBrowser::deleteCurrent()
{
    const auto& current = processor.getCurrentPreset();
    if (! current.isUser)
        return;
    const auto file = processor.getPresetLibrary().getUserPresetFolder().getChildFile (PresetLibrary::fileNameFor (current.name));
    if (file.deleteFile() && ! file.exists())
        refresh();
}

void PresetBrowser::changeListenerCallback (juce::ChangeBroadcaster*)
{
    presetList.repaint();
    repaint();
    // The current preset may have changed without this browser, so highlights, the name screen and
    // whether Delete applies are all read again.
    deleteButton.setEnabled (processor.getCurrentPreset().isUser);
}

void PresetBrowser::resized()
{
    // The inner area leaves 12 pixels on the left, 15 on the right, 10 at the top and 14 at the
    // bottom, the extra 3 and 4 being the panel's drop shadow: a 300 by 200 browser gets a 273 by
    // 176 inner area from 12, 10.
    const int iw = juce::jmax (0, getWidth() - 27), ih = juce::jmax (0, getHeight() - 24);
    juce::Rectangle<int> inner (12, 10, iw, ih);

    auto top = inner.removeFromTop (juce::jmin (ih, 34));
    const int rowHeight = top.getHeight();
    previousButton.setBounds (top.removeFromLeft (juce::jmin (iw, 34)));
    nextButton.setBounds (top.removeFromRight (juce::jmax (0, juce::jmin (iw - 34, 34))));
    // The name screen fills the gap between the two keys with 6 pixels either side and is 3 pixels
    // shorter than the row, matching drawKey's face height so it lines up with the key faces. At
    // width 300 the previous key runs 12 to 46, the next key 251 to 285, and the screen starts at
    // 52 and is 193 wide.
    nameScreen = { previousButton.getRight() + 6, previousButton.getY(),
                   juce::jmax (0, nextButton.getX() - 6 - (previousButton.getRight() + 6)), juce::jmax (0, rowHeight - 3) };
    inner.removeFromTop (8);

    auto bottom = inner.removeFromBottom (juce::jmin (inner.getHeight(), 32));
    // Delete gets half of the width left after the 6-pixel gap and Save As the rest: 273 gives
    // Delete 133 and Save As 134.
    deleteButton.setBounds (bottom.removeFromRight (juce::jmax (0, juce::jmin (iw, (iw - 6) / 2))));
    bottom.removeFromRight (6);
    saveButton.setBounds (bottom);

    inner.removeFromBottom (6);
    nameField.setBounds (inner.removeFromBottom (juce::jmin (inner.getHeight(), 30)));
    inner.removeFromBottom (8);

    if (withCategories)
    {
        categoryList.setBounds (inner.removeFromLeft (juce::jmin (juce::roundToInt (iw * 0.38), iw)));
        inner.removeFromLeft (juce::jmin (9, inner.getWidth()));
    }
    presetList.setBounds (inner);
    keepRowsOffTheKeyboardFocus();
}

void PresetBrowser::keepRowsOffTheKeyboardFocus()
{
    // The lists make their row components when their content or size changes: clicking a row
    // must not take the keyboard focus any more than the rest of the editor does.
    keepKeyboardFocusOnTextEditors (categoryList);
    keepKeyboardFocusOnTextEditors (presetList);
}

void PresetBrowser::paint (juce::Graphics& g)
{
    const auto& colours = PlexaTheme::palette();
    PlexaTheme::drawPanel (g, getLocalBounds().toFloat(), 10, colours.panel);

    const auto screen = nameScreen.toFloat();
    PlexaTheme::drawScreen (g, screen);
    const auto& name = processor.getCurrentPreset().name;
    g.setColour (colours.screenText);
    // When the pixel font reports it could not fit the name, the name is drawn instead in the bold
    // body font on one line, squeezed to 70 percent at most.
    if (! PixelFont::drawFitted (g, name, screen.reduced (8, 2), juce::Justification::centred, 2))
    {
        g.setFont (PlexaTheme::bodyFont (13, true));
        g.drawFittedText (name, nameScreen.reduced (6, 0), juce::Justification::centred, 1, 0.7f);
    }

    if (withCategories)
    {
        g.setColour (colours.divider);
        g.fillRect (categoryList.getRight() + 4, categoryList.getY(), 1, categoryList.getHeight());
    }
}

void PresetBrowser::paintCategoryRow (int row, juce::Graphics& g, int width, int height)
{
    if (! juce::isPositiveAndBelow (row, categories.size()))
        return;
    const auto& colours = PlexaTheme::palette();
    if (row == currentCategory)
    {
        fillHighlight (g, width, height, colours.teal);
        g.setColour (selectedCategoryText);
    }
    else
    {
        g.setColour (colours.textDim);
    }
    PixelFont::drawFitted (g, categories[row].replace ("/", "/ "),
                           juce::Rectangle<int> (10, 3, width - 20, height - 6).toFloat(), juce::Justification::centredLeft,
                           1.5f);
}

void PresetBrowser::paintPresetRow (int row, juce::Graphics& g, int width, int height)
{
    if (! juce::isPositiveAndBelow (row, (int) shownPresets.size()))
        return;
    const auto& colours = PlexaTheme::palette();
    const auto& preset = *shownPresets[(size_t) row];
    // Matching by id keeps the highlight right after shownPresets is rebuilt with new pointers.
    if (preset.id == processor.getCurrentPreset().id)
    {
        fillHighlight (g, width, height, colours.accent);
        g.setColour (colours.textOnAccent);
        g.setFont (PlexaTheme::bodyFont (14, true));
    }
    else
    {
        g.setColour (colours.text);
        g.setFont (PlexaTheme::bodyFont (14));
    }
    g.drawFittedText (preset.name, 8, 0, width - 16, height, juce::Justification::centredLeft, 1, 0.8f);
}
