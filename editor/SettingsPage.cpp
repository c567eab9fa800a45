/*
 * Builds the settings page: two combo boxes that edit the shared PlexaTheme settings record, an
 * update section driven by the processor's update service, an about text and a mascot. Each combo
 * change writes the record to disk at once and then calls onUiSettingsChanged when it is set. The
 * page listens to the update service and reads its state again in refresh. resized and paint walk
 * the same section bodies with Rows and the same row heights, so painted labels line up with the
 * placed controls only while the two sequences stay equal.
 */
#include "editor/SettingsPage.h"

#include "editor/MascotSlot.h"
#include "editor/Pages.h"
#include "editor/PixelFont.h"
#include "editor/PlexaTheme.h"
#include "plugin/PlexaProcessorBase.h"

const char* const SettingsPage::aboutText =
    "Korvel and Korvel FX by Quenwick. Every sound is synthesised from scratch; no game audio or sample ROMs. "
    "The sound is modelled on public documentation of 1990s console sound hardware. "
    "Display font: Rubik Mono One, under the SIL Open Font License 1.1.";

namespace
{
// The size choices in percent, used directly as combo item ids; the selected id over 100 gives the
// scale, so 125 becomes 1.25. A scale on disk that is none of these, such as 1.1, gives id 110,
// which matches no item.
constexpr int sizeIds[] = { 75, 100, 125, 150 };

// The rows of a section's body, taken from the top: the label rows and controls below the ribbon.
struct Rows
{
    juce::Rectangle<int> area;
    juce::Rectangle<int> take (int height) { return area.removeFromTop (height); }
};
} // namespace

SettingsPage::SettingsPage (PlexaProcessorBase& p) : processor (p), mascot (MascotSlot::create (p))
{
    auto& settings = PlexaTheme::settings();
    schemeBox.addItem ("Console", 1);
    schemeBox.addItem ("Daylight", 2);
    // Combo item ids cannot be 0, so schemes 0 and 1 use ids 1 and 2. dontSendNotification keeps
    // these first selections from running onChange and saving.
    schemeBox.setSelectedId (settings.scheme == 1 ? 2 : 1, juce::dontSendNotification);
    for (auto id : sizeIds)
        sizeBox.addItem (juce::String (id) + "%", id);
    sizeBox.setSelectedId (juce::roundToInt (100 * settings.scale), juce::dontSendNotification);

    schemeBox.onChange = [this]
    {
        auto& s = PlexaTheme::settings();
        s.scheme = schemeBox.getSelectedId() == 2 ? 1 : 0;
        s.save();
        if (onUiSettingsChanged)
            onUiSettingsChanged();
    };
    sizeBox.onChange = [this]
    {
        auto& s = PlexaTheme::settings();
        s.scale = juce::jlimit (PlexaTheme::Settings::minScale, PlexaTheme::Settings::maxScale,
                                (float) sizeBox.getSelectedId() / 100.0f);
        s.save();
        if (onUiSettingsChanged)
            onUiSettingsChanged();
    };
    checkButton.onClick = [this] { processor.getUpdateService().requestUpdateCheck (true); };
    openUrl = [] (const juce::URL& url) { url.launchInDefaultBrowser(); };
    downloadButton.onClick = [this] { openUrl (juce::URL (downloadTarget())); };

    MascotSlot::setReactsToParameters (*mascot, false);
    for (auto* c : std::initializer_list<juce::Component*> { &schemeBox, &sizeBox, &checkButton, &downloadButton, mascot.get() })
        addAndMakeVisible (c);

    processor.getUpdateService().addChangeListener (this);
    refresh();
}

SettingsPage::~SettingsPage()
{
    processor.getUpdateService().removeChangeListener (this);
}

void SettingsPage::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

void SettingsPage::refresh()
{
    auto& service = processor.getUpdateService();
    const bool checking = service.isChecking();
    // Runs for each change the update service broadcasts; the Check key is disabled while a check
    // runs, so no second check can be requested from here.
    checkButton.setEnabled (! checking);
    checkButton.setButtonText (checking ? "Checking..." : "Check");
    downloadButton.setButtonText (service.getCache().updateAvailable ? "Download Update" : "Get Latest Version");
    repaint();
}

