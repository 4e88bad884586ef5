// Renders the plug-in window to PNG files without a host:
//   vorlen-screenshot <output folder>
// Needs a display for the mouse-over shots (run it under xvfb-run -a on a server).

#include <juce_audio_processors/juce_audio_processors.h>

#include "HeadlessDisplay.h"
#include "Processor/VorlenProcessor.h"

#include <cmath>
#include <iostream>
#include <memory>

namespace
{
struct Shot
{
    const char* name;
    int width;
    float scale;
    bool synced;
    const char* hoverKnob; // caption of the knob under the mouse, or nullptr
};

const Shot shots[] = {
    { "vorlen-900x350", 900, 1.0f, false, nullptr },
    { "vorlen-900x350-sync", 900, 1.0f, true, nullptr },
    { "vorlen-900x350-hover", 900, 1.0f, false, "DEPTH" },
    { "vorlen-900x350@2x", 900, 2.0f, false, "SPEED" },
    { "vorlen-450x175", 450, 1.0f, false, nullptr },
    { "vorlen-450x175@2x", 450, 2.0f, true, "DEPTH" },
    { "vorlen-1800x700", 1800, 1.0f, true, "SPEED" },
};

void setParameter (vorlen::VorlenProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// The knob whose caption reads the given text (the caption sits directly above it).
juce::Slider* knobCaptioned (juce::Component& editor, const juce::String& caption)
{
    for (auto* child : editor.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            if (label->getText().startsWith (caption) || label->getText().endsWith (caption))
                if (auto* slider = dynamic_cast<juce::Slider*> (label->getAttachedComponent()))
                    return slider;
    return nullptr;
}

void moveMouse (juce::Component& editor, juce::Point<float> positionInEditor)
{
    if (auto* peer = editor.getPeer())
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, positionInEditor, {},
                                juce::MouseInputSource::defaultPressure, 0.0f, juce::Time::currentTimeMillis());
}

bool render (const Shot& shot, const juce::File& folder)
{
    vorlen::VorlenProcessor processor;
    processor.editorWidth = shot.width;
    setParameter (processor, vorlen::ParamID::model, (float) vorlen::biphaModel);
    setParameter (processor, vorlen::ParamID::sync, shot.synced ? 1.0f : 0.0f);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    editor->addToDesktop (0);
    editor->setTopLeftPosition (0, 0);
    editor->setVisible (true);

    // Play a loud tone for about a second while the timers run, so the engine runs the chosen
    // model and the phase screen shows it lit, as it looks in use.
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 1600; // one screen tick of audio
    processor.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double phase = 0.0;
    for (int tick = 0; tick < 30; ++tick)
    {
        for (int i = 0; i < blockSize; ++i, phase += juce::MathConstants<double>::twoPi * 220.0 / sampleRate)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, (float) (0.7 * std::sin (phase)));
        processor.processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (34);
    }

    moveMouse (*editor, { -10.0f, -10.0f });
    if (shot.hoverKnob != nullptr)
        if (auto* knob = knobCaptioned (*editor, shot.hoverKnob))
            moveMouse (*editor, knob->getBounds().toFloat().getCentre().withY ((float) knob->getY() + 0.3f * (float) knob->getHeight()));

    juce::MessageManager::getInstance()->runDispatchLoopUntil (60);

    // Paint once so the knob under the mouse rebuilds its value box, then take the picture.
    editor->createComponentSnapshot (editor->getLocalBounds(), true, shot.scale);
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, shot.scale);

    processor.editorBeingDeleted (editor.get());
    editor.reset();

    const auto file = folder.getChildFile (juce::String (shot.name) + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    const bool ok = out.openedOk() && png.writeImageToStream (image, out);
    std::cout << (ok ? "wrote " : "FAILED ") << file.getFullPathName() << " (" << image.getWidth() << " x "
              << image.getHeight() << ")" << std::endl;
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: vorlen-screenshot <output folder>" << std::endl;
        return 2;
    }

    vorlen::testing::ignoreXErrors();
    juce::ScopedJuceInitialiser_GUI framework;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();

    bool ok = true;
    for (const auto& shot : shots)
        ok = render (shot, folder) && ok;

    juce::DeletedAtShutdown::deleteAll();
    return ok ? 0 : 1;
}
