#include <atomic>
#include <dlfcn.h>
#include "support/EditorFixture.h"
#include "ui/MonitorAreas.h"

namespace
{
    using tw::test::OpenEditor;

    /** A panel that notes how it was painted: on which thread and whether through JUCE's
        software renderer. OpenGL paints it on the render thread. */
    struct ProbePanel : public juce::Component
    {
        ProbePanel()                   { setSize (600, 500); }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::darkgrey);
            const auto software = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext()) != nullptr;
            (software ? softwarePaints : otherPaints)++;
        }

        std::atomic<int> softwarePaints { 0 }, otherPaints { 0 };
    };

    struct ProbeProcessor : public tw::test::PanelProcessor
    {
        juce::Component* createUI() override    { return new ProbePanel(); }
    };

    /** The window a host shows the editor in, with a bar of its own above it: every plug-in
        format's wrapper and the standalone window put the editor inside a component of theirs on
        the desktop, never the editor itself. Notes its own paints, which the peer makes in
        software. */
    struct HostWindow : public juce::Component
    {
        explicit HostWindow (AP_Editor& editor)
        {
            setOpaque (true);
            addAndMakeVisible (editor);
            editor.setTopLeftPosition (0, barHeight);
            setBounds (20, 20, editor.getWidth(), barHeight + editor.getHeight());
            addToDesktop (0);
            setVisible (true);
        }

        // The context must leave the editor before the editor's parent goes.
        ~HostWindow() override      { removeAllChildren(); }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::black);
            ++paints;
        }

        static constexpr int barHeight = 24;
        std::atomic<int> paints { 0 };
    };

    /** What the X server sends when a window's content was lost (another window passed over it,
        it was restored): exposures of its inner windows (the one the context renders into), then
        of the window itself, in that order. Through a connection of its own, as the server would,
        so the window's own connection only reads them. False without libX11 or a display. */
    bool exposeAsTheServerDoes (juce::ComponentPeer& peer)
    {
        auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

        if (x11 == nullptr)
            return false;

        // Xlib's own header defines macros that clash with GoogleTest's names: its types by hand.
        using Display = void;
        using Window = unsigned long;
        using OpenDisplay = Display* (*) (const char*);
        using CloseDisplay = int (*) (Display*);
        using QueryTree = int (*) (Display*, Window, Window*, Window*, Window**, unsigned int*);
        using ClearArea = int (*) (Display*, Window, int, int, unsigned int, unsigned int, int);
        using Free = int (*) (void*);
        using Sync = int (*) (Display*, int);

        auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        auto closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));
        auto queryTree = reinterpret_cast<QueryTree> (dlsym (x11, "XQueryTree"));
        auto clearArea = reinterpret_cast<ClearArea> (dlsym (x11, "XClearArea"));
        auto xFree = reinterpret_cast<Free> (dlsym (x11, "XFree"));
        auto sync = reinterpret_cast<Sync> (dlsym (x11, "XSync"));

        if (! (openDisplay && closeDisplay && queryTree && clearArea && xFree && sync))
            return false;

        auto* display = openDisplay (nullptr);

        if (display == nullptr)
            return false;

        const auto window = (Window) peer.getNativeHandle();
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int numChildren = 0;
        const auto found = queryTree (display, window, &root, &parent, &children, &numChildren) != 0;

        for (unsigned int i = 0; found && i < numChildren; ++i)
            clearArea (display, children[i], 0, 0, 0, 0, 1);

        if (children != nullptr)
            xFree (children);

        clearArea (display, window, 0, 0, 0, 0, 1);
        sync (display, 0);
        closeDisplay (display);
        return found && numChildren > 0;
    }

    class AP_EditorOpenGLTest : public tw::test::EditorTest
    {
    protected:
        void SetUp() override
        {
            EditorTest::SetUp();
            processor = std::make_unique<ProbeProcessor>();
            processor->setTopLevelAndMarkLoaded();
            processor->registerParameters();
            ASSERT_TRUE (processor->waitUntilIdle());
        }

        void TearDown() override
        {
            processor.reset();

            // Mesa unloads its driver with the display; kept, the leak check can tell its own
            // allocations (suppressed in the test main) from ours.
            dlopen ("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);

            EditorTest::TearDown();
        }

        void setUseGL (bool use)
        {
            shared->getProductSettings().setProperty ("useGL", use, nullptr);
        }

        std::unique_ptr<ProbeProcessor> processor;
    };
}

