#include "TW_Slider.h"
#include <utility>
#include "CustomMenuItem.h"
#include "NameAndValueLabel.h"
#include "ParameterEditor.h"
#include "SectorFill.h"
#include "SettingsWindow.h"
#include "StyleSheet.h"
#include "parameters/MidiParam.h"
#include "parameters/ObjectWithParamArray.h"

TW_Slider::TW_Slider (MidiParam* p)
    : ParamLinkableComponent ("noname"),
      glow (0.0f, juce::Colours::transparentBlack)
{
    if (p == nullptr)
    {
        placeholder = std::make_unique<MidiParam> ("none", juce::NormalisableRange<float> (0.0f, 1.0f));
        p = placeholder.get();
    }

    juce::Component::setName (p->getName (10));
    param = p;
    setRepaintsOnMouseActivity (true);
    setOpaque (false);
    setWantsKeyboardFocus (false);
    setFocusContainerType (FocusContainerType::none);

    // The parameter's change message is the knob's one way of hearing of a value: it comes for
    // every value, from any thread, through the shared poll. A ParameterAttachment beside it
    // would bring each automated value a second time.
    param->addChangeListener (this);
    update();
}

TW_Slider::~TW_Slider()
{
    param->removeChangeListener (this);
    setComponentEffect (nullptr);
    nameLabel.reset();
}

bool TW_Slider::hasValueObject() const
{
    return param != nullptr && param->getValueObject() != nullptr;
}

//==============================================================================
void TW_Slider::changeListenerCallback (juce::ChangeBroadcaster*)
{
    update();
}

void TW_Slider::update()
{
    if (! hasValueObject())
        return;

    // The learner's glow also tints the knob by its colour, so "no glow" is a transparent one.
    if (param->isLearning())
        glow.setGlow (3.0f, param->hasMappings() ? juce::Colours::orange : juce::Colours::green);
    else
        glow.setGlow (0.0f, juce::Colours::transparentBlack);

    setComponentEffect (glow.isVisible() ? &glow : nullptr);

    // The parameter announces every value the host sends too; the name changes rarely.
    if (paramOwner != nullptr && param->getName (10) != getName())
        setKnobName (param->getName (10));

    if (! isMouseButtonDown() && followedEnabled != param->isEnabled())
    {
        followedEnabled = param->isEnabled();
        setEnabled (param->isEnabled());
    }

    repaints.request();
}

void TW_Slider::showValue()
{
    repaint();

    const auto p = param->getValue(), n = param->getNormalisedValue();
    const auto settingMoved = p != shownValue;
    const auto moved = settingMoved || n != shownNormalised;
    shownValue = p;
    shownNormalised = n;
    followMoves (moved);

    // The caption changes with the knob: its text on its own schedule would repaint the knob
    // under it once more for every value the host sends. While an automator runs, it shows the
    // value the automator moved the parameter to, and the new base value where that was set.
    if (moved && nameLabel != nullptr)
        nameLabel->valueText (NameAndValueLabel::formatValue (*param, ! settingMoved));
}

void TW_Slider::followAutomator()
{
    // While the automator runs, a value set on the parameter moves its base value, which no
    // change message announces: the tick shows it along with the automator's move.
    if (param->isAutomatorRunning())
        showValue();
    else
        followMoves (false);
}

void TW_Slider::followMoves (bool moved)
{
    if (moved && movedAtLastTick && ! pictureSetAside && getCachedComponentImage() != nullptr)
    {
        setBufferedToImage (false);
        pictureSetAside = true;
    }
    else if (! moved && pictureSetAside)
    {
        // Painted into the picture at the next repaint, the knob's or a display's under it.
        setBufferedToImage (true);
        pictureSetAside = false;
    }

    movedAtLastTick = moved;
}

//==============================================================================
void TW_Slider::updateNameLabel()
{
    const auto text = getName();

    if (nameLabel == nullptr)
    {
        nameLabel = std::make_unique<NameAndValueLabel> (this, "SliderName-nameLabel", text);
        nameLabel->followOwnersParameter();   // now that it knows it is the knob's caption
        nameLabel->addListener (this);
        nameLabel->setVisible (true);
        addChildComponent (nameLabel.get());
    }

    nameLabel->setJustificationType (juce::Justification::centred);
    nameLabel->setVisible (true);
    nameLabel->setWantsKeyboardFocus (false);
    nameLabel->setName (text);

    if (! nameLabel->isTimerRunning())
        nameLabel->setText (text, juce::dontSendNotification);

    copyAllExplicitColoursTo (*nameLabel);
    nameLabel->setVisible (true);
    resized();
}

