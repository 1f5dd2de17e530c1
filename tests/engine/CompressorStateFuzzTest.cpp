// Host state blobs are hostile input: a session file may be damaged, edited by hand or written by
// another product. These tests feed the compressor's restore path thousands of random and
// mutated blobs, let each one be applied, and check that the processor keeps working.

#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>
#include "support/CompressorTestHarness.h"
#include "support/MessagePump.h"
#include "core/SafeFiles.h"

namespace
{
    using Bytes = std::vector<juce::uint8>;

    // A fixed default makes ordinary runs draw the same sequence of blobs, so a failure in one run
    // can be met again in the next.
    constexpr juce::uint32 defaultSeed = 0x7c0ffee5;

    /** A failing run is repeated with TW_FUZZ_SEED=<the printed seed>; other seeds explore. */
    juce::uint32 fuzzSeed()
    {
        // Base 0 lets strtoul take the 0x form that the failure message prints as well as plain
        // decimal. Text without a leading number gives 0, which is used as a seed like any other.
        if (const auto* text = std::getenv ("TW_FUZZ_SEED"))
            return (juce::uint32) std::strtoul (text, nullptr, 0);

        return defaultSeed;
    }

    Bytes toBytes (const juce::MemoryBlock& block)
    {
        const auto* data = static_cast<const juce::uint8*> (block.getData());
        return { data, data + block.getSize() };
    }

    // The tree in ValueTree's own stream format: type name, property count, properties, child
    // count, children. deepBinaryTree and withOversizedCount build the same layout by hand.
    Bytes binaryBlob (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return toBytes (out.getMemoryBlock());
    }

    /** The older form, exactly as hosts of the past stored it. */
    Bytes xmlBlob (const juce::ValueTree& tree)
    {
        juce::MemoryBlock block;

        // Without an XML element the block stays empty, and so does the blob returned.
        if (auto xml = tree.createXml())
            juce::AudioProcessor::copyXmlToBinary (*xml, block);

        return toBytes (block);
    }

    // Wraps any text, well formed or not, in the older form's frame: four magic bytes, a 32-bit
    // length, the text and a closing zero. The length written here counts that zero, so "ab" gives
    // length 3 and a blob of 4 + 4 + 3 = 11 bytes.
    Bytes xmlBlobOfText (const std::string& text)
    {
        const auto length = (juce::uint32) text.size() + 1;
        Bytes bytes { 'V', 'C', '2', '!' };

        // Low byte first whatever the machine's byte order: a length of 300 (0x12c) becomes 2c 01
        // 00 00.
        for (int i = 0; i < 4; ++i)
            bytes.push_back ((juce::uint8) (length >> (8 * i)));

        bytes.insert (bytes.end(), text.begin(), text.end());
        bytes.push_back (0);
        return bytes;
    }

    // Copies the closing zero too, because the stream format ends a string with it and stores no
    // length.
    void appendString (Bytes& bytes, const char* text)
    {
        bytes.insert (bytes.end(), text, text + std::strlen (text) + 1);
    }

    /** JUCE's compressed int: a byte count (top bit: negative), then that many bytes, low first. */
    void appendCompressedInt (Bytes& bytes, juce::uint32 magnitude, int numBytes, bool negative = false)
    {
        // Zero takes a single 0 byte with nothing after it, 1 is written as 01 01, and a negative
        // four-byte value starts with 0x84.
        bytes.push_back ((juce::uint8) (numBytes | (negative ? 0x80 : 0)));

        // magnitude has 32 bits, so numBytes must not exceed 4 here: shifting by 32 or more is
        // undefined. withOversizedCount limits its argument for that reason and patches the count
        // byte afterwards.
        for (int i = 0; i < numBytes; ++i)
            bytes.push_back ((juce::uint8) (magnitude >> (8 * i)));
    }

    /** A chain of depth trees, each the only child of the one before, written without recursion. */
    Bytes deepBinaryTree (int depth)
    {
        Bytes bytes;

        // Each level is a name, no properties and one child, whose bytes simply follow; that is
        // why a loop is enough. A level named "a" takes 5 bytes, so a depth of 20000 gives about
        // 100 KB.
        for (int i = 0; i < depth; ++i)
        {
            appendString (bytes, i == 0 ? "Compressor" : "a");
            appendCompressedInt (bytes, 0, 0);
            appendCompressedInt (bytes, 1, 1);
        }

        // The last node promises no children and so ends the chain. It comes on top of the levels
        // above: depth 64 makes 65 nodes.
        appendString (bytes, "a");
        appendCompressedInt (bytes, 0, 0);
        appendCompressedInt (bytes, 0, 0);
        return bytes;
    }

