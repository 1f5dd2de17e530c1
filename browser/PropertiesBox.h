#pragma once

#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>
#include "UserInfoBox.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/ImageBox.h"

/**
    The details of one search result: for a preset its title, its tags as chips and its
    comments, with the author's card in the lower third; a second view, for audio clips, shows
    the clip's title, thumbnail, pack and pack image. With nothing shown, a welcome text.

    The author is the result's "userId", else its "user_id"; a result with neither shows no
    user. Message thread only.
*/
class PropertiesBox : public ColorShiftingComponent
{
public:
    explicit PropertiesBox (juce::ValueTree itemToShow);
    ~PropertiesBox() override;

    /** Shows a result; an invalid tree changes nothing. */
    void setItem (juce::ValueTree itemToShow);

    const juce::ValueTree& getItem() const noexcept     { return item; }

    /** The author's user id of a result: "userId", else "user_id"; -1 without either, or for
        one that is no number an int holds. */
    static int getAuthorId (const juce::ValueTree& result);

    void resized() override;
    void paint (juce::Graphics&) override;
    void paintPreset (juce::Graphics&);
    void paintPack (juce::Graphics&);

    static constexpr const char* welcomeText = "Welcome to the Preset Browser! \n\n Search for the latest presets from Thornwell users worldwide!\n\n";

    //==============================================================================
    juce::ValueTree item;
    std::unique_ptr<UserInfoBox> authorCard;
    ImageBox thumbnail;
    ImageBox packImage;

    /** 0 draws the clip view, anything else the preset view. */
    int viewKind = 2;

private:
    /** The rounded panel, shaded along its diagonal, lighter under the pointer. */
    void paintBackground (juce::Graphics&);

    /** The service's picture of a pack, as the pack image's source. */
    static juce::String getPackImageLink (int packId);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PropertiesBox)
};