void TW_Slider::setKnobName (juce::String name)
{
    juce::Component::setName (name);
    updateNameLabel();
}

void TW_Slider::setVisible (bool shouldBeVisible)
{
    // The panel sets the visibility of some knobs on every change message of the processor.
    if (shouldBeVisible == isVisible())
        return;

    juce::Component::setVisible (shouldBeVisible);

    if (shouldBeVisible)
        updateNameLabel();
    else if (nameLabel != nullptr)
        nameLabel->setVisible (false);
}

void TW_Slider::lookAndFeelChanged()
{
    if (nameLabel != nullptr)
        copyAllExplicitColoursTo (*nameLabel);

    repaint();
}

void TW_Slider::hideNameLabel()
{
    if (nameLabel != nullptr)
        nameLabel->setVisible (false);
}

bool TW_Slider::isBarShaped() const
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    return ! keepRotary && (h >= 1.5f * w || w >= 1.5f * h);
}

void TW_Slider::resized()
{
    const auto w = getWidth(), h = getHeight();

    if (style == 7)
    {
        if (h < 14)
        {
            setBounds (getX(), getY(), w, 14);   // comes back here with the new height
            return;
        }

        if (nameLabel == nullptr)
            return;

        if (isBarShaped())
        {
            nameLabel->setBounds (0, 0, w, h);
        }
        else
        {
            const auto r = (float) (juce::jmin ((h - 15) / 2, w / 2) - 2);
            const auto y = (int) ((float) h * 0.5f + 7.5f - r - 12.0f);
            nameLabel->setBounds (0, y, w, 12);
        }
    }
    else if (nameLabel != nullptr)
    {
        nameLabel->setBounds (0, 0, w, 12);
    }
}

//==============================================================================
void TW_Slider::setValueFromMouse (const juce::MouseEvent& e)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    float p;

    if (style == 1)
        p = (h - (float) e.y) / h;
    else if (w >= 1.5f * h && ! keepRotary)
        p = (float) e.x / w;
    else if (h >= 1.5f * w && ! keepRotary)
        p = (h - (float) e.y) / h;
    else
    {
        const auto dx = juce::roundToInt (e.position.x - e.mouseDownPosition.x);
        const auto dy = juce::roundToInt (e.position.y - e.mouseDownPosition.y);
        p = (float) (dx - dy) / 300.0f + dragStartValue;
    }

    p = juce::jlimit (0.0f, 1.0f, p);

    const auto mods = juce::ModifierKeys::getCurrentModifiersRealtime();

    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        p = (p - dragStartValue) / 10.0f + dragStartValue;

    param->setValueInternal (p, true, 0.0);
    repaint();
}

void TW_Slider::mouseDown (const juce::MouseEvent& e)
{
    // A press is a gesture of its own, not the end of the wheel's.
    wheelBurst.end();

    // A knob that shows a disabled parameter can still be operated.
    setEnabled (true);
    followedEnabled = true;   // a disabled flag applies again at the next update

    if (! hasValueObject() || ! isEnabled())
        return;

    if (e.mods.isCtrlDown() && nameLabel != nullptr && nameLabel->isShowing())
    {
        nameLabel->setText (NameAndValueLabel::formatValue (*param), juce::dontSendNotification);
        nameLabel->showEditor();
        return;
    }

    if (e.mods.isRightButtonDown())
    {
        showMenu();
        return;
    }

    if (param->isLearning())
    {
        param->startLearning();
        return;
    }

    param->beginGesture();

    if (param->isAutomatorRunning())
        dragStartValue = param->getAutomator()->getBaseValue();
    else if (param->pendingValue != -1.0f)
        dragStartValue = param->pendingValue;
    else
        dragStartValue = param->getNormalisedValue();

    setValueFromMouse (e);
}

void TW_Slider::mouseDrag (const juce::MouseEvent& e)
{
    if (hasValueObject() && isEnabled() && ! e.mods.isRightButtonDown() && ! param->isLearning())
        setValueFromMouse (e);
}

