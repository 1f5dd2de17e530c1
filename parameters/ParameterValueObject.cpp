#include "ParameterValueObject.h"
#include "MessageThread.h"
#include "Quantisation.h"
#include <cmath>
#include <thread>

//==============================================================================
ParameterValueObject::SharedFlag::SharedFlag (bool initialState, std::atomic<juce::uint32>* owner)
    : state (initialState), ownerChanges (owner), value (initialState), publishedState (initialState)
{
}

ParameterValueObject::SharedFlag::~SharedFlag()
{
    // The handler publishes into members that go before the base would wait for it.
    stopAndWaitForHandler();
}

bool ParameterValueObject::SharedFlag::set (bool newState)
{
    auto expected = ! newState;

    if (! state.compare_exchange_strong (expected, newState))
        return false;

    changes.fetch_add (1);

    if (ownerChanges != nullptr)
        ownerChanges->fetch_add (1, std::memory_order_acq_rel);

    countChange();

    if (MessageThread::isCurrent())
        publish (false);
    else
        triggerAsyncUpdate();

    return true;
}

void ParameterValueObject::SharedFlag::publish (bool notifySynchronously)
{
    const auto changesNow = changes.load();
    const auto stateNow = state.load();

    if (changesNow == publishedChanges)
        return;

    publishedChanges = changesNow;

    if (stateNow != publishedState)
    {
        publishedState = stateNow;
        value = stateNow;

        if (notifySynchronously)
            value.getValueSource().sendChangeMessage (true);
    }
    else
    {
        // An on-off pair happened since the last look: the Value would not notice by itself.
        value.getValueSource().sendChangeMessage (notifySynchronously);
    }
}

void ParameterValueObject::SharedFlag::handleAsyncUpdate()
{
    // This is already one hop late: listeners hear of it now, ahead of anything that the
    // other thread posted after changing the flag (a value report, say).
    publish (true);
}

//==============================================================================
ParameterUnits parameterUnitsOf (const juce::String& text) noexcept
{
    struct Name { const char* text; ParameterUnits code; };

    static constexpr Name names[] = {
        { "Hz", ParameterUnits::hertz },
        { "sec", ParameterUnits::seconds },
        { "ms", ParameterUnits::milliseconds },
        { "meas", ParameterUnits::measures },
        { "semis", ParameterUnits::semitones },
        { "dB", ParameterUnits::decibels },
    };

    for (const auto& name : names)
        if (text == name.text)
            return name.code;

    return ParameterUnits::other;
}

//==============================================================================
juce::NormalisableRange<float> ModeRange::getCurrentRange() const
{
    auto range = fullRange;
    const auto ends = currentRange.get();
    range.start = ends.start;
    range.end = ends.end;
    return range;
}

float ModeRange::snapToCurrentRange (float v) const noexcept
{
    // The current range has the full range's steps, counted from its own start. (A full range's
    // own snapping function, which none of our parameters has, is JUCE's private: it is applied
    // by the full range's snapToLegalValue, which the value path calls too.)
    const auto [start, end] = currentRange.get();

    if (fullRange.interval > 0.0f)
        v = start + fullRange.interval * std::floor ((v - start) / fullRange.interval + 0.5f);

    return (v <= start || end <= start) ? start : (v >= end ? end : v);
}

//==============================================================================
ParameterValueObject::ParameterValueObject()
    : serial (nextSerial())
{
}

juce::uint32 ParameterValueObject::nextSerial() noexcept
{
    // Wrapping round would take four billion objects; 0 stays "outside any object". A serial
    // shared after a wrap only makes a reader look at its parameters once more than it needed.
    static std::atomic<juce::uint32> serials { 0 };
    auto s = serials.fetch_add (1, std::memory_order_relaxed) + 1;
    return s != 0 ? s : serials.fetch_add (1, std::memory_order_relaxed) + 1;
}

