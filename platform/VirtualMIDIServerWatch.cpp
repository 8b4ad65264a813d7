#include "VirtualMIDIServerWatch.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace tessaly {

namespace {
timespec realtimeDeadline(std::chrono::steady_clock::duration fromNow)
{
    timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const auto nanoseconds
        = std::chrono::duration_cast<std::chrono::nanoseconds>(fromNow).count() + deadline.tv_nsec;
    deadline.tv_sec += time_t(nanoseconds / 1000000000);
    deadline.tv_nsec = long(nanoseconds % 1000000000);
    return deadline;
}
} // namespace

VirtualMIDIServerWatch &VirtualMIDIServerWatch::instance()
{
    static VirtualMIDIServerWatch watch;
    return watch;
}

VirtualMIDIServerWatch::VirtualMIDIServerWatch()
{
    sem_init(&m_wake, 0, 0);
    m_thread = std::thread(&VirtualMIDIServerWatch::watchLoop, this);
}

VirtualMIDIServerWatch::~VirtualMIDIServerWatch()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    sem_post(&m_wake);
    m_thread.join();
    m_client.reset();
    m_ports.clear();
    sem_destroy(&m_wake);
}

VirtualMIDIPort *VirtualMIDIServerWatch::createPort(const std::string &name,
                                                    VirtualMIDICallback callback,
                                                    VirtualMIDIServerCallback serverCallback,
                                                    quintptr instance, int *error)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (name.empty()) {
        *error = virtualMIDIError::invalidPortName;
        return nullptr;
    }
    if (hasPortNamed(name)) {
        *error = virtualMIDIError::duplicatePortName;
        return nullptr;
    }
    if (m_ports.size() >= VirtualMIDIJackClient::maxPorts) {
        *error = virtualMIDIError::tooManyPorts;
        return nullptr;
    }
    dropDeadClient();
    openClientWhenDue(true);
    auto port = std::make_unique<VirtualMIDIPort>(name, callback, serverCallback, instance);
    if (m_client && !m_client->addPort(port.get(), error))
        return nullptr;
    if (!m_client)
        *error = m_openError;
    m_ports.push_back(std::move(port));
    // The watch may be idle, with no port to find a server for until now.
    if (!m_client)
        sem_post(&m_wake);
    return m_ports.back().get();
}

bool VirtualMIDIServerWatch::closePort(VirtualMIDIPort *port)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = std::find_if(m_ports.begin(), m_ports.end(),
                                    [port](const auto &open) { return open.get() == port; });
    if (found == m_ports.end())
        return false;
    dropDeadClient();
    if (m_client && port->onServer.load()) {
        m_client->removePort(port);
        m_unregisterDue = Clock::now() + retireSettle;
        sem_post(&m_wake);
    }
    m_ports.erase(found);
    if (m_ports.empty())
        m_client.reset();
    return true;
}

void VirtualMIDIServerWatch::watchLoop()
{
    for (;;) {
        Clock::duration wait;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stopping)
                return;
            const bool waitingForServer = followServer();
            unregisterRetiredWhenDue();
            wait = timeToNextWork(waitingForServer);
        }
        const timespec deadline = realtimeDeadline(wait);
        while (sem_timedwait(&m_wake, &deadline) != 0 && errno == EINTR) { }
    }
}

// With a client open, the watch still looks in now and then for cycles that stopped.
VirtualMIDIServerWatch::Clock::duration
VirtualMIDIServerWatch::timeToNextWork(bool waitingForServer) const
{
    Clock::time_point next = Clock::now() + retryInterval;
    if (waitingForServer)
        next = m_nextAttempt;
    if (m_client && m_client->hasRetiredPorts())
        next = std::min(next, m_unregisterDue);
    return std::max(Clock::duration::zero(), next - Clock::now());
}

void VirtualMIDIServerWatch::unregisterRetiredWhenDue()
{
    if (m_client && m_client->hasRetiredPorts() && Clock::now() >= m_unregisterDue)
        m_client->unregisterRetiredPorts();
}

// Whether ports wait for a server afterwards.
bool VirtualMIDIServerWatch::followServer()
{
    dropDeadClient();
    openClientWhenDue(!m_ports.empty());
    return !m_client && !m_ports.empty();
}

// A server that is going away may still take a connection, so the first try waits a while.
void VirtualMIDIServerWatch::dropDeadClient()
{
    if (!m_client || (!m_client->serverGone() && !clientStalled()))
        return;
    std::vector<VirtualMIDIPort *> carried;
    for (const auto &port : m_ports) {
        if (port->onServer.load())
            carried.push_back(port.get());
    }
    m_client->abandon();
    m_abandoned.push_back(std::move(m_client));
    m_openError = virtualMIDIError::serverNotRunning;
    m_nextAttempt = Clock::now() + retryInterval;
    for (VirtualMIDIPort *port : carried)
        announce(port, false);
}

bool VirtualMIDIServerWatch::clientStalled()
{
    const std::uint64_t cycles = m_client->cycles();
    const Clock::time_point now = Clock::now();
    if (cycles != m_lastCycles) {
        m_lastCycles = cycles;
        m_lastProgress = now;
        return false;
    }
    return now - m_lastProgress > stallLimit;
}

void VirtualMIDIServerWatch::openClientWhenDue(bool portsWanted)
{
    if (m_client || !portsWanted || Clock::now() < m_nextAttempt)
        return;
    int error = virtualMIDIError::none;
    m_client.reset(VirtualMIDIJackClient::open(&m_wake, m_separateCapture.load(), &error));
    if (!m_client) {
        m_openError = error;
        m_nextAttempt = Clock::now() + retryInterval;
        return;
    }
    m_nextAttempt = {};
    m_lastCycles = 0;
    m_lastProgress = Clock::now();
    for (const auto &port : m_ports) {
        // A port the new server refuses keeps waiting; the others go on.
        if (m_client->addPort(port.get(), &error))
            announce(port.get(), true);
    }
}

bool VirtualMIDIServerWatch::hasPortNamed(const std::string &name) const
{
    return std::any_of(m_ports.begin(), m_ports.end(),
                       [&name](const auto &port) { return port->name == name; });
}

void VirtualMIDIServerWatch::announce(VirtualMIDIPort *port, bool onServer)
{
    if (port->serverCallback)
        port->serverCallback(port, onServer, port->instance);
}

} // namespace tessaly
