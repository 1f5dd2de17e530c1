#include "SettingsWindow.h"
#include "MonitorAreas.h"
#include "PaintHelpers.h"
#include "Screen.h"
#include "StyleSheet.h"
#include "WindowStacking.h"
#include "framework/MySharedData.h"
#include "framework/ProcessorWindowList.h"

juce::Array<SettingsWindow*> SettingsWindow::detachedWindows;

SettingsWindow::SettingsWindow (const juce::String& titleText, juce::Component* contentToOwn,
                                const juce::AudioProcessor* ownerProcessor)
    : sharedData (MySharedData::getInstance()),
      title (titleText),
      content (contentToOwn),
      owner (ownerProcessor)
{
    if (content != nullptr)
    {
        addAndMakeVisible (*content);
        content->addComponentListener (this);
    }

    addAndMakeVisible (closeButton);
    closeButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    closeButton.onClick = [this] { delete this; };

    addAndMakeVisible (desktopButton);

    if (auto* look = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        desktopButton.setImages (&look->desktopIcon);

    desktopButton.onClick = [this] { detachToDesktop(); };

    if (content != nullptr)
        setSize (content->getWidth() + 20, content->getHeight() + 40);

    setOpaque (false);
}

SettingsWindow::~SettingsWindow()
{
    detachedWindows.removeFirstMatchingValue (this);

    if (content != nullptr)
        content->removeComponentListener (this);

    content.reset();
    sharedData.reset();
}

juce::Component::SafePointer<SettingsWindow> SettingsWindow::openFor (const juce::AudioProcessor& ownerProcessor,
                                                                      const juce::String& titleText,
                                                                      juce::Component* contentToOwn)
{
    return openFor (&ownerProcessor, titleText, contentToOwn);
}

juce::Component::SafePointer<SettingsWindow> SettingsWindow::openFor (const juce::AudioProcessor* ownerProcessor,
                                                                      const juce::String& titleText,
                                                                      juce::Component* contentToOwn)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* window = new SettingsWindow (titleText, contentToOwn, ownerProcessor);
    SafePointer<SettingsWindow> safeWindow (window);
    auto* screen = new Screen (window);

    // The Screen is registered: deleting it deletes the panel inside it. A panel that has left
    // its Screen by then is deleted by deleteClosedWindows. Without an owner the Screen goes
    // when its panel closes, or at shutdown (it is DeletedAtShutdown).
    if (ownerProcessor != nullptr)
        openPluginWindows().add (*screen, *ownerProcessor);

    return safeWindow;
}

//==============================================================================
void SettingsWindow::detachToDesktop()
{
    auto* parent = getParentComponent();

    // Without a display there is no desktop to go onto.
    if (isOnDesktop() || parent == nullptr || ! MonitorAreas::foundRealDisplay())
        return;

    const auto screenBounds = getScreenBounds();

    // The Screen sees its content go and deletes itself, without deleting this panel.
    parent->removeChildComponent (this);

    setBounds (screenBounds);
    addToDesktop (juce::ComponentPeer::windowIsTemporary, nullptr);
    detachedWindows.add (this);

    // Where its Screen was: still in front, and still holding the keyboard.
    WindowStacking::bringToFront (*this, true);

    // The "Desktop" button has nothing left to do.
    resized();
}

void SettingsWindow::deleteClosedWindows (const juce::AudioProcessor& ownerProcessor)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // A panel left on the screen would point into a processor that no longer exists, and one
    // taken off the screen could never be reached again: both would be leaks, so they are deleted.
    for (int i = detachedWindows.size(); --i >= 0;)
        if (auto* w = detachedWindows[i]; w != nullptr && w->owner == &ownerProcessor)
            delete w;
}

//==============================================================================
void SettingsWindow::mouseDown (const juce::MouseEvent& e)
{
    if (e.y >= titleHeight || e.originalComponent != this)
        return;

    detachToDesktop();
    dragger.startDraggingComponent (this, e);
}

void SettingsWindow::mouseDrag (const juce::MouseEvent& e)
{
    if (isOnDesktop())
        dragger.dragComponent (this, e, nullptr);
}

void SettingsWindow::paint (juce::Graphics& g)
{
    const auto w = getWidth();

    drawFramedBox (g, getLocalBounds().toFloat(), findColour (StyleSheet::panelColourId));

    g.setColour (findColour (StyleSheet::buttonColourId).withAlpha ((juce::uint8) 153));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) titleHeight, 4.0f);

    g.setColour (findColour (StyleSheet::accentColourId));
    g.setFont (juce::Font (20.0f));
    g.drawText (title, 0, 0, w, titleHeight, juce::Justification::centred, true);
}

void SettingsWindow::resized()
{
    const auto w = getWidth(), h = getHeight();

    if (content != nullptr)
        content->setBounds (10, titleHeight, w - 20, h - 40);

    closeButton.setBounds (w - 25, 5, 20, 20);

    // A floating panel cannot go back into a Screen.
    desktopButton.setVisible (! isOnDesktop());
    desktopButton.setBounds (closeButton.getX() - 22, 5, 20, 20);
}

void SettingsWindow::childBoundsChanged (juce::Component* child)
{
    if (child == nullptr || child != content.get())
        return;

    juce::Rectangle<int> area;

    if (isOnDesktop())
        area = MonitorAreas::getPrimaryUserArea();
    else if (auto* parent = getParentComponent())
        area = parent->getLocalBounds();
    else
        area = getBounds();

    setBounds (area.withSizeKeepingCentre (content->getWidth() + 20, content->getHeight() + 40));
}

void SettingsWindow::componentVisibilityChanged (juce::Component& c)
{
    // A content closes its panel by hiding itself.
    if (&c == content.get() && ! content->isVisible())
        delete this;
}

void SettingsWindow::componentBeingDeleted (juce::Component& c)
{
    // Contents that are deleted at the library's shutdown can go before their panel does; the
    // panel must not delete them a second time.
    if (&c == content.get())
        content.release();
}
