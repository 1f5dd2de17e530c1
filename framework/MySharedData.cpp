#include "MySharedData.h"

namespace
{
    struct InstanceHolder
    {
        juce::SpinLock lock;
        std::weak_ptr<MySharedData> instance;
    };

    InstanceHolder& instanceHolder()
    {
        static InstanceHolder holder;
        return holder;
    }
}

std::shared_ptr<MySharedData> MySharedData::getInstance()
{
    auto& holder = instanceHolder();
    const juce::SpinLock::ScopedLockType sl (holder.lock);

    if (auto alive = holder.instance.lock())
        return alive;

    auto created = std::make_shared<MySharedData>();
    holder.instance = created;
    return created;
}

MySharedData::MySharedData()
{
    audioSetup.sampleRate = 44100.0;
    audioSetup.bufferSize = 512;
}

MySharedData::~MySharedData() = default;
