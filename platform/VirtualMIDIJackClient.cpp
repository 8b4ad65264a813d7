#include "VirtualMIDIJackClient.h"

#include "FramedRing.h"

#include <jack/metadata.h>
#include <jack/midiport.h>
#include <jack/uuid.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace tessaly {

namespace {
constexpr auto measureTimeout = std::chrono::seconds(2);
constexpr auto pollInterval = std::chrono::microseconds(200);

void discardJackMessage(const char *)
{
}

// libjack prints its complaints (a missing server above all) to stderr; the program reports
// failures through its own error codes instead.
void silenceJack()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(discardJackMessage);
        jack_set_info_function(discardJackMessage);
    });
}

// A server that cannot be reached fails with JackServerFailed; one that is there but refuses an
// exact name already taken answers JackServerError alone (JackNameNotUnique is not always set).
int openFailure(jack_status_t status)
{
    if (status & JackNameNotUnique)
        return virtualMIDIError::clientNameTaken;
    if (status & JackServerFailed)
        return virtualMIDIError::serverNotRunning;
    if (status & JackServerError)
        return virtualMIDIError::clientNameTaken;
    return virtualMIDIError::clientFailed;
}
} // namespace

jack_client_t *openJackClient(const char *name, int *error)
{
    jack_status_t status {};
    jack_client_t *client
        = jack_client_open(name, JackOptions(JackNoStartServer | JackUseExactName), &status);
    if (!client)
        *error = openFailure(status);
    return client;
}

VirtualMIDIJackClient *VirtualMIDIJackClient::open(sem_t *serverGone, bool separateCapture,
                                                   int *error)
{
    silenceJack();
    jack_client_t *client = openJackClient(clientName, error);
    if (!client)
        return nullptr;
    jack_client_t *captureClient = client;
    if (separateCapture && !(captureClient = openJackClient(captureClientName, error))) {
        jack_client_close(client);
        return nullptr;
    }
    auto *opened = new VirtualMIDIJackClient(client, captureClient, serverGone);
    if (!opened->start(error)) {
        delete opened;
        return nullptr;
    }
    return opened;
}

VirtualMIDIJackClient::VirtualMIDIJackClient(jack_client_t *client, jack_client_t *captureClient,
                                             sem_t *serverGone)
    : m_client(client),
      m_captureClient(captureClient),
      m_separateCapture(captureClient != client),
      m_serverGoneSignal(serverGone)
{
    sem_init(&m_inputReady, 0, 0);
}

// Closing ends the process thread (a server that went away has ended it already), so the
// ports' JACK handles can go; the delivery thread hands on what is left in the rings first.
// The ports go before the close: a closing client no longer reads the server's notices, and
// the server, telling it of each of hundreds of ports going, fills its socket and waits for
// ever.
VirtualMIDIJackClient::~VirtualMIDIJackClient()
{
    if (m_client) {
        deactivate();
        for (auto &slot : m_slots) {
            if (VirtualMIDIPort *port = slot.load())
                retireJackPorts(port);
        }
        unregisterRetiredJackPorts();
        if (separateCapture())
            jack_client_close(m_captureClient);
        jack_client_close(m_client);
    }
    stopDelivery();
    sem_destroy(&m_inputReady);
}

void VirtualMIDIJackClient::abandon()
{
    m_serverGone.store(true);
    stopDelivery();
    for (auto &slot : m_slots)
        slot.store(nullptr);
    jack_client_t *client = std::exchange(m_client, nullptr);
    jack_client_t *captureClient = std::exchange(m_captureClient, nullptr);
    std::thread([client, captureClient, separate = m_separateCapture] {
        if (separate)
            jack_client_close(captureClient);
        jack_client_close(client);
    }).detach();
}

