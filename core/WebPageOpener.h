#pragma once

#include <functional>
#include <juce_core/juce_core.h>

/**
    The product's one way to open a web page in the user's browser, or one of its own folders in
    the file manager.

    Links come from the network (news items, replies) and must never reach a shell: only "http"
    and "https" URLs with a host are opened, and the system's opener ("xdg-open") is started with
    the URL as its single argument, without a shell in between. JUCE's own openers
    (juce::URL::launchInDefaultBrowser, juce::File::startAsProcess) hand the text to "/bin/sh -c"
    inside double quotes on Linux, so "$(...)" or backticks in a link would run; nothing in the
    product uses them.

    Any thread. The opener is started detached (it belongs to init, not to the product), so one
    that has finished never lingers as a zombie child of the host.
*/
class WebPageOpener
{
public:
    /** Opens url when it is a web page (isWebPage); false, and nothing opened, otherwise. */
    static bool openUrl (const juce::String& url);

    /** Opens folder in the file manager when it is an existing folder inside productFolder (or
        that folder itself); false, and nothing opened, otherwise. */
    static bool openFolder (const juce::File& folder, const juce::File& productFolder);

    /** An "http" or "https" URL (the scheme in any case) with a host (no space in it), and no
        control characters anywhere. */
    static bool isWebPage (const juce::String& url);

    /** Where a checked URL or folder path goes. The default starts the system's opener with it as
        its only argument; tests replace it to record what would have been opened. Returns
        whether the opener could be started. */
    using Launcher = std::function<bool (const juce::String& argument)>;
    static Launcher& launcher();

    /** The default launcher: starts "xdg-open" (found on PATH) with argument, detached; false
        when it could not be started. */
    static bool startSystemOpener (const juce::String& argument);

    /** Replaces the launcher for the lifetime of the object (tests). */
    struct ScopedLauncher
    {
        explicit ScopedLauncher (Launcher replacement) : previous (std::exchange (launcher(), std::move (replacement))) {}
        ~ScopedLauncher()                                                                 { launcher() = std::move (previous); }
        Launcher previous;
    };
};
