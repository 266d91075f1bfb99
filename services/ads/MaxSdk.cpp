#include "services/ads/MaxSdk.h"

#include "engine/core/Engine.h"
#include "engine/core/EngineSystem.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/time/Time.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Image.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/Text.h"
#include "engine/web/WebRequest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>

namespace services {
namespace {

// What a unit of the description does.
struct UnitBehaviour {
    // With the defaults a unit never fills, so an entry with nothing but an id fails each load
    // after one second.
    double fill = 0;
    double revenueMin = 0, revenueMax = 0;
    double loadSeconds = 1;
    double displayFailure = 0;
};

struct Description {
    uint32_t seed = 1;
    double initSeconds = 0.5;
    double showSeconds = 3;
    std::map<std::string, UnitBehaviour> units;
    std::optional<UnitBehaviour> otherUnits;
};

// Fields left out keep their defaults. The first bad field ends the reading, and `where` starts
// the message so that the entry can be found.
engine::Result<UnitBehaviour> ReadUnit(const nlohmann::json& j, const std::string& where) {
    if (!j.is_object()) return engine::Fail(where + " is not an object", engine::ErrorKind::Invalid);
    UnitBehaviour u;
    // Leaves `out` untouched when the key is missing; both ends of the range are allowed.
    auto number = [&](const char* key, double& out, double min, double max) -> engine::Status {
        auto it = j.find(key);
        if (it == j.end()) return {};
        if (!it->is_number() || it->get<double>() < min || it->get<double>() > max)
            return engine::Fail(where + ": \"" + key + "\" must be a number from " + std::to_string(min) + " to " +
                                    std::to_string(max),
                                engine::ErrorKind::Invalid);
        out = it->get<double>();
        return {};
    };
    // The list is built before the loop starts, so all three fields are read first; with several
    // bad ones, the first in this order is reported.
    for (auto status : {number("fill", u.fill, 0, 1), number("loadSeconds", u.loadSeconds, 0, 3600),
                        number("displayFailure", u.displayFailure, 0, 1)})
        if (!status) return status.error();
    // A single number becomes a range with equal ends, which Load takes as it is without a draw.
    // [0.002, 0.006] sets the two ends, while [0.006, 0.002] is refused.
    if (auto it = j.find("revenue"); it != j.end()) {
        if (it->is_number() && it->get<double>() >= 0) {
            u.revenueMin = u.revenueMax = it->get<double>();
        } else if (it->is_array() && it->size() == 2 && (*it)[0].is_number() && (*it)[1].is_number() &&
                   (*it)[0].get<double>() >= 0 && (*it)[0].get<double>() <= (*it)[1].get<double>()) {
            u.revenueMin = (*it)[0].get<double>();
            u.revenueMax = (*it)[1].get<double>();
        } else {
            return engine::Fail(where + ": \"revenue\" must be a number or a range [min, max], 0 or more",
                                engine::ErrorKind::Invalid);
        }
    }
    return u;
}

engine::Result<Description> ReadDescription(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return engine::Fail("the ad simulation is not a JSON object", engine::ErrorKind::Invalid);
    Description d;
    if (auto it = j.find("seed"); it != j.end()) {
        if (!it->is_number_unsigned()) return engine::Fail("the ad simulation's \"seed\" must be a whole number", engine::ErrorKind::Invalid);
        d.seed = static_cast<uint32_t>(it->get<uint64_t>());
    }
    for (auto [key, out] : {std::pair{"initSeconds", &d.initSeconds}, std::pair{"showSeconds", &d.showSeconds}}) {
        auto it = j.find(key);
        if (it == j.end()) continue;
        if (!it->is_number() || it->get<double>() < 0 || it->get<double>() > 3600)
            return engine::Fail(std::string("the ad simulation's \"") + key + "\" must be seconds (0 to 3600)",
                                engine::ErrorKind::Invalid);
        *out = it->get<double>();
    }
    if (auto it = j.find("units"); it != j.end()) {
        if (!it->is_array()) return engine::Fail("the ad simulation's \"units\" must be a list", engine::ErrorKind::Invalid);
        for (size_t i = 0; i < it->size(); ++i) {
            const auto& entry = (*it)[i];
            const std::string where = "unit " + std::to_string(i) + " of the ad simulation";
            if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string())
                return engine::Fail(where + " has no \"id\"", engine::ErrorKind::Invalid);
            HUBKIT_TRY_ASSIGN(auto unit, ReadUnit(entry, where));
            d.units[entry["id"].get<std::string>()] = unit;
        }
    }
    if (auto it = j.find("otherUnits"); it != j.end()) {
        HUBKIT_TRY_ASSIGN(auto unit, ReadUnit(*it, "\"otherUnits\" of the ad simulation"));
        d.otherUnits = unit;
    }
    return d;
}

// FNV-1a: a unit's draws depend on the seed and its id only, not on the order of requests
// across units.
uint32_t Hash(const std::string& text) {
    // The multiplication wraps at 32 bits by design of the hash. Bytes are read as unsigned, so
    // characters above 127 give the same value whether or not char is signed.
    uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h;
}

enum class Kind { Interstitial, Rewarded };

// The state of one ad unit. `revenue` is set when a load fills and goes back to 0 when the ad
// hides; `loads` counts requests, including those that are turned away.
struct Unit {
    Kind kind = Kind::Interstitial;
    enum class State { Idle, Loading, Ready, Showing } state = State::Idle;
    double revenue = 0;
    std::mt19937 random;
    int loads = 0;
};

class MaxSdkSystem final : public engine::EngineSystem {
public:
    SdkEvent<> initialised;
    MaxAdCallbacks interstitial, rewarded;
    std::string key;
    std::string source;
    bool initStarted = false, initialisedFlag = false;
    Description description;
    // Tells a description that was given from the default one, whose units are never consulted.
    bool described = false;
    std::map<std::string, Unit> units;
    // Id of the ad on show, empty when there is none. Both kinds share it, so an interstitial and
    // a rewarded ad cannot show together.
    std::string showing;
    uint64_t showToken = 0;  // one per display; a scheduled hide of an ended display is dropped
    engine::ObjectRef<engine::GameObject> overlay;
    // Set only while the description is being fetched; OnPhase polls it.
    std::shared_ptr<engine::WebRequest> fetch;