void VirtualMIDIJackClient::stopDelivery()
{
    if (m_deliveryThread.joinable()) {
        m_stopping.store(true);
        sem_post(&m_inputReady);
        m_deliveryThread.join();
    }
    deliverInput();
    for (auto &slot : m_slots) {
        if (VirtualMIDIPort *port = slot.load()) {
            port->onServer.store(false);
            port->maxEventSize.store(0);
            port->capture = nullptr;
            port->playback = nullptr;
        }
    }
}

bool VirtualMIDIJackClient::start(int *error)
{
    jack_set_process_callback(m_client, &VirtualMIDIJackClient::processCallback, this);
    jack_on_info_shutdown(m_client, &VirtualMIDIJackClient::shutdownCallback, this);
    if (separateCapture()) {
        jack_set_process_callback(m_captureClient, &VirtualMIDIJackClient::captureProcessCallback,
                                  this);
        jack_on_info_shutdown(m_captureClient, &VirtualMIDIJackClient::shutdownCallback, this);
    }
    if (!activate()) {
        *error = virtualMIDIError::clientFailed;
        return false;
    }
    m_deliveryThread = std::thread(&VirtualMIDIJackClient::deliverLoop, this);
    return true;
}

bool VirtualMIDIJackClient::activate()
{
    return jack_activate(m_client) == 0
        && (!separateCapture() || jack_activate(m_captureClient) == 0);
}

void VirtualMIDIJackClient::deactivate()
{
    if (separateCapture())
        jack_deactivate(m_captureClient);
    jack_deactivate(m_client);
}

bool VirtualMIDIJackClient::addPort(VirtualMIDIPort *port, int *error)
{
    if (serverGone()) {
        *error = virtualMIDIError::serverShutDown;
        return false;
    }
    // A port that comes back at once may want a name its retired JACK ports still hold.
    unregisterRetiredPorts();
    const int slot = freeSlot();
    if (slot < 0) {
        *error = virtualMIDIError::tooManyPorts;
        return false;
    }
    if (!registerJackPorts(port)) {
        retireJackPorts(port);
        unregisterRetiredPorts();
        *error = virtualMIDIError::portRegistrationFailed;
        return false;
    }
    m_slots[slot].store(port);
    port->onServer.store(true);
    waitForMeasuredEventSize(port);
    return true;
}

bool VirtualMIDIJackClient::registerJackPorts(VirtualMIDIPort *port)
{
    const unsigned long terminal = JackPortIsTerminal;
    port->capture = jack_port_register(m_captureClient, (port->name + " (capture)").c_str(),
                                       JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput | terminal, 0);
    port->playback = jack_port_register(m_client, (port->name + " (playback)").c_str(),
                                        JACK_DEFAULT_MIDI_TYPE, JackPortIsInput | terminal, 0);
    if (!port->capture || !port->playback)
        return false;
    // A cosmetic name for patchbays; the ports work without it.
    const std::pair<jack_client_t *, jack_port_t *> owned[]
        = {{m_captureClient, port->capture}, {m_client, port->playback}};
    for (const auto &[client, jackPort] : owned)
        jack_set_property(client, jack_port_uuid(jackPort), JACK_METADATA_PRETTY_NAME,
                          port->name.c_str(), "text/plain");
    return true;
}

void VirtualMIDIJackClient::removePort(VirtualMIDIPort *port)
{
    {
        // Once the slot is empty under this lock, the delivery thread neither runs nor starts
        // a callback for the port.
        std::lock_guard<std::mutex> lock(m_deliveryMutex);
        for (auto &slot : m_slots) {
            if (slot.load() == port)
                slot.store(nullptr);
        }
    }
    waitForCycleUnderWay();
    retireJackPorts(port);
    port->onServer.store(false);
    port->maxEventSize.store(0);
}

