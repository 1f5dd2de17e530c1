/*
 * Exercises MidiParam through its public calls: a normalised value goes in from a host, MIDI, an
 * automator, typed text or a saved state, and the checks read back the stored value in range
 * units, the normalised value a host sees and the mirror in paramState. The later tests add a
 * second thread in place of the audio thread, to show that linking, range moves and state writes
 * stay consistent while values are being set. Queued work is delivered by the message thread, so a
 * test has to pump messages before it judges such results.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include "support/MessagePump.h"
#include "support/TempDataRoots.h"
#include "parameters/MidiParam.h"
#include "ParameterHost.h"

using tw::test::ChangeCounter;

namespace
{
    using Range = juce::NormalisableRange<float>;

    // A ValueTree calls its listeners synchronously inside the write, so this count is up to date
    // without pumping messages.
    struct PropertyCounter : public juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override  { ++calls; }
        int calls = 0;
    };

    // Reaches the learner's map, which only the MIDI-learn code fills.
    struct LearnedParam : public MidiParam
    {
        using MidiParam::MidiParam;
        using MidiLearner::entries;
    };

    class MidiParamTest : public tw::test::TempDataRootsTest {};

    /** Records whether paramState changed on a thread other than the message thread. */
    struct StateWriteWatcher : public juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override
        {
            ++writes;

            // The callback runs on whichever thread wrote the property, so asking here identifies
            // the writer.
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                ++writesOffTheMessageThread;
        }

        // Atomic because a write from another thread would count there while the test reads here.
        std::atomic<int> writes { 0 }, writesOffTheMessageThread { 0 };
    };

    /** Runs work on a thread of its own, standing in for the host's audio thread, while the
        calling (message) thread runs during (until work has returned). */
    void runBesideAudioThread (const std::function<void (std::atomic<bool>& stop)>& audio,
                               const std::function<void()>& during)
    {
        // The flag lives on this stack frame and both callables are held by reference, so the
        // thread has to be joined before returning. The audio work must poll stop and return once
        // it is set, or join() waits forever.
        std::atomic<bool> stop { false };
        std::thread thread ([&] { audio (stop); });
        during();
        stop = true;
        thread.join();
    }
}

TEST_F (MidiParamTest, SetValueInternalRunsTheWholeValuePath)
{
    struct Case
    {
        const char* what;
        Range range;
        std::function<void (MidiParam&)> configure;
        float normalised;
        float stored;          // in range units
        float reported;        // getValue(), host-facing
    };

    const auto none = [] (MidiParam&) {};

    // Normalised input is clamped to 0..1, mirrored if inverted, mapped through the full range,
    // then quantised and limited, and the host value is worked out again from the result. With
    // skew 0.5, 0.5 becomes 0.5^2 = 0.25, so 25 of 100. With the current range 2..4, 0.9 maps to 9
    // and stops at 4, reported as 0.4 because hosts see the full range 0..10. With the custom
    // functions, 0.6 gives 10 * 0.36 = 3.6, snapped to 3.5, and the inverse reports sqrt (0.35).
    const Case cases[] = {
        { "plain mapping", { 0.0f, 10.0f }, none, 0.57f, 5.7f, 0.57f },
        { "skewed mapping", { 0.0f, 100.0f, 0.0f, 0.5f }, none, 0.5f, 25.0f, 0.5f },
        { "interval snaps to the nearest step", { 0.0f, 10.0f, 1.0f }, none, 0.57f, 6.0f, 0.6f },
        { "input above 1 is clamped", { 0.0f, 10.0f }, none, 1.5f, 10.0f, 1.0f },
        { "input below 0 is clamped", { 0.0f, 10.0f }, none, -0.5f, 0.0f, 0.0f },
        { "inverted", { 0.0f, 1.0f }, [] (MidiParam& p) { p.setInverted (true); }, 0.25f, 0.75f, 0.25f },
        { "integer truncates, never rounds", { 0.0f, 10.0f }, [] (MidiParam& p) { p.getValueObject()->isInteger = true; }, 0.57f, 5.0f, 0.5f },
        { "current range top", { 0.0f, 10.0f }, [] (MidiParam& p) { p.getValueObject()->setCurrentRange (2.0f, 4.0f); }, 0.9f, 4.0f, 0.4f },
        { "current range bottom", { 0.0f, 10.0f }, [] (MidiParam& p) { p.getValueObject()->setCurrentRange (2.0f, 4.0f); }, 0.05f, 2.0f, 0.2f },
        { "beat quantisation",
          { 0.0f, 1.0f },
          [] (MidiParam& p) { p.setModeRange (1, { 0.0f, 4.0f }); p.setQIndex (3); },
          0.3f, 1.0f, 0.25f },   // 1.2 measures, straight: 1
        { "pitch quantisation",
          { 0.0f, 1.0f },
          [] (MidiParam& p) { p.setModeRange (2, { 0.0f, 24.0f }); p.setPitchQIndex (2741); },
          0.25f, 7.0f, 7.0f / 24.0f },   // 6 semitones up to the next note of C major
        { "quantised result snapped into the full range",
          { 0.0f, 1.0f },
          [] (MidiParam& p) { p.setModeRange (1, { 0.0f, 3.0f }); p.setQIndex (3); },
          0.95f, 3.0f, 1.0f },  // 2.85 measures, straight: 4, beyond the end
        { "inverted and quantised",
          { 0.0f, 10.0f },
          [] (MidiParam& p) { p.setInverted (true); p.getValueObject()->isInteger = true; },
          0.57f, 4.0f, 0.6f },  // 1 - 0.57 = 0.43 -> 4.3 -> 4
        { "the range's own mapping and snapping functions",
          { 0.0f, 10.0f,
            [] (float start, float end, float x) { return start + (end - start) * x * x; },
            [] (float start, float end, float v) { return std::sqrt ((v - start) / (end - start)); },
            [] (float, float, float v) { return std::round (v * 2.0f) / 2.0f; } },
          none, 0.6f, 3.5f, std::sqrt (0.35f) },   // 3.6 snapped to 3.5
    };

    // The host's own setter (setValue) takes the same path as the internal one.
    for (const auto& c : cases)
    {
        for (const auto byHost : { false, true })
        {
            // A new parameter for each pass, so that neither the flags set by configure nor the
            // value from the other setter carries over.
            MidiParam p ("Test", c.range);
            c.configure (p);

            if (byHost)
                p.setValue (c.normalised);
            else
                p.setValueInternal (c.normalised, false, 0.0);

            const auto what = juce::String (c.what) + (byHost ? ", set by the host" : "");
            EXPECT_NEAR (p.getUnnormalisedValue(), c.stored, 1.0e-5f) << what;
            EXPECT_NEAR (p.getValue(), c.reported, 1.0e-5f) << what;
            // The property is read without pumping: on the message thread the mirror has to be
            // written within the setter itself.
            EXPECT_NEAR ((float) p.paramState["value"], c.reported, 1.0e-5f) << what << ": paramState mirrors the host value";
        }
    }
}

