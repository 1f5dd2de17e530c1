/*
 * Holds the factory presets as a constant table and turns each entry into either a preset file or
 * a row of documentation, so both come from the same numbers. For a file, write builds a
 * processor, apply copies the entry into it, the processor saves itself, and the saved bytes are
 * then copied to the target folder. For the documentation, describeAsMarkdown has settingsText
 * read the same entry through valueOf and put it into words without making a processor. The table
 * is never changed after start-up; what an entry leaves out comes from the new processor in a
 * file, but from fixed assumptions in the text.
 */
#include "FactoryPresets.h"
#include <algorithm>
#include <cmath>
#include "core/GlobalConstants.h"
#include "core/SafeFiles.h"
#include "engine/CompressorProcessor.h"
#include "framework/PresetFiles.h"

namespace FactoryPresets
{
    namespace
    {
        using P = CompressorProcessor;
        using F = AutoFilterProcessor;
        using G = GainComputer;

        // Ratio is the share of the distance from the threshold that the curve takes away or
        // adds: 0.5 is 2:1, 0.75 is 4:1, 0.9 is 10:1, 1 holds the level at the threshold.
        const std::vector<Preset> presets
        {
            { .name = "Vocal Leveller",
              .use = "Evens out a lead vocal: about 3:1 on the RMS with a soft knee, plosives kept out of the detector, 4 dB of make-up.",
              .tags = "vocal, leveller, compressor",
              .filterType = F::highPass,
              .values = { { P::thresholdIndex, -26.0f }, { P::ratioIndex, 2.0f / 3.0f }, { P::attackIndex, 5.0f },
                          { P::releaseIndex, 120.0f }, { P::kneeIndex, 0.6f }, { P::windowIndex, 480.0f },
                          { P::stereoLinkIndex, 100.0f }, { P::postGainIndex, 4.0f },
                          { P::filterFreqIndex, 120.0f }, { P::filterResIndex, 0.7f } } },

            { .name = "Drum Bus Glue",
              .use = "Holds a drum bus together: 2:1 with an attack slow enough to let the hits through and a release that follows the groove; the kick's low end does not pump the bus.",
              .tags = "drums, bus, glue",
              .filterType = F::highPass,
              .values = { { P::thresholdIndex, -22.0f }, { P::ratioIndex, 0.5f }, { P::attackIndex, 10.0f },
                          { P::releaseIndex, 120.0f }, { P::autoReleaseIndex, 1.0f }, { P::kneeIndex, 0.3f },
                          { P::windowIndex, 128.0f }, { P::stereoLinkIndex, 100.0f }, { P::postGainIndex, 3.0f },
                          { P::filterFreqIndex, 90.0f }, { P::filterResIndex, 0.7f } } },

            { .name = "Parallel Drum Crush",
              .use = "Crushes the drums at 10:1 with a fast peak detector and blends a third of that under the untouched kit: density without losing the hits.",
              .tags = "drums, parallel, crush, new york",
              .values = { { P::thresholdIndex, -36.0f }, { P::ratioIndex, 0.9f }, { P::attackIndex, 0.3f },
                          { P::releaseIndex, 60.0f }, { P::kneeIndex, 0.0f }, { P::usePeakIndex, 1.0f },
                          { P::windowIndex, 64.0f }, { P::stereoLinkIndex, 100.0f }, { P::postGainIndex, 16.0f },
                          { P::filterEnableIndex, 0.0f }, { P::mixIndex, 35.0f } } },

            { .name = "Bass Upward Compressor",
              .use = "Brings quiet bass notes and tails up toward the loud ones (2:1 upward below -26 dB) and leaves the loud notes alone.",
              .tags = "bass, upward, compressor, sustain",
              .mode = G::upwardCompression,
              .values = { { P::thresholdIndex, -26.0f }, { P::ratioIndex, 0.5f }, { P::attackIndex, 10.0f },
                          { P::releaseIndex, 200.0f }, { P::kneeIndex, 0.25f }, { P::windowIndex, 1000.0f },
                          { P::stereoLinkIndex, 100.0f }, { P::filterEnableIndex, 0.0f } } },

            { .name = "Gentle Mix Bus",
              .use = "A light hand on the whole mix: 1.5:1 over a wide soft knee, slow attack, a release that follows the material; a dB or two of reduction.",
              .tags = "mix, bus, master, gentle",
              .values = { { P::thresholdIndex, -16.0f }, { P::ratioIndex, 1.0f / 3.0f }, { P::attackIndex, 30.0f },
                          { P::releaseIndex, 300.0f }, { P::autoReleaseIndex, 1.0f }, { P::kneeIndex, 1.0f },
                          { P::windowIndex, 1000.0f }, { P::stereoLinkIndex, 100.0f }, { P::postGainIndex, 1.0f },
                          { P::filterEnableIndex, 0.0f } } },

            { .name = "Peak Catcher",
              .use = "Catches peaks before they pass -1 dBFS: a peak detector on each channel holds the output at its threshold, 0.1 dB under the ceiling, and the lookahead has the gain down when the peak arrives.",
              .tags = "limiter, peak, ceiling, lookahead",
              .values = { { P::thresholdIndex, -1.1f }, { P::ratioIndex, 1.0f }, { P::attackIndex, 0.01f },
                          { P::releaseIndex, 80.0f }, { P::kneeIndex, 0.0f }, { P::lookaheadIndex, 1.5f },
                          { P::usePeakIndex, 1.0f }, { P::windowIndex, 1000.0f }, { P::stereoLinkIndex, 0.0f },
                          { P::filterEnableIndex, 0.0f } } },

            { .name = "Noise Gate",
              .use = "Shuts the noise and spill between hits: 1:2 expansion below -35 dB opens in an instant (with lookahead) and closes over about 40 ms.",
              .tags = "gate, noise, drums, expander",
              .mode = G::downwardExpansion,
              .values = { { P::thresholdIndex, -35.0f }, { P::ratioIndex, 1.0f }, { P::attackIndex, 40.0f },
                          { P::releaseIndex, 0.1f }, { P::kneeIndex, 0.0f }, { P::lookaheadIndex, 2.0f },
                          { P::windowIndex, 96.0f }, { P::stereoLinkIndex, 100.0f }, { P::filterEnableIndex, 0.0f } } },

            { .name = "Soft Expander",
              .use = "Turns room and spill down gently between notes (1:1.5 below -45 dB, soft knee) rather than shutting them off.",
              .tags = "expander, spill, room, gentle",
              .mode = G::downwardExpansion,
              .values = { { P::thresholdIndex, -45.0f }, { P::ratioIndex, 0.5f }, { P::attackIndex, 80.0f },
                          { P::releaseIndex, 5.0f }, { P::kneeIndex, 0.5f }, { P::windowIndex, 480.0f },
                          { P::stereoLinkIndex, 100.0f }, { P::filterEnableIndex, 0.0f } } },

            { .name = "Transient Restorer",
              .use = "Brings back transients that earlier compression flattened: an upward expander that lifts what rises above -14 dB, with lookahead so the lift is there at the hit's first peak, and lets go as the hit dies away.",
              .tags = "transient, upward, expander, drums, punch",
              .mode = G::upwardExpansion,
              .values = { { P::thresholdIndex, -14.0f }, { P::ratioIndex, 0.4f }, { P::attackIndex, 30.0f },
                          { P::releaseIndex, 0.5f }, { P::kneeIndex, 0.2f }, { P::lookaheadIndex, 2.0f }, { P::usePeakIndex, 1.0f },
                          { P::windowIndex, 128.0f }, { P::stereoLinkIndex, 100.0f }, { P::filterEnableIndex, 0.0f } } },

            { .name = "De-Esser",
              .use = "Takes the edge off sibilance: the detector equaliser is a high pass at 5.5 kHz, so only the esses drive a fast 5:1; press audition to hear the band the detector hears.",
              .tags = "de-esser, vocal, sibilance",
              .filterType = F::highPass,
              .values = { { P::thresholdIndex, -32.0f }, { P::ratioIndex, 0.8f }, { P::attackIndex, 0.5f },
                          { P::releaseIndex, 40.0f }, { P::kneeIndex, 0.3f }, { P::windowIndex, 48.0f },
                          { P::stereoLinkIndex, 100.0f }, { P::filterFreqIndex, 5500.0f }, { P::filterResIndex, 0.7f } } },

            { .name = "Mid-Side Glue",
              .use = "Compresses the centre of a mix (vocal, kick, bass) at 2:1 and leaves the side, the width and the reverb, as it is.",
              .tags = "mid/side, mix, bus, glue, stereo",
              .midSide = true, .midCompBy = 0, .sideCompBy = 2,
              .values = { { P::thresholdIndex, -20.0f }, { P::ratioIndex, 0.5f }, { P::attackIndex, 15.0f },
                          { P::releaseIndex, 150.0f }, { P::kneeIndex, 0.5f }, { P::windowIndex, 256.0f },
                          { P::filterEnableIndex, 0.0f } } },

            { .name = "Sidechain Ducker",
              .use = "Ducks music or a pad under whatever plays into the sidechain input (a voice-over, a kick): 10:1 from -35 dB, in 2 ms, back over 180 ms.",
              .tags = "sidechain, ducking, voice-over, pump",
              .values = { { P::sidechainIndex, 1.0f }, { P::thresholdIndex, -35.0f }, { P::ratioIndex, 0.9f },
                          { P::attackIndex, 2.0f }, { P::releaseIndex, 180.0f }, { P::kneeIndex, 0.2f },
                          { P::windowIndex, 256.0f }, { P::stereoLinkIndex, 100.0f }, { P::filterEnableIndex, 0.0f } } },

            { .name = "Tape Leveller",
              .use = "Levels like a tape machine pushed a little: slow 2:1 over a soft knee, then the saturation stage rounds the peaks off.",
              .tags = "tape, saturation, leveller, warm",
              .values = { { P::thresholdIndex, -22.0f }, { P::ratioIndex, 0.5f }, { P::attackIndex, 20.0f },
                          { P::releaseIndex, 250.0f }, { P::kneeIndex, 1.0f }, { P::windowIndex, 1000.0f },
                          { P::stereoLinkIndex, 100.0f }, { P::postGainIndex, 2.0f }, { P::saturationIndex, 40.0f },
                          { P::softClipIndex, 15.0f } } },

            { .name = "Slow RMS Leveller",
              .use = "Rides the level of a whole track or a voice-over: RMS over 1000 samples, slow attack, a release that follows the material.",
              .tags = "leveller, rms, slow, voice-over",
              .values = { { P::thresholdIndex, -28.0f }, { P::ratioIndex, 0.6f }, { P::attackIndex, 60.0f },
                          { P::releaseIndex, 600.0f }, { P::autoReleaseIndex, 1.0f }, { P::kneeIndex, 1.0f },
                          { P::windowIndex, 1000.0f }, { P::stereoLinkIndex, 100.0f }, { P::postGainIndex, 5.0f },
                          { P::filterEnableIndex, 0.0f } } },

            { .name = "Vintage Feedback",
              .use = "The feel of an old feedback compressor: the detector hears the compressed output, so the slope is gentler and the timing follows the material.",
              .tags = "vintage, feedback, bus, vocal",
              .values = { { P::feedbackModeIndex, 1.0f }, { P::thresholdIndex, -24.0f }, { P::ratioIndex, 0.8f },
                          { P::attackIndex, 8.0f }, { P::releaseIndex, 250.0f }, { P::kneeIndex, 0.6f },
                          { P::windowIndex, 256.0f }, { P::stereoLinkIndex, 100.0f }, { P::postGainIndex, 4.0f } } },

            { .name = "Kick Punch",
              .use = "Lets the kick's click through and pulls the body down: 4:1 with a 25 ms attack and a release that is done before the next hit.",
              .tags = "kick, drums, punch, attack",
              .values = { { P::thresholdIndex, -22.0f }, { P::ratioIndex, 0.75f }, { P::attackIndex, 25.0f },
                          { P::releaseIndex, 60.0f }, { P::kneeIndex, 0.2f }, { P::windowIndex, 64.0f },
                          { P::stereoLinkIndex, 100.0f }, { P::postGainIndex, 3.0f }, { P::filterEnableIndex, 0.0f } } },

            { .name = "Room Mic Smash",
              .use = "Smashes a room or overhead pair for size: near-limiting from -36 dB on a short RMS that looks 1 ms ahead, made up hard and bent through the tanh stage.",
              .tags = "drums, room, smash, saturation",
              .values = { { P::thresholdIndex, -36.0f }, { P::ratioIndex, 0.95f }, { P::attackIndex, 0.1f },
                          { P::releaseIndex, 90.0f }, { P::kneeIndex, 0.0f }, { P::lookaheadIndex, 1.0f },
                          { P::windowIndex, 64.0f }, { P::stereoLinkIndex, 100.0f }, { P::postGainIndex, 22.0f },
                          { P::tanhSaturationIndex, 30.0f }, { P::filterEnableIndex, 0.0f } } },

            { .name = "Bass Leveller",
              .use = "Keeps a bass line at one level: 4:1 on an RMS long enough not to follow single cycles, so the low notes are not distorted by the gain.",
              .tags = "bass, leveller, compressor",
              .values = { { P::thresholdIndex, -22.0f }, { P::ratioIndex, 0.75f }, { P::attackIndex, 15.0f },
                          { P::releaseIndex, 150.0f }, { P::kneeIndex, 0.4f }, { P::windowIndex, 1000.0f },
                          { P::stereoLinkIndex, 100.0f }, { P::postGainIndex, 4.0f }, { P::filterEnableIndex, 0.0f } } },
        };

