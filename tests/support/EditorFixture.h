#pragma once

#include <memory>
#include <vector>
#include <gtest/gtest.h>
#include "framework/MySharedData.h"
#include "support/DefaultLook.h"
#include "support/FakePlayHead.h"
#include "support/MessagePump.h"
#include "support/TempDataRoots.h"
#include "support/TestProcessor.h"
#include "support/XErrors.h"
#include "ui/AP_Editor.h"
#include "ui/Screen.h"
#include "ui/SettingsWindow.h"
#include "ui/StyleSheet.h"

namespace tw::test
{
    /** A 600 x 500 panel with one control inside it, as a product's panel would have. */
    struct TestPanel : public juce::Component
    {
        TestPanel()
        {
            setName ("Panel");
            addAndMakeVisible (control);
            control.setBounds (100, 100, 80, 80);
            setSize (600, 500);
        }

        juce::Slider control { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
    };

    /** TestProcessor with the 600 x 500 panel as its view. */
    struct PanelProcessor : public TestProcessor
    {
        using TestProcessor::TestProcessor;

        juce::Component* createUI() override        { return new TestPanel(); }

        static std::unique_ptr<PanelProcessor> createTopLevel()
        {
            auto p = std::make_unique<PanelProcessor>();
            p->setTopLevelAndMarkLoaded();
            p->registerParameters();
            EXPECT_TRUE (p->waitUntilIdle());
            return p;
        }
    };

    /** An editor opened as a host opens it, and closed as a host closes it: the processor hears
        of it first (editorBeingDeleted), then the editor goes. */
    struct OpenEditor
    {
        explicit OpenEditor (juce::AudioProcessor& p)
            : processor (p), editor (dynamic_cast<AP_Editor*> (p.createEditorIfNeeded()))
        {
            EXPECT_NE (editor, nullptr);
        }

        ~OpenEditor()      { close(); }

        void close()
        {
            if (editor == nullptr)
                return;

            processor.editorBeingDeleted (editor);
            delete editor;
            editor = nullptr;
        }

        AP_Editor* operator->() const noexcept    { return editor; }
        AP_Editor& operator*() const noexcept     { return *editor; }

        juce::AudioProcessor& processor;
        AP_Editor* editor;
    };

    /** Fresh data folders, one shared services object for the test and the compressor's default
        scheme; afterwards the process-wide GUI scale is back at 1 and no window or X error was
        left behind. */
    class EditorTest : public TempDataRootsTest
    {
    protected:
        void SetUp() override
        {
            TempDataRootsTest::SetUp();
            shared = MySharedData::getInstance();
            look = &installDefaultLook();
            xErrorsBefore = XErrors::count();
            desktopWindowsBefore = juce::Desktop::getInstance().getNumComponents();
        }

        void TearDown() override
        {
            juce::PopupMenu::dismissAllActiveMenus();
            juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
            shared->debug = false;
            pumpFor (20);
            EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopWindowsBefore) << "a window stayed";
            EXPECT_EQ (XErrors::count(), xErrorsBefore) << XErrors::describeLast();
            shared.reset();
            TempDataRootsTest::TearDown();
        }

    public:
        // Other fixtures find and click windows the same way.

        /** The titled panel of processor p sitting in its Screen on the desktop, or nullptr. */
        static SettingsWindow* findWindow (const juce::String& title, const juce::AudioProcessor& p)
        {
            auto& desktop = juce::Desktop::getInstance();

            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* screen = dynamic_cast<Screen*> (desktop.getComponent (i)))
                    if (auto* window = dynamic_cast<SettingsWindow*> (screen->getContent()))
                        if (window->getTitle() == title && window->getOwner() == &p)
                            return window;

            return nullptr;
        }

        /** A mouse event at a point of c, through the peer of its top-level window. */
        static void sendMouse (juce::Component& c, juce::Point<int> local, bool buttonDown)
        {
            auto* peer = c.getPeer();
            ASSERT_NE (peer, nullptr);
            juce::Desktop::setMousePosition (c.localPointToGlobal (local));
            const auto inPeer = peer->getComponent().getLocalPoint (&c, local).toFloat();
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer,
                                    buttonDown ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(),
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
        }

    protected:
        /** Logs in a user by e-mail (an empty address logs out). */
        void setUserEmail (const juce::String& email)
        {
            if (email.isEmpty())
                shared->userData.removeProperty ("email", nullptr);
            else
                shared->userData.setProperty ("email", email, nullptr);
        }

        static constexpr const char* adminEmail = "admin@thornwell-software.invalid";

        std::shared_ptr<MySharedData> shared;
        StyleSheet* look = nullptr;
        int xErrorsBefore = 0, desktopWindowsBefore = 0;
    };

    /** EditorTest with a prepared top-level processor (two 0..1 parameters) whose MIDI input
        reaches the shared ring of recent messages and the parameters' MIDI maps. */
    class MidiInputTest : public EditorTest
    {
    protected:
        void SetUp() override
        {
            EditorTest::SetUp();
            processor = TestProcessor::createTopLevel();
            processor->setPlayHead (&host);
            processor->prepareToPlay (48000.0, 64);
        }

        void TearDown() override
        {
            processor.reset();
            EditorTest::TearDown();
        }

        /** One block through the processor's MIDI input, as a host plays it. */
        void play (const std::vector<juce::MidiMessage>& messages)
        {
            juce::AudioBuffer<float> buffer (2, 64);
            buffer.clear();
            juce::MidiBuffer midi;

            for (const auto& m : messages)
                midi.addEvent (m, 0);

            processor->processBlock (buffer, midi);
        }

        FakePlayHead host;
        std::unique_ptr<TestProcessor> processor;
    };
}
