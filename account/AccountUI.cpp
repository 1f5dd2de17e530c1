/*
 * Builds the account window's pages once and switches between them through one layout routine.
 * Clicks in the section column, and changes reported by the login form and the profile page,
 * arrive as change messages, and the callback reruns the layout. The layout reads the user id
 * afresh each time and puts the page at the selected index into the viewport. The page array owns
 * the pages; the viewport only borrows them.
 */
#include "AccountUI.h"
#include "NewsList.h"
#include "UserProfileLayout.h"
#include "browser/SearchLayout.h"
#include "framework/MySharedData.h"

const juce::StringArray AccountUI::SectionSelector::sectionNames { "NEWS", "MY ACCOUNT", "LATEST PRESETS" };

AccountUI::AccountUI (InternalPlugin* processorToServe)
    : sharedData (MySharedData::getInstance()),
      processor (processorToServe)
{
    addAndMakeVisible (sectionSelector);
    addAndMakeVisible (loginForm);

    // The order of the adds must match PageIndex and sectionNames, since a clicked row's number is
    // used directly as the page index.
    pages.add (new NewsList());

    auto* profile = new UserProfileLayout();
    profile->addChangeListener (this);
    pages.add (profile);

    pages.add (new SearchLayout (processor.get()));

    addAndMakeVisible (pageViewport);
    pageViewport.setScrollBarsShown (true, false, true, false);

    sectionSelector.addChangeListener (this);
    loginForm.addChangeListener (this);

    // Must come after the pages are added: it triggers resized(), which sees 400 x 300, changes it
    // to 640 x 422 and lays out the first page.
    setSize (400, 300);
}

AccountUI::~AccountUI()
{
    sectionSelector.removeChangeListener (this);
    loginForm.removeChangeListener (this);

    if (auto* profile = dynamic_cast<UserProfileLayout*> (pages[profilePage]))
        profile->removeChangeListener (this);

    // The viewport shows a page it does not own: take it out before the pages go.
    pageViewport.setViewedComponent (nullptr, false);
}

void AccountUI::resized()
{
    if (getWidth() != windowWidth || getHeight() != windowHeight)
    {
        setSize (windowWidth, windowHeight); // runs the layout again at the fixed size
        return;
    }

    const auto w = getWidth(), h = getHeight();
    const auto loggedOut = sharedData->getUserId() == -1;

    loginForm.setVisible (loggedOut);
    loginForm.setBounds (20, 140, 200, h - 100);

    sectionSelector.setVisible (! loggedOut);
    sectionSelector.setBounds (20, 50, 200, h - 70);

    // An index past the last page leaves the previous page in the viewport, while no row is
    // highlighted.
    if (! loggedOut && juce::isPositiveAndBelow (sectionSelector.selectedIndex, pages.size()))
    {
        auto* page = pages[sectionSelector.selectedIndex];

        if (pageViewport.getViewedComponent() != page)
            pageViewport.setViewedComponent (page, false);

        // At 640 x 422 the page gets 380 x 382 and the viewport 380 x 372, so the page starts 10
        // pixels taller than its view.
        page->setBounds (0, 0, w - 260, h - 40);
        page->setVisible (true);
        pageViewport.setBounds (250, 40, w - 260, h - 50);
    }

    pageViewport.setVisible (! loggedOut);
}

void AccountUI::paint (juce::Graphics& g)
{
    g.fillAll (findColour (10000));
}

void AccountUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Called directly because a login or a section click leaves the size unchanged, so JUCE would
    // not run the layout itself.
    resized();
    repaint();
    sectionSelector.repaint();
}

//==============================================================================
void AccountUI::SectionSelector::mouseDown (const juce::MouseEvent& e)
{
    const auto rowHeight = getHeight() / 3;

    if (rowHeight <= 0)
        return;

    // At the laid-out height of 352 a row is 117 pixels: y = 120 gives row 1, and y = 351 gives 3,
    // which has no page.
    selectedIndex = juce::roundToInt (e.position.y) / rowHeight;

    repaint();
    sendChangeMessage();
    repaint();
}

void AccountUI::SectionSelector::paint (juce::Graphics& g)
{
    g.setFont (juce::Font (17.0f, juce::Font::plain));

    const auto rowHeight = (float) (getHeight() / 3);
    const auto w = (float) getWidth();

    for (int i = 0; i < sectionNames.size(); ++i)
    {
        const auto y = (float) i * rowHeight;
        auto labelColour = findColour (10006);

        if (i == selectedIndex)
        {
            g.setColour (findColour (10020).withAlpha ((juce::uint8) 0x80));
            g.fillRect (juce::Rectangle<float> (4.0f, y, w, rowHeight));
            g.setColour (findColour (10005));
            g.drawLine (4.0f, y, 4.0f, y + rowHeight, 10.0f);
            labelColour = findColour (10005);
        }

        g.setColour (labelColour);
        g.drawText (sectionNames[i], juce::Rectangle<float> (24.0f, y, w, rowHeight),
                    juce::Justification::centredLeft, true);
    }
}
