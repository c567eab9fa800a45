#include "EditorCommands.h"

#include "EditorWindow.h"
#include "PluginHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>
#include <time.h>

namespace korvel::editor
{
namespace
{
using namespace korvel::window;
using Point = juce::Point<int>;

// Where things are in the editor's 920 x 640 logical layout. The tabs sit right-aligned in the
// header, 112 wide with 6 between them; pages start at (14, 64).
constexpr int logicalWidth = 920;
constexpr int pageX = 14, pageY = 64;

Point tabCentre (int index, int count)
{
    const int right = 14 + 892;
    return { right - (count - index) * 112 - (count - 1 - index) * 6 + 56, 14 + 17 };
}

struct Layout
{
    int tabs;
    Point knob;       // the crush macro knob's centre on the first page
    Point nameField;  // the preset browser's name field
    juce::String presetFolder;
};

Layout layoutOf (bool instrument)
{
    if (instrument)  // play page: browser (0, 0, 256, 492), crush knob (582, 46, 94, 164) with a 20-unit label row
        return { 3, { pageX + 582 + 47, pageY + 46 + 20 + 62 }, { pageX + 12 + 114, pageY + 410 + 15 }, "Instrument" };
    // fx page: browser (0, 272, 222, 290), crush panel at x 232 with its crush knob at (14, 42, 110, 180)
    return { 2, { pageX + 232 + 14 + 55, pageY + 42 + 20 + 70 }, { pageX + 12 + 97, pageY + 272 + 208 + 15 }, "FX" };
}

const Point schemeBox { pageX + 14 + 100, pageY + 58 + 16 };
const Point sizeBox { pageX + 14 + 100, pageY + 112 + 16 };
const int sizes[] = { 75, 100, 125, 150 };

// A private configuration folder: UI settings, user presets and the update cache go there, and
// the update check reads a local file that does not exist instead of the network.
struct PrivateConfig
{
    PrivateConfig (const juce::String& scheme, float scale)
    {
        folder.createDirectory();
        setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
        setenv ("BRANNIC_VERSION_URL", folder.getChildFile ("no-manifest.json").getFullPathName().toRawUTF8(), 1);
        writeSettings (scheme, scale);
    }
    ~PrivateConfig() { folder.deleteRecursively(); }

    void writeSettings (const juce::String& scheme, float scale) const
    {
        auto file = korvel().getChildFile ("ui_settings.json");
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("{\"scheme\": \"" + scheme + "\", \"scale\": " + juce::String (scale) + "}");
    }
    juce::File korvel() const { return folder.getChildFile ("Korvel"); }
    juce::var settings() const { return juce::JSON::parse (korvel().getChildFile ("ui_settings.json")); }

    juce::File folder = juce::File::createTempFile ("korvel-editor-config");
};

struct Session
{
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    Layout layout;
};

Session open (const juce::File& bundle)
{
    Session s;
    s.plugin = korvel::host::load (bundle, 44100.0, 512, s.error);
    if (s.plugin == nullptr)
        return s;
    s.plugin->prepareToPlay (44100.0, 512);
    s.layout = layoutOf (s.plugin->getName() == "Korvel");
    return s;
}

// What every editor command stands on, made in this order: a private configuration folder, an
// X display and the loaded, prepared plug-in. `error` says what could not be made.
struct EditorHost
{
    EditorHost (const juce::File& bundle, const juce::String& scheme, float scale)
        : config (scheme, scale)
    {
        error = display.error;
        if (error.isEmpty())
        {
            session = open (bundle);
            error = session.error;
        }
    }