// Inversion belongs to the host's side. setValue and getValue mirror, while the stored value, its
// normalised form and the MIDI value do not.
TEST_F (MidiParamTest, InvertedParameterMirrorsOnlyTheHostFacingValue)
{
    MidiParam p ("Test", { 0.0f, 1.0f });
    p.setInverted (true);
    p.setValue (0.25f);

    EXPECT_FLOAT_EQ (p.getNormalisedValue(), 0.75f);
    EXPECT_FLOAT_EQ (p.getValue(), 0.25f);
    EXPECT_TRUE (p.isOrientationInverted());

    // Setting in range units bypasses the mirror: 0.9 is stored as it is and the host sees 1 - 0.9
    // = 0.1. The MIDI value follows the stored 0.9, giving 114.3 cut to 114, and not the host's
    // 0.1, which would give 12.
    p.setUnnormalisedValue (0.9f);
    EXPECT_FLOAT_EQ (p.getUnnormalisedValue(), 0.9f);
    EXPECT_FLOAT_EQ (p.getValue(), 0.1f);
    EXPECT_EQ (p.getValueAsMidi(), 114) << "0.9 * 127 truncated";
}

TEST_F (MidiParamTest, HostValueThatIsAlreadySetChangesNothing)
{
    MidiParam p ("Test", { 0.0f, 10.0f });
    p.setValue (0.5f);

    ChangeCounter changes;
    PropertyCounter properties;
    p.addChangeListener (&changes);
    p.paramState.addListener (&properties);

    // Hosts often send back the value they have just read. The listeners were added after the
    // first setValue, so what they count comes from this repeated one.
    p.setValue (p.getValue());
    // A queued change message gets time to arrive; without the pump a count of zero would prove
    // nothing.
    tw::test::pumpFor (20);

    EXPECT_EQ (changes.calls, 0);
    EXPECT_EQ (properties.calls, 0);
    // Both counters were declared after p and are destroyed before it, so they have to be taken
    // off while they still exist.
    p.removeChangeListener (&changes);
    p.paramState.removeListener (&properties);
}

// While an automator runs, the host's value and the stored value are two separate things: the host
// edits the automator's base value, and the automator alone moves the stored one. Both
// orientations are checked because only the host's side of the base value is mirrored.
TEST_F (MidiParamTest, RunningAutomatorTakesHostValuesAsItsBaseValue)
{
    for (const bool inverted : { false, true })
    {
        MidiParam p ("Test", { 0.0f, 10.0f });
        p.setInverted (inverted);
        p.setValueInternal (0.8f, false, 0.0);
        const auto stored = p.getUnnormalisedValue();

        auto* automator = p.getOrCreateAutomator();
        EXPECT_EQ (p.getOrCreateAutomator(), automator) << "created once";
        EXPECT_FALSE (p.isAutomatorRunning());
        // A new automator starts from the parameter's present normalised value, so creating one
        // causes no jump.
        EXPECT_FLOAT_EQ (automator->getBaseValue(), p.getNormalisedValue());

        automator->setRunning (true);
        ASSERT_TRUE (p.isAutomatorRunning());

        // Inverted, the host's 0.3 is kept as base value 0.7 and mirrored back to 0.3 by getValue.
        // The stored value must not move at all, hence the exact comparison with the value taken
        // before.
        p.setValue (0.3f);
        EXPECT_EQ (p.getUnnormalisedValue(), stored) << "the automator moves the value itself";
        EXPECT_FLOAT_EQ (automator->getBaseValue(), inverted ? 0.7f : 0.3f) << "the base value is not inverted";
        EXPECT_FLOAT_EQ (p.getValue(), 0.3f);
        EXPECT_FLOAT_EQ (p.getBaseValue(), automator->getBaseValue());

        // The automator's own writes go through the current range without inversion.
        p.getValueObject()->setCurrentRange (2.0f, 4.0f);
        // A proportion runs over the current range and not the full one: 2 + 0.5 * (4 - 2) = 3.
        p.setValueFromProportion (0.5f);
        EXPECT_FLOAT_EQ (p.getUnnormalisedValue(), 3.0f);
        EXPECT_FLOAT_EQ (p.getValue(), 0.3f) << "the host still sees the base value";

        automator->setRunning (false);
        // Once stopped, getValue goes back to reporting the stored value. That is 3 of 0..10, so
        // 0.3, or 0.7 when inverted; in the inverted case this differs from the 0.3 reported a
        // moment ago.
        EXPECT_FLOAT_EQ (p.getValue(), inverted ? 0.7f : 0.3f);
    }
}

