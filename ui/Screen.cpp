#include "Screen.h"
#include "MonitorAreas.h"

Screen::Screen (juce::Component* contentToOwn, std::function<void (juce::Component*)> onCloseCallback)
    : content (contentToOwn),
      onClose (std::move (onCloseCallback))
{
    if (content == nullptr)
        return;

    addAndMakeVisible (content);
    content->addComponentListener (this);

    content->toFront (true);
    content->setAlwaysOnTop (true);
    content->setVisible (true);

    if (content->getWidth() == 0)
        content->setSize (300, 450);

    centreContent();
    content->setRepaintsOnMouseActivity (true);

    setVisible (true);
    setOpaque (false);
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (true, true);
    setBounds (MonitorAreas::getPrimaryUserArea());

    if (! MonitorAreas::foundRealDisplay())
    {
        // A host scanning plug-ins without a display: nothing can be shown, so the chain goes
        // away again, once whoever is building it has let go.
        juce::MessageManager::callAsync ([safeThis = SafePointer<Screen> (this)]
        {
            delete safeThis.getComponent();
        });
        return;
    }

    addToDesktop (juce::ComponentPeer::windowIsTemporary, nullptr);
    toFront (false);

    centreContent();
    repaint();
}

Screen::~Screen()
{
    if (onClose != nullptr)
        onClose (content);

    // Forgotten before it is deleted, so the notifications its deletion sends find no content.
    // One taken out of a Screen that was not showing, which hears of it only here, is not ours.
    if (auto* c = std::exchange (content, nullptr))
    {
        c->removeComponentListener (this);

        if (c->getParentComponent() == this)
            delete c;
    }
}

void Screen::centreContent()
{
    if (content != nullptr)
        content->setCentrePosition (getLocalBounds().getCentre());
}

//==============================================================================
void Screen::mouseDown (const juce::MouseEvent&)
{
    // Only presses on the backdrop arrive here; the content takes its own.
    delete this;
}

void Screen::childrenChanged()
{
    if (content == nullptr || content->getParentComponent() == this)
        return;

    // Taken out (torn off onto the desktop): it lives on without this Screen.
    content->removeComponentListener (this);
    content = nullptr;
    delete this;
}

void Screen::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (backdropAlpha));
}

void Screen::resized()
{
    centreContent();
    repaint();
}

//==============================================================================
void Screen::componentVisibilityChanged (juce::Component& c)
{
    if (&c == content)
        delete this;
}

void Screen::componentBeingDeleted (juce::Component& c)
{
    if (&c != content)
        return;

    content->removeComponentListener (this);
    content = nullptr;
    delete this;
}