    // The text form of the same chain. With closed false the inner elements are never ended, so
    // the root's end tag meets an open "a" and the text is not well formed.
    Bytes deepXml (int depth, bool closed)
    {
        std::string text ("<Compressor>");
        // An upper bound that avoids regrowing the string: an opening and a closing tag take 9 + 4
        // = 13 characters a level, and the root's two tags take 25.
        text.reserve ((size_t) depth * 14 + 32);

        for (int i = 0; i < depth; ++i)
            text += "<a v=\"1\">";

        if (closed)
            for (int i = 0; i < depth; ++i)
                text += "</a>";

        text += "</Compressor>";
        return xmlBlobOfText (text);
    }

    // Keeps failure messages readable: at most limit bytes are printed, two digits each without
    // spaces, and "..." shows that the blob was longer.
    juce::String toHex (const Bytes& bytes, size_t limit = 4096)
    {
        return juce::String::toHexString (bytes.data(), (int) std::min (bytes.size(), limit), 0)
             + (bytes.size() > limit ? "..." : "");
    }

    //==============================================================================
    /** Makes blobs from a valid state of the compressor by the damage that files and hosts do. */
    class BlobMutator
    {
    public:
        // ValueTree copies share their data, so base is the caller's tree, not a snapshot of it.
        // mutateTree therefore edits a deep copy, while the two byte forms are fixed here once.
        BlobMutator (juce::uint32 seed, juce::ValueTree validState)
            : rng (seed), base (validState), baseBinary (binaryBlob (validState)), baseXml (xmlBlob (validState))
        {
        }

        // A number from 0 to n - 1. For n of 1 or less it returns 0 without drawing, so callers
        // that index a container must first rule out an empty one. The random helpers share one
        // generator: adding, removing or reordering a draw changes the blobs that follow for a
        // given seed. The standard library chooses how a distribution maps its draws, so a seed
        // may give other blobs on another platform.
        int below (int n)                   { return n <= 1 ? 0 : std::uniform_int_distribution<int> (0, n - 1) (rng); }
        bool chance (int percent)           { return below (100) < percent; }
        double uniform (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (rng); }

        Bytes next()
        {
            // The case labels are weights out of 20: edited trees take 7 (four binary, three XML),
            // byte damage to the valid blobs 5, remembered blobs 3, and the other five kinds 1
            // each.
            switch (below (20))
            {
                case 0:  return randomBytes();
                case 1:
                case 2:
                case 3:  return mutateBytes (baseBinary);
                case 4:
                case 5:  return mutateBytes (baseXml);
                case 6:
                case 7:
                case 8:
                case 9:  return maybeDamage (binaryBlob (mutateTree (false)));
                case 10:
                case 11:
                case 12: return maybeDamage (xmlBlob (mutateTree (true)));
                case 13: return withXmlLength (chance (50) ? baseXml : xmlBlob (mutateTree (true)));
                case 14: return withOversizedCount();
                case 15: return splice();
                case 16: return deepNesting();
                // Builds on earlier blobs, so damage can pile up over many iterations. Until
                // something has been remembered, the valid binary form stands in.
                default: return mutateBytes (recent.empty() ? baseBinary : recent[(size_t) below ((int) recent.size())]);
            }
        }

        /** Keeps a few interesting blobs (those that restored something) to build on. */
        void remember (const Bytes& blob)
        {
            // Limits the pool to 64 blobs of 64 KB, 4 MB in all. The deepest chains from
            // deepNesting are larger and are not kept.
            if (blob.size() > 64 * 1024)
                return;

            // Once the pool is full a random slot is replaced, so some old blobs survive next to
            // new ones.
            if (recent.size() < 64)
                recent.push_back (blob);
            else
                recent[(size_t) below (64)] = blob;
        }

