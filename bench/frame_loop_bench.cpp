// What the engine's frame loop costs on top of the handlers it calls. 10,000 active objects each
// carry one component whose Update increments a counter; the peer is a plain loop making the same
// 10,000 virtual Update calls on the same components. The engine runs whole frames on the virtual
// clock (fixed ticks, Start, Update, LateUpdate, the systems' phases, end of frame), so the ratio
// is everything the loop adds per frame. Target: at most 3x.
//
// Beside it, the same frames with 100 and with 10,000 extra inactive objects (roots, each with a
// component of its own): objects that are switched off must not make the active ones dearer
// (target: within 10%).
//
// Rounds alternate between the three measures so drift of the machine hits all alike; the median
// round of each is reported.

#include "bench/lib/BenchTable.h"
#include "bench/lib/BenchTiming.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using bench::Clock;

constexpr int kActive = 10000;
constexpr int kFewInactive = 100;
constexpr int kManyInactive = 10000;
constexpr int kRounds = 15;
constexpr int kFramesPerRound = 1000;

class Counter : public engine::Component {
public:
    void Update() override { ++count; }
    uint64_t count = 0;
};

std::vector<engine::GameObject*> MakeInactive(int count) {
    std::vector<engine::GameObject*> made;
    made.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto* object = engine::GameObject::Create("inactive" + std::to_string(i));
        object->SetActive(false);
        object->AddComponent<Counter>();
        made.push_back(object);
    }
    return made;
}

// Nanoseconds per frame of the engine.
double EngineFrameNanos() {
    auto& engine = engine::Engine::Instance();
    auto start = Clock::now();
    for (int i = 0; i < kFramesPerRound; ++i) engine.Frame();
    return bench::SecondsSince(start) * 1e9 / kFramesPerRound;
}

// Nanoseconds per pass of the plain loop over the same components.
double PlainLoopNanos(const std::vector<engine::Component*>& components) {
    auto start = Clock::now();
    for (int i = 0; i < kFramesPerRound; ++i)
        for (engine::Component* c : components) c->Update();
    return bench::SecondsSince(start) * 1e9 / kFramesPerRound;
}

} // namespace

int main() {
    engine::Log::SetStderrEnabled(false);
    engine::Engine::Reset(engine::ClockKind::Virtual);
    auto& engine = engine::Engine::Instance();

    std::vector<Counter*> counters;
    std::vector<engine::Component*> components;
    for (int i = 0; i < kActive; ++i) {
        auto* counter = engine::GameObject::Create("active" + std::to_string(i))->AddComponent<Counter>();
        counters.push_back(counter);
        components.push_back(counter);
    }
    MakeInactive(kFewInactive);
    // Every component has had its Start; the timed frames are the steady state.
    for (int i = 0; i < 3; ++i) engine.Frame();

    std::vector<double> plain, few, many;
    for (int round = 0; round < kRounds; ++round) {
        plain.push_back(PlainLoopNanos(components));
        few.push_back(EngineFrameNanos());

        std::vector<engine::GameObject*> extra = MakeInactive(kManyInactive - kFewInactive);
        for (int i = 0; i < 3; ++i) engine.Frame();
        many.push_back(EngineFrameNanos());
        for (auto* object : extra) engine::GameObject::Destroy(object, engine::DestroyMode::Immediate);
        for (int i = 0; i < 3; ++i) engine.Frame();
    }

    uint64_t updates = 0;
    for (auto* counter : counters) updates += counter->count;
    uint64_t expected = static_cast<uint64_t>(kActive) * (kRounds * (2 * kFramesPerRound + kFramesPerRound + 6) + 3);
    if (updates != expected) {
        std::printf("frame_loop: %llu updates counted, %llu expected\n", static_cast<unsigned long long>(updates),
                    static_cast<unsigned long long>(expected));
        return 1;
    }

    double p = bench::Median(plain), f = bench::Median(few), m = bench::Median(many);
    std::printf("frame_loop: %d active objects: engine frame %.1f us (%.0f frames/s), plain loop %.1f us (%.0f/s), "
                "ratio %.2f (target <= 3.00)\n",
                kActive, f / 1e3, 1e9 / f, p / 1e3, 1e9 / p, f / p);
    std::printf("frame_loop: engine frame with %d inactive objects %.1f us, with %d %.1f us, ratio %.2f "
                "(target 0.90 to 1.10)\n",
                kFewInactive, f / 1e3, kManyInactive, m / 1e3, m / f);
    bench::PrintPeakRss();
    bench::TableLine("frame-10000-active", "a frame of 10,000 active objects (ours / peer time)",
                     "a plain loop of their Update calls", bench::Figure("%.2fx", f / p), "<= 3x");
    bench::TableLine("frame-10000-inactive", "a frame with 10,000 vs. 100 extra inactive objects (time ratio)",
                     "the same with 100", bench::Figure("%.2fx", m / f), "0.9x to 1.1x");
    engine::Engine::Reset(engine::ClockKind::Virtual);
    return f / p <= 3.0 && m / f <= 1.1 && m / f >= 0.9 ? 0 : 2;
}
