/*
 * Exercises the saved state of MidiParam: what it writes into a juce::ValueTree and what it makes
 * of such a tree when reading it back. The tests share one pattern: build a parameter with
 * makeAttack or makeEditedAttack, write it, carry or damage the tree, read it into a parameter in
 * a different starting state and compare. Two layouts are involved: writeFullState puts the state
 * in a child named after the parameter, while writeState puts "inverted" there and, in save modes
 * 1 and 2, nests the full state one level deeper. The last tests feed in broken trees and threads,
 * with expectUsable as the yardstick for what must hold afterwards.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include "support/MessagePump.h"
#include "support/SharedDataTest.h"
#include "framework/MySharedData.h"
#include "core/SafeFiles.h"
#include "parameters/MidiParam.h"

namespace
{
    using Range = juce::NormalisableRange<float>;

    // Kept as doubles because that is how numbers sit in a juce::var; the float parameter meets
    // them only while reading.
    const auto notANumber = std::numeric_limits<double>::quiet_NaN();
    const auto infinity = std::numeric_limits<double>::infinity();
    // The child node's type equals the parameter's name, so this must stay in step with the name
    // given in makeAttack.
    const juce::Identifier attackId { "Attack" };

    // Shows the learner's map, which only the learner itself fills.
    struct LearnedParam : public MidiParam
    {
        using MidiParam::MidiParam;
        using MidiLearner::entries;
    };

    /** A parameter with all three range sets, as a processor builds it: 0..100 ms, default 25,
        beats 1/64..4, pitch -24..24. */
    template <typename Param = MidiParam>
    std::unique_ptr<Param> makeAttack()
    {
        // The full range 0..100 makes normalised and real values easy to convert by hand: 0.25 is
        // 25 ms.
        auto p = std::make_unique<Param> ("Attack", Range (0.0f, 100.0f));
        p->setModeRange (1, { 1.0f / 64.0f, 4.0f });
        p->setModeRange (2, { -24.0f, 24.0f });
        p->setUnits ("ms");
        // Takes the normalised form, so 0.25 means 25 ms. Many checks below use 25 as the mark of
        // a parameter that fell back to its default or was never touched.
        p->setDefaultValue (0.25f);
        // Moves the value itself onto the default, so a fresh parameter starts at 25 ms with its
        // current range still 0..100.
        p->setValueInternal (p->applySkew (p->getDefaultValue()), false, 0.0);
        return p;
    }

    /** makeAttack moved away from its construction: narrowed to 10..60 and set to 40. */
    std::unique_ptr<MidiParam> makeEditedAttack()
    {
        auto p = makeAttack();
        // Narrowed before the value is set, so 40 is placed within 10..60. Range and value both
        // differ from makeAttack's 0..100 and 25, which lets a test tell a restored state from an
        // untouched one.
        p->setRange (10.0f, 60.0f);
        p->setUnnormalisedValue (40.0f);
        return p;
    }

    // The message says which MIDI event is meant, while value is the stored amount: 100 for a
    // controller at 100 but 1.0 for a note at velocity 127 in the tests below.
    MidiMapEntry mappingOf (const juce::MidiMessage& message, float value, const juce::String& device = {}, bool fine = false)
    {
        MidiMapEntry entry;
        entry.message = message;
        entry.value = value;
        entry.device = device;
        entry.fine = fine;
        return entry;
    }

    /** The settings tree of a save mode 1 parameter that read it once (so its map lives there),
        was then set up by configure, learnt the mappings, and wrote itself back. */
    juce::ValueTree learntSettingsOf (MidiParam& p, const std::function<void (MidiParam&)>& configure,
                                      std::initializer_list<MidiMapEntry> mappings)
    {
        // The mode is set before the first read and the last write, since both depend on it: in
        // mode 0 writeState would leave out the inner child that holds the map.
        p.saveMode = MidiParam::SaveMode::alsoOnRequest;
        juce::ValueTree settings ("settings");
        // Reading an empty tree puts the value back on its default, 25 ms for makeEditedAttack.
        // That is why configure runs after it; the other way round, the value it sets would be
        // lost.
        p.readState (settings);
        configure (p);

        for (const auto& m : mappings)
            p.addMapping (m);

        p.writeState (settings);
        return settings;
    }

    // The returned root "state" holds one child named after the parameter. ValueTree is a
    // reference-counted handle, so the caller may edit that child in place and the root shows the
    // change.
    juce::ValueTree fullStateOf (MidiParam& p)
    {
        juce::ValueTree state ("state");
        p.writeFullState (state);
        return state;
    }

    // A named function, because Carrier holds a plain function pointer. The result is another
    // handle to the same node, so the reader works on the very tree that was written.
    juce::ValueTree asTree (const juce::ValueTree& tree)
    {
        return tree;
    }

    // The binary form keeps a property's type, so a double comes back as a double and a NaN as a
    // NaN. Parsing goes through parseValueTree, so that function is covered too.
    juce::ValueTree throughBytes (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return parseValueTree (out.getData(), out.getDataSize());
    }

    // createXml gives a null pointer for an invalid tree, so the argument has to be a valid one.
    // After this trip 40.0 is text, and the reader has to parse it.
    juce::ValueTree throughXml (const juce::ValueTree& tree)
    {
        return juce::ValueTree::fromXml (*tree.createXml());
    }

    /** How a saved tree comes back: as it is, as a host's bytes, or from XML with every
        property turned into text. */
    struct Carrier
    {
        // Goes into the failure message only, to tell which trip broke a case.
        const char* name;
        juce::ValueTree (*carry) (const juce::ValueTree&);
    };

    constexpr Carrier asIs { "tree", asTree }, asBytes { "binary bytes", throughBytes }, asXml { "XML", throughXml };

    // Holds copies, not references, so a snapshot stays as it was when the parameter changes
    // later. The three ranges are recorded whether or not their mode is active, so a state that
    // disturbs an inactive set is noticed as well.
    struct Snapshot
    {
        float unqStart, unqEnd, beatStart, beatEnd, pitchStart, pitchEnd, value;
        juce::String units;
        int qIndex, pitchQIndex, activeMode;
        bool inverted;
    };

    Snapshot snapshotOf (MidiParam& p)
    {
        const auto& v = *p.getValueObject();
        // Filled by position: the order must follow the member declarations of Snapshot. Swapping
        // two of the floats would still compile and would only mislabel the failure.
        return { v.unquantisedRange.currentRange.getStart(), v.unquantisedRange.currentRange.getEnd(),
                 v.beatRange.currentRange.getStart(), v.beatRange.currentRange.getEnd(),
                 v.pitchRange.currentRange.getStart(), v.pitchRange.currentRange.getEnd(),
                 v.getValue(), v.units, v.QIndex, v.pitch_QIndex, v.activeMode, p.isInverted() };
    }

    // Uses EXPECT throughout, so one run lists every field that differs. The float comparison
    // allows four units in the last place, enough for a value that went through double or text.
    void expectSame (const Snapshot& a, const Snapshot& b, const std::string& what)
    {
        EXPECT_FLOAT_EQ (a.unqStart, b.unqStart) << what;
        EXPECT_FLOAT_EQ (a.unqEnd, b.unqEnd) << what;
        EXPECT_FLOAT_EQ (a.beatStart, b.beatStart) << what;
        EXPECT_FLOAT_EQ (a.beatEnd, b.beatEnd) << what;
        EXPECT_FLOAT_EQ (a.pitchStart, b.pitchStart) << what;
        EXPECT_FLOAT_EQ (a.pitchEnd, b.pitchEnd) << what;
        EXPECT_FLOAT_EQ (a.value, b.value) << what;
        EXPECT_EQ (a.units, b.units) << what;
        EXPECT_EQ (a.qIndex, b.qIndex) << what;
        EXPECT_EQ (a.pitchQIndex, b.pitchQIndex) << what;
        EXPECT_EQ (a.activeMode, b.activeMode) << what;
        EXPECT_EQ (a.inverted, b.inverted) << what;
    }

    /** What no saved state may break: finite values, usable ranges, the value inside them. */
    void expectUsable (MidiParam& p, const std::string& what)
    {
        const auto& full = p.getFullRange();
        const auto& current = p.getCurrentRange();
        const auto value = p.getUnnormalisedValue();

        // Strict comparison also catches a NaN, since comparing with NaN is false. A failed ASSERT
        // leaves only this helper, not the test that called it, so a loop that wants to stop has
        // to ask for failures itself.
        ASSERT_TRUE (full.start < full.end) << what;
        ASSERT_TRUE (current.start < current.end) << what << ": current " << current.start << ".." << current.end;
        // The ends are compared without tolerance: clamping into the full range must give its
        // exact ends.
        EXPECT_GE (current.start, full.start) << what;
        EXPECT_LE (current.end, full.end) << what;
        ASSERT_TRUE (std::isfinite (value)) << what;
        EXPECT_GE (value, full.start) << what;
        EXPECT_LE (value, full.end) << what;

        if (! p.isAutomatorRunning())
        {
            // While the automator runs it moves the value itself; until then the old one stays.
            // A default restored through the normalised value path may land a rounding step
            // beyond the current range; the full range above is exact.
            const auto rounding = 1.0e-6f * (full.end - full.start);
            EXPECT_GE (value, current.start - rounding) << what;
            EXPECT_LE (value, current.end + rounding) << what;
        }

        // The value as the host sees it must be normalised even when the real value is in ms,
        // beats or semitones.
        const auto hostValue = p.getValue();
        ASSERT_TRUE (std::isfinite (hostValue)) << what;
        EXPECT_GE (hostValue, 0.0f) << what;
        EXPECT_LE (hostValue, 1.0f) << what;
        EXPECT_TRUE (std::isfinite (p.getBaseValue())) << what;
    }

    struct NoIdParam : public MidiParam
    {
        using MidiParam::MidiParam;
        // Empties the id after construction, so the state writer has no name to give its node.
        void clearId()      { id = {}; }
    };

    // One shared services object for the whole test (see SharedDataTest).
    class ParameterStateTest : public tw::test::SharedDataTest {};
}