        /** A value that no parameter or property should take at face value. XML has no arrays:
            there an array's place takes its text. */
        juce::var hostileValue (bool forXml)
        {
            constexpr auto inf = std::numeric_limits<double>::infinity();

            // The first ten cases are text, which has to be converted to a number on the way in;
            // the later ones are mostly numbers at or past the limits of double, int and int64,
            // besides a boolean, an array, binary data and a void value.
            switch (below (28))
            {
                case 0:  return "nan";
                case 1:  return "NaN";
                case 2:  return "inf";
                case 3:  return "-inf";
                case 4:  return "1e999";
                case 5:  return "-1e999";
                case 6:  return "";
                case 7:  return "loud";
                case 8:  return " 12 ";
                case 9:  return "0x7fffffff";
                case 10: return std::numeric_limits<double>::quiet_NaN();
                case 11: return inf;
                case 12: return -inf;
                // Finite as a double but far beyond the largest float, about 3.4e38, so a
                // finiteness test made before narrowing to float would let it through.
                case 13: return 1.0e308;
                case 14: return -1.0e308;
                case 15: return 5.0e-324;
                case 16: return std::numeric_limits<int>::min();
                case 17: return std::numeric_limits<int>::max();
                case 18: return (juce::int64) std::numeric_limits<juce::int64>::max();
                case 19: return (juce::int64) std::numeric_limits<juce::int64>::min();
                case 20: return true;
                case 21: return forXml ? juce::var ("[1, \"two\", 3.0]") : juce::var (juce::Array<juce::var> { 1, "two", 3.0 });
                case 22: return juce::var (juce::MemoryBlock ("\x01\x02\x03", 3));
                case 23: return juce::var();
                case 24: return -1;
                case 25: return 99;
                case 26: return uniform (-1.0e6, 1.0e6);
                default: return uniform (-2.0, 2.0);
            }
        }

        // Damages the structure but leaves the encoding intact, so the blob gets through the
        // parser and the odd values reach the code that applies them.
        juce::ValueTree mutateTree (bool forXml)
        {
            // A deep copy: editing base itself would carry each round's damage into the later
            // ones.
            auto tree = base.createCopy();
            std::vector<juce::ValueTree> nodes;
            // The list is made once, before the edits, and holds at least the root. Its handles
            // share data with the tree, so setting a property through them changes the tree. A
            // node removed by one edit stays in the list, so a later edit may land on a detached
            // branch and leave the result unchanged.
            collect (tree, nodes);

            // The test decrements first, so the body runs exactly as often as the starting value
            // says: one to four times.
            for (int edits = 1 + below (4); --edits >= 0;)
            {
                auto node = nodes[(size_t) below ((int) nodes.size())];

                switch (below (9))
                {
                    case 0:
                    case 1:
                    case 2:
                        node.setProperty (propertyName (node), hostileValue (forXml), nullptr);
                        break;
                    case 3:
                        if (node.getNumProperties() > 0)
                            node.removeProperty (node.getPropertyName (below (node.getNumProperties())), nullptr);
                        break;
                    case 4:
                        if (node.getNumChildren() > 0)
                            node.removeChild (below (node.getNumChildren()), nullptr);
                        break;
                    case 5:
                        // A copy is appended because a tree can have only one parent. The node
                        // then holds two children of the same type, one of which a lookup by name
                        // will not find.
                        if (node.getNumChildren() > 0)
                            node.appendChild (node.getChild (below (node.getNumChildren())).createCopy(), nullptr);
                        break;
                    case 6:
                        node.getOrCreateChildWithName ("Automator", nullptr)
                            .setProperty (chance (50) ? "enabled" : "baseValue", chance (50) ? juce::var (true) : hostileValue (forXml), nullptr);
                        break;
                    case 7:
                        // Goes to the root, whichever node was drawn.
                        tree.getOrCreateChildWithName (chance (50) ? "session" : "asset", nullptr)
                            .setProperty (chance (50) ? "id" : "product_version", hostileValue (forXml), nullptr);
                        break;
                    default:
                        // Ranges read in reverse, or outside the full range.
                        node.setProperty ("UnQ_Prop_CurrentRange_min", uniform (-1.0e4, 1.0e4), nullptr)
                            .setProperty ("UnQ_Prop_CurrentRange_max", uniform (-1.0e4, 1.0e4), nullptr);
                        break;
                }
            }

            return tree;
        }

