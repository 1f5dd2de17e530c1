/*
 * Finds message windows by walking the desktop's components, after running the message loop long
 * enough for pending ones to arrive.
 */
#include "MessageWindows.h"
#include "MessagePump.h"
#include "ui/DisplayWindow.h"

namespace tw::test
{
    namespace
    {
        juce::StringArray textsOnDesktop()
        {
            juce::StringArray shown;
            auto& desktop = juce::Desktop::getInstance();

            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* window = dynamic_cast<DisplayWindow*> (desktop.getComponent (i)))
                    shown.add (window->getMessage());

            return shown;
        }
    }

    juce::StringArray messageWindowTexts (int expected)
    {
        // The result is ignored on purpose: after 5 seconds the caller gets the texts that are
        // there and can compare them.
        pumpUntil ([&] { return textsOnDesktop().size() >= expected; }, 5000);
        pumpFor (3 * DisplayWindow::tickMs);
        return textsOnDesktop();
    }

    void dismissMessageWindows()
    {
        // Any window still waiting for its first tick goes onto the desktop meanwhile.
        pumpFor (3 * DisplayWindow::tickMs);
        auto& desktop = juce::Desktop::getInstance();

        // Counts down because deleting a window takes it off the desktop and moves later ones down
        // an index.
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* window = dynamic_cast<DisplayWindow*> (desktop.getComponent (i)))
                delete window;
    }
}
