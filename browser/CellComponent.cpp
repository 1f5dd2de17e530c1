/*
 * Draws one column of a table row and turns mouse actions on it into focus, dragging, purchase and
 * an administrator's menu. The row is a ValueTree, whose copies share one set of data, so a
 * property written here is seen by whoever else holds that row. Text comes from getCellText(),
 * which tries several property names; colour depends on where the row's file or link points and is
 * worked out afresh in paint(). In a price column paint() also enables or disables the button, and
 * a click goes through askToBuy() to the owning table, which starts the purchase.
 */
#include "CellComponent.h"
#include "PurchaseConfirmation.h"
#include "ValueTreeTable.h"
#include "core/GlobalConstants.h"
#include "framework/MySharedData.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/StyleSheet.h"
#include "web/API_Adaptor.h"
#include "web/JsonToJuceReader.h"
#include "web/ServiceLinks.h"

namespace
{
    constexpr int fetchJsonTimeoutMs = 5000;

    /** The first of names that row has, as text; fallback when it has none. */
    juce::var firstPresent (const juce::ValueTree& row, std::initializer_list<const char*> names, const juce::var& fallback)
    {
        // Presence decides, not content: a property that is there but empty ends the search, so
        // the order of the names matters.
        for (auto* name : names)
            if (row.hasProperty (name))
                return row[name];

        return fallback;
    }

    bool isDash (const juce::var& v)     { return v.toString() == "-"; }

    juce::String twoDigits (int n)
    {
        auto text = juce::String (n);
        return text.length() == 1 ? "0" + text : text;
    }

    // Minutes stay below 60 and the hours are left out when there are none: 3725 gives 1 hour, 62
    // - 60 = 2 minutes and 5 seconds, "1:02:05", while 125 gives "02:05".
    juce::String formatLength (int seconds)
    {
        const auto hours = seconds / 3600;
        const auto minutes = seconds / 60 - hours * 60;
        const auto rest = seconds % 60;

        if (hours == 0)
            return twoDigits (minutes) + ":" + twoDigits (rest);

        return juce::String (hours) + ":" + twoDigits (minutes) + ":" + twoDigits (rest);
    }

    // The order of the tests matters: a row marked owned says so whatever its price, and a dash
    // must be caught before the conversion to a number, where it would become 0 and show as
    // "Owned".
    juce::String formatPrice (const juce::ValueTree& row, const juce::var& v)
    {
        if ((bool) row.getProperty ("owned", false))
            return "Owned";

        // No price known: none is shown, and nothing is sold.
        if (isDash (v) || ! PurchaseConfirmation::getPrice (row).has_value())
            return "-";

        const auto price = (double) v;

        if (price == 0.0)
            return "Owned";

        // In the store's own unit, as the confirmation names it: "$" would read as money.
        return API_Adaptor::formatCredits (price);
    }

