// MidiParam's saved state: the short state of the settings file and the full state of host
// states, presets and the settings file's save modes 1 and 2.

#include "MidiParam.h"
#include <algorithm>
#include <cmath>
#include "core/StateValues.h"

namespace
{
    namespace StateIds
    {
        const juce::Identifier inverted { "inverted" },
                               unquantisedMin { "UnQ_Prop_CurrentRange_min" },
                               unquantisedMax { "UnQ_Prop_CurrentRange_max" },
                               beatMin { "Beat_Prop_CurrentRange_min" },
                               beatMax { "Beat_Prop_CurrentRange_max" },
                               pitchMin { "Pitch_Prop_CurrentRange_min" },
                               pitchMax { "Pitch_Prop_CurrentRange_max" },
                               units { "units" },
                               qIndex { "QIndex" },
                               pitchQIndex { "pitch_QIndex" },
                               value { "value" },
                               enabled { "enabled" },
                               automator { "Automator" };
    }

    // The beat indices a state can hold: 6 and 9 are menu requests that never become a QIndex.
    bool isStorableQIndex (int q) noexcept                  { return q >= 0 && q <= 11 && q != 6 && q != 9; }

    // A scale is a mask of the twelve notes of an octave; 1 is "none".
    bool isStorablePitchQIndex (int mask) noexcept          { return mask >= 1 && mask <= 0xfff; }

    // Both are false when either end is NaN.
    bool isUsable (const juce::NormalisableRange<float>& r) noexcept    { return r.start < r.end; }
    bool isUsable (AtomicRangeEnds::Ends ends) noexcept                 { return ends.start < ends.end; }

    // The caller's tree, or an empty stand-in that takes no writes when the caller has none.
    juce::ValueTree childOf (juce::ValueTree parent, const juce::Identifier& name)
    {
        return parent.isValid() ? parent.getOrCreateChildWithName (name, nullptr) : juce::ValueTree (name);
    }

    bool currentThreadShouldExit()
    {
        auto* thread = juce::Thread::getCurrentThread();
        return thread != nullptr && thread->threadShouldExit();
    }

    // x inside lo..hi in double precision, so that the result always fits a float.
    double clampTo (double x, double lo, double hi) noexcept
    {
        return std::max (lo, std::min (x, hi));
    }

    /** A set's current range from its two properties (each defaulting to the full range's end),
        pulled inside the full range. A range that is then empty or reversed would map every
        value to NaN: it is refused and the set keeps its current range. */
    void readCurrentRange (ModeRange& set, const juce::ValueTree& node,
                           const juce::Identifier& minProperty, const juce::Identifier& maxProperty)
    {
        const auto& full = set.fullRange;

        if (! isUsable (full))
            return;

        const auto start = (float) clampTo (StateValues::readNumber (node, minProperty, full.start), full.start, full.end);
        const auto end = (float) clampTo (StateValues::readNumber (node, maxProperty, full.end), full.start, full.end);

        if (! (start < end))
            return;

        // Both ends at once: host automation on the audio thread clamps into them meanwhile.
        set.currentRange.set (start, end);
    }

    void writeCurrentRange (juce::ValueTree& node, const ModeRange& set,
                            const juce::Identifier& minProperty, const juce::Identifier& maxProperty)
    {
        const auto current = set.currentRange.get();
        node.setProperty (minProperty, (double) current.start, nullptr)
            .setProperty (maxProperty, (double) current.end, nullptr);
    }
}

//==============================================================================
void MidiParam::writeState (juce::ValueTree parent)
{
    if (! parent.isValid())
        return;

    auto child = parent.getOrCreateChildWithName (getStateId(), nullptr);
    child.setProperty (StateIds::inverted, isInverted(), nullptr);

    if (saveMode == MidiParam::SaveMode::alsoOnRequest || saveMode == MidiParam::SaveMode::settingsOnly)
        writeFullState (child);
}

void MidiParam::readState (juce::ValueTree parent)
{
    auto child = childOf (parent, getStateId());

    // The map of mappings learnt from now on lies in this child too, so it is saved with it.
    loadMidiMap (child);
    setInverted (StateValues::readFlag (child, StateIds::inverted, false));

    if (saveMode == MidiParam::SaveMode::alsoOnRequest || saveMode == MidiParam::SaveMode::settingsOnly)
        readFullState (child);
}

