#include "ImageBox.h"
#include "PaintHelpers.h"
#include "core/PictureFile.h"
#include "StyleSheet.h"
#include "core/GlobalConstants.h"
#include "framework/MySharedData.h"
#include "web/ServiceLinks.h"

namespace
{
    /** Only these are fetched; any other text is a path (or nothing). */
    bool isWebAddress (const juce::String& text)
    {
        return text.startsWithIgnoreCase ("http://") || text.startsWithIgnoreCase ("https://");
    }

    /** The local cache file of a web address; none when the address is one that is never
        fetched (getLocalFileForUrl refuses names that would lead out of their folder). */
    juce::File cacheFileOf (const juce::String& address)
    {
        const auto url = parseWebLink (address);
        return url.isEmpty() ? juce::File() : getLocalFileForUrl (url);
    }

    bool isPictureFileName (const juce::String& path)
    {
        const auto slash = path.lastIndexOfChar ('/');
        const auto dot = path.lastIndexOfChar ('.');
        return dot > slash && imageFileExtensions.contains (path.substring (dot), true);
    }

    /** The picture scaled by s, cut along its longer side so that the copy stays within
        maxSide. */
    juce::Image scaledCopy (const juce::Image& picture, float s, int maxSide)
    {
        auto width = picture.getWidth(), height = picture.getHeight();
        width = juce::jmin (width, juce::jmax (1, (int) ((float) maxSide / s)));
        height = juce::jmin (height, juce::jmax (1, (int) ((float) maxSide / s)));

        const auto cut = width < picture.getWidth() || height < picture.getHeight()
                           ? picture.getClippedImage ({ width, height })
                           : picture;

        return cut.rescaled (juce::jmax (1, (int) ((float) width * s)), juce::jmax (1, (int) ((float) height * s)));
    }

    /** A picture of the box as it was, stretched over its own bounds as they grow. */
    struct Snapshot : public juce::Component
    {
        explicit Snapshot (juce::Image picture) : image (std::move (picture))
        {
            setInterceptsMouseClicks (false, false);
            setWantsKeyboardFocus (false);
        }

        void paint (juce::Graphics& g) override
        {
            g.drawImageWithin (image, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::stretchToFit);
        }

        juce::Image image;
    };
}

ImageBox::ImageBox()
    : sharedData (MySharedData::getInstance())
{
    setInterceptsMouseClicks (false, false);
    webClient.addChangeListener (this);
    animator.addChangeListener (this);
}

ImageBox::~ImageBox()
{
    animator.removeChangeListener (this);
    webClient.removeChangeListener (this);
}

//==============================================================================
void ImageBox::setImageSource (juce::String newSource)
{
    if (newSource == source)
        return;

    source = std::move (newSource);
    sourceCacheFile = juce::File();

    // Whatever replaces the picture: a relative path or another scheme leaves it as it is.
    if (fadeOnChange && (source.isEmpty() || isWebAddress (source) || source.startsWithChar ('/')))
        fadeOutCurrentPicture();

    if (source.isEmpty())
    {
        image = {};
    }
    else if (isWebAddress (source))
    {
        sourceCacheFile = cacheFileOf (source);
        image = {};

        if (sourceCacheFile.existsAsFile())
            image = loadPictureFile (sourceCacheFile);
        else if (sourceCacheFile != juce::File())
            webClient.downloadFromAddress (source);
    }
    else if (source.startsWithChar ('/'))
    {
        image = loadPictureFile (juce::File (source));
    }

    resized();
    repaint();
}

void ImageBox::fadeOutCurrentPicture()
{
    auto* parent = getParentComponent();

    if (parent == nullptr || ! isShowing() || getWidth() <= 0 || getHeight() <= 0)
        return;

    auto* snapshot = fadingSnapshots.add (new Snapshot (createComponentSnapshot (getLocalBounds())));
    snapshot->setBounds (getBounds());
    parent->addAndMakeVisible (snapshot, parent->getIndexOfChildComponent (this) + 1);

    const auto grown = getBounds().expanded (getWidth() / 10, getHeight() / 10);
    animator.animateComponent (snapshot, grown, 0.0f, fadeMs, false, 0.0, 1.0);
}