TEST_F (MidiParamTest, AutomatorProportionsAreQuantisedAndKeptInTheCurrentRange)
{
    MidiParam p ("Test", { 0.0f, 1.0f });
    p.setModeRange (1, { 0.0f, 4.0f });
    p.setQIndex (3);
    p.getValueObject()->setCurrentRange (0.5f, 3.0f);

    struct Case { float proportion; float expected; };
    // The current range is 2.5 wide, so proportion 0.3 gives 0.5 + 0.3 * 2.5 = 1.25, which
    // quantises to 1. The ends must come out as exactly 0.5 and 3, whatever the quantiser would
    // pick there, and a proportion of 2 stops at the upper end.
    for (const auto& c : { Case { 0.0f, 0.5f }, Case { 0.3f, 1.0f }, Case { 1.0f, 3.0f }, Case { 2.0f, 3.0f } })
    {
        p.setValueFromProportion (c.proportion);
        EXPECT_FLOAT_EQ (p.getUnnormalisedValue(), c.expected) << c.proportion;
    }
}

TEST_F (MidiParamTest, HostTextIsInNormalisedHostValues)
{
    struct Case { const char* what; Range range; const char* units; bool inverted; const char* text; float normalised; const char* shown; };
    // Text is read in range units and answered as the value the host should set. In -60..0, -20
    // lies 40 / 60 = 2/3 of the way up, or 1/3 when inverted. 12 is clamped to 0 dB, so 1. With
    // skew 0.5, 5015 Hz is 20 + 19980 * 0.25, and the square root of 0.25 gives 0.5.
    const Case cases[] = {
        { "threshold", { -60.0f, 0.0f }, "dB", false, "-20", 2.0f / 3.0f, "-20 dB" },
        { "threshold with units", { -60.0f, 0.0f }, "dB", false, "-20 dB", 2.0f / 3.0f, "-20 dB" },
        { "inverted threshold", { -60.0f, 0.0f }, "dB", true, "-20", 1.0f / 3.0f, "-20 dB" },
        { "out of range", { -60.0f, 0.0f }, "dB", false, "12", 1.0f, "0 dB" },
        { "skewed frequency", { 20.0f, 20000.0f, 0.0f, 0.5f }, "Hz", false, "5015", 0.5f, "5 kHz" },
        { "skewed frequency in kHz", { 20.0f, 20000.0f, 0.0f, 0.5f }, "Hz", false, "5.015 kHz", 0.5f, "5 kHz" },
    };

    for (const auto& c : cases)
    {
        MidiParam p ("Test", c.range);
        p.setUnits (c.units);
        p.setInverted (c.inverted);

        // getValueForText only converts and does not set anything; the host value it returns
        // already includes the inversion, so it can go straight into setValue.
        const auto n = p.getValueForText (c.text);
        EXPECT_NEAR (n, c.normalised, 1.0e-4f) << c.what;

        // What the host shows for that value is the number that was typed, with its units.
        p.setValue (n);
        EXPECT_EQ (p.getText (p.getValue(), 32), c.shown) << c.what;
        EXPECT_EQ (p.getLabel(), c.units);
    }

    // Text that holds no value leaves the parameter where it is, inverted or not.
    for (const auto inverted : { false, true })
    {
        MidiParam p ("Test", { -60.0f, 0.0f });
        p.setUnits ("dB");
        p.setInverted (inverted);
        p.setValue (0.25f);

        // A number with a unit that does not belong to the parameter, such as "-20 Hz" on a dB
        // parameter, counts as no value. The answer is then the current host value, so a host that
        // sets it changes nothing.
        for (const auto* text : { "loud", "", "dB", "-20 Hz" })
            EXPECT_FLOAT_EQ (p.getValueForText (text), 0.25f) << text;
    }

    MidiParam percent ("Mix", { 0.0f, 100.0f });
    percent.setUnits ("%");
    percent.setInverted (true);
    // getText describes the host value passed in, whatever the parameter holds: 0.25 mirrored is
    // 0.75, so 75 of 100.
    EXPECT_EQ (percent.getText (0.25f, 32), "75 %");
    // getCurrentValueAsText reads the stored value, so no mirroring applies, and it leaves out the
    // units.
    percent.setUnnormalisedValue (12.5f);
    EXPECT_EQ (percent.getCurrentValueAsText(), "12.50");
}

