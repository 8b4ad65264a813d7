#include "MidiBurst.h"

namespace tessaly::bench {

namespace {
constexpr char clock = char(0xF8);

// Braces keep the calls to next() in order.
QByteArray message(std::initializer_list<quint32> bytes)
{
    QByteArray out;
    for (quint32 byte : bytes)
        out.append(char(byte));
    return out;
}
} // namespace

quint32 MidiBurst::next(quint32 bound)
{
    m_state = m_state * 1664525u + 1013904223u;
    return (m_state >> 8) % bound;
}

QByteArray MidiBurst::sysEx()
{
    QByteArray message(int(1000 + next(6000)), '\0');
    for (char &byte : message)
        byte = char(next(0x80));
    message.front() = char(0xF0);
    message.back() = char(0xF7);
    return message;
}

void MidiBurst::appendWithClock(QByteArray &out, const QByteArray &message)
{
    for (char byte : message) {
        if (next(64) == 0)
            out.append(clock);
        out.append(byte);
    }
}

QByteArray MidiBurst::stream(int size)
{
    QByteArray out;
    while (out.size() < size) {
        const quint32 channel = next(16);
        switch (next(6)) {
        case 0: { // a run of notes in running status
            QByteArray run(1, char(0x90 | channel));
            for (quint32 i = 0, notes = 1 + next(16); i < notes; ++i)
                run.append(char(next(0x80))).append(char(next(0x80)));
            appendWithClock(out, run);
            break;
        }
        case 1:
            appendWithClock(out, message({0xB0 | channel, next(0x78), next(0x80)}));
            break;
        case 2:
            appendWithClock(out, message({0xC0 | channel, next(0x80)}));
            break;
        case 3:
            appendWithClock(out, message({0xE0 | channel, next(0x80), next(0x80)}));
            break;
        case 4:
            if (next(8) == 0)
                appendWithClock(out, sysEx());
            break;
        default:
            out.append(clock);
            break;
        }
    }
    return out;
}

QList<QByteArray> MidiBurst::messages(int size)
{
    QList<QByteArray> out;
    int total = 0;
    while (total < size) {
        const quint32 channel = next(16);
        QByteArray event;
        switch (next(5)) {
        case 0:
            event = message({0x90 | channel, next(0x80), next(0x80)});
            break;
        case 1:
            event = message({0xB0 | channel, next(0x78), next(0x80)});
            break;
        case 2:
            event = next(8) == 0 ? sysEx() : message({0xC0 | channel, next(0x80)});
            break;
        default:
            event = QByteArray(1, clock);
            break;
        }
        total += int(event.size());
        out.append(event);
    }
    return out;
}

QList<QByteArray> MidiBurst::writes(const QByteArray &stream, int maxWrite)
{
    QList<QByteArray> out;
    for (qsizetype offset = 0; offset < stream.size();) {
        const qsizetype size = qMin<qsizetype>(1 + next(quint32(maxWrite)), stream.size() - offset);
        out.append(stream.mid(offset, size));
        offset += size;
    }
    return out;
}

} // namespace tessaly::bench
