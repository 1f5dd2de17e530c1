/*
 * Shows one of two stored texts, a component's tooltip or a slider's name and value, in a small
 * box that takes neither clicks nor keyboard focus. Taking a tip only swaps the text and repaints,
 * while showing a value also places, sizes and fades the popup. The flag paintsValue, set by
 * whichever text came last, tells paint which one to draw.
 */
#include "HintPopup.h"
#include "MonitorAreas.h"
#include "StyleSheet.h"

const juce::StringArray HintPopup::nameWordsRemoved { "knob", "slider", "tweak", "loop", "Loop",
                                                      "turntable", "Turntable", "I ", "II" };

HintPopup::HintPopup()
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
}

HintPopup::~HintPopup() = default;

bool HintPopup::isInForeground() const
{
    return juce::Process::isForegroundProcess();
}

bool HintPopup::isFading() const
{
    return animator.isAnimating (const_cast<HintPopup*> (this));
}

//==============================================================================
void HintPopup::showTipFor (juce::Component* component)
{
    if (component != nullptr && isInForeground())
    {
        if (auto* client = dynamic_cast<juce::TooltipClient*> (component))
        {
            const auto tip = client->getTooltip();

            if (tip.isNotEmpty())
            {
                tipText = tip;
                paintsValue = false;
            }
        }
    }

    repaint();
}

void HintPopup::showValueOf (juce::Slider* slider)
{
    if (! showsValues || slider == nullptr)
        return;

    // A slider named "Cutoff knob" at 0.5 gives "Cutoff knob: 0.50", which the loop below cuts to
    // "Cutoff : 0.50"; the space before the removed word stays.
    auto text = slider->getName() + ": " + juce::String (slider->getValue(), 2);

    for (const auto& word : nameWordsRemoved)
        text = text.replace (word, juce::String());

    valueText = text;
    paintsValue = true;

    // A fade that ended left the popup transparent: this value starts fully visible again.
    setAlpha (1.0f);
    // While a fade runs, the animator's snapshot stands in for the popup, which is hidden; a value
    // arriving then has to bring it back.
    setVisible (true);

    const auto sliderOnScreen = slider->getScreenBounds();
    placeAtScreenPosition ({ sliderOnScreen.getX(), sliderOnScreen.getBottom() + gapBelowSlider });
    setSize (15 * valueText.length() + 20, 50);
    repaint();

    // The snapshot needs somewhere to be shown: a parent, or the desktop.
    if (getParentComponent() == nullptr && ! isOnDesktop())
        return;

    // Read after placing and sizing, since the target derives from the final bounds: 13 characters
    // make 215 by 50, which shrinks to 107 by 25, moved in by 53 and 12.
    const auto w = getWidth(), h = getHeight();
    animator.animateComponent (this, { getX() + w / 4, getY() + h / 4, w / 2, h / 2 }, 0.0f, fadeMs, true, 1.0, 1.0);
}

void HintPopup::placeAtScreenPosition (juce::Point<int> screenPosition)
{
    if (auto* parent = getParentComponent())
    {
        // A null source component means that the point is in screen coordinates.
        setTopLeftPosition (parent->getLocalPoint (nullptr, screenPosition));
        return;
    }

    setTopLeftPosition (screenPosition);

    // On the desktop its position is a screen position; without a display there is no desktop.
    if (! isOnDesktop() && MonitorAreas::foundRealDisplay())
        addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses, nullptr);
}

//==============================================================================
void HintPopup::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::backgroundColourId));
    g.setColour (findColour (StyleSheet::textColourId));
    g.drawMultiLineText (paintsValue ? valueText : tipText, 10, 20, getWidth() - 20, juce::Justification::left, 0.0f);
}