TEST_F (MidiParamTest, RangesAndUnits)
{
    MidiParam p ("Freq", { 0.0f, 1.0f });
    p.setValueInternal (0.0f, false, 0.0);

    // A range that reaches outside the full one replaces both the full and the current range. The
    // stored 0 is below 20 and has to move up with it.
    p.setRange (20.0f, 20000.0f);
    EXPECT_EQ (p.getFullRange().start, 20.0f);
    EXPECT_EQ (p.getFullRange().end, 20000.0f);
    EXPECT_EQ (p.getCurrentRangeStart(), 20.0f);
    EXPECT_EQ (p.getCurrentRangeEnd(), 20000.0f);
    EXPECT_EQ (p.getUnnormalisedValue(), 20.0f) << "clamped into the new range";

    // 15000 lies above the next range's end, so narrowing to 100..1000 has to pull the stored
    // value down to 1000.
    p.setUnnormalisedValue (15000.0f);
    p.setRange (100.0f, 1000.0f);
    EXPECT_EQ (p.getFullRange().start, 20.0f) << "a range inside the full range narrows only the current one";
    EXPECT_EQ (p.getCurrentRangeEnd(), 1000.0f);
    EXPECT_EQ (p.getUnnormalisedValue(), 1000.0f);

    // Both pairs lie inside the full range, so they are refused for their order alone. The current
    // range must stay at 100..1000, as an empty one would leave a zero width to divide by when
    // mapping.
    for (const auto& bad : { std::pair { 500.0f, 500.0f }, std::pair { 900.0f, 300.0f } })
    {
        p.setRange (bad.first, bad.second);
        EXPECT_EQ (p.getCurrentRangeStart(), 100.0f) << "an empty or reversed range is refused";
        EXPECT_EQ (p.getCurrentRangeEnd(), 1000.0f);
    }

    // The skew is chosen so that 1000 lands at the middle of the full range 20..20000, even though
    // the current range ends there.
    p.setSkewForCentre (1000.0f);
    EXPECT_NEAR (p.getFullRange().convertTo0to1 (1000.0f), 0.5f, 1.0e-5f);
    EXPECT_NEAR (p.removeSkew (p.applySkew (0.3f)), 0.3f, 1.0e-5f);

    // "meas" is refused while there is no beat range, and the units stay as they were, here still
    // empty. The same call is accepted below, after setModeRange has supplied one.
    p.setUnits ("meas");
    EXPECT_EQ (p.getUnits(), "") << "no beat set yet";
    p.setUnits ("Hz");
    EXPECT_EQ (p.getLabel(), "Hz");
    p.setModeRange (1, { 0.25f, 4.0f });
    p.setUnits ("meas");
    EXPECT_EQ (p.getUnits(), "meas");
}

