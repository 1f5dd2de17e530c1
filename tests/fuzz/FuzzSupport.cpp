#include "FuzzSupport.h"
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>

namespace
{
    constexpr const char* assertionText = "JUCE Assertion failure";

    class AbortingLogger : public juce::Logger
    {
        // The product's own lines (a refused state, a file set aside) are what hostile input
        // should cause: printing each would only slow the run down.
        void logMessage (const juce::String& message) override
        {
            if (message.contains (assertionText))
            {
                std::fprintf (stderr, "%s\n", message.toRawUTF8());
                std::abort();
            }
        }
    };

    /** DBG and JUCE's assertion text without JUCE_LOG_ASSERTIONS go to std::cerr. */
    class AssertionTrap : public std::streambuf
    {
    public:
        explicit AssertionTrap (std::streambuf* original) : target (original) {}

    protected:
        int overflow (int c) override
        {
            if (c == traits_type::eof())
                return traits_type::not_eof (c);

            line += (char) c;

            if (c == '\n')
            {
                const auto isAssertion = line.find (assertionText) != std::string::npos;
                target->sputn (line.data(), (std::streamsize) line.size());
                target->pubsync();
                line.clear();

                if (isAssertion)
                    std::abort();
            }

            return c;
        }

        int sync() override    { return target->pubsync(); }

    private:
        std::streambuf* target;
        std::string line;
    };

    // Installed before main: libFuzzer's first input comes after every static constructor.
    // Both outlive everything; JUCE may still report while it shuts down.
    const bool installed = []
    {
        juce::Logger::setCurrentLogger (new AbortingLogger());
        std::cerr.rdbuf (new AssertionTrap (std::cerr.rdbuf()));
        return true;
    }();
}

namespace tw::fuzz
{
    void finding (const juce::String& what)
    {
        std::fprintf (stderr, "fuzz finding: %s\n", what.toRawUTF8());
        std::abort();
    }

    ScratchFolder::ScratchFolder (const juce::String& prefix)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile (prefix + "-" + juce::Uuid().toDashedString()))
    {
        folder.createDirectory();
    }

    ScratchFolder::~ScratchFolder()
    {
        folder.deleteRecursively();
    }
}
