/*
 * Turns queued audio into spectrum values for display. process measures each block's level and
 * queues samples of channel 0; a reader later takes N samples into readBuffer, performFFT windows
 * and transforms them into spectrum, and the result lands in displayData, whose pointer is
 * returned. setFFTSize sizes the transform, its arrays and the queue together, and has to run
 * before any reader does; the constructor sees to that.
 */
#include "FFTProcessor.h"
#include <cmath>
#include "core/GlobalConstants.h"
#include "dsp/BlockLevel.h"
#include "engine/EngineViews.h"

juce::AudioProcessor::BusesProperties FFTProcessor::stereoInAndOut()
{
    return BusesProperties()
               .withInput ("In", juce::AudioChannelSet::stereo(), true)
               .withOutput ("Out", juce::AudioChannelSet::stereo(), true);
}

FFTProcessor::FFTProcessor()
    : InternalPlugin (stereoInAndOut())
{
    uniqueId = 12;
    enableParam.setValueInternal (1.0f, false, 0.0);

    // Its owner runs it; it never loads "Default" by itself.
    stateRequested = true;

    setFFTSize (initialFFTSize);
    registerParameters();
}

FFTProcessor::~FFTProcessor()
{
    stopBackgroundThreads();
}

const juce::String FFTProcessor::getName() const
{
    return "FFT Processor";
}

void FFTProcessor::releaseResources() {}

juce::Component* FFTProcessor::createUI()
{
    if (auto* views = EngineViews::get())
        return views->createAnalyserView (*this);

    return new juce::GenericAudioProcessorEditor (*this);
}

void FFTProcessor::prepare (double sampleRate, int samplesPerBlock)
{
    setPlayConfigDetails (2, 2, sampleRate, samplesPerBlock);
    setFFTSize ((int) (sampleRate / 10.0));
}

void FFTProcessor::setFFTSize (int n)
{
    const juce::ScopedLock callback (getCallbackLock());
    const juce::ScopedLock readers (readerLock);

    const auto size = juce::nextPowerOfTwo (std::max (1, n));

    // A repeated prepare at the same rate stops here, so the queued samples and the values on
    // display survive it.
    if (size == fftSize.load())
        return;

    fftSize = size;
    fft = std::make_unique<juce::dsp::FFT> (juce::roundToInt (std::log2 ((double) size)));
    workData.assign ((size_t) (2 * size), 0.0f);
    spectrum.assign ((size_t) size, {});
    // 2N values, plus the one slot a FIFO keeps empty: the readers' readLatest of N then never
    // has to resize the queue under the writer.
    inputFifo.reset (2 * size + 1);
    updateWindow();
    displayData.assign ((size_t) size, 0.0f);
    melBandsShown = 0;

    // The constructor's call finds 0 and sets 1024 for N = 2048; later size changes leave a
    // nonzero choice alone.
    if (displayBins.load() == 0.0f)
        displayBins = (float) size / 2.0f;
}

void FFTProcessor::updateWindow()
{
    const auto size = (size_t) fftSize.load();
    window.resize (size);

    // Dividing by N rather than N - 1 makes the window periodic: it starts at 0, reaches 1 at N /
    // 2 and has not quite returned to 0 at the last sample.
    for (size_t i = 0; i < size; ++i)
        window[i] = (float) (0.5 * (1.0 - std::cos (juce::MathConstants<double>::twoPi * (double) i / (double) size)));
}

void FFTProcessor::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto n = buffer.getNumSamples();

    // Without a value object the switch reads 0: the value object itself is the message
    // thread's, which may link the switch elsewhere meanwhile.
    if (enableParam.getUnnormalisedValue() == 0.0f || n <= 0 || buffer.getNumChannels() == 0)
        return;

    // BlockLevel's sums run side by side; JUCE's getRMSLevel is one chain of additions.
    auto level = BlockLevel::rms (buffer.getReadPointer (0), n);

    if (buffer.getNumChannels() > 1)
        level = BlockLevel::rms (buffer.getReadPointer (1), n) * 0.5f + level * 0.5f;

    // A level that is not a number (NaN came in) counts as no signal.
    signalPresent = level >= signalThreshold;
    lastBlockTime = juce::Time::getMillisecondCounter();

    // A block of N samples or more is cut to its last N - 1: at N = 8192, a block of 10000 is
    // queued from index 1809.
    const auto count = std::min (n, fftSize.load (std::memory_order_relaxed) - 1);
    inputFifo.write (buffer.getReadPointer (0, n - count), count);
}

