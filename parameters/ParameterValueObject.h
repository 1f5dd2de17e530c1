#pragma once

#include <atomic>
#include <bit>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>
#include "core/PolledAsyncUpdater.h"

/**
    The two ends of a range that one thread moves while others read it: a restore on the
    load/save thread narrows a parameter's current range while host automation on the audio
    thread clamps values into it.

    Both ends live in one 64-bit atomic, so every reader gets a pair that was set together (never
    the new start with the old end), without a lock and without allocating.
*/
class AtomicRangeEnds
{
public:
    struct Ends
    {
        float start, end;
    };

    AtomicRangeEnds (float start, float end) noexcept   : bits (pack ({ start, end })) {}

    Ends get() const noexcept                           { return unpack (bits.load (std::memory_order_acquire)); }
    void set (float start, float end) noexcept          { bits.store (pack ({ start, end }), std::memory_order_release); }

    float getStart() const noexcept                     { return get().start; }
    float getEnd() const noexcept                       { return get().end; }

private:
    static_assert (std::atomic<juce::uint64>::is_always_lock_free, "the audio thread reads the ends");
    static_assert (sizeof (Ends) == sizeof (juce::uint64));

    static juce::uint64 pack (Ends ends) noexcept       { return std::bit_cast<juce::uint64> (ends); }
    static Ends unpack (juce::uint64 packed) noexcept   { return std::bit_cast<Ends> (packed); }

    std::atomic<juce::uint64> bits;

    JUCE_DECLARE_NON_COPYABLE (AtomicRangeEnds)
};

//==============================================================================
/**
    What a units text means to the code that computes with a value: hertz, measures at the
    tempo, and so on. The text belongs to the message thread and to restores, which replace it
    while the audio thread runs; the audio thread reads this code instead, which a value object
    keeps beside its text (ParameterValueObject::getUnitsCode).
*/
enum class ParameterUnits
{
    other,          ///< any other text, and none
    hertz,          ///< "Hz"
    seconds,        ///< "sec"
    milliseconds,   ///< "ms"
    measures,       ///< "meas"
    semitones,      ///< "semis"
    decibels        ///< "dB"
};

/** The code of a units text (exactly as written: "hz" is other). */
ParameterUnits parameterUnitsOf (const juce::String& text) noexcept;

//==============================================================================
/**
    One of a value object's three range sets: the plain one, the beat one (measures) and the
    pitch one (semitones). Only the active set maps the normalised value.

    The full range is configured before the parameter is used and stays as it is. The current
    range's ends move at any time (a restore, the controls), so they are an AtomicRangeEnds; the
    rest of the current range's mapping is the full range's.
*/
struct ModeRange
{
    /** The set has been configured; a saved quantisation is only applied to an enabled set. */
    bool enabled = false;

    /** Maps the normalised value 0..1 while this set is active; this is the range the host sees. */
    juce::NormalisableRange<float> fullRange { 0.0f, 1.0f };

    /** The ends of the part of the full range that values stay inside. */
    AtomicRangeEnds currentRange { 0.0f, 1.0f };

    /** The full range narrowed to the current ends: a copy, for the message thread (it copies
        the mapping's functions too, so it has no place on the audio thread). */
    juce::NormalisableRange<float> getCurrentRange() const;

    /** Snaps v to the full range's steps (its interval, counted from the current start) and
        clamps it into the current ends, read once. Any thread. */
    float snapToCurrentRange (float v) const noexcept;

    /** Pitch set only: the scale's root (0..11) and whether the control offers a "Base Key". */
    int root = 0;
    bool rootSelectable = false;

    /** The units text that belongs to this set. */
    juce::String units;

    /** The default as a linear proportion 0..1 of the range (the parameter applies its skew). */
    float defaultValue = 0.0f;
};

