#include "ConsoleModelFactory.h"

#include "Compass4410.h"
#include "KDX4410.h"
#include "KDX5512.h"
#include "KDX6620MLT.h"

namespace tessaly {

namespace {
constexpr quint16 tessalyMaker = 0;
constexpr quint16 quillonMaker = 1;
} // namespace

kvNetDevice *createConsoleModel(quint16 manufacturerId, quint16 deviceId, int index, kvNet *manager)
{
    if (manufacturerId == tessalyMaker) {
        switch (deviceId) {
        case 1:
            return new KDX4410(index, manager);
        case 2:
            return new KDX6620MLT(index, manager);
        case 3:
        case 4:
        case 5:
            return new KDX5512(index, manager);
        default:
            return nullptr;
        }
    }
    if (manufacturerId == quillonMaker && deviceId == 1)
        return new Compass4410(index, manager);
    return nullptr;
}

} // namespace tessaly
