#pragma once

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
