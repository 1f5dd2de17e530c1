#pragma once

#include "LogCapture.h"

namespace tw::test
{
    /** The texts given to DisplayWindow::showMessage while this lives, in order: the web tests
        run without a display, where a message is only logged. */
    class MessagesShown
    {
    public:
        juce::StringArray get() const
        {
            juce::StringArray shown;

            for (const auto& line : log.getLines())
                if (line.startsWith (prefix))
                    shown.add (line.substring (prefix.length()));

            return shown;
        }

        /** Every line logged meanwhile, messages or not. */
        juce::StringArray getLogLines() const   { return log.getLines(); }

    private:
        const juce::String prefix { "Message (no display): " };
        ScopedLogCapture log;
    };
}
