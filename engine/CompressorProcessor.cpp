#include "CompressorProcessor.h"
#include "engine/EngineViews.h"
#include "ui/StyleSheet.h"
#include <optional>
#include <tuple>
#include "framework/MySharedData.h"
#include "core/StateValues.h"
#include "web/API_Adaptor.h"

namespace
{
    const juce::Identifier compressorModeProperty { "compressorMode" };
    const juce::Identifier midCompByProperty { "midCompBy" };
    const juce::Identifier sideCompByProperty { "sideCompBy" };
    const juce::Identifier useMidSideModeProperty { "useMidSideMode" };

    constexpr float timeSkew = 0.1f;

    /** The "Sidechain" button's icons on a 20 x 20 canvas; two empty sub-paths pin the bounds,
        so both icons scale alike. */
    juce::Path sidechainIcon (bool on)
    {
        juce::Path path;
        path.startNewSubPath (0.0f, 0.0f);
        path.startNewSubPath (20.0f, 20.0f);
        path.addArrow ({ 10.0f, 0.0f, 10.0f, 20.0f }, 1.0f, 5.0f, 4.0f);

        if (on)
        {
            path.addLineSegment ({ 22.0f, 0.0f, 22.0f, 6.0f }, 1.0f);
            path.addArrow ({ 22.0f, 6.0f, 14.0f, 10.0f }, 1.0f, 5.0f, 4.0f);
        }

        return path;
    }
}

double measuresToMs (double measures, double bpm, double beatsPerBar)
{
    if (bpm == 0.0)
        bpm = 120.0;

    if (beatsPerBar == 0.0)
        beatsPerBar = 4.0;

    return measures / (bpm / (beatsPerBar * 60.0)) * 1000.0;
}

juce::AudioProcessor::BusesProperties CompressorProcessor::compressorBuses()
{
    // The sidechain must be the second input bus: hosts route a sidechain to the first
    // auxiliary input.
    return BusesProperties()
               .withInput ("In", juce::AudioChannelSet::stereo(), true)
               .withOutput ("Out", juce::AudioChannelSet::stereo(), true)
               .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true);
}

//==============================================================================
CompressorProcessor::CompressorProcessor()
    : InternalPlugin (compressorBuses())
{
    uniqueId = 37;
    enableParam.setValueInternal (1.0f, false, 0.0);

    createParameters();

    // The equaliser's LFO starts at no depth, so the cutoff holds still until the user raises
    // it; the equaliser is restored with this processor and never loads "Default" by itself.
    detectorFilter.getParam (AutoFilterProcessor::lfoAmpIndex)->setValueInternal (0.0f, false, 0.0);
    detectorFilter.stateRequested = true;

    createHistory();

    params.add (new MidiParam (&mixParam));

    // The base's dry/wet stage passes the processed signal only.
    mixParam.setValueInternal (1.0f, true, 0.0);

    params.getUnchecked (thresholdIndex)->setUnnormalisedValue (-15.0f);
    makeInitialValuesTheDefaults();

    for (auto* p : params)
        p->addListener (this);

    for (int index = 0; index < numParameters; ++index)
        handles.parameters[index] = params[index];

    for (auto index : settingsParameters)
        parameterWatch.add (handles[index]);

    parameterWatch.add (&enableParam);

    engine.setDetectorHook (this);
    engine.setChunkListener (this);

    curveDirty = true;
    registerParameters();
}

CompressorProcessor::~CompressorProcessor()
{
    stopBackgroundThreads();
}

