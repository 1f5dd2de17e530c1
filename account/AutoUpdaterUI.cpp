#include "AutoUpdaterUI.h"
#include "core/GlobalConstants.h"
#include "core/SafeFiles.h"
#include "core/WebPageOpener.h"
#include "ui/DisplayWindow.h"
#include "ui/StyleSheet.h"

namespace
{
    const juce::String versionListPath ("updates/get_all_current_versions/");

    juce::File updatesFolder()     { return AppFolders::get().updatesFolder; }

    /** A row's available version, as the service writes it (a number or its text). */
    float availableVersionOf (const juce::ValueTree& row)
    {
        return row["version"].toString().getFloatValue();
    }

    /** A name from the network reduced to what is harmless as a file name anywhere: no path
        separators, no shell or escape characters, no hidden or relative names. */
    juce::String toSafeFileName (const juce::String& name)
    {
        return name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_")
                   .trimCharactersAtStart (".");
    }

    /** A few hundred names at most: anything larger is not the screen's record. */
    constexpr size_t maxDownloadRecordBytes = 64 * 1024;

    bool writeDownloadRecord (const juce::StringArray& names)
    {
        // One name a line, never an empty write.
        const auto text = names.joinIntoString ("\n") + "\n";
        return writeFileAtomically (AutoUpdaterUI::DownloadRecord::getFile(),
                                    juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }

    bool isInstallerName (const juce::String& fileName)
    {
        const auto extension = juce::File::createFileWithoutCheckingPath (fileName).getFileExtension().toLowerCase();
        return extension == ".exe" || extension == ".pkg";
    }

    /** The running product's own row: the service names it "Compressor", a user may know it as
        "TW Compressor". */
    bool isRunningProduct (const juce::String& productName)
    {
        const auto type = makeIdentifierSafe (productName);
        return type.isNotEmpty() && (type.equalsIgnoreCase (makeIdentifierSafe (getProductName()))
                                     || type.equalsIgnoreCase (makeIdentifierSafe (productFullName)));
    }

    template <typename ButtonType>
    int indexOfButton (const juce::OwnedArray<ButtonType>& buttons, const juce::Button* button)
    {
        for (int i = 0; i < buttons.size(); ++i)
            if (buttons.getUnchecked (i) == button)
                return i;

        return -1;
    }
}

AutoUpdaterUI::Clock& AutoUpdaterUI::clock()
{
    static Clock now = [] { return juce::Time::currentTimeMillis(); };
    return now;
}

AutoUpdaterUI::AutoUpdaterUI (juce::ValueTree userDataTree) : userData (userDataTree)
{
    removeOldInstallers();

    adaptor.addChangeListener (this);
    requestList (clock()());

    setSize (defaultWidth, defaultHeight);
    startTimer (timerIntervalMs);
}

AutoUpdaterUI::~AutoUpdaterUI()
{
    stopTimer();
    adaptor.removeChangeListener (this);
}

//==============================================================================
void AutoUpdaterUI::removeOldInstallers()
{
    const auto folder = updatesFolder();

    if (! folder.isDirectory() || folder.isSymbolicLink())
        return;

    const auto now = clock()();

    for (const auto& name : DownloadRecord::getNames())
    {
        const auto file = folder.getChildFile (name);

        // A download the user has removed is forgotten: a file put there under its name later
        // is the user's.
        if (! file.exists() && ! file.isSymbolicLink())
        {
            DownloadRecord::remove (name);
            continue;
        }

        // A link may lead anywhere on the disk: what it points at is not ours to clean.
        if (! isInstallerName (name) || file.isSymbolicLink() || ! file.existsAsFile())
            continue;

        // Linux keeps no creation time a user could set or a copy keeps: the modification
        // time is when the download arrived.
        const auto ageDays = (double) (now - file.getLastModificationTime().toMilliseconds()) * 0.001 / 86400.0;

        if (ageDays > maxInstallerAgeDays && file.deleteFile())
            DownloadRecord::remove (name);
    }
}

void AutoUpdaterUI::deleteOwnDownload (const juce::File& file)
{
    const auto name = file.getFileName();

    // Read afresh: only a row of the version here whose file the user keeps asks again.
    if (file.getParentDirectory() != updatesFolder() || file.isSymbolicLink() || ! DownloadRecord::contains (name))
        return;

    if (file.deleteFile())
        DownloadRecord::remove (name);
}

void AutoUpdaterUI::recordArrivedDownloads()
{
    for (int i = requestedDownloads.size(); --i >= 0;)
    {
        const auto name = requestedDownloads[i];
        const auto file = updatesFolder().getChildFile (name);

        if (adaptor.isDownloadPending (file.getFullPathName()))
            continue;

        // The client renames its ".part" file only once the whole reply is there; a download
        // that failed leaves nothing to record.
        if (file.existsAsFile())
            DownloadRecord::add (name);

        requestedDownloads.remove (i);
    }
}

void AutoUpdaterUI::askAgainWhenDue()
{
    if (versionList.getNumChildren() > 0)
        return;

    const auto now = clock()();

    if (now < nextRequestTime || adaptor.isThreadRunning() || adaptor.requestQueue.size() > 0)
        return;

    requestList (now);
}

void AutoUpdaterUI::requestList (juce::int64 now)
{
    // A service that fails is asked less and less often; the first answer ends it.
    adaptor.getAllCurrentVersions();
    nextRequestTime = now + retryDelayMs;
    retryDelayMs = juce::jmin (retryDelayMs * 2, maxRetryMs);
}

void AutoUpdaterUI::timerCallback()
{
    recordArrivedDownloads();
    askAgainWhenDue();
    updateRowStates();
    repaint();
}

void AutoUpdaterUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    adaptor.removeExpiredResponses();