//==============================================================================
/**
    Everything that makes up a parameter's value: the value in the units of its range, three
    range sets of which one is active, units, quantisation, an integer flag, a colour and the
    gesture and enabled flags.

    Parameters that share one value object are linked: they show and change the same value.
    The object is reference-counted and dies with its last holder.

    Threading: the value is written from the audio thread (host automation, MIDI, automators),
    the message thread (controls) and the load/save thread. Listeners are called synchronously on
    the writing thread, most recently added first. Walks of the listener list never run on two
    threads at once: a thread other than the message thread that finds a walk in progress hands
    its walk to the message thread (the object's own PolledAsyncUpdater) instead of waiting, so the
    audio thread never blocks here.

    Host automation goes on while a restore runs (on the host's thread or the load/save thread),
    so what a restore changes and the audio thread reads is atomic: the current ranges' ends,
    the active set and the quantisation indices. The full ranges, the integer flag and the
    pitch root are configured when the parameter is built (or by the controls, on the message
    thread). The units are text, which no value path reads: those read the units' code
    (getUnitsCode), which setUnits keeps with the text.
*/
class ParameterValueObject : public juce::ReferenceCountedObject,
                             public PolledAsyncUpdater
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ParameterValueObject>;

    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** Called on the thread that changed the value. */
        virtual void valueObjectChanged (ParameterValueObject* changed) = 0;
    };

    /** What the thread that changes the value knows of the change, which its listeners would
        otherwise ask the thread itself (a thread-local look-up each, on the audio thread with
        every change a host automates). */
    struct ChangeOrigin
    {
        /** The listener whose own setter made the change. */
        const Listener* setter = nullptr;

        /** The host set the value through setter: setter must not report it back. */
        bool setByHost = false;

        /** The change is made on the message thread. */
        bool onMessageThread = false;
    };

    /** A bool that any thread may set and whose juce::Value the message thread's listeners follow.

        The atomic is the truth. Its juce::Value copy is updated on the message thread: at once when
        set there (juce::Value then calls its listeners asynchronously, as usual), otherwise through
        a pre-allocated PolledAsyncUpdater that calls the listeners as soon as it runs, so they hear of the
        change before anything the other thread posted afterwards. Every change is counted, so a listener that wakes up after an
        on-off pair that left the Value as it was still learns that something happened: the Value's
        listeners are called in that case too. Set the flag with set(); the Value is for listening.
    */
    class SharedFlag : private PolledAsyncUpdater
    {
    public:
        /** ownerChanges, when given, is the owning value object's own change count, which every
            change of the flag moves too. */
        explicit SharedFlag (bool initialState, std::atomic<juce::uint32>* ownerChanges = nullptr);
        ~SharedFlag() override;

        bool get() const noexcept                       { return state.load(); }

        /** Returns true when this call changed the flag. Any thread. */
        bool set (bool newState);

        /** How many times the flag has changed so far. */
        juce::uint32 getChangeCount() const noexcept    { return changes.load(); }

        /** The message thread's copy, to attach juce::Value::Listeners to. */
        juce::Value& getValue() noexcept                { return value; }

    private:
        std::atomic<bool> state;
        std::atomic<juce::uint32> changes { 0 };
        std::atomic<juce::uint32>* const ownerChanges;
        juce::Value value;

        // Message thread only.
        bool publishedState;
        juce::uint32 publishedChanges = 0;

        void publish (bool notifySynchronously);
        void handleAsyncUpdate() override;

        JUCE_DECLARE_NON_COPYABLE (SharedFlag)
    };

    /** An icon that a button bound to the parameter draws. */
    struct Icon
    {
        juce::Path path;
        juce::FillType fill, strokeFill;
    };

    ParameterValueObject();
    ~ParameterValueObject() override;

    //==============================================================================
    /** Counts, over every value object in the process, each change that can move what a
        parameter reads as: a value, an enabled or gesture flag, a range, a mode or units, a
        parameter bound to another object. Counted after the change is stored, so a thread that
        finds the count as it last saw it can keep what it read then: the audio thread reads no
        parameter in a block in which none moved. Any thread. */
    static juce::uint32 getChangeCount() noexcept       { return countOf (getLastChange()); }

    /** The count of getChangeCount in its low 32 bits, and in its high ones the serial number
        (getSerial) of the object whose change the count counted last, or 0 when that change was
        counted outside any object. Both move together, so a reader that finds the count one
        past the count it last saw knows which one object moved meanwhile (when it is not 0). */
    static juce::uint64 getLastChange() noexcept        { return lastChange.load (std::memory_order_acquire); }

    static juce::uint32 countOf (juce::uint64 lastChangeEntry) noexcept     { return (juce::uint32) lastChangeEntry; }
    static juce::uint32 sourceOf (juce::uint64 lastChangeEntry) noexcept    { return (juce::uint32) (lastChangeEntry >> 32); }

    /** Counts a change made outside the object that moves what its parameters read as. */
    static void countChange() noexcept                  { countChangeOf (0); }

    /** Counts this object's own changes, the same changes getChangeCount counts over every object,
        and each before it reaches that count: a reader that saw the count over every object move
        and finds this one as it last saw it knows this object did not move. Any thread. */
    juce::uint32 getOwnChangeCount() const noexcept     { return ownChanges.load (std::memory_order_acquire); }

    /** This object's number in getLastChange: never 0, and no other object's (until four
        billion objects have been made). */
    juce::uint32 getSerial() const noexcept             { return serial; }

    /** For a reader that keeps what it computed from parameters: moved() is true on the first
        call, after forget(), and whenever a value object changed since the last call that
        returned true. Ask before reading, so a change made while reading is seen next time.
        One thread at a time. */
    class ChangeWatch
    {
    public:
        bool moved() noexcept
        {
            const auto count = getChangeCount();

            if (known && count == seen)
                return false;

            seen = count;
            known = true;
            return true;
        }

        void forget() noexcept   { known = false; }

    private:
        juce::uint32 seen = 0;
        bool known = false;
    };

    /** The value, in the units of the active set's range. */
    float getValue() const noexcept                     { return value.load (std::memory_order_relaxed); }

    /** Stores x and notifies the listeners when it differs from the value. A magnitude of at most
        1e-8 is stored as exactly 0; a value that is not finite is refused. */
    void setValue (float x);

    /** setValue, telling the listeners that this thread calls where the change comes from (see
        getChangeOrigin). */
    void setValue (float x, const ChangeOrigin& origin);

    /** Calls every listener (most recently added first) on this thread, or hands the walk to
        the message thread when another thread is walking and this one must not wait. */
    void notifyListeners();

    /** Inside valueObjectChanged: the origin of the change this thread is telling the listeners
        of, or nullptr when the setter gave none or the walk was handed to the message thread.
        A listener's own change inside the walk has its own origin while its walk runs. */
    const ChangeOrigin* getChangeOrigin() const noexcept    { return walkOrigin; }

    /** Adds a listener once; nullptr is ignored. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Runs a walk that another thread handed over (see notifyListeners). */
    void handleAsyncUpdate() override;

    //==============================================================================
    /** Units shown after the value; in the plain mode they are also remembered as the plain
        set's units, so leaving a beat or pitch mode can restore them. The only writer of units
        (and of its code). */
    void setUnits (const juce::String& newUnits);

    /** What units says, for the audio thread, which never reads the text. Any thread. */
    ParameterUnits getUnitsCode() const noexcept        { return unitsCode.load (std::memory_order_acquire); }

    /** Configures a set: 0 plain, 1 beat ("meas"), 2 pitch ("semis", root 0, root selectable).
        The active mode, the object's own units and the value are left alone. */
    void setModeRange (int mode, juce::NormalisableRange<float> range);

    /** Start and end of the active set's full and current range. */
    void setFullRange (float start, float end);
    void setCurrentRange (float start, float end);
    void resetCurrentRange();

    ModeRange& getActiveRange() noexcept;
    const ModeRange& getActiveRange() const noexcept;

    juce::NormalisableRange<float>& getFullRange() noexcept                 { return getActiveRange().fullRange; }
    const juce::NormalisableRange<float>& getFullRange() const noexcept     { return getActiveRange().fullRange; }

    /** The active set's current range as a copy (see ModeRange::getCurrentRange): not for the
        audio thread, which takes getCurrentEnds or the active set's snapToCurrentRange. */
    juce::NormalisableRange<float> getCurrentRange() const                  { return getActiveRange().getCurrentRange(); }

    /** The active set's current ends, a pair that was set together. Any thread. */
    AtomicRangeEnds::Ends getCurrentEnds() const noexcept                   { return getActiveRange().currentRange.get(); }

    void setSkew (float skew);

    /** The default of the set the quantisation indices choose (not activeMode): beat when
        QIndex != 0, else plain when pitch_QIndex == 1, else pitch. */
    float getDefaultValue() const noexcept;
    void setDefaultValue (float proportion);

    bool isBeatMode() const noexcept                    { return activeMode == 1; }
    bool isPitchMode() const noexcept                   { return activeMode == 2; }

    /** Beat quantisation: 0 none, 2..5 the menu's kinds; 6 and 9 only set the integer flag.
        Switches to the beat or plain set and clamps the value into its current range. */
    void setQIndex (int q);

    /** Pitch quantisation by scale mask (1 none): switches to the pitch or plain set and clamps
        the value into its current range. */
    void setPitchQIndex (int mask);

    void setPitchRoot (int root);

    juce::Colour getColour() const noexcept             { return colour; }
    void setColour (juce::Colour newColour)             { colour = newColour; }

    /** Beat quantisation when QIndex != 0, else pitch quantisation when pitch_QIndex != 1,
        else x unchanged. */
    float quantise (float x) const;

    //==============================================================================
    Icon offIcon, onIcon;
    juce::Colour colour { 0xffffffff };

    /** Read it anywhere but on the audio thread; change it with setUnits. */
    juce::String units;
    /** Atomic, since a restore sets them while host automation quantises on the audio thread. */
    std::atomic<int> QIndex { 0 };
    std::atomic<int> pitch_QIndex { 1 };
    bool isInteger = false;
    ModeRange pitchRange, unquantisedRange, beatRange;

    /** 0 plain, 1 beat, 2 pitch: the set that maps the value. Atomic, since an automator asks
        on the audio thread whether its rate is in measures. */
    std::atomic<int> activeMode { 0 };

    /** A change gesture is in progress on some parameter bound to this value. */
    SharedFlag gesture { false, &ownChanges };

    /** The parameter's function is switched on. */
    SharedFlag enabled { true, &ownChanges };