//==============================================================================
TEST_F (AP_EditorOpenGLTest, TheTopLevelEditorAttachesOpenGLOnlyWhenTheSettingSaysSo)
{
    for (const bool use : { true, false })
    {
        SCOPED_TRACE (use);
        setUseGL (use);
        OpenEditor editor (*processor);
        EXPECT_EQ (editor->openGLContext.getTargetComponent() == editor.editor, use);
        EXPECT_EQ (editor->isUsingOpenGL(), use);
        editor.close();
        EXPECT_EQ ((bool) shared->getProductSettings()["useGL"], use);
    }
}

TEST_F (AP_EditorOpenGLTest, WithoutADisplayNothingAttaches)
{
    MonitorAreas::ScopedDisplays none ({});
    setUseGL (true);
    OpenEditor editor (*processor);
    EXPECT_EQ (editor->openGLContext.getTargetComponent(), nullptr);

    // Nor does the switch attach it.
    editor->openGLButton.setToggleState (false, juce::dontSendNotification);
    editor->openGLButton.triggerClick();
    tw::test::pumpFor (50);
    EXPECT_EQ (editor->openGLContext.getTargetComponent(), nullptr);
}

TEST_F (AP_EditorOpenGLTest, FramesAreRenderedOnTheRenderThreadAndThePanelPaintedThroughOpenGL)
{
    setUseGL (true);
    OpenEditor editor (*processor);
    HostWindow window (*editor);

    auto* panel = dynamic_cast<ProbePanel*> (editor->getContent());
    ASSERT_NE (panel, nullptr);

    ASSERT_TRUE (tw::test::pumpUntil ([&] { return editor->renderer.framesRendered > 0 && panel->otherPaints > 0; }, 20000));
    EXPECT_TRUE (editor->openGLContext.isAttached());
    EXPECT_NE (editor->renderer.lastRenderThread.load(), juce::Thread::getCurrentThreadId());

    // A repaint of the panel goes through the context.
    const auto throughOpenGL = panel->otherPaints.load();
    panel->repaint();
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return panel->otherPaints > throughOpenGL; }, 20000));

    // An exposed window is painted again by the peer, in software: the host's bar, not the
    // editor, which the context covers. The bar's exposure comes last, so once the bar is
    // painted the editor's has been handled. The render thread's calls on the shared X
    // connection can read the exposures into Xlib's queue, where they wait for the next event
    // to arrive (on a desktop the pointer's next move): exposed again until one is painted.
    const auto windowPaints = window.paints.load();
    const auto exposedAndPainted = [&]
    {
        for (int attempt = 0; attempt < 40; ++attempt)
        {
            if (! exposeAsTheServerDoes (*window.getPeer()))
                return false;

            if (tw::test::pumpUntil ([&] { return window.paints > windowPaints; }, 500))
                return true;
        }

        return false;
    };
    ASSERT_TRUE (exposedAndPainted());

    // The context attaches as the window appears, before the peer paints anything: not even the
    // first paint of the panel was made in software.
    EXPECT_EQ (panel->softwarePaints.load(), 0);
}

TEST_F (AP_EditorOpenGLTest, TheOpenGLButtonDetachesAndAttachesAgain)
{
    setUseGL (true);
    OpenEditor editor (*processor);
    HostWindow window (*editor);
    auto& button = editor->openGLButton;

    EXPECT_TRUE (button.getToggleState());
    button.triggerClick();
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! editor->openGLContext.isAttached(); }));
    EXPECT_FALSE (button.getToggleState());

    button.triggerClick();
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return editor->openGLContext.isAttached(); }));
    button.triggerClick();
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! editor->openGLContext.isAttached(); }));

    editor.close();
    EXPECT_FALSE ((bool) shared->getProductSettings()["useGL"]);

    // The next editor renders in software, as the user chose.
    OpenEditor next (*processor);
    EXPECT_FALSE (next->openGLContext.isAttached());
}

TEST_F (AP_EditorOpenGLTest, OpeningAndClosingRepeatedlyAlsoWhileFramesRender)
{
    setUseGL (true);

    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE (i);
        OpenEditor editor (*processor);
        ASSERT_EQ (editor->openGLContext.getTargetComponent(), editor.editor);
        HostWindow window (*editor);

        // Every other one closes as soon as it has shown its first frame; the others at once.
        if (i % 2 == 0)
        {
            EXPECT_TRUE (tw::test::pumpUntil ([&] { return editor->renderer.framesRendered > 0; }, 20000));
        }

        editor.close();
        EXPECT_EQ (processor->getActiveEditor(), nullptr);
    }
}
