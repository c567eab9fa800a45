/*
 * Builds the editor's knobs, bars, choice keys and toggle chips, each tied to one parameter looked
 * up by ID in the processor's value tree state. Knobs and bars move a slider through a slider
 * attachment. Choice keys and chips use a plain ParameterAttachment whose callback sets the toggle
 * states, and they send clicks as complete gestures. Every attachment records through the state's
 * undo manager. The controls leave drawing hints such as "style", "blocks", "count", "level",
 * "phase" and "active" in slider or button properties, and repaint on value changes so their
 * painted read-outs follow the parameter.
 */
#include "editor/PlexaControls.h"

#include "editor/PixelFont.h"
#include "editor/PlexaTheme.h"
#include "plugin/PlexaProcessorBase.h"

namespace
{
// Every attachment in this file records its changes through this one undo manager.
juce::UndoManager* undoManagerOf (PlexaProcessorBase& processor)
{
    return processor.getValueTreeState().undoManager;
}

// Binds a knob's or bar's slider to its parameter, or leaves it drawn and inert without one.
std::unique_ptr<juce::SliderParameterAttachment> attach (PlexaProcessorBase& processor,
                                                         juce::RangedAudioParameter* parameter, juce::Slider& slider)
{
    // Without a parameter the slider ignores all mouse clicks, so it cannot be moved.
    if (parameter == nullptr)
    {
        slider.setInterceptsMouseClicks (false, false);
        return nullptr;
    }
    auto attachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, slider, undoManagerOf (processor));
    // Double-click goes back to the parameter's default, converted from its normalised 0 … 1 form
    // to the slider's range.
    slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));
    return attachment;
}

juce::String valueText (const juce::RangedAudioParameter& parameter)
{
    // Passes 1024 as the maximum text length for the value string.
    return parameter.getText (parameter.getValue(), 1024);
}
} // namespace

//==============================================================================
void FineDragSlider::mouseDown (const juce::MouseEvent& e)
{
    // Both positions start at the press point, so the virtual position begins where the real mouse
    // is.
    lastPosition = virtualPosition = e.position;
    juce::Slider::mouseDown (e);
}

void FineDragSlider::mouseDrag (const juce::MouseEvent& e)
{
    // Only the movement since the last event is scaled, so pressing or releasing shift mid-drag
    // changes the rate from then on without a jump. With shift held, 20 px of real movement adds 2
    // px to the virtual position.
    const auto delta = e.position - lastPosition;
    lastPosition = e.position;
    virtualPosition += delta * (e.mods.isShiftDown() ? fineRate : 1.0f);
    juce::Slider::mouseDrag (e.withNewPosition (virtualPosition));
}

void FineDragSlider::mouseUp (const juce::MouseEvent& e)
{
    // The release is reported at the virtual position, the same place the last drag left the
    // slider.
    juce::Slider::mouseUp (e.withNewPosition (virtualPosition));
}

//==============================================================================
namespace
{
// Per-size layout: label row height, the largest pixel-font scale for the label, value font
// height, and drag distance in pixels passed as the slider's drag sensitivity.
struct KnobMetrics
{
    int labelRow;
    float labelMaxScale;
    float valueFontHeight;
    int dragPixels;
};

KnobMetrics metricsFor (PlexaKnob::Size size)
{
    switch (size)
    {
        case PlexaKnob::large: return { 20, 2.0f, 13.0f, 260 };
        case PlexaKnob::compact: return { 16, 2.0f, 11.5f, 200 };
        case PlexaKnob::small: break;
    }
    // small, and any value outside the three enumerators, ends up here.
    return { 16, 1.5f, 11.5f, 200 };
}
} // namespace

PlexaKnob::PlexaKnob (PlexaProcessorBase& processor, const juce::String& parameterID, const juce::String& labelText,
                      Size knobSize)
    : parameter (processor.getValueTreeState().getParameter (parameterID)), label (labelText), size (knobSize)
{
    const auto pi = juce::MathConstants<float>::pi;
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // Sweeps from 1.2π to 2.8π radians, 1.6π in all. The true flag stops the rotary drag at the
    // two ends.
    slider.setRotaryParameters (1.2f * pi, 2.8f * pi, true);
    slider.setMouseDragSensitivity (metricsFor (size).dragPixels);
    // The knob repaints itself so its value text follows every change, whether from the user or
    // from host automation.
    slider.onValueChange = [this] { repaint(); };
    addAndMakeVisible (slider);
    attachment = attach (processor, parameter, slider);
}

PlexaKnob::~PlexaKnob() = default;

