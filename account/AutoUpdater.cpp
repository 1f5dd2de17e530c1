#include "AutoUpdater.h"
#include "AutoUpdaterUI.h"
#include "core/GlobalConstants.h"
#include "core/ThreadExit.h"
#include "core/WebPageOpener.h"
#include "ui/SettingsWindow.h"
#include "ui/TopBarViews.h"
#include "web/FileDownloadTask.h"
#include "web/JsonToJuceReader.h"
#include "web/ServiceLinks.h"
#include "web/WebRequest.h"

namespace
{
    /** Both a text of the site's and a text sent back to it: a line break would end the request
        line, and nothing the site means to say needs another control character. */
    bool containsControlCharacters (const juce::String& text)
    {
        for (auto c : text)
            if (c < ' ' || (c >= 0x7f && c <= 0x9f))
                return true;

        return false;
    }

    /** Seconds since 1970 as milliseconds, held at the ends of the range rather than
        overflowing: a date from the network may be any 64-bit number. */
    juce::int64 secondsToMilliseconds (juce::int64 seconds)
    {
        constexpr auto limit = std::numeric_limits<juce::int64>::max() / 1000;
        return juce::jlimit (-limit, limit, seconds) * 1000;
    }
}

AutoUpdater::AutoUpdater()
    : juce::Thread ("AutoUpdater Thread")
{
}

AutoUpdater::~AutoUpdater()
{
    // run() watches threadShouldExit, and the exit signal abandons its request, so it always
    // finishes promptly.
    askThreadToExitAndWaitUntilFinished (*this, stopTimeoutMs);

    // Deleting the task cancels the download and removes its partial file.
    const juce::ScopedLock sl (taskLock);
    downloadTask.reset();
}

AutoUpdater::ModuleTime& AutoUpdater::moduleTime()
{
    static ModuleTime time = [] { return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getLastModificationTime().toMilliseconds(); };
    return time;
}

void AutoUpdater::run()
{
    const auto site = getMakerSiteUrl();
    const auto address = site + "?action=checkUpdate&product=" + juce::URL::addEscapeChars (productName, true) + "&os=winPlug";
    const auto checkUrl = juce::URL::createWithoutParsing (address);

    if (! isWebLink (checkUrl) || containsControlCharacters (address))
        return;

    WebRequest request (checkUrl, juce::URL::ParameterHandling::inAddress, checkTimeoutMs, maxCheckReplyBytes);
    request.withExtraHeaders (juce::String ("User-Agent: ") + userAgent + "\r\n"
                              + "Cache-Control: no-cache, no-store, must-revalidate\r\n"
                              + "Pragma: no-cache\r\n");

    const auto reply = requests.perform (request);

    if (threadShouldExit() || ! reply.succeeded())
        return;

    juce::ValueTree response ("response");

    if (! JsonToJuceReader().parse (reply.text, response))
        return;

    const auto update = response.getChildWithName ("update");

    if (! update.isValid())
        return;

    const auto date = (juce::int64) update["date"];
    const auto updatesFolder = AppFolders::get().updatesFolder;

    if (updatesFolder == juce::File() || ! updatesFolder.createDirectory().wasOk())
        return;

    const auto path = update["path"].toString();

    if (moduleTime()() >= secondsToMilliseconds (date))
        return;

    if (path.isEmpty() || containsControlCharacters (path))
        return;

    const auto installerUrl = parseWebLink (site + "/" + path.replace (" ", "%20"));

    if (installerUrl.isEmpty())
        return;

    auto task = std::make_unique<FileDownloadTask> (installerUrl, getInstallerFile(), nullptr);

    const juce::ScopedLock sl (taskLock);

    // The destructor is waiting for this thread, and deletes any task after it.
    if (threadShouldExit())
        return;

    // The previous download is cancelled before the next one starts into the same file.
    downloadTask.reset();

    if (task->start())
        downloadTask = std::move (task);
}

juce::File AutoUpdater::getInstallerFile() const
{
    return AppFolders::get().updatesFolder.getChildFile (productName.replaceCharacter (' ', '_') + ".exe");
}

void AutoUpdater::showUpdatesScreen (juce::ValueTree userData)
{
    SettingsWindow::openFor (nullptr, TopBarViews::updatesWindowTitle, new AutoUpdaterUI (userData));
}

void AutoUpdater::openProductPage (const juce::String& productName)
{
    const auto name = productName.startsWith ("TW ") ? productName.substring (3) : productName;
    WebPageOpener::openUrl (getMakerSiteUrl() + "/products/" + juce::URL::addEscapeChars (name.removeCharacters (" "), true));
}

bool AutoUpdater::isDownloadFinished() const
{
    const juce::ScopedLock sl (taskLock);
    return downloadTask == nullptr || downloadTask->hasEnded();
}
