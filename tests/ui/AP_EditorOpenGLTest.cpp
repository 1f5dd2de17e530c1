#include <atomic>
#include <dlfcn.h>
#include "EditorFixture.h"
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

        static void showOnDesktop (AP_Editor& editor)
        {
            editor.setTopLeftPosition (20, 20);
            editor.addToDesktop (0);
            editor.setVisible (true);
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
    showOnDesktop (*editor);

    auto* panel = dynamic_cast<ProbePanel*> (editor->getContent());
    ASSERT_NE (panel, nullptr);

    ASSERT_TRUE (tw::test::pumpUntil ([&] { return editor->renderer.framesRendered > 0 && panel->otherPaints > 0; }, 20000));
    EXPECT_TRUE (editor->openGLContext.isAttached());
    EXPECT_NE (editor->renderer.lastRenderThread.load(), juce::Thread::getCurrentThreadId());

    // Once the context runs, every repaint goes through it (the window's very first paint may
    // come before the context exists, and on a loaded machine its paint message can still be
    // waiting in the queue: let it arrive before counting).
    tw::test::pumpFor (300);
    panel->softwarePaints = 0;
    panel->otherPaints = 0;
    panel->repaint();
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return panel->otherPaints > 0; }, 20000));
    EXPECT_EQ (panel->softwarePaints.load(), 0);
}

TEST_F (AP_EditorOpenGLTest, TheOpenGLButtonDetachesAndAttachesAgain)
{
    setUseGL (true);
    OpenEditor editor (*processor);
    showOnDesktop (*editor);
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
        showOnDesktop (*editor);

        // Every other one closes as soon as it has shown its first frame; the others at once.
        if (i % 2 == 0)
        {
            EXPECT_TRUE (tw::test::pumpUntil ([&] { return editor->renderer.framesRendered > 0; }, 20000));
        }

        editor.close();
        EXPECT_EQ (processor->getActiveEditor(), nullptr);
    }
}
