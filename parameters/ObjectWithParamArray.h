#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <juce_core/juce_core.h>

class MidiParam;
class ParameterValueObject;

/** A named range first..last of parameter indices (both included). */
struct ParameterGroup
{
    int first = 0;
    int last = 0;
    juce::String name;
};

/**
    Named ranges of parameter indices, for the headings of the parameter menus. An entry covers
    first..last, both included; entries may overlap.
*/
class ParameterGroups : public juce::Array<ParameterGroup>
{
public:
    /** The name of the last entry that covers index; empty when none does. */
    juce::String getNameForIndex (int index) const;
};

//==============================================================================
/**
    The parameters of a processor, addressed by index. A parameter's index is its identity inside
    the processor, and the host's parameter list is registered from this array in the same order.

    The array owns its parameters and only grows while the processor lives: the processor fills it
    in its constructor, and getOrCreateParam appends on the message thread (the parameter menus of
    the controls) while the audio thread may be walking it every block.

    Registering parameters with a JUCE processor hands them over: juce::AudioProcessor deletes
    the parameters it was given. The processor then tells the list (handOver), which keeps
    pointing to them but no longer deletes them, so every parameter has exactly one owner.
*/
class ObjectWithParamArray
{
public:
    /**
        The storage behind the array: one writer appends while any number of readers walk it.

        Parameters live in fixed blocks that never move once allocated, and the count is published
        after the new slot is written, so a reader sees either the old or the new count and every
        parameter it can see is complete. Appends beyond the capacity are refused.
    */
    class ParameterList
    {
    public:
        static constexpr int blockSize = 64;
        static constexpr int maxBlocks = 64;
        static constexpr int capacity = blockSize * maxBlocks;

        ParameterList() = default;

        /** Deletes the parameters it still owns, last first. */
        ~ParameterList();

        /** Takes ownership and appends; returns the parameter, or nullptr (having deleted it) when
            the list is full. One writer at a time. */
        MidiParam* add (MidiParam* newParameter);

        int size() const noexcept                           { return count.load (std::memory_order_acquire); }
        bool isEmpty() const noexcept                       { return size() == 0; }

        /** The parameter at index, nullptr outside 0..size-1. */
        MidiParam* operator[] (int index) const noexcept;

        MidiParam* getUnchecked (int index) const noexcept;

        /** From now on parameters 0..numParameters-1 belong to someone else (the JUCE processor
            they were registered with): the list still lists them but will not delete them.
            Ownership only ever moves away, so a smaller count than before changes nothing.
            Called by the thread that registers the parameters. */
        void handOver (int numParameters) noexcept;

        /** How many leading parameters belong to someone else. */
        int getNumHandedOver() const noexcept               { return numHandedOver; }

        struct Iterator
        {
            const ParameterList* list;
            int index;

            MidiParam* operator*() const noexcept           { return list->getUnchecked (index); }
            Iterator& operator++() noexcept                 { ++index; return *this; }
            bool operator!= (const Iterator& other) const   { return index != other.index; }
        };

        /** Walks the parameters that exist when the walk starts. */
        Iterator begin() const noexcept                     { return { this, 0 }; }
        Iterator end() const noexcept                       { return { this, size() }; }

    private:
        std::array<std::unique_ptr<MidiParam*[]>, maxBlocks> blocks;
        std::atomic<int> count { 0 };
        int numHandedOver = 0;

        JUCE_DECLARE_NON_COPYABLE (ParameterList)
    };

    ObjectWithParamArray();
    virtual ~ObjectWithParamArray();

    /** Number of parameters. */
    virtual int getNumParams();

    /** The parameter at index; nullptr outside 0..count-1. */
    virtual MidiParam* getParam (int index);

    /** The array's name; the same for every processor. */
    virtual juce::String getArrayName();

    /** The value object that the parameter at index uses now; nullptr outside 0..count-1. */
    virtual ParameterValueObject* getValueObject (int index);

    /** The parameter at index, appending plain 0..1 parameters named "Parameter<n>" until it exists.
        nullptr for a negative index or one beyond the array's capacity. Message thread. */
    MidiParam* getOrCreateParam (int index);

    ParameterGroups groups;
    ParameterList params;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ObjectWithParamArray)
};
