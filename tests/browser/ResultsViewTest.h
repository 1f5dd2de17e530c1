#pragma once

#include <memory>
#include "LibraryTest.h"
#include "browser/CellComponent.h"
#include "browser/PurchaseConfirmation.h"
#include "browser/ValueTreeTable.h"
#include "framework/MySharedData.h"
#include "support/EditorFixture.h"
#include "support/MessagePump.h"
#include "support/MessageWindows.h"
#include "support/MouseEvents.h"
#include "support/Rendering.h"
#include "support/TestProcessor.h"
#include "support/WebViewTest.h"
#include "support/XErrors.h"
#include "ui/AP_Layout.h"
#include "ui/MonitorAreas.h"
#include "ui/StyleSheet.h"
#include "web/API_Adaptor.h"

namespace tw::test
{
    inline constexpr const char* ordinaryUser = "ada@example.test";
    inline constexpr const char* inHouseUser = "admin@thornwell-software.invalid";

    /** A row of the results tree with the given properties, in order. */
    inline juce::ValueTree makeRow (std::initializer_list<std::pair<const char*, juce::var>> properties,
                                    const juce::Identifier& type = "preset")
    {
        juce::ValueTree row (type);

        for (const auto& [name, value] : properties)
            row.setProperty (name, value, nullptr);

        return row;
    }

    /** The open purchase question, if any. */
    inline juce::AlertWindow* findConfirmation()
    {
        for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
                if (alert->getName() == PurchaseConfirmation::title)
                    return alert;

        return nullptr;
    }

    /** A processor named "Compressor" that records the library files the browser asks it to open. */
    class OpeningProcessor : public TestProcessor
    {
    public:
        OpeningProcessor() : TestProcessor ("Compressor") {}

        void loadLibraryFile (juce::String path) override     { opened.add (path); }

        juce::StringArray opened;
    };

    /** A field of a recorded request, from its address or its form body. */
    inline juce::String valueSent (const juce::var& request, const juce::String& name)
    {
        for (const auto* part : { "query", "fields" })
            if (auto* pairs = request[part].getArray())
                for (const auto& pair : *pairs)
                    if (pair[0].toString() == name)
                        return pair[1].toString();

        return "(not sent)";
    }

    /** The texts of the window's labels (the question is one of them). */
    inline juce::String textsOf (juce::Component& window)
    {
        juce::StringArray texts;

        for (auto* child : window.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                texts.add (label->getText());

        return texts.joinIntoString ("\n");
    }

    /**
        The results views over the web double: a table of 400 x 300 over a "Results" tree on a
        display of its own, the user record shared with the web client, the X errors counted.
    */
    class ResultsViewTest : public SharedRecordViewTest
    {
    protected:
        void SetUp() override
        {
            SharedRecordViewTest::SetUp();

            if (HasFatalFailure())
                return;

            xErrorsBefore = XErrors::count();
            table = std::make_unique<ValueTreeTable> (results);
            table->setBounds (0, 0, 400, 300);
        }

        void TearDown() override
        {
            juce::PopupMenu::dismissAllActiveMenus();
            table.reset();
            pumpFor (20);
            EXPECT_EQ (XErrors::count(), xErrorsBefore) << XErrors::describeLast();
            SharedRecordViewTest::TearDown();
        }

        /** Logs a user in (the store's purchases need the account's id). */
        void logIn (const juce::String& email)
        {
            shared->userData.setProperty ("email", email, nullptr)
                            .setProperty ("id", 12, nullptr);
        }

        /** A cell of the table for row in column, as the table builds it. */
        std::unique_ptr<CellComponent> makeCell (const juce::ValueTree& row, const juce::String& column,
                                                 int width = 160, int height = 22)
        {
            auto cell = std::make_unique<CellComponent> (*table, row, column);
            cell->setBounds (0, 0, width, height);
            return cell;
        }

        /** Takes the shared content library once it has settled and its own start-up request
            (the pack list) has been answered, then clears the double's log and the current
            search: the tests count their own requests. */
        void settleLibrary()
        {
            library = shared->getLibraryManager();
            ASSERT_NE (library, nullptr);
            ASSERT_TRUE (waitUntilSettled (*library));
            ASSERT_TRUE (service->waitForRequests (1, 10000, "presets/list_packs/", true));
            ASSERT_TRUE (pumpUntil ([this] { return ! library->adaptor.isThreadRunning(); }));
            ASSERT_TRUE (service->reset());
            library->adaptor.currentSearch = {};
        }

        LibraryManager* library = nullptr;
        MonitorAreas::ScopedDisplays displays { MonitorAreas::ScopedDisplays::single ({ 0, 0, 1920, 1080 }) };
        juce::ValueTree results { "Results" };
        std::unique_ptr<ValueTreeTable> table;
        int xErrorsBefore = 0;
    };

    /**
        The windows the top bar opens (its buttons and its main menu): the settled content
        library, and a top bar on the desktop over a processor that records what it is asked to
        open. Afterwards no window is left.
    */
    class TopBarWindowTest : public ResultsViewTest
    {
    protected:
        void SetUp() override
        {
            ResultsViewTest::SetUp();

            if (HasFatalFailure())
                return;

            settleLibrary();

            if (HasFatalFailure())
                return;

            windowsBefore = juce::Desktop::getInstance().getNumComponents();
            processor = std::make_unique<OpeningProcessor>();
            topBar = std::make_unique<AP_Layout> (new TestPanel(), processor.get());
            topBar->addToDesktop (0);
            topBar->setVisible (true);
        }

        void TearDown() override
        {
            topBar.reset();
            processor.reset();
            pumpFor (20);
            // A message (a refusal the store gave) fades and goes on its own: only the windows
            // the browser opened must not stay.
            tw::test::dismissMessageWindows();
            EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore) << "a window stayed";
            library = nullptr;
            ResultsViewTest::TearDown();
        }

        /** The content of the processor's window of this title once it is up, or nullptr. */
        template <typename Content>
        Content* waitForWindowContent (const juce::String& title)
        {
            Content* content = nullptr;

            pumpUntil ([&]
            {
                if (auto* window = EditorTest::findWindow (title, *processor))
                    content = dynamic_cast<Content*> (window->getContent());

                return content != nullptr;
            });

            return content;
        }

        std::unique_ptr<OpeningProcessor> processor;
        std::unique_ptr<AP_Layout> topBar;
        int windowsBefore = 0;
    };
}
