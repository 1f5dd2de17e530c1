#include <functional>
#include <map>
#include "PackItem.h"
#include "LibraryManager.h"
#include "PurchaseConfirmation.h"
#include "core/GlobalConstants.h"
#include "core/UserMessages.h"
#include "framework/MySharedData.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"
#include "web/API_Adaptor.h"
#include "web/BackgroundFetch.h"
#include "web/ServiceLinks.h"

namespace
{
    const juce::Colour gold (0xFFFFD700), priceGreen (0xFF008000);

    constexpr float selectedBrightness = 1.25f, restingBrightness = 0.66f;
    constexpr float pictureAlpha = 0.5f;
    constexpr float titleHeight = 20.0f, detailHeight = 14.0f;

    /** Gives the button the look's icons (the second while the mouse is over it); under
        another look the button keeps none. */
    void setIcons (juce::DrawableButton& button, juce::DrawablePath StyleSheet::* normal,
                   juce::DrawablePath StyleSheet::* over = nullptr)
    {
        if (auto* look = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
            button.setImages (&(look->*normal), over != nullptr ? &(look->*over) : nullptr);
    }

    /** How often the downloaded file of each picture link failed to decode, for the whole
        process: a link that serves an error page in place of a picture is fetched once more,
        then left alone for the session, however many tiles and searches show it. The store
        serves a picture once it is there; a file that does not decode twice will not start to.
        Message thread. */
    std::map<juce::String, int>& undecodableLinks()
    {
        static std::map<juce::String, int> links;
        return links;
    }

    constexpr int maxDecodeFailures = 2;

    bool hasPictureExtension (const juce::File& file)
    {
        return juce::ImageFileFormat::findImageFormatForFileExtension (file) != nullptr;
    }

    /** A file name that can go into a multipart part header as it is: a quote or a line break
        would end the header early. */
    bool canNameAnUpload (const juce::String& fileName)
    {
        for (auto c : fileName)
            if (c < 0x20 || c == 0x7f || c == '"')
                return false;

        return fileName.isNotEmpty();
    }
}

//==============================================================================
PackItem::PackItem (juce::ValueTree packRecord)
    : sharedData (MySharedData::getInstance()),
      tree (std::move (packRecord))
{
    setIcons (viewButton, &StyleSheet::listIcon);
    viewButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    viewButton.setColour (juce::TextButton::buttonColourId, gold);
    viewButton.setColour (StyleSheet::buttonColourId, gold);
    viewButton.setTooltip ("Explore");
    addAndMakeVisible (viewButton);

    setIcons (buyButton, &StyleSheet::lockIcon, &StyleSheet::dollarIcon);
    buyButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    buyButton.setColour (juce::TextButton::buttonColourId, priceGreen);
    buyButton.setColour (StyleSheet::buttonColourId, priceGreen);
    buyButton.setTooltip ("Unlock");
    addAndMakeVisible (buyButton);

    setIcons (downloadButton, &StyleSheet::downloadIcon);
    downloadButton.setTooltip ("Download");
    addAndMakeVisible (downloadButton);

    // The tile keeps its hover light while the pointer is over one of its buttons.
    for (auto* button : getButtons())
        button->addMouseListener (this, false);

    if (auto* library = sharedData->getLibraryManager())
    {
        adaptor = &library->adaptor;
        adaptor->addChangeListener (this);
    }

    // JUCE makes a component's weak-reference anchor on first use, without a lock: made here,
    // loadImage can take a safe pointer to the tile on another thread.
    [[maybe_unused]] const juce::Component::SafePointer<PackItem> anchor (this);

    viewButton.onClick = [this] { openPack(); };
    buyButton.onClick = [this] { buyPack(); };
    downloadButton.onClick = [this] { downloadInstaller(); };

    loadImage();
}

PackItem::~PackItem()
{
    // Requests still waiting are abandoned: their replies must not reach a tile that is gone.
    purchase.reset();
    priceRequest.reset();

    if (adaptor != nullptr)
        adaptor->removeChangeListener (this);

    for (auto* button : getButtons())
        button->removeMouseListener (this);
}

std::array<juce::DrawableButton*, 3> PackItem::getButtons()
{
    return { &viewButton, &downloadButton, &buyButton };
}

//==============================================================================
juce::String PackItem::getTitle() const
{
    const auto name = tree["name"].toString();
    return name.isNotEmpty() ? name : tree["pack_name"].toString();
}

juce::String PackItem::getCountText() const
{
    int count = tree.getProperty ("preset_count", 0);

    if (count == 0)
        count = tree.getChildWithName ("presets").getNumChildren();

    return juce::String (count) + " presets";
}

juce::String PackItem::getPriceText() const
{
    if (isBuying())
        return PurchaseConfirmation::buyingText;

    if (PurchaseConfirmation::isOwned (tree))
        return "Owned";

    // A price the record does not give is not shown: "FREE" would be a promise.
    if (const auto price = PurchaseConfirmation::getPrice (tree))
        return PurchaseConfirmation::getPriceText (*price);

    return {};
}

bool PackItem::canBuy() const
{
    return ! isPseudoPack() && ! isBuying() && ! PurchaseConfirmation::isOwned (tree) && tree.hasProperty ("id")
           && PurchaseConfirmation::getPrice (tree).has_value();
}

bool PackItem::isBuying() const
{
    return purchase != nullptr && purchase->isWaiting();
}

bool PackItem::isPseudoPack() const
{
    const auto title = getTitle();
    return title.equalsIgnoreCase ("All") || title.equalsIgnoreCase ("User");
}

bool PackItem::isClipPack() const
{
    return tree.hasProperty ("producer");
}

int PackItem::getPackId() const
{
    return tree.getProperty ("id", 0);
}

//==============================================================================
juce::URL PackItem::getPictureLink() const
{
    auto link = tree["image_link"].toString();

    if (link.isEmpty())
        link = tree["artwork_link"].toString();

    return parseWebLink (link);
}

void PackItem::loadImage()
{
    // The column browser hears of record changes on the local search's thread too.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        juce::MessageManager::callAsync ([tile = juce::Component::SafePointer<PackItem> (this)]
        {
            if (tile != nullptr)
                tile->loadImage();
        });
        return;
    }

    imagePath.clear();
    image = {};
    loadPictureFile (true);
    repaint();
}

