#include "UserMessages.h"
#include <atomic>

namespace
{
    std::atomic<UserMessages::Shower> currentShower { nullptr };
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
