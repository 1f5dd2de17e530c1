#include "MidiParam.h"
#include "MessageThread.h"
#include "HostRestoreScope.h"
#include <algorithm>
#include <cmath>

namespace
{
    // Every host id carries the same version hint, so hosts that order parameters by it keep
    // the order in which the processors create them.
    constexpr int hostVersionHint = 828;

    const juce::Identifier valueProperty { "value" };

    // True while gestures reach the host at once; cleared inside Bitwig Studio.
    std::atomic<bool> synchronousGestures { true };

    // -1: ask JUCE which host this is; 0 or 1: a test's answer.
    std::atomic<int> bitwigAnswerForTesting { -1 };

    // How many HostRestoreScope objects live on this thread.
    thread_local int hostRestoresOnThisThread = 0;

    /** The read sections (MidiParam::ReadSection) open in each of the two slots, and the
        phase, whose lowest bit names the slot new sections count in. The phase advances only
        once the other slot is empty, so when it has advanced twice past the phase in which a
        value object was replaced, every section that could have read the object has ended. */
    struct ReadSections
    {
        std::array<std::atomic<int>, 2> open {};
        std::atomic<unsigned> phase { 0 };

        /** Moves the phase on when the sections of the slot it leaves behind for good have
            ended; the new phase. */
        unsigned advance() noexcept
        {
            auto current = phase.load();

            if (open[(current + 1) & 1u].load() == 0)
                phase.compare_exchange_strong (current, current + 1);

            return phase.load();
        }

        /** True once no section that began in phase (or before it) is open. */
        bool haveEndedSince (unsigned retired) noexcept
        {
            for (int i = 0; i < 2 && advance() - retired < 2u; ++i) {}
            return phase.load() - retired >= 2u;
        }
    };

    ReadSections readSections;

    // The sections open on this thread: their reads of a value count nothing of their own.
    thread_local int readSectionDepth = 0;

    constexpr float gestureEndDelayMs = 100.0f;
    constexpr int gestureTimerIntervalMs = 10;

    juce::String idTextOf (const MidiParam* p)
    {
        const auto text = p != nullptr ? p->getId().toString() : juce::String();
        return text.isEmpty() ? juce::String ("invalid") : text;
    }

    // x (clamped to 0..1) to the power of exponent, kept inside 0..1.
    float skewProportion (float x, float exponent)
    {
        x = juce::jlimit (0.0f, 1.0f, x);

        if (exponent == 1.0f)
            return x;

        if (x == 0.0f)
            return 0.0f;

        const auto y = std::pow (x, exponent);
        return std::isnan (y) ? 0.0f : juce::jlimit (0.0f, 1.0f, y);
    }

    // x cut toward zero to a whole number, except that a value within a rounding error of the
    // next whole number away from zero is that number: a whole number that went through a
    // normalised value (a host's, a skewed range's) comes back as 63.99999 as often as 64.
    float wholeNumberOf (float x)
    {
        const auto tolerance = std::max (1.0e-4f, std::abs (x) * 1.0e-5f);
        return std::trunc (x + std::copysign (tolerance, x));
    }

    juce::NormalisableRange<float>& rangeWithoutValueObject()
    {
        static juce::NormalisableRange<float> range { 0.0f, 1.0f };
        return range;
    }

    float normalisedValueOfNothing()
    {
        return rangeWithoutValueObject().convertTo0to1 (0.0f);
    }

    // A range's mappings, each kept in one place. Inlined, every path would carry its own copy
    // of JUCE's branches (custom functions, skew, interval), and a host's change runs seven of
    // them, through code lines that the audio block then has to share the cache with.
    [[gnu::noinline]] float legalValueOf (const juce::NormalisableRange<float>& range, float v)
    {
        return range.snapToLegalValue (v);
    }

    // The normalised position of v once snapped to the range.
    [[gnu::noinline]] float proportionOf (const juce::NormalisableRange<float>& range, float v)
    {
        return range.convertTo0to1 (range.snapToLegalValue (v));
    }

