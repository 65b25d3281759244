// The ZigBee gateway (type 51): a one-port serial server whose serial port 1 is wired to a
// ZigBee radio module. The server is read and written like every serial-server variant; the
// module's settings ("PANID", "DST_ADDR", "LOCAL_ADDR", "CHANNEL", "POWER_LEVEL") are reached
// through port 1's data port, for which port 1 is switched to working mode 3 at 115200 baud
// (a serial-server write) and afterwards put back as it was.
#pragma once

#include "devices/serial/SerialServer.h"
#include "devices/zigbee/ZigbeePackets.h"
#include "protocol/ModelRow.h"

#include <cstdint>
#include <string>

// A serial server by its table, its key rules and its writes (the port switch is one), so it
// derives from the serial server and adds the module exchange.
class CKRProtocolDev51 : public CKRProtocolSerialServer
{
  public:
    explicit CKRProtocolDev51(const model::ModelRow &row);
    ~CKRProtocolDev51() override;

    // The PPPoE settings and the module keys.
    void AddModelFields() override;
    // The serial-server read; the module answer of an earlier read is forgotten.
    int ReadConfig() override;
    // The multi-port intake; after the last block answer, the module read (its result).
    int OnReceive(const uint8_t *data, int length, const char *sender) override;
    // The serial-server write of the staged keys that are not module keys, then the module
    // write of those that are; 1 when both succeeded. The staged lists are as before afterwards.
    int WriteConfig(uint8_t typeCode, std::string version, int flag) override;

    // Module keys by their place in the parameter block (zigbee::CheckModuleValue); the
    // others as the serial server.
    int CheckValue(const char *key, const char *value) override;

  private:
    // The values of port 1 and the device that a module exchange starts from.
    struct PortSnapshot {
        std::string mac, ip, pass, port, op, baud;
    };
    bool TakeSnapshot();
    // Port 1 to the working mode and baud (a serial-server write, up to 10 attempts, 5 s after
    // the one that succeeded); nothing when the snapshot already is in the module mode.
    bool SwitchPort(const std::string &mode, const std::string &baud);
    bool SwitchBack() { return SwitchPort(m_snapshot.op, m_snapshot.baud); }
    // The module read after the last block answer; 1 when the module keys were added.
    int ModuleRead();
    // The module write of m_moduleStaged to the target device (its MAC).
    bool ModuleWrite(const std::string &target);
    // Waits up to ms for a datagram on the module socket from the gateway that take() accepts
    // (it returns true to end the wait); false when none came.
    template <typename Take> bool AwaitModule(uint32_t ms, Take take);
    // The gateway's address: where its block answers came from, or its "IP" setting.
    std::string GatewayAddress() const;

    DeviceRecord m_moduleStaged;
    uint8_t m_moduleAnswer[zigbee::kReadAnswerSize] = {};
    PortSnapshot m_snapshot;
    DeviceRecord m_savedRead;
    CKRTransfer m_moduleSocket;
    DeviceRecord m_savedStaged;
    // The device m_moduleAnswer came from in the last read (empty: no module answer).
    std::string m_moduleAnswerMac;
    // Sender of the block answers of the read in progress (empty on the serial channel).
    std::string m_blockSender;
};
