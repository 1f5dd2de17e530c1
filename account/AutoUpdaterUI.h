#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/ColorShiftingComponent.h"
#include "web/API_Adaptor.h"

/**
    The updates screen: the maker's products as the web service lists them, the version installed
    here and the one available, and per product a link to its page and one button that downloads
    its installer into the "Updates" folder.

    The installed versions are the user record's per-product children ("version"), except for the
    running product, whose version is the one it was built as; the products' rows are built when the service's list arrives and their buttons follow the "Updates" folder
    at every tick of the 66 ms clock (paint only draws). The screen deletes only installers it
    downloaded itself, as its DownloadRecord lists them. A downloaded installer is never run:
    "Install" opens the "Updates" folder in the file manager and tells the user the installer is
    there.

    Versions are squeezed decimals (8.2.8 is 8.28) and compare as float, as the service and the
    user record write them.

    Message thread only.
*/
class AutoUpdaterUI : public ColorShiftingComponent,
                      public juce::Button::Listener,
                      public juce::DeletedAtShutdown,
                      public juce::ChangeListener,
                      public juce::Timer
{
public:
    /** userDataTree: the shared user record (a handle on it, not a copy). Removes installers
        older than maxInstallerAgeDays from the "Updates" folder, asks for the version list and
        starts the clock. */
    explicit AutoUpdaterUI (juce::ValueTree userDataTree);
    ~AutoUpdaterUI() override;

    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    /** Where the installer of a link goes: a child of the "Updates" folder named by the link's
        last path component, decoded and reduced to letters, digits, ".", "-" and "_", without
        leading dots. An empty file when no name is left. */
    juce::File getDownloadFile (const juce::URL& url) const;

    /** Whether productName is the running product ("Compressor" or "TW Compressor", in any case),
        or the user record has a child for the product (its name made identifier-safe). */
    bool isInstalled (const juce::String& productName) const;

    /** The running product's own version for its own row; else the record's child's "version"
        as a float, 0 when the product is not installed or has none. */
    float getInstalledVersion (const juce::String& productName) const;

    /** The maker's page of a product: the site's "/products/" + the name made identifier-safe. */
    static juce::String getProductPageUrl (const juce::String& productName);

    /** Shown instead of " Checking Online " once a request for the list has failed, with the
        client's reason below it; the requests go on as before. */
    static constexpr const char* cannotConnectText = "Cannot reach the update service";

    /** Why the last request for the list failed; empty while none has (or the list is here). */
    const juce::String& getConnectionError() const noexcept    { return connectionError; }

    /**
        The installers the screen downloaded into the "Updates" folder, by file name, kept in a
        small file in the settings folder (written through a temporary file). The screen deletes
        a file of the "Updates" folder only when its name is listed here: a name a service puts
        in a row may be the name of a file the user keeps there.
    */
    struct DownloadRecord
    {
        static juce::File getFile();
        static juce::StringArray getNames();
        static bool contains (const juce::String& fileName);
        static bool add (const juce::String& fileName);
        static bool remove (const juce::String& fileName);
    };

    //==============================================================================
    juce::ValueTree userData;
    juce::ValueTree versionList;
    juce::OwnedArray<juce::HyperlinkButton> links;
    juce::OwnedArray<juce::TextButton> rowButtons;
    API_Adaptor adaptor;

    //==============================================================================
    static constexpr int timerIntervalMs = 66;
    static constexpr int defaultWidth = 500, defaultHeight = 550;
    static constexpr int firstRowY = 34, rowPitch = 22, rowHeight = 20, bottomMargin = 45;

    /** While the list has not arrived: the first request goes out at construction, the next
        ones after firstRetryMs, doubling up to maxRetryMs (the animation keeps its 66 ms). */
    static constexpr juce::int64 firstRetryMs = 2000, maxRetryMs = 60000;

    /** Installers older than this many days by their modification time are removed. */
    static constexpr double maxInstallerAgeDays = 3.0;

    /** More rows than any maker's catalogue has: a longer list is cut here. */
    static constexpr int maxRows = 256;

    /** The colour ids of the row buttons' states (the look's buttons read buttonColourId). */
    static constexpr juce::uint32 downloadColour = 0xffffa500, installColour = 0xff0000ff,
                                  green = 0xff008000, yellowGreen = 0xff9acd32, lightGrey = 0xffd3d3d3;

    /** The time the screen goes by, in milliseconds since 1970: the installers' age and the
        retry schedule. juce::Time::currentTimeMillis unless a test replaces it. */
    using Clock = std::function<juce::int64()>;
    static Clock& clock();

    struct ScopedClock
    {
        explicit ScopedClock (Clock replacement) : previous (std::exchange (clock(), std::move (replacement))) {}
        ~ScopedClock()                                                              { clock() = std::move (previous); }
        Clock previous;
    };

private:
    /** Removes the "*.pkg" and "*.exe" files this screen downloaded that are older than
        maxInstallerAgeDays; symbolic links are neither followed nor removed. */
    void removeOldInstallers();

    /** Asks for the list again when it is still empty, the client is idle and the retry time
        has come. */
    void askAgainWhenDue();

    /** Asks for the list and schedules the next request, should this one fail. */
    void requestList (juce::int64 now);

    /** Makes the link and the button of every row of versionList that has none yet, and grows
        the screen to hold them. */
    void buildRows();

    /** Sets every row button's text, colours and state from the installed version, the
        available one and the "Updates" folder. */
    void updateRowStates();

    /** Places the links and buttons for the current width. */
    void layoutRows();

    /** The column width at the current width: (w - 40) / 4. */
    float getColumnWidth() const noexcept;

    /** The "Install" of a row: shows the user the folder the installer is in, then closes. */
    void showInstaller (const juce::File& installer);

    /** Records the downloads this screen asked for that have arrived. */
    void recordArrivedDownloads();

    /** Deletes a file of the "Updates" folder that this screen downloaded, and forgets it. */
    void deleteOwnDownload (const juce::File& file);

    juce::int64 nextRequestTime = 0;
    juce::int64 retryDelayMs = firstRetryMs;
    juce::String connectionError;
    juce::StringArray requestedDownloads;   // file names asked for and not arrived yet

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoUpdaterUI)
};