void TW_Slider::mouseUp (const juce::MouseEvent&)
{
    if (! param->isEnabled())
    {
        setEnabled (false);
        followedEnabled = false;
    }

    param->endGesture();
}

void TW_Slider::focusLost (FocusChangeType)
{
    wheelBurst.end();
    param->endGesture();
}

//==============================================================================
bool TW_Slider::takesWheel() const
{
    const auto* parent = getParentComponent();
    return hasValueObject() && ! param->isLearning() && (parent == nullptr || parent->isEnabled());
}

void TW_Slider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Sideways as JUCE's own sliders take it: a movement to the left raises the value.
    const auto delta = (std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY)
                     * (wheel.isReversed ? -1.0f : 1.0f);

    if (! takesWheel() || ! std::isfinite (delta) || delta == 0.0f)
    {
        juce::Component::mouseWheelMove (e, wheel);
        return;
    }

    wheelBurst.moved (*param);

    const auto notches = delta / notchDelta;
    wheelBurst.notches += std::abs (notches) >= 0.5f ? std::round (notches) : notches;

    const auto fine = e.mods.isShiftDown() || e.mods.isCtrlDown() || e.mods.isAltDown();
    turnByWheel (fine ? wheelStep / 10.0f : wheelStep);
}

void TW_Slider::turnByWheel (float step)
{
    // From the value the knob shows (the automator's base value while it runs, mirrored while
    // inverted), in the host's normalised terms, as a drag moves it.
    const auto from = param->getValue();
    const auto notches = wheelBurst.notches;
    const auto valueFrom = param->getValueAt (from);
    auto to = juce::jlimit (0.0f, 1.0f, from + notches * step);

    if (param->getValueAt (to) == valueFrom)
    {
        // A smooth scroll's share of a notch gathers until it moves something.
        if (std::abs (notches) < 1.0f)
            return;

        // A whole number or a quantised value further away than a step: on to the next one.
        const auto direction = notches > 0.0f ? 1.0f : -1.0f;

        for (auto next = to; param->getValueAt (to) == valueFrom; to = next)
        {
            next = juce::jlimit (0.0f, 1.0f, to + direction * step);

            if (next == to)
                break;   // the end of the travel
        }
    }

    wheelBurst.notches = 0.0f;

    if (param->getValueAt (to) != valueFrom)
    {
        param->setValueInternal (to, true, 0.0);
        repaint();
    }
}

void TW_Slider::WheelBurst::moved (MidiParam& p)
{
    if (gestureParameter != &p)
    {
        end();
        gestureParameter = &p;
        p.beginGesture();
    }

    startTimer (wheelRestMs);
}

void TW_Slider::WheelBurst::end()
{
    stopTimer();
    notches = 0.0f;

    if (auto* p = std::exchange (gestureParameter, nullptr))
        p->endGesture();
}

void TW_Slider::mouseDoubleClick (const juce::MouseEvent&)
{
    if (! isEnabled() || ! hasValueObject())
        return;

    // The default is kept as a linear proportion of the range; the parameter's own default
    // already runs it through the skew (and mirrors it while inverted, as setValueInternal expects).
    const auto v = param->getDefaultValue();
    param->beginGesture();
    param->setValueInternal (v, true, 0.0);
    param->endGesture();
    repaint();
}

//==============================================================================
void TW_Slider::editorShown (juce::Label*, juce::TextEditor& editor)
{
    textBeforeTyping = editor.getText();
}

void TW_Slider::editorHidden (juce::Label*, juce::TextEditor& editor)
{
    // Closed as it opened: the value stays as it is, not rounded to what its text shows.
    if (! hasValueObject() || editor.getText() == textBeforeTyping)
        return;

    // The texts the caption shows, and bare numbers in their units; other text is ignored.
    if (const auto x = param->getTextFormat().parse (editor.getText()))
        param->setTypedValue (*x);
}

//==============================================================================
void TW_Slider::setDefaultValue (double value)
{
    if (! hasValueObject())
        return;

    const auto& full = param->getValueObject()->getFullRange();
    const auto span = (double) full.end - (double) full.start;

    if (span != 0.0)
        param->setDefaultValue ((float) ((value - (double) full.start) / span));
}

float TW_Slider::getRangeEnd() const
{
    return hasValueObject() ? param->getValueObject()->getFullRange().end : 1.0f;
}

juce::String TW_Slider::getUnits() const
{
    return hasValueObject() ? param->getValueObject()->units : juce::String();
}

