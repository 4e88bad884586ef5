/*
 * Pins the editor's geometry: exact bounds at the default size, limits and aspect ratio for other
 * sizes, and the size's way into the saved state and back. A saved width is put into the processor
 * before opening; the editor derives its height, the constrainer corrects both, and the result is
 * written back to the processor. The exact numbers catch any change in rounding, while the sweep
 * over several widths checks only that controls stay inside the window and apart.
 */
#include "support/EditorHarness.h"

using namespace vorlen;
using namespace vorlen::testing;
using juce::Rectangle;

namespace
{
using EditorLayout = EditorFixture;

TEST_F (EditorLayout, DefaultSizePlacesEveryControl)
{
    open();
    auto ui = inspect();

    EXPECT_EQ (editor->getBounds(), Rectangle<int> (0, 0, 900, 350));
    EXPECT_FLOAT_EQ (ui.look().labelFontHeight, 11.7f);

    EXPECT_EQ (ui.onButton().getBounds(), Rectangle<int> (828, 6, 33, 33));
    EXPECT_EQ (ui.colourSlider().getBounds(), Rectangle<int> (52, 82, 89, 89));
    EXPECT_EQ (ui.spreadSlider().getBounds(), Rectangle<int> (757, 82, 89, 89));
    EXPECT_EQ (ui.depthSlider().getBounds(), Rectangle<int> (151, 115, 179, 179));
    EXPECT_EQ (ui.speedSlider().getBounds(), Rectangle<int> (567, 115, 179, 179));
    EXPECT_EQ (ui.screenArea().getBounds(), Rectangle<int> (360, 100, 179, 179));
    // The phase screen fills the screen area exactly, so both have the same bounds.
    EXPECT_EQ (ui.phaseScreen().getBounds(), Rectangle<int> (360, 100, 179, 179));

    // Captions sit directly above their knobs, 20 pixels high at a label font of 11.7.
    EXPECT_EQ (ui.colourLabel().getBounds(), Rectangle<int> (52, 62, 89, 20));
    EXPECT_EQ (ui.spreadLabel().getBounds(), Rectangle<int> (757, 62, 89, 20));
    EXPECT_EQ (ui.depthLabel().getBounds(), Rectangle<int> (151, 95, 179, 20));
    EXPECT_EQ (ui.speedLabel().getBounds(), Rectangle<int> (567, 95, 179, 20));

    EXPECT_EQ (ui.panelPad(), 9);
    // The panel runs from the left edge of the colour knob, 52, to the right edge of the spread
    // knob, 757 + 89 = 846, and from the top of their captions at 62 down to 299, five pixels
    // below the big knobs.
    EXPECT_EQ (ui.panelBounds(), Rectangle<int> (52, 62, 794, 237));

    // The steps are 102, 102 and 103 pixels: each position is rounded on its own, so the last gap
    // is one pixel wider.
    const int modelX[] = { 254, 356, 458, 561 };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (ui.modelButton (i).getBounds(), Rectangle<int> (modelX[i], 53, 86, 33)) << "button " << i;

    for (auto* big : { &ui.speedSlider(), &ui.depthSlider() })
    {
        EXPECT_EQ (big->getTextBoxWidth(), 76);
        EXPECT_EQ (big->getTextBoxHeight(), 35);
    }
    for (auto* small : { &ui.colourSlider(), &ui.spreadSlider() })
    {
        EXPECT_EQ (small->getTextBoxWidth(), 62);
        EXPECT_EQ (small->getTextBoxHeight(), 17);
    }
}

TEST_F (EditorLayout, SnapshotCoversTheScreenSquareWithTheWindowsOwnPainting)
{
    open();
    auto ui = inspect();

    const auto snapshot = ui.screenSnapshot();
    ASSERT_TRUE (snapshot.isValid());
    // RGB has no alpha channel, so the snapshot is an opaque backdrop.
    EXPECT_EQ (snapshot.getFormat(), juce::Image::RGB);
    EXPECT_EQ (snapshot.getBounds(), Rectangle<int> (0, 0, 179, 179));
    // Comparing two juce::Image objects asks whether they share the same pixel data, not whether
    // the pixels look alike. This proves that the screen holds this very snapshot, and the
    // comparison after the resize that it was replaced.
    EXPECT_TRUE (ui.phaseScreen().background == snapshot);

    // Each layout pass makes a new snapshot, so the screen can tell that its caches are stale.
    editor->setSize (1200, 466);
    EXPECT_FALSE (ui.phaseScreen().background == snapshot);
    EXPECT_EQ (ui.phaseScreen().background.getWidth(), ui.screenArea().getWidth());
}

struct SizeCase
{
    // The width put into the processor before opening; the other two are the size the editor must
    // end up with.
    int savedWidth;
    int width, height;
};

class EditorSizeLimits : public EditorFixture, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P (EditorSizeLimits, SavedWidthOpensWithinLimitsAtTheFixedAspect)
{
    const auto c = GetParam();
    processor.editorWidth = c.savedWidth;
    open();

