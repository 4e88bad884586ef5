#pragma once

// The models the engine can run, in the order of the Model parameter's values.
// A model is a folder under Models/ with a class that runs both channels and
// names itself (ModelInfo); to add one, add its header and one entry to the
// list below, and its screen pictures to Assets/. What a model class provides
// is described at the top of Engine/PhaserEngine.h.

#include "Engine/Models/Bipha/BiphaModel.h"
#include "Engine/Models/Dplus/DplusModel.h"
#include "Engine/Models/Mf12/Mf12Model.h"
#include "Engine/Models/Stone/StoneModel.h"

#include <array>
#include <tuple>
#include <type_traits>
#include <utility>

namespace vorlen
{
using ModelList = std::tuple<StoneModel, DplusModel, BiphaModel, Mf12Model>;

inline constexpr int modelCount = (int) std::tuple_size_v<ModelList>;

// The models' names and pictures, in the list's order, for everything outside the engine.
template <class... Model>
constexpr std::array<ModelInfo, sizeof...(Model)> infoOf (std::tuple<Model...>*) noexcept
{
    return { Model::info... };
}
inline constexpr auto modelTable = infoOf (static_cast<ModelList*> (nullptr));

// A model's position in the list: its Model parameter value.
template <class Model, std::size_t I = 0>
constexpr int modelIndex() noexcept
{
    if constexpr (std::is_same_v<std::tuple_element_t<I, ModelList>, Model>)
        return (int) I;
    else
        return modelIndex<Model, I + 1>();
}

// Calls f (std::integral_constant<std::size_t, I> {}) for the model at index
// k of the list; nothing for an index outside it.
template <class F, std::size_t... I>
inline void forModelIndex (int k, F&& f, std::index_sequence<I...>) noexcept
{
    (void) ((k == (int) I && (f (std::integral_constant<std::size_t, I> {}), true)) || ...);
}
template <class F>
inline void forModelIndex (int k, F&& f) noexcept
{
    forModelIndex (k, f, std::make_index_sequence<(std::size_t) modelCount> {});
}

// Names for the parameter's values, for the code outside the engine.
enum PhaserModel : int
{
    stoneModel = modelIndex<StoneModel>(),
    dplusModel = modelIndex<DplusModel>(),
    biphaModel = modelIndex<BiphaModel>(),
    mf12Model = modelIndex<Mf12Model>()
};
} // namespace vorlen
