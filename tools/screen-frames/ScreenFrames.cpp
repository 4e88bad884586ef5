// Renders the phase screen as the window shows it, lit by a loud input, so that its
// pictures and motion can be looked at without a host:
//
//   VorlenScreenFrames <output folder> [--pictures <folder with screen_*.png>]
//
// Writes models_1x.png (every model dark and lit at display scale 1), models_2x.png
// (every model lit at scale 2), motion_mf12.png (a strip of MF12's moving light),
// crossfade.png (a model change), switch_off.png (the effect switched off) and the
// numbered frames of a one-second animation in gif-frames/.
//
// The input goes through the processor. While the engine does not measure the input
// level (or publish the model and rate) the published values are set by hand instead.

#include "Editor/PhaseScreen.h"
#include "Processor/VorlenProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>

using namespace vorlen;

namespace
{
constexpr int screenSide = 179; // the screen's square in the default window
constexpr double sampleRate = 48000.0;
constexpr int samplesPerTick = 1584; // 33 ms of audio
constexpr float displayRate = 2.0f;
const char* modelFiles[] = { "stone", "dplus", "bipha", "mf12" };

// The picture square around the screen's square, with a little panel around it.
float pictureSide() { return (float) screenSide * ScreenRenderer::pictureScale; }
float canvasSide() { return pictureSide() + 16.0f; }
float screenOffset() { return 0.5f * (canvasSide() - (float) screenSide); }

class Rig
{
public:
    Rig (float scaleIn, const juce::File& pictureFolder) : scale (scaleIn)
    {
        processor.prepareToPlay (sampleRate, samplesPerTick);
        screen = std::make_unique<PhaseScreen> (processor);
        screen->stopTimer();
        screen->setSize (screenSide, screenSide);

        if (pictureFolder.isDirectory())
            for (int m = 0; m < vorlen::modelCount; ++m)
                for (int l = 0; l < ScreenRenderer::numLevels; ++l)
                    screen->renderer.sourceImages[(size_t) m][(size_t) l] = juce::ImageFileFormat::loadFrom (
                        pictureFolder.getChildFile (juce::String ("screen_") + modelFiles[m] + "_" + juce::String (l) + ".png"));

        backdrop = screen->renderer.sourceImages[0][0];
        screen->background = paintWindow ((float) screenSide, screenOffset());
        setParameter (ParamID::speed, (float) (std::log (displayRate / 0.02) / std::log (1000.0)));

        // One loud block tells whether the engine measures the input (and so publishes).
        process (0.5f);
        engineMeasures = processor.engine.inputPeak.exchange (0.0f) > 0.0f;
    }

    bool hasPictures() const { return backdrop.isValid(); }

    void setParameter (const char* id, float plainValue)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    // One screen tick after 33 ms of a sine at `gain` through the processor.
    void tick (float gain)
    {
        process (gain);

        auto& engine = processor.engine;
        if (! engineMeasures)
        {
            engine.inputPeak.store (gain);
            engine.displayModel.store ((int) processor.parameters.getRawParameterValue (ParamID::model)->load());
            engine.displayRateHz.store (displayRate);
        }
        screen->timerCallback();
    }

    void process (float gain)
    {
        juce::AudioBuffer<float> buffer (2, samplesPerTick);
        for (int i = 0; i < samplesPerTick; ++i)
        {
            const float x = gain * std::sin (0.0577f * (float) (sampleCount + i));
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        sampleCount += samplesPerTick;
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    void ticks (int count, float gain)
    {
        for (int i = 0; i < count; ++i)
            tick (gain);
    }

    // The screen over the window's painting around it, at the display scale.
    juce::Image capture()
    {
        auto image = paintWindow (canvasSide(), 0.0f);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::translation (screenOffset(), screenOffset()).scaled (scale));
        screen->paint (g);
        return image;
    }

    bool engineMeasures = true;

private:
    // What the window paints there: its panel and the STONE picture around the screen.
    // `origin` is where the painted area starts, in the canvas.
    juce::Image paintWindow (float side, float origin) const
    {
        const int pixels = juce::roundToInt (side * scale);
        juce::Image image (juce::Image::RGB, pixels, pixels, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::translation (-origin, -origin).scaled (scale));

        const float c = 0.5f * canvasSide();
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff5c5d5e), c * 0.4f, c * 0.3f,
                                                 juce::Colour (0xff232424), c * 1.8f, c * 2.0f, true));
        g.fillRect (0.0f, 0.0f, canvasSide(), canvasSide());
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        const float d = pictureSide();
        g.drawImage (backdrop, { c - 0.5f * d, c - 0.5f * d, d, d });
        return image;
    }

    float scale;
    VorlenProcessor processor;
    std::unique_ptr<PhaseScreen> screen;
    juce::Image backdrop;
    int sampleCount = 0;
};

