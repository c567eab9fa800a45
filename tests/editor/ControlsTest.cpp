// The controls bound to a real instrument processor, created in-process as the plug-in wrapper
// creates it: gestures reach the host-visible parameter as one begin/end pair, host changes
// move the controls, unknown IDs leave them drawn and inert.
#include "editor/PaintCache.h"
#include "editor/PlexaControls.h"
#include "editor/PlexaLookAndFeel.h"
#include "editor/PlexaTheme.h"
#include "plugin/PlexaProcessorBase.h"
#include "tests/editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace
{
// What a host sees of the processor's parameters.
struct HostRecorder : juce::AudioProcessorListener
{
    // Counts per parameter index, one map per kind of host callback. Reading an index with
    // operator[] inserts a zero entry, so expectOneGesture's lookups add entries that change no
    // sum.
    std::map<int, int> begins, ends, changes;

    // Counts every value-change notification for an index; the new value itself is ignored.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    // Required override with nothing to record here.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }

    // Sums gesture begins over every index, so an assertion on it covers parameters the test never
    // names.
    int totalBegins() const
    {
        int n = 0;
        for (const auto& [index, count] : begins)
            n += count;
        return n;
    }
};

class Controls : public ::testing::Test
{
protected:
    Controls()
    {
        // Builds the processor through the same factory function the plug-in wrapper calls, then
        // views it as the shared base class the controls take.
        processor.reset (dynamic_cast<PlexaProcessorBase*> (createPluginFilter()));
        // Attached before any control exists, so every gesture and change a control causes is
        // counted.
        processor->addListener (&host);
    }

    // The destructor body runs before any member is destroyed, so the recorder is detached while
    // both it and the processor still exist.
    ~Controls() override { processor->removeListener (&host); }

    // Precondition: the ID must name a parameter of the value tree state, because the returned
    // pointer is dereferenced unchecked.
    juce::RangedAudioParameter& param (const char* id) { return *processor->getValueTreeState().getParameter (id); }

    // Passes only for exactly one begin and one end on this parameter, at least one value change
    // in between, and no begin on any other parameter.
    void expectOneGesture (const char* id)
    {
        const int index = param (id).getParameterIndex();
        EXPECT_EQ (host.begins[index], 1) << id;
        EXPECT_EQ (host.ends[index], 1) << id;
        EXPECT_GE (host.changes[index], 1) << id;
        // Together with the per-index check above, a total of 1 rules out a gesture on any other
        // parameter.
        EXPECT_EQ (host.totalBegins(), 1) << "no other parameter touched";
    }

    // Clears all three counters so a later phase of the same test is judged on its own events.
    void reset()
    {
        host.begins.clear();
        host.ends.clear();
        host.changes.clear();
    }

    // Declared before host, so the recorder is destroyed first. The destructor has already
    // detached it by then.
    std::unique_ptr<PlexaProcessorBase> processor;
    HostRecorder host;
    // Tests that give a control this look-and-feel set it back to nullptr before the control goes
    // out of scope.
    PlexaLookAndFeel lookAndFeel;
};

// Builds a mouse event on c with no orientation, rotation or tilt. The down position is downAt and
// the current time is used for both timestamps. The event counts as a drag whenever position
// differs from downAt.
juce::MouseEvent mouse (juce::Component& c, juce::Point<float> position, juce::Point<float> downAt,
                        juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, mods, juce::MouseInputSource::defaultPressure,
             0, 0, 0, 0, &c, &c, now, downAt, now, clicks, position != downAt };
}

// Presses at from, drags to each point in turn, releases at the last one.
void drag (juce::Slider& slider, juce::Point<float> from, std::initializer_list<juce::Point<float>> path,
           juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    // Every later event reports from as its down position, so the slider measures each drag from
    // the press point.
    slider.mouseDown (mouse (slider, from, from, mods));
    auto last = from;
    for (const auto& point : path)
    {
        slider.mouseDrag (mouse (slider, point, from, mods));
        last = point;
    }
    // The release keeps the keyboard modifiers but drops the buttons, as a real release does. An
    // empty path releases at from, which makes a plain click.
    slider.mouseUp (mouse (slider, last, from, mods.withoutMouseButtons()));
}

// What a mouse click on a JUCE button runs.
void click (juce::Button& button)
{
    // Only the onClick callback runs. A button without one does nothing.
    if (button.onClick != nullptr)
        button.onClick();
}

