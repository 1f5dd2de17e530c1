#include "DisplayWindow.h"
#include "MonitorAreas.h"
#include "StyleSheet.h"
#include "WindowStacking.h"

namespace
{
    void showOnMessageThread (const juce::String& message)
    {
        JUCE_ASSERT_MESSAGE_THREAD

        if (MonitorAreas::foundRealDisplay())
            new DisplayWindow (message);
        else
            juce::Logger::writeToLog ("Message (no display): " + message);
    }
}

DisplayWindow::DisplayWindow (const juce::String& text)
    : message (text)
{
    // Made where its timer, paint and deletion will run.
    JUCE_ASSERT_MESSAGE_THREAD

    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);

    toFront (true);
    setAlwaysOnTop (true);

    // Characters, not bytes: a message in any script gets the same width per letter.
    const auto width = 15 * message.length() + 80;
    setBounds (MonitorAreas::getPrimaryUserArea().withSizeKeepingCentre (width, 60));

    setVisible (true);
    startTimer (tickMs);
}

DisplayWindow::~DisplayWindow() = default;

void DisplayWindow::showMessage (const juce::String& text)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm != nullptr && mm->isThisTheMessageThread())
    {
        showOnMessageThread (text);
        return;
    }

    // Never waiting for the message thread: a thread that the message thread is itself waiting
    // for (a host's, a plain std::thread) would wait for ever.
    if (mm == nullptr || ! juce::MessageManager::callAsync ([text] { showOnMessageThread (text); }))
        juce::Logger::writeToLog ("Message (no message thread): " + text);
}

bool DisplayWindow::isFading() const
{
    return isOnDesktop() && fadeTicks < (float) fadeTickCount;
}

//==============================================================================
void DisplayWindow::timerCallback()
{
    if (! isOnDesktop())
    {
        moveOntoDesktop();
        return;
    }

    fadeTicks += 1.0f;

    if (fadeTicks > (float) fadeTickCount)
        goAway();
    else
        stepFade();
}

void DisplayWindow::moveOntoDesktop()
{
    // Without a display there is no desktop: the message has nowhere to go.
    if (! MonitorAreas::foundRealDisplay())
    {
        delete this;
        return;
    }

    fullBounds = getScreenBounds();

    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);

    setBounds (fullBounds);
    addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses, nullptr);

    // In front of whatever window the message is about, always-on-top ones included; it takes
    // no keys, so the keyboard focus stays where the user is typing.
    WindowStacking::bringToFront (*this, false);
}

void DisplayWindow::stepFade()
{
    // Half the size around the same centre; it starts slowly and ends fast.
    const auto progress = juce::jlimit (0.0f, 1.0f, fadeTicks / (float) fadeTickCount);
    const auto distance = progress * (0.2f + 0.8f * progress);

    const auto w = (float) fullBounds.getWidth(), h = (float) fullBounds.getHeight();
    const auto centre = fullBounds.getCentre().toFloat();
    const auto newWidth = w * (1.0f - 0.5f * distance), newHeight = h * (1.0f - 0.5f * distance);
    const auto shrunk = progress >= 1.0f ? juce::Rectangle<int> (fullBounds.getX() + fullBounds.getWidth() / 4,
                                                                  fullBounds.getY() + fullBounds.getHeight() / 4,
                                                                  fullBounds.getWidth() / 2, fullBounds.getHeight() / 2)
                                         : juce::Rectangle<float> (newWidth, newHeight).withCentre (centre).toNearestInt();

    const auto before = getScreenBounds();

    // Where the desktop composites see-through windows the window itself fades too.
    setAlpha (1.0f - progress);
    setBounds (shrunk);
    repaint();

    WindowStacking::repaintWindowsBeneath (*this, before);
}

void DisplayWindow::goAway()
{
    const auto covered = getScreenBounds();

    setVisible (false);
    removeFromDesktop();

    // The windows beneath paint what the message covered now, not when the pointer next
    // passes over them.
    WindowStacking::repaintWindowsBeneath (*this, covered);
    delete this;
}

//==============================================================================
void DisplayWindow::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    // The background darkens to black within 15 ticks while the hue of everything drifts; in
    // the second half of the fade the outline and the text darken into it.
    const auto k = 1.0f - fadeTicks / 15.0f;
    const auto d = 0.2f * k;
    const auto half = 0.5f * (float) fadeTickCount;
    const auto ink = juce::jlimit (0.0f, 1.0f, ((float) fadeTickCount - fadeTicks) / half);

    const auto panel = findColour (StyleSheet::buttonColourId).withRotatedHue (d);
    const auto centre = panel.withMultipliedBrightness (juce::jmax (0.0f, 0.8f * k));
    const auto edge = panel.withMultipliedBrightness (juce::jmax (0.0f, 0.5f * k));

    juce::ColourGradient gradient (centre, (float) (w / 3), (float) (h / 3), edge, (float) w, (float) h, true);
    g.setGradientFill (gradient);
    g.fillAll();

    const auto outline = findColour (StyleSheet::foregroundColourId).withRotatedHue (d).withMultipliedBrightness (ink);
    gradient.setColour (0, outline);
    gradient.setColour (1, outline.withMultipliedBrightness (1.6f));
    g.setGradientFill (gradient);
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h), 1.0f);

    g.setColour (findColour (StyleSheet::textColourId).withRotatedHue (d).withMultipliedBrightness (ink));
    g.setFont (juce::Font ((float) h * 0.5f, juce::Font::bold));
    g.drawFittedText (message, 0, 0, w, h, juce::Justification::centred, 1, 0.1f);
}
