// tw_editor_snapshot --out <file.png>
//
// Opens the compressor's editor as a host does and paints it with the software renderer into a
// PNG. Nothing depends on the machine or on the user: the data folders are a fresh temporary
// folder (no saved scheme or size, nothing written to the home folders), the editor opens with
// the default scheme, and the display is pinned to 1920 x 1080 with the editor in its centre.
// OpenGL stays off: a component snapshot does not capture what OpenGL draws.
#include <iostream>
#include <juce_gui_basics/juce_gui_basics.h>
#include "core/GlobalConstants.h"
#include "engine/CompressorProcessor.h"
#include "framework/MySharedData.h"
#include "plugin/ProductServices.h"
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

    int snapshot (const juce::File& out)
    {
        MonitorAreas::ScopedDisplays display ({ MonitorAreas::ScopedDisplays::single ({ 0, 0, 1920, 1080 }) });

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

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());

        if (editor == nullptr)
        {
            std::cerr << "the compressor made no editor\n";
            return 1;
        }

        editor->setCentrePosition (1920 / 2, 1080 / 2);
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

        processor->editorBeingDeleted (editor.get());
        editor.reset();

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
        result = snapshot (out);
    }

    AppFolders::setRootsForTesting ({}, {});
    root.deleteRecursively();
    return result;
}
