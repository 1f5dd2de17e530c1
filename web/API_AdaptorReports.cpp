#include "API_Adaptor.h"
#include "CrashLog.h"
#include "core/GlobalConstants.h"
#include "core/SafeFiles.h"

namespace
{
    // One of each per process (per loaded copy of the library), however many adaptors there are.
    std::atomic<bool> crashLogSent { false };
    std::atomic<bool> sessionSent { false };

    /** What the crash log holds now, as far as an upload would send it; empty when it is gone. */
    struct CrashLogSnapshot
    {
        bool exists = false;
        juce::int64 size = 0;
        juce::MemoryBlock start;

        static CrashLogSnapshot of (const juce::File& file)
        {
            CrashLogSnapshot snapshot;

            // Read on the message thread as the first adaptor starts: a FIFO or device put at the
            // log's path is never opened.
            const auto in = openRegularFile (file);

            if (in == nullptr)
                return snapshot;

            snapshot.exists = true;
            snapshot.size = in->getTotalLength();
            in->readIntoMemoryBlock (snapshot.start, API_Adaptor::maxCrashLogBytes);
            return snapshot;
        }

        bool operator== (const CrashLogSnapshot& other) const
        {
            return exists == other.exists && size == other.size && start == other.start;
        }
    };
}

//==============================================================================
juce::String API_Adaptor::getProductVersionText()
{
    return juce::String (productVersionNumber, 2);
}

juce::String API_Adaptor::getOperatingSystemText()
{
    return juce::SystemStats::getOperatingSystemName() + " (64)";
}

bool API_Adaptor::isSessionStarted() noexcept
{
    return sessionSent.load();
}

void API_Adaptor::resetReportsSentForTesting()
{
    crashLogSent = false;
    sessionSent = false;
}

//==============================================================================
void API_Adaptor::sendCrashLog()
{
    if (crashLogSent.exchange (true))
        return;

    // A user record without "email" is nobody's; an empty "email" is sent as it is.
    const auto email = userData.hasProperty ("email") ? getUserEmail() : juce::String (noUserEmailAddress);

    auto url = getEndpointUrl ("crashlogs/report_crash/")
                   .withParameter ("product_name", getProductName())
                   .withParameter ("version", getProductVersionText())
                   .withParameter ("OS", getOperatingSystemText())
                   .withParameter ("user_email", email);

    juce::MessageManager::callAsync ([adaptor = juce::WeakReference<API_Adaptor> (this), url = std::move (url)]
    {
        // An adaptor gone by now leaves the log for a later run.
        if (adaptor != nullptr)
            adaptor->uploadCrashLog (url);
    });
}

void API_Adaptor::uploadCrashLog (juce::URL url)
{
    const auto file = getCrashLogFile();
    const auto sent = CrashLogSnapshot::of (file);

    if (! sent.exists)
        return;

    const auto reply = fetchNow (url.withDataToUpload ("crash_file", file.getFileName(),
                                                       sent.start, "text/plain"),
                                 crashLogUploadTimeoutMs);

    // Only a report the service has taken is gone from the disk, and only the log that was
    // sent: another process of the host's may have crashed meanwhile and written a newer one.
    if (reply.succeeded() && CrashLogSnapshot::of (file) == sent)
        file.deleteFile();
}

//==============================================================================
void API_Adaptor::startSession()
{
    if (! sessionSent.exchange (true))
    {
        const auto host = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName();
        const auto region = juce::SystemStats::getUserRegion() + " " + juce::SystemStats::getDisplayLanguage();

        getResponse (getEndpointUrl ("usage/start_session/")
                         .withParameter ("user_email", getUserEmail())
                         .withParameter ("product_name", getProductName())
                         .withParameter ("version", getProductVersionText())
                         .withParameter ("OS", getOperatingSystemText())
                         .withParameter ("host", host)
                         .withParameter ("region", region),
                     false);
    }

    // With nothing sent, go idle the usual way all the same, which lets a self-deleting
    // adaptor go instead of waiting for the shutdown.
    if (! isThreadRunning())
        startTimer (workerRestartMs);
}
