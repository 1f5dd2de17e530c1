#include "FloatFifo.h"

FloatFifo::FloatFifo()
    : fifo (std::make_unique<juce::AbstractFifo> (512))
{
    storage.insertMultiple (0, 0.0f, 512);
}

void FloatFifo::reset (int size)
{
    size = juce::jmax (1, size);

    if (storage.size() < size)
        storage.insertMultiple (storage.size(), 0.0f, size - storage.size());

    std::fill (storage.begin(), storage.begin() + size, 0.0f);
    fifo->setTotalSize (size); // also resets both positions
    readPosition = 0;
}

void FloatFifo::write (const float* src, int n)
{
    if (src == nullptr || n <= 0)
        return;

    // AbstractFifo already keeps one slot free, so getFreeSpace() is "free - 1" in the
    // capacity-minus-ready sense: a partial fit stores the first values of src.
    const auto scope = fifo->write (juce::jmin (n, fifo->getFreeSpace()));
    auto* data = storage.getRawDataPointer();

    if (scope.blockSize1 > 0)
        std::memcpy (data + scope.startIndex1, src, (size_t) scope.blockSize1 * sizeof (float));

    if (scope.blockSize2 > 0)
        std::memcpy (data + scope.startIndex2, src + scope.blockSize1, (size_t) scope.blockSize2 * sizeof (float));
}

void FloatFifo::push (float value) noexcept
{
    int start1, size1, start2, size2;
    fifo->prepareToWrite (1, start1, size1, start2, size2);

    // One value never wraps: it lands in the first block or does not fit.
    if (size1 > 0)
    {
        storage.getRawDataPointer()[start1] = value;
        fifo->finishedWrite (1);
    }
}

void FloatFifo::read (float* dst, int n)
{
    if (dst == nullptr || n <= 0)
        return;

    int start1, size1, start2, size2;
    fifo->prepareToRead (juce::jmin (n, fifo->getNumReady()), start1, size1, start2, size2);
    const auto* data = storage.getRawDataPointer();

    if (size1 > 0)
        std::memcpy (dst, data + start1, (size_t) size1 * sizeof (float));

    if (size2 > 0)
        std::memcpy (dst + size1, data + start2, (size_t) size2 * sizeof (float));

    finishRead (size1 + size2);
}

void FloatFifo::finishRead (int numRead)
{
    if (numRead <= 0)
        return;

    fifo->finishedRead (numRead);
    readPosition = (readPosition + numRead) % fifo->getTotalSize();
}

int FloatFifo::readInto (juce::Array<float>& dest, int startIndex)
{
    const auto destSize = dest.size();

    if (startIndex < 0 || destSize <= 0 || startIndex >= destSize)
        return 0;

    // The writer can add values while we trim, so trim until what is ready fits.
    for (auto ready = fifo->getNumReady(); ready > destSize; ready = fifo->getNumReady())
        finishRead (ready - destSize);

    const auto count = fifo->getNumReady();
    auto* out = dest.getRawDataPointer();

    if (startIndex + count >= destSize)
    {
        const auto firstPart = destSize - startIndex;
        read (out + startIndex, firstPart);
        read (out, count - firstPart);
    }
    else
    {
        read (out + startIndex, count);
    }

    return count;
}

void FloatFifo::readLatest (float* dst, int count)
{
    if (dst == nullptr || count <= 0)
        return;

    if (storage.size() < 2 * count + 1)
        reset (2 * count + 1);

    const auto capacity = fifo->getTotalSize();
    finishRead (fifo->getNumReady());

    // Everything is read now, so the read position is where the writer stood when we looked:
    // the newest values end just before it.
    const auto writePos = readPosition;
    const auto* data = storage.getRawDataPointer();

    for (int i = 0; i < count; ++i)
    {
        auto index = (writePos - count + i) % capacity;

        if (index < 0)
            index += capacity;

        dst[i] = data[index];
    }
}