        // Takes its argument by value, so the valid and the remembered blobs passed in stay as
        // they are.
        Bytes mutateBytes (Bytes bytes)
        {
            // Four times in five a blob gets one to three edits and stays close to its source;
            // otherwise it gets up to 40.
            for (int edits = 1 + below (chance (80) ? 3 : 40); --edits >= 0;)
            {
                // Read anew for each edit, since the one before may have changed the length. Once
                // a blob is empty, only the insertion below has any effect.
                const auto size = (int) bytes.size();

                switch (below (6))
                {
                    case 0:
                        // Cuts at 0 to size - 1 bytes, so at least one byte is lost and the blob
                        // may end up empty.
                        if (size > 0)
                            bytes.resize ((size_t) below (size));
                        break;
                    case 1:
                    case 2:
                        // Flips a single bit, for instance the sign bit of a count or one bit of a
                        // character.
                        if (size > 0)
                            bytes[(size_t) below (size)] ^= (juce::uint8) (1 << below (8));
                        break;
                    case 3:
                    {
                        // size + 1 positions, so bytes may also go in after the last one, or into
                        // an empty blob.
                        const auto at = below (size + 1);
                        Bytes inserted ((size_t) (1 + below (16)));

                        for (auto& b : inserted)
                            b = (juce::uint8) below (256);

                        bytes.insert (bytes.begin() + at, inserted.begin(), inserted.end());
                        break;
                    }
                    case 4:
                        if (size > 0)
                        {
                            const auto at = below (size);
                            // Clamped so that the range ends inside the blob: with 10 bytes and a
                            // start at 7, at most 3 are erased.
                            const auto count = std::min (size - at, 1 + below (16));
                            bytes.erase (bytes.begin() + at, bytes.begin() + at + count);
                        }
                        break;
                    default:
                        // Half the time the byte becomes 0xff, which in the place of a compressed
                        // int's count byte means negative and 127 bytes long.
                        if (size > 0)
                            bytes[(size_t) below (size)] = (juce::uint8) (chance (50) ? 0xff : below (256));
                        break;
                }
            }

            return bytes;
        }

    private:
        // Lists the tree itself first and then its descendants, depth first. The recursion is as
        // deep as the tree, which here is a copy of the valid state and not one of the deep
        // chains.
        static void collect (juce::ValueTree tree, std::vector<juce::ValueTree>& nodes)
        {
            nodes.push_back (tree);

            for (auto child : tree)
                collect (child, nodes);
        }

        juce::Identifier propertyName (const juce::ValueTree& node)
        {
            // "value" is listed three times to make it likelier, 3 in 17. Some names belong to
            // parameters and others to the state itself, and they are put on any node, so
            // properties also turn up where they do not belong.
            static const char* const names[] = { "value", "value", "value", "UnQ_Prop_CurrentRange_min",
                                                 "UnQ_Prop_CurrentRange_max", "Beat_Prop_CurrentRange_min",
                                                 "Pitch_Prop_CurrentRange_max", "units", "QIndex", "pitch_QIndex",
                                                 "compressorMode", "midCompBy", "sideCompBy", "useMidSideMode",
                                                 "product_version", "name", "inverted" };

            // Often picks a property that the node already has, so that a real value is replaced
            // and not just an extra one added.
            if (node.getNumProperties() > 0 && chance (40))
                return node.getPropertyName (below (node.getNumProperties()));

            return names[below ((int) std::size (names))];
        }

        // Adds byte damage to three in ten of the edited trees, so that wrong values and broken
        // encoding also occur together.
        Bytes maybeDamage (Bytes bytes)
        {
            return chance (30) ? mutateBytes (std::move (bytes)) : bytes;
        }

        Bytes randomBytes()
        {
            Bytes bytes ((size_t) below (300));

            for (auto& b : bytes)
                b = (juce::uint8) below (256);

            // Gives some of the noise the older form's magic bytes, so that what follows stands
            // where a length and text are expected. The size test keeps the copy within the
            // buffer.
            if (bytes.size() >= 4 && chance (30))
                std::memcpy (bytes.data(), "VC2!", 4);

            return bytes;
        }

        /** The older form's length field: zero, its top bit set, or longer or shorter than the text. */
        Bytes withXmlLength (Bytes bytes)
        {
            // Shorter than the magic bytes and length field together: there is nothing to
            // overwrite, and the subtraction below would wrap round.
            if (bytes.size() < 8)
                return bytes;

            // All that follows the 8-byte header, closing zero included. For a blob of 108 bytes
            // this is 100, and the lengths tried near it are 99, 101 and 200.
            const auto textSize = (juce::uint32) bytes.size() - 8;
            const juce::uint32 lengths[] = { 0, 1, textSize - 1, textSize + 1, textSize * 2, 0x7fffffff,
                                             0x80000000, 0xffffffff, (juce::uint32) below (1 << 20) };
            const auto length = lengths[below ((int) std::size (lengths))];

            // Only bytes 4 to 7 change; the magic bytes and the text stay, so the length is the
            // one thing that is wrong.
            for (int i = 0; i < 4; ++i)
                bytes[(size_t) (4 + i)] = (juce::uint8) (length >> (8 * i));

            return bytes;
        }

