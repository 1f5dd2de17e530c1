#include "DisplayWindow.h"
#include "MonitorAreas.h"
#include "StyleSheet.h"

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
    : message (text),
      animator (std::make_unique<juce::ComponentAnimator>())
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
    return animator->isAnimating (const_cast<DisplayWindow*> (this));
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

    if (! isFading())
        delete this;
}

void DisplayWindow::moveOntoDesktop()
{
    // Without a display there is no desktop: the message has nowhere to go.
    if (! MonitorAreas::foundRealDisplay())
    {
        delete this;
        return;
    }

    const auto screenBounds = getScreenBounds();

    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);

    setBounds (screenBounds);
    addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses, nullptr);

    // Half the size around the same centre; it starts slowly and ends fast.
    const auto w = screenBounds.getWidth(), h = screenBounds.getHeight();
    const juce::Rectangle<int> shrunk (screenBounds.getX() + w / 4, screenBounds.getY() + h / 4, w / 2, h / 2);

    animator->animateComponent (this, shrunk, 0.0f, fadeMs, false, 0.1, 1.0);
}

//==============================================================================
void DisplayWindow::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    // The background darkens to black within 15 ticks while the hue of everything drifts.
    const auto k = 1.0f - fadeTicks / 15.0f;
    const auto d = 0.2f * k;

    const auto panel = findColour (StyleSheet::buttonColourId).withRotatedHue (d);
    const auto centre = panel.withMultipliedBrightness (juce::jmax (0.0f, 0.8f * k));
    const auto edge = panel.withMultipliedBrightness (juce::jmax (0.0f, 0.5f * k));

    juce::ColourGradient gradient (centre, (float) (w / 3), (float) (h / 3), edge, (float) w, (float) h, true);
    g.setGradientFill (gradient);
    g.fillAll();

    const auto outline = findColour (StyleSheet::foregroundColourId).withRotatedHue (d);
    gradient.setColour (0, outline);
    gradient.setColour (1, outline.withMultipliedBrightness (1.6f));
    g.setGradientFill (gradient);
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h), 1.0f);

    g.setColour (findColour (StyleSheet::textColourId).withRotatedHue (d));
    g.setFont (juce::Font ((float) h * 0.5f, juce::Font::bold));
    g.drawFittedText (message, 0, 0, w, h, juce::Justification::centred, 1, 0.1f);
}
