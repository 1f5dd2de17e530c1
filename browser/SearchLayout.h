#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>
#include "LocalSearch.h"
#include "SearchBox.h"
#include "SearchCols.h"
#include "ValueTreeTable.h"
#include "ui/ColorShiftingComponent.h"
#include "web/API_Adaptor.h"

class InternalPlugin;
class MySharedData;

/**
    The search panel of the preset browser: a search field, a kind button (presets or audio
    clips; a click repeats the search) and two views over one results tree, the column browser
    and the results table. A narrow panel (width at most twice the height, as both host windows
    are) shows the column browser, a wide one the table.

    Every search does two things at once: a local search of the processor's presets or the
    library's audio samples, and an online search of the store through the content library's
    web client, whose replies are merged into the same results.

    The local search runs on the panel's "Preset Search" thread over a snapshot the message
    thread took; it files the snapshot into a private tree, which the message thread merges into
    the results only while it belongs to the newest search. A new search asks the running one to
    stop and never waits for it while holding a lock. The live trees (the results, the
    processor's preset list, the library's packs) change on the message thread only.

    All of the panel runs on the message thread, except SearchThread::run.
*/
class SearchLayout : public ColorShiftingComponent,
                     public juce::ChangeListener,
                     public juce::Label::Listener,
                     public juce::ComboBox::Listener,
                     public juce::Button::Listener,
                     public juce::ValueTree::Listener,
                     public juce::Timer
{
public:
    explicit SearchLayout (InternalPlugin* processor);
    ~SearchLayout() override;

    //==============================================================================
    /** The local search thread: files the newest snapshot it was given, hands the result to
        the message thread and files again when a newer one came meanwhile; ends when none is
        waiting. A newer snapshot or the panel's end stops the filing at its next check. */
    class SearchThread : public juce::Thread
    {
    public:
        explicit SearchThread (SearchLayout& owner);
        ~SearchThread() override;

        void run() override;

        /** Hands the thread a new search (message thread): the running one is told to stop,
            and the thread started when it is not running. Never waits for a running filing. */
        void startSearch (juce::ValueTree snapshot, const juce::String& text, const juce::File& downloadsFolder);

        /** Asks a running filing to end and waits for it; no search starts afterwards. */
        void stop();

        /** The number of the newest search handed to the thread. */
        int getNewestSearch() const noexcept      { return newestSearch.load(); }

    private:
        struct Job
        {
            juce::ValueTree snapshot;
            juce::String text;
            juce::File downloadsFolder;
            int number = 0;
        };

        SearchLayout& panel;

        /** Made on the message thread, copied by the thread for the hand-over. */
        juce::Component::SafePointer<SearchLayout> panelPointer;
        juce::CriticalSection jobLock;
        std::unique_ptr<Job> pendingJob;    // guarded by jobLock
        bool active = false;                // guarded by jobLock: a run is taking jobs
        std::atomic<int> newestSearch { 0 };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchThread)
    };

    //==============================================================================
    /** Replaces the results, starts the local search and sends the current search record to
        the store, then updates the kind button. */
    void startSearch();

    /** The results become a new empty "Results" tree (the views follow it). */
    void resetResults();

    /** The kind button's text and colour for the current kind, shown only when the switch is
        enabled. */
    void updateKindButton();

    /** From the message thread: takes a snapshot of the source list and hands it to the search
        thread. The filing itself is LocalSearch::fileEntries. */
    void runLocalSearch();

    /** Completes a new pack record from the content library's stored packs (the library asks
        the store for one it has not stored yet). */
    void queryLibrary (juce::ValueTree pack);

    /** Adds the store items of a reply tree ("presets" or else "clips") to their packs and to
        "All" of the results. */
    void buildResultsFromResponse (juce::ValueTree reply);

    /** Marks the entries of the bought kind with this id "owned" (every depth) and asks the
        store for each one's record once. */
    void markOwned (juce::ValueTree tree, int id, bool clip);

    /** The local search's result, on the message thread: merged only while it belongs to the
        newest search and the processor is alive. */
    void takeLocalResults (int searchNumber, LocalSearch::Filing filing);

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override {}
    void mouseDrag (const juce::MouseEvent&) override {}
    void mouseDoubleClick (const juce::MouseEvent&) override {}
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
    void paint (juce::Graphics&) override {}
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void labelTextChanged (juce::Label*) override;
    void editorShown (juce::Label*, juce::TextEditor&) override {}
    void editorHidden (juce::Label*, juce::TextEditor&) override {}

    void comboBoxChanged (juce::ComboBox*) override {}

    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override {}

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}

    void timerCallback() override;

    /** Whether the offline notice shows: the shared services say offline and the web client's
        worker is idle. */
    bool isShowingOfflineNotice() const;

    //==============================================================================
    std::shared_ptr<MySharedData> sharedData;
    API_Adaptor* adaptor = nullptr;
    juce::WeakReference<InternalPlugin> plugin;
    juce::ValueTree focused { "focused" };
    juce::ValueTree results { "results" };
    SearchBox searchBox { "search", "search" };
    ValueTreeTable table;
    juce::TextButton kindButton;
    SearchCols columns;
    SearchThread searchThread { *this };
    bool kindSwitchEnabled = false;

    static constexpr const char* clipProductName = "Tesselo Player";

private:
    /** The table shows the "All" entries of the current results. */
    void followResultsInTable();

    /** The web client's replies, each handled once, in the order they arrived. */
    void handleReplies();

    /** One reply of a known path; false when the path is none of the panel's. */
    bool handleReply (const API_Response& reply);

    /** Opens the table's focused row by the search kind: a preset loads, a clip opens its
        local file or downloads it. */
    void openFocusedRow();

    /** The kind of the newest local search: the list its missing files are pruned from. */
    int searchKind = 2;

    /** The replies already handled, by URL text, with the time they were stored. */
    std::map<juce::String, juce::uint32> handledReplies;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchLayout)
};