juce::Image snapshot (juce::Component& c)
{
    // Captures the whole component as its look-and-feel paints it, in local coordinates.
    return c.createComponentSnapshot (c.getLocalBounds());
}

// True only when every pixel has zero alpha, that is, when the control drew nothing at all.
bool blank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}
} // namespace

TEST_F (Controls, DraggingAKnobIsOneGestureOnItsParameter)
{
    // A large knob, whose drag covers the full range in more pixels than a compact knob's does.
    PlexaKnob knob (*processor, "crushTone", "Tone", PlexaKnob::large);
    knob.setLookAndFeel (&lookAndFeel);
    knob.setBounds (0, 0, 100, 120);
    // Normalised value before the drag, so the test checks the change rather than an absolute
    // position.
    const auto before = param ("crushTone").getValue();

    // Ends at (60, 30), 10 pixels right and 30 up of the press at (50, 60), after three
    // intermediate drag events.
    drag (knob.slider, { 50, 60 }, { { 52, 50 }, { 55, 40 }, { 60, 30 } });

    // A press, three drags and a release still make a single begin/end pair.
    expectOneGesture ("crushTone");
    // 10 right + 30 up over a 260-pixel full range.
    EXPECT_NEAR (param ("crushTone").getValue() - before, 40.0f / 260.0f, 0.01f);
    // Detaches the fixture's look-and-feel while the knob still exists.
    knob.setLookAndFeel (nullptr);
}

