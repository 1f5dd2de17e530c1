#ifdef TW_EDITOR_SNAPSHOT_PATH

#include <set>
#include "support/EditorFixture.h"
#include "compressor_ui/CompressorUI.h"
#include "engine/CompressorProcessor.h"
#include "support/Rendering.h"
#include "ui/MonitorAreas.h"

namespace
{
    class EditorSnapshotTest : public tw::test::EditorTest {};
}

TEST_F (EditorSnapshotTest, TheToolPaintsTheCompressorsEditorIntoAPng)
{
    const auto out = tempRoot.getChildFile ("pictures").getChildFile ("editor.png");

    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { TW_EDITOR_SNAPSHOT_PATH, "--out", out.getFullPathName() }));
    const auto output = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (60000));
    ASSERT_EQ (tool.getExitCode(), 0u) << output;
    EXPECT_FALSE (output.contains ("JUCE Assertion failure")) << output;

    const auto picture = juce::ImageFileFormat::loadFrom (out);
    ASSERT_TRUE (picture.isValid());

    // The same editor painted here, with the same scheme, display and place, is the reference.
    MonitorAreas::ScopedDisplays display ({ MonitorAreas::ScopedDisplays::single ({ 0, 0, 1920, 1080 }) });
    CompressorProcessor p;
    p.setTopLevelAndMarkLoaded();
    p.registerParameters();
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return p.areSettingsLoaded() && ! p.isBusy(); }));
    shared->getProductSettings().setProperty ("useGL", false, nullptr);

    tw::test::OpenEditor editor (p);
    editor->setCentrePosition (960, 540);
    const auto reference = editor->createComponentSnapshot (editor->getLocalBounds());

    ASSERT_EQ (picture.getBounds(), editor->getLocalBounds());

    // The top bar, between the buttons and the CPU meter, is the scheme's background gradient.
    for (const auto probe : { juce::Point<int> (300, 12), juce::Point<int> (400, 20) })
        EXPECT_TRUE (tw::test::pixelIs (picture, probe.x, probe.y, reference.getPixelAt (probe.x, probe.y), 3));

    // Not blank: a gradient, buttons, text.
    std::set<juce::uint32> colours;

    for (int y = 0; y < picture.getHeight(); y += 2)
        for (int x = 0; x < picture.getWidth(); x += 2)
            colours.insert (picture.getPixelAt (x, y).getARGB());

    EXPECT_GT (colours.size(), 200u);

    // The signal played before the picture: the history shows it, a trace that rises and falls
    // across the whole width, not a flat line over its background.
    auto* panel = dynamic_cast<CompressorUI*> (editor->getContent());
    ASSERT_NE (panel, nullptr);
    const auto history = editor->getLocalArea (&panel->historyGraph, panel->historyGraph.getLocalBounds())
                             .withTrimmedRight (30).withHeight (200);
    std::set<juce::uint32> historyColours;
    std::set<int> tracePeaks;

    for (int x = history.getX(); x < history.getRight(); ++x)
    {
        // The highest row of this column that differs from the column's top pixel: where the
        // level trace's area begins.
        const auto top = picture.getPixelAt (x, history.getY() + 30);
        int peak = history.getBottom();

        for (int y = history.getBottom() - 1; y > history.getY() + 30; --y)
        {
            const auto c = picture.getPixelAt (x, y);
            historyColours.insert (c.getARGB());

            if (! tw::test::isNear (c, top, 6))
                peak = y;
        }

        tracePeaks.insert (peak);
    }

    EXPECT_GT (historyColours.size(), 50u);
    EXPECT_GT (tracePeaks.size(), 20u);
}

#endif
