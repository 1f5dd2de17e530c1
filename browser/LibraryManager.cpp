#include "LibraryManager.h"

namespace
{
    const juce::Identifier idProperty { "id" }, uidProperty { "UID" }, ownedProperty { "owned" };

    /** The first child of list whose property equals id (as a var: a number matches its text). */
    juce::ValueTree findChild (const juce::ValueTree& list, const juce::Identifier& property, int id)
    {
        return list.getChildWithProperty (property, id);
    }
}

LibraryManager::LibraryManager() = default;
LibraryManager::~LibraryManager() = default;

juce::ValueTree LibraryManager::getClip (int id)
{
    const juce::ScopedLock sl (clipLock);

    for (const auto& list : { samples, tracks })
        for (const auto& property : { idProperty, uidProperty })
            if (auto clip = findChild (list, property, id); clip.isValid())
                return clip;

    juce::ValueTree clip ("clip");
    clip.setProperty (idProperty, id, nullptr);
    samples.appendChild (clip, nullptr);
    adaptor.getAudioInfo (id, false, false);
    return clip;
}

bool LibraryManager::isClipOwned (int id)
{
    const juce::ScopedLock sl (clipLock);
    return (bool) getClip (id).getProperty (ownedProperty, false);
}

void LibraryManager::setClipOwned (int id)
{
    const juce::ScopedLock sl (clipLock);
    getClip (id).setProperty (ownedProperty, true, nullptr);
}