void PlexaKnob::setMeter (float level, float phase)
{
    auto& sliderProperties = slider.getProperties();
    // A zero level is stored and repainted once. While the level stays at zero, later calls return
    // here without a repaint.
    if (level <= 0 && (double) sliderProperties.getWithDefault ("level", 0.0) <= 0)
        return;
    sliderProperties.set ("level", level);
    sliderProperties.set ("phase", phase);
    slider.repaint();
}

void PlexaKnob::resized()
{
    const auto rowHeight = metricsFor (size).labelRow;
    const auto labelRow = juce::jmin (getHeight(), rowHeight);
    // Label row on top, a value row of the same height at the bottom, and the dial in between.
    // Rows are served first, so a short knob squeezes the dial to zero. Large at height 50 gives
    // label 20, value 20, dial 10. At height 30 it gives label 20, value 10, dial 0.
    const auto valueRow = juce::jmin (rowHeight, getHeight() - labelRow);
    slider.setBounds (0, labelRow, getWidth(), getHeight() - labelRow - valueRow);
}

void PlexaKnob::paint (juce::Graphics& g)
{
    const auto& colours = PlexaTheme::palette();
    const auto metrics = metricsFor (size);
    // Same row arithmetic as resized, so the painted rows match the slider's gap.
    const auto labelRow = juce::jmin (getHeight(), metrics.labelRow);
    const auto valueRow = juce::jmin (metrics.labelRow, getHeight() - labelRow);

    // The meter repaints only the dial between the two rows: their text is laid out only when
    // the clip reaches them.
    if (g.clipRegionIntersects ({ 0, 0, getWidth(), labelRow }))
    {
        g.setColour (colours.textDim);
        PixelFont::drawFitted (g, label, juce::Rectangle<int> (0, 0, getWidth(), labelRow).toFloat(),
                               juce::Justification::centred, metrics.labelMaxScale);
    }

    if (parameter != nullptr && g.clipRegionIntersects ({ 0, getHeight() - valueRow, getWidth(), valueRow }))
    {
        g.setColour (colours.text);
        g.setFont (PlexaTheme::bodyFont (metrics.valueFontHeight, true));
        // Draws the value on one line, allowed to be squeezed horizontally down to 70 %.
        g.drawFittedText (valueText (*parameter), 0, getHeight() - valueRow, getWidth(), valueRow,
                          juce::Justification::centred, 1, 0.7f);
    }
}

//==============================================================================
PlexaBar::PlexaBar (PlexaProcessorBase& processor, const juce::String& parameterID, const juce::String& labelText,
                    int blocks, bool count)
    : parameter (processor.getValueTreeState().getParameter (parameterID)), label (labelText)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    auto& sliderProperties = slider.getProperties();
    // Drawing hints kept on the slider: the block count and whether the value is a count of filled
    // blocks.
    sliderProperties.set ("style", "hp");
    sliderProperties.set ("blocks", blocks);
    sliderProperties.set ("count", count);
    slider.onValueChange = [this] { repaint(); };
    addAndMakeVisible (slider);
    attachment = attach (processor, parameter, slider);
}

PlexaBar::~PlexaBar() = default;

void PlexaBar::setActive (int active)
{
    auto& sliderProperties = slider.getProperties();
    // The default before any call is 0. An unchanged count skips both the write and the repaint.
    if ((int) sliderProperties.getWithDefault ("active", 0) == active)
        return;
    sliderProperties.set ("active", active);
    slider.repaint();
}

void PlexaBar::resized()
{
    // The top 18 px hold the text row. The bar, at most 22 px tall, is centred vertically in what
    // remains.
    const auto row = juce::jmin (getHeight(), 18);
    const auto barHeight = juce::jmin (getHeight() - row, 22);
    slider.setBounds (0, row + (getHeight() - row - barHeight) / 2, getWidth(), barHeight);
}

void PlexaBar::paint (juce::Graphics& g)
{
    const auto& colours = PlexaTheme::palette();
    const auto row = juce::jmin (getHeight(), 16);
    if (parameter != nullptr)
    {
        g.setColour (colours.text);
        g.setFont (PlexaTheme::bodyFont (12, true));
        g.drawText (valueText (*parameter), 0, 0, getWidth(), row, juce::Justification::centredRight, false);
    }
    g.setColour (colours.textDim);
    // At scale 1.5 the label body is 10.5 px tall, so its top sits 5.25 px above the middle of the
    // row.
    PixelFont::drawGlyphs (g, label, { 0, (float) row / 2 - 5.25f }, 1.5f);
}

