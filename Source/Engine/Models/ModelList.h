#pragma once

// The models the engine can run, in the order of the Model parameter's values.
// A model is a folder under Models/ with a class that runs both channels and
// names itself (ModelInfo); to add one, add its header and one entry to the
// list below, and its screen pictures to Assets/. What a model class provides
// is checked below, for each model of the list.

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

// The contract of a model class, one member at a time (so a failing check names it).
namespace contract
{
template <class M, class = void> struct hasInfo : std::false_type {};
template <class M> struct hasInfo<M, std::enable_if_t<std::is_same_v<decltype (M::info), const ModelInfo>>> : std::true_type {};
template <class M, class = void> struct hasOutputGain : std::false_type {};
template <class M> struct hasOutputGain<M, std::enable_if_t<std::is_same_v<decltype (M::outputGain), const float>>> : std::true_type {};
template <class M, class = void> struct hasColourDecibels : std::false_type {};
template <class M> struct hasColourDecibels<M, std::enable_if_t<std::is_same_v<decltype (M::colourDecibels (0.0f)), float>>> : std::true_type {};
template <class M, class = void> struct hasControlsFor : std::false_type {};
template <class M> struct hasControlsFor<M, std::enable_if_t<std::is_same_v<decltype (M::controlsFor (0.0f, 0.0f)), typename M::Controls>>> : std::true_type {};
template <class M, class = void> struct hasPrepare : std::false_type {};
template <class M> struct hasPrepare<M, std::void_t<decltype (std::declval<M&>().prepare (0.0, 0))>> : std::true_type {};
template <class M, class = void> struct hasReset : std::false_type {};
template <class M> struct hasReset<M, std::enable_if_t<noexcept (std::declval<M&>().reset())>> : std::true_type {};
template <class M, class = void> struct hasProcess : std::false_type {};
template <class M> struct hasProcess<M, std::enable_if_t<noexcept (std::declval<M&>().process (std::declval<const ModelInputs&>(), 0, 0))>> : std::true_type {};
template <class M, class = void> struct hasPhases : std::false_type {};
template <class M>
struct hasPhases<M, std::enable_if_t<std::is_same_v<decltype (std::declval<const M&>().leftPhase()), double>
                                     && std::is_same_v<decltype (std::declval<const M&>().rightPhase()), double>
                                     && noexcept (std::declval<M&>().setLeftPhase (0.0))
                                     && noexcept (std::declval<M&>().setRightPhase (0.0))>> : std::true_type {};

template <class M>
constexpr bool check() noexcept
{
    static_assert (hasInfo<M>::value, "a model names itself: static constexpr ModelInfo info");
    static_assert (hasOutputGain<M>::value, "a model states its wet level: static constexpr float outputGain");
    static_assert (hasColourDecibels<M>::value, "a model states its colour trim: static float colourDecibels (float)");
    static_assert (hasControlsFor<M>::value, "a model maps the knobs once: static Controls controlsFor (float depth, float colour)");
    static_assert (hasPrepare<M>::value, "a model sizes its buffers: void prepare (double sampleRate, int maximumBlockSize)");
    static_assert (hasReset<M>::value, "a model starts again from rest: void reset() noexcept");
    static_assert (hasProcess<M>::value, "a model runs a block: void process (const ModelInputs&, int begin, int end) noexcept");
    static_assert (hasPhases<M>::value, "the engine reads and sets a model's LFO phases: leftPhase, rightPhase, setLeftPhase, setRightPhase");
    return true;
}
template <class... Model>
constexpr bool checkAll (std::tuple<Model...>*) noexcept
{
    return (check<Model>() && ...);
}
static_assert (checkAll (static_cast<ModelList*> (nullptr)));
} // namespace contract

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