// A cycle that starts after the slot was emptied does not see the port; one already under way
// may, until it ends.
void VirtualMIDIJackClient::waitForCycleUnderWay() const
{
    for (const std::atomic<std::uint64_t> *counter : {&m_processEpoch, &m_captureEpoch}) {
        const std::uint64_t epoch = counter->load();
        if (epoch % 2 == 0)
            continue;
        while (counter->load() == epoch)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

void VirtualMIDIJackClient::retireJackPorts(VirtualMIDIPort *port)
{
    if (port->capture)
        m_retired.emplace_back(m_captureClient, port->capture);
    if (port->playback)
        m_retired.emplace_back(m_client, port->playback);
    port->capture = nullptr;
    port->playback = nullptr;
}

// libjack keeps the client's ports in a list that its notification thread walks, without a
// lock, whenever the server recomputes latencies (after any change of the graph); unregistering
// a port unlinks and frees an entry of that list, and a walk standing on it then crashes. So
// JACK ports go only while the client is inactive: deactivation returns once the server has the
// answer to any walk under way, an inactive client starts none, and its process thread has
// ended. Deactivation drops every connection; those of the ports that stay are made again.
void VirtualMIDIJackClient::unregisterRetiredPorts()
{
    if (m_retired.empty())
        return;
    const std::vector<Connection> kept = connectionsOfOpenPorts();
    deactivate();
    unregisterRetiredJackPorts();
    if (activate())
        reconnect(kept);
}

// Only while the client is inactive (see above).
void VirtualMIDIJackClient::unregisterRetiredJackPorts()
{
    for (const auto &[client, jackPort] : m_retired) {
        jack_remove_properties(client, jack_port_uuid(jackPort));
        jack_port_unregister(client, jackPort);
    }
    m_retired.clear();
}

std::vector<VirtualMIDIJackClient::Connection> VirtualMIDIJackClient::connectionsOfOpenPorts() const
{
    std::vector<Connection> connections;
    const auto collect = [&](jack_port_t *ours, bool oursIsSource) {
        const char **others = jack_port_get_all_connections(m_captureClient, ours);
        for (const char **other = others; other && *other; ++other) {
            if (oursIsSource)
                connections.push_back({jack_port_name(ours), *other});
            else
                connections.push_back({*other, jack_port_name(ours)});
        }
        jack_free(others);
    };
    for (const auto &slot : m_slots) {
        if (const VirtualMIDIPort *port = slot.load()) {
            collect(port->capture, true);
            collect(port->playback, false);
        }
    }
    return connections;
}

void VirtualMIDIJackClient::reconnect(const std::vector<Connection> &connections)
{
    // A reader or writer that left meanwhile just stays away.
    for (const Connection &connection : connections)
        jack_connect(m_client, connection.source.c_str(), connection.destination.c_str());
}

int VirtualMIDIJackClient::freeSlot() const
{
    for (std::size_t i = 0; i < maxPorts; ++i) {
        if (!m_slots[i].load())
            return int(i);
    }
    return -1;
}

// The largest event JACK takes is known only inside a cycle; a new port waits for it so that
// sending can refuse what would never fit.
void VirtualMIDIJackClient::waitForMeasuredEventSize(const VirtualMIDIPort *port) const
{
    const auto deadline = std::chrono::steady_clock::now() + measureTimeout;
    while (!port->maxEventSize.load() && !serverGone()
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(pollInterval);
}

int VirtualMIDIJackClient::processCallback(jack_nframes_t frames, void *arg)
{
    auto *self = static_cast<VirtualMIDIJackClient *>(arg);
    self->m_processEpoch.fetch_add(1);
    self->process(frames, true, !self->separateCapture());
    self->m_processEpoch.fetch_add(1);
    return 0;
}

int VirtualMIDIJackClient::captureProcessCallback(jack_nframes_t frames, void *arg)
{
    auto *self = static_cast<VirtualMIDIJackClient *>(arg);
    self->m_captureEpoch.fetch_add(1);
    self->process(frames, false, true);
    self->m_captureEpoch.fetch_add(1);
    return 0;
}

// Runs on a thread of libjack's, like a signal handler: only flags and semaphores.
void VirtualMIDIJackClient::shutdownCallback(jack_status_t, const char *, void *arg)
{
    auto *self = static_cast<VirtualMIDIJackClient *>(arg);
    self->m_serverGone.store(true);
    sem_post(&self->m_inputReady);
    sem_post(self->m_serverGoneSignal);
}

// JACK's real-time thread: no allocation, no lock, nothing but the rings and the port buffers.
// Any number of frames will do: events from the writers are taken whatever their time, and
// those for the readers all go at the start of the cycle.
void VirtualMIDIJackClient::process(jack_nframes_t frames, bool fromWriters, bool toReaders)
{
    if (m_serverGone.load(std::memory_order_relaxed))
        return;
    if (fromWriters)
        m_cycles.fetch_add(1, std::memory_order_relaxed);
    bool received = false;
    for (auto &slot : m_slots) {
        VirtualMIDIPort *port = slot.load();
        if (!port)
            continue;
        if (fromWriters)
            received = readFromWriters(port, frames) || received;
        if (toReaders)
            writeToReaders(port, frames);
    }
    if (received)
        sem_post(&m_inputReady);
}

bool VirtualMIDIJackClient::readFromWriters(VirtualMIDIPort *port, jack_nframes_t frames)
{
    void *buffer = jack_port_get_buffer(port->playback, frames);
    const quint32 count = jack_midi_get_event_count(buffer);
    bool received = false;
    for (quint32 i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0)
            continue;
        // The ring holds many cycles' worth; only a stalled delivery thread fills it, and then
        // an event is dropped whole rather than cut.
        if (jack_ringbuffer_write_space(port->fromWriters) < framedRing::headerSize + event.size)
            continue;
        framedRing::write(port->fromWriters, event.buffer, quint32(event.size));
        received = true;
    }
    return received;
}

// The buffer's room follows the period, so it is measured again in every cycle.
void VirtualMIDIJackClient::writeToReaders(VirtualMIDIPort *port, jack_nframes_t frames)
{
    void *buffer = jack_port_get_buffer(port->capture, frames);
    jack_midi_clear_buffer(buffer);
    port->maxEventSize.store(jack_midi_max_event_size(buffer), std::memory_order_relaxed);
    quint32 length = 0;
    while (framedRing::peek(port->toReaders, &length)) {
        jack_midi_data_t *event = jack_midi_event_reserve(buffer, 0, length);
        if (!event && jack_midi_get_event_count(buffer) > 0)
            return; // the buffer is full for this cycle; the rest goes in the next
        if (!event) {
            // Larger than any event JACK takes: it would block the port for good.
            jack_ringbuffer_read_advance(port->toReaders, framedRing::headerSize + length);
            continue;
        }
        jack_ringbuffer_read_advance(port->toReaders, framedRing::headerSize);
        jack_ringbuffer_read(port->toReaders, reinterpret_cast<char *>(event), length);
    }
}

void VirtualMIDIJackClient::deliverLoop()
{
    while (!m_stopping.load()) {
        while (sem_wait(&m_inputReady) != 0 && errno == EINTR) { }
        deliverInput();
    }
}

void VirtualMIDIJackClient::deliverInput()
{
    std::lock_guard<std::mutex> lock(m_deliveryMutex);
    for (auto &slot : m_slots) {
        VirtualMIDIPort *port = slot.load();
        if (!port)
            continue;
        quint32 length = 0;
        while (framedRing::peek(port->fromWriters, &length)) {
            m_deliveryBuffer.resize(std::max<std::size_t>(length, 1));
            jack_ringbuffer_read_advance(port->fromWriters, framedRing::headerSize);
            jack_ringbuffer_read(port->fromWriters,
                                 reinterpret_cast<char *>(m_deliveryBuffer.data()), length);
            port->callback(port, m_deliveryBuffer.data(), length, port->instance);
        }
    }
}

} // namespace tessaly
