/*
 * Drives real tool windows on a desktop and checks how they open, close, float, resize and paint.
 * A chain is a content inside a SettingsWindow inside a Screen, and closing it from any level is
 * expected to take down the levels that still exist. The fixture builds such chains, sends mouse
 * events through the windowing peers and records baselines, so that a window or an X error left
 * behind by a test shows up in its TearDown. Because a press can delete the component it lands on,
 * the tests hold components through SafePointers and read a null as "it closed". Checks made
 * straight after an action expect the effect within that call; those wrapped in pumpUntil allow it
 * to arrive by the message loop.
 */
#include <gtest/gtest.h>
#include "framework/MySharedData.h"
#include "support/DefaultLook.h"
#include "support/MessagePump.h"
#include "support/Rendering.h"
#include "support/TempDataRoots.h"
#include "support/TestProcessor.h"
#include "support/XErrors.h"
#include "ui/MonitorAreas.h"
#include "ui/Screen.h"
#include "ui/SettingsWindow.h"
#include "ui/StyleSheet.h"

namespace
{
    using Mouse = juce::MouseInputSource::InputSourceType;

    /** A tool view of a fixed size. */
    struct Content : public juce::Component
    {
        // The default of 200 x 100 gives a 220 x 140 window: 10 pixels of frame at the left, right
        // and bottom, and 30 above for the title strip. The click points and sizes in the tests
        // below rest on these numbers.
        explicit Content (int w = 200, int h = 100)        { setSize (w, h); }
        void mouseDown (const juce::MouseEvent&) override   { ++presses; }
        // Counts the presses that reach the content itself, so a test can tell them from presses
        // taken by the window's frame.
        int presses = 0;
    };

    // Looks through direct children only and returns the first match, or null when no child has
    // that name. The tests use it to find the window's buttons by their component names.
    juce::Component* childNamed (juce::Component& parent, const juce::String& name)
    {
        for (auto* child : parent.getChildren())
            if (child->getName() == name)
                return child;

        return nullptr;
    }

    /** Windows really go onto the Xvfb desktop; presses go through their peers, so JUCE's own
        hit test decides who gets them. */
    class HostWindowsTest : public tw::test::TempDataRootsTest
    {
    protected:
        void SetUp() override
        {
            TempDataRootsTest::SetUp();
            // Has to come before installDefaultLook, which then replaces the look set here; the
            // other way round the tests would run with the wrong colours and sizes.
            shared = MySharedData::getInstance();   // it installs a look of its own
            tw::test::installDefaultLook();
            // Baselines rather than zeros: TearDown compares against these, so errors and desktop
            // windows that were there before the test are not blamed on it.
            xErrorsBefore = tw::test::XErrors::count();
            desktopWindowsBefore = juce::Desktop::getInstance().getNumComponents();

            // Xvfb composites nothing: the backdrop's branch is taken by saying it can.
            Screen::setBackdropAvailableForTesting (true);
        }

        void TearDown() override
        {
            // An entry whose component has already gone reads as null, and deleting null does
            // nothing. The pointer is read afresh on each turn, so a window that went together
            // with its Screen one step earlier is not deleted twice.
            for (auto& w : leftOver)
                delete w.getComponent();

            // An empty value takes the override away, so that JUCE's own answer counts again and
            // the forced one does not leak into later tests.
            Screen::setBackdropAvailableForTesting ({});

            // Counted after the leftovers are deleted, so what is still there is a window no test
            // registered, for instance one from openFor that its processor did not close.
            EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopWindowsBefore) << "a window stayed";
            EXPECT_EQ (tw::test::XErrors::count(), xErrorsBefore) << tw::test::XErrors::describeLast();
            EXPECT_TRUE (SettingsWindow::detachedWindows.isEmpty());

            shared.reset();
            TempDataRootsTest::TearDown();
        }