    // The snapped value at normalised position x (clamped to 0..1).
    [[gnu::noinline]] float legalValueAt (const juce::NormalisableRange<float>& range, float x)
    {
        return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, x)));
    }
}

juce::ParameterID MidiParam::hostIdFor (const juce::String& id)
{
    return { id, hostVersionHint };
}

//==============================================================================
MidiParam::MidiParam (const juce::String& name, juce::NormalisableRange<float> range)
    : juce::RangedAudioParameter (hostIdFor (name), name),
      valueObject (new ParameterValueObject())
{
    publishValueObject (valueObject.get());
    valueObject->setModeRange (0, range);
    setId (name);
    attachTo (valueObject.get());
    mirrorValueInState();
}

MidiParam::MidiParam (const juce::String& name, MidiParam* linkTo)
    : juce::RangedAudioParameter (hostIdFor (name), name),
      valueObject (linkTo != nullptr ? linkTo->valueObject : ParameterValueObject::Ptr (new ParameterValueObject()))
{
    setId (name.isNotEmpty() ? name : idTextOf (linkTo));

    publishValueObject (valueObject.get());

    if (linkTo != nullptr)
        saveMode = linkTo->saveMode;

    this->linkTo (linkTo, true);
    mirrorValueInState();
}

MidiParam::MidiParam (MidiParam* other)
    : juce::RangedAudioParameter (hostIdFor (idTextOf (other)), other != nullptr ? other->getName (10) : juce::String ("none")),
      valueObject (other != nullptr ? other->valueObject : ParameterValueObject::Ptr (new ParameterValueObject()))
{
    publishValueObject (valueObject.get());
    linkTo (other, true);
    mirrorValueInState();
}

MidiParam::~MidiParam()
{
    // The relays to the message thread read this parameter, and the message thread may be
    // running one while another thread destroys it (a host's, inside the VST3 wrapper): they
    // end for good before anything here goes.
    stopRelays();
    hostReporter.stopAndWaitForHandler();
    stateMirror.stopAndWaitForHandler();
    retiredRelease.stopAndWaitForHandler();

    // Then leave the value object: this waits for a walk of its listeners that another thread
    // may be running, so nothing can queue a report for this parameter afterwards.
    detachFromValueObject();
    publishValueObject (nullptr);
    valueObject = nullptr;

    // Nothing reads this parameter any more while it is destroyed.
    retiredValueObjects.clear();
    stopTimer();

    // A host must never be left inside a gesture of a parameter that is gone.
    if (hostGestureOpen.exchange (false) && hasHostIndex())
        tellHost ([this] { endChangeGesture(); });

    masterReference.clear();
    automator.store (nullptr);
    ownedAutomator.reset();

    {
        const juce::ScopedLock sl (paramStateLock);
        paramState = {};
    }
}

//==============================================================================
MidiParam::ReadSection::ReadSection() noexcept
    : depth (&readSectionDepth)
{
    if ((*depth)++ == 0)
        enter();
}

MidiParam::ReadSection::ReadSection (Unnested) noexcept
{
    enter();
}

void MidiParam::ReadSection::enter() noexcept
{
    // Counted in the slot of the phase it saw, and only once that phase still holds after the
    // count: a replacement made later advances the phase past it, so its grace waits for this
    // section, and every pointer read here after the replacement sees the new object.
    for (;;)
    {
        const auto phase = readSections.phase.load();
        slot = phase & 1u;
        readSections.open[slot].fetch_add (1);

        if (readSections.phase.load() == phase)
            break;

        readSections.open[slot].fetch_sub (1);
    }

    counted = true;
}

MidiParam::ReadSection::~ReadSection() noexcept
{
    if (depth != nullptr)
        --*depth;

    if (counted)
        readSections.open[slot].fetch_sub (1);
}

MidiParam::ValueRead::ValueRead (const MidiParam& p) noexcept
    : param (p), counted (readSectionDepth == 0)
{
    // Counted before the pointer is read: a replacement that then finds no read open knows that
    // every later read sees the new object. Inside a read section the section counts for it.
    if (counted)
        param.openReads.fetch_add (1);

    object = param.readableValueObject.load();
}