void PackItem::loadPictureFile (bool downloadWhenMissing)
{
    const auto link = getPictureLink();

    if (! isWebLink (link) || adaptor == nullptr)
        return;

    const auto file = getLocalFileForUrl (link);
    const auto linkText = link.toString (true);
    auto& failures = undecodableLinks();

    if (const auto known = failures.find (linkText); known != failures.end() && known->second >= maxDecodeFailures)
        return;

    // Only pictures in the download cache: the same rules give preset files for other links,
    // and this deletes what does not decode.
    if (file == juce::File() || ! file.isAChildOf (AppFolders::get().downloadsFolder)
         || ! hasPictureExtension (file))
        return;

    if (! file.existsAsFile())
    {
        if (downloadWhenMissing)
            adaptor->downloadIfMissing (link);

        return;
    }

    auto picture = juce::ImageFileFormat::loadFrom (file);

    if (picture.isValid())
    {
        image = picture.convertedToFormat (juce::Image::ARGB);
        image.multiplyAllAlphas (pictureAlpha);
        imagePath = file.getFullPathName();
        repaint();
        return;
    }

    // An error page or a broken transfer stored as the picture: fetched once more at most.
    file.deleteFile();

    if (++failures[linkText] < maxDecodeFailures)
        adaptor->downloadIfMissing (link);
}

void PackItem::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The client announces every reply and every finished download alike: a tile without its
    // picture looks whether the file has arrived, and never asks for it again from here.
    if (imagePath.isEmpty())
        loadPictureFile (false);
}

//==============================================================================
void PackItem::askForPrice()
{
    if (adaptor == nullptr || isPseudoPack() || PurchaseConfirmation::isOwned (tree)
         || PurchaseConfirmation::getPrice (tree).has_value() || isAskingForPrice())
        return;

    priceRequest = adaptor->fetchPackRecord (isClipPack(), tree.hasProperty ("id") ? getPackId() : 0, getProductName(), getTitle(),
        [tile = juce::Component::SafePointer<PackItem> (this)] (const API_Response& record)
        {
            if (tile != nullptr)
                tile->takePrice (record);
        });

    updateButtonVisibility();
    repaint();
}

bool PackItem::isAskingForPrice() const
{
    return priceRequest != nullptr && priceRequest->isWaiting();
}

