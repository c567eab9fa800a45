// The settings page against the module's real processor and update service. The service reads
// its cache from the run's temporary configuration folder and its manifest from a local file.
#include "editor/PlexaEditor.h"
#include "editor/SettingsPage.h"
#include "plugin/PlexaProcessorBase.h"
#include "presets/ConfigFolder.h"
#include "tests/editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{
const juce::String emDash (juce::CharPointer_UTF8 ("\xe2\x80\x94"));

juce::File cacheFile()
{
    // The update service's cache lives in the configuration folder, which main points at the
    // temporary folder.
    return korvelConfigFolder().getChildFile ("update_check.json");
}

juce::File manifestFile()
{
    // The variable main sets holds a local path, so the manifest is a plain file.
    return juce::File (juce::SystemStats::getEnvironmentVariable ("BRANNIC_VERSION_URL", {}));
}

// Writes the update check's cache as a finished check just now would have left it.
void writeCache (bool updateAvailable, const juce::String& version, const juce::String& notes, const juce::String& url)
{
    // The var wrapping the object takes ownership of it by reference count.
    auto* object = new juce::DynamicObject();
    object->setProperty ("lastCheckedAtMs", juce::Time::currentTimeMillis());
    object->setProperty ("updateAvailable", updateAvailable);
    object->setProperty ("remoteVersion", version);
    object->setProperty ("notes", notes);
    object->setProperty ("downloadUrl", url);
    // The configuration folder may not exist yet in a fresh temporary home.
    cacheFile().getParentDirectory().createDirectory();
    cacheFile().replaceWithText (juce::JSON::toString (juce::var (object)));
}

class Settings : public ::testing::Test
{
protected:
    // Theme settings are global, so they are saved here and restored in the destructor to keep one
    // test's changes out of the next.
    Settings() { saved = PlexaTheme::settings(); }
    ~Settings() override
    {
        editor.reset();
        processor.reset();  // the last processor takes the update service with it
        PlexaTheme::settings() = saved;
        // Removing the cache and the manifest makes each test begin with no earlier check on disk.
        cacheFile().deleteFile();
        manifestFile().deleteFile();
    }

    // A processor whose update service starts from the cache now on disk, and its editor.
    SettingsPage& open()
    {
        processor = editortest::makeProcessor();
        editor = std::make_unique<PlexaEditor> (*processor);
        page = editor->settingsPage.get();
        // Links are recorded instead of opened, so tests can check the target.
        page->openUrl = [this] (const juce::URL& url) { opened.add (url.toString (true)); };
        return *page;
    }

    PlexaTheme::Settings saved;
    std::unique_ptr<PlexaProcessorBase> processor;
    std::unique_ptr<PlexaEditor> editor;
    SettingsPage* page = nullptr;
    juce::StringArray opened;
};

TEST_F (Settings, StatusTextAndDownloadTarget)
{
    struct Case
    {
        const char* what;
        bool available;
        const char* notes;
        const char* url;
        juce::String status, caption;
        bool opensLink;
    };
    // Each CR and each LF in the notes becomes a space, so the first notes show two spaces, and
    // blank notes add no dash. Only an https link, in any letter case, is opened; http, empty and
    // other schemes fall back to the configured download page.
    const Case cases[] = {
        { "no update", false, "", "https://dl.example/new", "You're up to date.", "Get Latest Version", false },
        { "update with notes", true, "New sounds\r\nMore presets", "https://dl.example/new",
          "Update available: 0.2.0 " + emDash + " New sounds  More presets", "Download Update", true },
        { "update without notes", true, "", "https://dl.example/new", "Update available: 0.2.0", "Download Update", true },
        { "blank notes", true, " \r\n ", "HTTPS://dl.example/new", "Update available: 0.2.0", "Download Update", true },
        { "plain http link", true, "x", "http://dl.example/new", "Update available: 0.2.0 " + emDash + " x", "Download Update", false },
        { "no link", true, "", "", "Update available: 0.2.0", "Download Update", false },
        { "not a web link", true, "", "file:///etc/passwd", "Update available: 0.2.0", "Download Update", false },
    };

    for (const auto& c : cases)
    {
        // The old processor goes first so that the new update service reads this case's cache.
        editor.reset();
        processor.reset();
        writeCache (c.available, "0.2.0", c.notes, c.url);
        opened.clear();
        auto& settings = open();

        EXPECT_EQ (settings.statusText(), c.status) << c.what;
        EXPECT_EQ (settings.downloadButton.getButtonText(), c.caption) << c.what;
        // One click opens exactly one URL: the cached link or the download page.
        settings.downloadButton.onClick();
        const auto page = processor->getUpdateService().getConfig().downloadPageUrl;
        ASSERT_EQ (opened.size(), 1) << c.what;
        EXPECT_EQ (opened[0], c.opensLink ? juce::String (c.url) : page) << c.what;
    }
}