        /** A new Screen around a new window around a new content, as the editor opens one. */
        SettingsWindow* openChain (Content* content)
        {
            // Neither object is owned by the caller: the chain is expected to delete itself when
            // it closes, and leftOver catches what a test leaves open. The Screen becomes the
            // window's parent, which is how the tests get hold of it from the returned window.
            auto* window = new SettingsWindow ("Automation", content);
            auto* screen = new Screen (window);
            leftOver.add (screen);
            leftOver.add (window);
            return window;
        }

        static void press (juce::Component& c, juce::Point<int> local)    { send (c, local, true); }
        static void release (juce::Component& c, juce::Point<int> local)  { send (c, local, false); }

        static void click (juce::Component& c, juce::Point<int> local)
        {
            // Both are taken before the press, since c may no longer exist after it: safe tells
            // whether it survived, and where keeps the desktop position for the release.
            const juce::Component::SafePointer<juce::Component> safe (&c);
            const auto where = c.localPointToGlobal (local);
            press (c, local);

            if (safe != nullptr)
            {
                // The ordinary case: the component outlived the press, so the release goes to the
                // same point, and a button underneath sees a complete click.
                release (c, local);
                return;
            }

            // The press closed what it landed on; the button still has to come up, or the next
            // press would count as a drag.
            juce::Component stand ("stand-in");
            // One pixel placed exactly where the press happened and given a peer of its own, so
            // that the release at its local origin has the same desktop position as the press. It
            // leaves the desktop when it goes out of scope.
            stand.setBounds (juce::Rectangle<int> (1, 1).withPosition (where));
            stand.addToDesktop (0);
            release (stand, {});
        }

        /** A mouse event at a point of c, through the peer of c's top-level window. */
        static void send (juce::Component& c, juce::Point<int> local, bool buttonDown)
        {
            // An embedded component has no peer of its own, so this is the peer of the window that
            // holds it. The assertion leaves only this function when there is none; the calling
            // test carries on with a failure recorded.
            auto* peer = c.getPeer();
            ASSERT_NE (peer, nullptr);

            // A window dragged on the desktop follows the real pointer, so it goes there too.
            juce::Desktop::setMousePosition (c.localPointToGlobal (local));

            // The peer expects coordinates relative to its own component, not to c. For a content
            // at (10, 30) in a floating window, its point (50, 50) becomes (60, 80).
            const auto inPeer = peer->getComponent().getLocalPoint (&c, local).toFloat();
            // The button state alone makes the kind of event: down after up is a press, down again
            // at another point is a drag, and up after down is a release. That is why a test must
            // not end with the button held.
            peer->handleMouseEvent (Mouse::mouse, inPeer,
                                    buttonDown ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(),
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
        }

        std::shared_ptr<MySharedData> shared;
        juce::Array<juce::Component::SafePointer<juce::Component>> leftOver;
        int xErrorsBefore = 0, desktopWindowsBefore = 0;
    };
}

//==============================================================================
TEST_F (HostWindowsTest, TheScreenCoversThePrimaryDisplayAndCentresItsContent)
{
    // A content without a width is expected to get 300 x 450, and its height of 50 is replaced as
    // well; one that has a size keeps it.
    const struct { int w, h; juce::Point<int> expected; } rows[] = { { 0, 50, { 300, 450 } }, { 200, 100, { 200, 100 } } };
    const auto area = MonitorAreas::getPrimaryUserArea();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.w);
        auto* content = new Content (row.w, row.h);
        juce::Component::SafePointer<Screen> screen (new Screen (content));
        leftOver.add (screen.getComponent());

        ASSERT_TRUE (screen->isOnDesktop());
        EXPECT_NE (screen->getPeer()->getStyleFlags() & juce::ComponentPeer::windowIsTemporary, 0);
        EXPECT_TRUE (screen->isAlwaysOnTop());
        EXPECT_EQ (screen->getScreenBounds(), area);
        EXPECT_EQ (content->getBounds(), juce::Rectangle<int> (row.expected.x, row.expected.y)
                                             .withCentre (screen->getLocalBounds().getCentre()));

        // A dark veil over everything behind.
        EXPECT_TRUE (tw::test::pixelIs (tw::test::renderComponent (*screen), 2, 2,
                                        juce::Colours::black.withAlpha ((juce::uint8) 178), 1));
        delete screen.getComponent();
    }
}