//==============================================================================
TEST_F (ParameterStateTest, FullStateLayout)
{
    // One expected property: its name, the type it must be stored as and its value. The position
    // in the list counts as well.
    struct Property
    {
        const char* name;
        enum Kind { number, integer, text } kind;
        juce::var expected;
    };

    // Returns a new parameter per call, so the two cases share the same function type and no
    // state.
    const auto plain = [] { return makeEditedAttack(); };
    const auto beat = []
    {
        auto p = makeAttack();
        // Switched to measures first, so the range and value that follow land in the beat set. The
        // plain range therefore stays at 0..100, as beatLayout expects.
        p->setQIndex (3);
        p->setRange (0.25f, 2.0f);
        p->setUnnormalisedValue (1.0f);
        return p;
    };

    // The order is part of the expectation: entry i is compared with property i of the node. The
    // three ranges are written even though only the plain one is active, and a pitch_QIndex of 1
    // goes with no pitch quantisation.
    const std::vector<Property> plainLayout {
        { "UnQ_Prop_CurrentRange_min", Property::number, 10.0 },
        { "UnQ_Prop_CurrentRange_max", Property::number, 60.0 },
        { "Beat_Prop_CurrentRange_min", Property::number, 1.0 / 64.0 },
        { "Beat_Prop_CurrentRange_max", Property::number, 4.0 },
        { "Pitch_Prop_CurrentRange_min", Property::number, -24.0 },
        { "Pitch_Prop_CurrentRange_max", Property::number, 24.0 },
        { "units", Property::text, "ms" },
        { "QIndex", Property::integer, 0 },
        { "pitch_QIndex", Property::integer, 1 },
        { "value", Property::number, 40.0 },
    };

    // Copied and patched by index, so the numbers below depend on the order of plainLayout: 0 and
    // 1 are the plain range, 2 and 3 the beat range, 6 the units, 7 QIndex and 9 the value. Entry
    // 8, pitch_QIndex, stays 1.
    auto beatLayout = plainLayout;
    beatLayout[0].expected = 0.0;
    beatLayout[1].expected = 100.0;
    beatLayout[2].expected = 0.25;
    beatLayout[3].expected = 2.0;
    beatLayout[6].expected = "meas";
    beatLayout[7].expected = 3;
    // In measures now, because the value is saved in the unit of the active range.
    beatLayout[9].expected = 1.0;

    const std::pair<std::function<std::unique_ptr<MidiParam>()>, std::vector<Property>> cases[] = {
        { plain, plainLayout },
        { beat, beatLayout },
    };

    for (const auto& [make, layout] : cases)
    {
        auto p = make();
        const auto state = fullStateOf (*p);

        ASSERT_EQ (state.getNumChildren(), 1);
        const auto node = state.getChild (0);
        ASSERT_TRUE (node.hasType (attackId));
        EXPECT_EQ (node.getNumChildren(), 0) << "no \"Automator\" while no automator runs";
        // Asserted before the loop: an additional property fails here, and a missing one cannot
        // lead to an index past the end.
        ASSERT_EQ (node.getNumProperties(), (int) layout.size());

        for (int i = 0; i < (int) layout.size(); ++i)
        {
            const auto& expected = layout[(size_t) i];
            const auto name = node.getPropertyName (i);
            const auto& stored = node.getProperty (name);
            ASSERT_EQ (name.toString(), juce::String (expected.name)) << "property " << i;

            // The stored type is checked besides the value, because a juce::var converts silently:
            // the text "10" would also read as the number 10.
            switch (expected.kind)
            {
                case Property::number:
                    EXPECT_TRUE (stored.isDouble()) << expected.name;
                    // The parameter works in floats and the tree in doubles, hence the small
                    // tolerance.
                    EXPECT_NEAR ((double) stored, (double) expected.expected, 1.0e-6) << expected.name;
                    break;
                case Property::integer:
                    EXPECT_TRUE (stored.isInt()) << expected.name;
                    EXPECT_EQ ((int) stored, (int) expected.expected) << expected.name;
                    break;
                case Property::text:
                    EXPECT_TRUE (stored.isString()) << expected.name;
                    EXPECT_EQ (stored.toString(), expected.expected.toString()) << expected.name;
                    break;
            }
        }
    }
}

// A parameter whose function the user switches keeps the switch with its value, after the ten
// properties; the others write what they always wrote.
TEST_F (ParameterStateTest, TheSwitchOfAParameterThatCanBeDisabledIsSavedLast)
{
    // Both settings are tried, since one alone could pass with a constant written or read.
    for (const auto enabled : { false, true })
    {
        auto p = makeEditedAttack();
        p->canBeDisabled = true;
        p->setEnabled (enabled);

        const auto node = fullStateOf (*p).getChildWithName (attackId);
        // The ten usual properties plus the switch. It has to come last, at index 10, so the
        // positions of the others do not move.
        ASSERT_EQ (node.getNumProperties(), 11);
        EXPECT_EQ (node.getPropertyName (10).toString(), "enabled");
        EXPECT_TRUE (node["enabled"].isBool());
        EXPECT_EQ ((bool) node["enabled"], enabled);

        auto restored = makeAttack();
        restored->canBeDisabled = true;
        // Starts from the opposite setting, so the match below can only come from the state that
        // was read.
        restored->setEnabled (! enabled);
        restored->readFullState (fullStateOf (*p));
        EXPECT_EQ (restored->isEnabled(), enabled);
    }

    // Without canBeDisabled the property must not appear at all, which keeps the layout at ten
    // properties.
    EXPECT_FALSE (fullStateOf (*makeEditedAttack()).getChildWithName (attackId).hasProperty ("enabled"));
}

// Goes through the save modes by number. Mode 0 leaves just the "inverted" flag in the settings,
// modes 1 and 2 add the full state in an inner child.
TEST_F (ParameterStateTest, ShortStateLayoutBySaveMode)
{
    for (const int saveMode : { 0, 1, 2 })
    {
        auto p = makeEditedAttack();
        p->saveMode = (MidiParam::SaveMode) saveMode;
        // Set to true so that the stored flag differs from an uninverted parameter's, and is seen
        // to be written in all three modes.
        p->setInverted (true);

        juce::ValueTree settings ("settings");
        p->writeState (settings);

        ASSERT_EQ (settings.getNumChildren(), 1);
        const auto child = settings.getChild (0);
        ASSERT_TRUE (child.hasType (attackId));
        // The outer child holds one property only; values and ranges belong to the inner one.
        ASSERT_EQ (child.getNumProperties(), 1);
        EXPECT_EQ (child.getPropertyName (0).toString(), "inverted");
        EXPECT_TRUE (child["inverted"].isBool());
        EXPECT_TRUE ((bool) child["inverted"]);

        if (saveMode == 0)
        {
            EXPECT_EQ (child.getNumChildren(), 0) << "save mode 0 keeps only \"inverted\" in the settings";
            continue;
        }

        ASSERT_EQ (child.getNumChildren(), 1) << "save mode " << saveMode;
        const auto inner = child.getChild (0);
        EXPECT_TRUE (inner.hasType (attackId)) << "the full state sits in a child of the same name";
        EXPECT_EQ (inner.getNumProperties(), 10);
        // Inverting leaves the saved value at 40 ms. The exact comparison is fine because 40 has
        // an exact float form.
        EXPECT_DOUBLE_EQ ((double) inner["value"], 40.0);
    }
}