    // Only the list's own reply: the adaptor also reports the downloads it finished.
    if (versionList.getNumChildren() > 0)
        return;

    const auto record = adaptor.getCachedResponse (juce::URL (API_Adaptor::getServiceBaseUrl() + versionListPath));

    // The reply to the list's request is cached with its URL; no record yet means the reply
    // that came was a download's.
    if (record.failed() && record.url.toString (false).isNotEmpty())
    {
        const auto reason = record.getErrorMessage().trim();
        connectionError = reason.isNotEmpty() ? reason : juce::String (cannotConnectText);
        repaint();
    }

    if (record.failed() || record.response.getNumChildren() == 0)
        return;

    connectionError = {};
    versionList = record.response;
    buildRows();
    updateRowStates();
    repaint();
}

//==============================================================================
void AutoUpdaterUI::buildRows()
{
    const auto numRows = juce::jmin (versionList.getNumChildren(), maxRows);

    while (rowButtons.size() < numRows)
    {
        const auto row = versionList.getChild (rowButtons.size());

        auto* link = links.add (new juce::HyperlinkButton (row["product"].toString(), {}));
        link->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        link->addListener (this);
        addAndMakeVisible (link);

        auto* button = rowButtons.add (new juce::TextButton ("Download", "Download"));
        button->setButtonText ("Download");
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (downloadColour));
        button->setToggleState (true, juce::dontSendNotification);
        button->setConnectedEdges (juce::Button::ConnectedOnLeft);
        button->addListener (this);
        addAndMakeVisible (button);
    }

    const auto neededHeight = firstRowY + rowPitch * numRows + bottomMargin;

    if (neededHeight > getHeight())
        setSize (getWidth(), neededHeight);

    layoutRows();
}

void AutoUpdaterUI::updateRowStates()
{
    for (int i = 0; i < rowButtons.size(); ++i)
    {
        const auto row = versionList.getChild (i);
        auto& button = *rowButtons.getUnchecked (i);

        const auto product = row["product"].toString();
        const auto installed = isInstalled (product);
        const auto installedVersion = getInstalledVersion (product);
        const auto availableVersion = availableVersionOf (row);
        const auto file = getDownloadFile (juce::URL (row["download"].toString()));
        const auto hasFile = file != juce::File() && file.existsAsFile();

        // Colours set by one state stay until another sets them: the look of a row follows the
        // states it has been through, as the table of states says.
        if (installed)
        {
            if (installedVersion < availableVersion)
            {
                if (hasFile)
                {
                    button.setButtonText ("Install");
                    button.setColour (juce::TextButton::buttonColourId, juce::Colour (installColour));
                    button.setColour (juce::TextButton::textColourOffId, findColour (StyleSheet::accentColourId));
                    button.setColour (StyleSheet::buttonColourId, juce::Colour (green));
                }
                else
                {
                    button.setButtonText ("Get Update");
                    button.setColour (juce::TextButton::buttonColourId, juce::Colour (green));
                    button.setColour (StyleSheet::buttonColourId, juce::Colour (yellowGreen));
                }

                button.setToggleState (true, juce::dontSendNotification);
            }
            else if (installedVersion == availableVersion)
            {
                button.setButtonText ("Up To Date");
                button.setEnabled (false);
                button.setColour (StyleSheet::buttonColourId, juce::Colour (lightGrey));

                // The installer of the version already here is of no more use, when it is the
                // screen's own download: a file of that name may be the user's.
                if (hasFile)
                    deleteOwnDownload (file);
            }
        }
        else if (hasFile)
        {
            button.setButtonText ("Install");
            button.setColour (juce::TextButton::textColourOffId, findColour (StyleSheet::accentColourId));
        }
        else
        {
            button.setButtonText ("Download");
        }
    }
}

