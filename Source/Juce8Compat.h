#pragma once

// The few JUCE 8 names this code uses, given the same behaviour on JUCE 7.
// Nothing outside this header needs to know which framework version it builds on.

#include <juce_graphics/juce_graphics.h>

#if JUCE_MAJOR_VERSION < 8
namespace juce
{
// JUCE 8 describes a font by an options object; on JUCE 7 the Font itself
// carries the same fields, so the options convert to a Font on use.
class FontOptions
{
public:
    FontOptions() = default;
    explicit FontOptions (float heightIn) : height (heightIn) {}
    FontOptions (float heightIn, int styleFlagsIn) : height (heightIn), styleFlags (styleFlagsIn) {}
    FontOptions (const String& nameIn, float heightIn, int styleFlagsIn)
        : name (nameIn), height (heightIn), styleFlags (styleFlagsIn) {}

    FontOptions withName (const String& x) const { auto o = *this; o.name = x; return o; }
    FontOptions withHeight (float x) const { auto o = *this; o.height = x; return o; }
    FontOptions withStyle (const String& x) const { auto o = *this; o.style = x; return o; }
    FontOptions withTypeface (Typeface::Ptr x) const { auto o = *this; o.typeface = std::move (x); return o; }
    FontOptions withHorizontalScale (float x) const { auto o = *this; o.horizontalScale = x; return o; }
    FontOptions withKerningFactor (float x) const { auto o = *this; o.kerning = x; return o; }

    float getHeight() const noexcept { return height; }
    Typeface::Ptr getTypeface() const { return typeface; }

    operator Font() const
    {
        Font f = typeface != nullptr ? Font (typeface) : Font (name.isEmpty() ? Font::getDefaultSansSerifFontName() : name, height, styleFlags);
        f.setHeight (height);
        if (style.isNotEmpty())
            f.setTypefaceStyle (style);
        f.setHorizontalScale (horizontalScale);
        f.setExtraKerningFactor (kerning);
        return f;
    }

private:
    String name;
    String style;
    Typeface::Ptr typeface;
    float height = 14.0f;
    int styleFlags = Font::plain;
    float horizontalScale = 1.0f;
    float kerning = 0.0f;
};
} // namespace juce
#endif