// Follows one tree through running, stopped and running again. While the automator runs, "value"
// is the normalised base value; once it stops, "value" is in the parameter's unit. A reader must
// therefore know the automator's state before it can interpret the number.
TEST_F (ParameterStateTest, RunningAutomatorIsSavedAsItsBaseValueAndChild)
{
    auto p = makeEditedAttack();
    auto* automator = p->getOrCreateAutomator();
    automator->setRunning (true);
    // With the automator running this sets its base value, while the parameter's own value stays
    // at 40 ms, as the check after stopping shows.
    p->setValueInternal (0.3f, false, 0.0);

    juce::ValueTree state ("state");
    p->writeFullState (state);
    // A handle into state, not a copy, so the later writes are visible through it without another
    // lookup.
    auto node = state.getChildWithName (attackId);

    EXPECT_NEAR ((double) node["value"], 0.3, 1.0e-6) << "the normalised base value, not the value in ms";
    ASSERT_EQ (node.getNumChildren(), 1);
    const auto saved = node.getChildWithName ("Automator");
    ASSERT_TRUE (saved.isValid());
    // The positions are checked too: "baseValue" comes first and "enabled" second.
    EXPECT_EQ (saved.getPropertyName (0).toString(), "baseValue");
    EXPECT_TRUE (saved["baseValue"].isDouble());
    EXPECT_NEAR ((double) saved["baseValue"], 0.3, 1.0e-6);
    EXPECT_EQ (saved.getPropertyName (1).toString(), "enabled");
    EXPECT_TRUE (saved["enabled"].isBool());
    EXPECT_TRUE ((bool) saved["enabled"]);

    // Writing again reuses the child; once stopped, the stale "Automator" goes.
    p->writeFullState (state);
    EXPECT_EQ (state.getNumChildren(), 1);
    EXPECT_EQ (node.getNumChildren(), 1);

    automator->setRunning (false);
    p->writeFullState (state);
    EXPECT_EQ (state.getNumChildren(), 1);
    // A leftover child would make the next reader treat the value as a base value, so 40 would be
    // taken for a normalised number.
    EXPECT_FALSE (node.getChildWithName ("Automator").isValid());
    EXPECT_DOUBLE_EQ ((double) node["value"], 40.0) << "the value in ms again";

    // A fresh parameter reads the automator back first, so "value" is its base value again.
    p->getOrCreateAutomator()->setRunning (true);
    // Stopping did not lose the base value, so 0.3 is written once more although it was not set
    // again.
    p->writeFullState (state);

    // Has no automator yet, so the reader has to set one up from the child.
    auto restored = makeAttack();
    restored->readFullState (state);
    ASSERT_TRUE (restored->isAutomatorRunning());
    EXPECT_NEAR (restored->getBaseValue(), 0.3f, 1.0e-6f);
    EXPECT_NEAR (restored->getValue(), 0.3f, 1.0e-6f);
    EXPECT_FLOAT_EQ (restored->getUnnormalisedValue(), 25.0f) << "the automator moves the value, not the reader";
}

// Looks at the path the map takes: settings, the outer child, the inner child of the same name,
// then "midiMap". The second half reads the saved bytes into a new parameter and rebuilds the
// entries from them.
TEST_F (ParameterStateTest, MidiMapLiesInsideTheChildTheParameterLastRead)
{
    // Two unlike entries: a controller without a device name, and a note with a device and the
    // fine flag set. A field that is dropped or mixed up shows in one of them.
    const auto controller = mappingOf (juce::MidiMessage::controllerEvent (1, 7, 100), 100.0f);
    const auto note = mappingOf (juce::MidiMessage::noteOn (3, 60, (juce::uint8) 127), 1.0f, "Keys", true);

    auto p = makeEditedAttack();
    const auto settings = learntSettingsOf (*p, [] (MidiParam&) {}, { controller, note });

    // Two steps by the same name: the first child carries "inverted", the second the full state
    // and the map.
    const auto inner = settings.getChildWithName (attackId).getChildWithName (attackId);
    ASSERT_TRUE (inner.isValid());
    EXPECT_EQ (inner.getNumProperties(), 10) << "the full state shares the map's child";

    const auto map = inner.getChildWithName ("midiMap");
    ASSERT_EQ (map.getNumChildren(), 2);

    struct Expected
    {
        const char* device;
        const char* type;
        int channel, number;
        double value;
        bool fine;
        bool isController;
    };

    // Learnt as controller then note, saved as note then controller: a new mapping goes to the
    // front.
    const Expected newestFirst[] = {
        { "Keys", "NoteOn", 3, 60, 1.0, true, false },
        { "", "Control", 1, 7, 100.0, false, true },
    };

    for (int i = 0; i < 2; ++i)
    {
        const auto stored = map.getChild (i);
        const auto& e = newestFirst[i];
        ASSERT_TRUE (stored.hasType ("mapEntry"));

        // The first seven names apply to both kinds of entry and the last two to controllers only,
        // so a note is compared with the first 7 and a controller with all 9.
        const char* names[] = { "device", "type", "channel", "number", "midiValueNormalized", "deviceMode", "fine",
                                "controllerNumber", "controllerValue" };
        ASSERT_EQ (stored.getNumProperties(), e.isController ? 9 : 7) << i;

        for (int n = 0; n < stored.getNumProperties(); ++n)
            EXPECT_EQ (stored.getPropertyName (n).toString(), juce::String (names[n])) << i;

        EXPECT_EQ (stored["device"].toString(), juce::String (e.device));
        EXPECT_EQ (stored["type"].toString(), juce::String (e.type));
        EXPECT_TRUE (stored["channel"].isInt());
        EXPECT_EQ ((int) stored["channel"], e.channel);
        EXPECT_EQ ((int) stored["number"], e.number);
        EXPECT_TRUE (stored["midiValueNormalized"].isDouble());
        EXPECT_DOUBLE_EQ ((double) stored["midiValueNormalized"], e.value);
        EXPECT_TRUE (stored["fine"].isBool());
        EXPECT_EQ ((bool) stored["fine"], e.fine);

        if (e.isController)
        {
            EXPECT_EQ ((int) stored["controllerNumber"], 7);
            EXPECT_EQ ((int) stored["controllerValue"], 100);
        }
    }

    // A fresh parameter reading the saved bytes gets the same map back, in the map's order.
    auto restored = makeAttack<LearnedParam>();
    restored->saveMode = MidiParam::SaveMode::alsoOnRequest;
    // Kept in a variable because the same tree is read a second time at the end.
    const auto reread = throughBytes (settings);
    restored->readState (reread);

    const auto& entries = restored->entries;
    ASSERT_EQ (entries.size(), 2);
    EXPECT_TRUE (entries[0]->matches (note.message));
    EXPECT_EQ (entries[0]->device, "Keys");
    EXPECT_TRUE (entries[0]->fine);
    // A note's entry has no property for the velocity. It has to come from the stored 1.0, which
    // gives 127.
    EXPECT_EQ (entries[0]->message.getVelocity(), 127);
    EXPECT_TRUE (entries[1]->matches (controller.message));
    EXPECT_EQ (entries[1]->message.getControllerValue(), 100);
    EXPECT_FALSE (entries[1]->fine);
    // getSettings() is the outer child here, so one step by name reaches the inner one that holds
    // the map.
    EXPECT_EQ (restored->getSettings().getChildWithName (attackId).getChildWithName ("midiMap").getNumChildren(), 2)
        << "the learner adopted the child it read";

    // A repeated read must recognise the entries it already has, or the map would double with each
    // load.
    restored->readState (reread);
    EXPECT_EQ (entries.size(), 2) << "reading the same map again adds nothing";
}