float AutoUpdaterUI::getColumnWidth() const noexcept
{
    return (float) (getWidth() - 40) * 0.25f;
}

void AutoUpdaterUI::layoutRows()
{
    const auto columnWidth = getColumnWidth();
    auto y = (float) firstRowY;

    for (int i = 0; i < rowButtons.size(); ++i)
    {
        links.getUnchecked (i)->setBounds (20, (int) y, (int) (columnWidth - 2.0f), rowHeight);
        rowButtons.getUnchecked (i)->setBounds ((int) (3.0f * columnWidth + 20.0f), (int) y, (int) (columnWidth - 2.0f), rowHeight);
        y += (float) rowPitch;
    }
}

void AutoUpdaterUI::resized()
{
    layoutRows();
}

void AutoUpdaterUI::paint (juce::Graphics& g)
{
    shiftColours();

    const auto textColour = findColour (StyleSheet::textColourId);

    if (versionList.getNumChildren() == 0 && connectionError.isNotEmpty())
    {
        g.setColour (textColour);
        g.setFont (juce::Font (15.0f));
        g.drawText (cannotConnectText, getLocalBounds(), juce::Justification::centred, true);

        if (connectionError != cannotConnectText)
        {
            g.setFont (juce::Font (12.0f));
            g.drawFittedText (connectionError, getLocalBounds().withTrimmedTop (getHeight() / 2 + 12).withHeight (40).reduced (20, 0),
                              juce::Justification::centredTop, 2);
        }
    }
    else if (versionList.getNumChildren() == 0)
    {
        g.setColour (textColour);
        g.setFont (juce::Font (15.0f));

        juce::String text (" Checking Online ");
        const auto dots = (int) (juce::Time::getApproximateMillisecondCounter() % 1000) / 250 + 1;

        for (int i = 0; i < dots; ++i)
            text = "." + text + ".";

        g.drawText (text, getLocalBounds(), juce::Justification::centred, true);
    }

    const auto columnWidth = getColumnWidth();

    g.setColour (textColour);
    g.setFont (juce::Font (12.0f, juce::Font::italic));

    const char* headings[] = { "Software", "Installed", "Available" };

    for (int i = 0; i < 3; ++i)
        g.drawText (headings[i], (int) ((float) i * columnWidth + 20.0f), 10, (int) columnWidth, 20, juce::Justification::centred, true);

    const auto cellBase = findColour (StyleSheet::deepBackgroundColourId).withAlpha ((juce::uint8) 230);
    auto y = (float) firstRowY;

    g.setFont (juce::Font (15.0f));

    for (int i = 0; i < rowButtons.size(); ++i)
    {
        const auto row = versionList.getChild (i);
        const auto cellColour = cellBase.withRotatedHue (0.02f * (float) i);
        const auto product = row["product"].toString();

        const juce::Rectangle<float> software (20.0f, y, columnWidth - 2.0f, (float) rowHeight);
        const auto installedCell = software.withX (columnWidth + 20.0f);
        const auto availableCell = software.withX (2.0f * columnWidth + 20.0f);

        g.setColour (cellColour);
        g.fillRect (software);
        g.fillRect (installedCell);
        g.fillRect (availableCell);

        g.setColour (textColour);
        g.drawText (juce::String (getInstalledVersion (product), 2), installedCell, juce::Justification::centred, true);
        g.drawText (juce::String (availableVersionOf (row), 2), availableCell, juce::Justification::centred, true);

        y += (float) rowPitch;
    }
}

