// The LV2 bundle, through lilv, sent hostile time:Position objects: the
// VST3 and CLAP table as a position every block, and what only LV2 has, a
// speed and a frame, with which the layer moves the position on between
// messages. The layer's reader may drop a value itself; what counts is the
// result: the output stays finite, and once a sane position arrives the
// instance sounds as a fresh one.

#include "HostileTransport.h"
#include "Lv2HostSupport.h"

#include <initializer_list>
#include <utility>

using namespace vorlen::lv2test;
namespace tt = vorlen::transporttest;

namespace
{
using Key = std::pair<const char*, double>;

class Lv2Player final : public tt::Player
{
public:
    Lv2Player (const World& world, int model) : host (world, Features::mapAndOptions, tt::blockSize)
    {
        if (! host.ok())
            return;
        host.set ("model", (float) model);
        host.set ("sync", 1.0f);
        host.set ("speed", 0.5f);
        host.set ("depth", 0.8f);
        host.set ("color", 0.6f);
        host.set ("spread", 0.3f);
        host.activate();
    }

    bool ok() const override { return host.ok(); }

    // A time:Position at frame 0 of the next run, every value a double.
    void send (std::initializer_list<Key> keys) { send (std::vector<Key> (keys)); }
    void send (const std::vector<Key>& keys)
    {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&host.forge, 0);
        lv2_atom_forge_object (&host.forge, &object, 0, host.urids.map (LV2_TIME__Position));
        for (const auto& [key, value] : keys)
        {
            lv2_atom_forge_key (&host.forge, host.urids.map (key));
            lv2_atom_forge_double (&host.forge, value);
        }
        lv2_atom_forge_pop (&host.forge, &object);
    }

    // A transport with neither tempo nor position sends nothing: the layer
    // goes on from the last position it had.
    void block (const tt::Transport& t, const float* left, const float* right, float* toLeft, float* toRight) override
    {
        if (t.hasTempo || t.hasBeat)
        {
            std::vector<Key> keys { { LV2_TIME__speed, t.playing ? 1.0 : 0.0 }, { LV2_TIME__frame, (double) frame } };
            if (t.hasTempo)
                keys.push_back ({ LV2_TIME__beatsPerMinute, t.bpm });
            if (t.hasBeat)
                keys.push_back ({ LV2_TIME__beat, t.beat });
            send (keys);
        }
        lilv_instance_connect_port (host.instance, inL, const_cast<float*> (left));
        lilv_instance_connect_port (host.instance, inR, const_cast<float*> (right));
        lilv_instance_connect_port (host.instance, outL, toLeft);
        lilv_instance_connect_port (host.instance, outR, toRight);
        lv2_atom_forge_pop (&host.forge, &host.sequence);
        lilv_instance_run (host.instance, tt::blockSize);
        host.clearAtoms();
        frame += tt::blockSize;
    }

private:
    Host host;
    long frame = 0;
};

// What only LV2 sends: one object at the start of the hostile stretch (or
// one each block), after which the layer moves the position on by itself.
struct Lv2Case
{
    const char* name;
    void (*send) (Lv2Player&, int block);
    friend void PrintTo (const Lv2Case& c, std::ostream* os) { *os << c.name; }
};