//==============================================================================
ChoiceButtons::ChoiceButtons (PlexaProcessorBase& processor, const juce::String& parameterID,
                              const juce::StringArray& choiceNames, int numColumns, const juce::String& captionText)
    : parameter (processor.getValueTreeState().getParameter (parameterID)), columns (juce::jmax (1, numColumns)), caption (captionText)
{
    // Key i stands for choice index i. A click only asks the attachment for a change; toggle
    // states are set solely in the attachment's callback.
    for (int i = 0; i < choiceNames.size(); ++i)
    {
        auto button = std::make_unique<juce::TextButton> (choiceNames[i]);
        button->getProperties().set ("style", "chip");
        button->onClick = [this, i]
        {
            if (attachment != nullptr)
                attachment->setValueAsCompleteGesture ((float) i);
        };
        addAndMakeVisible (*button);
        buttons.push_back (std::move (button));
    }

    if (parameter != nullptr)
    {
        attachment = std::make_unique<juce::ParameterAttachment> (
            *parameter,
            [this] (float value)
            {
                // The value arrives as the choice index in float, and rounding picks the key. A
                // value with no matching key turns every key off.
                const auto chosen = juce::roundToInt (value);
                for (size_t i = 0; i < buttons.size(); ++i)
                    buttons[i]->setToggleState ((int) i == chosen, juce::dontSendNotification);
                repaint();
            },
            undoManagerOf (processor));
        // Sets the keys' initial toggle states from the parameter's current value.
        attachment->sendInitialUpdate();
    }
}

ChoiceButtons::~ChoiceButtons() = default;

void ChoiceButtons::resized()
{
    const int count = (int) buttons.size();
    // Rows are rounded up: 5 choices in 2 columns take 3 rows.
    const int rows = (count + columns - 1) / columns;
    const int innerWidth = juce::jmax (0, getWidth() - 17);
    const int innerHeight = juce::jmax (0, getHeight() - 18);
    // The caption strip above the keys is up to 28 px tall, and takes no space when the caption is
    // empty.
    const int captionHeight = caption.isNotEmpty() ? juce::jmin (innerHeight, 28) : 0;
    // Uses a 7 px margin and 5 px gaps. Width 117 with 2 columns gives an inner width of 100 and
    // keys (100 − 5) / 2 = 47 px wide.
    const int buttonWidth = (innerWidth - 5 * (columns - 1)) / columns;
    const int buttonHeight = (innerHeight - captionHeight - 5 * (rows - 1)) / juce::jmax (rows, 1);
    for (int i = 0; i < count; ++i)
        buttons[(size_t) i]->setBounds (7 + (i % columns) * (buttonWidth + 5),
                                        7 + captionHeight + (i / columns) * (buttonHeight + 5), buttonWidth, buttonHeight);
}

void ChoiceButtons::paint (juce::Graphics& g)
{
    const auto& colours = PlexaTheme::palette();
    PlexaTheme::drawPanel (g, getLocalBounds().toFloat(), 8, colours.key);
    // Without a caption or a parameter, only the panel is drawn.
    if (caption.isEmpty() || parameter == nullptr)
        return;

    const auto screenWidth = juce::jmax (0, getWidth() - 17);
    const auto screenHeight = juce::jmin (juce::jmax (0, getHeight() - 14), 22);
    PlexaTheme::drawScreen (g, juce::Rectangle<int> (7, 7, screenWidth, screenHeight).toFloat());
    g.setColour (colours.screenText);
    // The read-out is the caption followed by the current value text. drawFitted leaves the screen
    // empty if the text fits at no scale.
    PixelFont::drawFitted (g, caption + " " + parameter->getCurrentValueAsText(),
                           juce::Rectangle<int> (15, 9, juce::jmax (0, screenWidth - 16), juce::jmax (0, screenHeight - 4)).toFloat(),
                           juce::Justification::centredLeft, 1.5f);
}

//==============================================================================
ToggleChip::ToggleChip (PlexaProcessorBase& processor, const juce::String& parameterID, const juce::String& caption)
    : button (caption)
{
    button.getProperties().set ("style", "chip");
    addAndMakeVisible (button);
    auto* parameter = processor.getValueTreeState().getParameter (parameterID);
    // Without a parameter the chip is shown but onClick is never set, so clicks do nothing.
    if (parameter == nullptr)
        return;

    attachment = std::make_unique<juce::ParameterAttachment> (
        *parameter, [this] (float value) { button.setToggleState (value > 0.5f, juce::dontSendNotification); },
        undoManagerOf (processor));
    // Sends the opposite of the shown state. The chip's drawn state changes only when the
    // attachment callback reports the new value.
    button.onClick = [this] { attachment->setValueAsCompleteGesture (button.getToggleState() ? 0.0f : 1.0f); };
    attachment->sendInitialUpdate();
}

ToggleChip::~ToggleChip() = default;

void ToggleChip::resized()
{
    // The button fills the whole component.
    button.setBounds (getLocalBounds());
}
