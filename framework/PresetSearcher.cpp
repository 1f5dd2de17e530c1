#include "PresetSearcher.h"
#include "MySharedData.h"
#include "core/ThreadExit.h"

InternalPlugin::PresetSearcher::PresetSearcher (InternalPlugin& o)
    : juce::Thread ("Preset Searching"),
      owner (&o),
      sharedData (MySharedData::getInstance())
{
}

InternalPlugin::PresetSearcher::~PresetSearcher()
{
    askThreadToExitAndWaitUntilFinished (*this, destructionTimeoutMs);
}

void InternalPlugin::PresetSearcher::startScan()
{
    if (threadShouldExit() || isThreadRunning() || juce::Thread::getCurrentThread() == this)
        return;

    startThread (juce::Thread::Priority::background);
}

void InternalPlugin::PresetSearcher::run()
{
    if (owner == nullptr || threadShouldExit())
        return;

    // The scan of the preset folder is not part of the product yet: a started scan ends here.
}
