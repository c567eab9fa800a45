// The theme: UI settings on disk, palettes, and the painted primitives probed in rendered images.
#include "editor/PlexaLookAndFeel.h"
#include "editor/PlexaTheme.h"
#include "tests/editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using editortest::render;
using PlexaTheme::Settings;

namespace
{
// Both the tests and the code under test go through this path, so a test can write raw text there
// and read back exactly what save produced.
juce::File settingsFile()
{
    return editortest::configHome().getChildFile ("Korvel").getChildFile ("ui_settings.json");
}

// The whole Korvel folder is deleted before and after each test, so every load starts from no file
// and nothing carries over between tests.
class UiSettings : public ::testing::Test
{
protected:
    void SetUp() override { editortest::configHome().getChildFile ("Korvel").deleteRecursively(); }
    void TearDown() override { editortest::configHome().getChildFile ("Korvel").deleteRecursively(); }

    // Writes the text verbatim as the settings file, recreating the folder that SetUp removed, and
    // returns what Settings::load makes of it.
    static Settings loadText (const juce::String& text)
    {
        settingsFile().getParentDirectory().createDirectory();
        settingsFile().replaceWithText (text);
        return Settings::load();
    }
};

// Relative luminance and contrast ratio as used for text legibility.
double luminance (juce::Colour c)
{
    auto channel = [] (juce::uint8 v)
    {
        const auto s = v / 255.0;
        // Undoes the sRGB curve: values up to 0.03928 are linear, and brighter ones follow the 2.4
        // power. For example, 128 gives 0.502, then ((0.502 + 0.055) / 1.055)^2.4 ≈ 0.216.
        return s <= 0.03928 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
    };
    // Green carries most of the weight, so white gives 1.0 and black gives 0.
    return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
}

double contrast (juce::Colour a, juce::Colour b)
{
    const auto la = luminance (a), lb = luminance (b);
    // The result ranges from 1 for equal colours to 21 for black on white (1.05 / 0.05); the 0.05
    // keeps the black denominator above zero.
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

// The pixel comes back with its alpha, so comparing it for equality with a palette colour also
// checks how fully the point was covered.
juce::Colour opaque (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

// Every channel, alpha included, must lie within the tolerance; this absorbs rounding from blended
// colours such as the gloss and the scan lines.
bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}
} // namespace

// Scheme names match exactly ("console" is 0, "daylight" is 1), and scale is clamped to 0.75 ...
// 1.5. A number where a name is expected, or text where a number is expected, is ignored. Anything
// that is not a JSON object falls back to scheme 0 and scale 1.0.
TEST_F (UiSettings, LoadsSchemeAndClampedScale)
{
    struct Case
    {
        const char* text;
        int scheme;
        float scale;
    };
    const Case cases[] = {
        { R"({"scheme": "daylight", "scale": 1.25})", 1, 1.25f },
        { R"({"scheme": "Daylight"})", 0, 1.0f },  // exact, case-sensitive
        { R"({"scheme": "console", "scale": 3})", 0, 1.5f },
        { R"({"scale": 0.1})", 0, 0.75f },
        { R"({"scale": "big", "scheme": 1})", 0, 1.0f },
        { R"({"scale": -1e400})", 0, 0.75f },
        { "", 0, 1.0f },
        { "{", 0, 1.0f },
        { "[1, 2, 3]", 0, 1.0f },
        { "\"daylight\"", 0, 1.0f },
        { "\xff\xfe\x00garbage", 0, 1.0f },
    };
    // Each expectation streams the input text, so a failure names the case that caused it.
    for (const auto& c : cases)
    {
        const auto settings = loadText (c.text);
        EXPECT_EQ (settings.scheme, c.scheme) << c.text;
        EXPECT_FLOAT_EQ (settings.scale, c.scale) << c.text;
    }
}

// Every case must end at scheme 0 and scale 1.0.
TEST_F (UiSettings, MissingOversizedOrDeeplyNestedFilesGiveTheDefaults)
{
    auto expectDefaults = [] (const Settings& s, const char* what)
    {
        EXPECT_EQ (s.scheme, 0) << what;
        EXPECT_FLOAT_EQ (s.scale, 1.0f) << what;
    };
    // No file exists here, because SetUp deleted the folder.
    expectDefaults (Settings::load(), "missing");

    // A settings file is a few dozen bytes: a huge one is not read at all.
    expectDefaults (loadText (R"({"scheme": "daylight", "padding": ")" + juce::String::repeatedString ("x", 1 << 20) + "\"}"),
                    "oversized");
    // 4000 unclosed brackets, which must give up rather than recurse without limit.
    expectDefaults (loadText (juce::String::repeatedString ("[", 4000)), "nested");
    // 600 nested, unterminated objects used as the scheme value.
    expectDefaults (loadText (R"({"scheme": )" + juce::String::repeatedString ("{\"a\":", 600)), "nested objects");
}

