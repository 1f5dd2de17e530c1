/*
 * Puts itself in as JUCE's current logger and collects each message under a lock.
 */
#include "LogCapture.h"

namespace tw::test
{
    ScopedLogCapture::ScopedLogCapture()
        : previous (juce::Logger::getCurrentLogger())
    {
        juce::Logger::setCurrentLogger (this);
    }

    ScopedLogCapture::~ScopedLogCapture()
    {
        // Nested captures must end in reverse order, or a logger already destroyed could be put
        // back.
        juce::Logger::setCurrentLogger (previous);
    }

    juce::StringArray ScopedLogCapture::getLines() const
    {
        const juce::ScopedLock sl (lock);
        return lines;
    }

    bool ScopedLogCapture::contains (const juce::String& text) const
    {
        // Searches a copy, so logging threads are not held up.
        for (const auto& line : getLines())
            if (line.contains (text))
                return true;

        return false;
    }

    void ScopedLogCapture::logMessage (const juce::String& message)
    {
        const juce::ScopedLock sl (lock);
        lines.add (message);
    }
}
