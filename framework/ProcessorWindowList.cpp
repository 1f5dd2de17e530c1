/*
 * Tracks open windows by the address of their processor, which is only compared and never
 * dereferenced; safe pointers turn null when a window dies elsewhere, and such entries stay until
 * the next add sweeps them out.
 */
#include "ProcessorWindowList.h"

void ProcessorWindowList::add (juce::Component& window, const juce::AudioProcessor& owner)
{
    JUCE_ASSERT_MESSAGE_THREAD
    forgetDeletedWindows();
    entries.push_back ({ &window, &owner });
}

void ProcessorWindowList::deleteWindowsOf (const juce::AudioProcessor& owner)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // Taken out of the list before any is deleted: a window's destructor may open or close others.
    std::vector<juce::Component::SafePointer<juce::Component>> own;

    for (auto it = entries.begin(); it != entries.end();)
    {
        if (it->owner == &owner)
        {
            own.push_back (it->window);
            // erase returns the iterator after the removed entry, so only the other branch
            // advances.
            it = entries.erase (it);
        }
        else
        {
            ++it;
        }
    }

    // Deleting one window may already have destroyed another in own; its safe pointer then gives
    // null, and deleting null does nothing.
    for (auto it = own.rbegin(); it != own.rend(); ++it)
        delete it->getComponent();
}

int ProcessorWindowList::getNumWindowsOf (const juce::AudioProcessor& owner) const
{
    int count = 0;

    // Windows closed since the last add still have entries here, hence the null check.
    for (const auto& e : entries)
        if (e.owner == &owner && e.window != nullptr)
            ++count;

    return count;
}

void ProcessorWindowList::forgetDeletedWindows()
{
    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [] (const Entry& e) { return e.window == nullptr; }),
                   entries.end());
}

ProcessorWindowList& openPluginWindows()
{
    static ProcessorWindowList list;
    return list;
}