//==============================================================================
TEST_F (ParameterStateTest, RoundTripsThroughAFreshParameter)
{
    // configure is applied on top of makeEditedAttack, so a case with an empty function still
    // tests 10..60 and 40 ms.
    struct Case
    {
        const char* what;
        std::function<void (MidiParam&)> configure;
    };

    // The beat and pitch cases choose the quantisation before range and value, since those act on
    // the active set. The last case puts the value exactly on the upper end 60, where a rounding
    // error would push it outside.
    const Case cases[] = {
        { "plain, narrowed", [] (MidiParam&) {} },
        { "inverted", [] (MidiParam& p) { p.setInverted (true); } },
        { "beat quantised", [] (MidiParam& p) { p.setQIndex (5); p.setRange (0.5f, 2.0f); p.setUnnormalisedValue (1.5f); } },
        { "pitch quantised", [] (MidiParam& p) { p.setPitchQIndex (2741); p.setRange (-12.0f, 12.0f); p.setUnnormalisedValue (7.0f); } },
        { "value at the range end", [] (MidiParam& p) { p.setUnnormalisedValue (60.0f); } },
    };

    for (const auto& c : cases)
    {
        // The same five cases take three trips in two save modes, 30 combinations in all. XML is
        // the hardest for the reader, as numbers and flags arrive as text.
        for (const auto& [carrierName, carry] : { asIs, asBytes, asXml })
        {
            for (const int saveMode : { 0, 1 })
            {
                const auto what = std::string (c.what) + " via " + carrierName + ", save mode " + std::to_string (saveMode);

                auto original = makeEditedAttack();
                original->saveMode = (MidiParam::SaveMode) saveMode;
                c.configure (*original);

                // Save mode 0 goes to the processor state, 1 through the settings file.
                juce::ValueTree saved (saveMode == 0 ? "state" : "settings");
                saveMode == 0 ? original->writeFullState (saved) : original->writeState (saved);

                // Starts at 0..100 and 25 ms without quantisation, so what matches below was
                // brought over by the tree.
                auto restored = makeAttack();
                restored->saveMode = (MidiParam::SaveMode) saveMode;
                const auto reread = carry (saved);
                saveMode == 0 ? restored->readFullState (reread) : restored->readState (reread);

                auto expected = snapshotOf (*original);

                if (saveMode == 0)
                    expected.inverted = false;   // only the settings file keeps "inverted"

                expectSame (snapshotOf (*restored), expected, what);
                // paramState holds the normalised value as getValue() returns it, unlike the saved
                // node, where "value" is in ms, measures or semitones.
                EXPECT_FLOAT_EQ ((float) restored->paramState["value"], restored->getValue()) << what;
            }
        }
    }
}

// Pins down what the reader does when a key is missing or has a special meaning. Without "value"
// the node counts as having no state: the default is taken and the saved range is ignored, even if
// it is there.
TEST_F (ParameterStateTest, ReadingRulesForAbsentAndSpecialKeys)
{
    struct Case
    {
        const char* what;
        std::function<void (MidiParam&)> configure;      // the parameter that reads
        std::function<void (juce::ValueTree&)> edit;     // the saved node of makeEditedAttack
        std::function<void (MidiParam&)> check;
    };

    // A generic lambda, so the same no-op fits both the configure and the edit column.
    const auto keep = [] (auto&) {};

    // Configure sets the reader up so that the rule can be seen. Example: with
    // "UnQ_Prop_CurrentRange_min" removed from a saved 10..60, the missing end comes from the full
    // range and the result is 0..60. In the case 5..5 the range is refused, and the reader still
    // has its initial 0..100.
    const Case cases[] = {
        { "no \"value\": default value, stopped automator, nothing else read",
          [] (MidiParam& p) { p.setRange (20.0f, 30.0f); p.getOrCreateAutomator()->setRunning (true); },
          [] (juce::ValueTree& n) { n.removeProperty ("value", nullptr); },
          [] (MidiParam& p)
          {
              EXPECT_FALSE (p.isAutomatorRunning());
              EXPECT_FLOAT_EQ (p.getUnnormalisedValue(), 25.0f);
              // The saved node still held 10..60; the 20 set by configure proves that its range
              // was not read.
              EXPECT_FLOAT_EQ (p.getCurrentRangeStart(), 20.0f);
          } },
        { "an empty node is a node without \"value\"",
          keep,
          [] (juce::ValueTree& n) { n.removeAllProperties (nullptr); },
          [] (MidiParam& p) { EXPECT_FLOAT_EQ (p.getUnnormalisedValue(), 25.0f); } },
        { "missing range ends are the full range's",
          keep,
          [] (juce::ValueTree& n) { n.removeProperty ("UnQ_Prop_CurrentRange_min", nullptr); },
          [] (MidiParam& p) { EXPECT_FLOAT_EQ (p.getCurrentRangeStart(), 0.0f); EXPECT_FLOAT_EQ (p.getCurrentRangeEnd(), 60.0f); } },
        { "missing units keep the parameter's",
          keep,
          [] (juce::ValueTree& n) { n.removeProperty ("units", nullptr); },
          [] (MidiParam& p) { EXPECT_EQ (p.getUnits(), "ms"); } },
        { "a percentage keeps QIndex 0",
          [] (MidiParam& p) { p.setUnits ("%"); },
          [] (juce::ValueTree& n) { n.setProperty ("QIndex", 3, nullptr).setProperty ("units", "%", nullptr); },
          [] (MidiParam& p) { EXPECT_EQ (p.getValueObject()->QIndex, 0); EXPECT_FALSE (p.getValueObject()->isBeatMode()); } },
        { "a mix keeps QIndex 0",
          [] (MidiParam& p) { p.setName ("Dry Mix"); },
          [] (juce::ValueTree& n) { n.setProperty ("QIndex", 3, nullptr); },
          [] (MidiParam& p) { EXPECT_EQ (p.getValueObject()->QIndex, 0); } },
        { "QIndex only on an enabled beat set",
          [] (MidiParam& p) { p.getValueObject()->beatRange.enabled = false; },
          [] (juce::ValueTree& n) { n.setProperty ("QIndex", 3, nullptr); },
          [] (MidiParam& p) { EXPECT_EQ (p.getValueObject()->QIndex, 0); } },
        { "an empty range leaves the full range",
          keep,
          [] (juce::ValueTree& n) { n.setProperty ("UnQ_Prop_CurrentRange_min", 5.0, nullptr).setProperty ("UnQ_Prop_CurrentRange_max", 5.0, nullptr); },
          [] (MidiParam& p) { EXPECT_FLOAT_EQ (p.getCurrentRangeStart(), 0.0f); EXPECT_FLOAT_EQ (p.getCurrentRangeEnd(), 100.0f); } },
        { "save mode 2 restores only the value",
          [] (MidiParam& p) { p.saveMode = MidiParam::SaveMode::settingsOnly; },
          [] (juce::ValueTree& n) { n.setProperty ("QIndex", 3, nullptr).setProperty ("units", "s", nullptr); },
          [] (MidiParam& p)
          {
              // A fresh reader has the full range, so 0 here means that the 10 was not taken over,
              // while the 40 below was.
              EXPECT_FLOAT_EQ (p.getCurrentRangeStart(), 0.0f) << "saved 10..60 ignored";
              EXPECT_EQ (p.getValueObject()->QIndex, 0);
              EXPECT_EQ (p.getUnits(), "ms");
              EXPECT_FLOAT_EQ (p.getUnnormalisedValue(), 40.0f);
          } },
        { "a meta parameter reads nothing",
          [] (MidiParam& p) { p.isMeta = true; },
          keep,
          [] (MidiParam& p) { EXPECT_FLOAT_EQ (p.getUnnormalisedValue(), 25.0f); EXPECT_FLOAT_EQ (p.getCurrentRangeStart(), 0.0f); } },
        { "the reader enables the parameter",
          [] (MidiParam& p) { p.setEnabled (false); },
          keep,
          [] (MidiParam& p) { EXPECT_TRUE (p.isEnabled()); } },
        { "one that can be disabled follows its \"enabled\"",
          [] (MidiParam& p) { p.canBeDisabled = true; },
          [] (juce::ValueTree& n) { n.setProperty ("enabled", false, nullptr); },
          [] (MidiParam& p) { EXPECT_FALSE (p.isEnabled()); EXPECT_FLOAT_EQ (p.getUnnormalisedValue(), 40.0f); } },
        { "one that can be disabled is enabled by a state without \"enabled\", as before",
          [] (MidiParam& p) { p.canBeDisabled = true; p.setEnabled (false); },
          keep,
          [] (MidiParam& p) { EXPECT_TRUE (p.isEnabled()); } },
        { "\"enabled\" means nothing to a parameter that cannot be disabled",
          keep,
          [] (juce::ValueTree& n) { n.setProperty ("enabled", false, nullptr); },
          [] (MidiParam& p) { EXPECT_TRUE (p.isEnabled()); } },
        { "no \"value\" on an inverted parameter: its default, not the mirror of it",
          [] (MidiParam& p) { p.setInverted (true); },
          [] (juce::ValueTree& n) { n.removeProperty ("value", nullptr); },
          [] (MidiParam& p) { EXPECT_FLOAT_EQ (p.getUnnormalisedValue(), 25.0f); } },
        { "\"Automator\" as a property is no automator",
          [] (MidiParam& p) { p.getOrCreateAutomator()->setRunning (true); },
          [] (juce::ValueTree& n) { n.setProperty ("Automator", true, nullptr); },
          [] (MidiParam& p) { EXPECT_FALSE (p.isAutomatorRunning()); EXPECT_FLOAT_EQ (p.getUnnormalisedValue(), 40.0f); } },
        { "an empty \"Automator\" child gives a stopped automator at 0.5",
          keep,
          [] (juce::ValueTree& n) { n.appendChild (juce::ValueTree ("Automator"), nullptr); },
          [] (MidiParam& p)
          {
              ASSERT_NE (p.getOrCreateAutomator(), nullptr);
              EXPECT_FALSE (p.isAutomatorRunning());
              // An "Automator" without properties is still accepted, with 0.5 in place of the
              // missing base value.
              EXPECT_FLOAT_EQ (p.getOrCreateAutomator()->getBaseValue(), 0.5f);
              EXPECT_FLOAT_EQ (p.getUnnormalisedValue(), 40.0f);
          } },
    };

    for (const auto& c : cases)
    {
        // Written anew for each case, because the edit changes the tree itself.
        auto state = fullStateOf (*makeEditedAttack());
        // Shares its data with state, so an edit of the node is what readFullState sees below.
        auto node = state.getChildWithName (attackId);
        c.edit (node);

        auto p = makeAttack();
        // Has to come before the read: the cases test how the reader's own setup affects what it
        // takes from the state.
        c.configure (*p);
        p->readFullState (state);

        SCOPED_TRACE (c.what);
        c.check (*p);
        expectUsable (*p, c.what);
    }
}

