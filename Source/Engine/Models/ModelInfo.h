#pragma once

namespace vorlen
{
// What the rest of the product knows of a model besides its sound: each model
// class holds one as `static constexpr ModelInfo info`, and the list in
// ModelList.h gathers them in the Model parameter's order (a model's position
// there is its parameter value and its LV2 scale point).
struct ModelInfo
{
    const char* name;         // the host's choice text, the button's label, the render tool's word
    const char* screenName;   // its screen pictures are Assets/screen_<screenName>_<level>.png
    int photoCells;           // photo-cells drawn in those pictures
    int lightLobes;           // lobes of the light that sweeps across them
};
} // namespace vorlen