TEST_F (Controls, ShiftDragMovesATenthAsFar)
{
    PlexaKnob knob (*processor, "crushDrive", "Drive", PlexaKnob::compact);
    knob.setBounds (0, 0, 100, 120);
    auto& drive = param ("crushDrive");
    // Starting at 0.2 leaves room above, so neither drag clips at the top of the range.
    drive.setValueNotifyingHost (0.2f);

    // A drag of 20 pixels straight up.
    drag (knob.slider, { 50, 60 }, { { 50, 40 } });
    const auto coarse = drive.getValue() - 0.2f;
    drive.setValueNotifyingHost (0.2f);
    drag (knob.slider, { 50, 60 }, { { 50, 40 } }, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    const auto fine = drive.getValue() - 0.2f;

    // On the compact knob, 20 pixels give 0.1, so its full range spans 200 pixels, against 260 for
    // the large knob.
    EXPECT_NEAR (coarse, 20.0f / 200.0f, 0.01f);
    // With Shift the same 20 pixels should give about 0.01.
    EXPECT_NEAR (fine, coarse / 10, 0.003f);

    // Shift pressed half-way: the value carries on from where it was, without a jump.
    drive.setValueNotifyingHost (0.2f);
    // The press and first drag have no Shift, so the first 20 pixels move the value at the normal
    // rate.
    knob.slider.mouseDown (mouse (knob.slider, { 50, 60 }, { 50, 60 }));
    knob.slider.mouseDrag (mouse (knob.slider, { 50, 40 }, { 50, 60 }));
    // The value reached at normal speed, from which the fine part is measured.
    const auto atSwitch = drive.getValue();
    // Two more pixels up with Shift held give 2 / 200 / 10 = 0.001, which is the 0.2 / 200
    // expected below. A jump back toward the fine-rate position would fail the check.
    knob.slider.mouseDrag (mouse (knob.slider, { 50, 38 }, { 50, 60 },
                                  juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    // The release keeps Shift but carries no button.
    knob.slider.mouseUp (mouse (knob.slider, { 50, 38 }, { 50, 60 }, juce::ModifierKeys::shiftModifier));
    EXPECT_NEAR (drive.getValue() - atSwitch, 0.2f / 200.0f, 0.002f);
}

TEST_F (Controls, WheelAndDoubleClickAreGesturesToo)
{
    PlexaKnob knob (*processor, "crushTone", "Tone", PlexaKnob::large);
    knob.setBounds (0, 0, 100, 120);
    auto& tone = param ("crushTone");
    const auto before = tone.getValue();

    // Vertical wheel delta of 0.25, with no reversal, smoothing or inertia.
    juce::MouseWheelDetails wheel { 0, 0.25f, false, false, false };
    // A wheel event with no modifiers or buttons held.
    knob.slider.mouseWheelMove (mouse (knob.slider, { 50, 40 }, { 50, 40 }, {}), wheel);
    // A single wheel step is wrapped in its own begin/end pair.
    expectOneGesture ("crushTone");
    EXPECT_GT (tone.getValue(), before);

    // Clears the wheel's counts so the double-click is judged alone.
    reset();
    // Click count 2 is what marks the event as a double-click.
    knob.slider.mouseDoubleClick (mouse (knob.slider, { 50, 40 }, { 50, 40 }, juce::ModifierKeys::leftButtonModifier, 2));
    expectOneGesture ("crushTone");
    // A double-click returns the parameter to its default in one gesture.
    EXPECT_FLOAT_EQ (tone.getValue(), tone.getDefaultValue());
}

TEST_F (Controls, ClickingABarSetsTheValueUnderTheMouse)
{
    PlexaBar bar (*processor, "crushMix", "Crush mix", 20, false);
    bar.setLookAndFeel (&lookAndFeel);  // the blocks span the whole width: no thumb inset
    bar.setBounds (0, 0, 200, 44);
    // The slider sits at y 20 with height 22 and spans the whole 200-pixel width, so an x
    // coordinate maps directly to a proportion.
    ASSERT_EQ (bar.slider.getBounds(), juce::Rectangle<int> (0, 20, 200, 22));

    // Slider coordinates: x 150 of 200 should give 0.75. An empty path presses and releases in
    // place.
    drag (bar.slider, { 150, 10 }, {});
    expectOneGesture ("crushMix");
    EXPECT_NEAR (param ("crushMix").getValue(), 0.75f, 0.01f);
    // The bar tags its slider with a style property, here "hp", for the look-and-feel to read.
    EXPECT_EQ (bar.slider.getProperties()["style"].toString(), "hp");
    bar.setLookAndFeel (nullptr);
}

TEST_F (Controls, HostAutomationMovesEveryKindOfControl)
{
    PlexaKnob knob (*processor, "reverbMix", "Space", PlexaKnob::small);
    PlexaBar bar (*processor, "voices", "Voices", 64, true);
    ChoiceButtons choices (*processor, "reverbMode", { "Room", "Studio S", "Studio M", "Studio L", "Hall", "Space", "Echo", "Delay", "Half Echo" }, 3, "reverb");
    ToggleChip chip (*processor, "crushRateSnap", "Snap to console rates");

    // Acts as a host does: stores the normalised form of a plain value without starting a gesture,
    // then tells the parameter's listeners. The controls' attachments learn of the change through
    // those listeners.
    auto hostSets = [this] (const char* id, float plain)
    {
        auto& p = param (id);
        p.setValue (p.convertTo0to1 (plain));
        p.sendValueChangedMessageToListeners (p.convertTo0to1 (plain));
    };
    // Passing convertFrom0to1 (0.8) makes the normalised position exactly 0.8, whatever the
    // parameter's range or skew.
    hostSets ("reverbMix", param ("reverbMix").convertFrom0to1 (0.8f));
    hostSets ("voices", 7);
    hostSets ("reverbMode", 4);
    hostSets ("crushRateSnap", 1);

    // The knob's slider should map that value back to the same 0.8 proportion of its length.
    EXPECT_NEAR (knob.slider.valueToProportionOfLength (knob.slider.getValue()), 0.8, 1e-4);
    EXPECT_EQ (bar.slider.getValue(), 7);
    // Only the button for index 4, "Hall", may be on; every other key must be off.
    for (size_t i = 0; i < choices.buttons.size(); ++i)
        EXPECT_EQ (choices.buttons[i]->getToggleState(), i == 4) << i;
    EXPECT_TRUE (chip.button.getToggleState());

    // Setting the toggle back to off checks that the chip follows in both directions.
    hostSets ("crushRateSnap", 0);
    EXPECT_FALSE (chip.button.getToggleState());
    // None of these host changes opened a gesture.
    EXPECT_EQ (host.totalBegins(), 0) << "following the host opens no gesture";
}

TEST_F (Controls, ChoiceClickIsOneGestureUnlessTheChoiceIsAlreadyOn)
{
    ChoiceButtons choices (*processor, "crushAdpcm", { "Off", "8-bit", "4-bit", "2-bit" }, 4, "adpcm");
    auto& adpcm = param ("crushAdpcm");
    // Recovers the selected choice index from the normalised value; rounding absorbs float error.
    const int current = juce::roundToInt (adpcm.convertFrom0to1 (adpcm.getValue()));
    // The next index, wrapping at 4, so with current 3 the other choice is 0.
    const int other = (current + 1) % 4;

    // Clicking the key that is already on must change nothing, so no gesture begins.
    click (*choices.buttons[(size_t) current]);
    EXPECT_EQ (host.totalBegins(), 0) << "the key already on";

    click (*choices.buttons[(size_t) other]);
    expectOneGesture ("crushAdpcm");
    EXPECT_EQ (juce::roundToInt (adpcm.convertFrom0to1 (adpcm.getValue())), other);
    EXPECT_TRUE (choices.buttons[(size_t) other]->getToggleState());
    EXPECT_FALSE (choices.buttons[(size_t) current]->getToggleState());
}

TEST_F (Controls, ToggleChipFlipsItsParameterInOneGesture)
{
    ToggleChip chip (*processor, "crushRateSnap", "Snap");
    auto& snap = param ("crushRateSnap");
    // A boolean parameter counts as on above 0.5 normalised.
    const bool was = snap.getValue() > 0.5f;
    // ASSERT, because the checks below depend on the chip starting in step with the parameter.
    ASSERT_EQ (chip.button.getToggleState(), was);

    click (chip.button);
    expectOneGesture ("crushRateSnap");
    EXPECT_EQ (snap.getValue() > 0.5f, ! was);
    EXPECT_EQ (chip.button.getToggleState(), ! was);
}

TEST_F (Controls, AnUnknownIdLeavesTheControlDrawnAndInert)
{
    PlexaKnob knob (*processor, "noSuchParameter", "Ghost", PlexaKnob::large);
    PlexaBar bar (*processor, "noSuchParameter", "Ghost", 16, false);
    ChoiceButtons choices (*processor, "noSuchParameter", { "A", "B" }, 2, "caption");
    ToggleChip chip (*processor, "noSuchParameter", "Ghost");
    // All four are handled as plain components for drawing.
    juce::Component* all[] = { &knob, &bar, &choices, &chip };
    for (auto* c : all)
    {
        c->setLookAndFeel (&lookAndFeel);
        c->setBounds (0, 0, 120, 90);
        // Each control still paints something without a parameter behind it.
        EXPECT_FALSE (blank (snapshot (*c)));
    }

    // Interaction attempts on every control. None may reach the host.
    drag (knob.slider, { 60, 45 }, { { 60, 10 } });
    drag (bar.slider, { 100, 10 }, {});
    click (*choices.buttons[1]);
    click (chip.button);
    EXPECT_EQ (host.totalBegins(), 0);
    EXPECT_TRUE (host.changes.empty());
    // The knob built no attachment for the missing parameter.
    EXPECT_EQ (knob.attachment, nullptr);
    // Both start true, so only the getter can make the assertion below pass.
    bool clicks = true, childClicks = true;
    knob.slider.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks) << "the mouse passes through";
    for (auto* c : all)
        c->setLookAndFeel (nullptr);
}

TEST_F (Controls, LayoutFollowsSizeRowsAndCaption)
{
    PlexaKnob knob (*processor, "crushTone", "Tone", PlexaKnob::large);
    knob.setBounds (0, 0, 80, 60);
    // A large knob in an 80 by 60 box leaves its slider a 20-pixel strip at y 20, across the full
    // width.
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 20, 80, 20));

    struct Case
    {
        int names, columns;
        const char* caption;
        int rows;
    };
    // Rows are the names divided by the columns, rounded up: 9 in 3 gives 3 rows, 5 in 3 gives 2,
    // and 2 in 2 gives 1.
    for (const auto c : { Case { 9, 3, "reverb", 3 }, Case { 5, 3, "", 2 }, Case { 2, 2, "", 1 } })
    {
        juce::StringArray names;
        for (int i = 0; i < c.names; ++i)
            names.add (juce::String (i));
        ChoiceButtons choices (*processor, "reverbMode", names, c.columns, c.caption);
        choices.setBounds (0, 0, 317, 200);
        // Distinct button tops, one per row.
        std::set<int> tops;
        for (const auto& b : choices.buttons)
            tops.insert (b->getY());
        EXPECT_EQ ((int) tops.size(), c.rows) << c.names << " names";
        // The first row starts at y 7 without a caption and at y 35 with one.
        EXPECT_EQ (*tops.begin(), juce::String (c.caption).isEmpty() ? 7 : 35);
        // Buttons share 300 pixels of the 317 with 5-pixel gaps. For 3 columns this is (300 - 10)
        // / 3 = 96, and for 2 columns (300 - 5) / 2 = 147.
        EXPECT_EQ (choices.buttons[0]->getWidth(), (300 - 5 * (c.columns - 1)) / c.columns);
    }
}

