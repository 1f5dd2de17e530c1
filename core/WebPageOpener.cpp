#include "WebPageOpener.h"
#include <juce_events/juce_events.h>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
    // Openers that may still run. A finished child stays a zombie until someone waits for it,
    // so every opening first drops (and so waits for) the ones that have ended. The list goes
    // when JUCE shuts down, before the leak checks of JUCE's own objects run at exit.
    class StartedOpeners : private juce::DeletedAtShutdown
    {
    public:
        ~StartedOpeners() override
        {
            clearSingletonInstance();
        }

        bool start (const juce::String& argument)
        {
            const std::lock_guard<std::mutex> guard (lock);

            std::erase_if (processes, [] (const auto& p) { return ! p->isRunning(); });

            auto process = std::make_unique<juce::ChildProcess>();

            // The arguments go to execvp as they are: no shell ever sees the text.
            if (! process->start (juce::StringArray { "xdg-open", argument }, 0))
                return false;

            processes.push_back (std::move (process));
            return true;
        }

        JUCE_DECLARE_SINGLETON (StartedOpeners, false)

    private:
        std::mutex lock;
        std::vector<std::unique_ptr<juce::ChildProcess>> processes;
    };

    JUCE_IMPLEMENT_SINGLETON (StartedOpeners)

    bool launch (const juce::String& argument)
    {
        auto& launcher = WebPageOpener::launcher();
        return launcher != nullptr && launcher (argument);
    }
}

WebPageOpener::Launcher& WebPageOpener::launcher()
{
    static Launcher current = startSystemOpener;
    return current;
}

bool WebPageOpener::isWebPage (const juce::String& url)
{
    // A space is kept: some pages' links hold one, and the opener gets the link as one argument
    // whatever it holds. Control characters (a line break ends a command line) never are.
    for (auto c : url)
        if (c < ' ' || (c >= 0x7f && c <= 0x9f))
            return false;

    const auto separator = url.indexOf ("://");

    if (separator <= 0)
        return false;

    const auto scheme = url.substring (0, separator).toLowerCase();

    if (scheme != "http" && scheme != "https")
        return false;

    // The host ends at the first "/", "?" or "#"; user information before an "@" is no host.
    auto authority = url.substring (separator + 3);
    const auto end = authority.indexOfAnyOf ("/?#");

    if (end >= 0)
        authority = authority.substring (0, end);

    if (authority.containsChar ('@'))
        authority = authority.fromLastOccurrenceOf ("@", false, false);

    return authority.isNotEmpty() && ! authority.startsWithChar (':') && ! authority.containsChar (' ');
}

bool WebPageOpener::openUrl (const juce::String& url)
{
    return isWebPage (url) && launch (url);
}

bool WebPageOpener::openFolder (const juce::File& folder, const juce::File& productFolder)
{
    if (! folder.isDirectory() || productFolder == juce::File())
        return false;

    if (folder != productFolder && ! folder.isAChildOf (productFolder))
        return false;

    return launch (folder.getFullPathName());
}

bool WebPageOpener::startSystemOpener (const juce::String& argument)
{
    if (argument.isEmpty())
        return false; // ChildProcess drops empty arguments: the opener would start with none

    if (! StartedOpeners::getInstance()->start (argument))
    {
        juce::Logger::writeToLog ("Could not start xdg-open to open a page");
        return false;
    }

    return true;
}
