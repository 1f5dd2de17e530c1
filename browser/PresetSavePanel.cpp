#include "PresetSavePanel.h"
#include "core/GlobalConstants.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "ui/AP_Layout.h"
#include "ui/DisplayWindow.h"
#include "ui/MonitorAreas.h"
#include "ui/StyleSheet.h"

namespace
{
    const juce::Identifier userIdProperty { "userId" }, presetNameProperty { "preset_name" },
                           nameProperty { "name" }, packProperty { "pack" }, tagsProperty { "tags" },
                           commentsProperty { "comments" }, sharedProperty { "shared" },
                           groupProperty { "group" }, productNameProperty { "product_name" },
                           productVersionProperty { "product_version" };

    constexpr int panelWidth = 300, panelHeight = 420;
    constexpr int captionHeight = 15;

    /** The web client drops its expired replies once it holds more than this many. */
    constexpr int maxRepliesKept = 9;

    const juce::String unnamedMessage { "You must name the preset" };
    const juce::String notSavedMessage { "The preset could not be saved" };
}

//==============================================================================
PresetSavePanel::PresetSavePanel (InternalPlugin* processorToSave)
    : processor (processorToSave),
      sharedData (MySharedData::getInstance())
{
    if (processor != nullptr)
    {
        preset = processor->getMeta();

        // Without the store's record of the preset ("userId" comes with it) its author and id
        // are unknown. The reply reaches "meta" through the processor's own reply handling
        // either way, so the panel does not wait for it (the host's window would freeze for as
        // long as the service takes).
        if (! preset.hasProperty (userIdProperty))
            processor->requestPresetUpdate (false);
    }

    auto title = preset[presetNameProperty].toString();

    if (title.isEmpty())
        title = preset.getProperty (nameProperty, placeholderTitle).toString();

    addAndMakeVisible (titleField);
    titleField.setText (title, false);
    titleField.addListener (this);

    addAndMakeVisible (packBox);
    fillPackBox();

    addAndMakeVisible (tagsField);
    tagsField.setText (preset[tagsProperty].toString(), false);

    addAndMakeVisible (commentsField);
    commentsField.setMultiLine (true, true);
    commentsField.setReturnKeyStartsNewLine (true);
    commentsField.setText (preset[commentsProperty].toString(), false);

    addAndMakeVisible (saveButton);
    saveButton.addListener (this);
    saveButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    updateSaveButton();
    userRecordWatch = std::make_unique<UserRecordWatch> (*this, sharedData->userData);

    addAndMakeVisible (shareToggle);
    shareToggle.setToggleState ((bool) preset.getProperty (sharedProperty, true), juce::dontSendNotification);

    // The card stays on top of its siblings, which would put its editors first in line for the
    // keyboard focus: what the user types at once belongs in the title, not the account's name.
    titleField.setExplicitFocusOrder (1);
    packBox.setExplicitFocusOrder (2);
    tagsField.setExplicitFocusOrder (3);
    commentsField.setExplicitFocusOrder (4);
    saveButton.setExplicitFocusOrder (5);

    // The user's own record: the card lets the user edit it.
    authorCard = std::make_unique<UserInfoBox>();
    addAndMakeVisible (*authorCard);
    authorCard->setUserInfo (sharedData->userData);

    setSize (panelWidth, panelHeight);

    // Up at once, before the top bar's window takes it over; a host without a display gets no
    // window at all.
    if (MonitorAreas::foundRealDisplay())
    {
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
        toFront (true);
    }

    webClient.addChangeListener (this);

    if (processor != nullptr)
        processor->addChangeListener (this);
}

PresetSavePanel::~PresetSavePanel()
{
    userRecordWatch.reset();
    webClient.removeChangeListener (this);

    if (auto* p = processor.get())
        p->removeChangeListener (this);

    authorCard.reset();
}