// A desktop that draws no see-through windows would show the backdrop black over everything:
// there the Screen is only its content's window, and a press anywhere else in the plug-in's
// windows closes it as a press on the backdrop does.
TEST_F (HostWindowsTest, WithoutSeeThroughWindowsTheScreenIsTheWindowAndAPressElsewhereClosesIt)
{
    // SetUp has forced the answer to true, so the override is removed first to compare with JUCE's
    // own, and then set to false for the rest of the test.
    Screen::setBackdropAvailableForTesting ({});
    const auto semiTransparent = juce::Desktop::canUseSemiTransparentWindows();
    EXPECT_EQ (Screen::canShowBackdrop(), semiTransparent) << "JUCE's answer unless a test gives one";
    Screen::setBackdropAvailableForTesting (false);

    // The editor the chain was opened from: a window of its own.
    juce::Component editor;
    editor.setBounds (40, 40, 600, 400);
    // The editor needs its own peer, as the closing press is sent through it and not through the
    // chain's windows.
    editor.addToDesktop (0);
    editor.setVisible (true);

    auto* content = new Content();
    juce::Component::SafePointer<Content> safeContent (content);
    juce::Component::SafePointer<SettingsWindow> window (openChain (content));
    juce::Component::SafePointer<juce::Component> screen (window->getParentComponent());
    auto* asScreen = dynamic_cast<Screen*> (screen.getComponent());
    ASSERT_NE (asScreen, nullptr);
    EXPECT_FALSE (asScreen->hasBackdrop());

    // No larger than the panel, where the panel would sit in a backdrop.
    const auto area = MonitorAreas::getPrimaryUserArea();
    EXPECT_TRUE (screen->isOnDesktop());
    // 10 + 200 + 10 wide and 30 + 100 + 10 high, centred in the display's user area.
    EXPECT_EQ (screen->getScreenBounds(), juce::Rectangle<int> (220, 140).withCentre (area.getCentre()));
    EXPECT_EQ (window->getScreenBounds(), screen->getScreenBounds());

    // It follows the panel's size.
    content->setSize (300, 200);
    EXPECT_EQ (screen->getScreenBounds(), juce::Rectangle<int> (320, 240).withCentre (area.getCentre()));
    EXPECT_EQ (window->getBounds(), screen->getLocalBounds());

    // Presses inside the panel are its own.
    click (*content, { 50, 50 });
    click (*window, { 5, 60 });
    // In this mode the closing may come through the message loop, as the pumpUntil below allows
    // for. Without this wait, a chain wrongly told to close by the two clicks would still look
    // open here.
    tw::test::pumpFor (50);
    // One press, not two: the click at (5, 60) lands on the 10 pixel frame left of the content.
    EXPECT_EQ (content->presses, 1);
    ASSERT_NE (screen, nullptr);

    // A press in the editor closes the chain.
    click (editor, { 10, 10 });
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return screen == nullptr; }));
    EXPECT_EQ (window, nullptr);
    EXPECT_EQ (safeContent, nullptr);
    editor.removeFromDesktop();
}

