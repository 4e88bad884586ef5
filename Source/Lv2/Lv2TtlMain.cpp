// Writes the LV2 bundle's turtle (manifest.ttl, dsp.ttl, ui.ttl) from the
// parameter table, at build time:
//
//     vorlen-lv2-ttl BUNDLE_DIR BINARY_FILE_NAME PLUGIN_CLASS
//
// Nothing in it depends on the machine it runs on, so a cross build can run
// the one built for the build machine.

#include "Lv2/Lv2Ports.h"
#include "Processor/VorlenProcessor.h"

#include <iostream>

namespace
{
using namespace vorlen::lv2;

// The digits come from the float widened to double, so 0.8f is written as 0.800000012 and 0.1f as
// 0.100000001.
juce::String number (float v)
{
    // Enough digits that the text reads back as the same float.
    auto s = juce::String::formatted ("%.9g", (double) v);
    // Turtle reads bare digits as an integer; adding the point makes 1 a decimal, 1.0. Text with a
    // point or an exponent is already a non-integer number.
    if (! s.containsAnyOf (".e"))
        s << ".0";
    return s;
}

// Makes a turtle string literal. Backslashes are doubled first: done second, that step would also
// double the ones just put before the quotes. Line breaks are not escaped, so the text must be a
// single line.
juce::String quoted (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

// Prefixes hold only within the turtle file that declares them, so manifest(), dsp() and uiTtl()
// each start their text with this block.
const char* prefixes =
    "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufs:  <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time:  <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
    "\n";

// Names the plug-in and its window and points a host at the files with the details. The binary's
// name goes in unescaped as a relative reference, so it must be valid between angle brackets and
// is resolved from the bundle's directory.
juce::String manifest (const juce::String& binary)
{
    juce::String s (prefixes);
    s << "<" << pluginUri << ">\n"
      << "\ta lv2:Plugin ;\n"
      << "\tlv2:binary <" << binary << "> ;\n"
      << "\trdfs:seeAlso <dsp.ttl> .\n\n"
      << "<" << uiUri << ">\n"
      << "\ta ui:X11UI ;\n"
      << "\tui:binary <" << binary << "> ;\n"
      << "\trdfs:seeAlso <ui.ttl> .\n";
    return s;
}

// Gives only the inside of one port's description. The caller writes the brackets around it, and
// symbol and name go in unescaped, so they must hold no quotes or backslashes.
juce::String audioPort (uint32_t index, const char* symbol, const char* name, bool input)
{
    juce::String s;
    s << "\t\ta lv2:AudioPort , " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
      << "\t\tlv2:index " << (int) index << " ;\n"
      << "\t\tlv2:symbol \"" << symbol << "\" ;\n"
      << "\t\tlv2:name \"" << name << "\" ;\n";
    return s;
}

// Builds the plug-in's description as one long turtle statement, its ports listed in index order.
// pluginClass is inserted as it stands, so it has to be a turtle term whose prefix is declared
// above.
juce::String dsp (const std::vector<ControlPortInfo>& controls, const juce::String& pluginClass)
{
    juce::String s (prefixes);
    // The shift binds tighter than the mask, so the minor version is the code's second-lowest byte
    // and the micro version its lowest: 0x10203 gives 2 and 3. The port list is left open after
    // the last audio port for the loop below to continue.
    s << "<" << pluginUri << ">\n"
      << "\ta lv2:Plugin , " << pluginClass << " ;\n"
      << "\tdoap:name " << quoted (JucePlugin_Name) << " ;\n"
      << "\tdoap:description " << quoted (JucePlugin_Desc) << " ;\n"
      << "\tdoap:revision " << quoted (JucePlugin_VersionString) << " ;\n"
      << "\tdoap:maintainer [\n"
      << "\t\tfoaf:name " << quoted (JucePlugin_Manufacturer) << " ;\n"
      << "\t\tfoaf:homepage <" << JucePlugin_ManufacturerWebsite << "> ;\n"
      << "\t\tfoaf:mbox <mailto:" << JucePlugin_ManufacturerEmail << "> ;\n"
      << "\t] ;\n"
      << "\tlv2:minorVersion " << (JucePlugin_VersionCode >> 8 & 0xff) << " ;\n"
      << "\tlv2:microVersion " << (JucePlugin_VersionCode & 0xff) << " ;\n"
      << "\tlv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options , bufs:boundedBlockLength ;\n"
      << "\topts:supportedOption bufs:maxBlockLength , bufs:nominalBlockLength ;\n"
      << "\tlv2:extensionData state:interface ;\n"
      << "\tui:ui <" << uiUri << "> ;\n"
      << "\tlv2:port [\n"
      << audioPort (audioInL, "in_l", "Input L", true) << "\t] , [\n"
      << audioPort (audioInR, "in_r", "Input R", true) << "\t] , [\n"
      << audioPort (audioOutL, "out_l", "Output L", false) << "\t] , [\n"
      << audioPort (audioOutR, "out_r", "Output R", false);

    // Parameter ports start after the four audio ports, so row 0 gets index 4 and row 6 index 10.
    // The index comes from the position in controls, which must therefore keep the table's order.
    for (size_t i = 0; i < controls.size(); ++i)
    {
        const auto& c = controls[i];
        // Closes the port before this one and opens the next, so each pass leaves its own port
        // open. The fixed ports after the loop rely on the same pattern.
        s << "\t] , [\n"
          << "\t\ta lv2:ControlPort , lv2:InputPort ;\n"
          << "\t\tlv2:index " << (int) (firstParameter + i) << " ;\n"
          << "\t\tlv2:symbol \"" << c.symbol << "\" ;\n"
          << "\t\tlv2:name " << quoted (c.name) << " ;\n"
          << "\t\tlv2:default " << number (c.defaultValue) << " ;\n"
          << "\t\tlv2:minimum " << number (c.minimum) << " ;\n"
          << "\t\tlv2:maximum " << number (c.maximum) << " ;\n";
        juce::StringArray properties;
        // A toggle carries both flags but gets only the toggled property; a choice gets integer
        // here and enumeration below.
        if (c.toggled)
            properties.add ("lv2:toggled");
        else if (c.integer)
            properties.add ("lv2:integer");
        if (c.enumeration)
            properties.add ("lv2:enumeration");
        if (! properties.isEmpty())
            s << "\t\tlv2:portProperty " << properties.joinIntoString (" , ") << " ;\n";
        // The first scale point opens the property, later ones close the previous bracket and open
        // their own, and the last closes the list. A port without scale points writes nothing
        // here.
        for (size_t p = 0; p < c.scalePoints.size(); ++p)
            s << (p == 0 ? "\t\tlv2:scalePoint [\n" : "\t\t] , [\n")
              << "\t\t\trdfs:label " << quoted (c.scalePoints[p].label) << " ;\n"
              << "\t\t\trdf:value " << number (c.scalePoints[p].value) << " ;\n"
              << (p + 1 == c.scalePoints.size() ? "\t\t] ;\n" : "");
    }

    // These four ports take the indices after the parameters: with seven rows, 11 for enabled, 12
    // for freewheeling, 13 for latency and 14 for the atom input. The last line closes the port
    // list and ends the whole statement.
    s << "\t] , [\n"
      << "\t\ta lv2:ControlPort , lv2:InputPort ;\n"
      << "\t\tlv2:index " << (int) enabledPort << " ;\n"
      << "\t\tlv2:symbol \"enabled\" ;\n"
      << "\t\tlv2:name \"Enabled\" ;\n"
      << "\t\tlv2:designation lv2:enabled ;\n"
      << "\t\tlv2:default 1 ;\n\t\tlv2:minimum 0 ;\n\t\tlv2:maximum 1 ;\n"
      << "\t\tlv2:portProperty lv2:toggled , pprop:notOnGUI ;\n"
      << "\t] , [\n"
      << "\t\ta lv2:ControlPort , lv2:InputPort ;\n"
      << "\t\tlv2:index " << (int) freeWheelPort << " ;\n"
      << "\t\tlv2:symbol \"freeWheeling\" ;\n"
      << "\t\tlv2:name \"Freewheel\" ;\n"
      << "\t\tlv2:designation lv2:freeWheeling ;\n"
      << "\t\tlv2:default 0 ;\n\t\tlv2:minimum 0 ;\n\t\tlv2:maximum 1 ;\n"
      << "\t\tlv2:portProperty lv2:toggled , pprop:notOnGUI ;\n"
      << "\t] , [\n"
      << "\t\ta lv2:ControlPort , lv2:OutputPort ;\n"
      << "\t\tlv2:index " << (int) latencyPort << " ;\n"
      << "\t\tlv2:symbol \"latency\" ;\n"
      << "\t\tlv2:name \"Latency\" ;\n"
      << "\t\tlv2:designation lv2:latency ;\n"
      << "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , pprop:notOnGUI ;\n"
      << "\t\tlv2:minimum 0 ;\n\t\tlv2:maximum 0 ;\n"
      << "\t] , [\n"
      << "\t\ta atom:AtomPort , lv2:InputPort ;\n"
      << "\t\tlv2:index " << (int) controlPort << " ;\n"
      << "\t\tlv2:symbol \"control\" ;\n"
      << "\t\tlv2:name \"Control\" ;\n"
      << "\t\tatom:bufferType atom:Sequence ;\n"
      << "\t\tatom:supports time:Position ;\n"
      << "\t\tlv2:designation lv2:control ;\n"
      << "\t\tlv2:portProperty lv2:connectionOptional ;\n"
      << "\t] .\n";
    return s;
}

// The binary's name is left as the placeholder @BINARY@, which main() replaces before writing the
// file.
juce::String uiTtl()
{
    juce::String s (prefixes);
    // The window is the processor's own editor: it reaches the instance
    // directly, so a host without instance access gets the generic controls.
    s << "<" << uiUri << ">\n"
      << "\ta ui:X11UI ;\n"
      << "\tlv2:requiredFeature ui:idleInterface , ui:parent , <http://lv2plug.in/ns/ext/instance-access> ;\n"
      << "\tlv2:optionalFeature ui:resize ;\n"
      << "\tlv2:extensionData ui:idleInterface ;\n"
      << "\tui:binary <" << "@BINARY@" << "> .\n";
    return s;
}

// True means the file holds the text, whether it was written now or already matched. The fixed
// line ending and the absence of a byte order mark give the same bytes on every build platform.
bool write (const juce::File& file, const juce::String& text)
{
    // Rewritten only when it changes, so an unchanged bundle keeps its dates.
    if (file.existsAsFile() && file.loadFileAsString() == text)
        return true;
    return file.replaceWithText (text, false, false, "\n");
}
} // namespace

// Checks the processor against the table before it writes anything, so a mismatch leaves existing
// turtle files alone. Returns 2 for a wrong argument count, 1 for any later failure and 0 once all
// three files are in place.
int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: vorlen-lv2-ttl BUNDLE_DIR BINARY_FILE_NAME PLUGIN_CLASS\n";
        return 2;
    }
    // A relative bundle path is taken from the working directory; an absolute one is used as it
    // is.
    const juce::File dir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::String binary (argv[2]);
    if (! dir.createDirectory())
    {
        std::cerr << "vorlen-lv2-ttl: cannot create " << argv[1] << "\n";
        return 1;
    }

    // The ports are the table's; the processor's parameters must be its rows.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    // The base class picks up the wrapper type while it is being constructed, so the type has to
    // be set before this line. It is reset right after, so that it applies to this instance alone.
    vorlen::VorlenProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    const auto& parameters = processor.getParameters();
    // The count is compared first, which keeps the loop's index inside the table. The order
    // matters as much as the IDs, since a parameter's position decides its port index.
    bool same = parameters.size() == (int) numParameterPorts;
    for (int i = 0; same && i < parameters.size(); ++i)
    {
        // A parameter that is not a ranged one has no ID to compare and counts as a mismatch.
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameters[i]);
        same = ranged != nullptr && ranged->paramID == vorlen::parameterTable[(size_t) i].id;
    }
    if (! same)
    {
        std::cerr << "vorlen-lv2-ttl: the processor's parameters are not the parameter table's\n";
        return 1;
    }
    const auto controls = describeControlPorts();

    // Stops at the first file that fails; those written before it stay on disk.
    const bool ok = write (dir.getChildFile ("manifest.ttl"), manifest (binary))
                    && write (dir.getChildFile ("dsp.ttl"), dsp (controls, argv[3]))
                    && write (dir.getChildFile ("ui.ttl"), uiTtl().replace ("@BINARY@", binary));
    if (! ok)
    {
        std::cerr << "vorlen-lv2-ttl: cannot write the turtle into " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