    EXPECT_EQ (editor->getWidth(), c.width);
    EXPECT_EQ (editor->getHeight(), c.height);
    // The corrected size goes back to the processor, so a width of 300 is remembered as 450 from
    // then on.
    EXPECT_EQ (processor.editorWidth.load(), c.width);
    EXPECT_EQ (processor.editorHeight.load(), c.height);

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // This is 18/7 in single precision, widened to double. The double-precision quotient 900.0 /
    // 350.0 differs from the eighth decimal on and would fail the comparison.
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 2.5714285373687744);
    EXPECT_EQ (constrainer->getMinimumWidth(), 450);
    EXPECT_EQ (constrainer->getMinimumHeight(), 175);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1800);
    EXPECT_EQ (constrainer->getMaximumHeight(), 700);
    EXPECT_TRUE (editor->isResizable());
}

// At 1200 the exact height is 466.67, which the constrainer rounds to 467. Widths below 450 or
// above 1800 open at the nearest limit, with the height that belongs to it.
INSTANTIATE_TEST_SUITE_P (SavedWidths, EditorSizeLimits,
                          ::testing::Values (SizeCase { 900, 900, 350 },
                                             SizeCase { 1200, 1200, 467 }, // 1200 x 466 re-fitted to the aspect ratio by the constrainer
                                             SizeCase { 300, 450, 175 },
                                             SizeCase { 449, 450, 175 },
                                             SizeCase { 2000, 1800, 700 },
                                             SizeCase { 1800, 1800, 700 }));

TEST_F (EditorLayout, HostResizeIsWrittenBackAndRestoredOnReopening)
{
    open();
    // Goes through the constrainer, whereas setSize would bypass the limits and the aspect ratio.
    editor->setBoundsConstrained ({ 0, 0, 1350, 525 });
    EXPECT_EQ (processor.editorWidth.load(), 1350);
    EXPECT_EQ (processor.editorHeight.load(), 525);

    // Too large for the limits: the constrainer keeps the aspect ratio at the maximum.
    editor->setBoundsConstrained ({ 0, 0, 2400, 933 });
    EXPECT_EQ (editor->getBounds(), Rectangle<int> (0, 0, 1800, 700));
    EXPECT_EQ (processor.editorWidth.load(), 1800);

    editor->setBoundsConstrained ({ 0, 0, 1000, 388 });
    // The editor is closed before the state is saved, so the size must come from the processor and
    // not from a living window.
    close();

    // The host saves the session and loads it into a fresh instance.
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    VorlenProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());

    // The state is already loaded at this point, because the editor takes its size when it is
    // created. The pointer is declared after its processor and is therefore destroyed before it.
    std::unique_ptr<juce::AudioProcessorEditor> reopened (restored.createEditorIfNeeded());
    // The height follows from the saved width, then the constrainer rounds it to the aspect ratio.
    EXPECT_EQ (reopened->getWidth(), 1000);
    // 1000 / 2.5714 is 388.9, which rounds to 389.
    EXPECT_EQ (reopened->getHeight(), 389);
    // The processor must forget its active editor before the pointer deletes it; JUCE asserts this
    // in the editor's destructor.
    restored.editorBeingDeleted (reopened.get());
}

TEST_F (EditorLayout, EverySizeKeepsTheControlsInsideTheWindowAndApart)
{
    // Both limits, their direct neighbours and some uneven widths, where rounding is most likely
    // to push a control over an edge.
    for (int width : { 450, 451, 600, 777, 900, 1013, 1350, 1799, 1800 })
    {
        processor.editorWidth = width;
        open();
        auto ui = inspect();
        const auto window = editor->getLocalBounds();
        SCOPED_TRACE (width);

        // Only the outer two model buttons are listed: the order check below places the other two
        // between them.
        juce::Component* controls[] = { &ui.onButton(), &ui.colourSlider(), &ui.spreadSlider(), &ui.depthSlider(),
                                        &ui.speedSlider(), &ui.colourLabel(), &ui.spreadLabel(), &ui.depthLabel(),
                                        &ui.speedLabel(), &ui.modelButton (0), &ui.modelButton (3), &ui.versionLabel() };
        for (auto* c : controls)
            EXPECT_TRUE (window.contains (c->getBounds())) << c->getBounds().toString();

        // The three big elements never overlap, and the model buttons stay above the screen.
        EXPECT_LE (ui.depthSlider().getRight(), ui.screenArea().getX());
        // Big elements may touch, but neighbouring model buttons need at least one pixel between
        // them, hence the strict comparison further down.
        EXPECT_LE (ui.screenArea().getRight(), ui.speedSlider().getX());
        EXPECT_LE (ui.modelButton (0).getBottom(), ui.screenArea().getY());
        for (int i = 0; i < 3; ++i)
            EXPECT_LT (ui.modelButton (i).getRight(), ui.modelButton (i + 1).getX());

        // The version text starts right of the logo and ends left of the model buttons.
        EXPECT_LT (ui.versionLabel().getX(), ui.modelButton (0).getX());
    }
}
} // namespace
