/*
 * Hosts one VST3 plug-in directly through the SDK's interfaces. load() opens the bundle's library,
 * creates the component, processor and controller, sets up stereo buses and buffers, and activates
 * the plug-in. From then on parameter changes are collected in inputChanges and go out with the
 * next process() call, which copies the audio into the host's own buffers, runs the plug-in and
 * copies the result back. Controller and processor are told separately, so a value can show before
 * it is heard. The host objects handed to the plug-in are members of Implementation and have to
 * outlive its interfaces.
 */
#include "Vst3PeerPlugin.h"
#include "CountedCall.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <tuple>
#include <vector>
#include <juce_events/juce_events.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor")
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace tw::peers
{
    using namespace Steinberg;

    namespace
    {
        // A TUID is an array of bytes, so == would compare addresses instead of contents.
        bool sameIid (const TUID a, const TUID b) noexcept   { return std::memcmp (a, b, sizeof (TUID)) == 0; }

        juce::String fromVst (const Vst::TChar* text)
        {
            return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
        }

        void toVst (const juce::String& text, Vst::String128 result)
        {
            // Zeroing first leaves no stray characters after a short text. The copy's limit counts
            // bytes, not characters, and includes the terminator, so a longer text is cut to at
            // most 127 UTF-16 units.
            std::memset (result, 0, sizeof (Vst::String128));
            text.copyToUTF16 (reinterpret_cast<juce::CharPointer_UTF16::CharType*> (result), sizeof (Vst::String128));
        }

        /** One of the host's objects, answering for its one interface. They live as long as
            the plug-in that uses them, so they count no references: a plug-in that keeps one past
            its own end is a fault of the plug-in. */
        template <typename Interface>
        class HostObject : public Interface
        {
        public:
            tresult PLUGIN_API queryInterface (const TUID requested, void** object) override
            {
                // The object's own interface and FUnknown share one pointer. Other requests get
                // null along with the refusal, so a caller that skips the result does not pick up
                // a stale pointer.
                if (sameIid (requested, Interface::iid.toTUID()) || sameIid (requested, FUnknown_iid))
                {
                    *object = static_cast<Interface*> (this);
                    return kResultOk;
                }

                *object = nullptr;
                return kNoInterface;
            }

            // A constant count: these objects are members or locals, so a release must not delete
            // them.
            uint32 PLUGIN_API addRef() override    { return 1; }
            uint32 PLUGIN_API release() override   { return 1; }
        };

        //==============================================================================
        class HostApplication final : public HostObject<Vst::IHostApplication>
        {
        public:
            tresult PLUGIN_API getName (Vst::String128 name) override
            {
                toVst ("tw_bench_peers", name);
                return kResultOk;
            }

            // No messages or attribute lists: JUCE's component and controller find each other
            // through their connection points without them.
            tresult PLUGIN_API createInstance (TUID, TUID, void** object) override
            {
                *object = nullptr;
                return kResultFalse;
            }
        };

        /** Hears what the edit controller reports: a settling plug-in reports values as they
            land. */
        class ComponentHandler final : public HostObject<Vst::IComponentHandler>
        {
        public:
            tresult PLUGIN_API beginEdit (Vst::ParamID) override                          { return heard(); }
            tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override       { return heard(); }
            tresult PLUGIN_API endEdit (Vst::ParamID) override                            { return heard(); }
            tresult PLUGIN_API restartComponent (int32) override                          { return heard(); }

            // The four callbacks all end here, whatever they report: what counts is the time, and
            // settle() waits until it lies far enough back. The host calls this too, to start a
            // fresh wait.
            tresult heard() noexcept
            {
                lastReport = juce::Time::getMillisecondCounter();
                return kResultOk;
            }

            std::atomic<juce::uint32> lastReport { 0 };
        };

        //==============================================================================
        /** A parameter's changes in one block: at most one point, the last one added. */
        class OnePointQueue final : public HostObject<Vst::IParamValueQueue>
        {
        public:
            Vst::ParamID PLUGIN_API getParameterId() override   { return id; }
            int32 PLUGIN_API getPointCount() override           { return hasPoint ? 1 : 0; }

            tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
            {
                if (index != 0 || ! hasPoint)
                    return kResultFalse;

                sampleOffset = offset;
                value = pointValue;
                return kResultTrue;
            }

            tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
            {
                // A later point replaces the earlier one, offset included. Setting a parameter
                // twice before a block thus sends the second value alone.
                offset = sampleOffset;
                pointValue = value;
                hasPoint = true;
                index = 0;
                return kResultTrue;
            }

            Vst::ParamID id = 0;
            int32 offset = 0;
            Vst::ParamValue pointValue = 0.0;
            bool hasPoint = false;
        };

        /** A block's parameter changes, in storage set aside beforehand: adding a change never
            allocates. Changes beyond the capacity are refused, as the interface allows. */
        class ParameterChanges final : public HostObject<Vst::IParameterChanges>
        {
        public:
            int32 PLUGIN_API getParameterCount() override   { return count; }

            Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
            {
                return juce::isPositiveAndBelow (index, count) ? &queues[(size_t) index] : nullptr;
            }

            Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
            {
                // One queue per parameter and block: an id already listed gets its queue back, and
                // index tells the caller which one it is.
                for (index = 0; index < count; ++index)
                    if (queues[(size_t) index].id == id)
                        return &queues[(size_t) index];

                // The 65th different parameter of a block is refused with null; one already listed
                // has been found above.
                if (count == (int32) queues.size())
                    return nullptr;

                auto& queue = queues[(size_t) count];
                // The slot may still hold an earlier block's change, so id and point are both set
                // anew before it counts.
                queue.id = id;
                queue.hasPoint = false;
                index = count++;
                return &queue;
            }

            // Offset 0 puts the change at the start of the block. A full list leaves the change
            // out.
            void add (Vst::ParamID id, Vst::ParamValue value)
            {
                int32 index = 0;

                if (auto* queue = addParameterData (id, index))
                    queue->addPoint (0, value, index);
            }

            // Resets the count alone; the queues keep their old content until they are taken
            // again.
            void clear() noexcept   { count = 0; }

        private:
            // A fixed array, so the pointers handed out stay valid while more queues are added.
            std::array<OnePointQueue, 64> queues;
            int32 count = 0;
        };

        class EmptyEventList final : public HostObject<Vst::IEventList>
        {
        public:
            int32 PLUGIN_API getEventCount() override                 { return 0; }
            tresult PLUGIN_API getEvent (int32, Vst::Event&) override  { return kResultFalse; }
            tresult PLUGIN_API addEvent (Vst::Event&) override         { return kResultFalse; }
        };

        //==============================================================================
        /** The bytes of a component's state, read and written through IBStream. */
        class MemoryStream final : public HostObject<IBStream>
        {
        public:
            MemoryStream() = default;
            explicit MemoryStream (const juce::MemoryBlock& initial) : data (initial) {}

            tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
            {
                // Reading past the end gives fewer bytes, not an error: with 100 bytes, 90 of them
                // read and 32 wanted, 10 come back. A negative request gives none. The position
                // does not pass the end, as seek() refuses that and write() grows the data, so the
                // upper limit cannot become negative.
                const auto num = (int32) juce::jlimit ((juce::int64) 0, (juce::int64) data.getSize() - position, (juce::int64) numBytes);
                std::memcpy (buffer, static_cast<const char*> (data.getData()) + position, (size_t) num);
                position += num;

                if (numBytesRead != nullptr)
                    *numBytesRead = num;

                return kResultOk;
            }

            tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
            {
                if (numBytes < 0)
                    return kInvalidArgument;

                // Grows but does not shrink: writing inside the data overwrites in place. This has
                // to come before the copy, as copyFrom drops bytes that fall outside the block.
                if ((size_t) (position + numBytes) > data.getSize())
                    data.setSize ((size_t) (position + numBytes));

                data.copyFrom (buffer, (size_t) position, (size_t) numBytes);
                position += numBytes;

                if (numBytesWritten != nullptr)
                    *numBytesWritten = numBytes;

                return kResultOk;
            }

            tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
            {
                const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) data.getSize();
                const auto target = base + pos;

                // The end itself is allowed, so that writing can go on there. A refused seek
                // leaves the position alone.
                if (target < 0 || target > (int64) data.getSize())
                    return kResultFalse;

                position = target;

                if (result != nullptr)
                    *result = position;

                return kResultOk;
            }

            tresult PLUGIN_API tell (int64* pos) override
            {
                if (pos == nullptr)
                    return kInvalidArgument;

                *pos = position;
                return kResultOk;
            }

            juce::MemoryBlock data;

        private:
            int64 position = 0;
        };

        //==============================================================================
        /** An interface pointer that releases its reference. */
        template <typename Interface>
        struct Owned
        {
            Owned() = default;
            Owned (const Owned&) = delete;
            Owned& operator= (const Owned&) = delete;
            ~Owned()   { reset(); }

            // Sets the pointer to null, so a second reset, such as the destructor's after an
            // explicit one, does nothing.
            void reset()
            {
                if (pointer != nullptr)
                    pointer->release();

                pointer = nullptr;
            }

            Interface* operator->() const noexcept   { return pointer; }
            explicit operator bool() const noexcept  { return pointer != nullptr; }
            // Lets go of what is held before the plug-in writes a new pointer. The callee has
            // already counted the reference for the host, so none is added here.
            void** out() noexcept                    { reset(); return reinterpret_cast<void**> (&pointer); }

            Interface* pointer = nullptr;
        };

       #if defined (__x86_64__)
        // A VST3 bundle keeps each machine type's library in a folder of this kind of name under
        // Contents.
        constexpr auto bundleArchitecture = "x86_64-linux";
       #elif defined (__aarch64__)
        constexpr auto bundleArchitecture = "aarch64-linux";
       #elif defined (__i386__)
        constexpr auto bundleArchitecture = "i386-linux";
       #else
        #error "this machine's folder in a VST3 bundle is not known here"
       #endif

        /** The bundle's shared library, open while the plug-in lives. */
        struct Module
        {
            // Undoes open() in reverse: factory, ModuleExit, library. It also runs after an open()
            // that failed half-way, hence the checks of handle and entered.
            ~Module()
            {
                if (handle == nullptr)
                    return;

                // The factory's code lives in the library: let go of it while the library is there.
                factory.reset();

                // ModuleExit is the partner of a ModuleEntry that succeeded, and is called for
                // such a one alone.
                if (entered)
                    if (auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                        exit();

                dlclose (handle);
            }

            // Each step leaves what it took in the members, so a failing return needs no clean-up
            // of its own: the destructor does it.
            juce::Result open (const juce::File& bundle)
            {
                if (! bundle.isDirectory())
                    return juce::Result::fail ("no VST3 bundle at \"" + bundle.getFullPathName() + "\"");

                // The library sits in the bundle under the bundle's own name.
                const auto library = bundle.getChildFile ("Contents").getChildFile (bundleArchitecture)
                                         .getChildFile (bundle.getFileNameWithoutExtension() + ".so");

                if (! library.existsAsFile())
                    return juce::Result::fail ("the VST3 bundle \"" + bundle.getFullPathName() + "\" holds no library "
                                               + library.getFullPathName());

                // RTLD_NOW makes a missing symbol fail here rather than in the middle of
                // processing; RTLD_LOCAL keeps this plug-in's symbols from being picked up by
                // libraries loaded later.
                handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

                if (handle == nullptr)
                {
                    const auto* reason = dlerror();
                    return juce::Result::fail ("cannot load " + library.getFullPathName() + ": "
                                               + juce::String (reason != nullptr ? reason : "unknown reason"));
                }

                // A library without ModuleEntry is accepted and goes on to its factory; one whose
                // entry returns false is not.
                if (auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry")))
                {
                    if (! entry (handle))
                        return juce::Result::fail (library.getFullPathName() + ": ModuleEntry failed");

                    entered = true;
                }

                auto getFactory = reinterpret_cast<IPluginFactory* (*)()> (dlsym (handle, "GetPluginFactory"));

                if (getFactory == nullptr)
                    return juce::Result::fail (library.getFullPathName() + " is no VST3 plug-in: it has no GetPluginFactory");

                // The returned factory carries a reference for the caller, so it goes into the
                // holder as it is, without addRef.
                factory.pointer = getFactory();

                if (! factory)
                    return juce::Result::fail (library.getFullPathName() + ": GetPluginFactory returned nothing");

                return juce::Result::ok();
            }

            void* handle = nullptr;
            bool entered = false;
            Owned<IPluginFactory> factory;
        };

        // The highest id stands for no parameter, because 0 is an id a plug-in may use.
        constexpr auto automationNotStarted = std::numeric_limits<Vst::ParamID>::max();
    }

    //==============================================================================
    struct Vst3PeerPlugin::Implementation
    {
        // Takes the plug-in down in the reverse of how it was set up: processing, activity,
        // connections, controller, component. It also runs when create() or start() failed
        // part-way, so the steps first look at whether there is something to undo.
        ~Implementation()
        {
            if (processing)
                processor->setProcessing (false);

            if (active)
                component->setActive (false);

            if (componentConnection && controllerConnection)
            {
                componentConnection->disconnect (controllerConnection.pointer);
                controllerConnection->disconnect (componentConnection.pointer);
            }

            componentConnection.reset();
            controllerConnection.reset();

            if (controller)
            {
                // From here on the controller no longer reports to a handler that is about to go.
                controller->setComponentHandler (nullptr);
                controller->terminate();
            }

            controller.reset();
            processor.reset();

            if (component)
                component->terminate();

            component.reset();
        }

        // Makes the first audio effect in the bundle ready for start(): create, initialise, find
        // the controller, connect, hand over the state, arrange the buses. A failure returns at
        // once and leaves the rest to the destructor.
        juce::Result create (const juce::File& bundle, Vst3PeerPlugin::InputBuses activeInputs)
        {
            if (auto result = module.open (bundle); result.failed())
                return result;

            auto& factory = module.factory;
            PFactoryInfo factoryInfo;

            if (factory->getFactoryInfo (&factoryInfo) == kResultOk)
                vendor = factoryInfo.vendor;

            for (int32 i = 0; i < factory->countClasses(); ++i)
            {
                PClassInfo info;

                // Classes of other kinds, such as separate controllers, are passed over. The loop
                // ends at the first effect, so further ones in the bundle are not used.
                if (factory->getClassInfo (i, &info) != kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
                    continue;

                name = info.name;
                describeVersion (i);

                if (factory->createInstance (info.cid, Vst::IComponent_iid, component.out()) != kResultOk || ! component)
                    return juce::Result::fail ("the factory did not create \"" + name + "\"");

                break;
            }

            if (! component)
                return juce::Result::fail ("the VST3 bundle \"" + bundle.getFullPathName() + "\" holds no audio effect");

            // The component has to be initialised before its buses and state are used.
            if (component->initialize (&host) != kResultOk)
                return juce::Result::fail ("\"" + name + "\" did not initialise");

            if (component->queryInterface (Vst::IAudioProcessor_iid, processor.out()) != kResultOk)
                return juce::Result::fail ("\"" + name + "\" is no audio processor");

            TUID controllerId;

            // A plug-in in one piece answers for the controller itself and is already initialised.
            // Otherwise the component names the controller's class, the factory creates it, and it
            // needs an initialize() of its own.
            if (component->queryInterface (Vst::IEditController_iid, controller.out()) != kResultOk)
            {
                if (component->getControllerClassId (controllerId) != kResultOk
                    || factory->createInstance (controllerId, Vst::IEditController_iid, controller.out()) != kResultOk
                    || ! controller)
                    return juce::Result::fail ("\"" + name + "\" has no edit controller");

                if (controller->initialize (&host) != kResultOk)
                    return juce::Result::fail ("the edit controller of \"" + name + "\" did not initialise");
            }

            // Set before the connection and the state, so that reports these bring about are
            // heard.
            controller->setComponentHandler (&handler);

            // A separate controller learns of the component through their connection points, and
            // starts from the component's state.
            if (component->queryInterface (Vst::IConnectionPoint_iid, componentConnection.out()) == kResultOk
                && controller->queryInterface (Vst::IConnectionPoint_iid, controllerConnection.out()) == kResultOk)
            {
                componentConnection->connect (controllerConnection.pointer);
                controllerConnection->connect (componentConnection.pointer);
            }

            MemoryStream state;

            if (component->getState (&state) == kResultOk)
            {
                // getState() left the position at the end of what it wrote; without the rewind the
                // controller would read nothing.
                state.seek (0, IBStream::kIBSeekSet, nullptr);
                controller->setComponentState (&state);
            }

            return arrangeBuses (activeInputs);
        }

        void describeVersion (int32 classIndex)
        {
            Owned<IPluginFactory2> factory2;

            // The newer factory interface is optional: without it the version stays empty and the
            // vendor is the factory's.
            if (module.factory->queryInterface (IPluginFactory2_iid, factory2.out()) == kResultOk)
            {
                PClassInfo2 info;

                if (factory2->getClassInfo2 (classIndex, &info) == kResultOk)
                {
                    version = info.version;

                    if (info.vendor[0] != 0)
                        vendor = info.vendor;
                }
            }
        }

        /** Stereo on every bus; the first input and output on, and the other inputs when asked. */
        juce::Result arrangeBuses (Vst3PeerPlugin::InputBuses activeInputs)
        {
            numInputBuses = component->getBusCount (Vst::kAudio, Vst::kInput);
            numOutputBuses = component->getBusCount (Vst::kAudio, Vst::kOutput);

            if (numInputBuses < 1 || numOutputBuses < 1)
                return juce::Result::fail ("\"" + name + "\" has no audio input and output");

            std::vector<Vst::SpeakerArrangement> inputs ((size_t) numInputBuses, Vst::SpeakerArr::kStereo),
                                                 outputs ((size_t) numOutputBuses, Vst::SpeakerArr::kStereo);

            if (processor->setBusArrangements (inputs.data(), numInputBuses, outputs.data(), numOutputBuses) != kResultTrue)
                return juce::Result::fail ("\"" + name + "\" refuses stereo buses");

            // A bus's buffers must match its arrangement even while it is off.
            for (auto [direction, count, channelCounts] : { std::tuple { Vst::kInput, numInputBuses, &inputChannels },
                                                            std::tuple { Vst::kOutput, numOutputBuses, &outputChannels } })
            {
                for (int32 bus = 0; bus < count; ++bus)
                {
                    // Bus 0 is on in both directions; the further inputs are on with
                    // InputBuses::all alone, and the further outputs stay off.
                    component->activateBus (Vst::kAudio, direction, bus,
                                            bus == 0 || (direction == Vst::kInput && activeInputs == Vst3PeerPlugin::InputBuses::all));

                    Vst::SpeakerArrangement arrangement = 0;
                    // Reads back what the plug-in settled on rather than assuming stereo, as the
                    // buffers are sized from it. The initial 0 makes a bus without channels when
                    // the plug-in leaves the value alone.
                    processor->getBusArrangement (direction, bus, arrangement);
                    channelCounts->push_back (Vst::SpeakerArr::getChannelCount (arrangement));
                }
            }

            // process() copies exactly two channels to and from the first buses, so any other
            // width is refused here.
            if (inputChannels.front() != 2 || outputChannels.front() != 2)
                return juce::Result::fail ("\"" + name + "\" has no stereo input and output");

            return juce::Result::ok();
        }

        // Needs arrangeBuses() to have filled the channel counts. Tells the plug-in the rate and
        // largest block, which has to happen while it is inactive, then builds the buffers and the
        // block data and activates it.
        juce::Result start (double sampleRate, int blockSize)
        {
            Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };

            if (processor->setupProcessing (setup) != kResultOk)
                return juce::Result::fail ("\"" + name + "\" refuses " + juce::String (sampleRate) + " Hz and blocks of "
                                           + juce::String (blockSize));

            // A transport playing at a steady 120 bpm in 4/4, so that tempo-dependent plug-ins
            // have something to follow. The state flags tell the plug-in which fields count.
            context.sampleRate = sampleRate;
            context.tempo = 120.0;
            context.timeSigNumerator = context.timeSigDenominator = 4;
            context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kTimeSigValid;

            // Buffers for every channel of every bus; the main input is filled by process(),
            // the others stay silent.
            const auto allocate = [blockSize] (const std::vector<int32>& counts, std::vector<std::vector<float>>& storage,
                                               std::vector<std::vector<float*>>& pointers, std::vector<Vst::AudioBusBuffers>& buses)
            {
                for (auto channels : counts)
                {
                    auto& busPointers = pointers.emplace_back();

                    // Growing storage moves the vectors but not the samples they own, so the
                    // pointers taken here stay valid.
                    for (int32 c = 0; c < channels; ++c)
                        busPointers.push_back (storage.emplace_back ((size_t) blockSize, 0.0f).data());
                }

                // A second pass, once the pointer lists are complete: a list that still grew could
                // move its array away from channelBuffers32.
                for (auto& busPointers : pointers)
                {
                    Vst::AudioBusBuffers bus;
                    bus.numChannels = (int32) busPointers.size();
                    bus.silenceFlags = 0;
                    bus.channelBuffers32 = busPointers.data();
                    buses.push_back (bus);
                }
            };

            allocate (inputChannels, inputStorage, inputPointers, inputBuses);
            allocate (outputChannels, outputStorage, outputPointers, outputBuses);

            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numInputs = numInputBuses;
            data.numOutputs = numOutputBuses;
            // These point into vectors of this object, which must not be resized from here on. The
            // process() overload with BlockBuffers swaps them for one call and puts them back.
            data.inputs = inputBuses.data();
            data.outputs = outputBuses.data();
            data.inputParameterChanges = &inputChanges;
            data.outputParameterChanges = &outputChanges;
            data.inputEvents = &inputEvents;
            data.outputEvents = &outputEvents;
            data.processContext = &context;

            return activate();
        }

        // Activates first, then starts processing, the order VST3 asks for. The flags tell the
        // destructor what to undo; the answer to setProcessing() is not looked at.
        juce::Result activate()
        {
            if (component->setActive (true) != kResultOk)
                return juce::Result::fail ("\"" + name + "\" did not activate");

            active = true;
            processor->setProcessing (true);
            processing = true;
            return juce::Result::ok();
        }

        // The reverse of activate(). One after the other they restart the plug-in for settle(),
        // and they open the inactive gap in which setBusActive() switches a bus.
        void deactivate()
        {
            processor->setProcessing (false);
            component->setActive (false);
            processing = active = false;
        }

        //==============================================================================
        struct ParameterFound
        {
            Vst::ParamID id = 0;
            bool found = false;
        };

        // Compares titles without regard to case and takes the first alternative that is found.
        // For "AutoRelease|Auto#2" it looks for the first AutoRelease, and if there is none for
        // the second parameter titled Auto.
        ParameterFound findParameter (const Setting& setting) const
        {
            ParameterFound result;

            setting.forEachAlternative ([&] (const juce::String& wanted, int occurrence)
            {
                auto seen = 0;

                for (int32 i = 0; i < controller->getParameterCount() && ! result.found; ++i)
                {
                    Vst::ParameterInfo info;

                    // seen is counted last, so a parameter has to match the title to advance it:
                    // with "Auto#2" the first Auto makes it 1 and is passed by, the second makes
                    // it 2 and is taken. Hidden parameters count too.
                    if (controller->getParameterInfo (i, info) == kResultOk && fromVst (info.title).equalsIgnoreCase (wanted)
                        && ++seen == occurrence)
                        result = { info.id, true };
                }

                return result.found;
            });

            return result;
        }

        struct Change
        {
            Vst::ParamID id = 0;
            Vst::ParamValue value = 0.0;
            bool found = false;
            juce::String error;
        };

        /** The parameter and normalised value a setting names, as the plug-in reads its text. */
        Change readChange (const Setting& setting) const
        {
            const auto parameter = findParameter (setting);

            if (! parameter.found)
                return { 0, 0.0, false, "no parameter " + setting.describe() + "; the parameters are: "
                                        + parameterNames().joinIntoString (", ") };

            Vst::String128 text;
            toVst (setting.value, text);
            Vst::ParamValue normalised = 0.0;

            // The controller parses the text itself, so units and ranges are the plug-in's own,
            // and what comes back is the normalised value that the change lists carry.
            if (controller->getParamValueByString (parameter.id, text, normalised) != kResultOk)
                return { 0, 0.0, false, "the plug-in does not read " + setting.describe() };

            return { parameter.id, normalised, true, {} };
        }

        juce::String shownValue (Vst::ParamID id) const
        {
            // Shows the controller's current value, which may be ahead of what the processor uses.
            // The text starts zeroed, so a conversion that writes nothing gives an empty string.
            Vst::String128 text {};
            controller->getParamStringByValue (id, controller->getParamNormalized (id), text);
            return fromVst (text);
        }

        juce::StringArray parameterNames() const
        {
            juce::StringArray names;

            for (int32 i = 0; i < controller->getParameterCount(); ++i)
            {
                Vst::ParameterInfo info;

                if (controller->getParameterInfo (i, info) == kResultOk && (info.flags & Vst::ParameterInfo::kIsHidden) == 0)
                    names.add (fromVst (info.title));
            }

            return names;
        }

        juce::MemoryBlock getState() const
        {
            // Asks the component, not the controller. When it writes nothing the block is empty,
            // which editStateTree() reports as no tree.
            MemoryStream stream;
            component->getState (&stream);
            return stream.data;
        }

        //==============================================================================
        void process (juce::AudioBuffer<float>& stereo, const Vst3PeerPlugin::BlockBuffers& buffers)
        {
            // Runs one block with departures from the normal call: a sidechain, prefilled output,
            // other channel or bus counts, null channel pointers. It changes what the plug-in is
            // shown, then uses the plain process() for the block itself.
            const auto numSamples = stereo.getNumSamples();

            // The second input is written on each such call, with silence when no sidechain is
            // given, so an earlier one does not play on. A mono sidechain feeds all channels of
            // the bus, as channel % 1 is 0.
            if (inputPointers.size() > 1)
                for (size_t channel = 0; channel < inputPointers[1].size(); ++channel)
                    for (int i = 0; i < numSamples; ++i)
                        inputPointers[1][channel][(size_t) i] = buffers.sidechain != nullptr
                                                                    ? buffers.sidechain->getSample ((int) channel % buffers.sidechain->getNumChannels(), i)
                                                                    : 0.0f;

            // After the call, a sample the plug-in did not write still has this value.
            if (buffers.outputBefore.has_value())
                for (auto* channel : outputPointers.front())
                    std::fill (channel, channel + numSamples, *buffers.outputBefore);

            // Each departure on a copy of the arrangement, so the next block has the one set up.
            auto inputs = inputBuses;
            auto outputs = outputBuses;
            // The copied buses still point at the member lists. A bus that gets a null channel is
            // redirected to its copied list, so the member lists keep their pointers.
            auto nullInput = inputPointers;
            auto nullOutput = outputPointers;

            // A negative value leaves the count as set up. The pointer list behind it keeps its
            // two channels whatever the count says.
            if (buffers.mainInputChannels >= 0)
                inputs.front().numChannels = buffers.mainInputChannels;

            if (juce::isPositiveAndBelow (buffers.nullInputBus, (int) inputs.size()))
            {
                nullInput[(size_t) buffers.nullInputBus][(size_t) buffers.nullInputChannel] = nullptr;
                inputs[(size_t) buffers.nullInputBus].channelBuffers32 = nullInput[(size_t) buffers.nullInputBus].data();
            }

            if (buffers.nullOutputChannel >= 0)
            {
                nullOutput.front()[(size_t) buffers.nullOutputChannel] = nullptr;
                outputs.front().channelBuffers32 = nullOutput.front().data();
            }

            data.inputs = inputs.data();
            data.outputs = outputs.data();
            data.numInputs = buffers.numInputBuses >= 0 ? buffers.numInputBuses : numInputBuses;
            data.numOutputs = buffers.numOutputBuses >= 0 ? buffers.numOutputBuses : numOutputBuses;

            // The audio still goes in and out through the member pointers, so a null channel
            // affects what the plug-in sees and not this copying.
            process (stereo);

            // The local copies end with this call, so data must not keep pointing at them.
            data.inputs = inputBuses.data();
            data.outputs = outputBuses.data();
            data.numInputs = numInputBuses;
            data.numOutputs = numOutputBuses;
        }

        void process (juce::AudioBuffer<float>& stereo)
        {
            const auto numSamples = stereo.getNumSamples();

            for (int channel = 0; channel < 2; ++channel)
                std::memcpy (inputPointers.front()[(size_t) channel], stereo.getReadPointer (channel), sizeof (float) * (size_t) numSamples);

            // Joins what set() has queued; if the same parameter was set as well, the automated
            // value replaces it.
            if (automatedId != automationNotStarted)
                inputChanges.add (automatedId, automatedValue);

            data.numSamples = numSamples;

            {
                // Lives in this scope alone, so the copying before and after lies outside it.
                const CountedCall counted;
                processor->process (data);
            }

            // Each change goes out with one block. Clearing has to come after the call, as the
            // list holds what was queued since the last block.
            inputChanges.clear();
            outputChanges.clear();
            // Moves the transport on by the block's length, so the plug-in sees a continuous
            // position from call to call.
            context.projectTimeSamples += numSamples;

            for (int channel = 0; channel < 2; ++channel)
                std::memcpy (stereo.getWritePointer (channel), outputPointers.front()[(size_t) channel], sizeof (float) * (size_t) numSamples);
        }

        // Declared first and so destroyed last: the library is still loaded while the other
        // members go.
        Module module;
        HostApplication host;
        ComponentHandler handler;
        juce::String name, vendor, version;

        Owned<Vst::IComponent> component;
        Owned<Vst::IAudioProcessor> processor;
        Owned<Vst::IEditController> controller;
        Owned<Vst::IConnectionPoint> componentConnection, controllerConnection;
        bool active = false, processing = false;

        int32 numInputBuses = 0, numOutputBuses = 0;
        std::vector<int32> inputChannels, outputChannels;
        // Three layers: the storage owns the samples, the pointer lists name its channels per bus,
        // and the buses point at those lists. Each layer relies on the one before it staying in
        // place.
        std::vector<std::vector<float>> inputStorage, outputStorage;
        std::vector<std::vector<float*>> inputPointers, outputPointers;
        std::vector<Vst::AudioBusBuffers> inputBuses, outputBuses;

        ParameterChanges inputChanges, outputChanges;
        EmptyEventList inputEvents, outputEvents;
        Vst::ProcessContext context {};
        Vst::ProcessData data;

        Vst::ParamID automatedId = automationNotStarted;
        // The base is the value when automation began, which stopAutomation() sends again; the
        // other is the value for the coming block.
        Vst::ParamValue automatedValue = 0.0, automatedBaseValue = 0.0;
    };

    //==============================================================================
    std::unique_ptr<Vst3PeerPlugin> Vst3PeerPlugin::load (const juce::File& bundle, double sampleRate, int blockSize,
                                                          juce::String& error, InputBuses activeInputs)
    {
        auto impl = std::make_unique<Implementation>();

        // create() has to succeed before start(), which uses the channel counts it gathered. On
        // failure impl goes out of scope and takes down whatever was already there.
        auto result = impl->create (bundle, activeInputs);

        if (result.wasOk())
            result = impl->start (sampleRate, blockSize);

        if (result.failed())
        {
            error = result.getErrorMessage();
            return {};
        }

        return std::unique_ptr<Vst3PeerPlugin> (new Vst3PeerPlugin (std::move (impl), sampleRate, blockSize));
    }

    Vst3PeerPlugin::Vst3PeerPlugin (std::unique_ptr<Implementation> i, double rate, int size)
        : PeerPlugin (rate, size), impl (std::move (i))
    {
    }

    Vst3PeerPlugin::~Vst3PeerPlugin() = default;

    juce::String Vst3PeerPlugin::getDescription() const
    {
        return impl->name + " " + impl->version + " (" + impl->vendor + ")";
    }

    juce::String Vst3PeerPlugin::listParameters() const
    {
        juce::String list;
        auto& controller = impl->controller;

        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info;

            if (controller->getParameterInfo (i, info) == kResultOk && (info.flags & Vst::ParameterInfo::kIsHidden) == 0)
                list << juce::String (i).paddedLeft (' ', 4) << "  " << fromVst (info.title) << ": " << impl->shownValue (info.id) << "\n";
        }

        return list;
    }

    juce::Result Vst3PeerPlugin::set (const Setting& setting)
    {
        const auto change = impl->readChange (setting);

        if (! change.found)
            return juce::Result::fail (change.error);

        // As a host does: its controller shows the value at once, the processor hears it with the
        // next block.
        impl->controller->setParamNormalized (change.id, change.value);
        impl->inputChanges.add (change.id, change.value);
        return juce::Result::ok();
    }

    juce::Result Vst3PeerPlugin::sendWithNextBlock (const Setting& setting)
    {
        // Unlike set(), this does not tell the controller, so the call by itself does not change
        // what shownValue() reads.
        const auto change = impl->readChange (setting);

        if (! change.found)
            return juce::Result::fail (change.error);

        impl->inputChanges.add (change.id, change.value);
        return juce::Result::ok();
    }

    juce::Result Vst3PeerPlugin::checkSetting (const Setting& setting) const
    {
        const auto parameter = impl->findParameter (setting);

        if (! parameter.found)
            return juce::Result::fail ("no parameter " + setting.describe());

        const auto shown = impl->shownValue (parameter.id);

        return setting.matches (shown) ? juce::Result::ok()
                                       : juce::Result::fail (setting.describe() + " did not take: the plug-in shows " + shown);
    }

    juce::Result Vst3PeerPlugin::setStateProperties (const std::vector<StateProperty>& properties)
    {
        juce::MemoryBlock edited;

        // The edit works on a copy of the state, so a failure here leaves the plug-in as it was.
        if (auto result = editStateTree (impl->getState(), properties, edited); result.failed())
            return result;

        // As a host restores a session: the component first, then its controller from the same
        // bytes.
        MemoryStream stream (edited);
        impl->handler.heard();

        if (impl->component->setState (&stream) != kResultOk)
            return juce::Result::fail ("the plug-in refused its edited state");

        // setState() has moved the position, so without the rewind the controller would start
        // where the component stopped.
        stream.seek (0, IBStream::kIBSeekSet, nullptr);
        impl->controller->setComponentState (&stream);
        return juce::Result::ok();
    }

    std::optional<juce::var> Vst3PeerPlugin::getStateProperty (const StateProperty& property) const
    {
        return readStateProperty (impl->getState(), property);
    }

    void Vst3PeerPlugin::settle()
    {
        constexpr juce::uint32 quietMs = 150, limitMs = 3000;
        constexpr int blocksToSettle = 32;

        // A state the plug-in applies on its own message thread may keep its blocks silent
        // meanwhile, parameter changes reach the processor with its next block, and the
        // controller hears of values the plug-in changed itself on that message thread: let the
        // messages run until the controller has stopped reporting for a while, process a few
        // blocks (letting the messages run between them), then let them run until it is quiet
        // again. The number of blocks is fixed and they come after what the plug-in applies on
        // its own: what it keeps across a reset (a counter's phase, a ring's position) then does
        // not depend on the machine's speed, and the instruction counts of tw_bench_peers
        // --instructions repeat.
        juce::AudioBuffer<float> silence (2, blockSize);

        // Runs the message loop for 5 ms when there is a message manager, which is why settle()
        // belongs on the message thread; without one it just lets the time pass.
        const auto runMessages = []
        {
            if (auto* messages = juce::MessageManager::getInstanceWithoutCreating())
                messages->runDispatchLoopUntil (5);
            else
                juce::Thread::sleep (5);
        };

        const auto runMessagesUntilQuiet = [&]
        {
            // Counts as a report made now, so a wait lasts about 150 ms even when the controller
            // says nothing.
            impl->handler.heard();
            const auto deadline = juce::Time::getMillisecondCounter() + limitMs;

            // A last report 400 ms into the wait ends it at about 550 ms; reports that keep coming
            // end it at about 3000 ms.
            for (auto now = juce::Time::getMillisecondCounter();
                 now < deadline && now - impl->handler.lastReport.load() < quietMs;
                 now = juce::Time::getMillisecondCounter())
                runMessages();
        };

        runMessagesUntilQuiet();

        for (int i = 0; i < blocksToSettle; ++i)
        {
            // process() works in place, so the last block's output has to be wiped before the
            // buffer is fed again.
            silence.clear();
            process (silence);
            runMessages();
        }

        runMessagesUntilQuiet();

        // The measurements start from a reset plug-in, and a new latency is read when it is
        // activated.
        impl->deactivate();
        impl->activate();
    }

    int Vst3PeerPlugin::getLatencySamples() const
    {
        return (int) impl->processor->getLatencySamples();
    }

    juce::Result Vst3PeerPlugin::startAutomation (const juce::String& parameterName)
    {
        // The name goes through the same search as a setting's, so alternatives and "#n" work here
        // too.
        const auto parameter = impl->findParameter ({ parameterName, {} });

        if (! parameter.found)
            return juce::Result::fail ("no parameter " + parameterName + " to automate");

        impl->automatedId = parameter.id;
        // Read once, so the steps do not add up: from 0.5 the blocks carry 0.499 and 0.5 by turns.
        impl->automatedBaseValue = impl->controller->getParamNormalized (parameter.id);
        return juce::Result::ok();
    }

    void Vst3PeerPlugin::stopAutomation()
    {
        // The last block may have carried the lower value, so the base is sent once more; it
        // arrives with the next block.
        if (impl->automatedId != automationNotStarted)
            impl->inputChanges.add (impl->automatedId, impl->automatedBaseValue);

        impl->automatedId = automationNotStarted;
    }

    void Vst3PeerPlugin::process (juce::AudioBuffer<float>& stereo, const BlockBuffers& buffers)
    {
        jassert (stereo.getNumSamples() <= blockSize && stereo.getNumChannels() == 2);
        impl->process (stereo, buffers);
    }

    juce::Result Vst3PeerPlugin::setBusActive (bool isInput, int bus, bool active)
    {
        // VST3 lets a bus be switched while the plug-in is inactive, so this call also restarts
        // the processing.
        impl->deactivate();
        const auto switched = impl->component->activateBus (Vst::kAudio, isInput ? Vst::kInput : Vst::kOutput, bus, active);
        // Activates again whether or not the switch was accepted, so a refused switch does not
        // leave the plug-in stopped. Of two failures the refused switch is the one reported.
        const auto activated = impl->activate();

        if (switched != kResultTrue)
            return juce::Result::fail ("the plug-in refused to switch its " + juce::String (isInput ? "input" : "output")
                                       + " bus " + juce::String (bus) + (active ? " on" : " off"));

        return activated;
    }

    void Vst3PeerPlugin::process (juce::AudioBuffer<float>& stereo)
    {
        jassert (stereo.getNumSamples() <= blockSize && stereo.getNumChannels() == 2);

        // Worked out once per call, so the toggle steps with the blocks; Implementation::process()
        // then puts the value into the queue.
        if (impl->automatedId != automationNotStarted)
            impl->automatedValue = nextAutomatedValue (impl->automatedBaseValue, automationStep);

        impl->process (stereo);
    }
}
