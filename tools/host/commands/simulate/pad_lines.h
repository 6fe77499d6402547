// What simulate shows while it serves: the device the host opens on
// standard output (the first line, and a line again after each hang-up,
// once the line is ready again), each entry and hang-up on standard error, and
// with --trace every byte on the line, entry characters as ** unless
// revealed.
#pragma once

#include <functional>
#include <string>

#include "host/simulator/pad_observer.h"
#include "host/support/secret.h"

namespace dorvelnix::host {

class PadLines : public PadObserver {
public:
    PadLines(bool trace, Reveal reveal) : trace_(trace), reveal_(reveal) {}

    // Whether every device line reached standard output: a host's script
    // reads the device from there. `untold` runs once one did not.
    bool told() const { return told_; }
    void whenUntold(std::function<void()> untold) { untold_ = std::move(untold); }

    void deviceReady(const std::string &device) override;
    void fromHost(const std::string &bytes) override;
    void hostFlushed() override;
    void sent(const char *keys, std::size_t count) override;
    void hungUp(const std::string &error) override;
    void entryStarted(std::size_t number, const char *command) override;
    void entryEnded(std::size_t number) override;

private:
    void traceLine(const std::string &what);

    bool trace_;
    Reveal reveal_;
    bool told_ = true;
    std::function<void()> untold_;
    std::size_t entry_ = 0;  // the entry under way, 0 between entries
};

}  // namespace dorvelnix::host