//==============================================================================
void AutoUpdaterUI::buttonClicked (juce::Button* button)
{
    if (const auto linkIndex = indexOfButton (links, button); linkIndex >= 0)
    {
        WebPageOpener::openUrl (getProductPageUrl (versionList.getChild (linkIndex)["product"].toString()));
        return;
    }

    const auto index = indexOfButton (rowButtons, button);

    if (index < 0)
        return;

    const auto url = juce::URL (versionList.getChild (index)["download"].toString());
    const auto file = getDownloadFile (url);

    // A link that names no file has nowhere safe to go.
    if (file == juce::File())
        return;

    if (! file.existsAsFile())
    {
        requestedDownloads.addIfNotAlreadyThere (file.getFileName());
        adaptor.downloadToFile (url, file);
        return;
    }

    showInstaller (file);
}

void AutoUpdaterUI::showInstaller (const juce::File& installer)
{
    // A file from the network is never started from here: the user sees it in the file manager
    // and decides.
    const auto folder = installer.getParentDirectory();
    WebPageOpener::openFolder (folder, AppFolders::get().userDataFolder);

    auto message = "The installer " + installer.getFileName() + " is in " + folder.getFullPathName();

    if (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileNameWithoutExtension() == productFullName)
        message << ". You may need to quit the DAW to Install";

    DisplayWindow::showMessage (message);
    setVisible (false);
}

//==============================================================================
juce::File AutoUpdaterUI::getDownloadFile (const juce::URL& url) const
{
    const auto name = toSafeFileName (juce::URL::removeEscapeChars (url.getFileName()));

    if (name.isEmpty())
        return {};

    return updatesFolder().getChildFile (name);
}

bool AutoUpdaterUI::isInstalled (const juce::String& productName) const
{
    if (isRunningProduct (productName))
        return true;

    const auto type = makeIdentifierSafe (productName);
    return type.isNotEmpty() && userData.getChildWithName (type).isValid();
}

float AutoUpdaterUI::getInstalledVersion (const juce::String& productName) const
{
    // Whatever the record says (it may be missing, or from another version): this is the
    // version running now.
    if (isRunningProduct (productName))
        return productVersionNumber;

    if (! isInstalled (productName))
        return 0.0f;

    return (float) (double) userData.getChildWithName (makeIdentifierSafe (productName))["version"];
}

juce::String AutoUpdaterUI::getProductPageUrl (const juce::String& productName)
{
    return getMakerSiteUrl() + "/products/" + makeIdentifierSafe (productName);
}

//==============================================================================
juce::File AutoUpdaterUI::DownloadRecord::getFile()
{
    // In the settings, which nothing from the network ever writes into.
    return AppFolders::get().settingsFolder.getChildFile ("Downloaded Updates.txt");
}

juce::StringArray AutoUpdaterUI::DownloadRecord::getNames()
{
    const auto read = readRegularFile (getFile(), maxDownloadRecordBytes);
    juce::StringArray names;

    if (! read.wasOk())
        return names;

    // Only names the screen could have given a download count: a hand-edited line naming
    // "../x" or a folder is nothing of the screen's.
    for (const auto& line : juce::StringArray::fromLines (read.bytes.toString()))
        if (const auto name = line.trim(); name.isNotEmpty() && toSafeFileName (name) == name)
            names.addIfNotAlreadyThere (name);

    return names;
}

bool AutoUpdaterUI::DownloadRecord::contains (const juce::String& fileName)
{
    return getNames().contains (fileName);
}

bool AutoUpdaterUI::DownloadRecord::add (const juce::String& fileName)
{
    auto names = getNames();

    if (fileName.isEmpty() || toSafeFileName (fileName) != fileName)
        return false;

    if (names.contains (fileName))
        return true;

    names.add (fileName);
    return writeDownloadRecord (names);
}

bool AutoUpdaterUI::DownloadRecord::remove (const juce::String& fileName)
{
    auto names = getNames();

    if (! names.contains (fileName))
        return true;

    names.removeString (fileName);
    return writeDownloadRecord (names);
}
