#include <gtest/gtest.h>
#include "support/TempDataRoots.h"
#include "support/TestProcessor.h"
#include "ui/AP_Editor.h"

namespace
{
    class AP_EditorTest : public tw::test::TempDataRootsTest {};

    struct EmptyViewProcessor : public tw::test::TestProcessor
    {
        juce::Component* createUI() override   { return new juce::Component(); }
    };
}

TEST_F (AP_EditorTest, TheProcessorsEditorIsAShellAroundItsView)
{
    tw::test::TestProcessor p;

    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    auto* shell = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (shell, nullptr);

    EXPECT_EQ (p.getActiveEditor(), shell);
    ASSERT_NE (shell->getContent(), nullptr);
    EXPECT_EQ (shell->getContent()->getName(), "Test View");
    EXPECT_EQ (shell->getContent()->getParentComponent(), shell);
    EXPECT_EQ (shell->getWidth(), 320);
    EXPECT_EQ (shell->getHeight(), 240);

    shell->setSize (400, 300);
    EXPECT_EQ (shell->getContent()->getBounds(), juce::Rectangle<int> (0, 0, 400, 300));

    // A host tells the processor before it deletes the editor, and always before the processor.
    p.editorBeingDeleted (shell);
    EXPECT_EQ (p.getActiveEditor(), nullptr);
    editor.reset();
}

TEST_F (AP_EditorTest, AViewWithoutASizeGetsADefaultOne)
{
    EmptyViewProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());

    EXPECT_EQ (editor->getWidth(), 100);
    EXPECT_EQ (editor->getHeight(), 100);

    p.editorBeingDeleted (editor.get());
}
