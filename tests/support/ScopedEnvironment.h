#pragma once

#include <memory>
#include <string>
#include <vector>
#include <juce_core/juce_core.h>

namespace tw::test
{
    /** Sets environment variables for its lifetime (an empty value unsets one); a child process
        started meanwhile inherits them, and so does whatever this process reads from them. */
    class ScopedEnvironment
    {
    public:
        ScopedEnvironment (std::initializer_list<std::pair<const char*, juce::String>> values);
        ~ScopedEnvironment();

        /** A home of its own in home: its data and settings folders below it, and no display,
            as a plug-in loaded by a test sees them. */
        static std::unique_ptr<ScopedEnvironment> forPrivateHome (const juce::File& home);

    private:
        struct Saved
        {
            const char* name;
            bool existed;
            std::string value;
        };

        std::vector<Saved> saved;

        JUCE_DECLARE_NON_COPYABLE (ScopedEnvironment)
    };
}
