/*
 * Hosts an installed LV2 plug-in, chosen by its URI, through lilv. Implementation gives the ports
 * memory of their own and connects it once; from then on the host and the plug-in talk by reading
 * and writing that memory around each run. Creation has a fixed order: sort the ports, build the
 * options and features, instantiate, connect, activate. The port storage must not be resized
 * afterwards, because the plug-in keeps the addresses. Settings and automation write control
 * values directly, settle() runs silence so that the plug-in takes them up, and the latency is
 * read from a port the plug-in fills.
 */
#include "Lv2PeerPlugin.h"
#include "CountedCall.h"
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tw::peers
{
    namespace
    {
        /** A node that frees itself; lilv hands most nodes to the caller. */
        struct Node
        {
            explicit Node (LilvNode* n = nullptr) : node (n) {}
            Node (const Node&) = delete;
            Node& operator= (const Node&) = delete;
            // The source is left with null, so the node is freed once, by its new owner.
            Node (Node&& other) noexcept : node (std::exchange (other.node, nullptr)) {}
            ~Node()   { lilv_node_free (node); }

            // A missing node, such as the author of a plug-in that names none, gives an empty
            // string. The text is copied, so calling this on a temporary Node is fine.
            juce::String text() const   { return node != nullptr ? juce::String::fromUTF8 (lilv_node_as_string (node)) : juce::String(); }

            LilvNode* node;
        };

        /** lilv's world of installed plug-ins, loaded once and shared by every instance. */
        class World
        {
        public:
            // The static pointer is weak: the world lives as long as some instance holds it, and a
            // call after the last one has gone loads it afresh. The lock is held during loading,
            // so two threads asking at once get the same world.
            static std::shared_ptr<World> get()
            {
                static std::mutex lock;
                static std::weak_ptr<World> shared;

                const std::scoped_lock scoped (lock);
                auto world = shared.lock();

                if (world == nullptr)
                    shared = world = std::make_shared<World>();

                return world;
            }

            World()
            {
                lilv_world_load_all (world);
            }

            Node uri (const char* text) const   { return Node (lilv_new_uri (world, text)); }

        private:
            // Freed after the nodes below, which belong to it.
            struct Owner
            {
                ~Owner()   { lilv_world_free (world); }
                LilvWorld* const world = lilv_world_new();
            } owner;

        public:
            // Declared after the owner, whose pointer it copies, and before the nodes, whose
            // initialisers call uri() and so need it. Changing this order would create the nodes
            // from an unset pointer.
            LilvWorld* const world = owner.world;
            const Node audioPort = uri (LV2_CORE__AudioPort), controlPort = uri (LV2_CORE__ControlPort),
                       inputPort = uri (LV2_CORE__InputPort), outputPort = uri (LV2_CORE__OutputPort),
                       atomPort = uri (LV2_ATOM__AtomPort), latency = uri (LV2_CORE__latency),
                       reportsLatency = uri (LV2_CORE__reportsLatency), connectionOptional = uri (LV2_CORE__connectionOptional);

            JUCE_DECLARE_NON_COPYABLE (World)
        };

        /** URIDs for the plug-in and the host, from a table the plug-in reads on any thread. */
        class UridMap
        {
        public:
            // The C interfaces carry a plain function and a handle, so lambdas without captures
            // get back to this object through the handle. The object must therefore stay at its
            // address while a plug-in holds either interface.
            UridMap()
            {
                map.handle = this;
                map.map = [] (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridMap*> (handle)->lookUp (uri); };
                unmap.handle = this;
                unmap.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid) { return static_cast<UridMap*> (handle)->name (urid); };
            }

            LV2_URID lookUp (const char* uri)
            {
                const std::scoped_lock scoped (lock);
                // Numbering starts at 1, because 0 is not a valid URID. The first URI arrives with
                // an empty map and gets 0 + 1 = 1, the second gets 2. For a known URI emplace()
                // inserts nothing and yields the existing entry, so its number never changes.
                const auto [position, added] = ids.emplace (uri, (LV2_URID) ids.size() + 1);

                if (added)
                    names.push_back (&position->first);

                return position->second;
            }

            const char* name (LV2_URID urid)
            {
                const std::scoped_lock scoped (lock);
                // URID 1 is names[0]. Zero and numbers not handed out yet give null. The returned
                // text stays valid after the lock is released, since entries are not removed while
                // the map lives.
                return urid >= 1 && urid <= names.size() ? names[urid - 1]->c_str() : nullptr;
            }

            LV2_URID_Map map;
            LV2_URID_Unmap unmap;

        private:
            std::mutex lock;
            std::map<std::string, LV2_URID> ids;
            std::vector<const std::string*> names;
        };

        struct ScalePoint
        {
            juce::String label;
            float value;
        };

        // Describes one input control. Its current value is not here but in controlValues, under
        // the port's index.
        struct ControlPort
        {
            uint32_t index = 0;
            juce::String name;
            float minimum = 0.0f, maximum = 1.0f;
            std::vector<ScalePoint> scalePoints;
        };

        // The room for each atom port's events, header included. run() derives the capacity it
        // announces from this same constant.
        constexpr size_t atomBufferBytes = 8192;
        constexpr int noPort = -1;
    }

    //==============================================================================
    struct Lv2PeerPlugin::Implementation
    {
        // This body runs before the members are destroyed, so the buffers, options and URID map
        // the plug-in points to still exist while it shuts down. If create() failed before
        // instantiating, there is nothing to undo.
        ~Implementation()
        {
            if (instance != nullptr)
            {
                if (active)
                    lilv_instance_deactivate (instance);

                lilv_instance_free (instance);
            }
        }

        juce::Result create (const juce::String& uri, double sampleRate, int blockSize)
        {
            const auto pluginUri = world->uri (uri.toRawUTF8());
            // The plug-in description belongs to the world and is not freed here. The URI node is
            // needed just for the search.
            plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world->world), pluginUri.node);

            if (plugin == nullptr)
                return juce::Result::fail ("no LV2 plug-in " + uri + " is installed (lilv searches LV2_PATH, else ~/.lv2, "
                                           "/usr/local/lib/lv2 and /usr/lib/lv2)");

            // Read before the ports are sorted, because describePorts() puts the name in its error
            // messages.
            name = Node (lilv_plugin_get_name (plugin)).text();
            author = Node (lilv_plugin_get_author_name (plugin)).text();

            if (auto result = describePorts (blockSize); result.failed())
                return result;

            // The options below hold the addresses of these members, so they must have their
            // values before the plug-in is instantiated and reads them.
            maxBlock = blockSize;
            rate = (float) sampleRate;

            const auto intType = urids.lookUp (LV2_ATOM__Int), floatType = urids.lookUp (LV2_ATOM__Float);
            // Tells the plug-in that blocks run from 1 sample up to the block size, and at what
            // rate. The entry with key 0 ends the array, which carries no count.
            options = { { LV2_OPTIONS_INSTANCE, 0, urids.lookUp (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock },
                        { LV2_OPTIONS_INSTANCE, 0, urids.lookUp (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock },
                        { LV2_OPTIONS_INSTANCE, 0, urids.lookUp (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &maxBlock },
                        { LV2_OPTIONS_INSTANCE, 0, urids.lookUp (LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &rate },
                        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };

            // Taken after the options are complete, since assigning them again could move the
            // array that options.data() points to.
            features = { { LV2_URID__map, &urids.map },
                         { LV2_URID__unmap, &urids.unmap },
                         { LV2_OPTIONS__options, options.data() },
                         { LV2_BUF_SIZE__boundedBlockLength, nullptr } };

            // lilv wants an array of pointers ending in null. They point into the features vector,
            // which must not grow after this.
            for (auto& feature : features)
                featureList.push_back (&feature);

            featureList.push_back (nullptr);

            instance = lilv_plugin_instantiate (plugin, sampleRate, featureList.data());

            if (instance == nullptr)
                return juce::Result::fail ("\"" + name + "\" (" + uri + ") did not instantiate: it may need a host feature "
                                           "this host lacks (it offers URID map and unmap, options and bounded block lengths)");

            // The plug-in gets the addresses of its port memory before it is activated and so
            // before its first run.
            connectPorts();
            activate();
            return juce::Result::ok();
        }

        /** Sorts the ports: the first two audio inputs and outputs are the stereo buses, every
            other port gets storage of its own (silent audio, a control at its default, an empty
            atom sequence). */
        juce::Result describePorts (int blockSize)
        {
            const auto numPorts = lilv_plugin_get_num_ports (plugin);
            // The three arrays have one slot per port, so a port's index works in each of them.
            // Slots of the wrong kind stay empty, which is how connectPorts() tells audio and atom
            // ports apart from controls.
            controlValues.assign (numPorts, 0.0f);
            audioBuffers.resize (numPorts);
            atomBuffers.resize (numPorts);

            std::vector<float> minimums (numPorts), maximums (numPorts), defaults (numPorts);
            lilv_plugin_get_port_ranges_float (plugin, minimums.data(), maximums.data(), defaults.data());

            for (uint32_t index = 0; index < numPorts; ++index)
            {
                const auto* port = lilv_plugin_get_port_by_index (plugin, index);
                const auto isInput = lilv_port_is_a (plugin, port, world->inputPort.node);

                if (lilv_port_is_a (plugin, port, world->audioPort.node))
                {
                    audioBuffers[index].assign ((size_t) blockSize, 0.0f);
                    (isInput ? audioInputs : audioOutputs).push_back (index);
                }
                else if (lilv_port_is_a (plugin, port, world->controlPort.node))
                {
                    // lilv gives NaN for a range the plug-in does not declare. The starting value
                    // is the default, else the minimum, else 0: with no default and a minimum of
                    // 0.5 the port starts at 0.5.
                    const auto fallback = std::isnan (minimums[index]) ? 0.0f : minimums[index];
                    controlValues[index] = std::isnan (defaults[index]) ? fallback : defaults[index];

                    // Output controls, such as meters, have a value slot too but are left out of
                    // this list, so they can be neither set nor listed as parameters.
                    if (isInput)
                        controls.push_back (describeControl (port, index, minimums[index], maximums[index]));
                }
                else if (lilv_port_is_a (plugin, port, world->atomPort.node))
                {
                    // Stored as 64-bit words so that the sequence is aligned to 8 bytes, as atoms
                    // require: 8192 / 8 = 1024 words.
                    atomBuffers[index].assign (atomBufferBytes / sizeof (uint64_t), 0);
                    (isInput ? atomInputs : atomOutputs).push_back (index);
                }
                else if (! lilv_port_has_property (plugin, port, world->connectionOptional.node))
                {
                    return juce::Result::fail ("\"" + name + "\" has a port of a kind this host does not connect: "
                                               + Node (lilv_port_get_name (plugin, port)).text());
                }
            }

            // Mono plug-ins are refused here, so run() can use the first two entries of each list
            // without checking.
            if (audioInputs.size() < 2 || audioOutputs.size() < 2)
                return juce::Result::fail ("\"" + name + "\" has no stereo input and output");

            // Declared either way: a port designated as the latency, or one that reports it.
            if (const auto* port = lilv_plugin_get_port_by_designation (plugin, world->outputPort.node, world->latency.node))
                latencyPort = (int) lilv_port_get_index (plugin, port);

            // Runs only if no port was found by designation, and stops at the first output that
            // reports latency.
            for (uint32_t index = 0; index < numPorts && latencyPort == noPort; ++index)
            {
                const auto* port = lilv_plugin_get_port_by_index (plugin, index);

                if (lilv_port_is_a (plugin, port, world->outputPort.node) && lilv_port_has_property (plugin, port, world->reportsLatency.node))
                    latencyPort = (int) index;
            }

            return juce::Result::ok();
        }

        ControlPort describeControl (const LilvPort* port, uint32_t index, float minimum, float maximum)
        {
            ControlPort control;
            control.index = index;
            control.name = Node (lilv_port_get_name (plugin, port)).text();
            // An undeclared limit becomes 0 or 1. set() clamps to this range and automation scales
            // its step by it, and neither would work with NaN.
            control.minimum = std::isnan (minimum) ? 0.0f : minimum;
            control.maximum = std::isnan (maximum) ? 1.0f : maximum;

            if (auto* points = lilv_port_get_scale_points (plugin, port))
            {
                LILV_FOREACH (scale_points, i, points)
                {
                    const auto* point = lilv_scale_points_get (points, i);
                    // The label and value nodes belong to the scale point, so they are read
                    // directly and not wrapped in a Node, which would free them.
                    control.scalePoints.push_back ({ juce::String::fromUTF8 (lilv_node_as_string (lilv_scale_point_get_label (point))),
                                                     lilv_node_as_float (lilv_scale_point_get_value (point)) });
                }

                lilv_scale_points_free (points);
            }

            return control;
        }

        void connectPorts()
        {
            for (uint32_t index = 0; index < controlValues.size(); ++index)
            {
                // A filled buffer marks an audio or atom port. A control port has neither and is
                // connected to its single float.
                if (! audioBuffers[index].empty())
                    lilv_instance_connect_port (instance, index, audioBuffers[index].data());
                else if (! atomBuffers[index].empty())
                    lilv_instance_connect_port (instance, index, atomBuffers[index].data());
                else
                    lilv_instance_connect_port (instance, index, &controlValues[index]);
            }

            const auto sequenceType = urids.lookUp (LV2_ATOM__Sequence);

            for (auto index : atomInputs)
            {
                auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atomBuffers[index].data());
                sequence->atom.type = sequenceType;
                // A sequence with no events still counts its body header in the size. The rest of
                // the buffer was zeroed when it was assigned, and since the host adds no events
                // this is set once.
                sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
            }

            // Looked up here so that run() does not have to take the map's lock in every block.
            chunkType = urids.lookUp (LV2_ATOM__Chunk);
        }

        void activate()
        {
            lilv_instance_activate (instance);
            active = true;
        }

        void deactivate()
        {
            lilv_instance_deactivate (instance);
            // Keeps the destructor from deactivating the plug-in a second time.
            active = false;
        }

        // The result points into the controls list, which is complete once create() has run. Equal
        // names are told apart by occurrence in port order, counted afresh for each alternative:
        // occurrence 2 of "Gain" is the second port with that name.
        const ControlPort* findControl (const Setting& setting) const
        {
            const ControlPort* found = nullptr;

            setting.forEachAlternative ([&] (const juce::String& wanted, int occurrence)
            {
                auto seen = 0;

                for (const auto& control : controls)
                    if (found == nullptr && control.name.equalsIgnoreCase (wanted) && ++seen == occurrence)
                        found = &control;

                return found != nullptr;
            });

            return found;
        }

        /** A port's value as a host shows it: its scale point's label, else the number. */
        juce::String shownValue (const ControlPort& control) const
        {
            const auto value = controlValues[control.index];

            for (const auto& point : control.scalePoints)
                if (point.value == value)
                    return point.label;

            return juce::String (value);
        }

        void run (juce::AudioBuffer<float>& stereo)
        {
            const auto numSamples = stereo.getNumSamples();

            // Copies into the memory connected at creation, which has room for blockSize samples,
            // so callers must not pass more. Audio inputs after the second are not written and
            // stay silent.
            for (int channel = 0; channel < 2; ++channel)
                std::memcpy (audioBuffers[audioInputs[(size_t) channel]].data(), stereo.getReadPointer (channel),
                             sizeof (float) * (size_t) numSamples);

            // An output sequence's size says how much room the plug-in has to write in.
            for (auto index : atomOutputs)
            {
                // Set again before each run, because the plug-in replaces this header with that of
                // the sequence it wrote. The size leaves out the header itself: 8192 - 8 = 8184
                // bytes.
                auto* atom = reinterpret_cast<LV2_Atom*> (atomBuffers[index].data());
                atom->type = chunkType;
                atom->size = (uint32_t) (atomBufferBytes - sizeof (LV2_Atom));
            }

            {
                // The braces limit this object's life to the plug-in's run, which keeps the
                // copying on either side out of it.
                const CountedCall counted;
                lilv_instance_run (instance, (uint32_t) numSamples);
            }

            for (int channel = 0; channel < 2; ++channel)
                std::memcpy (stereo.getWritePointer (channel), audioBuffers[audioOutputs[(size_t) channel]].data(),
                             sizeof (float) * (size_t) numSamples);
        }

        // Declared first and so destroyed last: the plug-in description below belongs to the
        // world.
        const std::shared_ptr<World> world = World::get();
        const LilvPlugin* plugin = nullptr;
        LilvInstance* instance = nullptr;
        bool active = false;
        juce::String name, author;

        UridMap urids;
        // The plug-in receives the addresses of these three values in its options, so they live as
        // long as the instance.
        int32_t maxBlock = 0, minBlock = 1;
        float rate = 0.0f;
        std::vector<LV2_Options_Option> options;
        std::vector<LV2_Feature> features;
        std::vector<const LV2_Feature*> featureList;
        LV2_URID chunkType = 0;

        // Once connected, the elements of these three arrays are shared with the plug-in. Values
        // may change between runs, but the arrays must keep their size.
        std::vector<float> controlValues;
        std::vector<std::vector<float>> audioBuffers;
        std::vector<std::vector<uint64_t>> atomBuffers;
        // Port indices in the plug-in's own order. The first two audio entries on each side serve
        // as left and right.
        std::vector<uint32_t> audioInputs, audioOutputs, atomInputs, atomOutputs;
        std::vector<ControlPort> controls;
        int latencyPort = noPort;

        // Points into controls while automation runs and is null otherwise. The value beside it is
        // where the port stood at the start.
        const ControlPort* automated = nullptr;
        float automatedValue = 0.0f;
    };

    //==============================================================================
    std::unique_ptr<Lv2PeerPlugin> Lv2PeerPlugin::load (const juce::String& uri, double sampleRate, int blockSize,
                                                        juce::String& error)
    {
        // Kept on the heap because the plug-in holds addresses inside it. Handing over the
        // unique_ptr below moves the ownership and not the object.
        auto impl = std::make_unique<Implementation>();

        if (auto result = impl->create (uri, sampleRate, blockSize); result.failed())
        {
            error = result.getErrorMessage();
            return {};
        }

        return std::unique_ptr<Lv2PeerPlugin> (new Lv2PeerPlugin (std::move (impl), sampleRate, blockSize));
    }

    Lv2PeerPlugin::Lv2PeerPlugin (std::unique_ptr<Implementation> i, double rate, int size)
        : PeerPlugin (rate, size), impl (std::move (i))
    {
    }

    // Defined here, where Implementation is a complete type, as the unique_ptr needs that to
    // delete it.
    Lv2PeerPlugin::~Lv2PeerPlugin() = default;

    juce::String Lv2PeerPlugin::getDescription() const
    {
        return impl->name + " (" + impl->author + ")";
    }

    juce::String Lv2PeerPlugin::listParameters() const
    {
        juce::String list;

        // The number shown is the position among the input controls, not the LV2 port index. If
        // four audio ports come first, the control at port 4 is listed as 0.
        for (size_t i = 0; i < impl->controls.size(); ++i)
            list << juce::String ((int) i).paddedLeft (' ', 4) << "  " << impl->controls[i].name << ": "
                 << impl->shownValue (impl->controls[i]) << "\n";

        return list;
    }

    juce::Result Lv2PeerPlugin::set (const Setting& setting)
    {
        const auto* control = impl->findControl (setting);

        if (control == nullptr)
        {
            juce::StringArray names;

            for (const auto& c : impl->controls)
                names.add (c.name);

            return juce::Result::fail ("no parameter " + setting.describe() + "; the parameters are: " + names.joinIntoString (", "));
        }

        // A value is a plain number or one of the port's labels.
        for (const auto& point : control->scalePoints)
        {
            if (point.label.equalsIgnoreCase (setting.value.trim()))
            {
                impl->controlValues[control->index] = point.value;
                return juce::Result::ok();
            }
        }

        const auto text = setting.value.trim();

        // getFloatValue() would read "12 dB" as 12 and plain words as 0, so text with other
        // characters is refused before it gets that far. Forms such as "-6.5" and "1e-3" pass.
        if (text.isEmpty() || ! text.containsOnly ("0123456789.-+e"))
            return juce::Result::fail (setting.describe() + " is neither a number nor one of the port's labels");

        // Values outside the port's range are clamped, not refused: "1.5" on a port from 0 to 1
        // stores 1. The plug-in sees the value at its next run.
        impl->controlValues[control->index] = juce::jlimit (control->minimum, control->maximum, text.getFloatValue());
        return juce::Result::ok();
    }

    juce::Result Lv2PeerPlugin::checkSetting (const Setting& setting) const
    {
        const auto* control = impl->findControl (setting);

        if (control == nullptr)
            return juce::Result::fail ("no parameter " + setting.describe());

        // Reads what the port holds now, so a number that set() clamped is compared in its clamped
        // form.
        const auto shown = impl->shownValue (*control);

        return setting.matches (shown) ? juce::Result::ok()
                                       : juce::Result::fail (setting.describe() + " did not take: the port holds " + shown);
    }

    void Lv2PeerPlugin::settle()
    {
        // An LV2 plug-in reads its ports in the run: a tenth of a second of silence lets any
        // smoothing of theirs arrive, and the latency port report the settings' latency.
        juce::AudioBuffer<float> silence (2, blockSize);

        // Counts in whole blocks and rounds up. At 48000 Hz with blocks of 512, the 4800 samples
        // take 10 blocks, since 9 would cover just 4608.
        for (int done = 0; done < juce::roundToInt (0.1 * sampleRate); done += blockSize)
        {
            silence.clear();
            process (silence);
        }

        // Activating again resets the plug-in's history, such as delay lines, before measurements
        // start. The port memory is untouched, so the settings and the latency reported by the
        // last run remain.
        impl->deactivate();
        impl->activate();
    }

    int Lv2PeerPlugin::getLatencySamples() const
    {
        // This is what the plug-in wrote in its latest run, so settle() should come between a
        // change of settings and this call. A plug-in without a latency port counts as 0.
        return impl->latencyPort == noPort ? 0 : juce::roundToInt (impl->controlValues[(size_t) impl->latencyPort]);
    }

    juce::Result Lv2PeerPlugin::startAutomation (const juce::String& parameterName)
    {
        impl->automated = impl->findControl ({ parameterName, {} });

        if (impl->automated == nullptr)
            return juce::Result::fail ("no parameter " + parameterName + " to automate");

        // Remembered both as the base for the automated values and as the value stopAutomation()
        // restores.
        impl->automatedValue = impl->controlValues[impl->automated->index];
        return juce::Result::ok();
    }

    void Lv2PeerPlugin::stopAutomation()
    {
        if (impl->automated != nullptr)
            impl->controlValues[impl->automated->index] = impl->automatedValue;

        impl->automated = nullptr;
    }

    void Lv2PeerPlugin::process (juce::AudioBuffer<float>& stereo)
    {
        jassert (stereo.getNumSamples() <= blockSize && stereo.getNumChannels() == 2);

        // Written before the run so that this block already uses it. Ports hold plain values where
        // the JUCE peer's parameters are normalised, so the step is scaled by the range: on a port
        // from -20 to 20 it is 40 times automationStep.
        if (const auto* control = impl->automated)
            impl->controlValues[control->index] = (float) nextAutomatedValue (impl->automatedValue,
                                                                              automationStep * (control->maximum - control->minimum));

        impl->run (stereo);
    }
}