        // Picks out the parameters that have a panel switch apply must set along with the value. A
        // further stage with such a switch has to be added here, or a preset would set its amount
        // and leave the switch as it was.
        bool isShapingStage (int index)
        {
            return index == P::softClipIndex || index == P::saturationIndex || index == P::tanhSaturationIndex;
        }

        // Formats a value for the table with at most two decimals and no padding: 120.0 gives
        // "120", 0.6 gives "0.60" and then "0.6", and -1.1 gives "-1.1".
        juce::String number (float value)
        {
            // The tolerance absorbs float error, so a ratio that works out at 9.999998 reads "10".
            // Whole numbers also have to take this branch because the trimming below is for
            // decimals: stripping zeros from a plain "120" would leave "12". A value closer to
            // zero than 0.005 reads "0".
            return std::abs (value - std::round (value)) < 0.005f ? juce::String (juce::roundToInt (value))
                                                                  : juce::String (value, 2).trimCharactersAtEnd ("0");
        }

        /** The ratio as engineers write it: n:1 for compression, 1:n for expansion. */
        juce::String ratioText (int mode, float ratio)
        {
            // Expansion adds the ratio to one, so 0.5 reads "1:1.5", 0.4 reads "1:1.4" and the
            // gate's 1.0 reads "1:2". This test must come before the limiting test below, which
            // would otherwise call that gate "limiting".
            if (mode == G::downwardExpansion || mode == G::upwardExpansion)
                return "1:" + number (1.0f + ratio);

            // Compression leaves 1 - ratio of the distance from the threshold: 2/3 leaves a third
            // and reads "3:1", 0.6 reads "2.5:1", 0.95 reads "20:1". From 0.999 up the text is a
            // word instead, which also keeps the division away from zero when the ratio is 1.
            return ratio >= 0.999f ? juce::String ("limiting") : number (1.0f / (1.0f - ratio)) + ":1";
        }