    ~MaxSdkSystem() override {
        if (fetch) fetch->Abort();
    }

    // Runs `action` at the start of a later frame, once `delay` seconds of game time have passed.
    void Later(double delay, std::function<void()> action) {
        // The frame number is what keeps a zero delay from running at once: an action queued in
        // frame 10 runs in frame 11 at the earliest.
        pending_.push_back({engine::Time::time() + delay, engine::Time::frameCount() + 1, ++sequence_, std::move(action)});
    }

    void OnPhase(engine::FramePhase phase) override {
        if (phase != engine::FramePhase::Network) return;
        // A fetched description is taken in before the due actions run, so loads made by those
        // actions already use it.
        if (fetch && fetch->isDone()) TakeDescription();
        const double now = engine::Time::time();
        const uint64_t frame = engine::Time::frameCount();
        // Due actions in the order of their time, then of their making; an action may schedule
        // more, which wait for a later frame.
        std::vector<Pending> due;
        // Due actions leave the queue before the first of them runs, because an action may call
        // Later, and growing the vector while walking it would invalidate the walk.
        std::erase_if(pending_, [&](Pending& p) {
            // The small tolerance lets an action run on time when summed frame times fall short by
            // a rounding error.
            if (p.frame > frame || p.time > now + 1e-9) return false;
            due.push_back(std::move(p));
            return true;
        });
        // std::sort does not keep the order of equal elements, so the sequence number decides
        // between actions due at the same time.
        std::sort(due.begin(), due.end(), [](const Pending& a, const Pending& b) {
            return a.time != b.time ? a.time < b.time : a.sequence < b.sequence;
        });
        for (auto& p : due) p.action();
    }

    // Later calls return at the flag, even while the fetch is still running. Without a source
    // nothing is fetched, and a description already given through Use stays in force.
    void StartInit() {
        if (initStarted) return;
        initStarted = true;
        if (source.empty()) {
            FinishInit();
            return;
        }
        fetch = engine::WebRequest::Get(source);
        fetch->SetDownloadHandler(std::make_unique<engine::DownloadHandlerBuffer>());
        (void)fetch->SendWebRequest();
    }

