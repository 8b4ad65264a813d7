#pragma once

#include <QString>
#include <QtGlobal>

namespace tessaly {
class kvNet;
class kvNetDevice;
} // namespace tessaly

// A Qt application for the fuzz run, with settings kept in a scratch folder.
void fuzzInitialize(int *argc, char ***argv);

// The real console models, with ports that need no MIDI driver: what the models write to them
// is kept and dropped with the port.
tessaly::kvNetDevice *fuzzConsoleFactory(quint16 manufacturerId, quint16 deviceId, int index,
                                         tessaly::kvNet *manager);

// A committed firmware fixture by file name.
QString fuzzFixturePath(const char *name);