        /** A count or a size that promises far more than the blob holds, at the root or in place of
            one of the valid blob's own bytes. */
        Bytes withOversizedCount()
        {
            // The first three are the bit patterns of the largest int, the smallest int and -1;
            // the last two are ordinary positive numbers that still exceed what these blobs hold.
            const juce::uint32 magnitudes[] = { 0x7fffffff, 0x80000000, 0xffffffff, 0x10000, 1000000 };
            const auto magnitude = magnitudes[below ((int) std::size (magnitudes))];
            // Usually the four bytes that a 32-bit number needs, otherwise 5 to 124, more than an
            // int can take. The larger widths matter only in the overwriting branch below; the
            // short blob limits them to 4.
            const auto numBytes = chance (80) ? 4 : 5 + below (120);

            if (chance (40))
            {
                Bytes bytes;
                appendString (bytes, "Compressor");

                // Decides what the huge number stands for: on its own it is the root's property
                // count; after a count of one and a name it is the size of that property's value.
                if (chance (50))
                {
                    appendCompressedInt (bytes, 1, 1);
                    appendString (bytes, "compressorMode");
                }

                appendCompressedInt (bytes, magnitude, std::min (numBytes, 4), chance (20));
                // Adds 0 to 63 filler bytes, so that reading can start but runs out long before
                // the promised amount.
                bytes.resize (bytes.size() + (size_t) below (64), 0x01);
                return bytes;
            }

            auto bytes = baseBinary;
            const auto at = below ((int) bytes.size());
            Bytes field;
            appendCompressedInt (field, magnitude, std::min (numBytes, 4), chance (20));

            // Claims more bytes than the four that were written, so a reader that trusts the count
            // would swallow the valid data behind them. This also replaces the sign bit set above.
            if (numBytes > 4)
                field[0] = (juce::uint8) numBytes;

            // Overwrites in place and keeps the blob's length. Near the end the field is cut off:
            // at position 98 of 100 only its first two bytes fit.
            for (size_t i = 0; i < field.size() && at + (int) i < (int) bytes.size(); ++i)
                bytes[(size_t) at + i] = field[i];

            return bytes;
        }

        // Joins the start of one blob to the end of another. The two may be of different forms,
        // such as an XML header followed by binary tree data. Both cuts may fall at either end, so
        // a part can be empty or whole.
        Bytes splice()
        {
            const auto& a = chance (50) ? baseBinary : baseXml;
            const auto& b = recent.empty() ? baseBinary : recent[(size_t) below ((int) recent.size())];
            Bytes bytes (a.begin(), a.begin() + below ((int) a.size() + 1));
            bytes.insert (bytes.end(), b.begin() + below ((int) b.size() + 1), b.end());
            return bytes;
        }

        Bytes deepNesting()
        {
            // Shallow chains, three depths around 128, and two far deeper ones that would show up
            // recursion without a limit.
            const int depths[] = { 64, 127, 128, 129, 1000, 20000 };
            const auto depth = depths[below ((int) std::size (depths))];

            switch (below (3))
            {
                case 0:  return deepBinaryTree (depth);
                case 1:  return deepXml (depth, true);
                default: return deepXml (depth, false);
            }
        }

        std::mt19937 rng;
        juce::ValueTree base;
        Bytes baseBinary, baseXml;
        // Filled by remember, at most 64 entries; the default case of next and splice draw from
        // it.
        std::vector<Bytes> recent;
    };

    //==============================================================================
    class CompressorStateFuzzTest : public tw::test::CompressorTest
    {
    protected:
        static constexpr int maxLatency = 480;   // the longest lookahead, 10 ms, at 48 kHz

        // The first wait lets work begun by construction and preparation end, so that a later wait
        // concerns only the restore under test.
        void SetUp() override
        {
            CompressorTest::SetUp();
            prepare (p);
            ASSERT_TRUE (waitForPasses());
        }

