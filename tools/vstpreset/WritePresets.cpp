// vorlen-vstpresets: writes the factory bank as .vstpreset files. It loads the
// built VST3 module as a host does, sets each preset's values through the
// controller and lets the SDK's PresetFile store what the component's getState
// writes (and the controller's, if it writes anything), with the meta-info XML.
//
//   vorlen-vstpresets MODULE OUTPUT_FOLDER

#include "Vst3Module.h"

#include "Processor/PresetColumns.h"

#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/vstpresetfile.h>

#include <cstdio>
#include <string>

using namespace Steinberg;

namespace
{
// Makes one pass over the input, so the ampersand of an entity just added is not escaped again:
// R&B becomes R&amp;B.
std::string xmlEscaped (const std::string& s)
{
    std::string out;
    for (char c : s)
    {
        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string metaInfo (const vorlen::presets::FactoryPreset& p)
{
    const auto attr = [] (const char* id, const std::string& value) {
        return "  <Attr id=\"" + std::string (id) + "\" value=\"" + xmlEscaped (value)
             + "\" type=\"string\" flags=\"writeProtected\"/>\n";
    };
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MetaInfo>\n" + attr ("MediaType", "VstPreset")
         + attr ("PlugInName", "Vorlen") + attr ("PlugInCategory", "Fx|Modulation") + attr ("Name", p.name)
         + attr ("MusicalCategory", p.category) + attr ("Comment", p.description) + "</MetaInfo>\n";
}
} // namespace

// Returns 2 for wrong arguments, 1 at the first failure and 0 once the whole bank is written.
// Files finished before a failure stay in the folder.
int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: vorlen-vstpresets MODULE OUTPUT_FOLDER\n");
        return 2;
    }

    vorlen::vst3host::Module module (argv[1]);
    if (! module.ok())
    {
        std::fprintf (stderr, "vorlen-vstpresets: %s\n", module.error().c_str());
        return 1;
    }

    int written = 0;
    for (const auto& p : vorlen::presets::factoryPresets)
    {
        // A fresh instance for each, so nothing of the one before carries over.
        vorlen::vst3host::Instance instance (module);
        if (! instance.ok())
        {
            std::fprintf (stderr, "vorlen-vstpresets: the module made no instance\n");
            return 1;
        }
        // Converts raw preset values to the controller's 0 to 1 scale, in table order. In a row
        // ranging from 0 to 10, a raw 2.5 becomes 0.25.
        std::array<double, vorlen::vst3host::numParams> values {};
        for (int i = 0; i < vorlen::vst3host::numParams; ++i)
            values[(size_t) i] = vorlen::vst3host::normalised (i, vorlen::presets::valueOf (p, (size_t) i));
        instance.set (values);

        // This stream is only a probe: its contents are dropped, and its size tells whether the
        // controller has state of its own. If it has none, savePreset gets a null controller and
        // stores no controller state.
        MemoryStream controllerState;
        const bool controllerWrites = instance.controller->getState (&controllerState) == kResultOk
                                   && controllerState.getSize() > 0;

        const auto info = metaInfo (p);
        // The preset is built in memory first, so a failure in savePreset leaves no file on disk.
        MemoryStream file;
        if (! Vst::PresetFile::savePreset (&file, FUID::fromTUID (instance.componentClass), instance.component,
                                           controllerWrites ? instance.controller : nullptr, info.c_str(),
                                           (int32) info.size()))
        {
            std::fprintf (stderr, "vorlen-vstpresets: PresetFile could not store '%s'\n", p.name);
            return 1;
        }

        // The preset's name becomes the file name as it stands, so names must be unique and valid
        // in a path; a repeated name would overwrite the earlier file. The folder must already
        // exist, since fopen does not create it.
        const std::string path = std::string (argv[2]) + "/" + p.name + ".vstpreset";
        FILE* out = std::fopen (path.c_str(), "wb");
        const bool ok = out != nullptr && std::fwrite (file.getData(), 1, (size_t) file.getSize(), out) == (size_t) file.getSize();
        // fclose comes before the test of ok, so the file is closed even after a short write. Its
        // result counts too, because buffered bytes may reach the disk only then. On failure the
        // partial file is removed.
        if (out == nullptr || std::fclose (out) != 0 || ! ok)
        {
            std::fprintf (stderr, "vorlen-vstpresets: cannot write %s\n", path.c_str());
            std::remove (path.c_str());
            return 1;
        }
        // Counted only after a successful close, so the total printed below covers complete files.
        ++written;
    }
    std::printf ("vorlen-vstpresets: %d presets in %s\n", written, argv[2]);
    return 0;
}
