#include "ModelFixture.h"

#include "ConsoleModelFactory.h"

namespace tessaly::test {

ModelFixture::ModelFixture(quint16 manufacturerId, quint16 deviceId, Ports ports)
    : m_manager(createConsoleModel)
{
    m_model.reset(qobject_cast<ConsoleModel *>(createConsoleModel(manufacturerId, deviceId, 0, &m_manager)));
    Q_ASSERT(m_model);
    m_model->setManufacturerId(manufacturerId);
    m_model->setDeviceId(deviceId);
    m_sent = std::make_unique<SentMessages>(m_model.get());
    if (ports == Ports::driver)
        return;
    m_model->setPortFactory([this](const QString &name) {
        auto *port = new FakeMIDIInterface(name);
        m_ports.insert(name, port);
        m_opened.append(name);
        return port;
    });
}

QList<FakeMIDIInterface *> ModelFixture::livePorts() const
{
    QList<FakeMIDIInterface *> live;
    for (const QPointer<FakeMIDIInterface> &port : m_ports) {
        if (port)
            live.append(port);
    }
    return live;
}

QByteArray ModelFixture::midiMessage(quint8 stream, quint8 bank, const QByteArray &midi)
{
    return SentMessages::hostMessage(kvNetClass::midi, stream, QByteArray(1, char(bank)) + midi);
}

QByteArray ModelFixture::wire(QByteArray hostMessage)
{
    kvNetLengthToWire(kvNetMessage(hostMessage));
    return hostMessage;
}

} // namespace tessaly::test