        /** Hands the blob over the way a host does and lets the pass it starts run. */
        bool restore (const Bytes& blob)
        {
            p.setStateInformation (blob.data(), (int) blob.size());
            return waitForPasses();
        }

        /** The restore's change message is posted before the first marker: once that has run,
            any pass it started has begun, and isBusy covers it to its end. The parameters report
            their new values to the host (and so to the detector's caches) through flags raised
            during the pass, which the message thread has handled once the polled updates are
            delivered. */
        bool waitForPasses (bool andHostReports = true)
        {
            // The order matters: isBusy may still be false before the posted message has started
            // the pass, so asking it first could report an end too early. Without andHostReports
            // the parameters are up to date, but the caches fed by host reports may lag behind.
            return tw::test::pumpUntilPostedMessagesDelivered (10000)
                    && tw::test::pumpUntil ([&] { return ! p.isBusy(); }, 10000, 0)
                    && (! andHostReports || tw::test::pumpUntilPolledUpdatesDelivered());
        }


        /** Every parameter holds a finite value inside its range. */
        void expectValuesInRange()
        {
            // An ASSERT leaves only this helper, not the test that called it, so a caller that
            // must stop has to check for failures itself.
            for (int i = 0; i < p.getNumParams(); ++i)
            {
                auto* param = p.getParam (i);
                const auto value = param->getUnnormalisedValue();
                const auto& full = param->getFullRange();
                // Allows for float rounding in proportion to the range, but never less than
                // 0.0001: a range 1000 wide tolerates 0.1.
                const auto tolerance = 1.0e-4f * std::max (1.0f, std::abs (full.end - full.start));

                ASSERT_TRUE (std::isfinite (value)) << param->paramID;
                ASSERT_GE (value, full.start - tolerance) << param->paramID;
                ASSERT_LE (value, full.end + tolerance) << param->paramID;
            }
        }

        /** Blocks of stereo noise, the sidechain fed too: finite output, a possible latency. */
        void expectWorkingAudio()
        {
            // processBlock works in place, so the buffer needs room for whichever side has more
            // channels.
            const auto numChannels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
            // The fixed seed feeds the same noise on each call, so a difference between calls
            // comes from the processor's state.
            juce::Random random (1234);
            juce::MidiBuffer midi;

            // Blocks of 1 and 37 samples between full ones also exercise uneven block lengths.
            // Nothing is reset between blocks, so bad values left in the processor's history can
            // still show up in later ones.
            for (const auto length : { 512, 1, 37, 512, 512 })
            {
                juce::AudioBuffer<float> buffer (numChannels, length);

                for (int ch = 0; ch < numChannels; ++ch)
                    for (int i = 0; i < length; ++i)
                        buffer.setSample (ch, i, random.nextFloat() - 0.5f);

                p.processBlock (buffer, midi);

                for (int ch = 0; ch < p.getTotalNumOutputChannels(); ++ch)
                    for (int i = 0; i < length; ++i)
                        ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "channel " << ch << ", sample " << i;
            }

            EXPECT_GE (p.getLatencySamples(), 0);
            EXPECT_LE (p.getLatencySamples(), maxLatency);
            EXPECT_GE (p.windowLength.load(), 1.0f);
        }

        /** A valid state still restores in full: a parameter and the extra state. */
        void expectValidStateRestores (BlobMutator& mutator, const juce::ValueTree& validState, bool asXml)
        {
            auto tree = validState.createCopy();
            // These draws come from the mutator's own generator, so this check takes part in the
            // sequence that a seed reproduces. Skipping it would change the blobs after it.
            const auto threshold = (float) mutator.uniform (-48.0, 0.0);
            const auto mode = mutator.below (4);
            tree.getChildWithName (p.getParam (CompressorProcessor::thresholdIndex)->getStateId())
                .setProperty ("value", threshold, nullptr);
            tree.setProperty ("compressorMode", mode, nullptr);

            // Uses the full wait, because thresholdDb below is a cache that follows the parameter
            // only after the host reports.
            ASSERT_TRUE (restore (asXml ? xmlBlob (tree) : binaryBlob (tree))) << "the pass never ended";
            EXPECT_NEAR (p.getParam (CompressorProcessor::thresholdIndex)->getUnnormalisedValue(), threshold, 1.0e-3f);
            EXPECT_NEAR (p.thresholdDb.load(), threshold, 1.0e-3f);
            EXPECT_EQ (p.compressorMode.load(), mode);
        }

