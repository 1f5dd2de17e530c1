#pragma once

#include <array>
#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/ColorShiftingComponent.h"

class API_Adaptor;
class BackgroundFetch;
struct API_Response;
class MySharedData;

/**
    One tile of the column browser's pack column: the pack's picture, its name, how many presets
    it holds and its price. A selected, square tile offers "Explore" (ask the store for the
    pack's content), "Download" (the pack's installer, or its archive once owned) and "Unlock"
    (buy it for the account's credit, after the purchase confirmation). The local search's
    pseudo-packs "All" and "User" use the same tile without buttons, count or price.

    Money: a price is shown only when the record gives one; a record without one shows none,
    and is not sold until the store has named its price: "Unlock" asks for the pack's record
    first. An owned pack reads "Owned" and is never offered again. The purchase waits for the
    store on a thread of its own ("Unlock" disabled, "Buying..." where the price was); once
    bought, the pack and its entries in the results are marked owned at once and its archive is
    downloaded and installed by the content library.

    The picture comes through the content library's web client and its download cache. It is
    loaded when the record changes and when the client reports a finished download, never while
    painting; a picture that does not decode is deleted and fetched once more at most, then the
    tile stays without one for the session. The maker's in-house accounts can drop a PNG or JPEG
    on the tile to upload it as the pack's picture.

    Message thread only.
*/
class PackItem : public ColorShiftingComponent,
                 public juce::FileDragAndDropTarget,
                 private juce::ChangeListener
{
public:
    explicit PackItem (juce::ValueTree packRecord);
    ~PackItem() override;

    /** Forgets the loaded picture and loads it again from its file, asking for the download of
        the picture link ("image_link", else "artwork_link") when the file is missing. The column
        browser calls it when the record changes; called on another thread, it does its work on
        the message thread shortly afterwards. */
    void loadImage();

    /** "Explore": asks the store for the pack's clips (page 1) or presets. */
    void openPack();

    /** "Unlock": asks for the purchase confirmation, then buys the pack. */
    void buyPack();

    /** "Download": downloads "installer_link_win" when it is an http or https link. */
    void downloadInstaller();

    /** The title: "name", else "pack_name". */
    juce::String getTitle() const;

    /** "N presets": "preset_count", else the number of children of "presets". */
    juce::String getCountText() const;

    /** "Owned", "FREE", "3 credits", "Buying..." while the purchase waits, or nothing when the
        record gives no price. */
    juce::String getPriceText() const;

    /** Whether "Unlock" sells the pack now: a store pack with a known price, not owned, and no
        purchase of it waiting. */
    bool canBuy() const;

    /** True while the purchase waits for the store's reply. */
    bool isBuying() const;

    /** Whether the tile is one of the local search's pseudo-packs ("All", "User"). */
    bool isPseudoPack() const;

    //==============================================================================
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Hover, from the tile's own mouse events and those of its buttons. */
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    //==============================================================================
    std::shared_ptr<MySharedData> sharedData;
    juce::ValueTree tree;
    juce::String imagePath;
    juce::Image image;
    juce::DrawableButton viewButton { "view", juce::DrawableButton::ImageFitted };
    juce::DrawableButton buyButton { "buy", juce::DrawableButton::ImageFitted };
    juce::DrawableButton downloadButton { "download", juce::DrawableButton::ImageFitted };
    API_Adaptor* adaptor = nullptr;
    bool selected = false;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** The buttons, left to right. */
    std::array<juce::DrawableButton*, 3> getButtons();

    /** Whether the pack holds clips ("producer"); otherwise presets. */
    bool isClipPack() const;

    /** "id" as the store takes it: 0 when missing. */
    int getPackId() const;

    /** "image_link", else "artwork_link": an http or https URL, or an empty one. */
    juce::URL getPictureLink() const;

    /** Decodes the picture when its file is there; else, with downloadWhenMissing, asks for
        it. A file that does not decode is deleted and asked for once more at most. */
    void loadPictureFile (bool downloadWhenMissing);

    /** No buttons on the pseudo-packs; "Download" only with an installer link or, once owned,
        the pack's archive; "Unlock" never on an owned pack, disabled while the store is asked. */
    void updateButtonVisibility();

    /** The pack's archive ("download_link"), once the pack is owned: an http or https link,
        or an empty one. */
    juce::URL getArchiveLink() const;

    /** After a purchase: the pack and every entry of it in the results owned at once, and its
        archive on its way to the content library's installer. */
    void takeOwnership();

    /** "Unlock" on a record without a price: asks the store for the pack's record, takes the
        price (and the id and the owned mark) from it, then asks for the purchase confirmation;
        without a price in the reply the user is told the pack cannot be bought now. */
    void askForPrice();
    bool isAskingForPrice() const;
    void takePrice (const API_Response& record);

    std::unique_ptr<BackgroundFetch> priceRequest, purchase;

    bool hovered = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PackItem)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackItem)
};