        // The returned pointers are string literals, so callers may keep them without owning them.
        const char* modeText (int mode)
        {
            // A mode without a case of its own reads as downward compression. A mode added to
            // GainComputer needs a case here, or the table would describe its presets wrongly.
            switch (mode)
            {
                case G::upwardCompression: return "upward compression";
                case G::downwardExpansion: return "downward expansion";
                case G::upwardExpansion:   return "upward expansion";
                default:                   return "downward compression";
            }
        }

        // Gives the words for the detector filter line in settingsText, which asks for them only
        // when the preset lists a filter frequency.
        const char* filterText (int type)
        {
            // Both band pass types share one wording, so the table does not tell them apart. Any
            // type without a case falls through to "low pass".
            switch (type)
            {
                case F::highPass:  return "high pass";
                case F::bandPass1:
                case F::bandPass2: return "band pass";
                case F::bandStop:  return "band stop";
                case F::lowShelf:  return "low shelf";
                case F::highShelf: return "high shelf";
                case F::bandShelf: return "band shelf";
                case F::allPass:   return "all pass";
                default:           return "low pass";
            }
        }

        /** The settings a preset makes, in words: what it sets, in the panel's order. */
        juce::String settingsText (const Preset& preset)
        {
            // Tells a setting the preset lists from one it leaves alone, which valueOf cannot do
            // with its fallback of 0. A listed zero is still printed: Peak Catcher reads "knee 0"
            // and "stereo link 0 %".
            auto has = [&preset] (int index)
            {
                return std::any_of (preset.values.begin(), preset.values.end(),
                                    [index] (const auto& setting) { return setting.first == index; });
            };

            // Reads 0 for an unlisted parameter. The switches tested against 0.5 below therefore
            // count as off when a preset does not mention them; the detector filter's switch is
            // the exception and is handled separately.
            auto value = [&preset] (int index)   { return valueOf (preset, index); };

            // Collects the phrases in the order of the tests below, whatever order the preset
            // lists its values in. Tape Leveller lists saturation before soft clip, yet reads
            // "soft clip 15 %, saturation 40 %".
            juce::StringArray parts;
            parts.add (modeText (preset.mode));

            if (value (P::sidechainIndex) > 0.5f)
                parts.add ("keyed by the sidechain input");

            // The plus sign here and in the make-up line is literal text, so the wording suits
            // positive gains, as all the gains in the table are.
            if (has (P::preGainIndex))      parts.add ("drive +" + number (value (P::preGainIndex)) + " dB");
            if (has (P::thresholdIndex))    parts.add ("threshold " + number (value (P::thresholdIndex)) + " dB");
            if (has (P::ratioIndex))        parts.add (ratioText (preset.mode, value (P::ratioIndex)));
            if (has (P::attackIndex))       parts.add ("attack " + number (value (P::attackIndex)) + " ms");

            // Automatic release takes the place of the release time in the text even when both are
            // listed: Drum Bus Glue sets 120 ms as well, but its row says only "automatic
            // release". The time still goes into the preset file.
            if (value (P::autoReleaseIndex) > 0.5f)
                parts.add ("automatic release");
            else if (has (P::releaseIndex))
                parts.add ("release " + number (value (P::releaseIndex)) + " ms");

            if (has (P::kneeIndex))         parts.add ("knee " + number (value (P::kneeIndex)));
            if (has (P::lookaheadIndex))    parts.add ("lookahead " + number (value (P::lookaheadIndex)) + " ms");

            // One of the two detector phrases is always added. The window is printed without
            // asking whether it is listed, so an RMS preset has to list windowIndex or its row
            // would read "RMS over 0 samples". A peak preset's window is left out of the text, as
            // with the 1000 samples of Peak Catcher.
            parts.add (value (P::usePeakIndex) > 0.5f ? juce::String ("peak detector")
                                                      : "RMS over " + number (value (P::windowIndex)) + " samples");

            if (value (P::feedbackModeIndex) > 0.5f)  parts.add ("feedback detector");
            if (has (P::stereoLinkIndex))             parts.add ("stereo link " + number (value (P::stereoLinkIndex)) + " %");
            // The wording is fixed and does not look at midCompBy or sideCompBy. It fits Mid-Side
            // Glue, the one mid/side preset in the table; a preset with another routing needs
            // wording of its own.
            if (preset.midSide)                       parts.add ("mid/side, the side left alone");

            // Unlike the other switches, an unlisted filter switch counts as on, because a new
            // instance is taken to have the detector filter enabled. Vocal Leveller does not list
            // it and still gets "detector high pass at 120 Hz"; Kick Punch lists it as 0 and gets
            // no detector phrase.
            if (! has (P::filterEnableIndex) || value (P::filterEnableIndex) > 0.5f)
            {
                // The frequency decides whether the preset's own filter is described. A preset
                // that changes filterType should therefore list filterFreqIndex too, since the
                // other branch prints a fixed text for the filter of a new instance. That text is
                // not read from the processor and must be changed by hand if the default changes.
                // Tape Leveller and Vintage Feedback take that branch.
                if (has (P::filterFreqIndex))
                    parts.add ("detector " + juce::String (filterText (preset.filterType)) + " at "
                               + number (value (P::filterFreqIndex)) + " Hz");
                else
                    parts.add ("detector low pass at 8 kHz (as new)");
            }

            if (value (P::autoMakeupIndex) > 0.5f)  parts.add ("automatic make-up");
            if (has (P::postGainIndex))             parts.add ("make-up +" + number (value (P::postGainIndex)) + " dB");
            if (has (P::softClipIndex))             parts.add ("soft clip " + number (value (P::softClipIndex)) + " %");
            if (has (P::saturationIndex))           parts.add ("saturation " + number (value (P::saturationIndex)) + " %");
            if (has (P::tanhSaturationIndex))       parts.add ("tanh saturation " + number (value (P::tanhSaturationIndex)) + " %");
            if (has (P::mixIndex))                  parts.add ("mix " + number (value (P::mixIndex)) + " %");

            return parts.joinIntoString (", ");
        }
    }

