// Shows that scrolling a DynamicUnlimitedList costs the same per frame whatever its length: a
// list of 100,000 items and one of 10 are each scrolled 10,000 cells forward, one cell a frame
// (as a steady drag does), and then back, on the virtual clock with the whole engine frame
// running. Each refill writes the item's label into the cell's text, as a page would. The
// rounds alternate between the two lengths; the medians of the time per frame are compared
// (target: the ratio long / short within 10% of 1, as only the cells that change index are
// touched and the cells are recycled). It checks on the way that both lists kept their fixed
// set of cells and that the refill count is one per cell scrolled.

#include "bench/lib/BenchTable.h"
#include "bench/lib/BenchTiming.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/CanvasScaler.h"
#include "engine/ui/Image.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/Text.h"
#include "hub/ui/DynamicUnlimitedList.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using engine::GameObject;
using engine::RectTransform;

constexpr int kLong = 100000;
constexpr int kShort = 10;
constexpr int kCells = 10000;
constexpr int kRounds = 5;
constexpr float kStep = 100;

struct Run {
    double secondsPerFrame = 0;
    size_t cells = 0;
    long refills = 0;
};

Run Scroll(int length) {
    engine::Engine::Reset(engine::ClockKind::Virtual);
    GameObject* canvas = GameObject::Create("Canvas");
    canvas->AddComponent<RectTransform>();
    canvas->AddComponent<engine::Canvas>();
    canvas->AddComponent<engine::CanvasScaler>()->referenceResolution = {1080, 1920};

    GameObject* view = GameObject::Create("List", canvas);
    auto* viewNode = view->AddComponent<RectTransform>();
    viewNode->SetSizeDelta({1000, 1500});
    view->AddComponent<engine::Image>();
    GameObject* strip = GameObject::Create("Content", view);
    strip->AddComponent<RectTransform>();
    GameObject* item = GameObject::Create("Item", strip);
    item->AddComponent<RectTransform>();
    item->AddComponent<engine::Image>();
    GameObject* label = GameObject::Create("Label", item);
    label->AddComponent<RectTransform>();
    label->AddComponent<engine::Text>();

    auto* list = view->AddComponent<hub::DynamicUnlimitedList>();
    list->content = strip->GetComponent<RectTransform>();
    list->itemTemplate = item->GetComponent<RectTransform>();
    list->cellSize = {1000, kStep};

    Run run;
    std::vector<std::string> names(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) names[static_cast<size_t>(i)] = "Item " + std::to_string(i);
    list->StartInit(length, [&](int32_t index, RectTransform* cell) {
        ++run.refills;
        if (auto* text = cell->gameObject()->GetChild(0)->GetComponent<engine::Text>())
            text->text = names[static_cast<size_t>(index)];
    });
    engine::Engine& engine = engine::Engine::Instance();
    engine.RunFrames(2);
    run.refills = 0;

    RectTransform* node = list->content.Get();
    auto start = Clock::now();
    for (int direction : {1, -1})
        for (int i = 0; i < kCells; ++i) {
            engine::Vector2 p = node->anchoredPosition();
            p.y += kStep * static_cast<float>(direction);
            node->SetAnchoredPosition(p);
            engine.Frame();
        }
    run.secondsPerFrame = bench::SecondsSince(start) / (2.0 * kCells);
    run.cells = static_cast<size_t>(list->content->gameObject()->childCount());
    engine::Engine::Reset(engine::ClockKind::Virtual);
    return run;
}

} // namespace

int main() {
    engine::Log::SetStderrEnabled(false);
    engine::Screen::SetSize(1080, 1920);
    std::vector<double> longFrames, shortFrames;
    Run runs[2];
    for (int round = 0; round < kRounds; ++round) {
        runs[0] = Scroll(kLong);
        runs[1] = Scroll(kShort);
        longFrames.push_back(runs[0].secondsPerFrame);
        shortFrames.push_back(runs[1].secondsPerFrame);
    }
    for (const Run& run : runs)
        if (run.cells != runs[0].cells || run.refills != 2L * kCells) {
            std::printf("unlimited list: cells or refills differ (%zu cells, %ld refills; %zu, %ld)\n", runs[0].cells,
                        runs[0].refills, runs[1].cells, runs[1].refills);
            return 1;
        }
    const double a = bench::Median(longFrames), b = bench::Median(shortFrames);
    const double ratio = a / b;
    std::printf("unlimited list: %zu cells, %d cells scrolled each way; %d items %.2f us/frame, %d items %.2f us/frame, "
                "ratio %.3f (target within 10%% of 1)\n",
                runs[0].cells, kCells, kLong, a * 1e6, kShort, b * 1e6, ratio);
    bench::PrintPeakRss();
    bench::TableLine("unlimited-list-100000-items", "DynamicUnlimitedList frame, 100,000 vs. 10 items (time ratio)",
                     "the same with 10 items", bench::Figure("%.2fx", ratio), "0.9x to 1.1x");
    return ratio <= 1.1 && ratio >= 0.9 ? 0 : 2;
}