    PrivateConfig config;
    Display display;
    Session session;
    juce::String error;
};

// Maps a logical point of the editor to the screen, at the window's present zoom.
Point onScreen (const HostWindow& window, Point logical)
{
    const auto zoom = (double) window.getWidth() / logicalWidth;
    return window.getScreenPosition() + Point (juce::roundToInt (logical.x * zoom), juce::roundToInt (logical.y * zoom));
}

// Runs the message loop until done() holds, for at most `limit` ms; returns done(). A busy
// machine can take a while to deliver X input, and waits of a fixed length then look too early.
bool pumpUntil (const std::function<bool()>& done, int limit = 5000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + limit;
    while (! done() && juce::Time::getMillisecondCounterHiRes() < end)
        pump (20);
    return done();
}

// Opens a combo box's menu and clicks item `index` of `count`; waits until the menu has gone.
bool chooseFromMenu (const HostWindow& window, Point box, int index, int count)
{
    const auto before = topLevelWindows();
    click (onScreen (window, box));
    juce::Rectangle<int> menu;
    const auto findMenu = [&]
    {
        menu = {};
        for (const auto& w : topLevelWindows())
            if (! before.contains (w) && w != window.getScreenBounds())
                menu = w;
        return ! menu.isEmpty();
    };
    if (! pumpUntil (findMenu))
        return false;
    // A menu window is placed and sized after it first shows, and takes clicks only a moment later.
    pump (250);
    if (! findMenu())
        return false;
    click ({ menu.getCentreX(), menu.getY() + juce::roundToInt (menu.getHeight() * (index + 0.5) / count) });
    pumpUntil ([&] { return ! topLevelWindows().contains (menu); });
    return true;
}

// Counts the host-side gestures and changes of one parameter.
struct ParameterWatch : juce::AudioProcessorParameter::Listener
{
    std::atomic<int> begins { 0 }, ends { 0 }, changes { 0 };
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
};

// Milliseconds the calling thread has spent ready to run but waiting for a processor (the
// kernel's scheduler statistics), or -1 where the kernel does not keep them.
double runQueueWaitMs()
{
    std::ifstream file ("/proc/thread-self/schedstat");
    long long onCpu = 0, waiting = 0;
    if (! (file >> onCpu >> waiting))
        return -1.0;
    return (double) waiting / 1.0e6;
}

// The longest gap between two ticks of a 5 ms message-thread timer while it runs, and what the
// message thread was doing when it happened. A gap counts the time the host's message thread
// spent in the editor and in JUCE, not the time other processes kept it from a processor (on a
// loaded machine that is the machine's doing) nor the time this tool waited for the X server on
// its own input and window requests (the harness, not the editor). The plain wall-clock gap is
// kept too.
struct StallMeter : juce::Timer
{
    double last = 0, lastWait = 0, lastTool = 0, longest = 0, longestWall = 0;
    const char* step = "";
    const char* longestStep = "";

    void start()
    {
        last = juce::Time::getMillisecondCounterHiRes();
        lastWait = runQueueWaitMs();
        lastTool = timeWaitingForTheServer();
        longest = longestWall = 0;
        startTimer (5);
    }
    // Names the step the message thread starts now; a gap is counted against the step it ends in.
    void enter (const char* name)
    {
        timerCallback();
        step = name;
    }
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        const auto wait = runQueueWaitMs();
        const auto tool = timeWaitingForTheServer();
        const auto wall = now - last;
        auto own = wall - (tool - lastTool);
        if (wait >= 0 && lastWait >= 0)
            own -= juce::jmax (0.0, wait - lastWait);
        longestWall = juce::jmax (longestWall, wall);
        if (own > longest)
        {
            longest = own;
            longestStep = step;
        }
        last = now;
        lastWait = wait;
        lastTool = tool;
    }
    double finish()
    {
        timerCallback();
        stopTimer();
        return longest;
    }
};

// A transport that is always playing at 120 BPM, advanced by the audio thread.
class PlayingTransport : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setIsPlaying (true);
        const auto samples = (juce::int64) position.load();
        info.setTimeInSamples (samples);
        info.setPpqPosition ((double) samples / 44100.0 * 2.0);
        return info;
    }
    std::atomic<double> position { 0 };
};

// A host's audio thread: blocks of 512 at about real-time pace, notes for an instrument, and the
// tone parameter automated on every block.
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& p, juce::AudioProcessorParameter* automated, bool sound = true)
        : plugin (p), parameter (automated), audible (sound)
    {
        if (audible)
            plugin.setPlayHead (&transport);
        thread = std::thread ([this] { run(); });
    }
    ~AudioThread()
    {
        running = false;
        thread.join();
        plugin.setPlayHead (nullptr);
    }
    std::atomic<long> blocks { 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (juce::jmax (2, plugin.getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        for (long n = 0; running; ++n)
        {
            buffer.clear();
            transport.position = transport.position + 512.0;
            for (int c = 0; c < buffer.getNumChannels() && audible; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, 0.25f * std::sin ((float) (n * 512 + i) * 0.05f));
            midi.clear();
            if (n % 40 == 0 && audible)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + (int) (n / 40 % 12), (juce::uint8) 100), 0);
            if (n % 40 == 30)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (int) (n / 40 % 12)), 0);
            if (parameter != nullptr)
                parameter->setValue (0.5f + 0.4f * std::sin ((float) n * 0.1f));
            plugin.processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

