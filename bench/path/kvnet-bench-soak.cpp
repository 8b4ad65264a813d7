// kvnet-bench-soak: the DAW side of the soak run. It attaches to every virtual port of the
// driver, streams mixed MIDI into each at a steady rate for the whole run and checks that
// what comes back from the echoing consoles is exactly what went out, port by port, in order.
//
//   kvnet-bench-soak --ports N --seconds S [--rate BYTES] [--quiet PREFIX:FROM:TO]...
//                    [--note-offs-equal yes] [--loss-allowed yes]
//
// --note-offs-equal yes takes a Note Off of velocity 64 back for a Note On of velocity 0 sent
// (PipeWire's JACK layer makes one of the other). --loss-allowed yes, for a JACK server that
// drops MIDI itself (PipeWire does, now and then), counts what was lost or is missing but fails
// only on what came back unexpected or a port that nothing came back on; the wait for what is
// missing ends after 1 s without anything coming back.
// SIGTERM or SIGINT ends the sending early; what was sent is still awaited and checked.
// --quiet keeps the ports whose name starts with PREFIX silent from second FROM to TO (a
// console restarted in that window cannot echo; what was sent before is awaited first).
// Prints "period N" whenever the period its cycles run at changes (the first one included),
// "lost N on PORT at S s" for each gap found, a line per minute, then per port: bytes sent and
// received, messages matched, lost, unexpected (out of order or never sent) and still missing at
// the end, and the messages matched by the period they came back at. Exit status 0 only when
// nothing was lost, reordered or left missing.
#include "MidiMessageAssembler.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace tessaly;

namespace {
constexpr std::size_t ringSize = 1 << 20;
constexpr int searchAhead = 256;
constexpr int drainSeconds = 15;
constexpr auto quietEnd = std::chrono::seconds(1);
using Clock = std::chrono::steady_clock;

struct Quiet {
    QString prefix;
    double from = 0;
    double to = 0;
};

struct Port {
    QString name;
    jack_port_t *out = nullptr;
    jack_port_t *in = nullptr;
    jack_ringbuffer_t *toSend = nullptr;
    jack_ringbuffer_t *received = nullptr;
    MidiMessageAssembler assembler {1 << 20};
    std::deque<QByteArray> expected;
    QByteArray blocked; // an event that did not fit the ring yet
    quint32 random = 1;
    qint64 sentBytes = 0;
    qint64 receivedBytes = 0;
    qint64 matched = 0;
    qint64 lost = 0;
    qint64 unexpected = 0;
    std::map<jack_nframes_t, qint64> matchedAtPeriod; // by the period when it came back
};

jack_client_t *client = nullptr;
std::vector<std::unique_ptr<Port>> ports;
// The periods seen, in the order they came; written by the process thread only.
std::array<std::atomic<jack_nframes_t>, 64> periods {};
std::atomic<int> periodsSeen {0};
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

void writeFramed(jack_ringbuffer_t *ring, const char *bytes, quint32 length)
{
    jack_ringbuffer_write(ring, reinterpret_cast<const char *>(&length), sizeof length);
    jack_ringbuffer_write(ring, bytes, length);
}

bool peekFramed(jack_ringbuffer_t *ring, quint32 *length)
{
    if (jack_ringbuffer_read_space(ring) < sizeof *length)
        return false;
    jack_ringbuffer_peek(ring, reinterpret_cast<char *>(length), sizeof *length);
    return jack_ringbuffer_read_space(ring) >= sizeof *length + *length;
}

void notePeriod(jack_nframes_t frames)
{
    const int seen = periodsSeen.load(std::memory_order_relaxed);
    if (seen >= int(periods.size())
        || (seen > 0 && periods[std::size_t(seen - 1)].load() == frames))
        return;
    periods[std::size_t(seen)].store(frames);
    periodsSeen.store(seen + 1, std::memory_order_release);
}

jack_nframes_t currentPeriod()
{
    const int seen = periodsSeen.load(std::memory_order_acquire);
    return seen > 0 ? periods[std::size_t(seen - 1)].load() : 0;
}

int process(jack_nframes_t frames, void *)
{
    notePeriod(frames);
    for (const auto &port : ports) {
        void *in = jack_port_get_buffer(port->in, frames);
        const jack_nframes_t count = jack_midi_get_event_count(in);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, in, i) == 0
                && jack_ringbuffer_write_space(port->received) >= sizeof(quint32) + event.size)
                writeFramed(port->received, reinterpret_cast<const char *>(event.buffer),
                            quint32(event.size));
        }
        void *out = jack_port_get_buffer(port->out, frames);
        jack_midi_clear_buffer(out);
        quint32 length = 0;
        while (peekFramed(port->toSend, &length)) {
            jack_midi_data_t *event = jack_midi_event_reserve(out, 0, length);
            if (!event)
                break;
            jack_ringbuffer_read_advance(port->toSend, sizeof length);
            jack_ringbuffer_read(port->toSend, reinterpret_cast<char *>(event), length);
        }
    }
    return 0;
}