void ImageBox::removeFadedSnapshots()
{
    for (int i = fadingSnapshots.size(); --i >= 0;)
        if (! animator.isAnimating (fadingSnapshots.getUnchecked (i)))
            fadingSnapshots.remove (i);
}

bool ImageBox::isFading() const
{
    return animator.isAnimating();
}

void ImageBox::changeListenerCallback (juce::ChangeBroadcaster* broadcaster)
{
    if (broadcaster == &animator)
    {
        removeFadedSnapshots();
        return;
    }

    if (broadcaster == &webClient)
    {
        if (webClient.responses.size() > 9)
            webClient.removeExpiredResponses();

        const auto expectedPath = sourceCacheFile.getFullPathName();
        const API_ResponseList replies (webClient.responses);

        // A finished download's record has the file's "file:" URL and its path as the text.
        // Only the current source's own download is taken; any other is left for whoever
        // asks for it next (this box, when its source comes back to that address).
        for (const auto& reply : replies)
        {
            if (expectedPath.isEmpty() || ! reply.url.toString (false).startsWith ("file")
                 || reply.text != expectedPath || ! isPictureFileName (reply.text))
                continue;

            image = loadPictureFile (sourceCacheFile);
            webClient.removeResponse (reply);
        }
    }

    resized();
    repaint();
}

//==============================================================================
void ImageBox::resized()
{
    const auto w = getWidth(), h = getHeight();

    if (! image.isValid() || w <= 0 || h <= 0)
    {
        displayImage = {};
        return;
    }

    const auto s = (float) juce::jmin (w, h) / (float) juce::jmin (image.getWidth(), image.getHeight());
    displayImage = scaledCopy (image, s, maxDisplaySide);
}

void ImageBox::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    g.fillAll (findColour (StyleSheet::panelColourId));

    if (displayImage.isValid())
    {
        switch (fillMode)
        {
            case fillAndCrop:
                g.drawImageWithin (image, 0, 0, w, h, juce::RectanglePlacement::fillDestination);
                break;

            case tiled:
                g.setTiledImageFill (displayImage, (int) tileOffsetX, 0, 1.0f);
                g.fillAll();
                break;

            case stretched:
                g.drawImageWithin (image, 0, 0, w, h, juce::RectanglePlacement::stretchToFit);
                break;

            default:
                break;
        }
    }
    else if (webClient.isThreadRunning()
              || (sourceCacheFile != juce::File() && webClient.isDownloading (sourceCacheFile.getFullPathName())))
    {
        // The worker only starts a download, which runs on its own thread: the dots stay for as
        // long as the current source's download does.
        drawLoadingDots (g);
    }

    if (showHoverOutline)
        drawHoverBackground (g, *this);

    if (showVignette)
    {
        const auto edge = findColour (StyleSheet::textColourId).withRotatedHue (0.5f).withBrightness (0.1f);
        g.setGradientFill ({ edge.withAlpha ((juce::uint8) 64), (float) (w / 2), (float) (h / 2),
                             edge, (float) (7 * w / 8), (float) (7 * h / 8), true });
        g.fillAll();
    }

    drawPanelFrame (g, *this);
}

void ImageBox::drawLoadingDots (juce::Graphics& g)
{
    // Two to four dots, a little brighter with each third of a second.
    const auto k = juce::Time::getCurrentTime().getMilliseconds() / 334;
    const auto text = ".." + juce::String::repeatedString (".", k);
    const auto colour = findColour (StyleSheet::textColourId);

    g.setColour (colour.withBrightness (juce::jmin (1.0f, colour.getBrightness() * (0.7f + (float) k * 0.2f / 3.0f))));
    g.setFont (juce::Font (20.0f));
    g.drawText (text, 0, 0, getWidth(), 2 * getHeight() / 3, juce::Justification::centred, true);
}