TEST_F (UiSettings, SaveWritesTheRecordThatLoadReadsBack)
{
    // The raw file must store the scheme by name rather than by index, store the scale as a
    // number, and write "scheme" before "scale".
    Settings settings;
    settings.scheme = 1;
    settings.scale = 1.5f;
    settings.save();
    ASSERT_TRUE (settingsFile().existsAsFile());
    const auto json = juce::JSON::parse (settingsFile());
    EXPECT_EQ (json["scheme"].toString(), "daylight");
    EXPECT_DOUBLE_EQ ((double) json["scale"], 1.5);
    // indexOf gives -1 when a key is absent, so this check must pass before the ordering check
    // below it means anything.
    EXPECT_NE (settingsFile().loadFileAsString().indexOf ("\"scheme\""), -1);
    EXPECT_LT (settingsFile().loadFileAsString().indexOf ("\"scheme\""), settingsFile().loadFileAsString().indexOf ("\"scale\""));

    const auto loaded = Settings::load();
    EXPECT_EQ (loaded.scheme, 1);
    EXPECT_FLOAT_EQ (loaded.scale, 1.5f);

    // A clamped value is what gets saved.
    loadText (R"({"scale": 3})").save();
    // A scale of 3 was clamped to 1.5 on load and is saved as 1.5; the scheme that was missing is
    // saved as the default "console".
    EXPECT_DOUBLE_EQ ((double) juce::JSON::parse (settingsFile())["scale"], 1.5);
    EXPECT_EQ (juce::JSON::parse (settingsFile())["scheme"].toString(), "console");
}

TEST_F (UiSettings, AFolderThatCannotBeWrittenIsNotAnError)
{
    // A plain file where the Korvel folder should be: nothing can be created under it.
    editortest::configHome().getChildFile ("Korvel").replaceWithText ("not a folder");
    // Save has to return quietly even though its folder cannot be created. No file appears, and
    // load still yields scheme 0.
    Settings settings;
    settings.scheme = 1;
    settings.save();
    EXPECT_FALSE (settingsFile().existsAsFile());
    EXPECT_EQ (Settings::load().scheme, 0);
}

// Both palettes must meet the same floors: 7 for the main text pairs, and 4.5 for dimmer text,
// text on keys and text on the accent.
TEST (Palette, EveryLabelReadsOnItsBackgroundInBothSchemes)
{
    for (const auto* palette : { &PlexaTheme::Palette::console(), &PlexaTheme::Palette::daylight() })
    {
        const auto& p = *palette;
        struct Pair
        {
            const char* what;
            juce::Colour text, background;
            double minimum;
        };
        const Pair pairs[] = {
            { "text on background", p.text, p.background, 7 },
            { "text on panel", p.text, p.panel, 7 },
            { "text on key", p.text, p.key, 4.5 },
            { "textDim on panel", p.textDim, p.panel, 4.5 },
            { "textDim on background", p.textDim, p.background, 4.5 },
            { "textDim on key", p.textDim, p.key, 4.5 },
            { "textOnLight on whiteKey", p.textOnLight, p.whiteKey, 7 },
            { "textOnAccent on accent", p.textOnAccent, p.accent, 4.5 },
            { "screenText on screen", p.screenText, p.screen, 7 },
        };
        for (const auto& pair : pairs)
            EXPECT_GE (contrast (pair.text, pair.background), pair.minimum) << pair.what;
    }
    // Dividers are translucent, so they are checked by exact colour and alpha instead of by
    // contrast.
    EXPECT_EQ (PlexaTheme::Palette::console().divider, juce::Colours::white.withAlpha (0.08f));
    EXPECT_EQ (PlexaTheme::Palette::daylight().divider, juce::Colour (0xff292432).withAlpha (0.14f));
}