        /** The compressor's own state with settings away from the defaults. */
        juce::ValueTree makeValidState()
        {
            // Values away from the defaults make a lost setting visible: the tests look for the
            // Window of 64 again after a restore.
            set (p, CompressorProcessor::windowIndex, 64.0f);
            set (p, CompressorProcessor::attackIndex, 20.0f);
            set (p, CompressorProcessor::lookaheadIndex, 2.0f);
            p.setCompressorMode (2);
            return p.getState (true);
        }

        // One processor serves the whole test, so each blob meets whatever state the ones before
        // it left behind.
        CompressorProcessor p;
    };
}

//==============================================================================
TEST_F (CompressorStateFuzzTest, ImpossibleValuesInAWellFormedStateAreClampedOrIgnored)
{
    const auto valid = makeValidState();

    struct Case
    {
        const char* name;
        // A parameter index selects that parameter's child tree; -1 selects the root.
        int param;                  // -1: properties of the state itself
        std::vector<std::pair<const char*, juce::var>> properties;
        // What must hold for this case beyond the general checks. It is empty where finite output
        // and values in range are all that is asked.
        std::function<void (CompressorProcessor&)> check;
    };

    const auto paramValue = [] (CompressorProcessor& c, int index) { return c.getParam (index)->getUnnormalisedValue(); };

    // Values outside a range end at its nearer limit: a lookahead of 8.64e7 ms becomes 10 ms, or
    // 480 samples at 48 kHz, and an attack of -5 becomes 0.01. The exception is the ratio of
    // 1.0e300, which is expected to end at 1. A fractional choice of 2.5 becomes 2.
    const Case cases[] =
    {
        { "Window 0", CompressorProcessor::windowIndex, { { "value", 0.0 } },
          [&] (auto& c) { EXPECT_EQ (paramValue (c, CompressorProcessor::windowIndex), 1.0f); EXPECT_EQ (c.windowLength.load(), 1.0f); } },
        { "negative attack", CompressorProcessor::attackIndex, { { "value", -5.0 } },
          [&] (auto& c) { EXPECT_NEAR (paramValue (c, CompressorProcessor::attackIndex), 0.01f, 1.0e-6f); } },
        { "lookahead of a day", CompressorProcessor::lookaheadIndex, { { "value", 8.64e7 } },
          [&] (auto& c) { EXPECT_EQ (paramValue (c, CompressorProcessor::lookaheadIndex), 10.0f); EXPECT_EQ (c.getLatencySamples(), maxLatency); } },
        { "negative lookahead", CompressorProcessor::lookaheadIndex, { { "value", -3.0 } },
          [&] (auto& c) { EXPECT_EQ (paramValue (c, CompressorProcessor::lookaheadIndex), 0.0f); EXPECT_EQ (c.getLatencySamples(), 0); } },
        { "Window as text nan", CompressorProcessor::windowIndex, { { "value", "nan" } },
          [&] (auto& c) { EXPECT_TRUE (std::isfinite (paramValue (c, CompressorProcessor::windowIndex))); } },
        { "ratio beyond any range", CompressorProcessor::ratioIndex, { { "value", 1.0e300 } },
          [&] (auto& c) { EXPECT_EQ (paramValue (c, CompressorProcessor::ratioIndex), 1.0f); } },
        { "mid side mode fractional", CompressorProcessor::midSideModeIndex, { { "value", 2.5 } },
          [&] (auto& c) { EXPECT_EQ (paramValue (c, CompressorProcessor::midSideModeIndex), 2.0f); } },
        { "release range reversed", CompressorProcessor::releaseIndex, { { "UnQ_Prop_CurrentRange_min", 4000.0 }, { "UnQ_Prop_CurrentRange_max", 3.0 } },
          [&] (auto& c) { EXPECT_NEAR (paramValue (c, CompressorProcessor::releaseIndex), 10.0f, 1.0e-3f); } },
        { "compressor mode 99", -1, { { "compressorMode", 99 } }, [] (auto&) {} },
        { "compressor mode -1", -1, { { "compressorMode", -1 } }, [] (auto&) {} },
        { "mid and side channels out of range", -1, { { "midCompBy", 7 }, { "sideCompBy", -4 } }, [] (auto&) {} },
        { "side channel huge", -1, { { "sideCompBy", 1.0e300 } }, [] (auto& c) { EXPECT_EQ (c.sideCompBy.load(), 0); } },
    };

    for (const auto asXml : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (asXml ? " (older XML form)" : " (binary)"));

            // Each case starts from a fresh copy, so its damage does not add to that of the case
            // before.
            auto tree = valid.createCopy();
            auto target = c.param >= 0 ? tree.getChildWithName (p.getParam (c.param)->getStateId()) : tree;
            ASSERT_TRUE (target.isValid());

            for (const auto& [property, value] : c.properties)
                target.setProperty (property, value, nullptr);

            ASSERT_TRUE (restore (asXml ? xmlBlob (tree) : binaryBlob (tree)));
            expectValuesInRange();
            expectWorkingAudio();
            c.check (p);

            // The state's other values are kept.
            EXPECT_NEAR (paramValue (p, CompressorProcessor::thresholdIndex), -15.0f, 1.0e-3f);

            // The Window cases replace this value themselves, so 64 can be expected only from the
            // others.
            if (c.param != CompressorProcessor::windowIndex)
                EXPECT_EQ (paramValue (p, CompressorProcessor::windowIndex), 64.0f);
        }
    }
}

