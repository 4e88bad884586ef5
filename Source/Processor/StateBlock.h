#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace vorlen::state
{
// Reads a state block the way the product writes it: the framework's binary
// XML wrapping ("VC2!", a little-endian byte count, the XML text) around one
// root element whose children are leaves carrying attributes only, in plain
// ASCII with the writer's character references. Anything else (a declaration
// other than the writer's, comments, processing instructions, a DOCTYPE,
// text, deeper nesting, raw bytes above 0x7E, bytes after the text other than
// its terminator, zero padding or the framework's VST3 private-data tail, more
// than the limits below) is
// not a block the product wrote, and yields nullptr. The tree is built here,
// so outside bytes never reach the framework's XML parser.
std::unique_ptr<juce::XmlElement> parseBlock (const void* data, size_t sizeInBytes);

// Limits far above anything the product writes, which keep a hostile block
// bounded in time and memory.
constexpr size_t maxTextBytes = 64 * 1024;
constexpr int maxChildren = 256;
constexpr int maxAttributes = 32;
constexpr int maxNameLength = 64;
constexpr int maxNumberLength = 64;

// A parameter value's text: a decimal number (optionally with an exponent of
// at most three digits) whose magnitude fits a float. Returns false for
// anything else: NaN or infinity words, numbers beyond a float's range, or
// text outside that grammar, which the framework would otherwise read with
// undefined behaviour.
bool readFiniteValue (const juce::String& text, float& value);

// The editor size attributes: an optional minus sign and one to nine digits.
bool readInteger (const juce::String& text, int& value);
} // namespace vorlen::state