void PackItem::takePrice (const API_Response& record)
{
    const auto& reply = record.response;
    auto name = reply["name"].toString();

    if (name.isEmpty())
        name = reply["pack_name"].toString();

    // Only this pack's own record: by its id when the tile has one, else by its name.
    const auto isThisPack = tree.hasProperty ("id") ? (reply.hasProperty ("id") && (int) reply.getProperty ("id", 0) == getPackId())
                                                   : name.equalsIgnoreCase (getTitle());

    if (! record.failed() && isThisPack)
    {
        if (const auto price = PurchaseConfirmation::getPrice (reply))
            tree.setProperty ("price", *price, nullptr);

        if (! tree.hasProperty ("id") && reply.hasProperty ("id"))
            tree.setProperty ("id", reply["id"], nullptr);

        if (PurchaseConfirmation::isOwned (reply))
            tree.setProperty ("owned", true, nullptr);
    }

    updateButtonVisibility();
    repaint();

    if (canBuy())
        buyPack();
    else if (! PurchaseConfirmation::isOwned (tree))
        UserMessages::show ("The store gives no price for \"" + getTitle() + "\": it cannot be bought now.");
}

//==============================================================================
void PackItem::openPack()
{
    if (adaptor == nullptr)
        return;

    if (isClipPack())
        adaptor->searchAudioInPack (getPackId(), 1);
    else if (tree.hasProperty ("id"))
        adaptor->getPackPresets (getPackId());
}

void PackItem::buyPack()
{
    if (! canBuy())
    {
        // A pack whose price is not known yet is never sold blind: the store names it first.
        askForPrice();
        return;
    }

    const auto price = *PurchaseConfirmation::getPrice (tree);

    // Spending the account's credit always takes the user's yes, for the price it was shown;
    // the tile may be gone by then, in which case the confirmation does nothing.
    PurchaseConfirmation::ask (*this, getTitle(), price, [this, price]
    {
        if (adaptor == nullptr || ! canBuy())
            return;

        purchase = adaptor->startPurchase (API_Adaptor::StoreItem::pack, getPackId(), price,
            [tile = juce::Component::SafePointer<PackItem> (this)] (const API_Adaptor::PurchaseOutcome& outcome)
            {
                if (tile == nullptr)
                    return;

                // The store refuses a pack the user owns with "Already Owned": owned all the same.
                if (outcome.owned || outcome.serviceMessage == "Already Owned")
                    tile->takeOwnership();

                tile->updateButtonVisibility();
                tile->repaint();
            });

        updateButtonVisibility();
        repaint();
    });
}

void PackItem::takeOwnership()
{
    tree.setProperty ("owned", true, nullptr);

    // The results file a pack's entries under the pack and under "All": every entry of this pack
    // is the user's now, wherever it is listed.
    const auto id = getPackId();
    const auto title = getTitle();
    auto results = tree.getParent().getParent();

    std::function<void (juce::ValueTree, bool)> mark = [&] (juce::ValueTree node, bool insideThisPack)
    {
        for (auto child : node)
        {
            if (child.hasType ("pack") || child.hasType ("packs") || child.hasType ("presets") || child.hasType ("clips"))
                mark (child, insideThisPack || child == tree);
            else if (insideThisPack || (child.hasProperty ("pack_id") && (int) child.getProperty ("pack_id", 0) == id)
                      || child["pack"].toString().equalsIgnoreCase (title))
                child.setProperty ("owned", true, nullptr);
        }
    };

    if (results.isValid())
        mark (results, false);
    else
        mark (tree, true);

    if (const auto archive = getArchiveLink(); isWebLink (archive) && adaptor != nullptr)
        adaptor->downloadIfMissing (archive);
}

juce::URL PackItem::getArchiveLink() const
{
    if (! PurchaseConfirmation::isOwned (tree))
        return {};

    return parseWebLink (tree["download_link"].toString());
}

void PackItem::downloadInstaller()
{
    if (adaptor == nullptr)
        return;

    // Only http and https: an installer link is text from the network. An owned pack without
    // an installer downloads its archive, which the content library installs.
    const auto link = tree.hasProperty ("installer_link_win") ? parseWebLink (tree["installer_link_win"].toString())
                                                             : getArchiveLink();

    if (isWebLink (link))
        adaptor->downloadIfMissing (link);
}

//==============================================================================
bool PackItem::isInterestedInFileDrag (const juce::StringArray&)
{
    return sharedData != nullptr && sharedData->isAdminUser();
}