TEST_F (Settings, BeforeAnyCheck)
{
    cacheFile().deleteFile();
    auto& settings = open();
    EXPECT_EQ (settings.statusText(), "You're up to date.");
    EXPECT_EQ (settings.downloadButton.getButtonText(), "Get Latest Version");
    EXPECT_EQ (settings.checkButton.getButtonText(), "Check");
    EXPECT_EQ (settings.downloadTarget(), processor->getUpdateService().getConfig().downloadPageUrl);
    // Waits until the service is no longer checking, so teardown does not delete files while a
    // check runs.
    editortest::pumpUntil ([&] { return ! processor->getUpdateService().isChecking(); });
}

TEST_F (Settings, CheckShowsCheckingUntilTheAnswerArrives)
{
    writeCache (false, {}, {}, {});
    // Once the check finishes, the manifest's version, notes and link become the status text and
    // the download target.
    manifestFile().replaceWithText (R"({"version": "9.0.0", "notes": "Big one", "downloadUrl": "https://dl.example/9"})");
    auto& settings = open();
    auto& service = processor->getUpdateService();

    {
        // The check cannot finish while the cache file is held.
        const std::lock_guard<std::mutex> holdTheCache (updatecheck_detail::cacheFileLock());
        settings.checkButton.onClick();
        // Pending service messages are delivered so the page learns that a check has started.
        service.dispatchPendingMessages();
        EXPECT_EQ (settings.checkButton.getButtonText(), "Checking...");
        EXPECT_FALSE (settings.checkButton.isEnabled());
    }

    // Releasing the lock lets the check finish, and the re-enabled button marks its end.
    ASSERT_TRUE (editortest::pumpUntil ([&] { return settings.checkButton.isEnabled(); }));
    EXPECT_EQ (settings.checkButton.getButtonText(), "Check");
    EXPECT_EQ (settings.statusText(), "Update available: 9.0.0 " + emDash + " Big one");
    EXPECT_EQ (settings.downloadButton.getButtonText(), "Download Update");
    EXPECT_EQ (settings.downloadTarget(), "https://dl.example/9");
}

TEST_F (Settings, SchemeAndSizeAreSavedAndAppliedAtOnce)
{
    PlexaTheme::settings() = {};
    writeCache (false, {}, {}, {});
    auto& settings = open();
    // Scheme ids start at 1, and size ids are percentages, with 100 meaning scale 1.
    EXPECT_EQ (settings.schemeBox.getSelectedId(), 1);
    EXPECT_EQ (settings.sizeBox.getSelectedId(), 100);

    // Synchronous notification applies the change before the next line checks it.
    settings.schemeBox.setSelectedId (2, juce::sendNotificationSync);
    // Id 2 is stored as scheme 1, and the file names the scheme "daylight".
    EXPECT_EQ (PlexaTheme::Settings::load().scheme, 1);
    EXPECT_TRUE (PlexaTheme::Settings::getFile().loadFileAsString().contains ("daylight"));
    EXPECT_EQ (&PlexaTheme::palette(), &PlexaTheme::Palette::daylight());

    struct Case
    {
        int id, width, height;
    };
    // The editor is 920 × 640 at 100 and is scaled by id / 100: 150 gives 1380 × 960, and 75 gives
    // 690 × 480.
    for (const auto& c : { Case { 150, 1380, 960 }, Case { 75, 690, 480 }, Case { 125, 1150, 800 }, Case { 100, 920, 640 } })
    {
        settings.sizeBox.setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (PlexaTheme::Settings::load().scale, (float) c.id / 100.0f);
        EXPECT_EQ (editor->getWidth(), c.width) << c.id;
        EXPECT_EQ (editor->getHeight(), c.height) << c.id;
    }

    settings.schemeBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (&PlexaTheme::palette(), &PlexaTheme::Palette::console());
}

TEST_F (Settings, SizeBoxShowsTheStoredScaleOrNothing)
{
    writeCache (false, {}, {}, {});
    struct Case
    {
        float scale;
        int selected;
    };
    // A stored scale selects the id scale × 100; 1.1 matches no entry, so nothing is selected and
    // the id is 0.
    for (const auto& c : { Case { 0.75f, 75 }, Case { 1.25f, 125 }, Case { 1.5f, 150 }, Case { 1.1f, 0 } })
    {
        editor.reset();
        processor.reset();
        // The scale is set before open, so the new page reads it.
        PlexaTheme::settings().scale = c.scale;
        EXPECT_EQ (open().sizeBox.getSelectedId(), c.selected) << c.scale;
    }
}
} // namespace