MidiParam::ValueRead::ValueRead (const MidiParam& p, Counted) noexcept
    : param (p), counted (true)
{
    param.openReads.fetch_add (1);
    object = param.readableValueObject.load();
}

MidiParam::ValueRead::~ValueRead() noexcept
{
    if (counted)
        param.openReads.fetch_sub (1);
}

void MidiParam::publishValueObject (ParameterValueObject* v)
{
    readableValueObject.store (v);
    bindings.fetch_add (1, std::memory_order_acq_rel);
    ParameterValueObject::countChange();
}

void MidiParam::releaseRetiredValueObjects()
{
    if (retiredValueObjects.isEmpty())
        return;

    // Every object here was unpublished before this look: with no read open now, and no read
    // section open that began before the last replacement, no read can still hold one.
    // Otherwise look again soon.
    if (openReads.load() == 0 && readSections.haveEndedSince (retiredInPhase))
        retiredValueObjects.clear();
    else
        retiredRelease.triggerAsyncUpdate();
}

//==============================================================================
float MidiParam::getValue() const
{
    // Hosts ask outside any read section (JUCE's VST3 wrapper before each change it applies):
    // counted by itself, with no look-up of this thread's sections.
    const ValueRead values (*this, ValueRead::Counted());
    return values ? hostValueOf (*values) : (MidiLearner::inverted ? 1.0f - normalisedValueOfNothing() : normalisedValueOfNothing());
}

float MidiParam::hostValueOf (const ParameterValueObject& values) const
{
    const auto* a = automator.load();
    const auto normalised = isAutomatorRunning() ? a->getBaseValue() : normalisedValueOf (values);
    return MidiLearner::inverted ? 1.0f - normalised : normalised;
}

void MidiParam::setValue (float newValue)
{
    // A host's change reads the value object several times over: through one read, counted
    // once and with no look-up of this thread's read sections.
    const ValueRead values (*this, ValueRead::Counted());

    if (! values || newValue == hostValueOf (*values))
        return;

    storeValue (*values, MidiLearner::inverted ? 1.0f - newValue : newValue, false, false, true);

    // Released, not sequentially consistent (a locked exchange on x86, with every change a host
    // automates): its readers pair it with no other store of this thread.
    valueKnownToHost.store (hostValueOf (*values), std::memory_order_release);
}

float MidiParam::getDefaultValue() const
{
    // The value object keeps the default as a linear proportion of the range; the host's
    // normalised values run through the skew.
    float proportion;

    {
        const ValueRead values (*this);
        proportion = values ? values->getDefaultValue() : 0.0f;
    }

    const auto normalised = applySkew (proportion);
    return MidiLearner::inverted ? 1.0f - normalised : normalised;
}

juce::String MidiParam::getName (int) const
{
    return hostName.isNotEmpty() ? hostName : MidiLearner::getName();
}

juce::String MidiParam::getLabel() const
{
    const ValueRead values (*this);
    return values ? values->units : juce::String();
}

bool MidiParam::isDiscrete() const
{
    // A whole-number parameter (a switch, a mode) has as many states as whole numbers in its
    // range, and hosts should offer those and nothing between them.
    return getNumSteps() != juce::AudioProcessor::getDefaultNumParameterSteps();
}

int MidiParam::getNumSteps() const
{
    const ValueRead values (*this);

    if (! values)
        return juce::AudioProcessor::getDefaultNumParameterSteps();

    const auto& full = values->getFullRange();

    if (! values->isInteger || ! (full.start < full.end))
        return juce::AudioProcessor::getDefaultNumParameterSteps();

    // Values are truncated towards zero, so the states are the whole numbers inside the range.
    const auto states = std::floor ((double) full.end) - std::ceil ((double) full.start) + 1.0;
    return states >= 2.0 && states < (double) juce::AudioProcessor::getDefaultNumParameterSteps()
             ? (int) states
             : juce::AudioProcessor::getDefaultNumParameterSteps();
}