    // Runs once per fetch, as it empties `fetch` first. Success or not, it goes on to FinishInit,
    // so a failed read cannot keep the initialised callback from coming.
    void TakeDescription() {
        auto request = std::move(fetch);
        fetch.reset();
        if (request->result() != engine::WebRequest::Result::Success) {
            engine::Log::Warning("ad simulation: cannot read " + source + ": " + request->error() + "; no ad will fill");
        } else if (auto read = ReadDescription(request->GetDownloadHandler<engine::DownloadHandlerBuffer>()->text()); !read) {
            engine::Log::Warning("ad simulation: " + source + ": " + read.message() + "; no ad will fill");
        } else {
            Describe(std::move(*read));
        }
        FinishInit();
    }

    // The unit records were seeded and filled under the old description, so they go with it, load
    // counts included.
    void Describe(Description d) {
        description = std::move(d);
        described = true;
        units.clear();
    }

    void FinishInit() {
        Later(described ? description.initSeconds : 0.5, [this] {
            // Set before the event, so that a handler can start loading ads straight away.
            initialisedFlag = true;
            initialised.Invoke();
        });
    }

    // Null means that the unit cannot fill. The pointer leads into `description`, so use it at
    // once and do not keep it past a call to Describe.
    const UnitBehaviour* Behaviour(const std::string& id) const {
        if (!described) return nullptr;
        auto it = description.units.find(id);
        if (it != description.units.end()) return &it->second;
        return description.otherUnits ? &*description.otherUnits : nullptr;
    }

    // Seeds the generator only when the record is made, so that repeated loads carry on the same
    // sequence instead of repeating its first draw. The kind follows the latest load request.
    Unit& UnitOf(const std::string& id, Kind kind) {
        auto [it, made] = units.try_emplace(id);
        if (made) it->second.random.seed(description.seed ^ Hash(id));
        it->second.kind = kind;
        return it->second;
    }

    MaxAdCallbacks& CallbacksOf(Kind kind) { return kind == Kind::Interstitial ? interstitial : rewarded; }

    void Load(const std::string& id, Kind kind) {
        Unit& unit = UnitOf(id, kind);
        ++unit.loads;
        // The failure is queued rather than raised here, so the caller's own code finishes before
        // its handler runs.
        if (!initialisedFlag) {
            Later(0, [this, id, kind] {
                CallbacksOf(kind).OnAdLoadFailedEvent.Invoke(id, {MaxErrorCode::NotInitialized, "the SDK is not initialised"});
            });
            return;
        }
        // A request during a load adds no second callback; the one already queued answers for
        // both. A Ready unit passes this check and loads anew.
        if (unit.state == Unit::State::Loading || unit.state == Unit::State::Showing) return;
        const UnitBehaviour* b = Behaviour(id);
        std::uniform_real_distribution<double> share(0.0, 1.0);
        // Drawn at the request, not at the end of the load, so load times do not change the order
        // of draws. With a fill of 0.8, a draw of 0.79 fills and 0.8 does not.
        const bool fills = b && share(unit.random) < b->fill;
        // A range costs a draw even when the load does not fill, so the unit's later draws do not
        // shift with the outcome.
        const double revenue =
            b ? (b->revenueMax > b->revenueMin ? std::uniform_real_distribution<double>(b->revenueMin, b->revenueMax)(unit.random)
                                               : b->revenueMin)
              : 0;
        unit.state = Unit::State::Loading;
        Later(b ? b->loadSeconds : 1.0, [this, id, kind, fills, revenue] {
            Unit& u = units[id];
            // The records may have been cleared by a new description since the request; the old
            // load then ends without a callback.
            if (u.state != Unit::State::Loading) return;
            if (fills) {
                u.state = Unit::State::Ready;
                // Stored before the event, because Info reads the revenue from the record.
                u.revenue = revenue;
                CallbacksOf(kind).OnAdLoadedEvent.Invoke(id, Info(id));
            } else {
                u.state = Unit::State::Idle;
                CallbacksOf(kind).OnAdLoadFailedEvent.Invoke(id, {MaxErrorCode::NoFill, "no ad to show"});
            }
        });
    }

