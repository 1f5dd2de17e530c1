/*
 * Keeps one process-wide list of preset downloads, each entry pairing a target path with the web
 * client fetching it and the older file it will replace. Either half can be set first, and an
 * entry lasts while one of them still means something. The list is only touched under the
 * registry's lock.
 */
#include "PresetDownloads.h"
#include <algorithm>
#include <vector>
#include "web/API_Adaptor.h"

namespace PresetDownloads
{
    namespace
    {
        struct Download
        {
            juce::String target;                // the target's full path
            API_Adaptor* adaptor = nullptr;     // the web client that asked last; null once gone
            juce::File fileToReplace;
        };

        struct Registry
        {
            juce::CriticalSection lock;
            std::vector<Download> downloads;

            // The pointer leads into the vector, so it holds only under the lock and until an
            // entry is added or erased.
            Download* find (const juce::File& target)
            {
                const auto path = target.getFullPathName();

                for (auto& d : downloads)
                    if (d.target.equalsIgnoreCase (path))
                        return &d;

                return nullptr;
            }

            Download& findOrAdd (const juce::File& target)
            {
                if (auto* d = find (target))
                    return *d;

                downloads.push_back ({ target.getFullPathName(), nullptr, {} });
                return downloads.back();
            }

            /** Entries that say nothing any more go, so the list stays as short as the
                downloads under way and the replacements not yet taken in. */
            void prune()
            {
                // Ended downloads lose their adaptor first, so that an entry with no file to
                // replace is erased in the same call. One that still has such a file stays until
                // takeFileToReplace.
                for (auto& d : downloads)
                    if (d.adaptor != nullptr && ! d.adaptor->isDownloadPending (d.target))
                        d.adaptor = nullptr;

                downloads.erase (std::remove_if (downloads.begin(), downloads.end(), [] (const Download& d)
                                                 {
                                                     return d.adaptor == nullptr && d.fileToReplace == juce::File();
                                                 }),
                                 downloads.end());
            }
        };

        Registry& registry()
        {
            static Registry r;
            return r;
        }
    }

    bool requestOnce (const juce::File& target, API_Adaptor& adaptor, const std::function<void()>& ask)
    {
        if (target == juce::File())
            return false;

        auto& r = registry();
        const juce::ScopedLock sl (r.lock);

        // A download that has ended, or was never queued, no longer holds its entry.
        r.prune();
        // Pruning comes first: it would erase a newly added entry, which is still empty. After it,
        // an adaptor that is set means a download still pending.
        auto& download = r.findOrAdd (target);

        if (download.adaptor != nullptr)
            return false;

        // The entry may hold the path in another case, say "Lead" where "lead" is now asked for;
        // isDownloadPending is later given this stored spelling.
        download.target = target.getFullPathName();
        download.adaptor = &adaptor;

        // Under the lock: another instance asking meanwhile finds the download queued.
        ask();
        return true;
    }

    void setFileToReplace (const juce::File& target, const juce::File& fileToReplace)
    {
        if (target == juce::File())
            return;

        auto& r = registry();
        const juce::ScopedLock sl (r.lock);
        // The adaptor is left alone, so this works before or after requestOnce; a later call
        // overwrites the earlier file.
        r.findOrAdd (target).fileToReplace = fileToReplace;
    }

    juce::File takeFileToReplace (const juce::File& target)
    {
        auto& r = registry();
        const juce::ScopedLock sl (r.lock);
        juce::File file;

        if (auto* d = r.find (target))
        {
            // Copied out before prune, which may erase the entry that d points to.
            file = d->fileToReplace;
            d->fileToReplace = juce::File();
        }

        r.prune();
        return file;
    }

    bool isAwaitingImport (const juce::File& target)
    {
        auto& r = registry();
        const juce::ScopedLock sl (r.lock);

        if (auto* d = r.find (target))
            return d->fileToReplace != juce::File()
                || (d->adaptor != nullptr && d->adaptor->isDownloadPending (d->target));

        return false;
    }

    void forgetAdaptor (API_Adaptor& adaptor)
    {
        auto& r = registry();
        const juce::ScopedLock sl (r.lock);

        for (auto& d : r.downloads)
            if (d.adaptor == &adaptor)
                d.adaptor = nullptr;

        // Entries with a file to replace survive their adaptor, so another instance can still take
        // the file.
        r.prune();
    }
}