TEST (Painters, KeyShadowSinksUnderAPressedKey)
{
    const auto& p = PlexaTheme::palette();
    const auto fill = juce::Colour (0xff3070c0);
    const juce::Rectangle<float> bounds (10, 10, 40, 20);
    juce::Rectangle<float> up, down;
    // drawKey returns the face rectangle it painted; the lambda captures it so geometry and pixels
    // can be checked together.
    const auto raised = render (60, 40, [&] (juce::Graphics& g) { up = PlexaTheme::drawKey (g, bounds, fill, false); });
    const auto pressed = render (60, 40, [&] (juce::Graphics& g) { down = PlexaTheme::drawKey (g, bounds, fill, true); });

    // A 20-high key has a 17-high face. Raised, the face sits at the top with a 3-row shadow
    // beneath it; pressed, it moves down 3 (rows 13 ... 30) and covers that shadow.
    EXPECT_EQ (up, juce::Rectangle<float> (10, 10, 40, 17));
    EXPECT_EQ (down, juce::Rectangle<float> (10, 13, 40, 17));
    EXPECT_EQ (opaque (raised, 30, 28), p.outline) << "shadow below the raised face";
    // The gloss is the fill brightened by 0.25 and laid over it at 60% alpha; near() allows for
    // blending rounding.
    EXPECT_TRUE (near (opaque (raised, 30, 12), fill.overlaidWith (fill.brighter (0.25f).withAlpha (0.6f)))) << "gloss";
    EXPECT_EQ (opaque (raised, 30, 20), fill);

    // Row 11 lies above the pressed face, which starts at 13, so nothing is painted there.
    EXPECT_EQ (pressed.getPixelAt (30, 11).getAlpha(), 0) << "nothing above a pressed face";
    EXPECT_EQ (opaque (pressed, 30, 15), fill) << "no gloss when pressed";
    EXPECT_EQ (opaque (pressed, 30, 26), fill) << "the face covers its shadow";

    // A key of height 3 or less has no face.
    juce::Rectangle<float> flat;
    // The face height is 3 - 3 = 0.
    render (60, 40, [&] (juce::Graphics& g) { flat = PlexaTheme::drawKey (g, { 0, 0, 20, 3 }, fill, false); });
    EXPECT_EQ (flat.getHeight(), 0.0f);
}

TEST (Painters, PanelCastsItsShadowDownAndRight)
{
    const auto& p = PlexaTheme::palette();
    const auto fill = juce::Colour (0xff30c070);
    const auto image = render (80, 80, [&] (juce::Graphics& g) { PlexaTheme::drawPanel (g, { 10, 10, 50, 40 }, 0, fill); });
    // Body (10, 10, 47, 36), outline 2 wide inside it; shadow (13, 14, 47, 36).
    EXPECT_EQ (opaque (image, 30, 30), fill);
    EXPECT_EQ (opaque (image, 30, 10), p.outline);
    // The body ends at y 46, and the shadow spans y 14 ... 50, so row 48 shows only shadow.
    EXPECT_EQ (opaque (image, 30, 48), p.outline) << "shadow below";
    // The body ends at x 57, and the shadow spans x 13 ... 60.
    EXPECT_EQ (opaque (image, 58, 30), p.outline) << "shadow to the right";
    EXPECT_EQ (image.getPixelAt (58, 11).getAlpha(), 0) << "the shadow starts 4 lower";
    EXPECT_EQ (image.getPixelAt (11, 48).getAlpha(), 0) << "and 3 further right";
}