juce::String TW_Slider::getValueSuffix() const
{
    return hasValueObject() ? param->valueSuffix : juce::String();
}

void TW_Slider::setSkew (double skew)
{
    if (hasValueObject())
        param->getValueObject()->setSkew ((float) skew);
}

void TW_Slider::setParameter (MidiParam* other)
{
    if (other == param || other == nullptr)
        return;

    wheelBurst.end();
    param->removeChangeListener (this);
    param = other;
    shownValue = shownNormalised = std::numeric_limits<float>::quiet_NaN();
    param->addChangeListener (this);

    // The label follows the new parameter too: it must not listen to one that may go away.
    if (nameLabel != nullptr)
        nameLabel->followOwnersParameter();

    // Re-binding to its own value object re-registers the parameter's listeners and announces it.
    setValueObject (param->getValueObject());
    update();
}

void TW_Slider::setValueObject (ParameterValueObject* object)
{
    if (object != nullptr)
    {
        param->setValueObject (object);
        update();
        setEnabled (true);
        followedEnabled = true;   // a disabled flag applies again at the next update
    }
    else
    {
        juce::Component::setName ("none");
        updateNameLabel();
    }
}

//==============================================================================
juce::PopupMenu TW_Slider::addQuantizationItems (int current, bool scale)
{
    juce::PopupMenu menu;

    if (! scale)
    {
        menu.addItem (beatBaseId, "none", true, current <= 0);

        const char* names[] = { "dotted", "straight", "triplets", "common", "all ints" };

        for (int i = 2; i <= 6; ++i)
            menu.addItem (beatBaseId + i, names[i - 2], true, current == i);

        return menu;
    }

    static const std::pair<const char*, int> scales[] = {
        { "none", 1 },            { "semis", 4095 },       { "major", 2741 },        { "minor", 1453 },
        { "maj pent", 661 },      { "min pent", 1193 },    { "maj blue", 669 },      { "min blue", 1257 },
        { "spanish", 1459 },      { "gypsy", 2483 },       { "mixolydian", 1717 },   { "dorian", 1709 },
        { "phrygian", 1451 },     { "locrian", 2773 },     { "whole tone", 1365 },   { "diminished", 2925 },
        { "half Dim", 1755 },     { "Mel Minor Asc", 2733 }
    };

    for (const auto& [name, mask] : scales)
        menu.addItem (pitchBaseId + mask, name, true, current == mask);

    return menu;
}

juce::PopupMenu TW_Slider::createParameterLinkMenu (ObjectWithParamArray* owner, MidiParam* bound)
{
    juce::PopupMenu menu;

    if (owner == nullptr || bound == nullptr)
        return menu;

    auto* processor = dynamic_cast<juce::AudioProcessor*> (owner);
    const auto* boundValues = bound->getValueObject();
    juce::String previousGroup;
    int groups = 0;

    for (int i = 0; i < owner->getNumParams(); ++i)
    {
        auto* p = owner->getParam (i);
        const auto linked = p != nullptr && (p == bound || p->getValueObject() == boundValues);
        const auto id = linkBaseId + i;

        if (processor != nullptr && juce::isPositiveAndBelow (i, processor->getParameters().size()))
        {
            const auto text = processor->getParameters()[i]->getName (10);
            const auto group = owner->groups.getNameForIndex (i);

            if (group.isEmpty())
            {
                menu.addItem (id, text, true, linked);
                continue;
            }

            if (group != previousGroup)
            {
                menu.addSectionHeader (group);
                ++groups;
                previousGroup = group;
            }

            const auto colour = juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::textColourId)
                                    .withSaturation (0.5f).withRotatedHue ((float) groups / 10.0f);
            menu.addColouredItem (id, text, colour, true, linked);
        }
        else
        {
            menu.addItem (id, p != nullptr ? p->getName (10) : juce::String(), true, linked);
        }
    }

    return menu;
}

namespace
{
    std::unique_ptr<juce::Drawable> iconCopy (juce::DrawablePath StyleSheet::* icon)
    {
        if (auto* look = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
            return (look->*icon).createCopy();

        return {};
    }

    bool hasItems (const juce::PopupMenu& menu)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (! it.getItem().isSeparator)
                return true;

        return false;
    }
}