TEST_F (MidiParamTest, SkewHelpers)
{
    struct Case { float skew; float x; float applied; };
    // applySkew limits x to 0..1 and raises it to the skew: 0.5^2 = 0.25 and 0.25^0.5 = 0.5.
    // Inputs outside 0..1 end at 0 or 1.
    const Case cases[] = {
        { 1.0f, 0.3f, 0.3f }, { 1.0f, 1.7f, 1.0f }, { 2.0f, 0.5f, 0.25f }, { 0.5f, 0.25f, 0.5f },
        { 0.5f, 0.0f, 0.0f }, { 2.0f, -1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        MidiParam p ("Test", { 0.0f, 1.0f });
        p.setSkew (c.skew);
        EXPECT_FLOAT_EQ (p.applySkew (c.x), c.applied) << c.skew << " " << c.x;
        // removeSkew undoes applySkew, but what was cut off by the limit stays lost: 1.7 comes
        // back as 1.
        EXPECT_FLOAT_EQ (p.removeSkew (c.applied), juce::jlimit (0.0f, 1.0f, c.x)) << c.skew << " " << c.x;
    }
}

TEST_F (MidiParamTest, FlagsDefaultAndBooleanAnswers)
{
    MidiParam p ("Enabled", { 0.0f, 1.0f });
    EXPECT_FALSE (p.isBoolean());
    // A range of 0..1 is not enough to be a switch; the parameter must also take whole numbers
    // only.
    p.getValueObject()->isInteger = true;
    EXPECT_TRUE (p.isBoolean());
    EXPECT_TRUE (p.isAutomatable());
    EXPECT_FALSE (p.isMetaParameter());
    p.isMeta = true;
    EXPECT_TRUE (p.isMetaParameter());

    // The default is kept as a linear proportion of the range; the host gets it through the
    // skew, as it gets every normalised value, and mirrored while the parameter is inverted.
    p.setSkew (2.0f);
    // Skew 2 turns the linear 0.5 into 0.5^2 = 0.25, and inversion then mirrors that to 0.75.
    // Mirroring happens after the skew.
    p.setDefaultValue (0.5f);
    EXPECT_FLOAT_EQ (p.getDefaultValue(), 0.25f);
    p.setInverted (true);
    EXPECT_FLOAT_EQ (p.getDefaultValue(), 0.75f);
    p.setInverted (false);

    EXPECT_TRUE (p.isEnabled());
    p.setEnabled (false);
    EXPECT_FALSE (p.isEnabled());
    // The open gesture overrides the disabled flag without clearing it, so the parameter reads as
    // disabled again as soon as the gesture ends.
    p.beginGesture();
    EXPECT_TRUE (p.isGestureActive());
    EXPECT_TRUE (p.isEnabled()) << "a parameter being changed counts as enabled";
    p.endGesture();
    EXPECT_FALSE (p.isEnabled());
}

// A whole-number parameter offers hosts its whole numbers and nothing between them; anything
// else is continuous.
TEST_F (MidiParamTest, WholeNumberParametersAreDiscreteWithTheirStates)
{
    struct Case { float start, end; bool isInteger; int steps; };
    // JUCE's default step count serves as the answer for "continuous", so a parameter is discrete
    // exactly when it reports some other number.
    const auto continuous = juce::AudioProcessor::getDefaultNumParameterSteps();

    // The steps are the whole numbers inside the range and not its width: -2.5..2.5 holds -2, -1,
    // 0, 1 and 2, so 5. Between 0.2 and 0.8 there is none, and a count of zero would be useless to
    // a host, so that parameter is continuous in spite of its flag.
    for (const auto& c : { Case { 0.0f, 1.0f, true, 2 }, Case { 0.0f, 4.0f, true, 5 }, Case { -2.5f, 2.5f, true, 5 },
                           Case { 0.0f, 1.0f, false, continuous }, Case { 0.2f, 0.8f, true, continuous } })
    {
        SCOPED_TRACE (testing::Message() << c.start << ".." << c.end << (c.isInteger ? " whole" : ""));
        MidiParam p ("Mode", { 0.0f, 1.0f });
        p.setRange (c.start, c.end);
        p.getValueObject()->isInteger = c.isInteger;

        EXPECT_EQ (p.getNumSteps(), c.steps);
        EXPECT_EQ (p.isDiscrete(), c.steps != continuous);
    }
}

// "Auto" twice on the panel is two different names to a host.
TEST_F (MidiParamTest, AHostNameStandsInForTheDisplayNameAtTheHostOnly)
{
    MidiParam p ("AutoRelease", { 0.0f, 1.0f });
    p.setName ("Auto");
    EXPECT_EQ (p.getName (100), "Auto");

    p.hostName = "AutoRelease";
    EXPECT_EQ (p.getName (100), "AutoRelease");
    // The qualified call reaches the learner's display name, while getName (100) is the question a
    // host asks. The id follows neither of them.
    EXPECT_EQ (p.MidiLearner::getName(), "Auto");
    EXPECT_EQ (p.getId().toString(), "AutoRelease");
}

TEST_F (MidiParamTest, ConstructorsNameAndLink)
{
    MidiParam ratio ("RatioId", { 1.0f, 20.0f });
    ratio.setName ("Ratio");
    ratio.setValueSuffix (":1");
    ratio.saveMode = MidiParam::SaveMode::alsoOnRequest;
    EXPECT_EQ (ratio.getId().toString(), "RatioId");
    EXPECT_EQ (ratio.getName (10), "Ratio");
    EXPECT_EQ (ratio.paramID, "RatioId");
    EXPECT_EQ (ratio.getVersionHint(), 828);

    // A linked parameter has two identities: its own id, made from the other's display name
    // "Ratio", and the host's paramID, taken from the other's id "RatioId". The value object is
    // shared and not copied.
    MidiParam copy (&ratio);
    EXPECT_EQ (copy.getName (10), "Ratio");
    EXPECT_EQ (copy.getId().toString(), "Ratio") << "the id comes from the display name";
    EXPECT_EQ (copy.paramID, "RatioId") << "the host id is the other's id";
    EXPECT_EQ (copy.getValueObject(), ratio.getValueObject());
    EXPECT_EQ (copy.valueSuffix, ":1");

    // With a name of its own, the id is that name without the characters an identifier can't hold,
    // here the space and the "!", while paramID keeps the text as given.
    MidiParam named ("Eq Freq!", &ratio);
    EXPECT_EQ (named.getId().toString(), "EqFreq");
    EXPECT_EQ (named.getName (10), "Ratio") << "shows the linked parameter's name";
    EXPECT_EQ (named.paramID, "Eq Freq!");
    EXPECT_EQ (named.saveMode, MidiParam::SaveMode::alsoOnRequest);
    EXPECT_EQ (named.getValueObject(), ratio.getValueObject());

    // An empty name falls back to the linked parameter's id, so this one does not end up as
    // "none".
    MidiParam unnamed ("", &ratio);
    EXPECT_EQ (unnamed.getId().toString(), "RatioId");

    MidiParam fresh ("?!", { 0.0f, 1.0f });
    EXPECT_EQ (fresh.getId().toString(), "none") << "no identifier characters, no id";
    fresh.setName ("");
    EXPECT_EQ (fresh.getName (10), "none");
}

// Linking means pointing at the same value object. Each parameter keeps its own change listeners,
// and a change made through one has to reach the listeners of both.
TEST_F (MidiParamTest, LinkedParametersShareOneValueUntilUnlinked)
{
    MidiParam a ("A", { 0.0f, 10.0f });
    MidiParam b (&a);

    ChangeCounter changesA, changesB;
    a.addChangeListener (&changesA);
    b.addChangeListener (&changesB);

    a.setValueInternal (0.4f, false, 0.0);
    EXPECT_FLOAT_EQ (b.getUnnormalisedValue(), 4.0f);
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return changesA.calls > 0 && changesB.calls > 0; }));

    // Set through b and read through a: the whole-number flag lives in the shared object.
    b.setQIndex (6);
    EXPECT_TRUE (a.getValueObject()->isInteger) << "quantisation is shared too";

    // With a second argument of true the name follows the link too, so linking to nothing leaves
    // "none". The new object starts at 0, while a keeps the 4 that both had.
    b.linkTo (nullptr, true);
    EXPECT_NE (b.getValueObject(), a.getValueObject());
    EXPECT_EQ (b.getUnnormalisedValue(), 0.0f) << "a fresh value object, not a copy";
    EXPECT_EQ (b.getName (10), "none");
    EXPECT_FLOAT_EQ (a.getUnnormalisedValue(), 4.0f);

    // No longer linked: a change of one leaves the other alone.
    changesA.calls = 0;
    // The top of b's range would show at once as 10 in a if the two still shared an object; the
    // pump then gives a late change message time to show up.
    b.setValueInternal (1.0f, false, 0.0);
    tw::test::pumpFor (20);
    EXPECT_EQ (changesA.calls, 0);
    EXPECT_FLOAT_EQ (a.getUnnormalisedValue(), 4.0f);

    b.linkTo (&a, false);
    EXPECT_EQ (b.getValueObject(), a.getValueObject());
    EXPECT_EQ (b.getName (10), "none") << "linked without taking the name";

    a.removeChangeListener (&changesA);
    b.removeChangeListener (&changesB);
}

