#pragma once

#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>
#include "UserImageBox.h"
#include "ui/ColorShiftingComponent.h"
#include "web/API_Adaptor.h"

class MySharedData;

/**
    A card for one user of the web service: picture, name, headline and web site.

    The owner either hands it a record (setUserInfo) or asks it to fetch one by user id
    (requestUserInfo), whose reply the card shows. On the logged-in user's own record (by its
    "userId") the three fields are editable; an edited field is stored in the user record and
    sent to the service when its editor loses the focus. Message thread only.
*/
class UserInfoBox : public ColorShiftingComponent,
                    public juce::TextEditor::Listener,
                    public juce::ChangeListener
{
public:
    UserInfoBox();
    ~UserInfoBox() override;

    /** Shows a record: "label_name" before "name", "headline", "url" ("-" for a missing one);
        the picture follows its "id". */
    void setUserInfo (juce::ValueTree record);

    /** Asks the service for the record of this user (a negative id does nothing). */
    void requestUserInfo (int userId);

    /** The fields are editable, and an empty headline or web site visible, only on the
        logged-in user's own record. */
    void updateEditable();

    const juce::ValueTree& getShownRecord() const noexcept  { return shownRecord; }

    /** From this height on the card lays its fields out beside a picture inset by 4 pixels;
        below it, the picture fills the height and the name takes the rest. */
    static constexpr int tallHeight = 90;

    /** Stores an edit of one of the profile's editors ("userName", "userHeadline", "userURL"),
        as this card and the account window's profile page do: the text goes into the user
        record as "user_name", "userHeadline" or "userURL", the "user" file is written, and that
        field alone ("name", "headline" or "url") is sent to the service. Any other editor:
        false, and nothing stored or sent. */
    static bool storeProfileEdit (const juce::TextEditor& editor, MySharedData& shared, API_Adaptor& client);

    //==============================================================================
    void textEditorFocusLost (juce::TextEditor&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void resized() override;
    void paint (juce::Graphics&) override;

    //==============================================================================
    API_Adaptor webClient;
    std::shared_ptr<MySharedData> sharedData;
    juce::ValueTree shownRecord;
    UserImageBox picture;
    juce::TextEditor nameEditor { "userName" };
    juce::TextEditor headlineEditor { "userHeadline" };
    juce::TextEditor urlEditor { "userURL" };

private:
    /** Shows a record, whoever gave it. */
    void showRecord (juce::ValueTree record);

    /** The user whose record the card asked for last; -1 once the owner gave one itself. */
    int requestedUserId = -1;

    /** Whether the shown record is the logged-in user's own (by its "userId"). */
    bool isOwnRecord() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserInfoBox)
};
