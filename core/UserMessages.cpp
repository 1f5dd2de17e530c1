/*
 * Hands a text straight to the function registered in an atomic pointer, or to the log without
 * one; kept texts wait in a separate locked list until a call takes them all.
 */
#include "UserMessages.h"
#include <atomic>

namespace
{
    std::atomic<UserMessages::Shower> currentShower { nullptr };

    struct KeptTexts
    {
        juce::CriticalSection lock;
        juce::StringArray texts;
    };

    KeptTexts& keptTexts()
    {
        // Constructed on first use, so a text kept during another file's static initialisation
        // finds it ready.
        static KeptTexts kept;
        return kept;
    }
}

void UserMessages::setShower (Shower shower) noexcept
{
    currentShower.store (shower);
}

void UserMessages::show (const juce::String& text)
{
    if (auto* shower = currentShower.load())
        shower (text);
    else
        juce::Logger::writeToLog ("Message (no message window): " + text);
}

void UserMessages::keepForEditor (const juce::String& text)
{
    juce::Logger::writeToLog (text);

    auto& kept = keptTexts();
    const juce::ScopedLock sl (kept.lock);
    kept.texts.add (text);
}

juce::StringArray UserMessages::takeKept()
{
    auto& kept = keptTexts();
    const juce::ScopedLock sl (kept.lock);
    auto texts = kept.texts;
    kept.texts.clear();
    return texts;
}