// Each row removes the content in a different way and expects the Screen to be gone on return from
// that call. Hiding also deletes the content, while taking it out leaves it alive and hands it
// back to the test.
TEST_F (HostWindowsTest, TheScreenGoesWithItsContent)
{
    enum Change { hidden, deleted, takenOut };
    const struct { const char* what; Change change; bool contentDeleted; } rows[] =
    {
        { "content hidden",     hidden,   true },
        { "content deleted",    deleted,  true },
        { "content taken out",  takenOut, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto* raw = new Content();
        // The raw address stays in use after the content is deleted, but only to compare it with
        // what onClose received; it is never dereferenced.
        juce::Component::SafePointer<juce::Component> content (raw);
        juce::Component* closedWith = nullptr;
        juce::Component::SafePointer<Screen> screen (new Screen (content, [&] (juce::Component* c) { closedWith = c; }));
        leftOver.add (screen.getComponent());

        switch (row.change)
        {
            case hidden:    content->setVisible (false); break;
            case deleted:   delete content.getComponent(); break;
            case takenOut:  screen->removeChildComponent (content); break;
        }

        EXPECT_EQ (screen, nullptr);
        EXPECT_EQ (content == nullptr, row.contentDeleted);
        EXPECT_EQ (closedWith, row.change == hidden ? raw : nullptr) << "onClose sees what the Screen still held";
        // Needed for the row that takes the content out, where nobody else deletes it; in the
        // others the pointer is null by now.
        delete content.getComponent();
    }
}

TEST_F (HostWindowsTest, ABackdropClickClosesAllThreeAndAClickInsideNothing)
{
    auto* content = new Content();
    juce::Component::SafePointer<Content> safeContent (content);
    juce::Component::SafePointer<SettingsWindow> window (openChain (content));
    juce::Component::SafePointer<juce::Component> screen (window->getParentComponent());
    ASSERT_NE (dynamic_cast<Screen*> (screen.getComponent()), nullptr);

    // The content plus a frame and a title strip.
    EXPECT_EQ (window->getWidth(), 220);
    EXPECT_EQ (window->getHeight(), 140);

    click (*content, { 50, 50 });
    click (*window, { 5, 60 });     // the frame beside the content
    EXPECT_EQ (content->presses, 1);
    EXPECT_NE (screen, nullptr);
    EXPECT_NE (window, nullptr);

    // A point near the Screen's corner, clear of the centred panel, so it hits the backdrop. Here
    // the whole chain must be gone without pumping messages.
    click (*screen, { 3, 3 });
    EXPECT_EQ (screen, nullptr);
    EXPECT_EQ (window, nullptr);
    EXPECT_EQ (safeContent, nullptr);
}

// The strip is 30 pixels high, rows 0 to 29, so y = 29 and y = 30 test both sides of its lower
// edge. The two button rows lie within the strip's height, but there the press belongs to the
// button and must not start a tear-off.
TEST_F (HostWindowsTest, OnlyAPressOnTheTitleStripTearsTheWindowOff)
{
    const struct { const char* where; juce::Point<int> at; bool tearsOff; } rows[] =
    {
        { "title strip, last row",   { 100, 29 }, true },
        { "below the strip",         { 5, 30 },   false },
        { "close button",            { 205, 15 }, false },
        { "Desktop button",          { 183, 15 }, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.where);
        juce::Component::SafePointer<SettingsWindow> window (openChain (new Content()));
        juce::Component::SafePointer<juce::Component> screen (window->getParentComponent());
        // Taken while the window is still embedded: changing from a child of the Screen to a
        // desktop window must not move it by a pixel.
        const auto screenBounds = window->getScreenBounds();

        press (*window, row.at);

        EXPECT_EQ (window->isOnDesktop(), row.tearsOff);
        EXPECT_EQ (screen == nullptr, row.tearsOff) << "the backdrop goes at once";
        EXPECT_EQ (SettingsWindow::detachedWindows.contains (window.getComponent()), row.tearsOff);
        EXPECT_EQ (window->getScreenBounds(), screenBounds);

        if (row.tearsOff)
        {
            // The press goes on as a drag of the floating window.
            send (*window, row.at + juce::Point<int> (40, 25), true);
            EXPECT_EQ (window->getScreenBounds(), screenBounds + juce::Point<int> (40, 25));
            release (*window, row.at + juce::Point<int> (40, 25));
        }
        else
        {
            // Off the buttons before letting go: no click.
            send (*window, { 1, 60 }, true);
            release (*window, { 1, 60 });
            EXPECT_NE (window, nullptr);
        }

        delete window.getComponent();
        // Does nothing if the Screen has already gone, either with the tear-off or because its
        // content, the window, was deleted on the line above.
        delete screen.getComponent();
        EXPECT_TRUE (SettingsWindow::detachedWindows.isEmpty());
    }
}

// Runs both ways of closing against an embedded and a floating window, as the floating one has no
// Screen left to close it and is listed in detachedWindows, which must be empty again afterwards.
TEST_F (HostWindowsTest, TheCloseButtonOrAContentThatHidesItselfClosesTheWindow)
{
    for (auto byCloseButton : { true, false })
    {
        for (auto floating : { false, true })
        {
            SCOPED_TRACE (juce::String (byCloseButton ? "close button, " : "content hidden, ")
                          + (floating ? "floating" : "embedded"));
            auto* content = new Content();
            juce::Component::SafePointer<Content> safeContent (content);
            juce::Component::SafePointer<SettingsWindow> window (openChain (content));
            juce::Component::SafePointer<juce::Component> screen (window->getParentComponent());

            if (floating)
            {
                click (*window, { 183, 15 });   // the "Desktop" button
                ASSERT_TRUE (window->isOnDesktop());
                EXPECT_EQ (screen, nullptr);
                EXPECT_EQ (SettingsWindow::detachedWindows.size(), 1);
            }

            if (byCloseButton)
                click (*window, { 205, 15 });
            else
                content->setVisible (false);

            EXPECT_EQ (window, nullptr);
            EXPECT_EQ (screen, nullptr);
            EXPECT_EQ (safeContent, nullptr);
            EXPECT_TRUE (SettingsWindow::detachedWindows.isEmpty());
        }
    }
}

// Unlike a Screen, which goes at once with its content, the window stays open here with a null
// content until its close button is clicked.
TEST_F (HostWindowsTest, AContentDeletedBeforeItsWindowIsNotDeletedAgain)
{
    // A content that is also deleted at the library's shutdown can go first, embedded or floating;
    // the window then closes as usual (address sanitizer builds catch a second delete).
    for (auto floating : { false, true })
    {
        SCOPED_TRACE (floating ? "floating" : "embedded");
        auto* content = new Content();
        juce::Component::SafePointer<SettingsWindow> window (openChain (content));

        if (floating)
        {
            click (*window, { 183, 15 });
            ASSERT_TRUE (window->isOnDesktop());
        }

        delete content;
        EXPECT_EQ (window->getContent(), nullptr);
        click (*window, { 205, 15 });
        EXPECT_EQ (window, nullptr);
    }
}

TEST_F (HostWindowsTest, AWindowRecentresWhenItsContentChangesSize)
{
    auto* content = new Content();
    juce::Component::SafePointer<SettingsWindow> window (openChain (content));
    // A plain pointer is enough because it is read only while the window is embedded; a window
    // that goes floating loses its Screen.
    auto* screen = window->getParentComponent();

    content->setSize (300, 200);
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (320, 240).withCentre (screen->getLocalBounds().getCentre()));
    EXPECT_EQ (content->getBounds(), juce::Rectangle<int> (10, 30, 300, 200));

    window->detachToDesktop();
    // Moves the window off centre, so that the check after the next size change proves a fresh
    // centring and not a position it already had.
    window->setTopLeftPosition (5, 5);
    EXPECT_FALSE (childNamed (*window, "Desktop")->isVisible()) << "a floating window cannot go back";
    EXPECT_TRUE (childNamed (*window, "X")->isVisible());

    content->setSize (400, 100);
    EXPECT_EQ (window->getScreenBounds(),
               juce::Rectangle<int> (420, 140).withCentre (MonitorAreas::getPrimaryUserArea().getCentre()));

    delete window.getComponent();
}

