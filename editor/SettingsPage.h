// SettingsPage: the editor's last page. Colour scheme and window size (saved at once and applied
// to the whole editor), the running version with the update check's answer, a key to check again
// and one that opens the download page, and the about text.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class PlexaProcessorBase;

class SettingsPage : public juce::Component, private juce::ChangeListener
{
public:
    explicit SettingsPage (PlexaProcessorBase& processor);
    ~SettingsPage() override;

    // Follows the update service: the keys' captions and states, and the status text.
    void refresh();

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The text under the version: the update on offer, or "You're up to date.".
    juce::String statusText() const;
    // What the download key opens: the manifest's link when an update is on offer and the link is
    // https, else the product's download page.
    juce::String downloadTarget() const;

    // Called after the scheme or the size was changed and saved.
    std::function<void()> onUiSettingsChanged;
    // Opens a web page; by default in the system's browser.
    std::function<void (const juce::URL&)> openUrl;

    PlexaProcessorBase& processor;
    juce::ComboBox sizeBox;
    juce::TextButton checkButton { "Check" }, downloadButton { "Get Latest Version" };
    juce::ComboBox schemeBox;
    std::unique_ptr<juce::Component> mascot;
    juce::Rectangle<int> appearanceSection, versionSection, aboutSection;

    static const char* const aboutText;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPage)
};
