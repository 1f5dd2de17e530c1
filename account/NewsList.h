#pragma once

#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/ColorShiftingComponent.h"
#include "ui/ImageBox.h"
#include "web/API_Adaptor.h"

class MySharedData;

/**
    The "NEWS" page of the account window: the maker's news, one item per entry of the service's
    reply, each with a picture, a headline, a body and an optional button.

    The list asks once, when it is built. A button's ".zip" link is downloaded into the content
    library and installed; any other link is opened in the browser when it is a web page.

    Message thread only.
*/
class NewsList : public ColorShiftingComponent,
                 public juce::ChangeListener
{
public:
    class NewsItem : public ColorShiftingComponent,
                     public juce::Button::Listener
    {
    public:
        explicit NewsItem (juce::ValueTree newsEntry);
        ~NewsItem() override;

        void resized() override;
        void paint (juce::Graphics&) override;
        void buttonClicked (juce::Button*) override;

        juce::ValueTree item;
        ImageBox picture;
        juce::TextButton actionButton;
        std::shared_ptr<MySharedData> sharedData;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewsItem)
    };

    NewsList();
    ~NewsList() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void resized() override;
    void paint (juce::Graphics&) override;

    /** The service's news request: "marketing/get_news/" for the platform the service knows. */
    static juce::URL getNewsRequest();

    API_Adaptor adaptor;
    juce::OwnedArray<NewsItem> items;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewsList)
};
