/*
 * Finds group names and stores a processor's parameters so that one thread can append while others
 * read. A reader loads the count first, then reaches a slot by dividing the index into block and
 * offset, so blocks are never moved or freed before destruction. handOver shifts the boundary
 * below which the destructor leaves parameters alone.
 */
#include "ObjectWithParamArray.h"
#include "MidiParam.h"

juce::String ParameterGroups::getNameForIndex (int index) const
{
    // Searching backwards lets later entries win: with 0..9 followed by 4..6, index 5 gets the
    // second name.
    for (int i = size(); --i >= 0;)
    {
        const auto& group = getReference (i);

        if (group.first <= index && index <= group.last)
            return group.name;
    }

    return {};
}

//==============================================================================
ObjectWithParamArray::ParameterList::~ParameterList()
{
    // With 10 parameters and 8 handed over, only 9 and 8 are deleted.
    for (int i = size(); --i >= numHandedOver;)
        delete getUnchecked (i);
}

void ObjectWithParamArray::ParameterList::handOver (int numParameters) noexcept
{
    numHandedOver = juce::jlimit (numHandedOver, size(), numParameters);
}

MidiParam* ObjectWithParamArray::ParameterList::add (MidiParam* newParameter)
{
    if (newParameter == nullptr)
        return nullptr;

    const auto index = count.load (std::memory_order_relaxed);

    if (index >= capacity)
    {
        delete newParameter;
        return nullptr;
    }

    // Index 130 lands in block 2, slot 2.
    auto& block = blocks[(size_t) (index / blockSize)];

    if (block == nullptr)
        block = std::make_unique<MidiParam*[]> ((size_t) blockSize);

    block[(size_t) (index % blockSize)] = newParameter;
    // The release store pairs with the acquire in size(); published any earlier, a reader could
    // follow a null block or an unwritten slot.
    count.store (index + 1, std::memory_order_release);
    return newParameter;
}

MidiParam* ObjectWithParamArray::ParameterList::operator[] (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, size()) ? getUnchecked (index) : nullptr;
}

MidiParam* ObjectWithParamArray::ParameterList::getUnchecked (int index) const noexcept
{
    return blocks[(size_t) (index / blockSize)][(size_t) (index % blockSize)];
}

//==============================================================================
ObjectWithParamArray::ObjectWithParamArray() = default;
ObjectWithParamArray::~ObjectWithParamArray() = default;

int ObjectWithParamArray::getNumParams()
{
    return params.size();
}

MidiParam* ObjectWithParamArray::getParam (int index)
{
    return params[index];
}

juce::String ObjectWithParamArray::getArrayName()
{
    return "gah";
}

ParameterValueObject* ObjectWithParamArray::getValueObject (int index)
{
    auto* p = params[index];
    return p != nullptr ? p->getValueObject() : nullptr;
}

MidiParam* ObjectWithParamArray::getOrCreateParam (int index)
{
    if (index < 0 || index >= ParameterList::capacity)
        return nullptr;

    // The capacity check above guarantees an end, since add refuses when full and the size would
    // stop growing.
    while (index >= params.size())
        params.add (new MidiParam ("Parameter" + juce::String (params.size()), { 0.0f, 1.0f }));

    return params[index];
}