void PresetSavePanel::fillPackBox()
{
    const auto packNames = processor != nullptr ? processor->getPackNames() : juce::StringArray();
    int lastId = 0;

    for (int i = 0; i < packNames.size(); ++i)
    {
        if (packNames[i].isNotEmpty())
        {
            lastId = i + 1;
            packBox.addItem (packNames[i], lastId);
        }
    }

    // Always last, even after a "User" folder: an ordinary user's pack is the last item.
    packBox.addItem (userPack, juce::jmax (packBox.getNumItems(), lastId) + 1);

    if (! sharedData->isAdminUser())
    {
        packBox.setEditableText (false);
        packBox.setEnabled (false);
        packBox.setSelectedItemIndex (packBox.getNumItems() - 1, juce::dontSendNotification);
        return;
    }

    // The maker's own accounts name any pack: the box starts on the preset's own one.
    packBox.setEditableText (true);

    auto pack = preset[packProperty].toString();

    if (pack.isEmpty())
        pack = userPack;

    for (int i = 0; i < packBox.getNumItems(); ++i)
    {
        if (packBox.getItemText (i).equalsIgnoreCase (pack))
        {
            packBox.setSelectedItemIndex (i, juce::sendNotificationAsync);
            return;
        }
    }

    // A pack without a folder yet is still the preset's: saved, it gets one.
    packBox.setText (pack, juce::dontSendNotification);
}

void PresetSavePanel::updateSaveButton()
{
    const auto loggedIn = sharedData->getUserId() != -1;

    // A disabled "save" alone looked like a button that did nothing.
    saveButton.setEnabled (loggedIn);
    saveButton.setButtonText (loggedIn ? "save" : AP_Layout::logInToSaveText);
    saveButton.setTooltip (loggedIn ? juce::String() : juce::String (AP_Layout::logInToSaveText));
}

PresetSavePanel::UserRecordWatch::UserRecordWatch (PresetSavePanel& p, juce::ValueTree record)
    : panel (p), userRecord (std::move (record))
{
    userRecord.addListener (this);
}

PresetSavePanel::UserRecordWatch::~UserRecordWatch()
{
    userRecord.removeListener (this);
}

//==============================================================================
void PresetSavePanel::resized()
{
    const auto w = getWidth(), h = getHeight();

    titleField.setBounds (0, 30, w, 20);
    packBox.setBounds (0, 75, w, 20);
    tagsField.setBounds (0, 120, w, 20);
    commentsField.setBounds (0, 165, w, 60);

    // Sharing is always on, so the toggle is never seen.
    shareToggle.setBounds (0, commentsField.getBottom() + 2, w, 20);
    shareToggle.setToggleState (true, juce::dontSendNotification);
    shareToggle.setVisible (false);

    saveButton.setBounds (0, commentsField.getBottom() + 4, w, 30);

    authorCard->setBounds (4, h - 104, w - 8, 100);
}

void PresetSavePanel::paint (juce::Graphics& g)
{
    shiftColours();

    const auto w = getWidth();
    const auto cardTop = authorCard->getY();

    g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), "Italic", 15.0f));
    g.setColour (findColour (StyleSheet::textColourId).withAlpha ((juce::uint8) 0xA8));

    const auto caption = [&g, fieldWidth = titleField.getWidth()] (const juce::String& text, int x, int y, int width)
    {
        g.drawText (text, x, y, width < 0 ? fieldWidth : width, captionHeight, juce::Justification::centredLeft, true);
    };

    caption ("Title ", 0, titleField.getY() - 17, -1);
    caption ("Pack", 0, packBox.getY() - 15, -1);
    caption ("Tags", 0, tagsField.getY() - 15, -1);
    caption ("Comments ", 0, commentsField.getY() - 15, -1);
    caption ("Preset by ", 4, cardTop - 16, w - 8);

    g.setColour (findColour (StyleSheet::buttonColourId));
    g.fillRect (0, cardTop - 1, w, 1);
}

