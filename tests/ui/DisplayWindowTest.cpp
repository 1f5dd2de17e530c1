#include <future>
#include <thread>
#include <gtest/gtest.h>
#include "support/DefaultLook.h"
#include "support/MessagePump.h"
#include "support/RepaintRecorder.h"
#include "support/Rendering.h"
#include "support/XErrors.h"
#include "ui/DisplayWindow.h"
#include "ui/MonitorAreas.h"
#include "ui/StyleSheet.h"

namespace
{
    /** The message window with this text that is on the desktop, if any. */
    DisplayWindow* findOnDesktop (const juce::String& text)
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* w = dynamic_cast<DisplayWindow*> (desktop.getComponent (i)))
                if (w->getMessage() == text)
                    return w;

        return nullptr;
    }

    struct CapturingLogger : public juce::Logger
    {
        CapturingLogger()            { juce::Logger::setCurrentLogger (this); }
        ~CapturingLogger() override  { juce::Logger::setCurrentLogger (nullptr); }

        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock sl (lock);
            lines.add (message);
        }

        bool logged (const juce::String& text)
        {
            const juce::ScopedLock sl (lock);

            for (auto& line : lines)
                if (line.contains (text))
                    return true;

            return false;
        }

        juce::CriticalSection lock;
        juce::StringArray lines;
    };

    class DisplayWindowTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            look = &tw::test::installDefaultLook();
            xErrorsBefore = tw::test::XErrors::count();
            desktopWindowsBefore = juce::Desktop::getInstance().getNumComponents();
        }

        void TearDown() override
        {
            // Every message is gone by itself once its fade has ended.
            EXPECT_TRUE (tw::test::pumpUntil ([this] { return juce::Desktop::getInstance().getNumComponents()
                                                              == desktopWindowsBefore; }));
            EXPECT_EQ (tw::test::XErrors::count(), xErrorsBefore) << tw::test::XErrors::describeLast();
        }

        StyleSheet* look = nullptr;
        int xErrorsBefore = 0, desktopWindowsBefore = 0;
    };
}

//==============================================================================
TEST_F (DisplayWindowTest, TheWindowIsSizedByCharactersAndCentred)
{
    const struct { const char* utf8; int width; } rows[] =
    {
        { "", 80 },
        { "0123456789", 230 },
        { "Gr\xc3\xbc\xc3\x9f" "e, \xe6\x9d\xb1\xe4\xba\xac!", 230 },   // ten characters, sixteen bytes
    };

    const auto centre = MonitorAreas::getPrimaryUserArea().getCentre();

    for (const auto& row : rows)
    {
        const auto text = juce::String::fromUTF8 (row.utf8);
        SCOPED_TRACE (text);

        auto* window = new DisplayWindow (text);
        EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (row.width, 60).withCentre (centre));
        EXPECT_FALSE (window->isOnDesktop()) << "not before its first tick";
        delete window;
    }
}

TEST_F (DisplayWindowTest, OtherThreadsHandTheTextOverWithoutWaiting)
{
    struct Poster : public juce::Thread
    {
        explicit Poster (juce::String t) : juce::Thread ("poster"), text (std::move (t)) {}
        void run() override     { DisplayWindow::showMessage (text); done.set_value(); }

        juce::String text;
        std::promise<void> done;
    };

    for (auto useJuceThread : { true, false })
    {
        const juce::String text (useJuceThread ? "From a juce::Thread" : "From a std::thread");
        SCOPED_TRACE (text);

        // The message thread does not run its loop until the poster has returned: a poster that
        // waited for it would never return.
        std::future<void> returned;
        std::unique_ptr<Poster> juceThread;
        std::thread plainThread;

        if (useJuceThread)
        {
            juceThread = std::make_unique<Poster> (text);
            returned = juceThread->done.get_future();
            juceThread->startThread();
        }
        else
        {
            auto done = std::make_shared<std::promise<void>>();
            returned = done->get_future();
            plainThread = std::thread ([text, done] { DisplayWindow::showMessage (text); done->set_value(); });
        }

        ASSERT_EQ (returned.wait_for (std::chrono::seconds (30)), std::future_status::ready);

        if (juceThread != nullptr)
            EXPECT_TRUE (juceThread->waitForThreadToExit (10000));
        else
            plainThread.join();

        // The constructor checks that it runs on the message thread.
        EXPECT_EQ (findOnDesktop (text), nullptr);
        EXPECT_TRUE (tw::test::pumpUntil ([&] { return findOnDesktop (text) != nullptr; }));
    }
}

