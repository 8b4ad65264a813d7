#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <mutex>

namespace tessaly::test {

// A separate JACK client that plays the DAW: it writes events into a virtual port's
// "(playback)" side and reads what arrives on its "(capture)" side. Its process callback only
// moves events between its ports and two rings.
class JackTestClient {
public:
    explicit JackTestClient(const QString &name, std::size_t ringSize = 1 << 20);
    ~JackTestClient();

    JackTestClient(const JackTestClient &) = delete;
    JackTestClient &operator=(const JackTestClient &) = delete;

    bool isOpen() const { return m_client != nullptr; }

    // Connects to virtual port `portName` of the driver's client, both ways, and returns once
    // the connections carry data. `captureClient` names the client of the port's capture side
    // when it is not the driver's.
    bool attach(const QString &portName, const QString &captureClient = driverClient());
    bool detach(const QString &portName);

    // Queues events to be written in one process cycle (as far as the port buffer allows).
    bool send(const QList<QByteArray> &events);
    // Writes `event` once in every cycle while flooding is on.
    void setFlood(const QByteArray &event);
    void stopFlood();

    // The events that arrived since the last call, oldest first.
    QList<QByteArray> takeReceived();
    // Runs the event loop until at least `count` events arrived or the time is up.
    QList<QByteArray> receive(int count, int timeoutMs = 5000);
    // Bytes still queued for sending.
    std::size_t pendingOutput() const;
    // What the server reported of the graph since the last call, oldest first: "connected" and
    // "disconnected" for any two ports, "unregistered" for any port.
    QStringList takeGraphEvents();

    QStringList driverPorts() const;
    QString prettyName(const QString &fullPortName) const;

    static QString driverClient();
    static QString capturePort(const QString &portName,
                               const QString &captureClient = driverClient());
    static QString playbackPort(const QString &portName);

private:
    static int processCallback(jack_nframes_t frames, void *arg);
    static void portConnectCallback(jack_port_id_t, jack_port_id_t, int connected, void *arg);
    static void portRegistrationCallback(jack_port_id_t, int registered, void *arg);
    void recordGraphEvent(const char *event);
    void process(jack_nframes_t frames);
    bool waitForCycles(int count);

    jack_client_t *m_client = nullptr;
    jack_port_t *m_out = nullptr;
    jack_port_t *m_in = nullptr;
    jack_ringbuffer_t *m_toSend = nullptr;
    jack_ringbuffer_t *m_received = nullptr;
    std::mutex m_sendLock;
    std::mutex m_graphEventLock;
    QStringList m_graphEvents;
    std::atomic<quint64> m_cycles {0};
    std::atomic<bool> m_flooding {false};
    quint8 m_floodEvent[3] = {};
    std::size_t m_floodSize = 0;
};

} // namespace tessaly::test