// The first half reads a tree without a node for the parameter; the second uses parameters with an
// empty id, whose nodes fall back to the name "invalid".
TEST_F (ParameterStateTest, ReaderCreatesTheChildAndAnEmptyIdIsNamedInvalid)
{
    auto p = makeEditedAttack();
    juce::ValueTree empty ("state");
    // Reading is not free of side effects: it adds the missing child to the caller's tree. The new
    // child has no "value", so the parameter goes from 40 ms to its default 25.
    p->readFullState (empty);

    EXPECT_TRUE (empty.getChildWithName (attackId).isValid()) << "found or created";
    EXPECT_FLOAT_EQ (p->getUnnormalisedValue(), 25.0f);
    EXPECT_EQ (p->paramState.getType(), attackId) << "paramState is a copy of the node read";
    EXPECT_TRUE (p->paramState["value"].isDouble());

    NoIdParam unnamed ("X", Range (0.0f, 10.0f));
    unnamed.clearId();
    unnamed.saveMode = MidiParam::SaveMode::alsoOnRequest;
    unnamed.setUnnormalisedValue (7.0f);
    unnamed.setInverted (true);

    juce::ValueTree settings ("settings");
    unnamed.writeState (settings);
    ASSERT_EQ (settings.getNumChildren(), 1);
    EXPECT_TRUE (settings.getChild (0).hasType ("invalid"));
    // The fallback name is used on both levels, for the outer child and for the full state inside
    // it.
    EXPECT_TRUE (settings.getChild (0).getChildWithName ("invalid").isValid());

    // Named "Y" where the writer was "X", so the two can only meet through the node called
    // "invalid".
    NoIdParam restored ("Y", Range (0.0f, 10.0f));
    restored.clearId();
    restored.saveMode = MidiParam::SaveMode::alsoOnRequest;
    restored.readState (throughBytes (settings));
    EXPECT_FLOAT_EQ (restored.getUnnormalisedValue(), 7.0f);
    EXPECT_TRUE (restored.isInverted());
}

// An invalid ValueTree has no node to write to or look in. Writing to it must do nothing, and
// reading from it must act like a state without "value": default value, automator stopped, working
// trees of its own.
TEST_F (ParameterStateTest, InvalidTreesAreNeitherWrittenNorTrusted)
{
    auto p = makeEditedAttack();
    p->saveMode = MidiParam::SaveMode::alsoOnRequest;
    // Running before the read, so that the stop expected afterwards is a real change.
    p->getOrCreateAutomator()->setRunning (true);

    p->writeState ({});
    p->writeFullState ({});

    p->readState ({});
    expectUsable (*p, "after reading an invalid settings tree");
    EXPECT_FALSE (p->isAutomatorRunning());
    EXPECT_FLOAT_EQ (p->getUnnormalisedValue(), 25.0f);
    EXPECT_TRUE (p->paramState.isValid());
    // The learner keeps its map in this tree, so it must not take over the invalid one.
    EXPECT_TRUE (p->getSettings().isValid());

    // Mappings learnt afterwards still have a tree to go into.
    MidiMapEntry entry;
    entry.message = juce::MidiMessage::controllerEvent (1, 1, 1);
    p->addMapping (entry);
    EXPECT_TRUE (p->hasMappings());
}

// The reader asks the juce::Thread it runs on whether to exit. With the request already made, it
// must return before it changes the parameter or its tree.
TEST_F (ParameterStateTest, ReaderStopsWhenItsThreadIsAskedToExit)
{
    auto p = makeAttack();
    const auto state = fullStateOf (*makeEditedAttack());

    struct Reader : public juce::Thread
    {
        Reader (MidiParam& param, juce::ValueTree s) : juce::Thread ("Plug Load-Save Thread"), p (param), state (std::move (s)) {}

        void run() override
        {
            // The thread asks itself to exit before it starts reading, so the outcome does not
            // depend on timing between two threads.
            signalThreadShouldExit();
            p.readFullState (state);
        }

        // A reference, so the parameter has to outlive the thread. The test declares the parameter
        // first and waits for the thread to end.
        MidiParam& p;
        juce::ValueTree state;
    };

    Reader reader (*p, state);
    reader.startThread();
    // Waits up to 5 seconds. Only after the thread has ended may the test read the parameter
    // without a race.
    ASSERT_TRUE (reader.waitForThreadToExit (5000));

    // The state holds 40 ms and a range from 10, so 25 and 0 show that neither was applied.
    EXPECT_FLOAT_EQ (p->getUnnormalisedValue(), 25.0f);
    EXPECT_FLOAT_EQ (p->getCurrentRangeStart(), 0.0f);
    EXPECT_EQ (p->paramState.getType(), juce::Identifier ("paramState")) << "left before the tree was taken";
}

//==============================================================================
// Run under ThreadSanitizer too: JUCE's VST3 wrapper sets values on the audio thread while the
// processor restores states on another. The states differ in their values, their current ranges
// and their quantisation (the second one is in measures), all of which the audio thread reads.
TEST_F (ParameterStateTest, AutomationWhileStatesAreReadLeavesTheStateTreeToItsOwnThreads)
{
    auto p = makeEditedAttack();
    auto other = makeEditedAttack();
    // Range and value are set while the parameter is still in ms, so QIndex 3 comes last; set
    // earlier, 20..80 would go to the beat range, which ends at 4.
    other->setRange (20.0f, 80.0f);
    other->setUnnormalisedValue (20.0f);
    other->setQIndex (3);
    // Both trees are built before the threads start, and afterwards only the restoring thread
    // reads them.
    const juce::ValueTree states[] { fullStateOf (*makeEditedAttack()), fullStateOf (*other) };

    // Atomic because they are shared between threads: stop goes from the test to the audio thread,
    // and outside is counted there and read here.
    std::atomic<bool> stop { false };
    std::atomic<int> outside { 0 };

    std::thread audio ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            // Cycles through 0.00 to 0.99, so the value keeps changing while the ranges are
            // swapped.
            p->setValue ((float) (i % 100) / 100.0f);

            // Written as a negation so that a NaN is counted too: it fails both comparisons.
            if (! (p->getValue() >= 0.0f && p->getValue() <= 1.0f))
                ++outside;
        }
    });

    std::thread restorer ([&]
    {
        // Alternates between the plain and the measures state, so nearly every read changes range
        // and quantisation under the audio thread.
        for (int round = 0; round < 2000; ++round)
            p->readFullState (states[round % 2]);
    });

    // The audio thread is stopped only after this, so it sets values during all 2000 reads.
    restorer.join();
    tw::test::pumpFor (20);   // the message thread follows the values meanwhile
    stop = true;
    // Must happen before the checks: a std::thread destroyed while joinable ends the program, and
    // the value has to be at rest for the comparison.
    audio.join();

    EXPECT_EQ (outside.load(), 0);
    // The audio thread leaves the tree alone, so it lags behind until the message thread has run
    // its polled updates. Comparing before that would depend on timing.
    ASSERT_TRUE (tw::test::pumpUntilPolledUpdatesDelivered());
    EXPECT_FLOAT_EQ ((float) p->paramState["value"], p->getValue()) << "the tree follows the last value";
}