TEST_F (DisplayWindowTest, TheWindowGoesOnlyAfterItsFadeHasEnded)
{
    juce::Component::SafePointer<DisplayWindow> window (new DisplayWindow ("Preset Saved"));
    const auto start = window->getBounds();

    // The animation's last step and the deletion can fall into one pass of the message loop, so
    // the window's last bounds are caught where they change, not by looking between passes.
    struct LastLook : public juce::ComponentListener
    {
        void componentMovedOrResized (juce::Component& c, bool, bool) override
        {
            bounds = c.getScreenBounds();
            alpha = c.getAlpha();
        }

        juce::Rectangle<int> bounds;
        float alpha = 1.0f;
    } last;

    window->addComponentListener (&last);

    double onDesktopAt = 0.0, goneAt = 0.0;

    ASSERT_TRUE (tw::test::pumpUntil ([&]
    {
        if (window == nullptr)
        {
            goneAt = juce::Time::getMillisecondCounterHiRes();
            return true;
        }

        if (window->isOnDesktop() && onDesktopAt == 0.0)
            onDesktopAt = juce::Time::getMillisecondCounterHiRes();

        return false;
    }, 10000, 1));

    const auto lastBounds = last.bounds;
    const auto lastAlpha = last.alpha;

    // Seen at the end of the fade: half the size around the same centre, invisible.
    EXPECT_EQ (lastBounds.getWidth(), start.getWidth() / 2);
    EXPECT_EQ (lastBounds.getHeight(), start.getHeight() / 2);
    EXPECT_LE (lastBounds.getCentre().getDistanceFrom (start.getCentre()), 1);
    EXPECT_LT (lastAlpha, 0.01f);

    ASSERT_GT (onDesktopAt, 0.0);
    EXPECT_GE (goneAt - onDesktopAt, (double) DisplayWindow::fadeMs - 20.0);
}

TEST_F (DisplayWindowTest, TheBackgroundDarkensToBlackWhileOutlineAndTextKeepTheirBrightness)
{
    auto* window = new DisplayWindow ("Mapped");
    const auto w = window->getWidth(), h = window->getHeight();

    const auto render = [&] (float ticks)
    {
        window->fadeTicks = ticks;
        return tw::test::renderComponent (*window);
    };

    /** The brightest pixel near the text colour's hue, wherever the text is. */
    const auto textBrightness = [&] (const juce::Image& image)
    {
        float most = 0.0f;

        for (int y = 2; y < h - 2; ++y)
            for (int x = 2; x < w - 2; ++x)
                most = juce::jmax (most, image.getPixelAt (x, y).getBrightness());

        return most;
    };

    const auto fresh = render (0.0f);
    const auto dark = render (15.0f);
    tw::test::savePng (fresh, "message-fresh");
    tw::test::savePng (dark, "message-after-15-ticks");

    // Background: a corner away from the text, inside the outline.
    EXPECT_GT (fresh.getPixelAt (3, h - 4).getBrightness(), 0.05f);
    EXPECT_TRUE (tw::test::pixelIs (dark, 3, h - 4, juce::Colours::black));
    EXPECT_TRUE (tw::test::pixelIs (dark, w / 3, h / 3 - 12, juce::Colours::black));

    // The outline's left edge, and the text: as bright as at the start.
    EXPECT_NEAR (dark.getPixelAt (0, h / 2).getBrightness(), fresh.getPixelAt (0, h / 2).getBrightness(), 0.02f);
    EXPECT_GT (dark.getPixelAt (0, h / 2).getBrightness(), 0.3f);
    EXPECT_NEAR (textBrightness (dark), look->findColour (StyleSheet::textColourId).getBrightness(), 0.03f);
    EXPECT_NEAR (textBrightness (fresh), textBrightness (dark), 0.03f);

    delete window;
}

