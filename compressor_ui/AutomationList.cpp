/*
 * Keeps an ordered list of parameter indices, the selected row and the selected automator in step
 * with the processor. Menu choices and the processor's change messages both end in setAutomation,
 * which edits the rows and lets showSelectedRow pass the result to the ListBox. Clicks and ListBox
 * selection changes end in chooseRow, which swaps the automator and notifies the listeners. Both
 * members that point at outside objects are weak references, so methods test them before use.
 */
#include "AutomationList.h"
#include "ChartHelpers.h"
#include "framework/InternalPlugin.h"
#include "parameters/MidiParam.h"
#include "parameters/ParameterAutomator.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"

AutomationList::AutomationList()
    : juce::ListBox ("AutomationList", this)
{
    setColour (juce::ListBox::outlineColourId, findColour (StyleSheet::foregroundColourId));
    setOutlineThickness (1);

    // Under a look-and-feel that is not a StyleSheet the cast gives null and the button stays
    // without an icon.
    if (auto* look = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        addButton.setImages (&look->plusIcon);

    addButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xFFFFFF00));
    addButton.setColour (StyleSheet::buttonColourId, juce::Colour (0xFFFFFF00));
    addButton.addListener (this);
    addAndMakeVisible (addButton);
}

AutomationList::~AutomationList()
{
    addButton.removeListener (this);

    // The weak reference reads as null when the processor was deleted first, and then there is
    // nothing to detach from.
    if (auto* p = processor.get())
        p->removeChangeListener (this);
}

//==============================================================================
void AutomationList::setProcessor (InternalPlugin* processorToList)
{
    // Called off the message thread, this waits until the message thread is held; on the message
    // thread it returns at once.
    const juce::MessageManagerLock lock;

    if (auto* old = processor.get())
        old->removeChangeListener (this);

    processor = processorToList;

    if (processorToList != nullptr)
        processorToList->addChangeListener (this);

    refreshRows();
}

InternalPlugin* AutomationList::getProcessor() const noexcept
{
    return processor.get();
}

MidiParam* AutomationList::getParameter (int index) const
{
    auto* p = processor.get();
    return p != nullptr ? p->getParam (index) : nullptr;
}

juce::String AutomationList::getListedName (MidiParam& parameter)
{
    return parameter.hostName.isNotEmpty() ? parameter.hostName : parameter.getName();
}

void AutomationList::refreshRows()
{
    auto* p = processor.get();

    if (p == nullptr)
        return;

    for (int i = 0; i < p->getNumParams(); ++i)
    {
        // An automator counts as running only if it also has a target. The call below is made for
        // false as well, which takes out the rows of automators stopped elsewhere.
        const auto* automator = p->getParam (i) != nullptr ? p->getParam (i)->getAutomator() : nullptr;
        setAutomation (i, automator != nullptr && automator->getTarget() != nullptr && automator->isRunning());
    }
}

void AutomationList::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == processor.get())
        refreshRows();
}

void AutomationList::setAutomation (int index, bool enable)
{
    // With the processor gone the indices in rows refer to nothing, so rows and selection go
    // together, whatever index was passed.
    if (processor == nullptr)
    {
        rows.clear();
        selectedAutomator = nullptr;
        selectedRow = -1;
        showSelectedRow();
        return;
    }

    auto* parameter = getParameter (index);

    if (parameter == nullptr)
        return;

    auto* automator = parameter->getOrCreateAutomator();

    if (enable)
    {
        automator->setRunning (true);
        // refreshRows passes parameters that are already listed, so a duplicate index must not add
        // a second row.
        rows.addIfNotAlreadyThere (index);

        // While refreshRows walks the parameters, this makes the first running automator the
        // selected one if there was none.
        if (selectedAutomator == nullptr)
        {
            selectedRow = findRow (index);
            selectedAutomator = automator;
            sendChangeMessage();
        }

        // Change messages are delivered asynchronously and coalesced, so this one and the one
        // above reach the listeners as a single callback.
        sendChangeMessage();
    }
    else
    {
        // The selected row keeps standing for the same parameter.
        if (const auto row = findRow (index); row >= 0)
        {
            rows.remove (row);
            // Rows above the removed one keep their number and later ones move up by one. With row
            // 1 removed, a selection of 3 becomes 2, 0 stays 0 and 1 becomes -1.
            selectedRow = selectedRow == row ? -1 : (selectedRow > row ? selectedRow - 1 : selectedRow);
        }

        automator->setRunning (false);
    }

    showSelectedRow();
}

void AutomationList::showSelectedRow()
{
    // Must come before selectRow: the ListBox checks a row against the count it last read, so a
    // freshly added row would be refused.
    updateContent();

    // Selecting a row that was not yet selected calls back into selectedRowsChanged, and so into
    // chooseRow.
    if (juce::isPositiveAndBelow (selectedRow, rows.size()))
        selectRow (selectedRow, true, true);
    else
        deselectAllRows();

    // The add button's place depends on the number of rows, which can change while the list's own
    // size does not.
    resized();
    repaint();
}

juce::String AutomationList::getSelectedName() const
{
    auto* parameter = juce::isPositiveAndBelow (selectedRow, rows.size()) ? getParameter (rows.getUnchecked (selectedRow))
                                                                          : nullptr;
    return parameter != nullptr ? getListedName (*parameter) : juce::String ("none");
}

ParameterAutomator* AutomationList::getSelectedAutomator() const noexcept
{
    return selectedAutomator.get();
}

void AutomationList::chooseRow (int row)
{
    auto* parameter = juce::isPositiveAndBelow (row, rows.size()) ? getParameter (rows.getUnchecked (row)) : nullptr;

    // A row out of range, or one whose parameter is missing, leaves the present selection as it
    // is.
    if (parameter == nullptr)
        return;

    selectedRow = row;
    selectedAutomator = parameter->getOrCreateAutomator();
    sendChangeMessage();
}

