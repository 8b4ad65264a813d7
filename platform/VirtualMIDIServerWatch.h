#pragma once

#include "VirtualMIDIJackClient.h"
#include "VirtualMIDIPort.h"

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaly {

// Every virtual port, and the JACK client that carries them while a server runs. A thread of
// its own follows the server: when the client's server goes away it closes the client and
// tells each port, and while no client is open it tries to open one every 2 s (never starting
// a server), putting every port on it when it succeeds.
class VirtualMIDIServerWatch {
public:
    static constexpr auto retryInterval = std::chrono::seconds(2);
    // A client whose process cycles stopped this long is taken for one whose server went away
    // without telling (a server that was dying when the client joined it, say).
    static constexpr auto stallLimit = std::chrono::seconds(4);
    // Ports closed within this time of each other leave JACK together: a console's ports close
    // one by one, and each unregistering drops the other ports' connections for a moment.
    static constexpr auto retireSettle = std::chrono::milliseconds(20);

    static VirtualMIDIServerWatch &instance();
    ~VirtualMIDIServerWatch();

    VirtualMIDIServerWatch(const VirtualMIDIServerWatch &) = delete;
    VirtualMIDIServerWatch &operator=(const VirtualMIDIServerWatch &) = delete;

    // Null with an error code on failure; a port given while no server carries it comes with
    // the reason in `error` too.
    VirtualMIDIPort *createPort(const std::string &name, VirtualMIDICallback callback,
                                VirtualMIDIServerCallback serverCallback, quintptr instance,
                                int *error);
    bool closePort(VirtualMIDIPort *port);
    // For the clients opened from now on (see VirtualMIDIJackClient::captureClientName).
    void setSeparateCaptureClient(bool separate) { m_separateCapture.store(separate); }

private:
    using Clock = std::chrono::steady_clock;

    VirtualMIDIServerWatch();

    void watchLoop();
    void waitForWork(bool waitingForServer);
    bool followServer();
    void dropDeadClient();
    bool clientStalled();
    void openClientWhenDue(bool portsWanted);
    void unregisterRetiredWhenDue();
    Clock::duration timeToNextWork(bool waitingForServer) const;
    bool hasPortNamed(const std::string &name) const;
    static void announce(VirtualMIDIPort *port, bool onServer);

    std::mutex m_lock;
    std::vector<std::unique_ptr<VirtualMIDIPort>> m_ports;
    std::unique_ptr<VirtualMIDIJackClient> m_client;
    // Clients of servers that went away, kept until the program ends: libjack may still call
    // into them while their closing waits on a server that is gone.
    std::vector<std::unique_ptr<VirtualMIDIJackClient>> m_abandoned;
    int m_openError = virtualMIDIError::serverNotRunning;
    Clock::time_point m_nextAttempt {};
    Clock::time_point m_unregisterDue {};
    std::uint64_t m_lastCycles = 0;
    Clock::time_point m_lastProgress {};
    bool m_stopping = false;
    std::atomic<bool> m_separateCapture {false};
    sem_t m_wake;
    std::thread m_thread;
};

} // namespace tessaly