//==============================================================================
TEST_F (ParameterStateTest, HostileFullStatesGiveUsableClampedParameters)
{
    // Each case changes one thing in a good state and says what is left of it. A bad value costs
    // the value only, a bad range the range only; the rest of the state must survive.
    struct Case
    {
        const char* what;
        std::function<void (juce::ValueTree&)> edit;   // the saved node of makeEditedAttack: 10..60, 40 ms
        std::optional<float> value;                    // in ms, or the base value while automated
        std::optional<Range> current;
        std::function<void (MidiParam&)> check = {};
    };

    const auto set = [] (const char* property, juce::var v)
    {
        // Captures by value, since the returned function runs long after this call. The name is
        // only a pointer, so it has to be a string literal.
        return [property, v] (juce::ValueTree& n) { n.setProperty (property, v, nullptr); };
    };

    const auto setRange = [] (const char* prefix, juce::var min, juce::var max)
    {
        return [prefix, min, max] (juce::ValueTree& n)
        {
            // setProperty returns the tree, which allows the two calls to be chained. The prefix
            // "UnQ", "Beat" or "Pitch" selects the range set.
            n.setProperty (juce::String (prefix) + "_Prop_CurrentRange_min", min, nullptr)
             .setProperty (juce::String (prefix) + "_Prop_CurrentRange_max", max, nullptr);
        };
    };

    const auto automated = [] (std::initializer_list<std::pair<const char*, juce::var>> properties, juce::var value)
    {
        // The list is copied into a vector because an initializer_list does not own its elements:
        // they are gone by the time the returned function runs.
        return [properties = std::vector<std::pair<const char*, juce::var>> (properties), value] (juce::ValueTree& n)
        {
            juce::ValueTree a ("Automator");

            for (const auto& [name, v] : properties)
                a.setProperty (name, v, nullptr);

            n.appendChild (a, nullptr);
            // Replaces the saved 40. With the automator enabled this number is read as the base
            // value in 0..1, otherwise as ms.
            n.setProperty ("value", value, nullptr);
        };
    };

    // Given to cases in which QIndex is expected to take effect, so a range that happens to match
    // does not hide a wrong mode.
    const auto isBeat = [] (MidiParam& p) { EXPECT_TRUE (p.getValueObject()->isBeatMode()); };
    const auto isPlain = [] (MidiParam& p)
    {
        // The resting state without quantisation. The indices are 0 for beats and 1 for pitch, so
        // a pitch_QIndex of 0 is as unusable as a negative one.
        EXPECT_EQ (p.getValueObject()->activeMode, 0);
        EXPECT_EQ (p.getValueObject()->QIndex, 0);
        EXPECT_EQ (p.getValueObject()->pitch_QIndex, 1);
        EXPECT_FALSE (p.getValueObject()->isInteger);
    };

    juce::Array<juce::var> array { 1, 2 };
    // The two usual outcomes: the saved range was taken over, or the reader stayed at its full
    // range.
    const Range kept { 10.0f, 60.0f }, fresh { 0.0f, 100.0f };

    // A number out of range is clamped, while one that is no number counts as absent. So 1e300
    // gives 60, true reads as 1 and is raised to 10, and NaN gives the default 25. Switching to
    // beats leaves the saved 40, which is clamped to 4. While automated the limits are 0..1, so 7
    // becomes 1 and NaN the normalised default 0.25.
    const Case cases[] = {
        // The value: unusable is absent (the default 25), the rest of the state stays.
        { "value NaN", set ("value", notANumber), 25.0f, kept },
        { "value infinite", set ("value", infinity), 25.0f, kept },
        { "value text nan", set ("value", "nan"), 25.0f, kept },
        { "value text inf", set ("value", "-inf"), 25.0f, kept },
        { "value words", set ("value", "forty"), 25.0f, kept },
        { "value empty text", set ("value", ""), 25.0f, kept },
        { "value array", set ("value", array), 25.0f, kept },
        { "value binary", set ("value", juce::MemoryBlock (3, true)), 25.0f, kept },
        { "value as number text", set ("value", " 42.5 "), 42.5f, kept },
        { "value huge", set ("value", 1.0e300), 60.0f, kept },
        { "value hugely negative", set ("value", -1.0e300), 10.0f, kept },
        { "value negative", set ("value", -5.0), 10.0f, kept },
        { "value huge int64", set ("value", (juce::int64) 1 << 62), 60.0f, kept },
        { "value bool", set ("value", true), 10.0f, kept },
        { "value as a child", [] (juce::ValueTree& n)
          {
              // A child named "value" is no property of that name, so the node has no value and
              // the range is not read either, hence the full range.
              n.removeProperty ("value", nullptr);
              n.appendChild (juce::ValueTree ("value"), nullptr);
          }, 25.0f, fresh },

        // Ranges: clamped into the full range, refused when empty or reversed.
        { "range start NaN", setRange ("UnQ", notANumber, 60.0), 40.0f, Range (0.0f, 60.0f) },
        { "range as text", setRange ("UnQ", "12", "55.5"), 40.0f, Range (12.0f, 55.5f) },
        { "range beyond the full range", setRange ("UnQ", -1.0e300, 1.0e300), 40.0f, fresh },
        { "range reversed", setRange ("UnQ", 80.0, 20.0), 40.0f, fresh },
        { "range empty", setRange ("UnQ", 30.0, 30.0), 40.0f, fresh },
        { "range above the full range", setRange ("UnQ", 200.0, 300.0), 40.0f, fresh },
        { "range below the full range", setRange ("UnQ", -300.0, -200.0), 40.0f, fresh },
        { "range ends of the wrong type", setRange ("UnQ", "a", array), 40.0f, fresh },
        { "beat range reversed", [&] (juce::ValueTree& n) { setRange ("Beat", 4.0, 0.5) (n); n.setProperty ("QIndex", 3, nullptr); },
          4.0f, Range (1.0f / 64.0f, 4.0f), isBeat },
        { "beat range beyond its full range", [&] (juce::ValueTree& n) { setRange ("Beat", -50.0, 500.0) (n); n.setProperty ("QIndex", 3, nullptr); },
          4.0f, Range (1.0f / 64.0f, 4.0f), isBeat },
        { "pitch range beyond its full range", [&] (juce::ValueTree& n) { setRange ("Pitch", -1.0e9, 1.0e9) (n); n.setProperty ("pitch_QIndex", 2741, nullptr); },
          24.0f, Range (-24.0f, 24.0f), [] (MidiParam& p) { EXPECT_TRUE (p.getValueObject()->isPitchMode()); } },

        // Quantisation indices outside what a state can hold are absent.
        { "QIndex 6 is a menu request", set ("QIndex", 6), 40.0f, kept, isPlain },
        { "QIndex 9 is a menu request", set ("QIndex", 9), 40.0f, kept, isPlain },
        { "QIndex huge", set ("QIndex", 1.0e12), 40.0f, kept, isPlain },
        { "QIndex negative", set ("QIndex", -3), 40.0f, kept, isPlain },
        { "QIndex NaN", set ("QIndex", notANumber), 40.0f, kept, isPlain },
        { "QIndex words", set ("QIndex", "three"), 40.0f, kept, isPlain },
        { "QIndex as number text", set ("QIndex", "3"), 4.0f, Range (1.0f / 64.0f, 4.0f), isBeat },
        { "pitch_QIndex negative", set ("pitch_QIndex", -5), 40.0f, kept, isPlain },
        { "pitch_QIndex beyond twelve notes", set ("pitch_QIndex", 0x1000), 40.0f, kept, isPlain },
        { "pitch_QIndex 0", set ("pitch_QIndex", 0), 40.0f, kept, isPlain },

        // Units must be text.
        { "units a number", set ("units", 5), 40.0f, kept, [] (MidiParam& p) { EXPECT_EQ (p.getUnits(), "ms"); } },
        { "units an array", set ("units", array), 40.0f, kept, [] (MidiParam& p) { EXPECT_EQ (p.getUnits(), "ms"); } },

        // The automator: its base value stays inside 0..1.
        { "automated, value in range", automated ({ { "enabled", true } }, 0.3), 0.3f, kept },
        { "automated, value huge", automated ({ { "enabled", true } }, 7.0), 1.0f, kept },
        { "automated, value negative", automated ({ { "enabled", "yes" } }, -7.0), 0.0f, kept },
        { "automated, value NaN takes the default", automated ({ { "enabled", true } }, notANumber), 0.25f, kept },
        { "automator base NaN, no value", [&] (juce::ValueTree& n) { automated ({ { "enabled", true }, { "baseValue", notANumber } }, 0)(n); n.removeProperty ("value", nullptr); },
          25.0f, fresh, [] (MidiParam& p) { EXPECT_FALSE (p.isAutomatorRunning()); } },
        { "automator base huge", automated ({ { "enabled", false }, { "baseValue", 1.0e300 } }, 40.0), 40.0f, kept,
          [] (MidiParam& p) { EXPECT_FLOAT_EQ (p.getOrCreateAutomator()->getBaseValue(), 1.0f); } },
        { "automator enabled nonsense", automated ({ { "enabled", "maybe" } }, 40.0), 40.0f, kept,
          [] (MidiParam& p) { EXPECT_FALSE (p.isAutomatorRunning()); } },
    };

    for (const auto& c : cases)
    {
        // XML is left out: it would turn NaN, arrays and flags into text, and the cases that
        // depend on the stored type would no longer test it.
        for (const auto& [carrierName, carry] : { asIs, asBytes })
        {
            const auto what = std::string (c.what) + " via " + carrierName;
            SCOPED_TRACE (what);

            auto state = fullStateOf (*makeEditedAttack());
            auto node = state.getChildWithName (attackId);
            c.edit (node);

            auto p = makeAttack();
            p->readFullState (carry (state));

            expectUsable (*p, what);

            if (c.value.has_value())
            {
                // The expected value has two meanings: the normalised base value if the automator
                // ended up running, otherwise the value in the active unit.
                const auto got = p->isAutomatorRunning() ? p->getBaseValue() : p->getUnnormalisedValue();
                EXPECT_NEAR (got, *c.value, 1.0e-5f);
            }

            if (c.current.has_value())
            {
                EXPECT_FLOAT_EQ (p->getCurrentRangeStart(), c.current->start);
                EXPECT_FLOAT_EQ (p->getCurrentRangeEnd(), c.current->end);
            }

            // Only some cases have a further check; calling an empty std::function would throw.
            if (c.check)
                c.check (*p);
        }
    }
}