bool MidiParam::isBoolean() const
{
    const ValueRead values (*this);

    if (! values)
        return false;

    const auto& full = values->getFullRange();
    return values->isInteger && full.start == 0.0f && full.end == 1.0f;
}

juce::String MidiParam::getText (float normalisedValue, int) const
{
    const ValueRead values (*this);

    if (! values || ! std::isfinite (normalisedValue))
        return {};

    return textFormatOf (*values).format (valueAtHostPosition (*values, normalisedValue));
}

float MidiParam::getValueAt (float normalisedValue) const
{
    const ValueRead values (*this);
    return values && std::isfinite (normalisedValue) ? valueAtHostPosition (*values, normalisedValue) : 0.0f;
}

float MidiParam::valueAtHostPosition (const ParameterValueObject& values, float normalisedValue) const
{
    const auto x = juce::jlimit (0.0f, 1.0f, normalisedValue);
    return valueAt (values, values.getActiveRange(), MidiLearner::inverted ? 1.0f - x : x);
}

float MidiParam::getValueForText (const juce::String& text) const
{
    std::optional<float> typed;
    float n = 0.0f;

    {
        const ValueRead values (*this);

        if (values)
            typed = textFormatOf (*values).parse (text);

        // A text that holds no value leaves the parameter where it is.
        if (! typed.has_value())
            return getValue();

        const auto& full = values->getFullRange();
        n = proportionOf (full, *typed);
    }

    return MidiLearner::inverted ? 1.0f - n : n;
}

ParameterText MidiParam::getTextFormat() const
{
    const ValueRead values (*this);
    return values ? textFormatOf (*values) : ParameterText();
}

ParameterText MidiParam::textFormatOf (const ParameterValueObject& values) const
{
    ParameterText format;
    const auto& full = values.getFullRange();
    format.units = values.units;
    format.suffix = valueSuffix;
    format.qIndex = values.QIndex.load();
    format.rangeStart = full.start;
    format.rangeEnd = full.end;
    format.isSwitch = values.isInteger && full.start == 0.0f && full.end == 1.0f && valueNames.isEmpty();
    format.valueNames = valueNames;
    return format;
}

bool MidiParam::isOrientationInverted() const
{
    return MidiLearner::inverted;
}

bool MidiParam::isAutomatable() const
{
    return true;
}

bool MidiParam::isMetaParameter() const
{
    return isMeta;
}

juce::String MidiParam::getCurrentValueAsText() const
{
    return juce::String (getUnnormalisedValue(), 2);
}

const juce::NormalisableRange<float>& MidiParam::getNormalisableRange() const
{
    // A reference outlives any read guard: for the message thread, which is also the only
    // thread that replaces the value object.
    const ValueRead values (*this);
    return values ? values->getFullRange() : rangeWithoutValueObject();
}

//==============================================================================
float MidiParam::valueAt (const ParameterValueObject& values, const ModeRange& set, float x)
{
    return settledValue (values, set, legalValueAt (set.fullRange, x));
}

float MidiParam::settledValue (const ParameterValueObject& values, const ModeRange& set, float v)
{
    const auto& full = set.fullRange;

    v = set.snapToCurrentRange (v);
    v = values.quantise (v);
    v = legalValueOf (full, v);

    return values.isInteger ? wholeNumberOf (v) : v;
}

void MidiParam::setValueInternal (float normalised, bool notify, double)
{
    storeValue (MidiLearner::inverted ? 1.0f - normalised : normalised, false, notify);
}

void MidiParam::setTypedValue (float x)
{
    storeValue (x, true, true);
}

void MidiParam::storeValue (float x, bool asTyped, bool notify)
{
    const ValueRead values (*this);

    if (values)
        storeValue (*values, x, asTyped, notify);
}

