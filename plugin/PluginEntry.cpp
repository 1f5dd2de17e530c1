// The entry that JUCE's plug-in clients (VST3 and the Standalone application) call once per
// instance.
#include "ProductServices.h"
#include "engine/CompressorProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // On Linux a VST3 host creates plug-ins from its own thread while JUCE runs its message loop
    // on another one. The shared services hand part of their set-up to the message thread, which
    // would then build the look and feel at the same moment as this constructor does: with the
    // message thread held off until construction is over, it finds everything in place.
    const juce::MessageManagerLock messageManagerLock;

    installProductServices();

    // Should the constructor throw, the memory goes with the exception.
    auto processor = std::make_unique<CompressorProcessor>();

    // Only the instance the host sees loads the settings, handles program changes and drives the
    // shared transport.
    processor->setTopLevelAndMarkLoaded();
    processor->registerParameters();

    return processor.release();
}
