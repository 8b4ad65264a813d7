#include "JackTestClient.h"

#include <jack/metadata.h>
#include <jack/midiport.h>

#include <QRegularExpression>
#include <QTest>

#include <cstring>
#include <utility>

namespace tessaly::test {

namespace {
constexpr std::size_t headerSize = sizeof(quint32);

bool peekFramed(jack_ringbuffer_t *ring, quint32 *length)
{
    const std::size_t available = jack_ringbuffer_read_space(ring);
    if (available < headerSize)
        return false;
    jack_ringbuffer_peek(ring, reinterpret_cast<char *>(length), headerSize);
    return available >= headerSize + *length;
}
} // namespace

JackTestClient::JackTestClient(const QString &name, std::size_t ringSize)
{
    jack_status_t status {};
    m_client = jack_client_open(name.toUtf8().constData(), JackNoStartServer, &status);
    if (!m_client)
        return;
    m_toSend = jack_ringbuffer_create(ringSize);
    m_received = jack_ringbuffer_create(ringSize);
    m_out = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    m_in = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(m_client, &JackTestClient::processCallback, this);
    jack_set_port_connect_callback(m_client, &JackTestClient::portConnectCallback, this);
    jack_set_port_registration_callback(m_client, &JackTestClient::portRegistrationCallback, this);
    if (!m_out || !m_in || jack_activate(m_client) != 0) {
        jack_client_close(m_client);
        m_client = nullptr;
    }
}

JackTestClient::~JackTestClient()
{
    if (m_client)
        jack_client_close(m_client);
    if (m_toSend)
        jack_ringbuffer_free(m_toSend);
    if (m_received)
        jack_ringbuffer_free(m_received);
}

QString JackTestClient::driverClient()
{
    return QStringLiteral("KvNet Driver");
}

QString JackTestClient::capturePort(const QString &portName, const QString &captureClient)
{
    return captureClient + QLatin1Char(':') + portName + QStringLiteral(" (capture)");
}

QString JackTestClient::playbackPort(const QString &portName)
{
    return driverClient() + QLatin1Char(':') + portName + QStringLiteral(" (playback)");
}

bool JackTestClient::attach(const QString &portName, const QString &captureClient)
{
    // A new connection joins the server's graph a cycle or so after jack_connect returns;
    // events written before then are lost.
    constexpr int graphSettlingCycles = 3;
    return jack_connect(m_client, jack_port_name(m_out),
                        playbackPort(portName).toUtf8().constData())
        == 0
        && jack_connect(m_client, capturePort(portName, captureClient).toUtf8().constData(),
                        jack_port_name(m_in))
        == 0
        && waitForCycles(graphSettlingCycles);
}

bool JackTestClient::waitForCycles(int count)
{
    const quint64 target = m_cycles.load() + quint64(count);
    return QTest::qWaitFor([&] { return m_cycles.load() >= target; }, 5000);
}

bool JackTestClient::detach(const QString &portName)
{
    const bool out = jack_disconnect(m_client, jack_port_name(m_out),
                                     playbackPort(portName).toUtf8().constData())
        == 0;
    const bool in = jack_disconnect(m_client, capturePort(portName).toUtf8().constData(),
                                    jack_port_name(m_in))
        == 0;
    return out && in;
}

bool JackTestClient::send(const QList<QByteArray> &events)
{
    // One write, so that the process callback sees all of the events or none.
    QByteArray framed;
    for (const QByteArray &event : events) {
        const quint32 length = quint32(event.size());
        framed.append(reinterpret_cast<const char *>(&length), headerSize);
        framed.append(event);
    }
    std::lock_guard<std::mutex> lock(m_sendLock);
    if (jack_ringbuffer_write_space(m_toSend) < std::size_t(framed.size()))
        return false;
    jack_ringbuffer_write(m_toSend, framed.constData(), framed.size());
    return true;
}

void JackTestClient::setFlood(const QByteArray &event)
{
    m_flooding.store(false);
    m_floodSize = std::min<std::size_t>(event.size(), sizeof m_floodEvent);
    std::memcpy(m_floodEvent, event.constData(), m_floodSize);
    m_flooding.store(true);
}

void JackTestClient::stopFlood()
{
    m_flooding.store(false);
}

QList<QByteArray> JackTestClient::takeReceived()
{
    QList<QByteArray> events;
    quint32 length = 0;
    while (peekFramed(m_received, &length)) {
        QByteArray event(int(length), '\0');
        jack_ringbuffer_read_advance(m_received, headerSize);
        jack_ringbuffer_read(m_received, event.data(), length);
        events.append(event);
    }
    return events;
}

QList<QByteArray> JackTestClient::receive(int count, int timeoutMs)
{
    QList<QByteArray> events;
    // On time-out the caller sees the events that did arrive, and its comparison says what is
    // missing.
    (void)QTest::qWaitFor([&] { return (events += takeReceived()).size() >= count; }, timeoutMs);
    return events;
}

std::size_t JackTestClient::pendingOutput() const
{
    return jack_ringbuffer_read_space(m_toSend);
}

QStringList JackTestClient::takeGraphEvents()
{
    std::lock_guard<std::mutex> lock(m_graphEventLock);
    return std::exchange(m_graphEvents, {});
}

void JackTestClient::portConnectCallback(jack_port_id_t, jack_port_id_t, int connected, void *arg)
{
    static_cast<JackTestClient *>(arg)->recordGraphEvent(connected ? "connected" : "disconnected");
}

void JackTestClient::portRegistrationCallback(jack_port_id_t, int registered, void *arg)
{
    if (!registered)
        static_cast<JackTestClient *>(arg)->recordGraphEvent("unregistered");
}

// On the client's notification thread.
void JackTestClient::recordGraphEvent(const char *event)
{
    std::lock_guard<std::mutex> lock(m_graphEventLock);
    m_graphEvents.append(QString::fromLatin1(event));
}

QStringList JackTestClient::driverPorts() const
{
    QStringList names;
    const QByteArray pattern
        = QRegularExpression::escape(driverClient() + QLatin1Char(':')).toUtf8();
    const char **ports = jack_get_ports(m_client, ("^" + pattern).constData(), nullptr, 0);
    for (const char **port = ports; port && *port; ++port)
        names.append(QString::fromUtf8(*port));
    jack_free(ports);
    return names;
}

QString JackTestClient::prettyName(const QString &fullPortName) const
{
    jack_port_t *port = jack_port_by_name(m_client, fullPortName.toUtf8().constData());
    if (!port)
        return {};
    char *value = nullptr;
    char *type = nullptr;
    if (jack_get_property(jack_port_uuid(port), JACK_METADATA_PRETTY_NAME, &value, &type) != 0)
        return {};
    const QString name = QString::fromUtf8(value);
    jack_free(value);
    jack_free(type);
    return name;
}

int JackTestClient::processCallback(jack_nframes_t frames, void *arg)
{
    static_cast<JackTestClient *>(arg)->process(frames);
    return 0;
}

void JackTestClient::process(jack_nframes_t frames)
{
    m_cycles.fetch_add(1);
    void *in = jack_port_get_buffer(m_in, frames);
    const quint32 count = jack_midi_get_event_count(in);
    for (quint32 i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, in, i) != 0
            || jack_ringbuffer_write_space(m_received) < headerSize + event.size)
            continue;
        const quint32 length = quint32(event.size);
        jack_ringbuffer_write(m_received, reinterpret_cast<const char *>(&length), headerSize);
        jack_ringbuffer_write(m_received, reinterpret_cast<const char *>(event.buffer), length);
    }

    void *out = jack_port_get_buffer(m_out, frames);
    jack_midi_clear_buffer(out);
    if (m_flooding.load())
        jack_midi_event_write(out, 0, m_floodEvent, m_floodSize);
    quint32 length = 0;
    while (peekFramed(m_toSend, &length)) {
        jack_midi_data_t *event = jack_midi_event_reserve(out, 0, length);
        if (!event)
            return;
        jack_ringbuffer_read_advance(m_toSend, headerSize);
        jack_ringbuffer_read(m_toSend, reinterpret_cast<char *>(event), length);
    }
}

} // namespace tessaly::test