// The windows are not added to leftOver: destroying the processors has to close them. One of the
// first processor's two windows is detached, so both kinds are covered, and the second processor's
// window shows that closing goes by owner.
TEST_F (HostWindowsTest, DestroyingAProcessorClosesItsEmbeddedAndFloatingWindows)
{
    auto a = std::make_unique<tw::test::TestProcessor> ("A");
    auto b = std::make_unique<tw::test::TestProcessor> ("B");

    juce::Component::SafePointer<juce::Component> embeddedContent (new Content()), floatingContent (new Content()),
                                                  otherContent (new Content());

    auto embedded = SettingsWindow::openFor (*a, "Automation", embeddedContent);
    auto floating = SettingsWindow::openFor (*a, "Parameter", floatingContent);
    auto other = SettingsWindow::openFor (*b, "Automation", otherContent);
    ASSERT_TRUE (embedded != nullptr && floating != nullptr && other != nullptr);

    juce::Component::SafePointer<juce::Component> embeddedScreen (embedded->getParentComponent());
    EXPECT_NE (dynamic_cast<Screen*> (embeddedScreen.getComponent()), nullptr);
    EXPECT_EQ (embedded->getOwner(), a.get());

    floating->detachToDesktop();
    ASSERT_TRUE (floating->isOnDesktop());

    a.reset();

    // Checked with no messages pumped in between, so the windows must be gone by the time the
    // processor's destructor returns.
    EXPECT_EQ (embedded, nullptr);
    EXPECT_EQ (embeddedScreen, nullptr);
    EXPECT_EQ (embeddedContent, nullptr);
    EXPECT_EQ (floating, nullptr);
    EXPECT_EQ (floatingContent, nullptr);

    ASSERT_NE (other, nullptr) << "another processor's window stays open";
    EXPECT_TRUE (other->isShowing());
    EXPECT_NE (otherContent, nullptr);

    b.reset();
    EXPECT_EQ (other, nullptr);
    EXPECT_EQ (otherContent, nullptr);
}

