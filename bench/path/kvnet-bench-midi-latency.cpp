// kvnet-bench-midi-latency: MIDI round-trip latency through a loop of JACK ports, with every
// sample kept, so that the median, the 99th percentile and the maximum are exact (the plot of
// jack_midi_latency_test ends 10 ms above its lowest sample).
//
//   kvnet-bench-midi-latency [-n SAMPLES] OUT-PORT IN-PORT
//
// One message is in flight at a time: a Note On whose note and velocity carry a sequence
// number, written at a pseudo-random frame of a cycle, a pseudo-random 0-3 cycles after the
// previous one came back, so that the samples do not lock to any timer of the loop. Latency
// is the frame time of arrival minus the frame time of sending. Prints "median p99 max sent
// received" in milliseconds, then one line per sample in frames when asked with -v.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {
constexpr jack_nframes_t timeoutCycles = 400;
// A connection joins the server's graph some cycles after jack_connect returns; what is written
// before then is lost, so the first message waits this long after both connections are made.
constexpr jack_nframes_t settleCycles = 16;

struct Loop {
    jack_client_t *client = nullptr;
    jack_port_t *out = nullptr;
    jack_port_t *in = nullptr;
    std::vector<jack_nframes_t> latencies; // preallocated; written by the process thread only
    std::atomic<bool> connected {false};
    jack_nframes_t settling = settleCycles;
    std::atomic<int> done {0};
    int wanted = 0;
    int sent = 0;
    bool inFlight = false;
    jack_nframes_t sentAt = 0;
    jack_nframes_t waitCycles = 0;
    unsigned random = 12345;
    std::atomic<int> lost {0};
};

unsigned nextRandom(Loop &loop)
{
    loop.random = loop.random * 1103515245u + 12345u;
    return loop.random >> 16;
}

void sendNext(Loop &loop, void *outBuffer, jack_nframes_t frames, jack_nframes_t cycleStart)
{
    const jack_nframes_t offset = nextRandom(loop) % frames;
    const unsigned char message[3] = {0x90, static_cast<unsigned char>(loop.sent % 128),
                                      static_cast<unsigned char>(1 + (loop.sent / 128) % 127)};
    if (jack_midi_event_write(outBuffer, offset, message, sizeof message) != 0)
        return;
    loop.sentAt = cycleStart + offset;
    loop.inFlight = true;
    ++loop.sent;
}

int process(jack_nframes_t frames, void *arg)
{
    Loop &loop = *static_cast<Loop *>(arg);
    const jack_nframes_t cycleStart = jack_last_frame_time(loop.client);
    void *inBuffer = jack_port_get_buffer(loop.in, frames);
    void *outBuffer = jack_port_get_buffer(loop.out, frames);
    jack_midi_clear_buffer(outBuffer);
    if (!loop.connected.load() || loop.done.load() >= loop.wanted)
        return 0;
    if (loop.settling > 0) {
        --loop.settling;
        return 0;
    }

    const jack_nframes_t count = jack_midi_get_event_count(inBuffer);
    for (jack_nframes_t i = 0; i < count && loop.inFlight; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, inBuffer, i) != 0 || event.size != 3)
            continue;
        const int sequence = loop.sent - 1;
        if (event.buffer[0] != 0x90 || event.buffer[1] != sequence % 128
            || event.buffer[2] != 1 + (sequence / 128) % 127)
            continue;
        loop.latencies[std::size_t(loop.done.load())] = cycleStart + event.time - loop.sentAt;
        loop.inFlight = false;
        loop.waitCycles = nextRandom(loop) % 4;
        loop.done.fetch_add(1);
    }
    if (loop.inFlight && cycleStart - loop.sentAt > timeoutCycles * frames) {
        loop.inFlight = false; // lost: counted by the difference between sent and received
        loop.lost.fetch_add(1);
    }
    if (!loop.inFlight && loop.done.load() + loop.lost.load() < loop.wanted) {
        if (loop.waitCycles > 0)
            --loop.waitCycles;
        else
            sendNext(loop, outBuffer, frames, cycleStart);
    }
    return 0;
}

double percentile(const std::vector<jack_nframes_t> &sorted, double p)
{
    const std::size_t index
        = std::min(sorted.size() - 1, std::size_t(p * double(sorted.size() - 1) + 0.5));
    return double(sorted[index]);
}
} // namespace

int main(int argc, char *argv[])
{
    int samples = 1000;
    bool verbose = false;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (std::strcmp(argv[arg], "-n") == 0 && arg + 1 < argc)
            samples = std::max(1, std::atoi(argv[++arg]));
        else if (std::strcmp(argv[arg], "-v") == 0)
            verbose = true;
    }
    if (argc - arg != 2) {
        std::fprintf(stderr,
                     "usage: kvnet-bench-midi-latency [-n SAMPLES] [-v] OUT-PORT IN-PORT\n");
        return 2;
    }
    Loop loop;
    loop.wanted = samples;
    loop.latencies.resize(std::size_t(samples));
    loop.client = jack_client_open("kvnet-bench-midi-latency", JackNoStartServer, nullptr);
    if (!loop.client) {
        std::fprintf(stderr, "no JACK server\n");
        return 1;
    }
    loop.out = jack_port_register(loop.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    loop.in = jack_port_register(loop.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!loop.out || !loop.in || jack_set_process_callback(loop.client, process, &loop) != 0
        || jack_activate(loop.client) != 0
        || jack_connect(loop.client, jack_port_name(loop.out), argv[arg]) != 0
        || jack_connect(loop.client, argv[arg + 1], jack_port_name(loop.in)) != 0) {
        std::fprintf(stderr, "cannot connect to \"%s\" and \"%s\"\n", argv[arg], argv[arg + 1]);
        jack_client_close(loop.client);
        return 1;
    }
    loop.connected.store(true);
    const double msPerFrame = 1000.0 / jack_get_sample_rate(loop.client);
    const jack_nframes_t period = jack_get_buffer_size(loop.client);
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::milliseconds(int(samples * (timeoutCycles + 8) * period * msPerFrame));
    while (loop.done.load() + loop.lost.load() < samples
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    jack_deactivate(loop.client);

    const int received = loop.done.load();
    std::vector<jack_nframes_t> sorted(loop.latencies.begin(), loop.latencies.begin() + received);
    if (verbose) {
        for (jack_nframes_t frames : sorted)
            std::printf("sample %u\n", frames);
    }
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) {
        std::printf("- - - %d 0\n", loop.sent);
    } else {
        std::printf("%.2f %.2f %.2f %d %d\n", percentile(sorted, 0.5) * msPerFrame,
                    percentile(sorted, 0.99) * msPerFrame, double(sorted.back()) * msPerFrame,
                    loop.sent, received);
    }
    jack_client_close(loop.client);
    return received == samples ? 0 : 1;
}
