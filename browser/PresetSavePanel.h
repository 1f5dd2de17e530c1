#pragma once

#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>
#include "UserInfoBox.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/TW_ComboBox.h"
#include "web/API_Adaptor.h"

class InternalPlugin;
class MySharedData;

/**
    The panel that saves the current settings as a preset file and uploads the preset to the
    web service: the title, the pack, the tags and the comments, a save button and the card of
    the user who saves.

    It edits the processor's "meta" tree in place (a ValueTree shares its data), so what it
    sets is the current preset's own metadata. The preset is written by the processor, into
    "User" for everyone but the maker's own accounts, who name the pack; the file it wrote is
    the one uploaded and listed.

    The top bar's save action creates one and shows it in a SettingsWindow, which owns it and
    deletes it once the panel hides itself after a save. The processor may go first: from then
    on clicks and saves do nothing. Message thread only.
*/
class PresetSavePanel : public ColorShiftingComponent,
                        public juce::ChangeListener,
                        public juce::Button::Listener,
                        public juce::TextEditor::Listener,
                        public juce::DeletedAtShutdown
{
public:
    explicit PresetSavePanel (InternalPlugin* processorToSave);
    ~PresetSavePanel() override;

    /** The save button saves; other buttons do nothing. */
    void buttonClicked (juce::Button*) override;

    /** From the processor: the "meta" tree is taken again (a preset load replaces it). From
        the own web client: upload replies are copied into it. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Return does not save; it only repaints. */
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorTextChanged (juce::TextEditor&) override {}
    void textEditorEscapeKeyPressed (juce::TextEditor&) override {}
    void textEditorFocusLost (juce::TextEditor&) override {}

    void mouseDown (const juce::MouseEvent&) override;
    void resized() override;
    void paint (juce::Graphics&) override;

    /** The newest preset file of that name among the processor's packs (the name compared
        without regard to case, as a name and never as a pattern), or none. */
    static juce::File findPresetFile (InternalPlugin* processor, const juce::String& name);

    /** The title that stands for "no name yet". */
    static constexpr const char* placeholderTitle = "name";

    /** The pack every user but the maker's own accounts saves into, always the last item. */
    static constexpr const char* userPack = "User";

    //==============================================================================
    TW_ComboBox packBox { "pack" };
    juce::TextEditor titleField { "name" };
    juce::TextEditor tagsField { "tags" };
    juce::TextEditor commentsField { "comments" };
    juce::TextButton saveButton { "save" };   // "save", or why saving is not possible now
    juce::ToggleButton shareToggle { "share online" };
    juce::ValueTree preset;
    juce::WeakReference<InternalPlugin> processor;
    API_Adaptor webClient;
    std::shared_ptr<MySharedData> sharedData;
    std::unique_ptr<UserInfoBox> authorCard;

private:
    /** The title as typed refused ("name", empty or blank): the user is told. */
    bool refuseTitle (const juce::String& title) const;

    /** The fields written into the metadata and handed to the processor. */
    void writeMetadata (const juce::String& title);

    /** The file the processor wrote, or none (the user told why). */
    juce::File writePresetFile (const juce::String& title);

    void fillPackBox();
    void copyUploadReplies();

    /** Saving is for logged-in users: without one the button is disabled and says why, and it
        follows a login or a logout while the panel is open. */
    void updateSaveButton();

    /** Hears the user record change (a login or a logout while the panel is open). */
    struct UserRecordWatch : public juce::ValueTree::Listener
    {
        UserRecordWatch (PresetSavePanel& p, juce::ValueTree record);
        ~UserRecordWatch() override;

        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override   { panel.updateSaveButton(); }

        PresetSavePanel& panel;
        juce::ValueTree userRecord;
    };

    std::unique_ptr<UserRecordWatch> userRecordWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSavePanel)
};