// Separates "keeps the current range" from "falls back to the full range", which look the same on
// a fresh parameter.
TEST_F (ParameterStateTest, RangeRefusedKeepsTheCurrentRange)
{
    auto state = fullStateOf (*makeEditedAttack());
    // Only the start is changed, so the saved pair becomes 70..60, which is reversed.
    state.getChildWithName (attackId).setProperty ("UnQ_Prop_CurrentRange_min", 70.0, nullptr);

    auto p = makeAttack();
    // Differs from both the saved range and the full range, so the check shows which of the three
    // the reader ended with.
    p->setRange (20.0f, 80.0f);
    p->readFullState (state);

    EXPECT_FLOAT_EQ (p->getCurrentRangeStart(), 20.0f) << "70..60 is refused";
    EXPECT_FLOAT_EQ (p->getCurrentRangeEnd(), 80.0f);
    EXPECT_FLOAT_EQ (p->getUnnormalisedValue(), 40.0f);
}

TEST_F (ParameterStateTest, IntegerParametersRestoreWholeNumbers)
{
    // A mode selector 0..3: a saved 2.7 or 9 is no mode.
    for (const auto& [stored, expected] : { std::pair { 2.7, 2.0f }, std::pair { 9.0, 3.0f }, std::pair { -1.5, 0.0f } })
    {
        MidiParam mode ("Mode", Range (0.0f, 3.0f));
        // Belongs to the value object and is not part of the saved state, so it has to be set on
        // the writer and the reader alike.
        mode.getValueObject()->isInteger = true;

        juce::ValueTree state ("state");
        mode.writeFullState (state);
        // The fraction is cut, not rounded: 2.7 gives 2, not 3. Outside 0..3 the nearest end is
        // taken, so 9 gives 3 and -1.5 gives 0.
        state.getChildWithName ("Mode").setProperty ("value", stored, nullptr);

        MidiParam restored ("Mode", Range (0.0f, 3.0f));
        restored.getValueObject()->isInteger = true;
        restored.readFullState (state);
        EXPECT_FLOAT_EQ (restored.getUnnormalisedValue(), expected) << stored;
    }
}