TEST_F (DisplayWindowTest, AWindowInAViewMovesOntoTheDesktopWhereItWas)
{
    juce::Component view;
    view.setBounds (200, 150, 600, 300);
    view.addToDesktop (0);
    view.setVisible (true);

    juce::Component::SafePointer<DisplayWindow> window (new DisplayWindow ("Not Logged In!"));
    view.addAndMakeVisible (window.getComponent());
    window->setTopLeftPosition (40, 30);
    const auto centre = window->getScreenBounds().getCentre();

    ASSERT_TRUE (tw::test::pumpUntil ([&] { return window == nullptr || window->isOnDesktop(); }));
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getParentComponent(), nullptr);
    EXPECT_EQ (view.getNumChildComponents(), 0);
    EXPECT_EQ (window->getPeer()->getStyleFlags() & (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses),
               juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);

    // It shrinks around that place while it fades.
    for (int i = 0; i < 3 && window != nullptr; ++i)
    {
        EXPECT_LE (window->getScreenBounds().getCentre().getDistanceFrom (centre), 1);
        tw::test::pumpFor (300);
    }
}

TEST_F (DisplayWindowTest, WithoutADisplayTheTextIsOnlyLogged)
{
    CapturingLogger log;
    MonitorAreas::ScopedDisplays noDisplay {};

    DisplayWindow::showMessage ("On the message thread");
    std::thread ([] { DisplayWindow::showMessage ("On another thread"); }).join();

    // One made directly goes away at its first tick.
    juce::Component::SafePointer<DisplayWindow> direct (new DisplayWindow ("Made directly"));

    EXPECT_TRUE (tw::test::pumpUntil ([&] { return direct == nullptr && log.logged ("On another thread"); }));
    EXPECT_TRUE (log.logged ("On the message thread"));
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopWindowsBefore);
}

TEST_F (DisplayWindowTest, TheMessageFadesByItsOwnPaintAndWhatItCoveredIsRepaintedAsItGoes)
{
    // Its last picture is black all over: on a desktop where a window's opacity does nothing,
    // the paint is the fade.
    {
        auto* window = new DisplayWindow ("No connection");
        window->fadeTicks = (float) DisplayWindow::fadeTickCount;
        const auto last = tw::test::renderComponent (*window);
        float brightest = 0.0f;

        for (int y = 0; y < last.getHeight(); ++y)
            for (int x = 0; x < last.getWidth(); ++x)
                brightest = juce::jmax (brightest, last.getPixelAt (x, y).getBrightness());

        EXPECT_LT (brightest, 0.02f);
        delete window;
    }

    // A window of the process under the message, as the editor or the browser lies under it.
    juce::Component under;
    under.setBounds (MonitorAreas::getPrimaryUserArea().withSizeKeepingCentre (800, 400));
    under.addToDesktop (0);
    under.setVisible (true);
    auto& repaints = tw::test::RepaintRecorder::installOn (under);

    juce::Component::SafePointer<DisplayWindow> window (new DisplayWindow ("Purchase Complete!"));
    const auto covered = window->getBounds();
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return window == nullptr || window->isOnDesktop(); }));
    repaints.area.clear();

    ASSERT_TRUE (tw::test::pumpUntil ([&] { return window == nullptr; }, 10000));

    // Every part it covered on its way (it shrank from covered towards its centre) is asked to
    // repaint, the last part as it went.
    EXPECT_TRUE (repaints.area.containsRectangle (under.getLocalArea (nullptr, covered)))
        << repaints.area.getBounds().toString() << " against " << under.getLocalArea (nullptr, covered).toString();
}