TEST (Painters, ScreenHasScanLinesEveryThirdRow)
{
    const auto& p = PlexaTheme::palette();
    const auto image = render (40, 30, [&] (juce::Graphics& g) { PlexaTheme::drawScreen (g, { 0, 0, 40, 30 }); });
    const auto line = p.screen.overlaidWith (juce::Colours::black.withAlpha (0.12f));
    // Rows where (y - 2) % 3 == 0, that is 2, 5, 8 and so on, carry the line colour (the screen
    // under 12% black). The two rows at each edge are not probed.
    for (int y = 2; y < 28; ++y)
        EXPECT_TRUE (near (opaque (image, 20, y), (y - 2) % 3 == 0 ? line : p.screen, 1)) << y;
}

namespace
{
// A knob drawn 4x enlarged, so that geometry can be probed well inside pixel boundaries.
struct KnobImage
{
    // The 40 x 40 knob is drawn into a 160 x 160 image.
    static constexpr float zoom = 4;
    juce::Image image;
    // The centre is 2% of the 40-pixel size (0.8) above the middle, giving y 19.2; at() measures
    // from this point in unzoomed units.
    juce::Point<float> centre { 20, 20 - 0.02f * 40 };

    // The slider's angles run from 1.2 pi to 2.8 pi, a sweep of 1.6 pi, and proportion picks the
    // value along that sweep.
    explicit KnobImage (float proportion)
    {
        PlexaLookAndFeel lookAndFeel;
        juce::Slider slider;
        const auto pi = juce::MathConstants<float>::pi;
        image = render (160, 160, [&] (juce::Graphics& g)
                        {
                            g.addTransform (juce::AffineTransform::scale (zoom));
                            lookAndFeel.drawRotarySlider (g, 0, 0, 40, 40, proportion, 1.2f * pi, 2.8f * pi, slider);
                        });
    }

    juce::Colour at (float radius, float angle) const
    {
        // The angle is measured clockwise from straight up, and y grows downward. At 1.2 pi, sin
        // gives -0.588 and -cos gives 0.809, a point down and to the left where the arc begins.
        // The zoomed point is truncated to a pixel.
        const auto point = (centre + juce::Point<float> (std::sin (angle), -std::cos (angle)) * radius) * zoom;
        return image.getPixelAt ((int) point.x, (int) point.y);
    }

    int litTicks() const
    {
        const auto& p = PlexaTheme::palette();
        const auto pi = juce::MathConstants<float>::pi;
        int lit = 0;
        // 11 ticks are spread evenly over the 1.6 pi sweep, and each is sampled halfway along its
        // length. A probe that is neither accent nor unlit fails the test.
        for (int i = 0; i <= 10; ++i)
        {
            // Ticks stand on radius R + inset = 14.4 and are 4 long.
            const auto colour = at (16.4f, 1.2f * pi + (float) i / 10 * 1.6f * pi);
            EXPECT_TRUE (colour == p.accent || colour == p.unlit) << i;
            lit += colour == p.accent ? 1 : 0;
        }
        return lit;
    }
};
} // namespace

TEST (Knob, FortyPixelKnobHasBodyRadiusTwelvePointFour)
{
    // Tick 4, gap 5.6, inset 2: R = 20 - 5.6 - 2 = 12.4. At proportion 0 the value angle is 1.2 pi;
    // a vertex points at 1.2 pi + pi / 8 + 3 pi / 4, up and to the left, away from the shadow.
    const auto pi = juce::MathConstants<float>::pi;
    const KnobImage knob (0);
    const auto vertex = 1.2f * pi + pi / 8 + 3 * pi / 4;
    // 12.0 lies just inside R = 12.4, and 13.9 falls in the gap before the ticks start at 14.4.
    EXPECT_NE (knob.at (12.0f, vertex).getAlpha(), 0) << "inside the body";
    EXPECT_EQ (knob.at (13.9f, vertex).getAlpha(), 0) << "between the outline and the ticks";
}