    /** The look's icon, or nothing when the look is another. */
    const juce::Drawable* iconOf (juce::DrawablePath StyleSheet::* icon)
    {
        if (auto* look = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
            return &(look->*icon);

        return nullptr;
    }
}

//==============================================================================
CellComponent::CellComponent (ValueTreeTable& owningTable, juce::ValueTree rowToShow, const juce::String& column)
    : row (rowToShow),
      columnName (column),
      owner (&owningTable),
      sharedData (MySharedData::getInstance())
{
    setRepaintsOnMouseActivity (true);
    setInterceptsMouseClicks (true, true);

    if (isPriceColumn())
    {
        auto* lock = iconOf (&StyleSheet::lockIcon);
        buyButton.setImages (lock, iconOf (&StyleSheet::dollarIcon), nullptr, iconOf (&StyleSheet::tickIcon), lock);
        buyButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        buyButton.setColour (StyleSheet::buttonColourId, juce::Colour (0x00000000));
        buyButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
        buyButton.addListener (this);

        // The cell stays "hovered" while the pointer is over its button.
        buyButton.addMouseListener (this, false);
        addAndMakeVisible (buyButton);
    }
}

CellComponent::~CellComponent()
{
    // Only a price cell registered itself; for the others these calls find nothing to remove.
    buyButton.removeMouseListener (this);
    buyButton.removeListener (this);
}

//==============================================================================
juce::String CellComponent::getCellText() const
{
    const auto column = columnName.equalsIgnoreCase ("user") ? juce::String ("user_name") : columnName;
    // An Identifier must not be empty, so a column without a name looks up "-" instead.
    const juce::Identifier columnId (column.isNotEmpty() ? column : juce::String ("-"));

    juce::var v ("-");

    if (row.hasProperty (columnId))
    {
        v = row[columnId];
    }
    else
    {
        // A value may also sit in a child tree named for the column; its first property is then
        // taken, whatever that is called.
        const auto child = row.getChildWithName (columnId);

        if (child.isValid() && child.getNumProperties() > 0)
            v = child[child.getPropertyName (0)];
    }

    auto is = [&column] (const char* name) { return column.equalsIgnoreCase (name); };

    if (is ("name"))
    {
        if (isDash (v))
            v = row["title"].toString();
    }
    else if (is ("preset"))
    {
        if (isDash (v))
            v = firstPresent (row, { "preset", "preset_name", "presetName" }, "-");
    }
    else if (is ("bpm"))
    {
        // Going through int drops any fraction, so 127.6 shows as 127; a row without the property
        // still holds the dash here, which converts to 0.
        v = juce::String ((int) v);
    }
    else if (is ("price"))
    {
        v = formatPrice (row, v);
    }
    else if (is ("length"))
    {
        v = formatLength ((int) v);
    }
    else if (is ("creator") || is ("user_name") || is ("producer") || is ("artist"))
    {
        if (isDash (v))
            v = firstPresent (row, { "producer", "artist", "producer_name", "username", "user_name" }, "-");
    }
    else if (is ("pack"))
    {
        // Unlike the columns above, which try other names only for a dash, pack and group prefer
        // theirs even when the column's own property was found: a row with pack "12" and pack_name
        // "Drums" shows "Drums".
        v = firstPresent (row, { "pack_name", "pack_subdir" }, v);
    }
    else if (is ("group"))
    {
        v = firstPresent (row, { "group_subdir", "group_name", "group" }, v);
    }

    const auto text = v.toString();
    return text.substring (0, 1).toUpperCase() + text.substring (1);
}

// The path comes first, so once paint() has stored a downloaded copy there, the row counts as a
// local file and no longer as a link.
juce::String CellComponent::getFileOrLink() const
{
    return firstPresent (row, { "path", "download_link", "preview_link" }, juce::String()).toString();
}

// Tries the links before the path, the reverse of getFileOrLink(), and accepts only text that
// looks like a web address. Failing that, a positive id is turned into a service address, 42
// ending in "audioclip/download/42". With neither, the path is returned as it stands, which may be
// empty.
juce::String CellComponent::getMediaUrl() const
{
    for (auto* name : { "download_link", "preview_link", "path" })
    {
        const auto link = row[name].toString();

        if (juce::URL::isProbablyAWebsiteURL (link))
            return link;
    }

    if (row.hasProperty ("id") && (int) row["id"] > 0)
        return API_Adaptor::getServiceBaseUrl() + "audioclip/download/" + juce::String ((int) row["id"]);

    return row["path"].toString();
}

// Gives the place where the link's copy belongs, not proof that it is there: the caller still has
// to test existsAsFile(). An empty File means that the row is not a web link or that its name
// leads outside the downloads folder.
juce::File CellComponent::getDownloadedCopy() const
{
    const auto link = getFileOrLink();

    if (juce::File::isAbsolutePath (link) || ! juce::URL::isProbablyAWebsiteURL (link))
        return {};

    // The names in a link come from the network: only a file the download cache could have
    // written counts, never one that a name such as "..%2F" leads to elsewhere.
    const auto local = getLocalFileForUrl (juce::URL (link));
    const auto& downloads = AppFolders::get().downloadsFolder;

    if (local == juce::File() || ! local.isAChildOf (downloads))
        return {};

    return local;
}

//==============================================================================
void CellComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    auto c = findOwnOrLookColour (*this, StyleSheet::textColourId);

    if (row.hasProperty ("download_link"))
        c = c.withMultipliedBrightness (1.2f).withRotatedHue (-0.15f);
    else
        c = c.withMultipliedSaturation (0.5f);

    const auto link = getFileOrLink();

    if (link.isEmpty() || link == "null")
    {
        c = juce::Colours::red.withSaturation (0.3f);
    }
    else if (! juce::File::isAbsolutePath (link) && juce::URL::isProbablyAWebsiteURL (link))
    {
        // Once the copy's path is stored below, getFileOrLink() returns that absolute path, so
        // later paints skip this branch and its search.
        const auto local = getDownloadedCopy();

        if (row.hasProperty ("download_link") && local.existsAsFile())
        {
            // From now on the row is a local file: it drags out as one.
            row.setProperty ("path", local.getFullPathName(), nullptr);
            c = c.withMultipliedBrightness (1.2f);
        }
        else
        {
            c = c.withMultipliedBrightness (0.66f);
        }
    }

