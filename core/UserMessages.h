#pragma once

#include <juce_core/juce_core.h>

/**
    A short text for the user (a refusal, a confirmation), from any layer and any thread.

    The message window belongs to the editor framework, high above the web client and the
    parameters that have something to say: it registers itself here at start-up. Until it has,
    and in programs without it, the text goes to the log.
*/
namespace UserMessages
{
    using Shower = void (*) (const juce::String& text);

    /** The editor framework's message window; nullptr goes back to the log. */
    void setShower (Shower shower) noexcept;

    /** Shows the text, from any thread, without waiting for the message thread. */
    void show (const juce::String& text);

    /** For what happens away from any editor (a damaged file set aside at start-up, by the
        library's reader, by an install): the text goes to the log at once and is kept until an
        editor takes it. Any thread. */
    void keepForEditor (const juce::String& text);

    /** The texts kept, oldest first; they are forgotten, so only one editor shows them. Any
        thread. */
    juce::StringArray takeKept();
}
