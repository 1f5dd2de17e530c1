#include "Screen.h"
#include "MonitorAreas.h"
#include "StyleSheet.h"
#include "WindowStacking.h"

namespace
{
    // -1: ask JUCE; 0 or 1: a test's answer.
    int backdropAnswerForTesting = -1;
}

bool Screen::canShowBackdrop()
{
    if (backdropAnswerForTesting >= 0)
        return backdropAnswerForTesting != 0;

    return juce::Desktop::canUseSemiTransparentWindows();
}

void Screen::setBackdropAvailableForTesting (std::optional<bool> answer)
{
    backdropAnswerForTesting = answer.has_value() ? (*answer ? 1 : 0) : -1;
}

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

    backdrop = canShowBackdrop();

    setVisible (true);
    setOpaque (! backdrop);
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (true, true);

    // Without a backdrop the content sits where it would sit in one, in a window of its size.
    const auto area = MonitorAreas::getPrimaryUserArea();
    setBounds (backdrop ? area : content->getBounds().withCentre (area.getCentre()));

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

    // In front of the window it was opened from, with the keyboard for the panel's fields.
    WindowStacking::bringToFront (*this, true);

    if (! backdrop)
    {
        juce::Desktop::getInstance().addGlobalMouseListener (this);
        listensToEveryWindow = true;
    }

    centreContent();
    repaint();
}

Screen::~Screen()
{
    if (listensToEveryWindow)
        juce::Desktop::getInstance().removeGlobalMouseListener (this);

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
void Screen::mouseDown (const juce::MouseEvent& e)
{
    if (! listensToEveryWindow)
    {
        // Only presses on the backdrop arrive here; the content takes its own.
        delete this;
        return;
    }

    // Every press in the process's windows comes here: those inside the content are its own,
    // and so are those in a question the content is asking (a modal window in front of it).
    if (e.eventComponent == nullptr || e.eventComponent == this || isParentOf (e.eventComponent))
        return;

    if (auto* modal = juce::Component::getCurrentlyModalComponent();
        modal != nullptr && (modal == e.eventComponent || modal->isParentOf (e.eventComponent)))
        return;

    // Later, once the press has been delivered everywhere it goes.
    juce::MessageManager::callAsync ([safeThis = SafePointer<Screen> (this)]
    {
        delete safeThis.getComponent();
    });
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

void Screen::childBoundsChanged (juce::Component* child)
{
    // Without a backdrop the window is the content's: it follows its size, staying centred.
    if (! backdrop && child != nullptr && child == content)
        setBounds (getBounds().withSizeKeepingCentre (content->getWidth(), content->getHeight()));
}

void Screen::paint (juce::Graphics& g)
{
    // Without a backdrop only what the content leaves uncovered shows: its corners, in the
    // panels' own colour.
    g.fillAll (backdrop ? juce::Colours::black.withAlpha (backdropAlpha) : findColour (StyleSheet::panelColourId));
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