void ParameterValueObject::countChangeOf (juce::uint32 source) noexcept
{
    // The count and its source in one word, so no reader pairs a count with another change's
    // source.
    auto entry = lastChange.load (std::memory_order_relaxed);

    while (! lastChange.compare_exchange_weak (entry, ((juce::uint64) source << 32) | (juce::uint32) (countOf (entry) + 1),
                                               std::memory_order_acq_rel, std::memory_order_relaxed))
    {
    }
}

ParameterValueObject::~ParameterValueObject()
{
    // The last holder may let go on any thread while the message thread walks the listeners
    // for a change handed over to it: that walk must end before the list goes.
    stopAndWaitForHandler();
}

void ParameterValueObject::setValue (float x)
{
    storeValue (x, nullptr);
}

void ParameterValueObject::setValue (float x, const ChangeOrigin& origin)
{
    storeValue (x, &origin);
}

void ParameterValueObject::storeValue (float x, const ChangeOrigin* origin)
{
    if (! std::isfinite (x))
        return;

    if (std::abs (x) <= 1.0e-8f)
        x = 0.0f;

    if (x == value.load (std::memory_order_relaxed))
        return;

    value.store (x, std::memory_order_relaxed);
    countOwnChange();
    notifyListeners (origin);
}

bool ParameterValueObject::ListenerGuard::tryEnter() noexcept
{
    const auto me = juce::Thread::getCurrentThreadId();

    // Only this thread ever stores its own id here.
    if (owner.load (std::memory_order_relaxed) == me)
    {
        ++depth;
        return true;
    }

    juce::Thread::ThreadID expected = nullptr;

    if (! owner.compare_exchange_strong (expected, me, std::memory_order_acquire, std::memory_order_relaxed))
        return false;

    depth = 1;
    return true;
}

void ParameterValueObject::ListenerGuard::enter() noexcept
{
    while (! tryEnter())
        std::this_thread::yield();
}

void ParameterValueObject::ListenerGuard::exit() noexcept
{
    if (--depth == 0)
        owner.store (nullptr, std::memory_order_release);
}

void ParameterValueObject::notifyListeners()
{
    notifyListeners (nullptr);
}

void ParameterValueObject::notifyListeners (const ChangeOrigin* origin)
{
    if (listenerGuard.tryEnter())
    {
        const HeldGuard held (listenerGuard);
        callListeners (origin);
        return;
    }

    // Another thread walks: the message thread waits for it, any other hands its walk over,
    // and the message thread's walk knows nothing of where the change came from.
    if (origin != nullptr ? origin->onMessageThread : MessageThread::isCurrent())
    {
        listenerGuard.enter();
        const HeldGuard held (listenerGuard);
        callListeners (origin);
    }
    else
    {
        triggerAsyncUpdate();
    }
}

void ParameterValueObject::handleAsyncUpdate()
{
    notifyListeners (nullptr);
}

void ParameterValueObject::callListeners (const ChangeOrigin* origin)
{
    // Only this thread holds the guard, so only it reads the origin; a listener's own change
    // inside the walk sets its origin and gives this one back.
    const juce::ScopedValueSetter<const ChangeOrigin*> walking (walkOrigin, origin);
    listeners.call ([this] (Listener& l) { l.valueObjectChanged (this); });
}

void ParameterValueObject::addListener (Listener* listener)
{
    if (listener == nullptr)
        return;

    listenerGuard.enter();
    const HeldGuard held (listenerGuard);
    listeners.add (listener);
}

void ParameterValueObject::removeListener (Listener* listener)
{
    if (listener == nullptr)
        return;

    listenerGuard.enter();
    const HeldGuard held (listenerGuard);
    listeners.remove (listener);
}

//==============================================================================
void ParameterValueObject::setUnits (const juce::String& newUnits)
{
    if (newUnits == units)
        return;

    units = newUnits;
    unitsCode.store (parameterUnitsOf (newUnits), std::memory_order_release);
    countOwnChange();

    if (activeMode == 0)
        unquantisedRange.units = newUnits;
}

