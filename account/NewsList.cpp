#include "NewsList.h"
#include <cmath>
#include "browser/LibraryManager.h"
#include "core/WebPageOpener.h"
#include "framework/MySharedData.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"

namespace
{
    constexpr const char* newsPath = "marketing/get_news/";

    /** The body with its line breaks as spaces: JUCE's fitted text keeps to its line limit only
        for text without breaks, and a body from the network may hold any number of them. */
    juce::String asOneParagraph (const juce::String& body)
    {
        return body.replace ("\r\n", " ").replaceCharacters ("\r\n", "  ");
    }
}

//==============================================================================
NewsList::NewsItem::NewsItem (juce::ValueTree newsEntry)
    : item (newsEntry),
      sharedData (MySharedData::getInstance())
{
    addAndMakeVisible (picture);

    if (item.hasProperty ("news_image"))
        picture.setImageSource (item["news_image"].toString());

    // Shown by paint once the item's "action" is known to be set.
    addChildComponent (actionButton);
    actionButton.addListener (this);
}

NewsList::NewsItem::~NewsItem()
{
    actionButton.removeListener (this);
}

void NewsList::NewsItem::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto side = h - 16;

    picture.setBounds (8, 8, side, side);
    actionButton.setBounds (w - 110, h - 30, 100, 25);
}

void NewsList::NewsItem::paint (juce::Graphics& g)
{
    shiftColours();

    const auto w = getWidth();
    const auto h = getHeight();

    drawFramedBox (g, getLocalBounds().toFloat(), findOwnOrLookColour (*this, StyleSheet::panelColourId));

    g.setColour (findOwnOrLookColour (*this, StyleSheet::textColourId));
    const auto textX = h + 8;
    const auto textW = w - (h + 8) - 16;

    g.setFont (15.0f);
    g.drawText (item["headline"].toString(), textX, 4, textW, h / 3 - 4, juce::Justification::centredLeft, true);

    g.setFont (12.5f);
    g.drawFittedText (asOneParagraph (item["body"].toString()), textX, h / 3 + 4, textW, (2 * h) / 3 - 8,
                      juce::Justification::topLeft, 5, 0.0f);

    // Decided on every paint, so an entry whose "action" changes shows it at the next one.
    const auto action = item["action"].toString();

    if (action.isEmpty())
    {
        actionButton.setVisible (false);
    }
    else
    {
        actionButton.setButtonText (action);
        actionButton.setVisible (true);
    }
}

void NewsList::NewsItem::buttonClicked (juce::Button*)
{
    const auto link = item["action_url"].toString();

    // Only a web page is ever fetched: "file:" or other schemes ending in ".zip" are refused
    // by the opener below like any other link that is no web page.
    if (link.endsWith (".zip") && WebPageOpener::isWebPage (link))
    {
        if (auto* library = sharedData != nullptr ? sharedData->getLibraryManager() : nullptr)
            library->downloadFile (juce::URL (link));

        return;
    }

    WebPageOpener::openUrl (link);
}

//==============================================================================
NewsList::NewsList()
{
    adaptor.addChangeListener (this);
    adaptor.getResponse (getNewsRequest(), false);
}

NewsList::~NewsList()
{
    adaptor.removeChangeListener (this);
    removeAllChildren();
    items.clear();
}

juce::URL NewsList::getNewsRequest()
{
    return juce::URL (API_Adaptor::getServiceBaseUrl() + newsPath).withParameter ("OS", "Windows");
}

void NewsList::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (adaptor.responses.size() > 9)
        adaptor.removeExpiredResponses();

    const auto base = API_Adaptor::getServiceBaseUrl();

    if (base.isEmpty())
        return;

    const auto newsAddress = base + newsPath;
    const API_ResponseList replies (adaptor.responses);

    // The oldest reply for the news; it stays cached, so a later change message while it lasts
    // builds the same items again.
    for (const auto& reply : replies)
    {
        if (reply.url.toString (false) != newsAddress)
            continue;

        removeAllChildren();
        items.clear();

        for (const auto& entry : reply.response)
            addAndMakeVisible (items.add (new NewsItem (entry)));

        resized();
        return;
    }
}

void NewsList::resized()
{
    if (items.isEmpty())
        return;

    const auto w = getWidth();
    const auto pitch = (double) w / 2.5;
    const auto itemHeight = (int) std::floor (pitch - 2.0);

    for (int i = 0; i < items.size(); ++i)
        items[i]->setBounds (2, (int) std::floor (i * pitch + 2.0), w - 14, itemHeight);

    // The list grows to hold its items, so the window's viewport scrolls; it never shrinks.
    const auto needed = items.getLast()->getBottom() + 4;

    if (getHeight() < needed)
        setSize (w, needed);
}

void NewsList::paint (juce::Graphics& g)
{
    g.fillAll (findOwnOrLookColour (*this, StyleSheet::backgroundColourId));
}