    if (hovered)
        c = c.withRotatedHue (0.125f).withMultipliedBrightness (1.25f);

    auto text = getCellText();

    // A full path is shortened to its folder: "/music/Kicks/a.wav" shows as "../Kicks".
    if (juce::File::isAbsolutePath (text))
        text = "../" + juce::File (text).getParentDirectory().getFileName();

    // A local file for the media URL replaces whatever colour was chosen so far, the hover shift
    // included. getMediaUrl() still finds the download link after the row's path has become local.
    if (const auto media = getLocalFileForUrl (juce::URL (getMediaUrl()));
        media != juce::File() && media.existsAsFile())
        c = juce::Colour (0xFFADFF2F);

    if (isPriceColumn())
    {
        // Sold only for a price the row gives, never twice, and one purchase at a time.
        const auto price = PurchaseConfirmation::getPrice (row);
        // The button's state is refreshed only by painting, so a change of owner, price or running
        // purchase reaches it with the next repaint.
        buyButton.setEnabled (! PurchaseConfirmation::isOwned (row) && price.has_value() && *price > 0.0
                              && ! owner->isBuying());

        if (owner->isBuying (row))
            text = PurchaseConfirmation::buyingText;
    }

    g.setColour (c);
    g.setFont (juce::Font (14.0f));
    // The button is a square as high as the cell: at height 24 the text starts at 28, and without
    // a button at 4.
    const auto x0 = buyButton.isVisible() ? h + 4 : 4;
    g.drawText (text, x0, 4, w - x0 - 4, h - 8, juce::Justification::centredLeft, true);

    g.setColour (findOwnOrLookColour (*this, StyleSheet::panelColourId).withAlpha ((juce::uint8) 0xCC));

    if (h > 0)
        g.fillRect (w - 1, 0, 1, h);
}

void CellComponent::resized()
{
    buyButton.setBounds (0, 0, getHeight(), getHeight());
}

//==============================================================================
void CellComponent::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void CellComponent::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void CellComponent::mouseMove (const juce::MouseEvent&)
{
    repaint();
}

void CellComponent::mouseDown (const juce::MouseEvent& e)
{
    // This cell also listens to its button's mouse events, which arrive with the button as
    // eventComponent; without this test, pressing the button would focus the row as well.
    if (e.eventComponent != this)
        return;

    owner->setFocusedItem (row, false);

    // The menu is complete, pack list included, before it is shown. forComponent() hands
    // menuItemChosen() a null cell if this one is deleted while the menu is open.
    if (e.mods.isRightButtonDown() && sharedData != nullptr && sharedData->isAdminUser())
        createContextMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMousePosition(),
                                           juce::ModalCallbackFunction::forComponent (menuItemChosen, this));
}

void CellComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.eventComponent == this)
        owner->setFocusedItem (row, true);
}

juce::String CellComponent::getDragDescription() const
{
    return ValueTreeTable::getRowLink (row);
}

juce::Image CellComponent::createDragImage()
{
    return ValueTreeTable::createRowDragImage (*this, row);
}

void CellComponent::mouseDrag (const juce::MouseEvent& e)
{
    // A press that moves no further than the threshold stays a click, and no second drag starts
    // while one is under way in the table or here.
    if (e.eventComponent != this || owner->isDragAndDropActive() || isDragAndDropActive()
        || e.getDistanceFromDragStart() <= ValueTreeTable::dragThreshold)
        return;

    // JUCE starts a drag only for a pointer that is really dragging.
    if (! e.source.isDragging())
        return;

    startDragging (getDragDescription(), this, juce::ScaledImage (createDragImage(), 1.0), true, nullptr, &e.source);
}

//==============================================================================
void CellComponent::buttonClicked (juce::Button* button)
{
    if (button == &buyButton && isPriceColumn())
        askToBuy();
}

