// The learn menu a right click opens on a control: shown without a modal loop, and a choice made
// in the shown menu (by its keys, as a user can) reaches the learner - or nobody, once the
// learner is gone.
#include <gtest/gtest.h>
#include "support/MessagePump.h"
#include "support/SharedDataTest.h"
#include "support/XErrors.h"
#include "parameters/MidiLearner.h"

namespace
{
    class MidiLearnMenuTest : public tw::test::SharedDataTest
    {
    protected:
        void SetUp() override
        {
            SharedDataTest::SetUp();
            target.setBounds (200, 200, 60, 20);
            learner.setId ("gain");
            learner.addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 7, 64), {}));
        }

        void TearDown() override
        {
            juce::PopupMenu::dismissAllActiveMenus();
            tw::test::pumpFor (20);
            juce::ModifierKeys::currentModifiers = modifiersBefore;
            SharedDataTest::TearDown();
        }

        static void holdRightButton (bool held)
        {
            juce::ModifierKeys::currentModifiers = held ? juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)
                                                        : juce::ModifierKeys();
        }

        /** Opens the menu as a right press on target does; its window, or nullptr.

            The window is up when the call returns. Use it at once, without running the message
            loop: under Xvfb without a window manager the menu never gets the keyboard focus, and
            a shown menu closes itself (and deletes its window) soon after it finds none. */
        juce::Component* openMenu (MidiLearner* l)
        {
            auto& desktop = juce::Desktop::getInstance();
            const auto before = desktop.getNumComponents();

            holdRightButton (true);
            EXPECT_TRUE (showMidiLearnMenu (l, &target));
            holdRightButton (false);

            if (desktop.getNumComponents() <= before)
                return nullptr;

            return desktop.getComponent (desktop.getNumComponents() - 1);
        }

        /** Moves down the menu's items (section headers are passed over) and picks one. */
        static void choose (juce::Component& menu, int itemsDown)
        {
            for (int i = 0; i < itemsDown; ++i)
                menu.keyPressed (juce::KeyPress (juce::KeyPress::downKey));

            menu.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        }

        const juce::ModifierKeys modifiersBefore = juce::ModifierKeys::currentModifiers;
        juce::Component target;
        MidiLearner learner;
    };
}

TEST_F (MidiLearnMenuTest, OnlyARightClickOpensIt)
{
    holdRightButton (false);
    EXPECT_FALSE (showMidiLearnMenu (&learner, &target));

    holdRightButton (true);
    EXPECT_FALSE (showMidiLearnMenu (nullptr, &target));

    tw::test::pumpFor (50);
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus()) << "a menu was opened";

    // Shown without waiting for the user: the call returns while the menu stays open.
    ASSERT_NE (openMenu (&learner), nullptr);
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());

    // Dismissed without a choice: nothing changes.
    tw::test::pumpFor (50);
    EXPECT_FALSE (learner.isLearning());
    EXPECT_TRUE (learner.hasMappings());
}

TEST_F (MidiLearnMenuTest, AChoiceInTheShownMenuReachesTheLearner)
{
    // "Add Midi Trigger" is the first item.
    auto* menu = openMenu (&learner);
    ASSERT_NE (menu, nullptr);
    choose (*menu, 1);
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return learner.isLearning(); }));

    // "Clear Shortcuts" is the second; it ends learning and empties the map.
    menu = openMenu (&learner);
    ASSERT_NE (menu, nullptr);
    choose (*menu, 2);
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return ! learner.hasMappings(); }));
    EXPECT_FALSE (learner.isLearning());
}

// A parameter can go while its menu is open (the editor is rebuilt, a processor replaced): the
// choice then reaches nobody instead of a deleted learner.
TEST_F (MidiLearnMenuTest, AChoiceAfterTheLearnerIsGoneReachesNobody)
{
    auto doomed = std::make_unique<MidiLearner>();
    auto* menu = openMenu (doomed.get());
    ASSERT_NE (menu, nullptr);

    doomed.reset();
    choose (*menu, 1);
    tw::test::pumpFor (50);
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
}