public:
    PlayingTransport transport;

private:
    juce::AudioPluginInstance& plugin;
    juce::AudioProcessorParameter* parameter;
    const bool audible;
    std::atomic<bool> running { true };
    std::thread thread;
};

juce::AudioProcessorParameter* parameterWithId (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    for (const auto& p : korvel::host::ownParameters (plugin))
        if (p.id == id)
            return p.parameter;
    return nullptr;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    return image.isValid() && out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

juce::String shot (const ShotOptions& o)
{
    EditorHost host (o.bundle, o.scheme, o.scale);
    if (host.error.isNotEmpty())
        return host.error;
    auto& session = host.session;

    auto* editor = session.plugin->createEditorIfNeeded();
    if (editor == nullptr)
        return "the plug-in has no editor";
    {
        HostWindow window (editor);
        pump (500);
        const auto page = juce::jlimit (0, session.layout.tabs - 1, o.page);
        if (page > 0)
        {
            click (onScreen (window, tabCentre (page, session.layout.tabs)));
            moveTo ({ 1599, 1199 });  // no hover highlight in the picture
        }
        pump (400);
        if (! writePng (capture (window.getScreenBounds()), o.out))
            return "cannot write " + o.out.getFullPathName();
    }
    pump (50);
    session.plugin->releaseResources();
    return {};
}

juce::String stress (const juce::File& bundle, int cycles)
{
    EditorHost host (bundle, "console", 1.0f);
    if (host.error.isNotEmpty())
        return host.error;
    auto& session = host.session;
    auto& plugin = *session.plugin;
    const auto& layout = session.layout;

    auto* crush = parameterWithId (plugin, "crushMacro");
    if (crush == nullptr)
        return "no crushMacro parameter";
    ParameterWatch watch;
    crush->addListener (&watch);

    const auto windowsBefore = topLevelWindows().size();
    const auto desktopBefore = juce::Desktop::getInstance().getNumComponents();
    juce::StringArray failures;
    auto fail = [&] (int cycle, const juce::String& what) { failures.add ("cycle " + juce::String (cycle + 1) + ": " + what); };

    double longestStall = 0, longestWallStall = 0;
    const char* stallStep = "";
    {
        AudioThread audio (plugin, parameterWithId (plugin, "crushTone"));
        StallMeter stall;
        stall.start();

        for (int cycle = 0; cycle < cycles && failures.size() < 5; ++cycle)
        {
            stall.enter ("opening the editor");
            auto* editor = plugin.createEditorIfNeeded();
            if (editor == nullptr)
            {
                fail (cycle, "no editor");
                break;
            }
            {
                HostWindow window (editor);
                stall.enter ("showing the editor");
                pump (300);

                // Away to the settings page and back: the knob below is only there on the first page.
                stall.enter ("switching pages");
                click (onScreen (window, tabCentre (layout.tabs - 1, layout.tabs)));
                click (onScreen (window, tabCentre (0, layout.tabs)));
                pump (100);

                // Dragged towards the end of its range it is further from, so that it always moves.
                stall.enter ("dragging the crush knob");
                watch.begins = watch.ends = watch.changes = 0;
                const auto before = crush->getValue();
                const bool raise = before < 0.5f;
                const auto knob = onScreen (window, layout.knob);
                const auto distance = juce::roundToInt (60.0 * window.getWidth() / logicalWidth);
                drag (knob, knob + Point (0, raise ? -distance : distance), 8);
                pumpUntil ([&] { return watch.ends > 0; });
                pump (50);  // anything the host would hear after the end
                const auto after = crush->getValue();
                if (! (raise ? after > before + 0.01f : after < before - 0.01f))
                    fail (cycle, juce::String ("dragging the crush knob ") + (raise ? "up" : "down") + " did not move it ("
                                     + juce::String (before) + " -> " + juce::String (after) + ")");
                if (watch.changes == 0 && after != before)
                    fail (cycle, "the host heard no change of the crush knob");
                if (watch.begins != 1 || watch.ends != 1)
                    fail (cycle, "the host heard " + juce::String (watch.begins.load()) + " gesture starts and "
                                     + juce::String (watch.ends.load()) + " ends for one drag");

                stall.enter ("saving a preset");
                const juce::String name ("stress " + juce::String (cycle + 1));
                click (onScreen (window, layout.nameField));
                typeText (name);
                pressReturn();
                const auto presetFile = host.config.korvel().getChildFile ("Presets").getChildFile (layout.presetFolder).getChildFile (name + ".json");
                if (! pumpUntil ([&] { return presetFile.existsAsFile(); }))
                    fail (cycle, "typing a name and pressing Return saved no preset " + presetFile.getFullPathName());

                stall.enter ("switching the scheme");
                click (onScreen (window, tabCentre (layout.tabs - 1, layout.tabs)));
                const bool daylight = cycle % 2 == 0;
                if (! chooseFromMenu (window, schemeBox, daylight ? 1 : 0, 2))
                    fail (cycle, "the scheme menu did not open");
                else if (! pumpUntil ([&] { return host.config.settings()["scheme"].toString() == (daylight ? "daylight" : "console"); }))
                    fail (cycle, "choosing the scheme did not save it");

                stall.enter ("switching the size");
                const int sizeIndex = (cycle + 2) % 4;
                if (! chooseFromMenu (window, sizeBox, sizeIndex, 4))
                    fail (cycle, "the size menu did not open");
                const auto expectedWidth = juce::roundToInt (920 * sizes[sizeIndex] / 100.0);
                const auto expectedHeight = juce::roundToInt (640 * sizes[sizeIndex] / 100.0);
                if (! pumpUntil ([&] { return window.getWidth() == expectedWidth && window.getHeight() == expectedHeight; }))
                    fail (cycle, "size " + juce::String (sizes[sizeIndex]) + "%: the host window is " + juce::String (window.getWidth())
                                     + " x " + juce::String (window.getHeight()));
                stall.enter ("closing the editor");
            }
            pump (100);
        }

        longestStall = stall.finish();
        longestWallStall = stall.longestWall;
        stallStep = stall.longestStep;
        if (audio.blocks.load() < cycles)
            failures.add ("the audio thread stalled");
    }
    crush->removeListener (&watch);
    pump (200);

    if (topLevelWindows().size() != windowsBefore)
        failures.add ("windows left open: " + juce::String (topLevelWindows().size() - windowsBefore));
    if (juce::Desktop::getInstance().getNumComponents() != desktopBefore)
        failures.add ("desktop components left: " + juce::String (juce::Desktop::getInstance().getNumComponents() - desktopBefore));
    if (longestStall > 100.0)
        failures.add ("the message thread stalled for " + juce::String (longestStall, 1) + " ms while " + stallStep);

    std::printf ("editor: %d open/close cycles of %s, longest message-thread stall %.1f ms (%s; %.1f ms by the wall "
                 "clock, waits for a processor and for the X server on this tool's input included)\n",
                 cycles, bundle.getFullPathName().toRawUTF8(), longestStall, stallStep, longestWallStall);
    plugin.releaseResources();
    return failures.joinIntoString ("; ");
}

juce::String watch (const juce::File& bundle, float scale, double seconds, bool playing, bool stillMascot)
{
    if (stillMascot)
        setenv ("KORVEL_MASCOT_STILL", "1", 1);
    EditorHost host (bundle, "console", scale);
    if (host.error.isNotEmpty())
        return host.error;
    auto& session = host.session;
    auto& plugin = *session.plugin;

    auto* editor = plugin.createEditorIfNeeded();
    if (editor == nullptr)
        return "the plug-in has no editor";

    auto threadSeconds = []
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    };

    double cpu = 0, wall = 0;
    {
        HostWindow window (editor);
        AudioThread audio (plugin, nullptr, playing);
        pump (1500);  // settle: first paints, fonts, greeting
        const auto startCpu = threadSeconds();
        const auto startWall = juce::Time::getMillisecondCounterHiRes();
        runLikeAHost (juce::roundToInt (seconds * 1000.0));
        cpu = threadSeconds() - startCpu;
        wall = (juce::Time::getMillisecondCounterHiRes() - startWall) / 1000.0;
    }
    pump (50);
    plugin.releaseResources();
    std::printf ("%s at %d %%, %s, mascot %s: message thread %.2f %% of one core over %.1f s\n", plugin.getName().toRawUTF8(),
                 juce::roundToInt (scale * 100), playing ? "playing" : "idle", stillMascot ? "still" : "animating",
                 100.0 * cpu / wall, wall);
    return {};
}
} // namespace korvel::editor