TEST (Knob, LightsTheTicksUpToTheValueWithTolerance)
{
    struct Case
    {
        float proportion;
        int lit;
    };
    // Tick i stands at proportion i / 10, so 0.5 lights ticks 0 ... 5. 0.0995, which is 0.0005
    // short of 0.1, still lights tick 1, but 0.098, which is 0.002 short, does not.
    for (const auto c : { Case { 0, 1 }, Case { 0.0995f, 2 }, Case { 0.098f, 1 }, Case { 0.5f, 6 }, Case { 1, 11 } })
        EXPECT_EQ (KnobImage (c.proportion).litTicks(), c.lit) << c.proportion;
}

namespace
{
struct BarCase
{
    int blocks;
    // When set, the value is the number of filled blocks, so 5 fills 5. When not set, it is a
    // share of the range, so 32 of 64 fills 8 of 16.
    bool count;
    double value;
    int active;
    // Teal and orange together make up the filled blocks; orange counts only the filled blocks
    // that are not active.
    int teal, orange;  // expected active and filled blocks
};

// The colour in the middle of every block of an "hp" bar 300 x 20 over the range 0 ... 64.
std::vector<juce::Colour> barBlocks (const BarCase& c, int& drawnBlocks)
{
    PlexaLookAndFeel lookAndFeel;
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setRange (0, 64, 1);
    slider.setValue (c.value, juce::dontSendNotification);
    // These properties are how the look-and-feel learns the bar's style, block count, counting
    // mode and active count.
    slider.getProperties().set ("style", "hp");
    slider.getProperties().set ("blocks", c.blocks);
    slider.getProperties().set ("count", c.count);
    slider.getProperties().set ("active", c.active);
    const auto image = render (300, 20, [&] (juce::Graphics& g)
                               { lookAndFeel.drawLinearSlider (g, 0, 0, 300, 20, 0, 0, 0, juce::Slider::LinearHorizontal, slider); });
    // Asking for 0 blocks draws 1, the same as the last test case expects.
    drawnBlocks = juce::jmax (1, c.blocks);
    const auto gap = drawnBlocks > 20 ? 1.5f : 2.0f;
    // 294 is the width of 300 less 3 on each side. With 16 blocks, (294 - 15 * 2) / 16 = 16.5, so
    // block 0 is probed at x 11 and each following block 18.5 further on.
    const auto width = (294.0f - (float) (drawnBlocks - 1) * gap) / (float) drawnBlocks;
    std::vector<juce::Colour> colours;
    for (int i = 0; i < drawnBlocks; ++i)
        colours.push_back (image.getPixelAt ((int) (3 + (float) i * (width + gap) + width / 2), 14));
    return colours;
}
} // namespace

TEST (HpBar, FillsBlocksByProportionOrCountWithActiveOnesFirst)
{
    const auto& p = PlexaTheme::palette();
    const BarCase cases[] = {
        { 16, false, 32, 0, 0, 8 },   // half the range: 8 of 16
        { 16, false, 0, 0, 0, 0 },
        { 20, false, 64, 0, 0, 20 },
        { 64, true, 5, 3, 3, 2 },     // five voices, three of them sounding
        { 24, true, 4, 10, 4, 0 },    // more active than filled: only the filled ones
        { 0, false, 64, 0, 0, 1 },    // no blocks asked for: one block
    };
    for (const auto& c : cases)
    {
        int blocks = 0;
        const auto colours = barBlocks (c, blocks);
        int teal = 0, orange = 0, unlit = 0;
        for (const auto& colour : colours)
        {
            // Each comparison adds 1 or 0.
            teal += colour == p.tealLight;
            orange += colour == p.accent;
            unlit += colour == p.unlit;
        }
        EXPECT_EQ (teal, c.teal) << c.blocks << " blocks, value " << c.value;
        EXPECT_EQ (orange, c.orange) << c.blocks << " blocks, value " << c.value;
        // Every block has to be exactly one of the three colours, otherwise this sum falls short
        // of the drawn count.
        EXPECT_EQ (teal + orange + unlit, blocks) << "every block drawn, " << c.blocks;
    }
}