void MidiParam::storeValue (ParameterValueObject& values, float x, bool asTyped, bool notify, bool byHost)
{
    if (! std::isfinite (x))
        return;

    // The value object's listeners learn from the origin that this parameter marked its change
    // already, whether the host set it, and which thread this is (see valueObjectChanged).
    const ParameterValueObject::ChangeOrigin origin { this, byHost, MessageThread::isCurrent() };

    {
        markChanged();

        // One set for the whole path: a restore may switch the active set meanwhile.
        const auto& set = values.getActiveRange();
        const auto& full = set.fullRange;
        const auto v = asTyped ? settledValue (values, set, legalValueOf (full, x)) : valueAt (values, set, x);
        const auto n = proportionOf (full, v);

        // A whole number is stored as it is: through its normalised form and back it may come
        // out a hair below itself, which the next save and restore would cut to the number below.
        // So is a typed value: on a skewed range its normalised form maps back a hair off (30 ms
        // would be kept as 29.99998 ms and read as less than 30).
        if (isAutomatorRunning())
            automator.load()->setBaseValue (n);   // the automator moves the value itself
        else
            values.setValue (values.isInteger || asTyped ? legalValueOf (full, v) : legalValueAt (full, n),
                             origin);
    }

    updateStateMirror (origin.onMessageThread);

    if (notify)
    {
        if (! isAutomatorRunning())
            notifyHost();

        sendChangeMessage();
    }
}

float MidiParam::getNormalisedValue() const
{
    const ValueRead values (*this);
    return values ? normalisedValueOf (*values) : normalisedValueOfNothing();
}

float MidiParam::normalisedValueOf (const ParameterValueObject& values)
{
    return proportionOf (values.getFullRange(), values.getValue());
}

float MidiParam::getUnnormalisedValue() const
{
    const ValueRead values (*this);
    return values ? values->getValue() : 0.0f;
}

void MidiParam::setUnnormalisedValue (float x)
{
    if (x == getUnnormalisedValue())
        return;

    float n;

    {
        const ValueRead values (*this);
        const auto& full = values ? values->getFullRange() : rangeWithoutValueObject();
        n = proportionOf (full, x);
    }

    // setValueInternal takes host-facing values, which are mirrored while inverted.
    if (MidiLearner::inverted)
        n = 1.0f - n;

    setValueInternal (n, true, 0.0);
}

float MidiParam::getBaseValue() const
{
    return isAutomatorRunning() ? automator.load()->getBaseValue() : getValue();
}

void MidiParam::setValueFromProportion (float proportion)
{
    {
        const ValueRead values (*this);

        if (! values)
            return;

        const auto [start, end] = values->getCurrentEnds();

        auto x = start + (end - start) * juce::jlimit (0.0f, 1.0f, proportion);
        x = values->quantise (x);
        x = x < start ? start : (x > end ? end : x);

        // A mode or a switch only has whole values. The nearest one, not the truncation: a
        // whole number that went through a proportion may come back a hair below itself.
        if (values->isInteger)
        {
            x = std::round (x);

            if (x > end)
                x = std::floor (end);

            if (x < start)
                x = std::ceil (start);
        }

        values->setValue (x);
    }

    sendChangeMessage();
}

float MidiParam::normalisedToProportion (float normalised) const
{
    const ValueRead values (*this);

    if (! values)
        return 0.0f;

    const auto& set = values->getActiveRange();
    const auto& full = set.fullRange;
    const auto current = set.currentRange.get();

    if (! (current.start < current.end) || std::isnan (normalised))
        return 0.0f;

    const auto x = full.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised));
    const auto p = (x - current.start) / (current.end - current.start);
    return std::isnan (p) ? 0.0f : juce::jlimit (0.0f, 1.0f, p);
}

float MidiParam::applySkew (float x) const
{
    const ValueRead values (*this);
    return skewProportion (x, values ? values->getFullRange().skew : 1.0f);
}

float MidiParam::removeSkew (float x) const
{
    const ValueRead values (*this);
    return skewProportion (x, 1.0f / (values ? values->getFullRange().skew : 1.0f));
}

float MidiParam::quantise (float x) const
{
    const ValueRead values (*this);
    return values ? values->quantise (x) : x;
}

//==============================================================================
juce::NormalisableRange<float>& MidiParam::getFullRange()
{
    return valueObject != nullptr ? valueObject->getFullRange() : rangeWithoutValueObject();
}