quint8 next(Port &port, quint8 bound)
{
    port.random = port.random * 1103515245u + 12345u;
    return quint8((port.random >> 16) % bound);
}

// Notes, Control Change pairs in running status (5 bytes), program changes, pitch bends and
// now and then a SysEx of 256 bytes.
QByteArray nextEvent(Port &port)
{
    const char channel = char(next(port, 16));
    switch (next(port, 20)) {
    case 0: {
        QByteArray sysEx(256, '\0');
        for (char &byte : sysEx)
            byte = char(next(port, 0x80));
        sysEx.front() = char(0xF0);
        sysEx.back() = char(0xF7);
        return sysEx;
    }
    case 1:
    case 2:
        return QByteArray(1, char(0xC0 | channel)) + char(next(port, 128));
    case 3:
    case 4:
        return QByteArray(1, char(0xE0 | channel)) + char(next(port, 128)) + char(next(port, 128));
    case 5:
    case 6:
    case 7:
    case 8:
        return QByteArray(1, char(0xB0 | channel)) + char(next(port, 120)) + char(next(port, 128))
            + char(next(port, 120)) + char(next(port, 128));
    default:
        return QByteArray(1, char(0x90 | channel)) + char(next(port, 128)) + char(next(port, 128));
    }
}

bool quietNow(const Port &port, const QList<Quiet> &quiets, double second)
{
    for (const Quiet &quiet : quiets) {
        if (port.name.startsWith(quiet.prefix) && second >= quiet.from && second < quiet.to)
            return true;
    }
    return false;
}

void expect(Port &port, const QByteArray &event)
{
    MidiMessageList messages;
    port.assembler.feed(reinterpret_cast<const quint8 *>(event.constData()),
                        std::size_t(event.size()), messages);
    for (std::size_t i = 0; i < messages.count(); ++i)
        port.expected.emplace_back(
            reinterpret_cast<const char *>(messages.bytes.data() + messages.begin(i)),
            qsizetype(messages.size(i)));
}

void send(Port &port, qint64 due)
{
    while (port.sentBytes < due) {
        if (port.blocked.isEmpty())
            port.blocked = nextEvent(port);
        if (jack_ringbuffer_write_space(port.toSend)
            < sizeof(quint32) + std::size_t(port.blocked.size()))
            return;
        writeFramed(port.toSend, port.blocked.constData(), quint32(port.blocked.size()));
        expect(port, port.blocked);
        port.sentBytes += port.blocked.size();
        port.blocked.clear();
    }
}

// A Note On of velocity 0 is a Note Off; PipeWire's JACK layer passes it on as one of velocity
// 64, so under PipeWire the two are taken for the same message.
bool noteOffsEqual = false;
bool lossAllowed = false;
Clock::time_point startTime;

bool sameMessage(const QByteArray &sent, const QByteArray &received)
{
    const bool noteOnOfVelocityZero
        = sent.size() == 3 && (quint8(sent[0]) & 0xF0) == 0x90 && sent[2] == '\0';
    if (!noteOffsEqual || !noteOnOfVelocityZero || received.size() != 3)
        return sent == received;
    return quint8(received[0]) == (quint8(sent[0]) ^ 0x10) && received[1] == sent[1]
        && received[2] == '\x40';
}

