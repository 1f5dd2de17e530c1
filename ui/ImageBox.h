#pragma once

#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>
#include "ColorShiftingComponent.h"
#include "web/API_Adaptor.h"

class MySharedData;

/**
    One picture, from a local file or from a web address.

    A web address (http or https only) is looked up in the local download cache first
    (getLocalFileForUrl) and otherwise downloaded by the box's own web client; meanwhile the box
    shows a few dots, and the picture once its download has arrived. Only the download of the
    address shown now is taken: one that arrives after the source has changed stays in the cache
    for the next time it is asked for. An absolute path is loaded as a file. Anything else (a
    relative path, another scheme) is never fetched and leaves the picture as it was.

    PNG and JPEG files are shown, whatever the letter case of their extension; a file that is
    missing, broken, of another kind or too large shows nothing.

    The box takes no mouse clicks. Message thread only.
*/
class ImageBox : public ColorShiftingComponent,
                 public juce::ChangeListener
{
public:
    ImageBox();
    ~ImageBox() override;

    /** Shows the picture at a web address or an absolute file path; the empty text clears it.
        Giving the current source again does nothing. */
    void setImageSource (juce::String newSource);

    const juce::String& getImageSource() const noexcept    { return source; }

    /** The picture as loaded (the blank starting picture before any source). */
    const juce::Image& getImage() const noexcept            { return image; }

    /** The picture scaled so that its shorter side fits the box's shorter side; invalid when
        there is nothing to show. */
    const juce::Image& getDisplayImage() const noexcept     { return displayImage; }

    API_Adaptor& getWebClient() noexcept                    { return webClient; }

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Takes the download of the current source once the web client reports it. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** How the picture fills the box. */
    enum FillMode
    {
        fillAndCrop = 0,    ///< the whole box, keeping proportions, cropping what overflows
        tiled = 1,          ///< the display copy repeated from (tileOffsetX, 0)
        stretched = 3       ///< the whole picture stretched to the box
    };

    /** A FillMode; any other value draws no picture. */
    int fillMode = tiled;

    /** The horizontal anchor of the tiled drawing. */
    float tileOffsetX = 0.0f;

    /** An outline that lights up under the mouse. */
    bool showHoverOutline = false;

    /** A dark edge around a clear centre. */
    bool showVignette = false;

    /** When true, a new picture (a new path or address, or none) does not simply replace the
        old one: the old one, as the box showed it, grows by a tenth of the box's size on each
        side and fades out over fadeMs above the box, which shows the new picture at once. Only
        a box that is showing inside a parent fades. */
    bool fadeOnChange = false;

    static constexpr int fadeMs = 2000;

    /** Whether an old picture is fading out. */
    bool isFading() const;

    /** The display copy's longer side at most: a very long, thin picture is cut to this much,
        from its left or top end, which is where the tiling starts. */
    static constexpr int maxDisplaySide = 8192;

private:
    void drawLoadingDots (juce::Graphics&);
    void fadeOutCurrentPicture();
    void removeFadedSnapshots();

    std::shared_ptr<MySharedData> sharedData;
    API_Adaptor webClient;

    juce::Image image { juce::Image::ARGB, 400, 80, true };
    juce::Image displayImage;
    juce::String source;

    /** The local cache file of a web source; none for any other source. */
    juce::File sourceCacheFile;

    /** The old pictures fading out: components of the box's own, shown in its parent just
        above it, so the box itself keeps its place, size and opacity. */
    juce::ComponentAnimator animator;
    juce::OwnedArray<juce::Component> fadingSnapshots;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageBox)
};
