#pragma once

// What the automation window's tests share: a processor whose parameters stand in groups, the
// panel on the desktop where the mouse and keys reach it as they reach a window, and pictures.

#include "compressor_ui/AutomationControl.h"
#include "parameters/ParameterAutomator.h"
#include "support/Rendering.h"
#include "support/EditorFixture.h"

namespace tw::test
{
    /** Six parameters: "Param0", then "Attack" and "Release" in the group "Envelope", "Cutoff"
        and "Res" in the group "Filter", and "Width" without a group. */
    inline std::unique_ptr<TestProcessor> createGroupedProcessor()
    {
        auto p = std::make_unique<TestProcessor> ("Grouped", 6);
        const char* names[] = { "Param0", "Attack", "Release", "Cutoff", "Res", "Width" };

        for (int i = 0; i < 6; ++i)
            p->getParam (i)->setName (names[i]);

        p->groups.add ({ 1, 2, "Envelope" });
        p->groups.add ({ 3, 4, "Filter" });
        return p;
    }

    class AutomationTest : public EditorTest
    {
    protected:
        void TearDown() override
        {
            // The panel first: its value knob may be bound to a parameter of the processor.
            panel.reset();
            processor.reset();
            EditorTest::TearDown();
        }

        /** The panel bound to processor, on the desktop. */
        AutomationControl& openPanel (InternalPlugin& p)
        {
            panel = std::make_unique<AutomationControl>();
            panel->setProcessor (&p);
            panel->addToDesktop (0);
            panel->setVisible (true);
            return *panel;
        }

        /** The automators' change messages and the list's selection messages delivered. */
        static void settle()    { pumpFor (30); }

        /** Row texts of the list, top to bottom. */
        static std::vector<juce::String> rowTexts (AutomationList& list)
        {
            std::vector<juce::String> texts;

            for (int row = 0; row < list.getNumRows(); ++row)
                if (auto* p = list.getProcessor()->getParam (list.getParameterIndexOfRow (row)))
                    texts.push_back (AutomationList::getListedName (*p));

            return texts;
        }

        /** Clicks the list's "+" button; the menu's window, or nullptr.

            Use it at once, without running the message loop: under Xvfb without a window
            manager a shown menu never gets the keyboard focus and soon closes itself. */
        static juce::Component* clickAdd (AutomationList& list)
        {
            auto& desktop = juce::Desktop::getInstance();
            const auto before = desktop.getNumComponents();
            sendMouse (list.addButton, { 7, 7 }, true);
            sendMouse (list.addButton, { 7, 7 }, false);
            return desktop.getNumComponents() > before ? desktop.getComponent (desktop.getNumComponents() - 1) : nullptr;
        }

        /** Moves down the menu's items (section headers are passed over) and picks one. */
        static void choose (juce::Component& menu, int itemsDown)
        {
            for (int i = 0; i < itemsDown; ++i)
                menu.keyPressed (juce::KeyPress (juce::KeyPress::downKey));

            menu.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        }

        static bool isRunning (MidiParam* p)
        {
            return p->getAutomator() != nullptr && p->getAutomator()->isRunning();
        }

        std::unique_ptr<InternalPlugin> processor;
        std::unique_ptr<AutomationControl> panel;
    };
}