juce::NormalisableRange<float> MidiParam::getCurrentRange()
{
    return valueObject != nullptr ? valueObject->getCurrentRange() : rangeWithoutValueObject();
}

AtomicRangeEnds::Ends MidiParam::getCurrentEnds() const
{
    const ValueRead values (*this);

    if (! values)
        return { rangeWithoutValueObject().start, rangeWithoutValueObject().end };

    return values->getCurrentEnds();
}

float MidiParam::getCurrentRangeStart()
{
    return getCurrentEnds().start;
}

float MidiParam::getCurrentRangeEnd()
{
    return getCurrentEnds().end;
}

void MidiParam::setRange (float min, float max)
{
    // An empty or reversed range has no normalised mapping: every value would turn into NaN.
    if (valueObject == nullptr || ! (min < max))
        return;

    const auto current = valueObject->getCurrentEnds();

    if (current.start == min && current.end == max)
        return;

    const auto& full = valueObject->getFullRange();

    if ((full.start == 0.0f && full.end == 1.0f) || min < full.start || max > full.end)
        valueObject->setFullRange (min, max);

    valueObject->setCurrentRange (min, max);

    const auto v = valueObject->getValue();
    valueObject->setValue (v < min ? min : (v > max ? max : v));
    sendChangeMessage();
}

void MidiParam::setFullRange (float start, float end)
{
    if (valueObject != nullptr)
        valueObject->setFullRange (start, end);
}

void MidiParam::setModeRange (int mode, juce::NormalisableRange<float> range)
{
    if (valueObject != nullptr)
        valueObject->setModeRange (mode, std::move (range));
}

void MidiParam::setSkew (float skew)
{
    if (valueObject != nullptr)
        valueObject->setSkew (skew);
}

void MidiParam::setSkewForCentre (float centre)
{
    auto& full = getFullRange();
    full.symmetricSkew = false;
    full.skew = std::log (0.5f) / std::log ((centre - full.start) / (full.end - full.start));
}

void MidiParam::setDefaultValue (float proportion)
{
    if (valueObject != nullptr)
        valueObject->setDefaultValue (proportion);
}

void MidiParam::setQIndex (int q)
{
    if (const ValueRead values (*this); values)
        values->setQIndex (q);
}

void MidiParam::setPitchQIndex (int mask)
{
    if (const ValueRead values (*this); values)
        values->setPitchQIndex (mask);
}

void MidiParam::setPitchRoot (int root)
{
    if (valueObject != nullptr)
        valueObject->setPitchRoot (root);
}

juce::String MidiParam::getUnits() const
{
    return getLabel();
}

ParameterUnits MidiParam::getUnitsCode() const noexcept
{
    const ValueRead values (*this);
    return values ? values->getUnitsCode() : ParameterUnits::other;
}

void MidiParam::setUnits (const juce::String& newUnits)
{
    const ValueRead values (*this);

    if (! values || newUnits == values->units)
        return;

    if (newUnits == "meas" && ! values->beatRange.enabled)
        return;

    values->setUnits (newUnits);
}

//==============================================================================
void MidiParam::linkTo (MidiParam* other, bool takeName)
{
    if (other != nullptr)
    {
        // Only when they differ: a host may be reading them for a parameter's text right now.
        if (valueSuffix != other->valueSuffix)
            valueSuffix = other->valueSuffix;

        if (valueNames != other->valueNames)
            valueNames = other->valueNames;

        if (takeName)
            setName (other->getName (10));

        setValueObject (other->valueObject.get());
    }
    else
    {
        setValueObject (new ParameterValueObject());
        setName ("none");
    }

    sendChangeMessage();
}

void MidiParam::setValueObject (ParameterValueObject* newValueObject)
{
    // Reads on other threads may be using the object that goes: it is kept until none can.
    if (valueObject != nullptr && valueObject.get() != newValueObject)
        retiredValueObjects.add (valueObject);

    detachFromValueObject();
    valueObject = newValueObject;
    publishValueObject (valueObject.get());
    retiredInPhase = readSections.phase.load();

    if (valueObject != nullptr)
        attachTo (valueObject.get());

    releaseRetiredValueObjects();
    sendChangeMessage();
}