void CompressorProcessor::createParameters()
{
    auto add = [this] (const juce::String& name, float start, float end, const juce::String& units)
    {
        auto* p = params.add (new MidiParam (name, { 0.0f, 1.0f }));
        p->setRange (start, end);
        p->setUnits (units);
        return p;
    };

    // A switch is a whole number over 0..1, so hosts present it with two states.
    auto makeToggle = [] (MidiParam* p, std::optional<juce::uint32> colour = {})
    {
        p->buttonMode = MidiParam::ButtonMode::toggle;
        p->getValueObject()->isInteger = true;

        if (colour.has_value())
            p->getValueObject()->setColour (juce::Colour (*colour));
    };

    add ("PreGain", 0.0f, 20.0f, "dB")->setName ("Pre");

    add ("Threshold", -48.0f, 0.0f, "dB");   // its value is set last, once everything exists

    // Its value is the share of the distance from the threshold taken away; hosts and the
    // controls show it as the ratio that is ("2.0:1").
    auto* ratioParam = add ("Ratio", 0.0f, 1.0f, {});
    ratioParam->setUnnormalisedValue (0.5f);
    ratioParam->setValueSuffix (":1");

    for (auto [name, start, end, value] : { std::tuple { "Attack", 0.01f, 400.0f, 1.0f },
                                            std::tuple { "Release", 0.1f, 5000.0f, 10.0f } })
    {
        auto* time = add (name, start, end, "ms");
        time->setSkew (timeSkew);
        time->setUnnormalisedValue (value);
    }

    add ("Knee", 0.0f, 1.0f, {})->setValueInternal (0.5f, true, 0.0);
    add ("Lookahead", 0.0f, 10.0f, "ms");
    add ("Window", 1.0f, 1000.0f, "Samp")->setUnnormalisedValue (256.0f);
    add ("PostGain", 0.0f, 24.0f, "dB")->setName ("Post");

    // Two switches are labelled "Auto" on the panel; hosts list them by their full names.
    auto* autoMakeup = add ("AutoMakeup", 0.0f, 1.0f, {});
    autoMakeup->setName ("Auto");
    autoMakeup->hostName = "AutoMakeup";
    makeToggle (autoMakeup);

    auto* sidechain = add ("Sidechain", 0.0f, 1.0f, {});
    makeToggle (sidechain);
    sidechain->valueNames = { "Main (1 & 2)", "Sidechain (3 & 4)" };   // the detector's input
    sidechain->getValueObject()->offIcon.path = sidechainIcon (false);
    sidechain->getValueObject()->onIcon.path = sidechainIcon (true);
    sidechain->altColour = true;

    add ("Mid Side Mode", 0.0f, 4.0f, {})->getValueObject()->isInteger = true;
    add ("Stereo Link", 0.0f, 100.0f, "%");

    for (auto [name, shortName, colour] : { std::tuple { "AutoRelease", "Auto", 0xff800080u },
                                            std::tuple { "Feedback Mode", "Feedback", 0xff008000u },
                                            std::tuple { "Use Peak", "Peak", 0xfff5f5f5u } })
    {
        auto* toggle = add (name, 0.0f, 1.0f, {});
        toggle->setName (shortName);
        makeToggle (toggle, colour);

        if (juce::String (shortName) == "Auto")
            toggle->hostName = name;
    }

    // The shaping stages start switched off; the editor's section buttons enable them.
    for (auto [name, colour] : { std::pair { "Soft Clip", std::optional<juce::uint32> (0xffffff00u) },
                                 std::pair { "Saturation", std::optional<juce::uint32>() },
                                 std::pair { "TanH Saturation", std::optional<juce::uint32>() } })
    {
        auto* stage = add (name, 0.0f, 100.0f, "%");

        if (colour.has_value())
            stage->getValueObject()->setColour (juce::Colour (*colour));

        stage->canBeDisabled = true;
        stage->setEnabled (false);
    }

    for (auto* mirrored : { &detectorFilter.enableParam,
                            detectorFilter.getParam (AutoFilterProcessor::freqIndex),
                            detectorFilter.getParam (AutoFilterProcessor::resIndex) })
        params.add (new MidiParam (mirrored));

    // The equaliser's switch is a switch to the host too.
    detectorFilter.enableParam.getValueObject()->isInteger = true;
}

void CompressorProcessor::makeInitialValuesTheDefaults()
{
    // What a host's "reset to default", the editor's reset and a state without a value go back
    // to: the value each parameter starts with, kept as the linear proportion the skew maps.
    // The mirrored ones too: the host resets them through this processor.
    for (auto* p : params)
        p->setDefaultValue (p->removeSkew (p->getNormalisedValue()));
}

void CompressorProcessor::createHistory()
{
    std::array<float, historyPrefill> floor, unity;
    floor.fill (historyFloorDb);
    unity.fill (0.0f);

    for (int ch = 0; ch < 2; ++ch)
    {
        for (auto* fifo : { &inputLevelFifos[(size_t) ch], &outputLevelFifos[(size_t) ch] })
        {
            fifo->reset (historyCapacity);
            fifo->write (floor.data(), historyPrefill);
        }

        gainFifos[(size_t) ch].reset (historyCapacity);
        gainFifos[(size_t) ch].write (unity.data(), historyPrefill);
    }
}

