#pragma once

#include <QByteArray>
#include <QList>

namespace tessaly::bench {

// The number of bytes in all of `list`.
qsizetype totalSize(const QList<QByteArray> &list);

// What a reader must see for these writes: the same stream cut into complete messages, running
// status expanded.
QList<QByteArray> expectedEvents(const QList<QByteArray> &writes);

} // namespace tessaly::bench