TEST_F (MidiParamTest, AValueSetOffTheMessageThreadReachesTheStateTreeThere)
{
    MidiParam p ("Test", { 0.0f, 10.0f });
    StateWriteWatcher watcher;
    p.paramState.addListener (&watcher);

    // Both values are set before the pumping starts, so the tree has to end up with the later one,
    // 0.7. The two may be merged into a single write, which is why at least one write is asked for
    // and not two.
    std::thread audio ([&] { p.setValue (0.3f); p.setValue (0.7f); });
    audio.join();

    ASSERT_TRUE (tw::test::pumpUntil ([&] { return (float) p.paramState["value"] == 0.7f; }));
    EXPECT_EQ (watcher.writesOffTheMessageThread.load(), 0) << "the audio thread never writes a tree";
    EXPECT_GE (watcher.writes.load(), 1);

    // The same setter called on the message thread must not wait for a pump.
    p.setValue (0.2f);
    EXPECT_FLOAT_EQ ((float) p.paramState["value"], 0.2f) << "on the message thread at once";
    p.paramState.removeListener (&watcher);
}

TEST_F (MidiParamTest, RelinkingWhileTheAudioThreadSetsTheValueKeepsEveryValueObjectItUses)
{
    // The parameters of a linking view: the host automates "Target" while the message thread
    // links it to one source after the other and back to a value of its own.
    MidiParam target ("Target", { 0.0f, 10.0f });
    MidiParam first ("First", { 0.0f, 10.0f }), second ("Second", { -5.0f, 5.0f });
    std::atomic<int> nonFinite { 0 };

    runBesideAudioThread ([&] (std::atomic<bool>& stop)
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            // Every other pass reads as an audio block does, inside a read section.
            std::optional<MidiParam::ReadSection> section;

            // The passes without a section cover calls a host makes outside a block, where each
            // method has to keep the value object alive for itself.
            if (i % 2 != 0)
                section.emplace();

            target.setValue ((float) (i % 11) / 10.0f);
            target.setValueFromMidi ((float) (i % 3) / 2.0f, 0.0);

            // The three values are summed so that one test covers them: a NaN or an infinity in
            // one makes the sum non-finite.
            if (! std::isfinite (target.getValue() + target.getUnnormalisedValue() + target.getDefaultValue()))
                ++nonFinite;

            target.getText (0.5f, 10);
        }
    },
    [&]
    {
        // 300 rounds give 100 of each kind of link. The last one, 299 % 3 = 2, takes the default
        // branch, so the parameter ends with a value object of its own, which the final check
        // relies on.
        for (int round = 0; round < 300; ++round)
        {
            switch (round % 3)
            {
                case 0:  target.linkTo (&first, false); break;
                case 1:  target.linkTo (&second, false); break;
                default: target.linkTo (nullptr, false); break;
            }

            // Pumping between the links lets the message thread's deferred work run while the
            // audio thread is still reading.
            tw::test::pumpFor (1);
        }
    });

    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_TRUE (tw::test::pumpUntilPolledUpdatesDelivered());

    // Linked at last to a value of its own, which still works as one.
    target.setValue (0.5f);
    EXPECT_FLOAT_EQ (target.getValue(), 0.5f);
}

TEST_F (MidiParamTest, AReplacedValueObjectIsKeptUntilTheReadSectionsThatBeganBeforeItHaveEnded)
{
    MidiParam target ("Target", { 0.0f, 10.0f }), source ("Source", { 0.0f, 10.0f });

    // Held here as well, so that its count shows whether the parameter still keeps it.
    const ParameterValueObject::Ptr replaced = target.getValueObject();
    // One reference is held by the parameter and one by this test, so a count of 1 later means
    // that the parameter has let go.
    ASSERT_EQ (replaced->getReferenceCount(), 2);

    /** A thread standing in for an audio thread inside one block: it opens a read section,
        reads, and stays in the section until told to end it. */
    struct Block
    {
        explicit Block (MidiParam& p)
            : thread ([this, &p]
              {
                  const MidiParam::ReadSection section;
                  p.getUnnormalisedValue();
                  open = true;

                  while (! end.load())
                      std::this_thread::yield();
              })
        {
            // The constructor returns only when the section is open. Without this wait the thread
            // might start late, and "before" and "after" the link would mean nothing.
            while (! open.load())
                std::this_thread::yield();
        }

        ~Block()    { finish(); }

        void finish()
        {
            end = true;

            // finish() runs a second time from the destructor after an explicit call; the thread
            // is no longer joinable then, and joining it again would throw.
            if (thread.joinable())
                thread.join();
        }

        std::atomic<bool> open { false }, end { false };
        // Declared after the flags because members are initialised in order of declaration: the
        // thread starts running at once and uses both of them.
        std::thread thread;
    };

    auto before = std::make_unique<Block> (target);
    target.linkTo (&source, false);
    // Opened after the link and kept open to the end of the test, so the old object has to be
    // released while this section is still running.
    const Block after (target);
    // Time for the message thread to drop the old object too early, if it were going to; the count
    // has to be unchanged afterwards.
    tw::test::pumpFor (50);

    EXPECT_EQ (replaced->getReferenceCount(), 2) << "a section that began before the link may still read it";

    // A section that began after the link reads only the new object: it does not hold the old one.
    before->finish();
    EXPECT_TRUE (tw::test::pumpUntilPolledUpdatesDelivered());
    EXPECT_EQ (replaced->getReferenceCount(), 1);
    EXPECT_FLOAT_EQ (target.getUnnormalisedValue(), source.getUnnormalisedValue());
}

