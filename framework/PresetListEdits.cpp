#include "PresetListEdits.h"
#include <algorithm>
#include <utility>

namespace
{
    const juce::Identifier nameProperty { "name" };

    bool sameChildren (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        if (a.getNumChildren() != b.getNumChildren())
            return false;

        for (int i = 0; i < a.getNumChildren(); ++i)
            if (! a.getChild (i).isEquivalentTo (b.getChild (i)))
                return false;

        return true;
    }

    /** Does to target what was done to before to make it now. */
    void applyEdit (const juce::ValueTree& before, const juce::ValueTree& now, juce::ValueTree target)
    {
        for (int i = 0; i < before.getNumProperties(); ++i)
            if (const auto key = before.getPropertyName (i); ! now.hasProperty (key))
                target.removeProperty (key, nullptr);

        for (int i = 0; i < now.getNumProperties(); ++i)
        {
            const auto key = now.getPropertyName (i);

            if (! before.hasProperty (key) || before[key] != now[key])
                target.setProperty (key, now[key], nullptr);
        }

        if (! sameChildren (before, now))
        {
            target.removeAllChildren (nullptr);

            for (const auto& child : now)
                target.appendChild (child.createCopy(), nullptr);
        }
    }
}

juce::ValueTree PresetListEdits::entryNamed (const juce::ValueTree& list, const juce::String& name)
{
    juce::ValueTree otherSpelling;

    for (const auto& entry : list)
    {
        const auto entryName = entry[nameProperty].toString();

        if (entryName == name)
            return entry;

        if (! otherSpelling.isValid() && entryName.equalsIgnoreCase (name))
            otherSpelling = entry;
    }

    return otherSpelling;
}

juce::ValueTree PresetListEdits::takeCopyForScan (const juce::ValueTree& list)
{
    copy = list.createCopy();
    entries.clear();

    for (int i = 0; i < list.getNumChildren(); ++i)
        entries.push_back ({ list.getChild (i), list.getChild (i).createCopy(), copy.getChild (i) });

    return copy;
}

juce::ValueTree PresetListEdits::carryEditsInto (juce::ValueTree results, const juce::ValueTree& list, const juce::ValueTree& entryToFollow)
{
    const auto noted = std::exchange (entries, {});
    const bool isTheCopy = results.isValid() && results == std::exchange (copy, {});

    if (! isTheCopy)
        return {};

    juce::ValueTree followed;

    for (int i = 0; i < list.getNumChildren(); ++i)
    {
        const auto live = list.getChild (i);

        // The list keeps its order while a scan runs (the message thread only appends), so the
        // entry is looked for at its own place first.
        auto known = i < (int) noted.size() && noted[(size_t) i].live == live
                        ? noted.begin() + i
                        : std::find_if (noted.begin(), noted.end(), [&] (const Entry& e) { return e.live == live; });

        const bool isKnown = known != noted.end();
        const bool edited = ! isKnown || ! live.isEquivalentTo (known->before);

        if (! edited && live != entryToFollow)
            continue;

        // Where this entry stands in the scanned list: its own copy while the scan kept it,
        // else the entry of its name there.
        const bool ownCopyKept = isKnown && known->scanned.getParent() == results;
        auto target = ownCopyKept ? known->scanned : entryNamed (results, live[nameProperty].toString());
        bool appended = false;

        if (edited)
        {
            if (target.isValid())
            {
                applyEdit (isKnown ? known->before : juce::ValueTree (live.getType()), live, target);
            }
            else
            {
                target = live.createCopy();
                results.appendChild (target, nullptr);
                appended = true;
            }
        }

        // An entry the scan pruned is not followed into another entry of its name (another
        // pack's preset, perhaps); one added meanwhile is the preset the scan found by name.
        if (live == entryToFollow && (ownCopyKept || appended || ! isKnown))
            followed = target;
    }

    return followed;
}