    // Looks up without creating a record, and a unit loaded as one kind is not ready as the other.
    bool Ready(const std::string& id, Kind kind) const {
        auto it = units.find(id);
        return it != units.end() && it->second.kind == kind && it->second.state == Unit::State::Ready;
    }

    MaxAdInfo Info(const std::string& id) const {
        auto it = units.find(id);
        return {id, "Simulated", it == units.end() ? 0 : it->second.revenue};
    }

    // Needs a Ready unit of this kind and no other ad on show. A refusal leaves the unit's state
    // alone, so a Ready unit turned away because of another ad can still be shown afterwards.
    void Show(const std::string& id, Kind kind) {
        if (!Ready(id, kind) || !showing.empty()) {
            Later(0, [this, id, kind] {
                CallbacksOf(kind).OnAdDisplayFailedEvent.Invoke(id, {MaxErrorCode::NotReady, "the ad is not ready"}, Info(id));
            });
            return;
        }
        Unit& unit = units[id];
        const UnitBehaviour* b = Behaviour(id);
        std::uniform_real_distribution<double> share(0.0, 1.0);
        if (b && share(unit.random) < b->displayFailure) {
            // The loaded ad is used up by the failed attempt; the unit has to be loaded again.
            unit.state = Unit::State::Idle;
            Later(0, [this, id, kind] {
                CallbacksOf(kind).OnAdDisplayFailedEvent.Invoke(id, {MaxErrorCode::DisplayFailed, "the ad could not be shown"},
                                                                Info(id));
            });
            return;
        }
        unit.state = Unit::State::Showing;
        showing = id;
        const uint64_t token = ++showToken;
        OpenOverlay(id);
        // Queued before the hide below, so with showSeconds at 0 both fall due together and the
        // sequence number still puts displayed ahead of hidden.
        Later(0, [this, id, kind] {
            CallbacksOf(kind).OnAdDisplayedEvent.Invoke(id, Info(id));
            CallbacksOf(kind).OnAdRevenuePaidEvent.Invoke(id, Info(id));
        });
        Later(description.showSeconds, [this, token] { Hide(token); });
    }

    // Does nothing unless the token is that of the ad now on show. Say an ad has token 5 and
    // EndShowing ends it early: the token moves to 6, and the hide scheduled for the normal end,
    // still holding 5, returns here.
    void Hide(uint64_t token) {
        if (token != showToken || showing.empty()) return;
        // Copied, then cleared before the callbacks, so that a handler can show another ad from
        // within them.
        const std::string id = showing;
        showing.clear();
        ++showToken;
        if (auto* o = overlay.Get()) engine::GameObject::Destroy(o);
        overlay.Reset();
        Unit& unit = units[id];
        // Taken before the revenue is reset, so the reward and hidden callbacks still report what
        // the ad earned.
        const MaxAdInfo info = Info(id);
        unit.state = Unit::State::Idle;
        unit.revenue = 0;
        MaxAdCallbacks& callbacks = CallbacksOf(unit.kind);
        // The reward comes before hidden, so a handler that resumes the game on hidden already
        // knows of it.
        if (unit.kind == Kind::Rewarded) callbacks.OnAdReceivedRewardEvent.Invoke(id, {"coins", 1}, info);
        callbacks.OnAdHiddenEvent.Invoke(id, info);
    }

    // Kept across scene loads, so a scene change during an ad does not remove its cover; Hide
    // destroys it.
    void OpenOverlay(const std::string& id) {
        auto* root = engine::GameObject::Create("[MediatedAd]");
        engine::GameObject::DontDestroyOnLoad(root);
        auto* node = root->AddComponent<engine::RectTransform>();
        node->SetAnchors({0, 0}, {1, 1});
        node->SetSizeDelta({0, 0});
        root->AddComponent<engine::Canvas>()->sortingOrder = 30000;
        // Opaque and hit: nothing under the ad can be pressed while it shows.
        root->AddComponent<engine::Image>()->color = engine::Color{0, 0, 0, 1};
        auto* label = engine::GameObject::Create("Label", root);
        auto* labelNode = label->AddComponent<engine::RectTransform>();
        labelNode->SetAnchors({0, 0}, {1, 1});
        labelNode->SetSizeDelta({0, 0});
        auto* text = label->AddComponent<engine::Text>();
        text->text = "Ad " + id;
        text->fontSize = 40;
        text->raycastTarget = false;
        overlay = engine::ObjectRef<engine::GameObject>(root);
    }

private:
    // An action waits for both its game time and its frame; `sequence` records the order of
    // making.
    struct Pending {
        double time;
        uint64_t frame;
        uint64_t sequence;
        std::function<void()> action;
    };
    std::vector<Pending> pending_;
    uint64_t sequence_ = 0;
};

MaxSdkSystem& Sdk() { return engine::Engine::Instance().System<MaxSdkSystem>(); }

} // namespace