void ParameterValueObject::setModeRange (int mode, juce::NormalisableRange<float> range)
{
    auto assign = [&range] (ModeRange& set)
    {
        set.fullRange = range;
        set.currentRange.set (range.start, range.end);
    };

    switch (mode)
    {
        case 0:
            assign (unquantisedRange);
            break;

        case 1:
            beatRange.enabled = true;
            beatRange.units = "meas";
            assign (beatRange);
            break;

        case 2:
            pitchRange.enabled = true;
            pitchRange.units = "semis";
            assign (pitchRange);
            pitchRange.root = 0;
            pitchRange.rootSelectable = true;
            break;

        default:
            break;
    }

    countOwnChange();
}

ModeRange& ParameterValueObject::getActiveRange() noexcept
{
    return activeMode == 1 ? beatRange : (activeMode == 2 ? pitchRange : unquantisedRange);
}

const ModeRange& ParameterValueObject::getActiveRange() const noexcept
{
    return activeMode == 1 ? beatRange : (activeMode == 2 ? pitchRange : unquantisedRange);
}

void ParameterValueObject::setFullRange (float start, float end)
{
    auto& set = getActiveRange();
    set.fullRange.start = start;
    set.fullRange.end = end;
    set.currentRange.set (start, end);
    countOwnChange();
}

void ParameterValueObject::setCurrentRange (float start, float end)
{
    getActiveRange().currentRange.set (start, end);
    countOwnChange();
}

void ParameterValueObject::resetCurrentRange()
{
    auto& set = getActiveRange();
    set.currentRange.set (set.fullRange.start, set.fullRange.end);
    countOwnChange();
}

void ParameterValueObject::setSkew (float skew)
{
    getActiveRange().fullRange.skew = skew;
    countOwnChange();
}

float ParameterValueObject::getDefaultValue() const noexcept
{
    if (QIndex != 0)
        return beatRange.defaultValue;

    return pitch_QIndex == 1 ? unquantisedRange.defaultValue : pitchRange.defaultValue;
}

void ParameterValueObject::setDefaultValue (float proportion)
{
    if (QIndex != 0)
        beatRange.defaultValue = proportion;
    else if (pitch_QIndex == 1)
        unquantisedRange.defaultValue = proportion;
    else
        pitchRange.defaultValue = proportion;
}

void ParameterValueObject::setQIndex (int q)
{
    // 6 and 9 are the quantisation menus' whole-number requests, not beat kinds.
    if (q == 6 || q == 9)
    {
        isInteger = true;
        countOwnChange();
        return;
    }

    QIndex = q;

    if (q != 0)
    {
        activeMode = 1;
        beatRange.enabled = true;
        pitch_QIndex = 1;
        beatRange.units = "meas";
        setUnits ("meas");
    }
    else
    {
        activeMode = 0;
        setUnits (unquantisedRange.units);
    }

    countOwnChange();
    clampIntoCurrentRange();
}

void ParameterValueObject::setPitchQIndex (int mask)
{
    pitch_QIndex = mask;

    if (mask == 1)
    {
        activeMode = 0;
        setUnits (unquantisedRange.units);
    }
    else
    {
        pitchRange.enabled = true;
        activeMode = 2;
        pitchRange.units = "semis";
        setUnits ("semis");
        QIndex = 0;
    }

    countOwnChange();
    clampIntoCurrentRange();
}

void ParameterValueObject::setPitchRoot (int root)
{
    pitchRange.root = root;
    countOwnChange();
}

void ParameterValueObject::clampIntoCurrentRange()
{
    const auto current = getCurrentEnds();
    const auto start = current.start;
    const auto top = juce::jmax (current.start, current.end);
    const auto x = getValue();

    setValue (x < start ? start : (x > top ? top : x));
}

float ParameterValueObject::quantise (float x) const
{
    if (const auto q = QIndex.load(); q != 0)
        return (float) quantiseBeatValue (x, q);

    if (const auto mask = pitch_QIndex.load(); mask != 1)
        return (float) quantisePitchToScale (pitchRange.root, mask, x);

    return x;
}
