#pragma once

#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>
#include "LoginLayout.h"
#include "framework/InternalPlugin.h"
#include "ui/ColorShiftingComponent.h"

class MySharedData;

/**
    The account window's content for one processor, always 640 x 422.

    Logged out it shows the login form only; logged in, a column of sections on the left ("NEWS",
    "MY ACCOUNT", "LATEST PRESETS") and the chosen page on the right in a scrolling viewport.
    Which face it shows is read from the user record at every layout, and the form's login, the
    profile page's logout and a section click all re-run the layout through change messages.

    The three pages are built once per window and keep their contents while others are shown.

    Message thread only.
*/
class AccountUI : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public juce::DeletedAtShutdown
{
public:
    class SectionSelector : public juce::Component,
                            public juce::ChangeBroadcaster
    {
    public:
        SectionSelector() = default;

        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        /** The chosen row; a click below the last row gives an index that matches no page. */
        int selectedIndex = 0;

        static const juce::StringArray sectionNames;
    };

    explicit AccountUI (InternalPlugin* processorToServe);
    ~AccountUI() override;

    void resized() override;
    void paint (juce::Graphics&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    enum PageIndex { newsPage = 0, profilePage = 1, searchPage = 2 };

    static constexpr int windowWidth = 640, windowHeight = 422;

    juce::OwnedArray<juce::Component> pages;
    juce::Viewport pageViewport;
    SectionSelector sectionSelector;
    LoginLayout loginForm;
    std::shared_ptr<MySharedData> sharedData;
    const juce::WeakReference<InternalPlugin> processor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccountUI)
};