private:
    static inline std::atomic<juce::uint64> lastChange { 0 };
    std::atomic<juce::uint32> ownChanges { 0 };
    const juce::uint32 serial;

    static juce::uint32 nextSerial() noexcept;
    static void countChangeOf (juce::uint32 source) noexcept;

    /** Counts a change of this object: its own count first, then the count over every object. */
    void countOwnChange() noexcept                      { ownChanges.fetch_add (1, std::memory_order_acq_rel); countChangeOf (serial); }

    /** Lets one thread at a time walk or change the listener list, and that thread again while
        it holds it (a listener may add or remove listeners during the walk). Trying never waits
        and takes no lock: the audio thread tries once per change. */
    class ListenerGuard
    {
    public:
        ListenerGuard() = default;

        bool tryEnter() noexcept;
        void enter() noexcept;      // waits, yielding, for another thread's walk
        void exit() noexcept;

    private:
        std::atomic<juce::Thread::ThreadID> owner { nullptr };
        int depth = 0;              // the owner's only

        JUCE_DECLARE_NON_COPYABLE (ListenerGuard)
    };

    /** Holds the guard for a scope that entered it. */
    struct HeldGuard
    {
        explicit HeldGuard (ListenerGuard& g) noexcept  : guard (g) {}
        ~HeldGuard()                                    { guard.exit(); }
        ListenerGuard& guard;
    };

    juce::ListenerList<Listener> listeners;
    ListenerGuard listenerGuard;

    /** The origin of the walk in progress; written and read only by the guard's owner. */
    const ChangeOrigin* walkOrigin = nullptr;
    std::atomic<float> value { 0.0f };
    std::atomic<ParameterUnits> unitsCode { ParameterUnits::other };

    void storeValue (float x, const ChangeOrigin* origin);
    void callListeners (const ChangeOrigin* origin);
    void notifyListeners (const ChangeOrigin* origin);
    void clampIntoCurrentRange();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterValueObject)
};
