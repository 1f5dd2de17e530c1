/*
 * The constructor records each variable's present state before changing it, and the destructor
 * replays those records, so the process environment is altered only while the object lives.
 */
#include "ScopedEnvironment.h"
#include <cstdlib>

namespace tw::test
{
    ScopedEnvironment::ScopedEnvironment (std::initializer_list<std::pair<const char*, juce::String>> values)
    {
        for (const auto& [name, value] : values)
        {
            const auto* old = std::getenv (name);
            // The value is copied into a string because setenv may invalidate the pointer getenv
            // returned. The name stays a bare pointer, so its text must outlive this object.
            saved.push_back ({ name, old != nullptr, old != nullptr ? old : "" });

            if (value.isEmpty())
                unsetenv (name);
            else
                setenv (name, value.toRawUTF8(), 1);
        }
    }

    ScopedEnvironment::~ScopedEnvironment()
    {
        for (const auto& entry : saved)
        {
            // A variable that was set but empty comes back as empty, not as unset.
            if (entry.existed)
                setenv (entry.name, entry.value.c_str(), 1);
            else
                unsetenv (entry.name);
        }
    }

    std::unique_ptr<ScopedEnvironment> ScopedEnvironment::forPrivateHome (const juce::File& home)
    {
        return std::make_unique<ScopedEnvironment> (std::initializer_list<std::pair<const char*, juce::String>> {
            { "HOME", home.getFullPathName() },
            { "XDG_DATA_HOME", home.getChildFile ("share").getFullPathName() },
            { "XDG_CONFIG_HOME", home.getChildFile ("config").getFullPathName() },
            { "DISPLAY", {} } });
    }
}
