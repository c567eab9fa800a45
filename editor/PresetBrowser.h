// PresetBrowser: the panel with which the user picks, steps through, saves and deletes presets.
// It shows the current preset's name between "<" and ">" keys, the preset list (in the
// instrument beside a list of categories), and a name field with "Save As" and "Delete".
#pragma once

#include "presets/Preset.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class PlexaProcessorBase;

class PresetBrowser : public juce::Component, private juce::ChangeListener
{
public:
    PresetBrowser (PlexaProcessorBase& processor, bool withCategories);
    ~PresetBrowser() override;

    // Reloads the user presets from disk, rebuilds the categories and shows the current category again.
    void refresh();
    // Makes a category current and rebuilds the preset list.
    void showCategory (int index);
    // The presets listed under a category: "User" lists the user presets, any other name the
    // factory presets of that category (without categories: every factory preset).
    std::vector<const Preset*> presetsIn (const juce::String& category) const;
    // Chooses the previous (-1) or next (+1) of all presets, wrapping around at both ends.
    void step (int delta);
    // Saves the typed name as a user preset; a failure is shown to the user and changes nothing.
    void save();
    // Deletes the current preset's file when it is a user preset.
    void deleteCurrent();

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Shows a failed save's reason; by default in an alert window over the browser.
    std::function<void (const juce::String& title, const juce::String& message)> showError;

    // A list-box model made of three callbacks.
    struct Model : public juce::ListBoxModel
    {
        std::function<int()> rowCount;
        std::function<void (int, juce::Graphics&, int, int, bool)> paintRow;
        std::function<void (int)> clicked;

        int getNumRows() override { return rowCount(); }
        void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override
        {
            paintRow (row, g, width, height, selected);
        }
        void listBoxItemClicked (int row, const juce::MouseEvent&) override { clicked (row); }
        void returnKeyPressed (int row) override { clicked (row); }
    };

    PlexaProcessorBase& processor;
    const bool withCategories;
    juce::StringArray categories;
    std::vector<Preset> userPresets;
    std::vector<const Preset*> shownPresets;
    int currentCategory = 0;
    Model categoryModel, presetModel;
    juce::ListBox categoryList, presetList;
    juce::TextButton previousButton { "<" }, nextButton { ">" };
    juce::TextEditor nameField;
    juce::TextButton saveButton { "Save As" }, deleteButton { "Delete" };
    juce::Rectangle<int> nameScreen;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    // Every factory preset in library order, then every user preset.
    std::vector<const Preset*> allPresets() const;
    // The category a preset is listed under.
    juce::String categoryOf (const Preset& preset) const;
    void paintCategoryRow (int row, juce::Graphics& g, int width, int height);
    void paintPresetRow (int row, juce::Graphics& g, int width, int height);
    void keepRowsOffTheKeyboardFocus();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowser)
};