//==============================================================================
const juce::String CompressorProcessor::getName() const
{
    return "Compressor";
}

void CompressorProcessor::releaseResources() {}

void CompressorProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    detectorFilter.setPlayHead (newPlayHead);
}

bool CompressorProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Exactly what the signal path serves: the lookahead, the gain stage and make-up work on one
    // stereo pair, and the detector reads the sidechain as a pair.
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto sidechain = layouts.inputBuses.size() > 1 ? layouts.inputBuses[1] : juce::AudioChannelSet::disabled();

    return layouts.inputBuses.size() == 2 && layouts.outputBuses.size() == 1
        && layouts.getMainInputChannelSet() == stereo
        && layouts.getMainOutputChannelSet() == stereo
        && (sidechain == stereo || sidechain.isDisabled());
}

void CompressorProcessor::processorLayoutsChanged()
{
    InternalPlugin::processorLayoutsChanged();

    const auto* side = getBus (true, 1);
    sidechainChannel = side != nullptr && side->isEnabled() && side->getNumberOfChannels() >= 2
                         ? side->getChannelIndexInProcessBlockBuffer (0) : CompressorEngine::noSidechain;
}

void CompressorProcessor::prepare (double sampleRate, int samplesPerBlock)
{
    sharedData->audioSetup.sampleRate = sampleRate;
    sharedData->audioSetup.bufferSize = samplesPerBlock;

    setTopLevelAndMarkLoaded();

    detectorFilter.prepareToPlay (sampleRate, samplesPerBlock);

    refreshCaches();
    refreshTimes();

    engine.setSettings (makeEngineSettings (readParameterSettings()));
    engine.prepare ({ sampleRate, (juce::uint32) std::max (samplesPerBlock, 0), 2 });

    updateLatency (sampleRate);
}

void CompressorProcessor::reset()
{
    InternalPlugin::reset();

    const juce::ScopedLock sl (getCallbackLock());
    engine.setSettings (makeEngineSettings (readParameterSettings()));
    engine.reset();
}

juce::Component* CompressorProcessor::createUI()
{
    if (auto* views = EngineViews::get())
        return views->createCompressorPanel (*this);

    return new juce::GenericAudioProcessorEditor (*this);
}