TEST_F (CompressorStateFuzzTest, ThousandsOfRandomAndMutatedBlobsLeaveAWorkingProcessor)
{
    constexpr int iterations = 4000;
    // Audio and a valid restore are checked in iterations 249, 499 and so on up to 3999, 16 times
    // in all; the other iterations check only the parameters.
    constexpr int checkEvery = 250;

    const auto seed = fuzzSeed();
    const auto valid = makeValidState();
    BlobMutator mutator (seed, valid);
    Bytes blob;

    // Captures blob by reference, so the text shows the blob of the current iteration. The second
    // blob of a burst is not printed, but the seed brings it back.
    const auto where = [&] (int iteration)
    {
        return "seed " + juce::String::toHexString ((juce::int64) seed) + ", iteration " + juce::String (iteration)
             + " (rerun with TW_FUZZ_SEED=0x" + juce::String::toHexString ((juce::int64) seed) + ")\nlast blob: " + toHex (blob);
    };

    for (int i = 0; i < iterations; ++i)
    {
        blob = mutator.next();

        // A host may hand over several states before the first is applied, and may save
        // while one is pending: the save must be a readable state again.
        const auto burst = mutator.chance (5);
        p.setStateInformation (blob.data(), (int) blob.size());

        if (burst)
        {
            // Sent without pumping messages in between, so it arrives before the message thread
            // has dealt with the first one.
            const auto second = mutator.next();
            p.setStateInformation (second.data(), (int) second.size());
        }

        if (mutator.chance (10))
        {
            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            ASSERT_TRUE (parseValueTree (saved.getData(), saved.getSize()).isValid()) << where (i);
            // A save made while a restore is pending joins the pool, so later mutations also start
            // from states the processor wrote itself.
            mutator.remember (toBytes (saved));
        }

        // The parameters' values are there once the pass has ended; the caches that the audio
        // path reads follow with their host reports, which only the audio checks need.
        const auto checkAudio = i % checkEvery == checkEvery - 1;
        ASSERT_TRUE (waitForPasses (checkAudio)) << "the pass never ended; " << where (i);

        if (mutator.chance (20))
            mutator.remember (blob);

        {
            // Names the seed and blob in failures raised inside the helpers, which know nothing of
            // either.
            SCOPED_TRACE (where (i));
            expectValuesInRange();

            if (checkAudio)
            {
                expectWorkingAudio();
                // The form alternates from check to check: iteration 249 gives 249 / 250 = 0 and
                // binary, iteration 499 gives 1 and XML.
                expectValidStateRestores (mutator, valid, (i / checkEvery) % 2 == 1);
            }
        }

        // EXPECT failures and ASSERTs inside the helpers do not end this loop. Stopping here ties
        // the report to the first bad iteration, before its blob is overwritten.
        if (HasFatalFailure() || HasFailure())
            FAIL() << where (i);
    }

    // After the whole run the processor must still play and take a valid state in both forms. The
    // index printed is one past the last, and the blob shown is still the last one sent.
    SCOPED_TRACE (where (iterations));
    expectWorkingAudio();
    expectValidStateRestores (mutator, valid, false);
    expectValidStateRestores (mutator, valid, true);
}
