// What the simulated PIN pad does, told as it happens, for whoever shows or
// keeps it: simulate's lines and trace, and recordings. Called on the pad's
// thread, one call at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dorvelnix::host {

class PadObserver {
public:
    virtual ~PadObserver() = default;

    // The device the host opens: once the pad is up, and again after each
    // hang-up, once the line is ready again (a pseudo-terminal is a new one
    // then, told before the old one closes).
    virtual void deviceReady(const std::string & /*device*/) {}
    // What the host wrote.
    virtual void fromHost(const std::string & /*bytes*/) {}
    // The host dropped its stale input (where the link can tell).
    virtual void hostFlushed() {}
    // The line took `count` key bytes; entry characters among them are
    // secret.
    virtual void sent(const char * /*keys*/, std::size_t /*count*/) {}
    // The pad hung up the line; `error` is empty unless it could not.
    virtual void hungUp(const std::string & /*error*/) {}
    // Entry `number` (from 1) began with the start command `command`
    // ("start 0x82"), or is over.
    virtual void entryStarted(std::size_t /*number*/, const char * /*command*/) {}
    virtual void entryEnded(std::size_t /*number*/) {}
};

// Several observers as one, told in the order they were added.
class PadObservers : public PadObserver {
public:
    void add(PadObserver &observer) { observers_.push_back(&observer); }

    void deviceReady(const std::string &device) override {
        for (PadObserver *o : observers_) {
            o->deviceReady(device);
        }
    }
    void fromHost(const std::string &bytes) override {
        for (PadObserver *o : observers_) {
            o->fromHost(bytes);
        }
    }
    void hostFlushed() override {
        for (PadObserver *o : observers_) {
            o->hostFlushed();
        }
    }
    void sent(const char *keys, std::size_t count) override {
        for (PadObserver *o : observers_) {
            o->sent(keys, count);
        }
    }
    void hungUp(const std::string &error) override {
        for (PadObserver *o : observers_) {
            o->hungUp(error);
        }
    }
    void entryStarted(std::size_t number, const char *command) override {
        for (PadObserver *o : observers_) {
            o->entryStarted(number, command);
        }
    }
    void entryEnded(std::size_t number) override {
        for (PadObserver *o : observers_) {
            o->entryEnded(number);
        }
    }

private:
    std::vector<PadObserver *> observers_;
};

}  // namespace dorvelnix::host