void MidiParam::attachTo (ParameterValueObject* v)
{
    v->gesture.getValue().addListener (this);
    v->enabled.getValue().addListener (this);
    v->addListener (this);
    gestureChangesSeen = v->gesture.getChangeCount();
}

void MidiParam::detachFromValueObject()
{
    if (valueObject == nullptr)
        return;

    valueObject->gesture.getValue().removeListener (this);
    valueObject->enabled.getValue().removeListener (this);
    valueObject->removeListener (this);
}

void MidiParam::setEnabled (bool shouldBeEnabled)
{
    if (const ValueRead values (*this); values)
        values->enabled.set (shouldBeEnabled);

    sendChangeMessage();
}

bool MidiParam::isEnabled() const
{
    const ValueRead values (*this);
    return values && (values->enabled.get() || values->gesture.get());
}

bool MidiParam::isGestureActive() const
{
    const ValueRead values (*this);
    return values && values->gesture.get();
}

ParameterAutomator* MidiParam::getOrCreateAutomator()
{
    if (ownedAutomator == nullptr)
    {
        ownedAutomator = std::make_unique<ParameterAutomator> (this);
        automator.store (ownedAutomator.get());
    }

    return ownedAutomator.get();
}

bool MidiParam::isAutomatorRunning() const
{
    const auto* a = automator.load();
    return a != nullptr && a->getTarget() != nullptr && a->isRunning();
}

//==============================================================================
void MidiParam::markChanged()
{
    // Only the gestures that end after a pause read the time, and the clock is slow to read on
    // some machines: a host's automation would read it with every change.
    if (! hasSynchronousGestures())
        lastChangeTime.store (juce::Time::getMillisecondCounter());
}

HostRestoreScope::HostRestoreScope() noexcept     { ++hostRestoresOnThisThread; }
HostRestoreScope::~HostRestoreScope()             { --hostRestoresOnThisThread; }

void MidiParam::notifyHost()
{
    if (! hasHostIndex())
        return;

    if (hostRestoresOnThisThread > 0)
    {
        hostReporter.cancelPendingUpdate();
        valueKnownToHost.store (getValue());
    }
    else
    {
        hostReporter.triggerAsyncUpdate();
    }
}

void MidiParam::deliverPendingReport()
{
    // Only the message thread reports values; elsewhere the report stays queued.
    if (MessageThread::isCurrent())
        hostReporter.handleUpdateNowIfNeeded();
}

void MidiParam::updateStateMirror (bool onMessageThread)
{
    // Only the message thread writes the tree here; elsewhere it learns of the change later.
    if (onMessageThread)
        mirrorValueInState();
    else
        stateMirror.triggerAsyncUpdate();
}

void MidiParam::mirrorValueInState()
{
    const juce::ScopedLock sl (paramStateLock);

    if (paramState.isValid())
        paramState.setProperty (valueProperty, (double) getValue(), nullptr);
}

template <typename Report>
void MidiParam::tellHost (Report&& report)
{
    // The audio thread's reports take no lock: a host never removes its listener while it is
    // inside a block.
    if (hostListenerLock != nullptr && MessageThread::isCurrent())
    {
        const juce::ScopedReadLock sl (*hostListenerLock);
        report();
    }
    else
    {
        report();
    }
}

void MidiParam::reportValueToHost()
{
    if (! hasHostIndex())
        return;

    const auto value = getValue();

    if (valueKnownToHost.exchange (value) == value)
        return;

    tellHost ([&] { sendValueChangedMessageToListeners (value); });
}

void MidiParam::valueObjectChanged (ParameterValueObject* changed)
{
    if (changed != readableValueObject.load())
        return;

    // A change through a linked parameter keeps this parameter's gesture open too (a change
    // of its own is marked already: the clock is slow to read on some machines). The host's
    // own change is not reported back to it.
    const auto* origin = changed->getChangeOrigin();
    const auto ownChange = origin != nullptr && origin->setter == this;

    if (! hasSynchronousGestures() && ! ownChange)
        markChanged();

    if (hasHostIndex() && ! (ownChange && origin->setByHost) && getValue() != valueKnownToHost.load())
        notifyHost();

    if (origin != nullptr)
        sendChangeMessage (origin->onMessageThread);
    else
        sendChangeMessage();
}