const char* ErrorCodeName(MaxErrorCode code) {
    switch (code) {
    case MaxErrorCode::NoFill: return "NoFill";
    case MaxErrorCode::NetworkError: return "NetworkError";
    case MaxErrorCode::Timeout: return "Timeout";
    case MaxErrorCode::NotInitialized: return "NotInitialized";
    case MaxErrorCode::NotReady: return "NotReady";
    case MaxErrorCode::DisplayFailed: return "DisplayFailed";
    }
    // Reached only by a value outside the enum, such as a cast integer.
    return "Unspecified";
}

SdkEvent<>& MaxSdkCallbacks::OnSdkInitializedEvent() { return Sdk().initialised; }
MaxAdCallbacks& MaxSdkCallbacks::Interstitial() { return Sdk().interstitial; }
MaxAdCallbacks& MaxSdkCallbacks::Rewarded() { return Sdk().rewarded; }

void MaxSdk::SetSdkKey(std::string key) { Sdk().key = std::move(key); }
void MaxSdk::InitializeSdk() { Sdk().StartInit(); }
bool MaxSdk::IsInitialized() { return Sdk().initialisedFlag; }
void MaxSdk::LoadInterstitial(const std::string& id) { Sdk().Load(id, Kind::Interstitial); }
bool MaxSdk::IsInterstitialReady(const std::string& id) { return Sdk().Ready(id, Kind::Interstitial); }
void MaxSdk::ShowInterstitial(const std::string& id) { Sdk().Show(id, Kind::Interstitial); }
void MaxSdk::LoadRewardedAd(const std::string& id) { Sdk().Load(id, Kind::Rewarded); }
bool MaxSdk::IsRewardedAdReady(const std::string& id) { return Sdk().Ready(id, Kind::Rewarded); }
void MaxSdk::ShowRewardedAd(const std::string& id) { Sdk().Show(id, Kind::Rewarded); }

// Set this before InitializeSdk: the source is read once, when initialisation starts.
void MaxSdkSimulation::SetSource(std::string urlOrPath) { Sdk().source = std::move(urlOrPath); }

engine::Status MaxSdkSimulation::Use(const std::string& json) {
    HUBKIT_TRY_ASSIGN(auto read, ReadDescription(json));
    Sdk().Describe(std::move(read));
    return {};
}

std::string MaxSdkSimulation::Showing() { return Sdk().showing; }

void MaxSdkSimulation::Click() {
    MaxSdkSystem& sdk = Sdk();
    if (sdk.showing.empty()) return;
    const std::string id = sdk.showing;
    const Kind kind = sdk.units[id].kind;
    // Id and kind are copied now because the ad may have ended by the time the click is delivered.
    sdk.Later(0, [&sdk, id, kind] { sdk.CallbacksOf(kind).OnAdClickedEvent.Invoke(id, sdk.Info(id)); });
}

void MaxSdkSimulation::EndShowing() {
    MaxSdkSystem& sdk = Sdk();
    if (sdk.showing.empty()) return;
    // Binds the request to this display: if the ad ends by itself first, the queued hide finds
    // another token and does nothing.
    const uint64_t token = sdk.showToken;
    sdk.Later(0, [&sdk, token] { sdk.Hide(token); });
}

bool MaxSdkSimulation::OverlayOpen() { return static_cast<bool>(Sdk().overlay); }

// Counts calls to Load, not to Show. A new description starts the count from 0 again, and asking
// about an unknown id does not create a record.
int MaxSdkSimulation::LoadsRequested(const std::string& id) {
    auto& units = Sdk().units;
    auto it = units.find(id);
    return it == units.end() ? 0 : it->second.loads;
}

} // namespace services