//==============================================================================
void MidiParam::writeFullState (juce::ValueTree parent)
{
    if (! parent.isValid())
        return;

    auto node = parent.getOrCreateChildWithName (getStateId(), nullptr);

    // A parameter without a value object saves what a fresh one holds.
    const ValueRead read (*this);
    const ParameterValueObject::Ptr values = read ? read.get() : new ParameterValueObject();
    auto* runningAutomator = isAutomatorRunning() ? automator.load() : nullptr;

    writeCurrentRange (node, values->unquantisedRange, StateIds::unquantisedMin, StateIds::unquantisedMax);
    writeCurrentRange (node, values->beatRange, StateIds::beatMin, StateIds::beatMax);
    writeCurrentRange (node, values->pitchRange, StateIds::pitchMin, StateIds::pitchMax);

    node.setProperty (StateIds::units, values->units, nullptr)
        .setProperty (StateIds::qIndex, values->QIndex.load(), nullptr)
        .setProperty (StateIds::pitchQIndex, values->pitch_QIndex.load(), nullptr)
        .setProperty (StateIds::value, runningAutomator != nullptr ? (double) runningAutomator->getBaseValue()
                                                                   : (double) values->getValue(), nullptr);

    // Whether the function is switched on is part of the sound, where the user can switch it.
    if (canBeDisabled)
        node.setProperty (StateIds::enabled, values->enabled.get(), nullptr);

    if (runningAutomator != nullptr)
    {
        runningAutomator->writeState (node.getOrCreateChildWithName (StateIds::automator, nullptr));
        return;
    }

    for (auto stale = node.getChildWithName (StateIds::automator); stale.isValid();
         stale = node.getChildWithName (StateIds::automator))
        node.removeChild (stale, nullptr);
}

void MidiParam::readFullState (juce::ValueTree parent)
{
    sendChangeMessage();

    if (isMetaParameter() || currentThreadShouldExit())
        return;

    const auto node = childOf (parent, getStateId());

    {
        // Assigned, not copied into, so the processor hears that the tree was redirected.
        const juce::ScopedLock sl (paramStateLock);
        paramState = node.createCopy();
    }

    if (! node.hasProperty (StateIds::value))
    {
        // Stopped first: a running automator would take the default as its base value and
        // leave the parameter wherever it last moved it.
        if (auto* a = automator.load())
            a->setRunning (false);

        restoreDefaultValue (true);
        mirrorValueInState();
        return;
    }

    // A state from before the switch was saved has no "enabled": it switches the function on,
    // as such states always have.
    setEnabled (canBeDisabled ? StateValues::readFlag (node, StateIds::enabled, true) : true);

    if (currentThreadShouldExit())
        return;

    if (saveMode != MidiParam::SaveMode::settingsOnly)
        if (const ValueRead values (*this); values)
            readRangesAndQuantisation (*values.get(), node);

    const auto automatorState = node.getChildWithName (StateIds::automator);

    if (automatorState.isValid())
        getOrCreateAutomator()->readState (automatorState);
    else if (auto* a = automator.load())
        a->setRunning (false);

    restoreValue (StateValues::toNumber (node.getProperty (StateIds::value)));

    notifyHost();
    sendChangeMessage();
}

void MidiParam::readRangesAndQuantisation (ParameterValueObject& values, const juce::ValueTree& node)
{
    readCurrentRange (values.unquantisedRange, node, StateIds::unquantisedMin, StateIds::unquantisedMax);
    readCurrentRange (values.beatRange, node, StateIds::beatMin, StateIds::beatMax);
    readCurrentRange (values.pitchRange, node, StateIds::pitchMin, StateIds::pitchMax);

    auto q = StateValues::toInt (node.getProperty (StateIds::qIndex)).value_or (0);
    auto p = StateValues::toInt (node.getProperty (StateIds::pitchQIndex)).value_or (1);

    if (! isStorableQIndex (q))
        q = 0;

    if (! isStorablePitchQIndex (p))
        p = 1;

    // Percentages and mixes are never quantised to beats, whatever an older state says.
    if (values.units == "%" || getName (10).contains ("Mix"))
        q = 0;

    if (values.beatRange.enabled && q != values.QIndex)
        setQIndex (q);

    if (values.pitchRange.enabled && p != values.pitch_QIndex)
        setPitchQIndex (p);

    const auto u = StateValues::readText (node, StateIds::units, values.units);

    if (u != values.units)
        setUnits (u);

    if (! isUsable (values.unquantisedRange.currentRange.get()) || ! isUsable (values.getCurrentEnds()))
        values.resetCurrentRange();
}

void MidiParam::restoreValue (std::optional<double> stored)
{
    if (! stored.has_value())
    {
        // Present but unusable: the default, as if it were absent, keeping the rest of the state.
        restoreDefaultValue (false);
        mirrorValueInState();
        return;
    }

    const ValueRead values (*this);

    if (isAutomatorRunning())
    {
        automator.load()->setBaseValue ((float) clampTo (*stored, 0.0, 1.0));
    }
    else if (values)
    {
        const auto& set = values->getActiveRange();
        const auto& full = set.fullRange;
        const auto current = set.currentRange.get();

        auto lo = std::max (full.start, current.start);
        auto hi = std::min (full.end, current.end);

        if (! (lo <= hi))
        {
            lo = std::min (full.start, full.end);
            hi = std::max (full.start, full.end);
        }

        auto v = clampTo (*stored, lo, hi);

        // A fractional value of a whole-number parameter (a mode, say) is no legal value either.
        if (values->isInteger)
            v = clampTo (std::trunc (v), lo, hi);

        values->setValue ((float) v);
    }

    // paramState mirrors the host-facing value, not the stored number it was copied with.
    mirrorValueInState();
}

void MidiParam::restoreDefaultValue (bool notify)
{
    setValueInternal (getDefaultValue(), notify, 0.0);
}