//==============================================================================
void PresetSavePanel::buttonClicked (juce::Button* button)
{
    auto* p = processor.get();

    if (button != &saveButton || p == nullptr)
        return;

    const auto title = titleField.getText();

    if (refuseTitle (title))
        return;

    // The press is ignored while the load/save thread is at work, and without a user (who may
    // have logged out since the button was last enabled).
    if (p->isLoading() || p->isSaving() || sharedData->getUserId() == -1)
        return;

    writeMetadata (title);

    const auto file = writePresetFile (title);

    if (file == juce::File())
        return;

    p->presetSaved (sharedData->isAdminUser());

    // Sharing is always on. The processor's client takes the reply ("Preset Saved").
    p->apiAdaptor->uploadPreset (preset, file.getFullPathName());

    p->importPresetFile (file.getFullPathName());
    p->scanPresetFolder (false);

    setVisible (false);
}

bool PresetSavePanel::refuseTitle (const juce::String& title) const
{
    // An empty name would save a file called ".fx"; "name" is what an unnamed preset shows.
    if (title != placeholderTitle && title.trim().isNotEmpty())
        return false;

    DisplayWindow::showMessage (unnamedMessage);
    return true;
}

void PresetSavePanel::writeMetadata (const juce::String& title)
{
    auto& p = *processor;

    {
        // A host save reads "meta" whole.
        const juce::ScopedLock sl (p.stateLock);

        preset.setProperty (nameProperty, title, nullptr);
        preset.setProperty (presetNameProperty, title, nullptr);
        preset.setProperty (tagsProperty, tagsField.getText(), nullptr);
        preset.setProperty (groupProperty, juce::String(), nullptr);
        preset.setProperty (commentsProperty, commentsField.getText(), nullptr);
        preset.setProperty (packProperty, packBox.getText(), nullptr);
        preset.setProperty (productNameProperty, p.getName(), nullptr);
        preset.setProperty (productVersionProperty, juce::String (productVersionNumber, 2), nullptr);
    }

    p.setPresetInfo (preset);
}

juce::File PresetSavePanel::writePresetFile (const juce::String& title)
{
    auto& p = *processor;

    InternalPlugin::PresetSaveOutcome outcome;
    const auto saved = p.savePresetFile (&outcome);
    auto file = outcome.written;

    // A processor with a writer of its own may not say where it wrote: the newest file of the
    // name is the one it has just written.
    if (saved && file == juce::File())
        file = findPresetFile (&p, title);

    if (saved && file.existsAsFile())
        return file;

    // One message: the processor's own names the file when it told the user.
    if (! outcome.userTold)
        DisplayWindow::showMessage (notSavedMessage);

    return {};
}

juce::File PresetSavePanel::findPresetFile (InternalPlugin* processorToSearch, const juce::String& name)
{
    return processorToSearch != nullptr ? processorToSearch->findPresetFile (name) : juce::File();
}

//==============================================================================
void PresetSavePanel::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (auto* p = processor.get(); p != nullptr && source == static_cast<juce::ChangeBroadcaster*> (p))
    {
        // A preset load or a host state may have put a new "meta" in place; the fields keep
        // what the user typed.
        preset = p->getMeta();
        return;
    }

    if (source == &webClient)
        copyUploadReplies();
}

void PresetSavePanel::copyUploadReplies()
{
    auto* p = processor.get();

    if (p == nullptr)
        return;

    if (webClient.responses.size() > maxRepliesKept)
        webClient.removeExpiredResponses();

    const API_ResponseList replies (webClient.responses);
    const auto uploadAddress = API_Adaptor::getServiceBaseUrl() + "presets/upload_preset/";

    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);

        // A failed exchange carries only its reason, which is no part of a preset.
        if (reply.url.toString (false) != uploadAddress || reply.failed())
            continue;

        const juce::ScopedLock sl (p->stateLock);

        for (int j = 0; j < reply.response.getNumProperties(); ++j)
        {
            const auto property = reply.response.getPropertyName (j);
            preset.setProperty (property, reply.response[property], nullptr);
        }
    }
}

//==============================================================================
void PresetSavePanel::textEditorReturnKeyPressed (juce::TextEditor&)
{
    repaint();
}

void PresetSavePanel::mouseDown (const juce::MouseEvent&)
{
    if (processor == nullptr)
        return;

    toFront (true);
}