juce::Image sheet (const std::vector<juce::Image>& frames, int columns)
{
    const int w = frames.front().getWidth(), h = frames.front().getHeight(), gap = 6;
    const int rows = ((int) frames.size() + columns - 1) / columns;
    juce::Image out (juce::Image::RGB, columns * w + (columns + 1) * gap, rows * h + (rows + 1) * gap, true);
    juce::Graphics g (out);
    g.fillAll (juce::Colour (0xff18191a));
    for (size_t i = 0; i < frames.size(); ++i)
        g.drawImageAt (frames[i], gap + (int) (i % (size_t) columns) * (w + gap), gap + (int) (i / (size_t) columns) * (h + gap));
    return out;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    const bool ok = out.openedOk() && png.writeImageToStream (image, out);
    std::cout << (ok ? "wrote " : "FAILED ") << file.getFullPathName() << "\n";
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;

    if (argc < 2)
    {
        std::cerr << "usage: VorlenScreenFrames <output folder> [--pictures <folder>]\n";
        return 2;
    }
    const juce::File outDir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    juce::File pictures;
    if (argc >= 4 && juce::String (argv[2]) == "--pictures")
        pictures = juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]);
    outDir.createDirectory();

    bool ok = true;
    std::vector<juce::Image> frames;

    // Every model, dark and lit, at scale 1; lit at scale 2.
    for (float scale : { 1.0f, 2.0f })
    {
        std::vector<juce::Image> dark, lit;
        for (int m = 0; m < vorlen::modelCount; ++m)
        {
            Rig rig (scale, pictures);
            if (! rig.hasPictures())
            {
                std::cerr << "no screen pictures: build with the assets or pass --pictures\n";
                return 1;
            }
            rig.setParameter (ParamID::model, (float) m);
            rig.ticks (4, 0.0f);
            dark.push_back (rig.capture());
            rig.ticks (20, 0.7f);
            lit.push_back (rig.capture());
            if (m == 0 && scale == 1.0f)
                std::cout << (rig.engineMeasures ? "input measured by the engine\n"
                                                 : "engine does not measure yet: published values set by hand\n");
        }
        if (scale == 1.0f)
        {
            dark.insert (dark.end(), lit.begin(), lit.end());
            ok &= writePng (sheet (dark, 4), outDir.getChildFile ("models_1x.png"));
        }
        else
        {
            ok &= writePng (sheet (lit, 4), outDir.getChildFile ("models_2x.png"));
        }
    }

    // MF12's light moving at 2 Hz: a frame every third tick (0.1 s), and every tick for the animation.
    {
        Rig rig (2.0f, pictures);
        rig.setParameter (ParamID::model, (float) mf12Model);
        rig.ticks (20, 0.7f);
        frames.clear();
        const auto gifDir = outDir.getChildFile ("gif-frames");
        gifDir.deleteRecursively();
        gifDir.createDirectory();
        for (int i = 0; i < 30; ++i)
        {
            rig.tick (0.7f);
            const auto image = rig.capture();
            if (i % 3 == 0 && frames.size() < 8)
                frames.push_back (image);
            ok &= writePng (image, gifDir.getChildFile (juce::String (i).paddedLeft ('0', 2) + ".png"));
        }
        ok &= writePng (sheet (frames, 4), outDir.getChildFile ("motion_mf12.png"));
    }

    // STONE to MF12: the engine's own fade first, then twelve ticks of the screen's cross-fade.
    {
        Rig rig (1.0f, pictures);
        rig.ticks (20, 0.35f);
        rig.setParameter (ParamID::model, (float) mf12Model);
        frames.clear();
        frames.push_back (rig.capture());
        for (int i = 1; i <= 18; ++i)
        {
            rig.tick (0.35f);
            if (i % 2 == 0)
                frames.push_back (rig.capture());
        }
        ok &= writePng (sheet (frames, 5), outDir.getChildFile ("crossfade.png"));
    }

    // The effect switched off while the input keeps playing: ticks 0, 4, 8, 16, 32, 64.
    {
        Rig rig (1.0f, pictures);
        rig.setParameter (ParamID::model, (float) biphaModel);
        rig.ticks (20, 0.7f);
        rig.setParameter (ParamID::on, 0.0f);
        frames.clear();
        frames.push_back (rig.capture());
        int done = 0;
        for (int at : { 4, 8, 16, 32, 64 })
        {
            rig.ticks (at - done, 0.7f);
            done = at;
            frames.push_back (rig.capture());
        }
        ok &= writePng (sheet (frames, 6), outDir.getChildFile ("switch_off.png"));
    }

    juce::DeletedAtShutdown::deleteAll();
    return ok ? 0 : 1;
}
