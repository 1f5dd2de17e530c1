#pragma once

#include <memory>
#include <juce_audio_processors/juce_audio_processors.h>

/**
    The editor the host opens for every processor of the product: a shell around the processor's
    own view (from InternalPlugin::createUI), which it owns.

    For now the shell shows the view at its own size (100 x 100 when the view has none); the top
    bar, scaling and colour scheme are not part of it yet.
*/
class AP_Editor : public juce::AudioProcessorEditor
{
public:
    /** Takes ownership of content (which may be null). Message thread. */
    AP_Editor (juce::Component* content, juce::AudioPluginInstance* processorToEdit);
    ~AP_Editor() override;

    void resized() override;

    juce::Component* getContent() const noexcept            { return content.get(); }

private:
    std::unique_ptr<juce::Component> content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Editor)
};
