// kvnet-bench-port-drop: how long the other ports' connections are down when one console's
// ports close. JACK ports leave only while the driver's client is out of the graph, so every
// connection of the ports that stay drops and is made again; this measures that gap.
//
//   kvnet-bench-port-drop CONSOLES [PORTS-PER-CONSOLE]
//
// Opens CONSOLES x PORTS virtual ports, connects a DAW-like client to both sides of each, closes
// the last console's ports together, and prints "connections drops longest-ms all-back-ms":
// the connections of the ports that stayed, how many times the first of them dropped, the
// longest time any of them was down, and the time from the first drop to the last one back.
#include "virtualMIDI.h"

#include <jack/jack.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tessaly;
using Clock = std::chrono::steady_clock;

namespace {
void ignoreData(VirtualMIDIPort *, const quint8 *, quint32, quintptr)
{
}

// What the DAW's client heard of each of its connections: when each went down and came back.
struct ConnectionLog {
    jack_client_t *client = nullptr;
    std::mutex lock;
    int connects = 0;
    std::map<std::string, Clock::time_point> down;
    std::vector<Clock::duration> gaps;
    Clock::time_point firstDown {};
    Clock::time_point lastUp {};
    int firstConnectionDrops = 0;
    std::string firstConnection;
};

std::string connectionKey(jack_client_t *client, jack_port_id_t a, jack_port_id_t b)
{
    const char *first = jack_port_name(jack_port_by_id(client, a));
    const char *second = jack_port_name(jack_port_by_id(client, b));
    return std::min<std::string>(first, second) + " = " + std::max<std::string>(first, second);
}

void connectionChanged(jack_port_id_t a, jack_port_id_t b, int connected, void *arg)
{
    auto &log = *static_cast<ConnectionLog *>(arg);
    const auto now = Clock::now();
    const std::string key = connectionKey(log.client, a, b);
    std::lock_guard<std::mutex> guard(log.lock);
    if (connected)
        ++log.connects;
    if (!connected) {
        log.down[key] = now;
        if (log.firstDown == Clock::time_point {})
            log.firstDown = now;
        if (key == log.firstConnection)
            ++log.firstConnectionDrops;
        return;
    }
    const auto found = log.down.find(key);
    if (found == log.down.end())
        return;
    log.gaps.push_back(now - found->second);
    log.down.erase(found);
    log.lastUp = now;
}

std::string portName(int console, int port)
{
    return "Bench Console " + std::to_string(console) + " Port " + std::to_string(port);
}

VirtualMIDIPort *openPort(const std::string &name)
{
    const std::u16string wide = QString::fromStdString(name).toStdU16String();
    return virtualMIDICreatePort(wide.c_str(), ignoreData, nullptr, 0);
}

int idleCycle(jack_nframes_t, void *)
{
    return 0;
}

template<typename Condition> bool waitFor(ConnectionLog &log, Condition condition)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(log.lock);
            if (condition())
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kvnet-bench-port-drop CONSOLES [PORTS-PER-CONSOLE]\n");
        return 2;
    }
    const int consoles = std::max(2, std::atoi(argv[1]));
    const int portsPerConsole = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;

    auto ports = std::vector<std::vector<VirtualMIDIPort *>>(std::size_t(consoles));
    for (int c = 0; c < consoles; ++c) {
        for (int p = 0; p < portsPerConsole; ++p) {
            VirtualMIDIPort *port = openPort(portName(c, p));
            if (!port || !virtualMIDIPortIsOnServer(port)) {
                std::fprintf(stderr, "cannot open port %d of console %d: %s\n", p, c,
                             virtualMIDIErrorText(virtualMIDIGetLastError()));
                return 1;
            }
            ports[std::size_t(c)].push_back(port);
        }
    }

    ConnectionLog log;
    jack_client_t *daw = jack_client_open("kvnet-bench-daw", JackNoStartServer, nullptr);
    log.client = daw;
    if (!daw) {
        std::fprintf(stderr, "no JACK server\n");
        return 1;
    }
    jack_port_t *out = jack_port_register(daw, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_port_t *in = jack_port_register(daw, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_port_connect_callback(daw, connectionChanged, &log);
    jack_set_process_callback(daw, idleCycle, nullptr);
    if (!out || !in || jack_activate(daw) != 0) {
        std::fprintf(stderr, "cannot set up the DAW's client\n");
        return 1;
    }
    int connections = 0;
    for (int c = 0; c < consoles; ++c) {
        for (int p = 0; p < portsPerConsole; ++p) {
            const std::string name = "KvNet Driver:" + portName(c, p);
            const bool kept = c < consoles - 1;
            if (jack_connect(daw, jack_port_name(out), (name + " (playback)").c_str()) != 0
                || jack_connect(daw, (name + " (capture)").c_str(), jack_port_name(in)) != 0) {
                std::fprintf(stderr, "cannot connect to %s\n", name.c_str());
                return 1;
            }
            connections += kept ? 2 : 0;
        }
    }
    const std::string firstPlayback = "KvNet Driver:" + portName(0, 0) + " (playback)";
    log.firstConnection = std::min<std::string>(jack_port_name(out), firstPlayback) + " = "
        + std::max<std::string>(jack_port_name(out), firstPlayback);

    // The connecting is over once the DAW's client has heard of every connection it made.
    if (!waitFor(log, [&] { return log.connects >= 2 * consoles * portsPerConsole; })) {
        std::fprintf(stderr, "the connections were not reported\n");
        return 1;
    }
    {
        std::lock_guard<std::mutex> guard(log.lock);
        log.gaps.clear();
        log.firstDown = {};
    }
    for (VirtualMIDIPort *port : ports.back())
        virtualMIDIClosePort(port);

    if (!waitFor(log, [&] { return int(log.gaps.size()) >= connections; })) {
        std::fprintf(stderr, "not every connection came back: %zu of %d, %zu down\n",
                     log.gaps.size(), connections, log.down.size());
        return 1;
    }
    jack_client_close(daw);
    for (int c = 0; c < consoles - 1; ++c) {
        for (VirtualMIDIPort *port : ports[std::size_t(c)])
            virtualMIDIClosePort(port);
    }

    std::lock_guard<std::mutex> guard(log.lock);
    const Clock::duration longest = *std::max_element(log.gaps.begin(), log.gaps.end());
    std::printf("%d %d %.2f %.2f\n", connections, log.firstConnectionDrops, milliseconds(longest),
                milliseconds(log.lastUp - log.firstDown));
    return 0;
}