void FFTProcessor::growReadBuffer()
{
    const auto size = fftSize.load();

    if (readBuffer.getNumChannels() < 2 || readBuffer.getNumSamples() < size)
        readBuffer.setSize (2, size, false, true, true);
}

void FFTProcessor::performFFT (const float* source)
{
    const auto size = (size_t) fft->getSize();

    if (workData.size() != 2 * size)
        workData.assign (2 * size, 0.0f);

    std::copy (source, source + size, workData.begin());
    std::fill (workData.begin() + (std::ptrdiff_t) size, workData.end(), 0.0f);

    for (size_t i = 0; i < size; ++i)
        workData[i] *= window[i];

    // The result replaces the input as pairs of real and imaginary parts. The flag asks for
    // non-negative frequencies only, so just bins 0 to N / 2 are meaningful afterwards.
    fft->performRealOnlyForwardTransform (workData.data(), true);

    for (size_t i = 0; i < size; ++i)
        spectrum[i] = { workData[2 * i], workData[2 * i + 1] };
}

const float* FFTProcessor::getMelSpectrum (int count)
{
    const juce::ScopedLock readers (readerLock);
    const auto size = fftSize.load();

    growReadBuffer();

    if ((int) displayData.size() < count)
        displayData.resize ((size_t) count, 0.0f);

    const auto ready = inputFifo.getNumReady();

    if (ready == 0)
        return displayData.data();

    // Fewer than N samples are left queued to add up: at N = 8192, blocks of 512 fill a window
    // after 16.
    if (ready >= size)
        inputFifo.read (readBuffer.getWritePointer (0), size);
    else if (count == melBandsShown)
        return displayData.data();   // the same window again: the same bands

    performFFT (readBuffer.getReadPointer (0));
    computeMelBands (displayData.data(), count, getPreparedSampleRate(), melLow, melHigh);
    melBandsShown = count;
    return displayData.data();
}

const float* FFTProcessor::getMagnitudeSpectrum()
{
    const juce::ScopedLock readers (readerLock);

    growReadBuffer();
    inputFifo.readLatest (readBuffer.getWritePointer (0), fftSize.load());
    performFFT (readBuffer.getReadPointer (0));
    melBandsShown = 0;

    // displayData can be longer than spectrum after a request for more than N bands; the surplus
    // is zeroed.
    for (size_t i = 0; i < displayData.size(); ++i)
        displayData[i] = i < spectrum.size() ? std::abs (spectrum[i]) : 0.0f;

    return displayData.data();
}

void FFTProcessor::computeMelBands (float* out, int count, double sampleRate, float low, float high) const
{
    const auto numValues = (int) spectrum.size();
    const auto nyquistBin = numValues / 2;
    const auto halfRate = sampleRate / 2.0;

    // The negated test refuses a NaN rate too, and a transform of size 1 has no bins to divide by.
    if (count <= 0 || ! (sampleRate > 0.0) || nyquistBin == 0)
        return;

    for (int band = 0; band < count; ++band)
    {
        const auto fLow = (double) melToHz (low + (float) band / (float) count * (high - low));
        const auto fHigh = (double) melToHz (low + (float) (band + 1) / (float) count * (high - low));
        const auto width = fHigh - fLow;

        // The triangle reaches one band width either side of fLow. With a bin spacing of 5.86 Hz,
        // fLow = 1000 and width = 100 span 900 to 1100 Hz, which is bins 154 to 187.
        const auto first = (int) std::ceil ((fLow - width) / halfRate * nyquistBin);
        const auto last = (int) std::floor ((fLow + width) / halfRate * nyquistBin);

        // Narrow low bands can fall between two bins: 18 to 22 Hz at that spacing gives first = 4
        // and last = 3.
        if (first > last)
            continue;

        double sum = 0.0;

        for (int bin = std::max (0, first); bin <= std::min (nyquistBin, last); ++bin)
        {
            const auto distance = std::abs (fLow - (double) bin / nyquistBin * halfRate);

            if (distance < width)
                sum += (double) std::abs (spectrum[(size_t) bin]) * (1.0 - distance / width);
        }

        // Adding 1 makes silence read 0 instead of minus infinity; a sum of 99 gives 2.
        out[band] = (float) std::log10 (sum + 1.0);
    }
}