void reportLoss(const Port &port, int count)
{
    const double second = std::chrono::duration<double>(Clock::now() - startTime).count();
    std::printf("lost %d on \"%s\" at %.2f s\n", count, qPrintable(port.name), second);
}

// A message that is not next in line is looked for a little further on: found, the messages
// skipped were lost; not found, it was never sent (or came twice).
void check(Port &port, const QByteArray &message)
{
    port.receivedBytes += message.size();
    for (int ahead = 0; ahead < searchAhead && ahead < int(port.expected.size()); ++ahead) {
        if (!sameMessage(port.expected[std::size_t(ahead)], message))
            continue;
        if (ahead > 0)
            reportLoss(port, ahead);
        port.lost += ahead;
        port.expected.erase(port.expected.begin(), port.expected.begin() + ahead + 1);
        ++port.matched;
        ++port.matchedAtPeriod[currentPeriod()];
        return;
    }
    ++port.unexpected;
}

void receive(Port &port)
{
    quint32 length = 0;
    while (peekFramed(port.received, &length)) {
        QByteArray message(qsizetype(length), '\0');
        jack_ringbuffer_read_advance(port.received, sizeof length);
        jack_ringbuffer_read(port.received, message.data(), length);
        check(port, message);
    }
}

QStringList driverPorts()
{
    QStringList names;
    const char **found
        = jack_get_ports(client, "^KvNet Driver:.* \\(playback\\)$", JACK_DEFAULT_MIDI_TYPE, 0);
    for (const char **name = found; name && *name; ++name)
        names.append(QString::fromUtf8(*name)
                         .section(QLatin1Char(':'), 1)
                         .chopped(int(strlen(" (playback)"))));
    jack_free(found);
    return names;
}

bool attach(int wanted)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    QStringList names;
    while ((names = driverPorts()).size() < wanted && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (names.size() < wanted)
        return false;
    quint32 seed = 1;
    for (const QString &name : names) {
        auto port = std::make_unique<Port>();
        port->name = name;
        port->random = seed++;
        const QByteArray index = QByteArray::number(int(ports.size()));
        port->out = jack_port_register(client, "out" + index, JACK_DEFAULT_MIDI_TYPE,
                                       JackPortIsOutput, 0);
        port->in
            = jack_port_register(client, "in" + index, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        port->toSend = jack_ringbuffer_create(ringSize);
        port->received = jack_ringbuffer_create(ringSize);
        if (!port->out || !port->in || !port->toSend || !port->received)
            return false;
        ports.push_back(std::move(port));
    }
    if (jack_set_process_callback(client, process, nullptr) != 0 || jack_activate(client) != 0)
        return false;
    for (const auto &port : ports) {
        const QByteArray driver = "KvNet Driver:" + port->name.toUtf8();
        if (jack_connect(client, jack_port_name(port->out), driver + " (playback)") != 0
            || jack_connect(client, driver + " (capture)", jack_port_name(port->in)) != 0)
            return false;
    }
    // A new connection carries data only once the graph has taken it in.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
}

void reportPeriods(int *reported)
{
    const int seen = periodsSeen.load(std::memory_order_acquire);
    if (*reported == seen)
        return;
    for (; *reported < seen; ++*reported)
        std::printf("period %u\n", periods[std::size_t(*reported)].load());
    std::fflush(stdout);
}

qint64 receivedBytes()
{
    qint64 total = 0;
    for (const auto &port : ports)
        total += port->receivedBytes;
    return total;
}

bool drained()
{
    for (const auto &port : ports) {
        if (!port->expected.empty())
            return false;
    }
    return true;
}
} // namespace

