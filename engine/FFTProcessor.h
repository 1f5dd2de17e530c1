#pragma once

#include <atomic>
#include <complex>
#include <juce_dsp/juce_dsp.h>
#include "dsp/FloatFifo.h"
#include "framework/InternalPlugin.h"

/**
    The spectrum analyser: its process hook only listens, and the views turn what it heard into
    a mel-band or a plain magnitude spectrum on the message thread.

    The hook (audio thread) notes whether the block carried a signal and when it came, and
    queues the newest samples of channel 0 into a FloatFifo; it never transforms, never
    allocates and never locks, and leaves the block as it is. The readers (getMelSpectrum,
    getMagnitudeSpectrum; message thread, one view at a time) take a window of N samples from
    the FIFO, apply a Hann window and transform it with juce::dsp::FFT.

    N follows the sample rate: the power of two at or above a tenth of a second (8192 at 44.1 and
    48 kHz, 16384 at 88.2 and 96 kHz). setFFTSize runs in the constructor and in prepare, while
    the audio thread is not running this analyser; it holds the callback lock and the readers'
    lock, so a view reading meanwhile waits instead of reading arrays being resized.

    The detector equaliser runs only this processor's hook (process), on its filtered signal.
*/
class FFTProcessor : public InternalPlugin
{
public:
    FFTProcessor();
    ~FFTProcessor() override;

    /** "FFT Processor". */
    const juce::String getName() const override;
    void releaseResources() override;

    /** Play configuration 2 in, 2 out; the FFT size for a tenth of a second at sampleRate. */
    void prepare (double sampleRate, int samplesPerBlock) override;

    /** Listens to the block without changing it, while the enable parameter is on. */
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** The spectrum view; JUCE's generic editor where no views are installed. */
    juce::Component* createUI() override;

    //==============================================================================
    /** Sets N to the smallest power of two at or above n (at least 1); the same N changes
        nothing. Anything queued is dropped. Not while the audio thread runs this analyser. */
    void setFFTSize (int n);
    int getFFTSize() const noexcept         { return fftSize.load(); }

    /** count mel bands between 20 Hz and 20 kHz of the newest window: log10 (1 + the triangle-
        weighted sum of the bins around each band's lower edge). With fewer than N new samples the
        previous window is analysed again; with none at all the previous bands are returned.
        Message thread; the pointer stays valid until the next reader call or size change. */
    const float* getMelSpectrum (int count);

    /** |X[i]| of the newest N samples, N values of which 0..N/2 carry the transform (bin i is
        i x sampleRate / N). Message thread. */
    const float* getMagnitudeSpectrum();

    /** The Hann-windowed forward transform of N samples from source into spectrum. */
    void performFFT (const float* source);

    /** Bands of the spectrum (see getMelSpectrum) into out[0..count); a band whose bin range is
        empty keeps the value it had. */
    void computeMelBands (float* out, int count, double sampleRate, float melLow, float melHigh) const;

    /** Rebuilds the Hann window for N. */
    void updateWindow();

    void setDisplayBins (float bins) noexcept               { displayBins = bins; }
    void setDisplayBinsProportion (float proportion) noexcept  { displayBins = (float) getFFTSize() * proportion; }
    float getDisplayBins() const noexcept                   { return displayBins.load(); }

    const std::vector<std::complex<float>>& getSpectrum() const noexcept  { return spectrum; }

    /** The last block heard carried a signal (a level of at least signalThreshold). */
    std::atomic<bool> signalPresent { false };

    /** juce::Time::getMillisecondCounter at the last block heard. */
    std::atomic<juce::uint32> lastBlockTime { 0 };

    static constexpr float signalThreshold = 0.00001f;
    static constexpr int initialFFTSize = 2048;

    /** The mel limits of the bands: mel (20 Hz) and mel (20 kHz). */
    static constexpr float melLow = 31.748415f, melHigh = 3816.9136f;

private:
    static BusesProperties stereoInAndOut();

    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> workData;
    std::vector<std::complex<float>> spectrum;
    std::vector<float> displayData, window;
    std::atomic<float> displayBins { 0.0f };
    juce::AudioBuffer<float> readBuffer;
    FloatFifo inputFifo;
    std::atomic<int> fftSize { 0 };

    /** How many mel bands the display values hold for the window in readBuffer (0: none, or
        the values are a magnitude spectrum): a view asks at every tick, far more often than a
        new window fills. */
    int melBandsShown = 0;

    /** Held by the readers and by setFFTSize: the arrays are never resized under a reader. */
    juce::CriticalSection readerLock;

    void growReadBuffer();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTProcessor)
};