void CellComponent::askToBuy()
{
    enum class Item { none, clip, preset };

    auto item = Item::none;
    const int id = row.getProperty ("id", -1);

    // When present, searchtype alone decides: a value other than "presets" or "clips" leaves item
    // at none and nothing is asked, even if the row has an id.
    if (row.hasProperty ("searchtype"))
    {
        const auto type = row["searchtype"].toString();
        item = type == "presets" ? Item::preset : (type == "clips" ? Item::clip : Item::none);
    }
    else if (row.hasProperty ("id"))
    {
        // As the column browser tells them apart: clips have a title, presets a name.
        item = row.hasProperty ("title") ? Item::clip : Item::preset;
    }

    if (item == Item::none)
        return;

    const auto price = PurchaseConfirmation::getPrice (row);

    // Tested again at the click, because the button shows the state of the last paint and a
    // purchase may have started since.
    if (! price.has_value() || PurchaseConfirmation::isOwned (row) || owner->isBuying())
        return;

    auto name = row["title"].toString();

    if (name.isEmpty())
        name = row["name"].toString();

    // The question belongs to the table, which outlives a cell it may hand to another row while
    // the window is open; the item is the one named in the question, for the price named there.
    PurchaseConfirmation::ask (*owner, name, *price,
        [table = juce::Component::SafePointer<ValueTreeTable> (owner), item, id, boughtRow = row, price = *price]
        {
            // The pointer is null if the table was deleted while the question was open. boughtRow
            // is a handle of its own, so the row's data stays alive even if the cell has moved on
            // to another row.
            if (table != nullptr)
                table->startPurchase (boughtRow, item == Item::clip, id, price);
        });
}

//==============================================================================
API_Response CellComponent::fetchJson (const juce::URL& url)
{
    const auto reply = API_Adaptor::fetchNow (url, fetchJsonTimeoutMs);

    API_Response record;
    record.url = juce::URL (url);    // JUCE's copy assignment of a URL trips over an empty body
    record.text = reply.text;
    record.statusCode = reply.statusCode;

    // A failed request leaves its message as a property of the response; text that does not parse
    // leaves the response empty, so that no half-read tree reaches the caller.
    if (! reply.succeeded())
        record.response.setProperty (API_Response::errorMessageProperty, reply.errorMessage, nullptr);
    else if (JsonToJuceReader reader; ! reader.parse (reply.text, record.response))
        record.response.removeAllProperties (nullptr), record.response.removeAllChildren (nullptr);

    record.time = juce::Time::getMillisecondCounter();
    return record;
}

juce::PopupMenu CellComponent::createContextMenu()
{
    const auto reply = fetchJson (juce::URL (API_Adaptor::getServiceBaseUrl() + "presets/list_packs/")
                                      .withParameter ("product", getProductName()));
    const auto rowPack = row["pack"].toString();

    juce::PopupMenu packs;

    // A reply without a "packs" child gives an invalid tree, over which the loop does nothing, so
    // the submenu is then empty.
    for (const auto& pack : reply.response.getChildWithName ("packs"))
    {
        const auto name = pack["name"].toString();
        const int packId = pack.getProperty ("id", 0);

        // A pack the service sent without a usable id cannot be chosen.
        if (packId <= 0 || packId > maxPackId || name.isEmpty())
            continue;

        // The pack's id travels inside the item's number, and menuItemChosen() subtracts
        // packItemBase to get it back. That relies on the ids accepted above running from 1 to
        // maxPackId. The tick marks the pack the row names.
        packs.addItem (packItemBase + packId, name, true, name == rowPack);
    }

    juce::PopupMenu menu;
    menu.addSubMenu ("Packs", packs, true);
    menu.addItem (deleteItemId, "Delete");

    if (row.isValid())
    {
        menu.addSeparator();

        // These numbers must stay clear of the pack range and of deleteItemId, since
        // menuItemChosen() tells items apart by number alone.
        for (int i = 0; i < row.getNumProperties(); ++i)
        {
            const auto name = row.getPropertyName (i);
            menu.addItem (propertyItemBase + i, name.toString() + ": " + row[name].toString());
        }
    }

    return menu;
}

void CellComponent::menuItemChosen (int result, CellComponent* cell)
{
    if (cell == nullptr)
        return;

    if (result == deleteItemId)
    {
        auto url = juce::URL (API_Adaptor::getServiceBaseUrl() + "presets/delete/")
                       .withParameter ("id", cell->row["id"].toString())
                       .withParameter ("preset_name", cell->row["name"].toString())
                       .withParameter ("email", cell->sharedData != nullptr ? cell->sharedData->getUserEmail() : juce::String());
        API_Adaptor().getResponse (url, true);

        // Empties this cell's handle only: the tree itself is unchanged for others that hold it.
        // Lookups on the invalid row find no properties from here on, so the cell paints its
        // fallbacks.
        cell->row = {};
        cell->repaint();
        return;
    }

    // The lower bound is excluded because no pack has id 0: packItemBase + 7 stands for pack 7.
    if (result > packItemBase && result <= packItemBase + maxPackId)
    {
        const int presetId = cell->row.getProperty ("id", -1);
        API_Adaptor().addPresetToPack (presetId, result - packItemBase);
    }

    // Property lines are for reading only.
}