juce::String SettingsPage::statusText() const
{
    const auto cache = processor.getUpdateService().getCache();
    if (! cache.updateAvailable)
        return "You're up to date.";
    auto text = "Update available: " + cache.remoteVersion;
    // Each carriage return and line feed becomes a space, so the notes run on within the status
    // text's few lines.
    const auto notes = cache.notes.replaceCharacters ("\r\n", "  ").trim();
    if (notes.isNotEmpty())
        text << " " << juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")) << " " << notes;
    return text;
}

juce::String SettingsPage::downloadTarget() const
{
    auto& service = processor.getUpdateService();
    const auto cache = service.getCache();
    const auto link = cache.updateAvailable ? cache.downloadUrl.trim() : juce::String();
    // Only an https link from the cache is used, matched without regard to case; otherwise, and
    // whenever no update is available, the configured download page is used.
    return link.startsWithIgnoreCase ("https://") ? link : service.getConfig().downloadPageUrl;
}

void SettingsPage::resized()
{
    const int W = getWidth(), H = getHeight();
    auto area = getLocalBounds();
    // The mascot takes a 206-pixel column on the right; after a 10-pixel gap, the rest splits into
    // an about strip up to 86 high at the bottom and two halves side by side: 520 pixels left
    // gives 255 each with 10 between.
    mascot->setBounds (area.removeFromRight (juce::jmin (W, 206)));
    area.removeFromRight (10);
    const int a = area.getWidth();

    aboutSection = area.removeFromBottom (juce::jmin (area.getHeight(), 86));
    area.removeFromBottom (10);
    appearanceSection = area.removeFromLeft (juce::jmax (0, (a - 10) / 2));
    area.removeFromLeft (10);
    versionSection = area;
    juce::ignoreUnused (H);

    Rows appearance { sectionBody (appearanceSection) };
    const int appearanceWidth = appearance.area.getWidth();
    appearance.take (16);
    schemeBox.setBounds (appearance.take (32).withWidth (juce::jmin (appearanceWidth, 200)));
    appearance.take (6);
    appearance.take (16);
    sizeBox.setBounds (appearance.take (32).withWidth (juce::jmin (appearanceWidth, 200)));

    Rows version { sectionBody (versionSection) };
    const int versionWidth = version.area.getWidth();
    // Version rows: 26 for the version number, then 44 for the keys, which sit 4 down and are at
    // most 32 high, and the rest for the status text. Download starts 108 in, 8 pixels after the
    // 100-wide Check, and is at most 180 wide.
    version.take (26);
    auto buttons = version.take (44);
    buttons.removeFromTop (4);
    buttons = buttons.withHeight (juce::jmin (buttons.getHeight(), 32));
    checkButton.setBounds (buttons.withWidth (juce::jmin (versionWidth, 100)));
    downloadButton.setBounds (buttons.withTrimmedLeft (juce::jmin (versionWidth, 108))
                                  .withWidth (juce::jmax (0, juce::jmin (versionWidth - 108, 180))));
}

void SettingsPage::paint (juce::Graphics& g)
{
    const auto& colours = PlexaTheme::palette();
    drawSection (g, appearanceSection, "appearance");
    drawSection (g, versionSection, "version");
    drawSection (g, aboutSection, "about");

    Rows appearance { sectionBody (appearanceSection) };
    g.setColour (colours.textDim);
    PixelFont::drawFitted (g, "theme", appearance.take (16).toFloat(), juce::Justification::centredLeft, 1.5f);
    // Skips the theme box's 32 rows and the 6-pixel gap, as resized does.
    appearance.take (32 + 6);
    PixelFont::drawFitted (g, "window size", appearance.take (16).toFloat(), juce::Justification::centredLeft, 1.5f);

    Rows version { sectionBody (versionSection) };
    g.setColour (colours.text);
    g.setFont (PlexaTheme::displayFont (15));
    g.drawText ("v" + processor.getUpdateService().getConfig().version, version.take (26), juce::Justification::centredLeft,
                false);
    version.take (44);
    const bool updateAvailable = processor.getUpdateService().getCache().updateAvailable;
    g.setColour (updateAvailable ? colours.accent : colours.textDim);
    g.setFont (PlexaTheme::bodyFont (13));
    // The status takes whatever lies below the key row, fitted into at most three lines.
    g.drawFittedText (statusText(), version.area, juce::Justification::topLeft, 3, 0.9f);

    g.setColour (colours.textDim);
    g.setFont (PlexaTheme::bodyFont (12.5f));
    g.drawFittedText (aboutText, sectionBody (aboutSection), juce::Justification::topLeft, 4, 0.9f);
}