juce::AudioProcessorEditor* CompressorProcessor::createEditor()
{
    // Nobody keeps it: it deletes itself once the session has gone out. Only the first opening
    // in a process has a session to send, so later ones make no web client at all.
    if (! API_Adaptor::isSessionStarted())
        (new API_Adaptor_Deleting())->startSession();

    // Every new editor starts from the dark steel-blue scheme; the shell then applies the
    // user's own scheme when one is stored.
    StyleSheet::installAsDefault();

    if (auto* look = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        look->setColourScheme (juce::Colours::steelblue.withBrightness (0.1f), 1.0f, 0.0f);

    return InternalPlugin::createEditor();
}

//==============================================================================
void CompressorProcessor::parametersRestored()
{
    refreshCaches();
    refreshTimes();
    feedbackMode = getStoredValue (feedbackModeIndex) != 0.0f ? feedbackLoop : feedForward;
    curveDirty = true;

    if (const auto rate = getPreparedSampleRate(); rate > 0.0)
        updateLatency (rate);
}

void CompressorProcessor::loadExtraState (juce::ValueTree stateTree)
{
    // A state is hostile until read: anything that is no usable number counts as absent.
    // A mode outside the four would leave the compressor doing nothing at all.
    setCompressorMode (StateValues::readInt (stateTree, compressorModeProperty, 0));
    midCompBy = (CompressorEngine::GainSource) StateValues::readInt (stateTree, midCompByProperty, 0);
    sideCompBy = (CompressorEngine::GainSource) StateValues::readInt (stateTree, sideCompByProperty, 0);
    useMidSideMode = StateValues::readFlag (stateTree, useMidSideModeProperty, false);
    curveDirty = true;

    // The equaliser's own part (its filter type and LFO), in this pass: a host that saves or
    // plays once the compressor does meets the whole state. A state saved before the part was
    // kept gives the equaliser as it is built.
    if (stateTree.getChildWithName (detectorFilter.getIdentifierName()).isValid())
    {
        detectorFilter.applyStateCopy (stateTree);
    }
    else
    {
        detectorFilter.restoreDefaultTypeAndLfo();
        detectorFilter.getParam (AutoFilterProcessor::lfoAmpIndex)->setValueNotifyingHost (0.0f);
    }
}

void CompressorProcessor::readNestedParameters (juce::ValueTree stateTree)
{
    detectorFilter.readStateCopyParameters (stateTree);
}

void CompressorProcessor::saveExtraState (juce::ValueTree stateTree)
{
    stateTree.setProperty (compressorModeProperty, (int) compressorMode.load(), nullptr);
    stateTree.setProperty (midCompByProperty, (int) midCompBy.load(), nullptr);
    stateTree.setProperty (sideCompByProperty, (int) sideCompBy.load(), nullptr);
    stateTree.setProperty (useMidSideModeProperty, useMidSideMode.load(), nullptr);
    detectorFilter.copyStateLocked (stateTree);
}

void CompressorProcessor::setCompressorMode (int mode)
{
    compressorMode = (GainComputer::Mode) juce::jlimit (0, numCompressorModes - 1, mode);
    curveDirty = true;
}

//==============================================================================
void CompressorProcessor::parameterValueChanged (int parameterIndex, float)
{
    // A host's change arrives here on the audio thread with every block it automates, and
    // reads one parameter (two for the times): no read section, whose own count and thread-local
    // nesting cost more than the reads.

    // The caches' stores release what they hold, which is all their readers need: a plain
    // assignment of an atomic is a locked exchange on x86, three of them with every change.

    // The curve follows its settings whether or not the processor is prepared yet.
    if (parameterIndex == thresholdIndex || parameterIndex == ratioIndex || parameterIndex == kneeIndex)
        curveDirty.store (true, std::memory_order_release);

    if (sharedData->audioSetup.sampleRate == 0.0)
        return;

    // Only the cache of the parameter that moved: a host automating one parameter sends a
    // change with every block.
    switch (parameterIndex)
    {
        case feedbackModeIndex:
            feedbackMode = getStoredValue (feedbackModeIndex) != 0.0f ? feedbackLoop : feedForward;
            break;

        case attackIndex:
        case releaseIndex:
            refreshTimes();
            break;

        case thresholdIndex:    thresholdDb.store (getStoredValue (thresholdIndex), std::memory_order_release); break;
        case ratioIndex:        ratio.store (getStoredValue (ratioIndex), std::memory_order_release); break;
        case windowIndex:       windowLength.store (getStoredValue (windowIndex), std::memory_order_release); break;
        case kneeIndex:         knee.store (getNormalisedValue (kneeIndex), std::memory_order_release); break;

        case lookaheadIndex:
            lookaheadMs = getStoredValue (lookaheadIndex);
            updateLatency (getPreparedSampleRate());
            break;

        default:
            break;
    }

    sendChangeMessage();
}

float CompressorProcessor::getStoredValue (int index)
{
    auto* p = getParam (index);
    return p != nullptr ? p->getUnnormalisedValue() : 0.0f;
}

float CompressorProcessor::getNormalisedValue (int index)
{
    auto* p = getParam (index);
    return p != nullptr ? p->getNormalisedValue() : 0.0f;
}

void CompressorProcessor::refreshCaches()
{
    thresholdDb = getStoredValue (thresholdIndex);
    ratio = getStoredValue (ratioIndex);
    lookaheadMs = getStoredValue (lookaheadIndex);
    windowLength = getStoredValue (windowIndex);

    if (auto* p = getParam (kneeIndex))
        knee = p->getNormalisedValue();
}

void CompressorProcessor::refreshTimes()
{
    // A time in measures follows the tempo of the moment; a later tempo change does not move it.
    auto toMs = [this] (int index)
    {
        auto* p = getParam (index);

        if (p == nullptr)
            return 0.0f;

        const auto value = p->getUnnormalisedValue();

        if (p->getUnitsCode() != ParameterUnits::measures)
            return value;

        const auto& transport = sharedData->playHead;
        return (float) measuresToMs (value, transport.getBpm(), transport.getBeatsPerBar());
    };

    attackMs = toMs (attackIndex);
    releaseMs = toMs (releaseIndex);
}

void CompressorProcessor::updateLatency (double sampleRate)
{
    // The same samples as the lookahead delay itself, so the host compensates exactly.
    setLatencySamples (lookaheadSamples (lookaheadMs.load(), sampleRate));
}