// A broken entry is not dropped: it is loaded with usable fields in place of the broken ones, so
// the entry count stays 1 in all cases.
TEST_F (ParameterStateTest, HostileMidiMapsLoadAsHarmlessEntries)
{
    struct Case
    {
        const char* what;
        std::initializer_list<std::pair<const char*, juce::var>> properties;
        int expectedEntries;
        std::function<void (const MidiMapEntry&)> check = {};
    };

    // A channel outside 1..16 goes to the nearest end, 99 to 16, while a NaN or huge one becomes
    // 1. Numbers keep their low seven bits: 300 gives 44 and -1 gives 127. A type that is not
    // known leaves no usable event; the numeric one shows up as a sysex, which is what a default
    // juce::MidiMessage is.
    const Case cases[] = {
        { "channel NaN", { { "type", "Control" }, { "channel", notANumber }, { "number", 7 } }, 1,
          [] (const MidiMapEntry& e) { EXPECT_EQ (e.message.getChannel(), 1); EXPECT_EQ (e.message.getControllerNumber(), 7); } },
        { "channel and number huge", { { "type", "NoteOn" }, { "channel", 1.0e300 }, { "number", 1.0e300 } }, 1,
          [] (const MidiMapEntry& e) { EXPECT_EQ (e.message.getChannel(), 1); EXPECT_EQ (e.message.getNoteNumber(), 0); } },
        { "channel beyond 16", { { "type", "NoteOn" }, { "channel", 99 }, { "number", 300 } }, 1,
          [] (const MidiMapEntry& e) { EXPECT_EQ (e.message.getChannel(), 16); EXPECT_EQ (e.message.getNoteNumber(), 300 & 0x7f); } },
        { "smallest int channel", { { "type", "Program" }, { "channel", "-2147483648" }, { "number", -1 } }, 1,
          [] (const MidiMapEntry& e) { EXPECT_EQ (e.message.getChannel(), 1); EXPECT_EQ (e.message.getProgramChangeNumber(), 127); } },
        { "value huge", { { "type", "PitchWheel" }, { "midiValueNormalized", 1.0e300 } }, 1,
          [] (const MidiMapEntry& e) { EXPECT_FLOAT_EQ (e.value, 127.0f); EXPECT_EQ (e.message.getRawData()[2], 127); } },
        { "value NaN", { { "type", "NoteOn" }, { "midiValueNormalized", notANumber } }, 1,
          [] (const MidiMapEntry& e) { EXPECT_FLOAT_EQ (e.value, 0.0f); } },
        { "value negative", { { "type", "NoteOn" }, { "midiValueNormalized", -3.0 } }, 1,
          [] (const MidiMapEntry& e) { EXPECT_FLOAT_EQ (e.value, 0.0f); } },
        { "type a number", { { "type", 3 } }, 1,
          [] (const MidiMapEntry& e) { EXPECT_TRUE (e.message.isSysEx()); } },
        { "unknown type", { { "type", "Aftertouch" } }, 1,
          [] (const MidiMapEntry& e) { EXPECT_EQ (e.getTypeName(), ""); } },
        { "fine nonsense, deviceMode huge", { { "type", "Control" }, { "fine", "maybe" }, { "deviceMode", 1.0e20 } }, 1,
          [] (const MidiMapEntry& e) { EXPECT_FALSE (e.fine); EXPECT_EQ (e.deviceMode, 0); } },
        { "device an array", { { "type", "Control" }, { "device", juce::var (juce::Array<juce::var> { 1 }) } }, 1,
          [] (const MidiMapEntry& e) { EXPECT_TRUE (e.device.isEmpty()); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::ValueTree settings ("settings");
        // Builds by hand the path that a saved map has: outer child, inner child of the same name,
        // "midiMap".
        auto map = settings.getOrCreateChildWithName (attackId, nullptr)
                           .getOrCreateChildWithName (attackId, nullptr)
                           .getOrCreateChildWithName ("midiMap", nullptr);

        juce::ValueTree stored ("mapEntry");

        for (const auto& [name, v] : c.properties)
            stored.setProperty (name, v, nullptr);

        map.appendChild (stored, nullptr);
        // Two decoys, a child of another type and a property named like an entry. Neither may
        // become a mapping, which the count below confirms.
        map.appendChild (juce::ValueTree ("notAnEntry"), nullptr);
        map.setProperty ("mapEntry", 1, nullptr);

        LearnedParam p ("Attack", Range (0.0f, 100.0f));
        p.readState (throughBytes (settings));
        // Asserted because the check reads entry 0 next.
        ASSERT_EQ (p.entries.size(), c.expectedEntries);

        if (c.check)
            c.check (*p.entries[0]);
    }
}

//==============================================================================
/** Damaged states by the thousand: every property of a written state (and of its automator and
    MIDI map) is replaced, removed or joined by values of random types, and the result is read
    back. Whatever arrives, the parameter must stay finite and inside its ranges. */
TEST_F (ParameterStateTest, RandomlyDamagedStatesNeverBreakTheParameter)
{
    // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
    juce::Random random (0x5eed1104);

    // Mixes numbers at the limits with text that looks like a number, a flag or a unit, and with
    // types that have no numeric meaning at all.
    const juce::var hostile[] = {
        notANumber, infinity, -infinity, 1.0e300, -1.0e300, 1.0e-300, 0.0, -0.0, 1.0, -1.0, 0.5, 3.0, 6.0, 9.0, 2741.0,
        (int) 0x7fffffff, (int) 0x80000000, (juce::int64) 1 << 62, true, false,
        "", "nan", "inf", "-inf", "1e999", "12", "-2147483648", "0x10", "meas", "%", "semis", "yes", "maybe",
        juce::var (juce::Array<juce::var> { 1, "x" }), juce::var (juce::MemoryBlock (5, true)), juce::var(),
    };

    const auto randomValue = [&]() -> juce::var
    {
        switch (random.nextInt (4))
        {
            case 0:  return hostile[random.nextInt ((int) std::size (hostile))];
            // Spreads the size as well as the sign: the factor runs from 0.001 to 100000000, so
            // results reach about 50 million either way.
            case 1:  return (random.nextDouble() - 0.5) * std::pow (10.0, random.nextInt (12) - 3);
            case 2:  return random.nextInt();
            // Numbers as text between -50 and 150, so many fall inside 0..100 and some on either
            // side.
            default: return juce::String (random.nextDouble() * 200.0 - 50.0);
        }
    };

    // One list for the parameter's nodes, the automator and the map entries, so a name also turns
    // up on nodes where it has no meaning, and the reader has to ignore it there.
    const char* names[] = { "UnQ_Prop_CurrentRange_min", "UnQ_Prop_CurrentRange_max", "Beat_Prop_CurrentRange_min",
                            "Beat_Prop_CurrentRange_max", "Pitch_Prop_CurrentRange_min", "Pitch_Prop_CurrentRange_max",
                            "units", "QIndex", "pitch_QIndex", "value", "inverted", "baseValue", "enabled",
                            "type", "channel", "number", "midiValueNormalized", "controllerValue", "fine", "device" };

    // Takes the tree by value, which copies only the handle, so the edits reach the caller's node.
    const auto damage = [&] (juce::ValueTree tree)
    {
        // A state without an "Automator" gives an invalid tree here, which has nothing to damage.
        if (! tree.isValid())
            return;

        // Makes 0 to 5 edits; with 0 the loop does not run, so undamaged nodes are part of the
        // mix.
        for (int edits = random.nextInt (6); --edits >= 0;)
        {
            const juce::Identifier name (names[random.nextInt ((int) std::size (names))]);

            // Of five equally likely numbers, one removes the property, one adds a child of that
            // name and three overwrite it.
            switch (random.nextInt (5))
            {
                case 0:  tree.removeProperty (name, nullptr); break;
                case 1:  tree.appendChild (juce::ValueTree (name), nullptr); break;
                default: tree.setProperty (name, randomValue(), nullptr); break;
            }
        }
    };

    // One written settings tree per configuration: plain, beat, pitch, automated, with a map.
    const std::function<void (MidiParam&)> configurations[] = {
        [] (MidiParam&) {},
        [] (MidiParam& p) { p.setQIndex (5); p.setRange (0.5f, 2.0f); },
        [] (MidiParam& p) { p.setPitchQIndex (2741); p.setInverted (true); },
        [] (MidiParam& p) { p.getOrCreateAutomator()->setRunning (true); p.setValueInternal (0.7f, false, 0.0); },
    };

    // Written once and used as templates; the rounds work on copies.
    std::vector<juce::ValueTree> written;

    for (const auto& configure : configurations)
    {
        auto p = makeEditedAttack();
        // A controller and a note are learnt, so the damage also hits entries with and without the
        // controller properties.
        const auto settings = learntSettingsOf (*p, configure,
                                                { mappingOf (juce::MidiMessage::controllerEvent (2, 11, 64), 64.0f),
                                                  mappingOf (juce::MidiMessage::noteOn (1, 36, 0.5f), 0.5f) });
        written.push_back (settings);
    }

    const auto started = juce::Time::getMillisecondCounterHiRes();
    constexpr int rounds = 3000;
    // Lives across rounds, so a damaged state is often read on top of what an earlier one left
    // behind, which a fresh parameter would never show.
    std::unique_ptr<MidiParam> reused;

    for (int round = 0; round < rounds; ++round)
    {
        // A deep copy; a plain assignment would share the node, and the damage would pile up in
        // the template.
        auto settings = written[(size_t) random.nextInt ((int) written.size())].createCopy();
        // Handles into the copy: outer holds "inverted", inner the full state with automator and
        // map. Changing them changes settings.
        auto outer = settings.getChild (0);
        auto inner = outer.getChild (0);

        damage (outer);
        damage (inner);
        // In one round of four there is an "Automator" for sure, also where the template had none.
        // It is added before the next step so that it can be damaged as well.
        if (random.nextInt (4) == 0)
            inner.getOrCreateChildWithName ("Automator", nullptr);

        damage (inner.getChildWithName ("Automator"));

        // Damages the entries, not the list being walked, so the iteration is not disturbed.
        // Without a map the loop has nothing to visit.
        for (auto mapEntry : inner.getChildWithName ("midiMap"))
            damage (mapEntry);

        if (random.nextInt (4) == 0)
            settings = throughBytes (settings);

        // Read into a fresh parameter, or into one that holds an earlier state.
        if (reused == nullptr || random.nextBool())
            reused = makeAttack();

        auto& p = *reused;
        // Picks one of the modes 0 to 2 anew each round, so a reused parameter also changes its
        // mode between reads.
        p.saveMode = (MidiParam::SaveMode) random.nextInt (3);

        // The two readers start one level apart: readState looks for the outer child in settings,
        // readFullState for the inner child in outer.
        if (random.nextBool())
            p.readState (settings);
        else
            p.readFullState (outer);

        expectUsable (p, "round " + std::to_string (round));

        // A failed ASSERT in expectUsable only returns to this loop. Stopping at the first failure
        // keeps the report to the one tree that caused it.
        if (::testing::Test::HasFailure())
        {
            ADD_FAILURE() << "damaged state: " << settings.toXmlString();
            break;
        }
    }

    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;
    // Only recorded in the test report. The test sets no time limit, so a slow machine cannot make
    // it fail.
    RecordProperty ("elapsedMs", juce::String (elapsed, 1).toStdString());
}
