#include "WinMIDIInterface.h"

#include <QTimer>
#include <vector>

namespace tessaly {

namespace {
constexpr int pollIntervalMs = 10;
constexpr int minNameBuffer = 32;
} // namespace

WinMIDIInterface::WinMIDIInterface(const QString &name, const QString &secondName)
    : MIDIInterface(name, secondName)
{
    std::vector<char16_t> portName(std::max<qsizetype>(minNameBuffer, name.size() + 1), u'\0');
    std::copy_n(name.utf16(), name.size(), portName.begin());
    m_port = virtualMIDICreatePort(portName.data(), &WinMIDIInterface::midiDataCallback,
                                   reinterpret_cast<quintptr>(this));
    if (!m_port) {
        // Reported from the event loop, so that the owner, which can connect to error() only
        // once this constructor has returned, hears of it.
        const int code = virtualMIDIGetLastError();
        QMetaObject::invokeMethod(this, [this, code] { reportDriverError(code); },
                                  Qt::QueuedConnection);
    }
    m_pollTimer = new QTimer(this);
    connect(m_pollTimer, &QTimer::timeout, this, &WinMIDIInterface::checkInput);
    m_pollTimer->start(pollIntervalMs);
}

WinMIDIInterface::~WinMIDIInterface()
{
    if (m_port)
        virtualMIDIClosePort(m_port);
}

void WinMIDIInterface::sendData(QByteArray *data)
{
    // The whole packet: a 16-bit count would cut a long SysEx dump short without a word.
    const quint32 size = quint32(data->size());
    if (size == 0)
        return;
    if (!virtualMIDISendData(m_port, reinterpret_cast<const quint8 *>(data->constData()), size))
        reportDriverError(virtualMIDIGetLastError());
}

void WinMIDIInterface::checkInput()
{
    if (hasData())
        emit dataInBuffer();
}

void WinMIDIInterface::midiDataCallback(VirtualMIDIPort *, const quint8 *bytes, quint32 length,
                                        quintptr instance)
{
    auto *self = reinterpret_cast<WinMIDIInterface *>(instance);
    self->appendPacket(new QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(length)));
}

void WinMIDIInterface::reportDriverError(int code)
{
    const QByteArray format = tr("Failed with error %d: %s").toUtf8();
    const QString message = QString::asprintf(format.constData(), code, virtualMIDIErrorText(code));
    emit error(tr("MIDI Driver Error"), message);
}

} // namespace tessaly
