#pragma once

#include "MidiMessageAssembler.h"
#include "virtualMIDI.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaly {

class VirtualMIDIJackClient;

// One virtual port: its two JACK ports and the lock-free rings between JACK's process thread
// and the rest. Each ring frames a message as its 32-bit length followed by its bytes.
struct VirtualMIDIPort {
    VirtualMIDIJackClient *client = nullptr;
    std::string name;
    jack_port_t *capture = nullptr;
    jack_port_t *playback = nullptr;
    jack_ringbuffer_t *toReaders = nullptr;
    jack_ringbuffer_t *fromWriters = nullptr;
    VirtualMIDICallback callback = nullptr;
    quintptr instance = 0;
    MidiMessageAssembler assembler{0};
    MidiMessageList outgoing;
};

// The one JACK client that carries every virtual port. The process callback only moves bytes
// between the JACK port buffers and the rings; a worker thread of ours hands what the writers
// sent to the ports' callbacks.
class VirtualMIDIJackClient
{
public:
    static constexpr const char *clientName = "KvNet Driver";
    static constexpr std::size_t maxPorts = 64;

    // Opens the client (never starting a server); null with an error code on failure.
    static VirtualMIDIJackClient *open(int *error);
    ~VirtualMIDIJackClient();

    VirtualMIDIJackClient(const VirtualMIDIJackClient &) = delete;
    VirtualMIDIJackClient &operator=(const VirtualMIDIJackClient &) = delete;

    VirtualMIDIPort *createPort(const std::string &name, VirtualMIDICallback callback,
                                quintptr instance, int *error);
    void closePort(VirtualMIDIPort *port);
    bool send(VirtualMIDIPort *port, const quint8 *bytes, quint32 length, int *error);

    bool hasPorts() const;
    bool serverGone() const { return m_serverGone.load(); }

private:
    struct Connection {
        std::string source;
        std::string destination;
    };

    explicit VirtualMIDIJackClient(jack_client_t *client);

    bool start(int *error);
    bool hasPortNamed(const std::string &name) const;
    int freeSlot() const;
    bool registerJackPorts(VirtualMIDIPort *port);
    void releasePort(VirtualMIDIPort *port);
    void unregisterJackPorts(VirtualMIDIPort *port);
    std::vector<Connection> connectionsOfOpenPorts() const;
    void reconnect(const std::vector<Connection> &connections);
    void waitForMeasuredEventSize();
    std::size_t maxMessageSize() const;

    static int processCallback(jack_nframes_t frames, void *arg);
    static void shutdownCallback(jack_status_t code, const char *reason, void *arg);
    void process(jack_nframes_t frames);
    bool readFromWriters(VirtualMIDIPort *port, jack_nframes_t frames);
    void writeToReaders(VirtualMIDIPort *port, jack_nframes_t frames);

    void deliverLoop();
    void deliverInput();

    jack_client_t *m_client;
    std::array<std::atomic<VirtualMIDIPort *>, maxPorts> m_slots{};
    std::atomic<std::size_t> m_maxEventSize{0};
    std::atomic<bool> m_serverGone{false};
    std::atomic<bool> m_stopping{false};
    sem_t m_inputReady;
    std::mutex m_deliveryMutex;
    std::thread m_deliveryThread;
    std::vector<quint8> m_deliveryBuffer;
};

} // namespace tessaly