int main(int argc, char *argv[])
{
    int wantedPorts = 1;
    double seconds = 60;
    double rate = 16 * 1024;
    QList<Quiet> quiets;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QString option = QString::fromLocal8Bit(argv[i]);
        const QString value = QString::fromLocal8Bit(argv[i + 1]);
        if (option == QLatin1String("--ports"))
            wantedPorts = value.toInt();
        else if (option == QLatin1String("--seconds"))
            seconds = value.toDouble();
        else if (option == QLatin1String("--rate"))
            rate = value.toDouble();
        else if (option == QLatin1String("--note-offs-equal"))
            noteOffsEqual = value == QLatin1String("yes");
        else if (option == QLatin1String("--loss-allowed"))
            lossAllowed = value == QLatin1String("yes");
        else if (option == QLatin1String("--quiet"))
            quiets.append({value.section(QLatin1Char(':'), 0, 0),
                           value.section(QLatin1Char(':'), 1, 1).toDouble(),
                           value.section(QLatin1Char(':'), 2, 2).toDouble()});
    }
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    client = jack_client_open("kvnet-bench-soak", JackNoStartServer, nullptr);
    if (!client || !attach(wantedPorts)) {
        std::fprintf(stderr, "kvnet-bench-soak: cannot attach to %d ports of the driver\n",
                     wantedPorts);
        return 2;
    }

    const auto start = Clock::now();
    startTime = start;
    double nextReport = 60;
    QList<double> sendSeconds(qsizetype(ports.size()), 0.0);
    auto last = start;
    int periodsReported = 0;
    for (;;) {
        const auto now = Clock::now();
        const double second = std::chrono::duration<double>(now - start).count();
        const double step = std::chrono::duration<double>(now - last).count();
        last = now;
        if (second >= seconds || stopRequested)
            break;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            Port &port = *ports[i];
            if (quietNow(port, quiets, second))
                continue;
            sendSeconds[qsizetype(i)] += step;
            send(port, qint64(rate * sendSeconds[qsizetype(i)]));
        }
        for (const auto &port : ports)
            receive(*port);
        reportPeriods(&periodsReported);
        if (second >= nextReport) {
            qint64 sent = 0, received = 0, lost = 0, unexpected = 0;
            for (const auto &port : ports) {
                sent += port->sentBytes;
                received += port->receivedBytes;
                lost += port->lost;
                unexpected += port->unexpected;
            }
            std::printf("at %4.0f s: %lld bytes sent, %lld back, %lld lost, %lld unexpected\n",
                        second, static_cast<long long>(sent), static_cast<long long>(received),
                        static_cast<long long>(lost), static_cast<long long>(unexpected));
            std::fflush(stdout);
            nextReport += 60;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto drainUntil = Clock::now() + std::chrono::seconds(drainSeconds);
    auto lastArrival = Clock::now();
    qint64 receivedSoFar = 0;
    while (!drained() && Clock::now() < drainUntil) {
        for (const auto &port : ports)
            receive(*port);
        if (const qint64 received = receivedBytes(); received != receivedSoFar) {
            receivedSoFar = received;
            lastArrival = Clock::now();
        }
        // Where losses are allowed, what is still missing may be lost too.
        if (lossAllowed && Clock::now() - lastArrival > quietEnd)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    jack_deactivate(client);

    bool intact = true;
    for (const auto &port : ports) {
        std::printf("port \"%s\": %lld bytes sent, %lld back, %lld messages matched, %lld lost, "
                    "%lld unexpected, %zu missing\n",
                    qPrintable(port->name), static_cast<long long>(port->sentBytes),
                    static_cast<long long>(port->receivedBytes),
                    static_cast<long long>(port->matched), static_cast<long long>(port->lost),
                    static_cast<long long>(port->unexpected), port->expected.size());
        for (const auto &[period, matched] : port->matchedAtPeriod)
            std::printf("port \"%s\" back at period %u: %lld\n", qPrintable(port->name), period,
                        static_cast<long long>(matched));
        const bool complete
            = lossAllowed ? port->matched > 0 : port->lost == 0 && port->expected.empty();
        intact = intact && complete && port->unexpected == 0;
    }
    jack_client_close(client);
    for (const auto &port : ports) {
        jack_ringbuffer_free(port->toSend);
        jack_ringbuffer_free(port->received);
    }
    return intact ? 0 : 1;
}