// Run under ThreadSanitizer too. A restore (or a control) moves the current range while host
// automation and the automator map values into it on the audio thread: every reader takes both
// ends of one range, never the start of one with the end of the other. Here the range moves
// between 0..10 and 20..30 of 0..30; a torn pair would be 0..30 (or 20..10), and with it a value
// of 15 or a proportion of 1/3 that neither range gives.
TEST_F (MidiParamTest, RangesMovedWhileTheAudioThreadMapsValuesGiveValuesOfOneRange)
{
    struct Span { float start, end; };
    // Both spans lie strictly apart, with a gap from 10 to 20, and inside the full range 0..30.
    // Moving between them therefore changes only the current range, and a mixed pair of ends gives
    // results that can be told from good ones.
    constexpr Span low { 0.0f, 10.0f }, high { 20.0f, 30.0f };

    // Either span will do: the range may move between a reader's set and its get, and the value is
    // then brought into the other span.
    const auto inOneRange = [=] (float v)
    {
        return (v >= low.start && v <= low.end) || (v >= high.start && v <= high.end);
    };

    const auto near = [] (float x, float target) { return std::abs (x - target) < 1.0e-4f; };

    auto stateOf = [] (Span span, float value)
    {
        MidiParam twin ("Attack", { 0.0f, 30.0f });
        twin.setRange (span.start, span.end);
        twin.setUnnormalisedValue (value);
        juce::ValueTree state ("state");
        twin.writeFullState (state);
        return state;
    };

    // Made once before any thread starts, so that the restoring writer does nothing but read them.
    // Each holds a value that fits its own range.
    const juce::ValueTree states[] { stateOf (low, 5.0f), stateOf (high, 25.0f) };

    struct Writer
    {
        const char* what;
        std::function<void (MidiParam&, int round)> move;
    };

    // Three routes to the same range move, which must all change both ends as one. Even rounds go
    // low and odd rounds go high, so each call is a real move.
    const Writer writers[] = {
        { "a restore", [&] (MidiParam& p, int round) { p.readFullState (states[round % 2]); } },
        { "the controls", [=] (MidiParam& p, int round) { const auto s = round % 2 == 0 ? low : high; p.setRange (s.start, s.end); } },
        { "the value object", [=] (MidiParam& p, int round) { const auto s = round % 2 == 0 ? low : high; p.getValueObject()->setCurrentRange (s.start, s.end); } },
    };

    struct Reader
    {
        const char* what;
        std::function<float (MidiParam&)> read;
        std::function<bool (float)> legal;
    };

    // Host value 0.5 is 15 in 0..30, limited to 10 or 20. Proportion 0.5 gives 5 or 25, but 15
    // from a mixed pair. Normalised 1/3 is 10, the top of the low span (1) and below the high one
    // (0). The ends are packed into one float: 1000 or 3020 when they match, 3000 or 1020 when
    // mixed.
    const Reader readers[] = {
        { "the host's value", [] (MidiParam& p) { p.setValue (0.5f); return p.getUnnormalisedValue(); }, inOneRange },
        { "the automator's value", [] (MidiParam& p) { p.setValueFromProportion (0.5f); return p.getUnnormalisedValue(); }, inOneRange },
        { "a proportion", [] (MidiParam& p) { return p.normalisedToProportion (1.0f / 3.0f); },
          [=] (float x) { return near (x, 0.0f) || near (x, 1.0f); } },
        { "the ends", [] (MidiParam& p) { const auto e = p.getCurrentEnds(); return e.start + 100.0f * e.end; },
          [=] (float x) { return near (x, low.start + 100.0f * low.end) || near (x, high.start + 100.0f * high.end); } },
    };

    for (const auto& writer : writers)
    {
        MidiParam p ("Attack", { 0.0f, 30.0f });
        // Needed before the thread starts: with the constructed range 0..30 still current, the
        // readers would get 15 and count it as illegal.
        p.setRange (low.start, low.end);

        std::atomic<int> illegal[std::size (readers)] {};
        // The last illegal result of each reader, kept so that a failure can show a number.
        std::atomic<float> example[std::size (readers)] {};
        std::atomic<int> rounds { 0 };

        runBesideAudioThread ([&] (std::atomic<bool>& stop)
        {
            // Counts whole passes over the readers; the writing side uses it to see that this
            // thread has started and how far it has got.
            for (; ! stop.load(); ++rounds)
            {
                for (size_t r = 0; r < std::size (readers); ++r)
                {
                    const auto x = readers[r].read (p);

                    if (! readers[r].legal (x))
                    {
                        ++illegal[r];
                        example[r] = x;
                    }
                }
            }
        },
        [&]
        {
            // The ranges move only while the audio thread maps values, as long as both take.
            while (rounds.load() == 0)
                std::this_thread::yield();

            // Goes on until there have been 2000 moves and 2000 passes, so that neither side
            // finishes its share while the other stands still.
            for (int round = 0; round < 2000 || rounds.load() < 2000; ++round)
                writer.move (p, round);
        });

        for (size_t r = 0; r < std::size (readers); ++r)
            EXPECT_EQ (illegal[r].load(), 0) << readers[r].what << " while " << writer.what
                                             << " moves the range, e.g. " << example[r].load();

        EXPECT_TRUE (inOneRange (p.getUnnormalisedValue())) << writer.what;
        // Delivers what this writer's moves have queued while p still exists, before the next
        // writer begins with a new parameter.
        EXPECT_TRUE (tw::test::pumpUntilPolledUpdatesDelivered());
    }
}