const Lv2Case lv2Cases[] = {
    { "HugeTempoAndSpeedRunAway",
      [] (Lv2Player& p, int b) {
          if (b == 0)
              p.send ({ { LV2_TIME__beatsPerMinute, DBL_MAX }, { LV2_TIME__speed, 1e300 }, { LV2_TIME__beat, 1e300 } });
      } },
    { "HugeTempoRunsBackAndForth",
      [] (Lv2Player& p, int b) {
          if (b % 4 == 0)
              p.send ({ { LV2_TIME__beatsPerMinute, DBL_MAX }, { LV2_TIME__speed, b % 8 == 0 ? 1e10 : -1e10 } });
      } },
    { "FrameAndBeatHuge",
      [] (Lv2Player& p, int b) {
          if (b == 0)
              p.send ({ { LV2_TIME__beatsPerMinute, 120.0 }, { LV2_TIME__speed, 1.0 }, { LV2_TIME__beat, 1e300 },
                        { LV2_TIME__frame, 1e300 } });
      } },
    { "BarsBeyondTheDoubles",
      [] (Lv2Player& p, int b) {
          if (b == 0)
              p.send ({ { LV2_TIME__speed, 1.0 }, { LV2_TIME__bar, 1e300 }, { LV2_TIME__barBeat, 0.5 },
                        { LV2_TIME__beatsPerBar, DBL_MAX } });
      } },
    { "SpeedZeroThenNegative",
      [] (Lv2Player& p, int b) {
          if (b == 0 || b == 12)
              p.send ({ { LV2_TIME__beatsPerMinute, 120.0 }, { LV2_TIME__speed, b == 0 ? 0.0 : -3.0 },
                        { LV2_TIME__beat, 8.0 } });
      } },
    { "EveryValueNaN",
      [] (Lv2Player& p, int) {
          p.send ({ { LV2_TIME__beatsPerMinute, tt::NaN }, { LV2_TIME__speed, tt::NaN }, { LV2_TIME__beat, tt::NaN },
                    { LV2_TIME__frame, tt::NaN }, { LV2_TIME__bar, tt::NaN }, { LV2_TIME__barBeat, tt::NaN } });
      } },
    { "EveryValueInfinite",
      [] (Lv2Player& p, int b) {
          const double v = b % 2 == 0 ? tt::inf : -tt::inf;
          p.send ({ { LV2_TIME__beatsPerMinute, v }, { LV2_TIME__speed, v }, { LV2_TIME__beat, v }, { LV2_TIME__frame, v } });
      } },
};

struct Lv2Transport : ::testing::Test
{
    static void SetUpTestSuite() { world = std::make_unique<World>(); }
    static void TearDownTestSuite() { world.reset(); }
    static inline std::unique_ptr<World> world;

    static tt::MakePlayer make()
    {
        return [] (int m) { return std::make_unique<Lv2Player> (*world, m); };
    }
};

struct Lv2TransportTable : Lv2Transport, ::testing::WithParamInterface<std::tuple<int, tt::HostileCase>> {};
struct Lv2TransportOwn : Lv2Transport, ::testing::WithParamInterface<std::tuple<int, Lv2Case>> {};
} // namespace

TEST_P (Lv2TransportTable, OutputStaysFiniteAndRecoversAsAFreshInstance)
{
    ASSERT_NE (world->plugin, nullptr);
    const auto [model, hostile] = GetParam();
    SCOPED_TRACE (std::string (tt::modelNames[model]) + ", " + hostile.name);
    tt::expectRecovers (make(), model, tt::fromTable (hostile));
}

TEST_P (Lv2TransportOwn, OutputStaysFiniteAndRecoversAsAFreshInstance)
{
    ASSERT_NE (world->plugin, nullptr);
    const auto [model, c] = GetParam();
    SCOPED_TRACE (std::string (tt::modelNames[model]) + ", " + c.name);
    tt::expectRecovers (make(), model, [send = c.send] (tt::Player& p, int b) {
        send (static_cast<Lv2Player&> (p), b);
        return tt::Transport { false, 0.0, false, 0.0, false };
    });
}

INSTANTIATE_TEST_SUITE_P (Bundle, Lv2TransportTable,
                          ::testing::Combine (::testing::Range (0, (int) tt::modelNames.size()), ::testing::ValuesIn (tt::hostileCases)));
INSTANTIATE_TEST_SUITE_P (Bundle, Lv2TransportOwn,
                          ::testing::Combine (::testing::Range (0, (int) tt::modelNames.size()), ::testing::ValuesIn (lv2Cases)));
