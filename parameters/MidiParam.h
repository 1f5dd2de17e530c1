#pragma once

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <juce_audio_processors/juce_audio_processors.h>
#include "MidiLearner.h"
#include "ParameterValueObject.h"
#include "ParameterAutomator.h"
#include "ParameterText.h"
#include "core/PolledAsyncUpdater.h"

class MySharedData;

/**
    The one parameter type of the system: a host-facing parameter whose value lives in a shared
    ParameterValueObject (so parameters can be linked), that MIDI can be taught to, that an
    automator can move, and that can be quantised, inverted and narrowed to a sub-range.

    Values: the value object stores the value in range units; the host, the automator and the
    controls exchange normalised values 0..1 through the parameter. The host sees the value
    mirrored (1 - x) while the parameter is inverted.

    Reporting to the host happens on the message thread only:
    - Value changes raise a per-parameter flag (a pre-allocated PolledAsyncUpdater), so any number of
      changes before the message thread gets to it cost one message, and the host is told the
      value of that moment. A value the host already knows (because the host set it, or because
      it was reported already) is not reported again, so host automation is never echoed back.
    - Gestures go to the host at once in every host but Bitwig Studio. There they go through the
      message thread and a gesture ends 100 ms after the last value change; every end the host
      receives follows its begin.
    Parameters without a host index (not registered with a processor) never call the host.

    Threads: the value may be set on any thread (the host's audio thread automates it). Two
    things stay with the threads that own them:
    - paramState is written on the message thread, and by a state restore (readFullState), which
      runs under its processor's lock; a value set elsewhere raises a flag that the message
      thread follows. Both writers take the parameter's own lock, which no audio thread takes.
    - The value object is replaced (linkTo, setValueObject) on the message thread only. Every
      read goes through a counted guard, and the object that was replaced is released on the
      message thread once no guard that could still hold it is open.
*/
class MidiParam : public MidiLearner,
                  public juce::RangedAudioParameter,
                  public ParameterValueObject::Listener,
                  public juce::Value::Listener,
                  public juce::Timer
{
public:
    /** A parameter with a value object of its own over range (host id and name: name). */
    MidiParam (const juce::String& name, juce::NormalisableRange<float> range);

    /** A parameter with host id name that shares linkTo's value and shows linkTo's display name;
        its own id comes from name (linkTo's id when name has none). */
    MidiParam (const juce::String& name, MidiParam* linkTo);

    /** A linked copy of other: host id = other's id, display name and id from other's name. */
    explicit MidiParam (MidiParam* other);

    ~MidiParam() override;

    /** While one lives, this thread's reads of every parameter's value are counted once, by
        the section, instead of twice each (an atomic increment and decrement, which were about
        a tenth of an audio block at 64 samples). The message thread keeps a replaced value
        object until every section that began before the replacement has ended. Nested sections
        count once. For the audio thread's block, which reads dozens of values; any thread. */
    class ReadSection
    {
    public:
        ReadSection() noexcept;
        ~ReadSection() noexcept;

        /** Chooses a section that counts itself whether or not this thread is inside another,
            and so looks up no thread-local nesting: for a reader that only takes change stamps
            inside it (the parameters' own getters would count themselves). */
        struct Unnested {};
        explicit ReadSection (Unnested) noexcept;

    private:
        unsigned slot = 0;
        bool counted = false;

        /** This thread's nesting count, for a nested section to leave: looked up once, as every
            thread-local lookup is a call in a shared library. */
        int* depth = nullptr;

        void enter() noexcept;

        JUCE_DECLARE_NON_COPYABLE (ReadSection)
    };

    /** Moves whenever what this parameter reads as may have moved: a change of its value object
        (value, flags, ranges, mode, units) or another value object bound to it. Read inside a
        section, which keeps the value object alive without a count of this read's own; any
        thread. */
    juce::uint64 getChangeStamp (const ReadSection&) const noexcept
    {
        // The binding first: a value object bound after this read moves it, so the next stamp
        // differs even when the new object's count happens to equal the old one's.
        const auto bound = bindings.load (std::memory_order_acquire);
        const auto* object = readableValueObject.load();
        return ((juce::uint64) bound << 32) | (object != nullptr ? object->getOwnChangeCount() : 0u);
    }

    /** The serial number (ParameterValueObject::getSerial) of the value object this parameter
        reads now, 0 without one. Read inside a section, as getChangeStamp. */
    juce::uint32 getValueObjectSerial (const ReadSection&) const noexcept
    {
        const auto* object = readableValueObject.load();
        return object != nullptr ? object->getSerial() : 0u;
    }

    //==============================================================================
    // The host's view.
    float getValue() const override;
    void setValue (float newValue) override;
    /** The default the value object holds (a linear proportion of the range), through the
        skew, as a host-facing normalised value (mirrored while inverted). */
    float getDefaultValue() const override;

    /** hostName when it is set, else the display name. */
    juce::String getName (int maximumStringLength) const override;
    using MidiLearner::getName;
    juce::String getLabel() const override;

    /** True for a whole-number parameter (the value object's isInteger) with 2 or more whole
        numbers in its range: getNumSteps() of them. A switch over 0..1 has two. */
    bool isDiscrete() const override;
    int getNumSteps() const override;
    bool isBoolean() const override;

    /** The value a host-facing normalised position stands for (inversion applied, inside the
        current range, quantised, whole for a whole-number parameter), as the controls show it:
        "-15 dB", "4.0:1", "On" (see ParameterText). */
    juce::String getText (float normalisedValue, int maximumStringLength) const override;

    /** The value (range units) a host-facing normalised position stands for, as getText shows
        it and setValueInternal stores it; 0 without a value object. */
    float getValueAt (float normalisedValue) const;

    /** The host-facing normalised value for a typed text: any text getText gives, or the bare
        number in the shown unit ("-20" or "-20 dB" on a -60..0 dB range give 2/3, or 1/3 while
        inverted; "4" or "4:1" on a ratio give 4:1). A text that holds no value gives the current
        value, so the parameter stays where it is. */
    float getValueForText (const juce::String& text) const override;

    /** What the parameter's texts are made from now: its units, suffix, names and range. */
    ParameterText getTextFormat() const;

    bool isOrientationInverted() const override;
    bool isAutomatable() const override;
    bool isMetaParameter() const override;
    juce::String getCurrentValueAsText() const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override;

    //==============================================================================
    // Values.

    /** The central setter: inversion, range mapping, the current range, quantisation, the integer
        flag; then the value object (or the running automator's base value), paramState, and with
        notify the host and the controls. time is not used. */
    void setValueInternal (float normalised, bool notify, double time);

    /** The normalised value without inversion. */
    float getNormalisedValue() const;

    float getUnnormalisedValue() const;
    void setUnnormalisedValue (float x);

    /** Sets x (range units) as a user typed it, kept inside the current range, quantised and
        whole for a whole-number parameter, and stored as it is rather than through its
        normalised form; notifies as setValueInternal does. */
    void setTypedValue (float x);

    /** The automator's base value while it runs, else getValue(). */
    float getBaseValue() const;

    /** The automator's setter: p (0..1) across the current range, quantised, without inversion.
        A whole-number parameter takes the nearest whole number inside the current range. */
    void setValueFromProportion (float proportion);

    /** Where a normalised value (0..1 of the full range, through the range's own mapping, without
        inversion) lies in the current range, as a proportion 0..1 for setValueFromProportion. */
    float normalisedToProportion (float normalised) const;

    /** A linear proportion to a normalised value through the full range's skew, and back. */
    float applySkew (float x) const;
    float removeSkew (float x) const;

    float quantise (float x) const;

    /** The value object, for configuring it on the message thread. */
    ParameterValueObject* getValueObject() const noexcept       { return valueObject.get(); }

    //==============================================================================
    // Ranges, units and quantisation (of the value object's active set).
    juce::NormalisableRange<float>& getFullRange();

    /** The active set's current range as a copy, for the message thread (see
        ParameterValueObject::getCurrentRange). */
    juce::NormalisableRange<float> getCurrentRange();

    /** The active set's current ends, a pair that was set together. Any thread. */
    AtomicRangeEnds::Ends getCurrentEnds() const;
    float getCurrentRangeStart();
    float getCurrentRangeEnd();

    /** Narrows the value to min..max, widening the full range first when it is the bare 0..1 or
        does not hold min..max; clamps the value into the new range. */
    void setRange (float min, float max);

    void setFullRange (float start, float end);
    void setModeRange (int mode, juce::NormalisableRange<float> range);
    void setSkew (float skew);
    void setSkewForCentre (float centre);
    void setDefaultValue (float proportion);
    void setQIndex (int q);
    void setPitchQIndex (int mask);
    void setPitchRoot (int root);
    /** The units text: not for the audio thread, which takes getUnitsCode. */
    juce::String getUnits() const;

    /** What the units say (other without a value object). Any thread. */
    ParameterUnits getUnitsCode() const noexcept;

    /** Changes the units; "meas" only once the beat set is enabled. */
    void setUnits (const juce::String& newUnits);

    void setValueSuffix (const juce::String& suffix)            { valueSuffix = suffix; }

    //==============================================================================
    // Linking, flags and automation.

    /** Shares other's value object (a fresh one when other is null, which also resets the
        display name to "none"). */
    void linkTo (MidiParam* other, bool takeName);

    void setValueObject (ParameterValueObject* newValueObject);

    void setEnabled (bool shouldBeEnabled);

    /** Enabled, or being changed right now. */
    bool isEnabled() const;

    bool isGestureActive() const;

    /** The automator, created on first call (message thread). */
    ParameterAutomator* getOrCreateAutomator();

    bool isAutomatorRunning() const;

    /** The automator when one has been created, else nullptr. Any thread. */
    ParameterAutomator* getAutomator() const noexcept           { return automator.load(); }

    /** Open and close a change gesture; a second open or close is a no-op. Any thread. */
    void beginGesture();
    void endGesture();

    /** Posts a report of the current value to the host (coalesced). Any thread. */
    void notifyHost();

    /** Message thread: makes the report to the host and the state's copy of the value that are
        waiting now (a change made on another thread; see notifyHost and updateStateMirror). */
    void deliverQueuedChange()                                  { hostReporter.handleUpdateNowIfNeeded(); stateMirror.handleUpdateNowIfNeeded(); }

    /** Message thread: true while the report or the state's copy of a change made on another
        thread is delivered, as opposed to a change made on the message thread itself. */
    bool isDeliveringQueuedChange() const noexcept              { return deliveringQueuedChange; }

    /** The lock that the owning processor's removeListener writes. Reports to the host's
        listeners from the message thread read it: inside a host that thread is the plug-in's
        own, and the host removes its listener on another one and then forgets the processor,
        without waiting for a report the listener is still handling. Given once, when the
        processor registers the parameter, before any report. */
    void setHostListenerLock (std::shared_ptr<juce::ReadWriteLock> lock) noexcept    { hostListenerLock = std::move (lock); }

    //==============================================================================
    // Saved state. The parameter keeps its state in the child of the given tree named by its id
    // ("invalid" without one); the child is created when missing, also by the readers.

    /** The short state for the settings file: "inverted" (bool), and for the save modes alsoOnRequest and settingsOnly the
        full state one level deeper, inside that same child. */
    void writeState (juce::ValueTree parent);

    /** Adopts the child as the MIDI map's tree, restores "inverted" and, for the save modes alsoOnRequest and settingsOnly,
        the full state inside the child. */
    void readState (juce::ValueTree parent);

    /** The full state: the three current ranges, units, both quantisation indices and the
        value (the automator's normalised base value while it runs), "enabled" for a parameter
        that canBeDisabled, plus an "Automator" child while the automator runs; a stale
        "Automator" child is removed. */
    void writeFullState (juce::ValueTree parent);

    /** Restores the full state. A child without "value" resets the parameter to its default and
        stops the automator. A child with a value switches the parameter on, or, for one that
        canBeDisabled, on or off as its "enabled" says (on when it has none). Every stored number is checked: unusable ones count as absent, a
        range that is empty or reversed once inside its full range is refused, and the value is
        clamped into the active current range (the base value into 0..1), so no saved state can
        leave the parameter outside its range. */
    void readFullState (juce::ValueTree parent);

    //==============================================================================
    // The learner's operations.
    void setValueFromMidi (float value, double time) override;
    int getValueAsMidi() override;

    //==============================================================================
    // Host gesture mode.

    /** True (the default) while gestures reach the host at once. */
    static bool hasSynchronousGestures() noexcept;

    /** Called by the top-level processor when it is prepared: inside Bitwig Studio, gestures go
        through the message thread and end 100 ms after the last change. */
    static void adaptGesturesToHost();

    /** The one question about the host that the parameters ask. */
    static bool isHostBitwigStudio();

    /** Lets tests answer isHostBitwigStudio themselves (nullopt: ask JUCE again). */
    static void setHostIsBitwigStudioForTesting (std::optional<bool> answer);

    //==============================================================================
    /** Mirrors the host-facing value in its property "value". Written only on the message
        thread and by readFullState (see the class description); a value set on another thread
        reaches it when the message thread gets to it. */
    juce::ValueTree paramState { "paramState" };

    /** Answer of isMetaParameter. */
    bool isMeta = false;

    /** Where the parameter's state is saved (the numbers are those of earlier versions' code). */
    enum class SaveMode
    {
        processorState = 0, ///< with the processor's state
        alsoOnRequest  = 1, ///< with the processor's state, and in the settings on request
        settingsOnly   = 2  ///< in the settings only
    };

    SaveMode saveMode = SaveMode::processorState;

    /** The user switches this parameter's function on and off (setEnabled), and its full state
        keeps the switch as "enabled". */
    bool canBeDisabled = false;

    /** The name hosts show, where it must differ from the display name that the controls show
        (two switches both labelled "Auto"); empty: the display name. */
    juce::String hostName;

    /** Text that controls append to the shown value (the ratio's ":1"). */
    juce::String valueSuffix;

    /** A choice's names, one per whole number from the range's start: what hosts and the
        controls show for the values. Set before the parameter is shown. */
    juce::StringArray valueNames;

    /** A value waiting to be applied, normalised (-1: none). The knob shows it and starts its
        drags from it; nothing sets it yet. */
    float pendingValue = -1.0f;

    /** Drawing hint: buttons bound to the parameter use a shifted colour. */
    bool altColour = false;

    /** How a button or a MIDI trigger changes the value. */
    enum class ButtonMode
    {
        continuous = 0,
        toggle     = 1,
        momentary  = 2
    };

    ButtonMode buttonMode = ButtonMode::continuous;

private:
    struct HostReporter : public PolledAsyncUpdater
    {
        explicit HostReporter (MidiParam& p) : owner (p) {}

        void handleAsyncUpdate() override
        {
            const juce::ScopedValueSetter<bool> queued (owner.deliveringQueuedChange, true);
            owner.reportValueToHost();
        }

        MidiParam& owner;
    };

    struct StateMirror : public PolledAsyncUpdater
    {
        explicit StateMirror (MidiParam& p) : owner (p) {}

        void handleAsyncUpdate() override
        {
            const juce::ScopedValueSetter<bool> queued (owner.deliveringQueuedChange, true);
            owner.mirrorValueInState();
        }

        MidiParam& owner;
    };

    struct RetiredRelease : public PolledAsyncUpdater
    {
        explicit RetiredRelease (MidiParam& p) : owner (p) {}
        void handleAsyncUpdate() override   { owner.releaseRetiredValueObjects(); }
        MidiParam& owner;
    };

    /** The value object as one read sees it: it stays alive until the read ends, even when the
        message thread links the parameter to another one meanwhile. */
    class ValueRead
    {
    public:
        explicit ValueRead (const MidiParam& p) noexcept;

        /** Chooses a read that counts itself whether or not this thread is inside a read
            section, and so looks up no thread-local nesting: for a path that reads the object
            many times through this one read (a host's change). */
        struct Counted {};
        ValueRead (const MidiParam& p, Counted) noexcept;
        ~ValueRead() noexcept;

        ParameterValueObject* get() const noexcept              { return object; }
        ParameterValueObject* operator->() const noexcept       { return object; }
        ParameterValueObject& operator*() const noexcept        { return *object; }
        explicit operator bool() const noexcept                 { return object != nullptr; }

    private:
        const MidiParam& param;
        ParameterValueObject* object;
        bool counted;

        JUCE_DECLARE_NON_COPYABLE (ValueRead)
    };

    /** Holds the value object; replaced on the message thread only. */
    ParameterValueObject::Ptr valueObject;

    /** What reads see: valueObject's object, published after it changed. */
    std::atomic<ParameterValueObject*> readableValueObject { nullptr };

    /** Counts the value objects published to reads (see getChangeStamp). */
    std::atomic<juce::uint32> bindings { 0 };

    /** Reads (ValueRead) in progress on any thread. */
    mutable std::atomic<int> openReads { 0 };

    /** Value objects replaced while a read may still have been using them; message thread. */
    juce::ReferenceCountedArray<ParameterValueObject> retiredValueObjects;

    /** The read sections' phase when the last of retiredValueObjects was replaced. */
    unsigned retiredInPhase = 0;
    RetiredRelease retiredRelease { *this };

    /** Guards paramState between the message thread and a restoring thread. */
    juce::CriticalSection paramStateLock;
    StateMirror stateMirror { *this };
    std::unique_ptr<ParameterAutomator> ownedAutomator;
    std::atomic<ParameterAutomator*> automator { nullptr };

    /** getMillisecondCounter of the last value change (-1: none yet). */
    std::atomic<juce::uint32> lastChangeTime { 0xffffffffu };

    /** The host-facing value the host was last told or last set itself (NaN: none yet). */
    std::atomic<float> valueKnownToHost { std::numeric_limits<float>::quiet_NaN() };
    HostReporter hostReporter { *this };

    /** See isDeliveringQueuedChange; message thread only. */
    bool deliveringQueuedChange = false;

    /** See setHostListenerLock; none for a parameter that no processor registered. */
    std::shared_ptr<juce::ReadWriteLock> hostListenerLock;

    /** This parameter has an open change gesture at the host. */
    std::atomic<bool> hostGestureOpen { false };

    /** Message thread: the gesture flag's change count this parameter has followed. */
    juce::uint32 gestureChangesSeen = 0;

    bool hasHostIndex() const noexcept          { return getParameterIndex() >= 0; }
    void publishValueObject (ParameterValueObject* v);
    void releaseRetiredValueObjects();
    void mirrorValueInState();
    void updateStateMirror (bool onMessageThread);
    void readRangesAndQuantisation (ParameterValueObject& values, const juce::ValueTree& node);
    void restoreValue (std::optional<double> stored);
    void restoreDefaultValue (bool notify);
    void reportValueToHost();
    /** setValueInternal's path for a normalised value x (inversion already undone), or with
        asTyped for a value in range units, stored as it is once settled. */
    void storeValue (float x, bool asTyped, bool notify);
    void storeValue (ParameterValueObject& values, float x, bool asTyped, bool notify, bool byHost = false);

    /** getNormalisedValue and getValue of the object a read holds. */
    static float normalisedValueOf (const ParameterValueObject& values);
    float hostValueOf (const ParameterValueObject& values) const;
    ParameterText textFormatOf (const ParameterValueObject& values) const;

    /** The value that a normalised position x (without inversion) of the set stands for, and a
        value in range units settled as the set and the value object keep it: inside the
        current range, quantised, whole for a whole-number parameter. */
    static float valueAt (const ParameterValueObject& values, const ModeRange& set, float x);
    static float settledValue (const ParameterValueObject& values, const ModeRange& set, float v);

    /** valueAt for a host-facing position (clamped to 0..1, inversion applied), in the active set. */
    float valueAtHostPosition (const ParameterValueObject& values, float normalisedValue) const;
    template <typename Report> void tellHost (Report&& report);
    void deliverPendingReport();
    void followGesture();
    void markChanged();
    void attachTo (ParameterValueObject* v);
    void detachFromValueObject();

    void valueObjectChanged (ParameterValueObject* changed) override;
    void valueChanged (juce::Value& value) override;
    void timerCallback() override;

    static juce::ParameterID hostIdFor (const juce::String& id);

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiParam)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiParam)
};
