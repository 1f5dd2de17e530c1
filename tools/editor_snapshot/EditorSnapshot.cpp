// tw_editor_snapshot --out <file.png>
//
// Opens the compressor's editor as a host does, plays the offline host's default signal through
// the compressor while the editor is on the desktop, and paints the editor with the software
// renderer into a PNG. The signal goes through processBlock in blocks of 512 at 48 kHz, paced to
// real time on a thread of its own, with a playing transport and the detector equaliser on, while
// the message loop runs: the history, the meters, the curve's trail and the spectrum all show it.
// Nothing else depends on the machine or on the user: the data folders are a fresh temporary
// folder (no saved scheme or size, nothing written to the home folders), the editor opens with
// the default scheme, and the display is pinned to 1920 x 1080 with the editor in its centre.
// OpenGL stays off: a component snapshot does not capture what OpenGL draws.
#include <iostream>
#include <juce_gui_basics/juce_gui_basics.h>
#include "DefaultSignal.h"
#include "SignalPlayer.h"
#include "core/GlobalConstants.h"
#include "engine/CompressorProcessor.h"
#include "framework/MySharedData.h"
#include "plugin/ProductServices.h"
#include "tests/support/FakePlayHead.h"
#include "tests/support/XErrors.h"
#include "ui/AP_Editor.h"
#include "ui/MonitorAreas.h"

namespace
{
    int usage()
    {
        std::cerr << "usage: tw_editor_snapshot --out <file.png>\n";
        return 2;
    }

    /** Runs the message loop until the processor's settings pass is over (10 s at most). */
    bool waitUntilIdle (InternalPlugin& processor)
    {
        const auto end = juce::Time::getMillisecondCounter() + 10000;

        while (processor.isBusy() || ! processor.areSettingsLoaded())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }

        return true;
    }

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    /** How long the signal plays before the picture: the history's width at its default rate
        and a little more. */
    constexpr int playMs = 3500;

    int snapshot (const juce::File& out)
    {
        MonitorAreas::ScopedDisplays display ({ MonitorAreas::ScopedDisplays::single ({ 0, 0, 1920, 1080 }) });

        auto host = tw::test::FakePlayHead::playing();   // outlives the processor

        // As the plug-in entry builds it.
        installProductServices();
        auto processor = std::make_unique<CompressorProcessor>();
        processor->setTopLevelAndMarkLoaded();
        processor->registerParameters();

        if (! waitUntilIdle (*processor))
        {
            std::cerr << "the compressor's settings pass did not end\n";
            return 1;
        }

        processor->sharedData->getProductSettings().setProperty ("useGL", false, nullptr);

        // A host that plays: its transport runs, and the detector equaliser is on.
        processor->setPlayHead (&host);
        processor->sharedData->playHead.syncFrom (&host);
        processor->prepareToPlay (sampleRate, blockSize);

        if (auto* equaliser = processor->getParam (CompressorProcessor::filterEnableIndex))
            equaliser->setValueNotifyingHost (1.0f);

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());

        if (editor == nullptr)
        {
            std::cerr << "the compressor made no editor\n";
            return 1;
        }

        editor->setCentrePosition (1920 / 2, 1080 / 2);
        editor->addToDesktop (0);
        editor->setVisible (true);

        juce::Image image;

        {
            tw::offline::SignalPlayer player (*processor, tw::offline::createDefaultSignal (sampleRate), sampleRate, blockSize);
            player.start();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (playMs);
            image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        }

        processor->editorBeingDeleted (editor.get());
        editor.reset();
        processor->releaseResources();
        processor->setPlayHead (nullptr);

        out.getParentDirectory().createDirectory();
        juce::TemporaryFile temporary (out);

        {
            juce::FileOutputStream stream (temporary.getFile());
            juce::PNGImageFormat png;

            if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
            {
                std::cerr << "could not write " << out.getFullPathName() << "\n";
                return 1;
            }
        }

        if (! temporary.overwriteTargetFileWithTemporary())
        {
            std::cerr << "could not write " << out.getFullPathName() << "\n";
            return 1;
        }

        std::cout << "wrote " << out.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
        return 0;
    }
}

int main (int argc, char** argv)
{
    if (argc != 3 || juce::String (argv[1]) != "--out")
        return usage();

    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);

    const auto root = juce::File::createTempFile ("tw-editor-snapshot");
    root.getChildFile ("share").createDirectory();
    root.getChildFile ("config").createDirectory();
    AppFolders::setRootsForTesting (root.getChildFile ("share"), root.getChildFile ("config"));

    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        tw::test::XErrors::installHandler();
        result = snapshot (out);
    }

    AppFolders::setRootsForTesting ({}, {});
    root.deleteRecursively();
    return result;
}
