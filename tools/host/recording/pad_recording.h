// simulate --record: what the simulated pad received, sent and did, as
// lines of a recording (recording.h, "side": "pad"):
//   device       the device the host opens ("device")
//   receive      bytes the host wrote ("dir": "to-pad")
//   send         keys the line took ("dir": "from-pad", "result": how many)
//   flush-seen   the host dropped its stale input
//   hangup       the pad hung up the line ("result" 0, or -1 with "error")
//   entry-start  entry "entry" began with "command"; entry-end: it is over
#pragma once

#include "host/recording/recording.h"
#include "host/simulator/pad_observer.h"

namespace dorvelnix::host {

class PadRecording : public PadObserver {
public:
    explicit PadRecording(Recording &recording) : recording_(recording) {}

    void deviceReady(const std::string &device) override;
    void fromHost(const std::string &bytes) override;
    void hostFlushed() override;
    void sent(const char *keys, std::size_t count) override;
    void hungUp(const std::string &error) override;
    void entryStarted(std::size_t number, const char *command) override;
    void entryEnded(std::size_t number) override;

private:
    Recording &recording_;
};

}  // namespace dorvelnix::host
