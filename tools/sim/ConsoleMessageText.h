#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace tessaly {

// Texts the simulator's control channel uses for kvNet messages and byte strings.
namespace ConsoleMessageText {

// The message's name ("connectRequest", "midi", ...) from a message with its length in host order.
QString name(const QByteArray &message);
// Bytes as lower-case hex pairs separated by spaces.
QString hex(const QByteArray &bytes);
// Hex pairs, separated or not ("90 3c 7f", "903c7f"); none, with a message, when malformed.
std::optional<QByteArray> parseHex(const QStringList &words, QString *error);
// The message as an event line: name, peer, and bytes on the wire.
QString describe(const QString &direction, const QString &peer, const QByteArray &message);

} // namespace ConsoleMessageText

} // namespace tessaly