void PackItem::filesDropped (const juce::StringArray& files, int, int)
{
    if (files.isEmpty() || adaptor == nullptr || ! isInterestedInFileDrag (files))
        return;

    const auto& path = files[0];

    // As the store takes them: ".png" and ".jpeg" in lower case, nothing else.
    if (! (path.endsWith ("png") || path.endsWith ("jpeg")) || ! juce::File::isAbsolutePath (path))
        return;

    const juce::File picture (path);

    if (! picture.existsAsFile() || ! canNameAnUpload (picture.getFileName()))
        return;

    const auto id = getPackId();
    const auto endpoint = isClipPack() ? "clips/pack/update/" : "presets/pack/update/";

    // The upload goes under the file's own name: the local folders are nobody else's business.
    auto url = juce::URL (API_Adaptor::getServiceBaseUrl() + endpoint)
                   .withParameter ("id", juce::String (id))
                   .withFileToUpload ("pack_image", picture, "image");

    adaptor->enqueueRequest (std::move (url), API_Adaptor::fetchRequest, {});

    // The pack's record brings the new picture link to the library and the results.
    if (isClipPack())
        adaptor->getPackInfo (id);
    else
        adaptor->getPack (id);
}

//==============================================================================
void PackItem::mouseEnter (const juce::MouseEvent& e)
{
    hovered = true;
    ColorShiftingComponent::mouseEnter (e);
}

void PackItem::mouseExit (const juce::MouseEvent& e)
{
    hovered = false;
    ColorShiftingComponent::mouseExit (e);
}

void PackItem::updateButtonVisibility()
{
    const auto pseudo = isPseudoPack();
    viewButton.setVisible (! pseudo);
    buyButton.setVisible (! pseudo && ! PurchaseConfirmation::isOwned (tree));
    buyButton.setEnabled (! isBuying() && ! isAskingForPrice());
    downloadButton.setVisible (! pseudo && (tree.hasProperty ("installer_link_win") || isWebLink (getArchiveLink())));
}

void PackItem::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto s = w / 6;
    const auto g = (float) (w - 3 * s) * 0.25f;
    const auto y = (h / 2 + w / 2) - s - 4;

    viewButton.setBounds ((int) g, y, s, s);
    downloadButton.setBounds ((int) (2.0f * g + (float) s), y, s, s);
    buyButton.setBounds ((int) ((float) (2 * s) + 3.0f * g), y, s, s);

    updateButtonVisibility();
}

void PackItem::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    auto background = findOwnOrLookColour (*this, StyleSheet::panelColourId);

    if (selected)
        background = background.withMultipliedBrightness (selectedBrightness);
    else if (! hovered)
        background = background.withMultipliedBrightness (restingBrightness);

    g.fillAll (background);

    // A half-height tile shows the middle band of the picture's square.
    if (image.isValid())
        g.drawImageWithin (image, 0, -((w - h) / 2), w, w, juce::RectanglePlacement::onlyReduceInSize);

    const auto title = getTitle();
    const auto textColour = findOwnOrLookColour (*this, StyleSheet::textColourId);

    if (title.equalsIgnoreCase ("All"))
    {
        const auto deep = findOwnOrLookColour (*this, StyleSheet::deepBackgroundColourId);
        g.setGradientFill ({ deep.withAlpha ((juce::uint8) 204), 0.52f * (float) w, 0.52f * (float) h,
                             deep.withAlpha ((juce::uint8) 115), 0.85f * (float) w, 0.85f * (float) h, true });
        g.fillAll();
    }

    g.setColour (textColour);
    g.setFont (juce::Font (titleHeight, juce::Font::bold));
    g.drawFittedText (title, 0, 0, w, h, juce::Justification::centred, 1, 0.0f);

    if (! isPseudoPack())
    {
        const auto top = (float) (h / 2 - w / 2);
        g.setFont (juce::Font (detailHeight));
        g.drawText (getCountText(), 4, (int) (top + 4.0f), w / 2, 10, juce::Justification::centredLeft, true);

        g.setColour (priceGreen);
        g.drawText (getPriceText(), w / 2, (int) (top + 4.0f), w / 2 - 8, 10, juce::Justification::centredRight, true);
    }

    updateButtonVisibility();

    drawHoverBackground (g, *this);
    drawPanelFrame (g, *this);

    if (selected)
    {
        g.setColour (textColour.withAlpha (0.33f));
        g.drawRect (1, 1, juce::jmax (0, w - 2), juce::jmax (0, h - 2), 2);
    }
}