//==============================================================================
int AutomationList::getNumRows()
{
    return rows.size();
}

void AutomationList::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    // JUCE may ask for rows past the end of the list, so the number is checked before it is used
    // as an index.
    auto* parameter = juce::isPositiveAndBelow (rowNumber, rows.size()) ? getParameter (rows.getUnchecked (rowNumber))
                                                                        : nullptr;

    if (parameter == nullptr)
        return;

    auto fill = findColour (StyleSheet::textColourId).interpolatedWith (findColour (StyleSheet::accentColourId), 0.5f);
    auto text = findColour (StyleSheet::textColourId);

    if (rowIsSelected)
    {
        // The selected row uses one hue twice, dark at 0.2 behind and light at 0.8 for the text.
        // Other rows get no fill.
        fill = fill.withBrightness (0.2f);
        g.fillAll (fill);
        text = fill.withBrightness (0.8f);
    }

    if (isLightScheme())
        text = text.withBrightness (0.66f);

    g.setColour (text);
    g.drawText (getListedName (*parameter), 10, 0, width - 20, height, juce::Justification::centredLeft, false);
}

void AutomationList::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    chooseRow (row);
    // Without keyboard focus the list would not receive the delete key.
    grabKeyboardFocus();
}

void AutomationList::selectedRowsChanged (int lastRowSelected)
{
    // Clearing the selection reports -1, which must not be taken for a choice.
    if (lastRowSelected >= 0)
        chooseRow (lastRowSelected);
}

void AutomationList::deleteKeyPressed (int row)
{
    if (row < 0)
        return;

    selectedRow = -1;

    // The parameter is looked up before the row is removed, since afterwards the same number would
    // stand for the next parameter.
    if (auto* parameter = juce::isPositiveAndBelow (row, rows.size()) ? getParameter (rows.getUnchecked (row)) : nullptr)
    {
        parameter->getOrCreateAutomator()->setRunning (false);
        parameter->sendChangeMessage();
    }

    rows.remove (row);
    updateContent();
    // Otherwise the row that moves up into the removed one's place would appear selected.
    deselectAllRows();
    repaint();
}

//==============================================================================
void AutomationList::paint (juce::Graphics& g)
{
    // Read again at each paint so that the outline follows a change of colour scheme.
    setColour (juce::ListBox::outlineColourId, findColour (StyleSheet::foregroundColourId));

    if (getWidth() > 49)
        juce::ListBox::paint (g);
}

void AutomationList::paintOverChildren (juce::Graphics& g)
{
    juce::ListBox::paintOverChildren (g);
    drawPanelFrame (g, *this);
    drawChartFrame (g, *this, juce::Colours::transparentBlack);

    if (! rows.isEmpty())
        return;

    g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::italic));
    g.setColour (isLightScheme() ? findColour (StyleSheet::buttonColourId)
                                 : findColour (StyleSheet::textColourId).withAlpha ((juce::uint8) 178));
    g.drawText (emptyHint, 5, 4, getWidth() - 10, getHeight() - 4, juce::Justification::centred, false);
}

void AutomationList::resized()
{
    juce::ListBox::resized();

    // Empty, the button sits centred above the hint. Otherwise it goes 4 pixels below the last
    // row: 3 rows of 22 pixels put it at y = 70.
    if (rows.isEmpty())
        addButton.setBounds (getWidth() / 2 - 7, getHeight() / 2 - 23, 15, 15);
    else
        addButton.setBounds (getWidth() - 19, rows.size() * getRowHeight() + 4, 15, 15);
}

//==============================================================================
juce::PopupMenu AutomationList::createAddMenu()
{
    juce::PopupMenu menu;
    auto* p = processor.get();

    if (p == nullptr)
        return menu;

    // Ungrouped items leave previousGroup alone, so groups A, none, A give one header for A, while
    // A, B, A give three headers.
    juce::String previousGroup;
    int groups = 0;

    for (int i = 0; i < p->getNumParams(); ++i)
    {
        auto* parameter = p->getParam (i);

        if (parameter == nullptr)
            continue;

        const auto name = getListedName (*parameter);
        const auto group = p->groups.getNameForIndex (i);

        if (group.isEmpty())
        {
            menu.addItem (i + 1, name);
            continue;
        }

        if (group != previousGroup)
        {
            menu.addSectionHeader (group);
            ++groups;
            previousGroup = group;
        }

        // The hue turns a tenth of the circle per header: the first group is shifted by 0.1, and
        // the tenth is back at the text colour's own hue.
        menu.addColouredItem (i + 1, name, findColour (StyleSheet::textColourId).withSaturation (0.5f)
                                                                                .withRotatedHue ((float) groups / 10.0f));
    }

    return menu;
}

void AutomationList::handleAddMenuResult (int result)
{
    if (result <= 0)
        return;

    const auto index = result - 1;
    // With another automator selected this only adds the row; the selectRow below then moves the
    // selection to it through chooseRow.
    setAutomation (index, true);

    // The row of the parameter just chosen, which is the last row unless it was listed already.
    if (const auto row = findRow (index); row >= 0)
        selectRow (row, true, true);
}

void AutomationList::buttonClicked (juce::Button*)
{
    if (processor == nullptr)
        return;

    // The menu returns at once and its result comes later, when the list may already be deleted,
    // so the callback holds a weak reference instead of this.
    createAddMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&addButton),
                                   juce::ModalCallbackFunction::create (
                                       [safeList = juce::WeakReference<AutomationList> (this)] (int result)
                                       {
                                           if (auto* list = safeList.get())
                                               list->handleAddMenuResult (result);
                                       }));
}