TEST (Buttons, GhostPaintsNoKeyWhateverItsState)
{
    PlexaLookAndFeel lookAndFeel;
    juce::TextButton button ("Ghost");
    button.setBounds (0, 0, 80, 30);
    button.getProperties().set ("style", "ghost");
    button.setToggleState (true, juce::dontSendNotification);
    for (const bool down : { false, true })
    {
        // A ghost button stays blank even when it is toggled on, highlighted and pressed; the
        // comparison image is rendered with no painting at all.
        const auto image = render (80, 30, [&] (juce::Graphics& g) { lookAndFeel.drawButtonBackground (g, button, {}, true, down); });
        EXPECT_TRUE (editortest::sameImages (image, render (80, 30, [] (juce::Graphics&) {})));
    }
}

TEST (Buttons, KeyColourFollowsStyleAndToggleState)
{
    const auto& p = PlexaTheme::palette();
    PlexaLookAndFeel lookAndFeel;
    struct Case
    {
        const char* style;
        bool on;
        juce::Colour face;
        int faceTop;
    };
    // A toggled tab or chip is drawn pressed, so its face drops 3 pixels and the probe drops with
    // it. An unknown style is painted like secondary even when on.
    const Case cases[] = {
        { "secondary", false, p.key, 0 }, { "primary", false, p.accent, 0 }, { "tab", false, p.key, 0 },
        { "tab", true, p.accent, 3 },     { "chip", false, p.whiteKey, 0 },  { "chip", true, p.accent, 3 },
        { "unknown", true, p.key, 0 },
    };
    for (const auto& c : cases)
    {
        juce::TextButton button;
        button.setBounds (0, 0, 80, 30);
        button.getProperties().set ("style", c.style);
        button.setToggleState (c.on, juce::dontSendNotification);
        const auto image = render (80, 30, [&] (juce::Graphics& g) { lookAndFeel.drawButtonBackground (g, button, {}, false, false); });
        EXPECT_EQ (image.getPixelAt (40, c.faceTop + 15), c.face) << c.style << " " << c.on;
        // styleOf returns the stored style string as it is, unknown or not; a button with no style
        // property reads "secondary".
        EXPECT_EQ (PlexaTheme::styleOf (button), c.style);
    }
    juce::TextButton plain;
    EXPECT_EQ (PlexaTheme::styleOf (plain), "secondary");
}

TEST (LookAndFeel, MapsThePaletteOntoJuceColours)
{
    PlexaLookAndFeel lookAndFeel;
    const auto& p = PlexaTheme::palette();
    EXPECT_EQ (lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId), p.background);
    // Both highlight colours are palette colours at 45% alpha.
    EXPECT_EQ (lookAndFeel.findColour (juce::TextEditor::highlightColourId), p.accent.withAlpha (0.45f));
    EXPECT_EQ (lookAndFeel.findColour (juce::MidiKeyboardComponent::whiteNoteColourId), p.whiteKey);
    EXPECT_EQ (lookAndFeel.findColour (juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId), p.tealLight.withAlpha (0.45f));

    // A scheme change reaches JUCE's colours on refresh.
    auto& settings = PlexaTheme::settings();
    const auto saved = settings.scheme;
    settings.scheme = 1 - saved;
    lookAndFeel.refreshColours();
    EXPECT_EQ (lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId), PlexaTheme::palette().background);
    EXPECT_NE (PlexaTheme::palette().background, p.background);
    settings.scheme = saved;
}