//==============================================================================
void MidiParam::beginGesture()
{
    if (const ValueRead values (*this); ! values || ! values->gesture.set (true))
        return;

    if (hasSynchronousGestures() && hasHostIndex() && ! hostGestureOpen.load())
    {
        deliverPendingReport();   // a change made before the gesture belongs before it
        tellHost ([this] { beginChangeGesture(); });
        hostGestureOpen.store (true);
    }
}

void MidiParam::endGesture()
{
    if (const ValueRead values (*this); ! values || ! values->gesture.set (false))
        return;

    if (hasSynchronousGestures() && hostGestureOpen.exchange (false))
    {
        deliverPendingReport();   // the gesture's last change belongs inside it
        tellHost ([this] { endChangeGesture(); });
    }
}

void MidiParam::valueChanged (juce::Value& value)
{
    if (valueObject == nullptr)
        return;

    if (value.refersToSameSourceAs (valueObject->gesture.getValue()))
        followGesture();
    else if (value.refersToSameSourceAs (valueObject->enabled.getValue()))
        sendChangeMessage();
}

void MidiParam::followGesture()
{
    const auto& flag = valueObject->gesture;
    const auto changes = flag.getChangeCount();
    const auto active = flag.get();

    // A begin and its end may both have happened before this call: the count still moved.
    const auto gestureHappened = active || changes != gestureChangesSeen;
    gestureChangesSeen = changes;

    // With synchronous gestures, begin and end have reached the host already.
    if (! hasHostIndex() || hasSynchronousGestures())
        return;

    if (gestureHappened && ! hostGestureOpen.load())
    {
        tellHost ([this] { beginChangeGesture(); });
        hostGestureOpen.store (true);
    }

    if (active)
        stopTimer();
    else if (hostGestureOpen.load())
        startTimer (gestureTimerIntervalMs);
}

void MidiParam::timerCallback()
{
    // A new gesture keeps the host's gesture open; its own end starts the wait again.
    if (valueObject != nullptr && valueObject->gesture.get())
    {
        stopTimer();
        return;
    }

    if ((float) (juce::Time::getMillisecondCounter() - lastChangeTime.load()) < gestureEndDelayMs)
        return;

    stopTimer();

    if (hostGestureOpen.exchange (false) && hasHostIndex())
    {
        deliverPendingReport();
        tellHost ([this] { endChangeGesture(); });
    }
}

//==============================================================================
void MidiParam::setValueFromMidi (float value, double time)
{
    {
        const ValueRead values (*this);

        if (! values)
            return;

        if (buttonMode == MidiParam::ButtonMode::momentary && value == 0.0f && hasActiveTrigger())
            return;

        if (buttonMode == MidiParam::ButtonMode::toggle)
        {
            if (value == 0.0f)
                return;

            value = values->getValue() < 0.5f ? 1.0f : 0.0f;
        }
    }

    beginGesture();
    setValueInternal (value, true, time);
    endGesture();
}

int MidiParam::getValueAsMidi()
{
    return (int) (getNormalisedValue() * 127.0f);
}

//==============================================================================
bool MidiParam::hasSynchronousGestures() noexcept
{
    return synchronousGestures.load();
}

void MidiParam::adaptGesturesToHost()
{
    synchronousGestures.store (! isHostBitwigStudio());
}

bool MidiParam::isHostBitwigStudio()
{
    const auto answer = bitwigAnswerForTesting.load();

    if (answer >= 0)
        return answer == 1;

    return juce::PluginHostType().isBitwigStudio();
}

void MidiParam::setHostIsBitwigStudioForTesting (std::optional<bool> answer)
{
    bitwigAnswerForTesting.store (answer.has_value() ? (*answer ? 1 : 0) : -1);
}