    // The reference stays valid for the life of the program. The table is built during static
    // initialisation, so code that runs in another source file's static initialiser must not rely
    // on it.
    const std::vector<Preset>& all()
    {
        return presets;
    }

    float valueOf (const Preset& preset, int parameterIndex, float otherwise)
    {
        // The first match wins here, while apply sets the values in turn and so ends on the last
        // one. List each parameter once per preset, or the table and the saved file would
        // disagree.
        for (const auto& [index, value] : preset.values)
            if (index == parameterIndex)
                return value;

        return otherwise;
    }

    // Writes the listed parameters but resets none of the others, which is why the processor has
    // to be new. Applying Kick Punch after Tape Leveller to one processor would keep the 40 %
    // saturation and its switch. The mode, routing and filter type are written each time, even at
    // their defaults.
    void apply (const Preset& preset, CompressorProcessor& processor)
    {
        for (const auto& [index, value] : preset.values)
        {
            // Each index in the table has to name a parameter of this processor. The assertion
            // stops a debug build on one that does not.
            auto* parameter = processor.getParam (index);
            jassert (parameter != nullptr);

            // A shaping stage only works while its switch on the panel is on.
            if (isShapingStage (index))
                parameter->setEnabled (value > 0.0f);

            // The numbers are in the parameter's own units, so -26 means -26 dB. A call that
            // expects the host's 0 to 1 range would not fit these values.
            parameter->setUnnormalisedValue (value);
        }

        processor.setCompressorMode (preset.mode);
        processor.useMidSideMode = preset.midSide;
        // Preset keeps the routing as plain integers, so its header can do without the engine's
        // headers. The casts check nothing: the numbers must be values of GainSource. They are set
        // even when midSide is false.
        processor.midCompBy = (CompressorEngine::GainSource) preset.midCompBy;
        processor.sideCompBy = (CompressorEngine::GainSource) preset.sideCompBy;
        processor.detectorFilter.setFilterType (preset.filterType);

        // The fields the save panel writes.
        const juce::ScopedLock sl (processor.stateLock);
        // Copying a ValueTree copies a handle to the same node, so these writes reach the tree
        // that getMeta handed back. The null argument means that no undo step is recorded. The
        // lock taken above is held until the function returns, so the fields change together for
        // other code that takes stateLock.
        auto meta = processor.getMeta();
        meta.setProperty ("name", preset.name, nullptr);
        meta.setProperty ("preset_name", preset.name, nullptr);
        meta.setProperty ("tags", preset.tags, nullptr);
        meta.setProperty ("group", juce::String(), nullptr);
        meta.setProperty ("comments", preset.use, nullptr);
        meta.setProperty ("pack", packName, nullptr);
    }

