#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class InternalPlugin;
class MidiParam;
class ParameterAutomator;

/**
    The automation window's list of a processor's automated parameters: one row per parameter
    whose automator runs, a "+" button whose menu (the parameters by group) adds one, the delete
    key to stop one. Choosing a row selects that parameter's automator and tells the listeners
    (the automation panel), which then edits it.

    A row stands for one parameter, by its index in the processor: two parameters that the
    panel labels alike (the compressor's two "Auto" switches) are two rows, named apart by the
    names hosts list them under, and each row acts on its own parameter.

    The list follows the processor's change messages (a preset or state may start or stop
    automators). It keeps weak references only: when the processor has gone, the next change
    empties it.

    Message thread only.
*/
class AutomationList : public juce::ListBoxModel,
                       public juce::ListBox,
                       public juce::ChangeBroadcaster,
                       public juce::ChangeListener,
                       public juce::Button::Listener
{
public:
    AutomationList();
    ~AutomationList() override;

    /** Stops following the old processor, follows the new one (may be null) and reads its rows. */
    void setProcessor (InternalPlugin* processorToList);

    InternalPlugin* getProcessor() const noexcept;

    /** setAutomation (i, running) for every parameter i, running meaning that its automator
        exists, has a target and runs. Every parameter without an automator gets a stopped one. */
    void refreshRows();

    /** Starts (enable) or stops the automator of the parameter at index, creating it when
        missing, and adds or removes its row. Starting one while none is selected selects it. */
    void setAutomation (int index, bool enable);

    /** The selected row's text, "none" without a selected row. */
    juce::String getSelectedName() const;

    ParameterAutomator* getSelectedAutomator() const noexcept;

    int getSelectedRowIndex() const noexcept              { return selectedRow; }

    /** The parameter index a row stands for, -1 outside the rows. */
    int getParameterIndexOfRow (int row) const noexcept   { return juce::isPositiveAndBelow (row, rows.size()) ? rows.getUnchecked (row) : -1; }

    /** The name a parameter is listed under: the name hosts see when it has one of its own
        (the two switches the panel labels "Auto" are "AutoMakeup" and "AutoRelease"), else its
        display name. */
    static juce::String getListedName (MidiParam& parameter);

    /** The add button's menu as it would be shown: one item per parameter (id: index + 1), under
        a header per group, each group's items in its own hue. */
    juce::PopupMenu createAddMenu();

    /** A choice of the add menu: result - 1 is a parameter index (0: dismissed). */
    void handleAddMenuResult (int result);

    //==============================================================================
    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void deleteKeyPressed (int lastRowSelected) override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void buttonClicked (juce::Button*) override;

    /** Shown over an empty list, above which the add button sits. */
    static constexpr const char* emptyHint = "Add Automation";

    juce::DrawableButton addButton { "add", juce::DrawableButton::ImageOnButtonBackground };

private:
    /** Selects the row's parameter's automator (created when missing) and tells the listeners. */
    void chooseRow (int row);

    MidiParam* getParameter (int index) const;
    int findRow (int parameterIndex) const noexcept       { return rows.indexOf (parameterIndex); }
    void showSelectedRow();

    /** The parameter indices of the rows, in the order they were added. */
    juce::Array<int> rows;

    juce::WeakReference<ParameterAutomator> selectedAutomator;
    int selectedRow = -1;
    juce::WeakReference<InternalPlugin> processor;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AutomationList)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutomationList)
};
