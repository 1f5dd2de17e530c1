#include "FileDownloadTask.h"
#include "JsonToJuceReader.h"
#include "ServiceLinks.h"
#include "core/SafeFiles.h"

namespace
{
    bool isRedirect (int status)
    {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    /** The link a redirect's Location leads to, seen from the link that answered with it. */
    juce::URL resolveLocation (const juce::URL& from, const juce::String& location)
    {
        if (location.isEmpty())
            return {};

        const auto colon = location.indexOfChar (':');
        const auto firstDelimiter = location.indexOfAnyOf ("/?#");

        if (colon > 0 && (firstDelimiter < 0 || colon < firstDelimiter))
            return parseWebLink (location);

        const auto address = from.toString (false);
        const auto hostStart = address.indexOf ("://") + 3;
        auto pathStart = address.indexOfChar (hostStart, '/');

        if (pathStart < 0)
            pathStart = address.length();

        if (location.startsWith ("//"))
            return parseWebLink (from.getScheme() + ":" + location);

        if (location.startsWithChar ('/'))
            return parseWebLink (address.substring (0, pathStart) + location);

        const auto folder = pathStart < address.length() ? address.upToLastOccurrenceOf ("/", true, false)
                                                         : address + "/";
        return parseWebLink (folder + location);
    }

    constexpr int bufferSize = 65536;
}

//==============================================================================
FileDownloadTask::FileDownloadTask (juce::URL sourceToFetch, juce::File target, juce::URL::DownloadTaskListener* listenerToTell)
    : juce::Thread ("Download"),
      source (std::move (sourceToFetch)),
      listener (listenerToTell)
{
    targetLocation = std::move (target);
}

FileDownloadTask::~FileDownloadTask()
{
    cancel();

    if (! waitForThreadToExit (10000))
    {
        // Destroying a running juce::Thread is undefined; waiting longer is the lesser harm.
        jassertfalse;
        waitForThreadToExit (-1);
    }
}

bool FileDownloadTask::start()
{
    return startThread();
}

void FileDownloadTask::cancel()
{
    const juce::ScopedLock sl (streamLock);
    cancelled = true;
    signalThreadShouldExit();

    // Closes libcurl's handles; the reading thread then finds them gone and returns.
    if (activeStream != nullptr)
        activeStream->cancel();
}

juce::String FileDownloadTask::getErrorMessage() const
{
    return hasEnded() ? errorMessage : juce::String();
}

bool FileDownloadTask::setActiveStream (juce::WebInputStream* stream)
{
    const juce::ScopedLock sl (streamLock);

    if (cancelled && stream != nullptr)
        return false;

    activeStream = stream;
    return true;
}

//==============================================================================
void FileDownloadTask::run()
{
    errorMessage = transfer();
    error = errorMessage.isNotEmpty();
    finished = true;
    ended = true;

    if (listener != nullptr && ! threadShouldExit())
        listener->finished (this, ! error);
}

juce::String FileDownloadTask::transfer()
{
    auto url = source;

    for (int redirects = 0;; ++redirects)
    {
        if (! isWebLink (url))
            return "Only http and https links are downloaded: " + url.toString (false);

        juce::WebInputStream stream (url, false);
        stream.withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (0);

        if (! setActiveStream (&stream))
            return "The download was cancelled.";

        struct Deregister
        {
            ~Deregister()  { task.setActiveStream (nullptr); }
            FileDownloadTask& task;
        } deregister { *this };

        const bool connected = stream.connect (nullptr);

        if (threadShouldExit())
            return "The download was cancelled.";

        httpCode = connected ? stream.getStatusCode() : 0;

        if (! connected || httpCode <= 0)
            return "No connection to " + url.getDomain() + ".";

        if (isRedirect (httpCode))
        {
            if (redirects >= maxRedirects)
                return "More than " + juce::String (maxRedirects) + " redirects.";

            const auto location = stream.getResponseHeaders()["Location"].trim();
            auto next = resolveLocation (url, location);

            if (next.isEmpty())
                return "Refused a redirect to \"" + location + "\".";

            // Moved, not copied: copying a juce::URL without POST data hands memcpy a null pointer.
            url = std::move (next);
            continue;
        }

        if (httpCode < 200 || httpCode > 299)
            return describeRefusal (stream, httpCode);

        return receiveInto (stream);
    }
}

juce::String FileDownloadTask::describeRefusal (juce::WebInputStream& stream, int status)
{
    // The service says why it refused ("Not Owned") in a small JSON page: its own words reach
    // the user. Anything larger, or anything else, is only the status.
    juce::MemoryBlock body;
    stream.readIntoMemoryBlock (body, maxRefusalBytes);

    auto text = "The server answered with HTTP status " + juce::String (status);
    juce::ValueTree page ("page");

    if (body.getSize() < (size_t) maxRefusalBytes && JsonToJuceReader().parse (body.toString(), page))
        if (const auto reason = page["error_message"].toString().trim(); reason.isNotEmpty())
            return text + ": " + reason.substring (0, maxReasonLength).replaceCharacters ("\r\n\t", "   ");

    return text + ".";
}

juce::String FileDownloadTask::receiveInto (juce::WebInputStream& stream)
{
    contentLength = stream.getTotalLength();

    if (listener != nullptr)
        listener->progress (this, 0, contentLength);

    juce::TemporaryFile part (targetLocation, makePartFile());

    {
        juce::FileOutputStream out (part.getFile(), bufferSize);

        if (! out.openedOk())
            return "Could not write " + part.getFile().getFullPathName() + ": " + out.getStatus().getErrorMessage();

        juce::HeapBlock<char> buffer (bufferSize);

        for (;;)
        {
            const auto numRead = stream.read (buffer.get(), bufferSize);

            if (numRead <= 0 || threadShouldExit())
                break;

            if (! out.write (buffer.get(), (size_t) numRead))
                return "Could not write " + part.getFile().getFullPathName() + ": " + out.getStatus().getErrorMessage();

            downloaded += numRead;

            if (listener != nullptr)
                listener->progress (this, downloaded, contentLength);
        }

        if (threadShouldExit())
            return "The download was cancelled.";

        if (stream.isError())
            return "The connection broke off after " + juce::String (downloaded) + " bytes.";

        if (contentLength >= 0 && downloaded != contentLength)
            return "Only " + juce::String (downloaded) + " of " + juce::String (contentLength) + " bytes arrived.";

        out.flush();

        if (out.getStatus().failed())
            return "Could not write " + part.getFile().getFullPathName() + ": " + out.getStatus().getErrorMessage();
    }

    // One rename; never juce::TemporaryFile's fallback, which copies the part when the rename
    // fails and so may leave an empty file at the target.
    if (! part.getFile().existsAsFile() || ! renameFileOver (part.getFile(), targetLocation))
        return "Could not put the download in place at " + targetLocation.getFullPathName() + ".";

    return {};
}

juce::File FileDownloadTask::makePartFile() const
{
    // Hidden and with its own extension, so nothing that scans the folder for presets or clips
    // takes a half-downloaded file for one.
    // The task's address tells it from any other task alive; the count from a leftover of an
    // earlier one. (juce::Random::getSystemRandom is not safe from several threads.)
    const auto folder = targetLocation.getParentDirectory();
    const auto stem = "." + targetLocation.getFileName() + "." + juce::String::toHexString ((juce::pointer_sized_int) this);

    for (int i = 0;; ++i)
    {
        const juce::File file (folder.getFullPathName() + juce::File::getSeparatorString()
                                 + stem + (i > 0 ? "-" + juce::String (i) : juce::String()) + ".part");

        if (! file.exists())
            return file;
    }
}
