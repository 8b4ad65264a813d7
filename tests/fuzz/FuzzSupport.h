#pragma once

#include <QtGlobal>

namespace tessaly {
class kvNet;
class kvNetDevice;
} // namespace tessaly

// A Qt application for the fuzz run, with settings kept in a scratch folder.
void fuzzInitialize(int *argc, char ***argv);

// The console models the dispatch fuzzing lists.
tessaly::kvNetDevice *fuzzDeviceFactory(quint16 manufacturerId, quint16 deviceId, int index,
                                        tessaly::kvNet *manager);
