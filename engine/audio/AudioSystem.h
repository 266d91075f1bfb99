#pragma once

#include "engine/audio/AudioOutput.h"
#include "engine/core/EngineSystem.h"
#include "engine/core/Object.h"

#include <memory>
#include <vector>

namespace engine {

class AudioSource;

// Whether the audio system may open the machine's sound device. With Auto it does when the
// engine runs on the real clock and a device opens; otherwise (Off, the virtual clock, no device)
// sound goes to the null output.
enum class DeviceOutput { Auto, Off };

// Drives the enabled audio sources: at the start of each frame (before the fixed ticks, so they
// see which clips have ended) every source moves on by the frame's unscaled time, then the
// playing ones are handed to the output. The engine owns it (Engine::System<AudioSystem>());
// the output is chosen when the system is made, i.e. after each engine reset. Main thread only.
class AudioSystem : public EngineSystem {
public:
    AudioSystem();
    ~AudioSystem() override;

    static void SetDeviceOutput(DeviceOutput mode);
    static DeviceOutput deviceOutput();

    void Register(AudioSource& source);
    void Unregister(AudioSource& source);
    size_t sourceCount() const { return sources_.size(); }
    bool hasDevice() const { return output_->isDevice(); }
    // Replaces the output (a host with its own device, a test that records what is played).
    void SetOutput(std::unique_ptr<AudioOutput> output);

    void OnPhase(FramePhase phase) override;

private:
    void SubmitVoices();

    std::vector<ObjectRef<AudioSource>> sources_;
    std::unique_ptr<AudioOutput> output_;
};

} // namespace engine
