#pragma once

#include "VirtualMIDIPort.h"

#include <jack/jack.h>
#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessaly {

// The one JACK client that carries every virtual port while a server runs; a server that
// goes away takes the client with it, and the next server gets a new one. The process
// callback only moves bytes between the JACK port buffers and the ports' rings; a worker
// thread of ours hands what the writers sent to the ports' callbacks.
class VirtualMIDIJackClient {
public:
    static constexpr const char *clientName = "KvNet Driver";
    // Optionally the ports the DAW reads belong to a client of their own. JACK runs whole
    // clients in the order of their connections, and one client that the DAW both writes to
    // and reads from runs after the DAW, so what comes back from a console reaches the DAW a
    // cycle later than from a client that only feeds the DAW.
    static constexpr const char *captureClientName = "KvNet Driver Capture";
    static constexpr std::size_t maxPorts = 256;

    // Opens the client (never starting a server); null with an error code on failure. When
    // the server goes away, the client posts `serverGone` from a thread of libjack's.
    static VirtualMIDIJackClient *open(sem_t *serverGone, bool separateCapture, int *error);
    // Closes the client, taking its JACK ports off the ports it carried; what the writers sent
    // before is still delivered.
    ~VirtualMIDIJackClient();

    // For a client whose server went away: hands on what the DAW sent, lets go of every port,
    // and closes the JACK client on a thread of its own, for libjack may wait for ever on a
    // server that is gone. The object must then live on: libjack may still call into it.
    void abandon();

    VirtualMIDIJackClient(const VirtualMIDIJackClient &) = delete;
    VirtualMIDIJackClient &operator=(const VirtualMIDIJackClient &) = delete;

    // Gives the port its JACK ports under its name; false with an error code on failure.
    bool addPort(VirtualMIDIPort *port, int *error);
    // Takes the port off at once: no callback for it runs, and no cycle touches it, after this
    // returns. Its JACK ports stay registered, silent, until unregisterRetiredPorts(), so that
    // the ports of a console that goes are unregistered together.
    void removePort(VirtualMIDIPort *port);
    bool hasRetiredPorts() const { return !m_retired.empty(); }
    // Unregisters the JACK ports of every removed port in one deactivation, so the other
    // ports' connections drop once, for as short a time as JACK allows, and are made again.
    void unregisterRetiredPorts();

    bool serverGone() const { return m_serverGone.load(); }
    // Process cycles run so far: a count that stops moving means a server that no longer runs
    // the client, whether or not it said goodbye.
    std::uint64_t cycles() const { return m_cycles.load(std::memory_order_relaxed); }

private:
    struct Connection {
        std::string source;
        std::string destination;
    };

    VirtualMIDIJackClient(jack_client_t *client, jack_client_t *captureClient, sem_t *serverGone);

    bool separateCapture() const { return m_separateCapture; }
    bool start(int *error);
    bool activate();
    void deactivate();
    int freeSlot() const;
    bool registerJackPorts(VirtualMIDIPort *port);
    void retireJackPorts(VirtualMIDIPort *port);
    void unregisterRetiredJackPorts();
    void waitForCycleUnderWay() const;
    std::vector<Connection> connectionsOfOpenPorts() const;
    void reconnect(const std::vector<Connection> &connections);
    void waitForMeasuredEventSize(const VirtualMIDIPort *port) const;

    static int processCallback(jack_nframes_t frames, void *arg);
    static int captureProcessCallback(jack_nframes_t frames, void *arg);
    static void shutdownCallback(jack_status_t code, const char *reason, void *arg);
    void process(jack_nframes_t frames, bool fromWriters, bool toReaders);
    bool readFromWriters(VirtualMIDIPort *port, jack_nframes_t frames);
    void writeToReaders(VirtualMIDIPort *port, jack_nframes_t frames);

    void deliverLoop();
    void deliverInput();
    void stopDelivery();

    jack_client_t *m_client;
    // m_client unless the capture ports have a client of their own.
    jack_client_t *m_captureClient;
    // Fixed at the start, for the process threads: the clients are let go while they may run.
    const bool m_separateCapture;
    sem_t *m_serverGoneSignal;
    std::array<std::atomic<VirtualMIDIPort *>, maxPorts> m_slots {};
    std::atomic<bool> m_serverGone {false};
    std::atomic<std::uint64_t> m_cycles {0};
    // Odd while the process callback of the client, or of the capture client, runs.
    std::atomic<std::uint64_t> m_processEpoch {0};
    std::atomic<std::uint64_t> m_captureEpoch {0};
    // JACK ports of removed ports, with the client each belongs to.
    std::vector<std::pair<jack_client_t *, jack_port_t *>> m_retired;
    std::atomic<bool> m_stopping {false};
    sem_t m_inputReady;
    std::mutex m_deliveryMutex;
    std::thread m_deliveryThread;
    std::vector<quint8> m_deliveryBuffer;
};

} // namespace tessaly
