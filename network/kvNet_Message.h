#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace tessaly {

// One protocol message as a packed byte record. While the program holds a message its
// `length` is in host order; only the send and receive steps see it big-endian.
struct __attribute__((packed)) kvNet_Message {
    quint8 start;
    quint16 length;
    quint8 messageClass;
    quint8 command;
    quint8 data[];
};

constexpr quint8 kvNetStartByte = 0x80;
constexpr int kvNetHeaderSize = 5;
constexpr quint16 kvNetPort = 1212;
constexpr int kvNetBroadcastIndex = -1;
constexpr quint32 kvNetBroadcastAddress = 0xFFFFFFFF;

namespace kvNetClass {
constexpr quint8 network = 0x80;
constexpr quint8 firmware = 0x81;
constexpr quint8 midi = 0x84;
} // namespace kvNetClass

namespace kvNetCommand {
constexpr quint8 identifyRequest = 0x00;
constexpr quint8 identifyReply = 0x80;
constexpr quint8 connectRequest = 0x01;
constexpr quint8 connectReply = 0x81;
constexpr quint8 disconnectRequest = 0x02;
constexpr quint8 disconnectReply = 0x82;
constexpr quint8 infoRequest = 0x05;
constexpr quint8 infoReply = 0x85;
constexpr quint8 command07 = 0x07;
constexpr quint8 serialNumberSet = 0x08;
constexpr quint8 serialNumberAck = 0x88;
constexpr quint8 macAddressSet = 0x09;
constexpr quint8 macAddressAck = 0x89;
constexpr quint8 firmwareData = 0x01;
} // namespace kvNetCommand

// Offsets of the identity payload shared by identify requests and replies.
namespace kvNetIdentity {
constexpr int manufacturerIdOffset = 5;
constexpr int deviceIdOffset = 7;
constexpr int identityByteOffset = 9;
constexpr int serialOffset = 10;
constexpr int serialFieldSize = 11;
constexpr int maxSerialLength = 10;
constexpr int messageLength = 21;
} // namespace kvNetIdentity

// Offsets of MIDI messages (class 0x84).
namespace kvNetMidi {
constexpr int streamOffset = 4;
constexpr int bankOffset = 5;
constexpr int headerSize = 6;
constexpr int maxPayload = 65501; // what one UDP datagram carries after the header
constexpr quint8 controlSurfaceStream = 0;
constexpr quint8 automationStream = 1;
} // namespace kvNetMidi

constexpr int kvNetReplyResultOffset = 5;

// A zero-filled message buffer of `length` bytes with the header set, length in host order.
QByteArray kvNetBuildMessage(quint8 messageClass, quint8 command, int length);

inline kvNet_Message *kvNetMessage(QByteArray &bytes)
{
    return reinterpret_cast<kvNet_Message *>(bytes.data());
}

inline const kvNet_Message *kvNetMessage(const QByteArray &bytes)
{
    return reinterpret_cast<const kvNet_Message *>(bytes.constData());
}

inline const quint8 *kvNetBytes(const kvNet_Message *message)
{
    return reinterpret_cast<const quint8 *>(message);
}

// Byte `offset` of a message, or -1 when the message is too short to hold it.
int kvNetByteAt(const kvNet_Message *message, int offset);

// Converts the length field between host order and wire order (big-endian).
void kvNetLengthToWire(kvNet_Message *message);
void kvNetLengthToHost(kvNet_Message *message);

} // namespace tessaly
