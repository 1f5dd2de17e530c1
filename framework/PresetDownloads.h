#pragma once

#include <functional>
#include <juce_core/juce_core.h>

class API_Adaptor;

/**
    The preset downloads of the whole process, shared by every processor instance (every insert
    of the plug-in, and the processors they own).

    Two instances asking for the same preset make one download: a request counts as running
    while the web client that took it still has that download queued, starting or under way
    (API_Adaptor::isDownloadPending). Once the download has ended (arrived or failed), or when
    it was never queued because its file was there already, it no longer counts, so the next
    request for that preset asks again: a failed download is retried at the next request.

    It also keeps, per download, the older preset file the download is to replace once it has
    arrived whole (InternalPlugin::importDownloadedPreset), whichever instance takes it in.

    Downloads are told apart by their target file (where the web client puts them), compared
    without regard to case, as preset names are.

    Any thread. The registry's lock is taken before the web clients' own locks, never the other
    way round; an adaptor is forgotten (forgetAdaptor) before it is destroyed.
*/
namespace PresetDownloads
{
    /** Calls ask (which queues the download into target through adaptor) unless a download
        into target is running already; true when ask was called. */
    bool requestOnce (const juce::File& target, API_Adaptor& adaptor, const std::function<void()>& ask);

    /** Remembers that the download into target replaces fileToReplace. */
    void setFileToReplace (const juce::File& target, const juce::File& fileToReplace);

    /** The file that the download into target replaces (an empty file when none was set), and
        forgets it. */
    juce::File takeFileToReplace (const juce::File& target);

    /** True while the download into target is not yet taken in: it is still pending with the
        web client that asked for it, or it is to replace an older file (setFileToReplace) and
        has not been imported yet. Such a file is left where it lies for its import. */
    bool isAwaitingImport (const juce::File& target);

    /** The adaptor is going away: the downloads it asked for no longer count as running. */
    void forgetAdaptor (API_Adaptor& adaptor);
}
