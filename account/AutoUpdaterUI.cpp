#include "AutoUpdaterUI.h"
#include "core/GlobalConstants.h"

AutoUpdaterUI::Clock& AutoUpdaterUI::clock()
{
    static Clock now = [] { return juce::Time::currentTimeMillis(); };
    return now;
}

AutoUpdaterUI::AutoUpdaterUI (juce::ValueTree userDataTree) : userData (userDataTree)
{
    setSize (defaultWidth, defaultHeight);
}

AutoUpdaterUI::~AutoUpdaterUI() = default;

void AutoUpdaterUI::timerCallback() {}
void AutoUpdaterUI::changeListenerCallback (juce::ChangeBroadcaster*) {}
void AutoUpdaterUI::paint (juce::Graphics&) {}
void AutoUpdaterUI::resized() {}
void AutoUpdaterUI::buttonClicked (juce::Button*) {}
juce::File AutoUpdaterUI::getDownloadFile (const juce::URL&) const { return {}; }
bool AutoUpdaterUI::isInstalled (const juce::String&) const { return false; }
float AutoUpdaterUI::getInstalledVersion (const juce::String&) const { return 0.0f; }
juce::String AutoUpdaterUI::getProductPageUrl (const juce::String&) { return {}; }
void AutoUpdaterUI::removeOldInstallers() const {}
void AutoUpdaterUI::askAgainWhenDue() {}
void AutoUpdaterUI::buildRows() {}
void AutoUpdaterUI::updateRowStates() {}
void AutoUpdaterUI::layoutRows() {}
float AutoUpdaterUI::getColumnWidth() const noexcept { return 0.0f; }
void AutoUpdaterUI::showInstaller (const juce::File&) {}