TEST_F (HostWindowsTest, WithoutADisplayTheChainGoesAwayUnseen)
{
    tw::test::TestProcessor p ("Headless");
    MonitorAreas::ScopedDisplays noDisplay {};

    juce::Component::SafePointer<juce::Component> content (new Content());
    auto window = SettingsWindow::openFor (p, "Automation", content);

    // Nothing may reach the desktop even for a moment, so this is checked before messages run. The
    // window and its content may still exist here and are then given time to delete themselves.
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopWindowsBefore);
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return window == nullptr && content == nullptr; }));
}

TEST_F (HostWindowsTest, TheWindowShowsItsTitleOnAStripOverAFramedBox)
{
    auto* window = new SettingsWindow ("Automation", new Content());
    // There is no Screen around this window and it is never put on the desktop, so nothing would
    // close it; TearDown deletes it.
    leftOver.add (window);

    const auto image = tw::test::renderComponent (*window);
    const auto& look = juce::LookAndFeel::getDefaultLookAndFeel();

    // The strip: the button colour at 60 % over the box's fill.
    const auto strip = tw::test::renderWith (1, 1, [&] (juce::Graphics& g)
    {
        // Painting the two layers into a single pixel gives the expected colour with the
        // renderer's own blending and rounding. An alpha of 153 out of 255 is the 60 %.
        g.fillAll (look.findColour (StyleSheet::panelColourId));
        g.fillAll (look.findColour (StyleSheet::buttonColourId).withAlpha ((juce::uint8) 153));
    }).getPixelAt (0, 0);

    EXPECT_TRUE (tw::test::showsText (image, { 0, 0, 220, 30 }, "Automation", juce::Font (20.0f),
                                      look.findColour (StyleSheet::accentColourId), strip,
                                      juce::Justification::centred));

    // Below the strip, between the frame and the content: the box's fill.
    EXPECT_TRUE (tw::test::pixelIs (image, 6, 80, look.findColour (StyleSheet::panelColourId)));
    // At x = 6 the point is inside the 10 pixel margin, and y = 20 is within the 30 pixel strip.
    // The tolerance of 2 leaves room for rounding in the blend.
    EXPECT_TRUE (tw::test::pixelIs (image, 6, 20, strip, 2));
}
