// kvnet-bench-midi-thru: a plain pass-through JACK MIDI client, the baseline of the round-trip
// benchmark. What arrives on "in" leaves on "out" in the same process cycle, at the same frame.
// With --next-cycle it leaves at the first frame of the next cycle instead: the best any client
// can do that sends what it read elsewhere and has the answer only after its cycle ended.
//
//   kvnet-bench-midi-thru [--next-cycle] [CLIENT-NAME]
#include <jack/jack.h>
#include <jack/midiport.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
jack_port_t *input = nullptr;
jack_port_t *output = nullptr;
volatile std::sig_atomic_t stopRequested = 0;

// What one cycle read, held for the next (only the process thread touches it).
struct HeldEvents {
    static constexpr std::size_t capacity = 4096;
    unsigned char bytes[capacity];
    std::size_t sizes[256];
    std::size_t count = 0;
    std::size_t used = 0;
} held;

int process(jack_nframes_t frames, void *)
{
    void *in = jack_port_get_buffer(input, frames);
    void *out = jack_port_get_buffer(output, frames);
    jack_midi_clear_buffer(out);
    const jack_nframes_t count = jack_midi_get_event_count(in);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, in, i) == 0)
            jack_midi_event_write(out, event.time, event.buffer, event.size);
    }
    return 0;
}

int processNextCycle(jack_nframes_t frames, void *)
{
    void *in = jack_port_get_buffer(input, frames);
    void *out = jack_port_get_buffer(output, frames);
    jack_midi_clear_buffer(out);
    for (std::size_t i = 0, offset = 0; i < held.count; offset += held.sizes[i++])
        jack_midi_event_write(out, 0, held.bytes + offset, held.sizes[i]);
    held.count = held.used = 0;
    const jack_nframes_t count = jack_midi_get_event_count(in);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, in, i) != 0 || held.count == 256
            || held.used + event.size > HeldEvents::capacity)
            continue;
        std::memcpy(held.bytes + held.used, event.buffer, event.size);
        held.sizes[held.count++] = event.size;
        held.used += event.size;
    }
    return 0;
}

void stop(int)
{
    stopRequested = 1;
}
} // namespace

int main(int argc, char *argv[])
{
    const bool nextCycle = argc > 1 && std::strcmp(argv[1], "--next-cycle") == 0;
    const int nameArgument = nextCycle ? 2 : 1;
    const char *name = argc > nameArgument ? argv[nameArgument] : "kvnet-bench-midi-thru";
    jack_client_t *client = jack_client_open(name, JackNoStartServer, nullptr);
    if (!client) {
        std::fprintf(stderr, "%s: no JACK server\n", name);
        return 1;
    }
    input = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    output = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!input || !output
        || jack_set_process_callback(client, nextCycle ? processNextCycle : process, nullptr) != 0
        || jack_activate(client) != 0) {
        std::fprintf(stderr, "%s: cannot set up the ports\n", name);
        jack_client_close(client);
        return 1;
    }
    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);
    std::printf("ready\n");
    std::fflush(stdout);
    while (!stopRequested)
        pause();
    jack_client_close(client);
    return 0;
}
