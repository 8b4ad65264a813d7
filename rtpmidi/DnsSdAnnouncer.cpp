#include "DnsSdAnnouncer.h"

#ifdef KVNET_HAVE_AVAHI
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <sys/time.h>

#include <QByteArray>
#include <map>
#endif

namespace tessaly {

#ifdef KVNET_HAVE_AVAHI
namespace {
const char serviceType[] = "_apple-midi._udp";
constexpr int maxRenames = 100;
} // namespace

// Everything below runs under the poll thread's lock: Avahi calls its callbacks with it held,
// and the public calls take it.
struct DnsSdAnnouncer::Daemon {
    struct Service {
        QByteArray name;
        AvahiEntryGroup *group = nullptr;
    };

    AvahiThreadedPoll *poll = nullptr;
    AvahiClient *client = nullptr;
    AvahiTimeout *reconnectTimer = nullptr;
    std::map<quint16, Service> services;

    Daemon()
    {
        poll = avahi_threaded_poll_new();
        if (!poll)
            return;
        client = newClient();
        if (!client || avahi_threaded_poll_start(poll) < 0) {
            if (client)
                avahi_client_free(client);
            client = nullptr;
            avahi_threaded_poll_free(poll);
            poll = nullptr;
        }
    }

    ~Daemon()
    {
        if (!poll)
            return;
        avahi_threaded_poll_stop(poll);
        dropGroups();
        if (client)
            avahi_client_free(client);
        if (reconnectTimer)
            pollApi()->timeout_free(reconnectTimer);
        avahi_threaded_poll_free(poll);
    }

    const AvahiPoll *pollApi() const { return avahi_threaded_poll_get(poll); }

    // Waits for a daemon when there is none yet; null only without a system bus.
    AvahiClient *newClient()
    {
        int error = 0;
        return avahi_client_new(pollApi(), AVAHI_CLIENT_NO_FAIL, &Daemon::clientChanged, this,
                                &error);
    }

    // A client whose daemon went away stays disconnected, even once a daemon is back: it is
    // replaced, from the poll loop rather than from within its own callback.
    void scheduleReconnect()
    {
        const timeval now {};
        if (reconnectTimer)
            pollApi()->timeout_update(reconnectTimer, &now);
        else
            reconnectTimer = pollApi()->timeout_new(pollApi(), &now, &Daemon::reconnect, this);
    }

    static void reconnect(AvahiTimeout *, void *data)
    {
        auto *self = static_cast<Daemon *>(data);
        if (self->client)
            avahi_client_free(self->client);
        self->client = self->newClient();
    }

    void dropGroups()
    {
        for (auto &[port, service] : services) {
            if (service.group)
                avahi_entry_group_free(service.group);
            service.group = nullptr;
        }
    }

    void publish(quint16 port, Service &service)
    {
        if (!client || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING)
            return;
        if (!service.group)
            service.group = avahi_entry_group_new(client, &Daemon::groupChanged, this);
        if (!service.group)
            return;
        avahi_entry_group_reset(service.group);
        // A program on this computer that holds the name already is told at once.
        for (int attempt = 0; attempt < maxRenames; ++attempt) {
            const int result = avahi_entry_group_add_service(
                service.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                service.name.constData(), serviceType, nullptr, nullptr, port, nullptr);
            if (result == 0)
                avahi_entry_group_commit(service.group);
            if (result != AVAHI_ERR_COLLISION)
                return;
            takeAlternativeName(service);
        }
    }

    // "NAME #2", "NAME #3" and so on, as Avahi suggests.
    static void takeAlternativeName(Service &service)
    {
        char *alternative = avahi_alternative_service_name(service.name.constData());
        service.name = alternative;
        avahi_free(alternative);
    }

    void publishAll()
    {
        for (auto &[port, service] : services)
            publish(port, service);
    }

    static void clientChanged(AvahiClient *client, AvahiClientState state, void *data)
    {
        auto *self = static_cast<Daemon *>(data);
        self->client = client;
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->publishAll();
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_CONNECTING:
            // The host is being renamed, or no daemon runs yet: announce once it runs.
            self->dropGroups();
            break;
        case AVAHI_CLIENT_FAILURE:
            self->dropGroups();
            if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED)
                self->scheduleReconnect();
            break;
        }
    }

    // Another host announces the same name: take the next alternative.
    static void groupChanged(AvahiEntryGroup *group, AvahiEntryGroupState state, void *data)
    {
        if (state != AVAHI_ENTRY_GROUP_COLLISION)
            return;
        auto *self = static_cast<Daemon *>(data);
        for (auto &[port, service] : self->services) {
            if (service.group != group)
                continue;
            takeAlternativeName(service);
            self->publish(port, service);
        }
    }
};

DnsSdAnnouncer::DnsSdAnnouncer() : m_daemon(std::make_unique<Daemon>())
{
}

DnsSdAnnouncer::~DnsSdAnnouncer() = default;

void DnsSdAnnouncer::announce(const QString &name, quint16 port)
{
    if (!m_daemon->poll)
        return;
    avahi_threaded_poll_lock(m_daemon->poll);
    Daemon::Service &service = m_daemon->services[port];
    service.name = name.toUtf8();
    m_daemon->publish(port, service);
    avahi_threaded_poll_unlock(m_daemon->poll);
}

void DnsSdAnnouncer::withdraw(quint16 port)
{
    if (!m_daemon->poll)
        return;
    avahi_threaded_poll_lock(m_daemon->poll);
    const auto found = m_daemon->services.find(port);
    if (found != m_daemon->services.end()) {
        if (found->second.group)
            avahi_entry_group_free(found->second.group);
        m_daemon->services.erase(found);
    }
    avahi_threaded_poll_unlock(m_daemon->poll);
}
#else
struct DnsSdAnnouncer::Daemon { };

DnsSdAnnouncer::DnsSdAnnouncer() = default;
DnsSdAnnouncer::~DnsSdAnnouncer() = default;
void DnsSdAnnouncer::announce(const QString &, quint16)
{
}
void DnsSdAnnouncer::withdraw(quint16)
{
}
#endif

} // namespace tessaly
