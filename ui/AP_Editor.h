#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_opengl/juce_opengl.h>
#include "AP_Layout.h"
#include "PanelTimer.h"

class InternalPlugin;
class MySharedData;

/**
    The editor the host opens for every processor of the product: a thin shell around the root
    layout (AP_Layout: the top bar over the processor's own panel), which it shows scaled to its
    width by one affine transform, so the layout keeps one fixed pixel geometry at every size.

    Around the layout it restores the user's colour scheme when it opens (top-level instance
    only) and writes it back when it closes; renders through OpenGL while "useGL" is set and a
    real display exists, with an "openGL" switch in debug mode; sets the process-wide GUI scale
    so the editor fits narrow displays; keeps the layout's aspect ratio while the host resizes
    it and reopens at the width the user last chose; in live mode switches the processor on
    while a mouse button is held anywhere in it; repaints when its window moves (the colours
    follow the window's place on its monitor); draws the version in its bottom right corner; and
    shows what was kept for an editor (UserMessages::keepForEditor: files set aside at start-up,
    by the library or by an install) in one message window, once, from the first editor on the
    screen.

    The settings live in the product's settings tree of the shared user record ("UISeedColor",
    "contrast", "sat", "useGL"); the size per processor name. They are read as hostile: a seed
    is one to eight hex digits and always opaque, numbers must be finite, a stored size is
    clamped into the resize limits.

    Message thread only; the OpenGL renderer runs on JUCE's render thread and touches nothing of
    the editor. The host deletes the editor after AudioProcessor::editorBeingDeleted and always
    before the processor.
*/
class AP_Editor : public juce::AudioProcessorEditor,
                  private PanelTimer
{
public:
    /** Takes ownership of content (which may be null); processor is an InternalPlugin. */
    AP_Editor (juce::Component* content, juce::AudioPluginInstance* processor);
    ~AP_Editor() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;

    /** The processor's own panel inside the layout. */
    juce::Component* getContent() const noexcept            { return layout.getContent(); }

    /** Clears each frame to black while a context is active; JUCE then draws the components. */
    struct CustomOpenGlRenderer : public juce::OpenGLRenderer
    {
        void newOpenGLContextCreated() override {}
        void renderOpenGL() override;
        void openGLContextClosing() override {}

        /** How many frames were cleared, and on which thread the last one was (for tests). */
        std::atomic<int> framesRendered { 0 };
        std::atomic<juce::Thread::ThreadID> lastRenderThread { nullptr };
    };

    /** Parses a stored seed: one to eight hex digits (no other characters), made opaque;
        nothing for anything else. */
    static std::optional<juce::Colour> parseSeed (const juce::String& text);

    /** The GUI scale an editor sets: min (1280, narrowest display user-area width) / 1280. */
    static float findGlobalScale();

    AP_Layout layout;
    juce::OpenGLContext openGLContext;
    InternalPlugin* const processor;
    CustomOpenGlRenderer renderer;
    std::shared_ptr<MySharedData> sharedData;
    juce::TextButton openGLButton { "openGL" };

    /** Whether the editor renders through OpenGL: attached, or asked to attach and not shown
        yet (JUCE makes the context only once the editor is on the screen). False when the
        context could not be made for an editor that is showing. */
    bool isUsingOpenGL() const;

    /** How many repaints the window-position watch asked for (for tests). */
    int getRepaintsForMoves() const noexcept                 { return repaintsForMoves; }

    /** The title of the message that shows the texts kept for an editor. */
    static constexpr const char* keptNotesTitle = "Files Set Aside";

private:
    void timerCallback() override;
    void applyStoredScheme();
    void setUpOpenGLButton();
    void setInitialSize();
    void setEnabledWhileLive (float value);
    void showKeptNotes();

    int lastScreenX = 0, lastScreenY = 0;
    int repaintsForMoves = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Editor)
};
