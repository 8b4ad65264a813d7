#pragma once

#include "kvNetInterfaceInfo.h"
#include "kvNet_Message.h"

#include <QByteArray>
#include <QQueue>
#include <QThread>
#include <functional>
#include <vector>

class QMenu;

namespace tessaly {

class IntHex;
class kvNetDevice;
class kvNetEthernetInterface;
class kvNet;

// Makes the console model for a maker and model id, or gives null for an unknown console.
using kvNetDeviceFactory = std::function<kvNetDevice *(quint16 manufacturerId, quint16 deviceId,
                                                       int index, kvNet *manager)>;

// The network manager: the consoles heard on the network, their connection state, and the
// one path through which every message leaves for a console. A QThread that is never started;
// everything runs on the thread that created it.
class kvNet : public QThread {
    Q_OBJECT

public:
    explicit kvNet(kvNetDeviceFactory factory,
                   kvNetInterfaceLister interfaceLister = kvNetSystemInterfaces);
    ~kvNet() override;

    void setUtilitiesMenu(QMenu *menu);
    void start();

    int deviceCount() const;
    kvNetDevice *device(int index) const;

    void connectDevice(int index);
    void disconnectDevice(int index);
    void updateDeviceFirmware(int index, IntHex *image);

    void sendMessage(kvNet_Message *message, int index);
    void sendMessageQueue(QQueue<QByteArray *> *queue, int index);

    // One message received over UDP from `address`, as the receive path hands it on.
    void handleIncomingMessage(kvNet_Message *message, quint32 address);

signals:
    void updatedDeviceList();
    void connectedToDevice();
    void disconnectedFromDevice();
    void error(const QString &message);

private slots:
    void getIncomingEthernetData();

private:
    bool isListed(int index) const;
    void transmit(const QByteArray &bytes, int index);
    int findDevice(int interfaceType, quint32 address) const;
    void handleNewSender(kvNet_Message *message, int interfaceType, quint32 address);
    void addDevice(kvNet_Message *message, int interfaceType, quint32 address);
    int createDevice(kvNet_Message *message, int interfaceType, quint32 address);
    void dispatchMessage(kvNet_Message *message, int index);
    void handleNetworkMessage(kvNet_Message *message, int index);
    void handleIdentify(kvNet_Message *message, int index);
    void handleConnectReply(kvNet_Message *message, int index);
    void handleDisconnectReply(kvNet_Message *message, int index);
    void setDeviceStatus(int index, int status);
    bool isRemembered(const kvNetDevice *device) const;
    void saveConnectedDevices();
    void updateProductionMenu(kvNetDevice *device, int oldStatus);
    void passToDevice(kvNet_Message *message, int index);

    void sendIdentity(int index, quint8 command);
    void sendIdentifyRequest(int index);
    void sendIdentifyReply(int index);
    void sendConnectRequest(int index);
    void sendDisconnectRequest(int index);

    std::vector<kvNetDevice *> m_devices;
    QMenu *m_utilitiesMenu = nullptr;
    kvNetEthernetInterface *m_transport = nullptr;
    kvNetDeviceFactory m_factory;
    kvNetInterfaceLister m_interfaceLister;
};

} // namespace tessaly