TEST_F (Controls, MeterGrowsTheKnobTicksOnlyWhileThereIsLevel)
{
    PlexaKnob knob (*processor, "crushMacro", "Crush", PlexaKnob::large);
    // setMeter takes a level and a phase. A zero level on a knob that has never metered adds no
    // property.
    knob.setMeter (0, 1);
    EXPECT_FALSE (knob.slider.getProperties().contains ("level")) << "a silent knob is left alone";
    knob.setMeter (0.5f, 2);
    // A level in use is stored, with its phase, as slider properties for the look-and-feel.
    EXPECT_EQ ((double) knob.slider.getProperties()["level"], 0.5);
    EXPECT_EQ ((double) knob.slider.getProperties()["phase"], 2.0);
    knob.setMeter (0, 3);
    // Once the level property exists, silence writes 0 into it rather than removing it.
    EXPECT_EQ ((double) knob.slider.getProperties()["level"], 0.0);
}

// The knob's dial (unlit ticks, shadow, octagons, pointer) is a cached picture: the lit ticks
// moving with the meter never redraw it, while everything the dial shows (value, scheme, zoom)
// does, and the picture it leaves is the one a fresh knob draws.
TEST_F (Controls, KnobDialIsDrawnAgainOnlyWhenItChanges)
{
    PlexaKnob knob (*processor, "crushMacro", "Crush", PlexaKnob::large);
    knob.setLookAndFeel (&lookAndFeel);
    knob.setBounds (0, 0, 100, 172);
    // The dial's cache is looked up on the slider under the name "knobDial". The reference stays
    // valid across paints and exposes how often the dial was rendered.
    auto& dial = PaintCache::of (knob.slider, "knobDial");
    // Snapshots the knob with its children at the given scale factor.
    auto paint = [&] (float zoom) { return knob.createComponentSnapshot (knob.getLocalBounds(), true, zoom); };

    // The first paint renders the dial once.
    const auto before = paint (1);
    EXPECT_EQ (dial.getRenderCount(), 1);
    for (int tick = 1; tick <= 3; ++tick)
    {
        // Level and phase change on every tick, yet only the lit ticks should redraw.
        knob.setMeter (0.7f, 0.1f * (float) tick);
        paint (1);
    }
    EXPECT_EQ (dial.getRenderCount(), 1) << "meter ticks alone";
    // Level 0 clears the lit ticks, so the picture must match the one taken before metering.
    knob.setMeter (0, 1);
    EXPECT_TRUE (editortest::sameImages (paint (1), before)) << "the picture after the meter has moved";

    struct Case
    {
        const char* change;
        std::function<void()> apply;
        float zoom;
    };
    auto& settings = PlexaTheme::settings();
    // The theme settings are global, so the scheme is restored after the loop.
    const auto savedScheme = settings.scheme;
    // Each case builds on the one before. The scheme case keeps zoom 2 from the zoom case, so its
    // re-render comes from the scheme flip alone.
    const Case cases[] = {
        { "value", [&] { knob.slider.setValue (knob.slider.getMaximum(), juce::sendNotificationSync); }, 1 },
        { "zoom", [] {}, 2 },
        { "scheme", [&] { settings.scheme = 1 - settings.scheme; }, 2 },
    };
    for (const auto& c : cases)
    {
        const auto count = dial.getRenderCount();
        c.apply();
        const auto image = paint (c.zoom);
        // Each change renders the dial exactly once more.
        EXPECT_EQ (dial.getRenderCount(), count + 1) << c.change;

        // A fresh knob on the same parameter, with the same theme and zoom, shows what the picture
        // should be. A match means the cache holds nothing stale.
        PlexaKnob fresh (*processor, "crushMacro", "Crush", PlexaKnob::large);
        fresh.setLookAndFeel (&lookAndFeel);
        fresh.setBounds (knob.getLocalBounds());
        EXPECT_TRUE (editortest::sameImages (image, fresh.createComponentSnapshot (fresh.getLocalBounds(), true, c.zoom))) << c.change;
        fresh.setLookAndFeel (nullptr);
    }
    // Restores the global scheme for the tests that follow.
    settings.scheme = savedScheme;
    knob.setLookAndFeel (nullptr);
}