TEST_F (MidiParamTest, MidiTriggersToggleAndHold)
{
    LearnedParam toggle ("Toggle", { 0.0f, 1.0f });
    toggle.buttonMode = MidiParam::ButtonMode::toggle;

    struct Step { float midi; float expected; };
    // Any value above zero counts as a press and flips the state, even 0.2; zero is the release
    // and changes nothing. So 1 turns it on, 0.7 turns it off and 0.2 turns it on again, with the
    // releases between them ignored.
    for (const auto& s : { Step { 1.0f, 1.0f }, Step { 0.0f, 1.0f }, Step { 0.7f, 0.0f }, Step { 0.0f, 0.0f }, Step { 0.2f, 1.0f } })
    {
        toggle.setValueFromMidi (s.midi, 0.0);
        EXPECT_EQ (toggle.getUnnormalisedValue(), s.expected) << "midi " << s.midi;
    }
    EXPECT_FALSE (toggle.isGestureActive()) << "each MIDI value is its own gesture";

    LearnedParam momentary ("Hold", { 0.0f, 1.0f });
    momentary.buttonMode = MidiParam::ButtonMode::momentary;
    auto* entry = momentary.entries.add (new MidiMapEntry());

    momentary.setValueFromMidi (1.0f, 0.0);
    // Set by hand to act as a control that is still pressed. The release that follows is ignored
    // as long as an entry's last value is above zero.
    entry->lastValue = 1.0f;
    momentary.setValueFromMidi (0.0f, 0.0);
    EXPECT_EQ (momentary.getUnnormalisedValue(), 1.0f) << "a release is ignored while a trigger is held";

    // With no entry held any more, the same release now takes effect.
    entry->lastValue = 0.0f;
    momentary.setValueFromMidi (0.0f, 0.0);
    EXPECT_EQ (momentary.getUnnormalisedValue(), 0.0f);

    LearnedParam continuous ("Cont", { 0.0f, 1.0f });
    continuous.setValueFromMidi (0.5f, 0.0);
    EXPECT_EQ (continuous.getUnnormalisedValue(), 0.5f);
    EXPECT_EQ (continuous.getValueAsMidi(), 63) << "63.5 truncated";
}

// Truncation has to forgive the rounding error of a trip through 0..1 without turning into
// rounding: the value path test still expects 5.7 to become 5.
TEST_F (MidiParamTest, WholeNumbersComeBackWholeFromTheHostAndFromSavedStates)
{
    // Skewed ranges above all: there a whole number's normalised value maps back a hair below
    // it as often as not, and cutting that toward zero lost a step.
    for (const auto& range : { Range { 0.0f, 4.0f }, Range { -24.0f, 24.0f }, Range { 0.0f, 127.0f },
                               Range { 4.0f, 128.0f, 0.0f, 0.5f }, Range { 1.0f, 1000.0f, 0.0f, 0.3f } })
    {
        auto make = [&range]
        {
            auto p = std::make_unique<MidiParam> ("Steps", Range { 0.0f, 1.0f });
            p->setRange (range.start, range.end);
            p->setSkew (range.skew);
            p->getValueObject()->isInteger = true;
            return p;
        };

        // Three instances, so that nothing is carried over: control gets the number itself, host
        // only its normalised value, and restored only the saved state.
        auto control = make(), host = make(), restored = make();
        int lost = 0;

        // Counting in float steps of 1 is exact for numbers of this size, so v can be compared
        // with == and the upper end is included.
        for (auto v = range.start; v <= range.end; v += 1.0f)
        {
            control->setUnnormalisedValue (v);

            // What a host reads, it may set back on another instance.
            host->setValue (control->getValue());

            juce::ValueTree state ("state");
            control->writeFullState (state);
            restored->readFullState (state);

            for (const auto* p : { control.get(), host.get(), restored.get() })
                lost += p->getUnnormalisedValue() == v ? 0 : 1;

            EXPECT_EQ (control->getUnnormalisedValue(), v);
            EXPECT_EQ (host->getUnnormalisedValue(), v) << "set from the host's normalised value";
            EXPECT_EQ (restored->getUnnormalisedValue(), v) << "saved and restored";

            // Stops at the first lost value and names the range and skew; a range of 1000 steps
            // could otherwise repeat the same failure hundreds of times.
            if (lost > 0)
            {
                ADD_FAILURE() << v << " over " << range.start << ".." << range.end << ", skew " << range.skew;
                break;
            }
        }
    }
}
