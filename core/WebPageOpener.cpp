#include "WebPageOpener.h"
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
    /** Starts command (the program, found on PATH, and its arguments) as a grandchild that
        belongs to init, not to this process: an opener that has finished never stays behind as
        a zombie, and nothing has to wait for it. Whether the program could be started comes back
        through a pipe that its exec closes. */
    bool startDetached (const juce::StringArray& command)
    {
        // Everything the children need is made before the fork: after it, a child of a threaded
        // process may only make async-signal-safe calls.
        std::vector<std::string> strings;

        for (const auto& word : command)
            strings.push_back (word.toStdString());

        std::vector<char*> argv;

        for (auto& word : strings)
            argv.push_back (word.data());

        argv.push_back (nullptr);

        int execPipe[2];

        if (strings.empty() || pipe2 (execPipe, O_CLOEXEC) != 0)
            return false;

        const auto devNull = open ("/dev/null", O_RDWR | O_CLOEXEC);
        const auto child = fork();

        if (child == 0)
        {
            if (fork() == 0)
            {
                if (devNull >= 0)
                {
                    dup2 (devNull, STDIN_FILENO);
                    dup2 (devNull, STDOUT_FILENO);
                    dup2 (devNull, STDERR_FILENO);
                }

                // The arguments go to execvp as they are: no shell ever sees the text.
                execvp (argv[0], argv.data());

                const int error = errno;
                [[maybe_unused]] const auto written = write (execPipe[1], &error, sizeof (error));
                _exit (127);
            }

            _exit (0);
        }

        close (execPipe[1]);

        if (devNull >= 0)
            close (devNull);

        if (child < 0)
        {
            close (execPipe[0]);
            return false;
        }

        int status = 0;
        while (waitpid (child, &status, 0) < 0 && errno == EINTR) {}

        // Nothing to read once the program runs (the exec closed the pipe); the error otherwise.
        int execError = 0;
        ssize_t got;
        while ((got = read (execPipe[0], &execError, sizeof (execError))) < 0 && errno == EINTR) {}
        close (execPipe[0]);

        return WIFEXITED (status) && WEXITSTATUS (status) == 0 && got == 0;
    }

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

    if (! startDetached ({ "xdg-open", argument }))
    {
        juce::Logger::writeToLog ("Could not start xdg-open to open a page");
        return false;
    }

    return true;
}