juce::PopupMenu TW_Slider::createMenu()
{
    juce::PopupMenu menu;

    if (! hasValueObject())
        return menu;

    auto& values = *param->getValueObject();

    if (auto links = createParameterLinkMenu (paramOwner, param); hasItems (links))
        menu.addSubMenu ("Parameter", links, true, iconCopy (&StyleSheet::cogIcon));

    juce::PopupMenu learn;
    param->getLearnMenu (learn);
    learn.addSeparator();
    learn.addItem (editorId, "Parameter Editor...");
    menu.addSubMenu ("Midi Learn", learn, true, iconCopy (&StyleSheet::keyboardIcon));

    const auto beat = values.beatRange.enabled, pitch = values.pitchRange.enabled;

    if (beat)
        menu.addSubMenu (pitch ? "Beat Quantization" : "Quantization", addQuantizationItems (values.QIndex, false),
                         true, iconCopy (&StyleSheet::gridIcon));

    if (pitch)
    {
        menu.addSubMenu (beat ? "Pitch Quantization" : "Quantization", addQuantizationItems (values.pitch_QIndex, true),
                         true, iconCopy (&StyleSheet::gridIcon));

        if (values.pitchRange.rootSelectable)
        {
            const char* keys[] = { "C ", "C#", "D ", "Eb", "E ", "F ", "F#", "G ", "Ab", "A ", "Bb", "B " };
            juce::PopupMenu baseKey;

            for (int i = 0; i < 12; ++i)
                baseKey.addColouredItem (rootBaseId + i, keys[i], juce::Colours::lightblue.withRotatedHue (0.02f * (float) i),
                                         true, values.pitchRange.root == i);

            menu.addSubMenu ("Base Key", baseKey);
        }
    }

    const auto inverted = param->isOrientationInverted();

    if (getName().equalsIgnoreCase ("Crossfade"))
    {
        menu.addItem (invertId, "Hamster Style (inverted)", true, inverted);
    }
    else
    {
        juce::DrawablePath noIcon;
        const auto* look = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());

        juce::PopupMenu::Item item ("Invert");
        item.itemID = invertId;
        item.isTicked = inverted;
        item.customComponent = new CustomMenuItem (look != nullptr ? look->invertIcon : noIcon, "Invert", inverted);
        menu.addItem (std::move (item));
    }

    return menu;
}

juce::ModalComponentManager::Callback* TW_Slider::createMenuCallback (TW_Slider* knob)
{
    return juce::ModalCallbackFunction::forComponent (
        +[] (int result, TW_Slider* k) { if (k != nullptr) k->handleMenuResult (result); }, knob);
}

void TW_Slider::showMenu()
{
    createMenu().showMenuAsync (juce::PopupMenu::Options().withMousePosition(), createMenuCallback (this));
}

void TW_Slider::handleMenuResult (int result)
{
    if (result < 1 || ! hasValueObject())
        return;

    auto& values = *param->getValueObject();

    if (result == learnFirstId)
    {
        param->startLearning();
    }
    else if (result == learnLastId)
    {
        param->clearMappings();
        update();
    }
    else if (result >= linkBaseId && result < pitchBaseId)
    {
        if (paramOwner == nullptr)
            return;

        if (auto* target = paramOwner->getParam (result - linkBaseId))
        {
            param->linkTo (target, ! param->getName (10).startsWith ("Mod"));
            update();
        }
    }
    else if (result >= beatBaseId && result < rootBaseId)
    {
        values.setQIndex (result - beatBaseId);
        update();
    }
    else if (result >= pitchBaseId && result < beatBaseId)
    {
        param->setPitchQIndex (result - pitchBaseId);
        update();
    }
    else if (result >= rootBaseId && result < rootBaseId + 10000)
    {
        values.pitchRange.root = (result - 59988) % 12;   // straight into the value object, unannounced
    }
    else if (result == invertId)
    {
        param->setInverted (! param->isInverted());
        repaint();
    }
    else if (result == editorId)
    {
        openParameterEditor();
    }
}

void TW_Slider::openParameterEditor()
{
    const juce::AudioProcessor* owner = nullptr;

    if (auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>())
        owner = &editor->processor;
    else
        owner = dynamic_cast<const juce::AudioProcessor*> (paramOwner);

    if (owner != nullptr && hasValueObject())
        SettingsWindow::openFor (*owner, "Parameter", new ParameterEditor (param));
}