    // Needs JUCE to be initialised already, as writeAll does before its loop. It stops at the
    // first step that fails, and the caller can go on with the next preset because nothing is
    // shared between calls except the folders on disk.
    juce::Result write (const Preset& preset, const juce::File& folder)
    {
        // Puts the preset's name in front of each reason, as in "Noise Gate": cannot write and the
        // path, so that a line in the output of a whole run shows which preset it concerns.
        const auto fail = [&preset] (const juce::String& why)
        {
            return juce::Result::fail (juce::String ("\"") + preset.name + "\": " + why);
        };

        // Declared outside the block because the path is found while the processor exists and used
        // after it has gone.
        juce::File saved;

        {
            // A new processor for each preset keeps one preset's settings from leaking into the
            // next. It is destroyed at the end of this block, before the file is read back.
            CompressorProcessor processor;
            apply (preset, processor);

            // Saving has to follow apply, which sets the name that the search below looks for.
            if (! processor.savePresetFile())
                return fail ("the processor did not save it");

            // The save call reports success but not the path, so the file is looked up by the
            // preset's name. With several matches the first is taken, so the folder should hold no
            // older preset of the same name; writeAll sees to that with a scratch folder for the
            // run. With no match, getFirst gives an empty File, which the check below turns into a
            // failure.
            saved = PresetFiles::findPresetFilesNamed (processor.getPresetProcessorFolder(), preset.name).getFirst();
        }

        // The bytes are copied as they are, so the delivered preset is identical to what the
        // processor wrote.
        juce::MemoryBlock bytes;

        if (! saved.existsAsFile() || ! saved.loadFileAsData (bytes))
            return fail ("the file the processor saved cannot be read back");

        // The name goes into the path unchanged, so it must be valid as a file name: a slash would
        // be read as a folder, and the preset is called "Mid-Side Glue", with a hyphen. The
        // extension constant has to come without its dot. writeAll spells out ".fx" in its
        // message, so a change of extension has to be made there too.
        const auto target = folder.getChildFile (juce::String (preset.name) + "." + PresetFiles::extension);

        if (! writeFileAtomically (target, bytes))
            return fail ("cannot write " + target.getFullPathName());

        return juce::Result::ok();
    }

    // Needs no processor and no initialised JUCE message thread, so main can print the table
    // straight away without redirecting the user folders.
    juce::String describeAsMarkdown()
    {
        juce::String table ("| preset | what it is for | main settings |\n|---|---|---|\n");

        // Rows follow the order of the table above. The texts are inserted without escaping, so a
        // name or use must not contain a vertical bar or a line break, either of which would break
        // the row.
        for (const auto& preset : presets)
            table << "| " << preset.name << " | " << preset.use << " | " << settingsText (preset) << " |\n";

        return table;
    }
}
