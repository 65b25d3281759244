// The ZigBee gateway (type 51) through the exports, against simulated gateways whose port-1
// data channel answers the module commands only while port 1 works in mode 3 at 115200 baud:
// the port switch and its restore around every module exchange (and none when port 1 already
// is in that mode), the module settings at their bytes, an acknowledgement that reports
// failure, a module answer of the wrong size, and two gateways read one after the other.
//
// Every expected byte below is written by hand from the module command layouts.
#include "support/FleetRig.h"
#include "support/FlowRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

const char kMacA[] = "02:4B:52:00:00:0A";
const char kMacB[] = "02:4B:52:00:00:0B";
const char kPassword[] = "pw";

// A gateway at 127.0.0.N with MAC A or B; port 1 in block 2: mode at 0, baud at 10.
std::string Gateway(char macLast, int n, int mode, int baud, const std::string &options,
                    int panid = 1, const std::string &faults = "{}")
{
    return R"({"kind": "zigbee", "type": 51, "mac": "02:4B:52:00:00:0)" + std::string(1, macLast) +
           R"(", "ip": "127.0.0.)" + std::to_string(n) + R"(", "password": "pw",
        "fields": [{"block": 2, "offset": 0, "encode": "u8", "value": )" +
           std::to_string(mode) + R"(},
                   {"block": 2, "offset": 10, "encode": "u32", "value": )" +
           std::to_string(baud) + R"(}],
        "options": {"module": {"PANID": )" +
           std::to_string(panid) + R"(, "LOCAL_ADDR": 258, "DST_ADDR": 65535,
                               "CHANNEL": 11, "POWER_LEVEL": 3}, )" +
           options + R"(}, "faults": )" + faults + "}";
}

std::string Fleet(const std::vector<std::string> &devices)
{
    std::string text = R"({"devices": [)";
    for (size_t i = 0; i < devices.size(); ++i)
        text += (i ? "," : "") + devices[i];
    return text + "]}";
}

class ZigbeeGateway : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        rig::UseTypeTable({
            {51, 0}
        });
    }
    static void TearDownTestSuite() { rig::RemoveTypeTable(); }
    void TearDown() override { sim.Stop(); }

    void Start(const std::vector<std::string> &devices)
    {
        ASSERT_NO_FATAL_FAILURE(rig::StartFleet(sim, Fleet(devices).c_str()));
    }

    static int Write(const char *mac, const std::vector<std::pair<const char *, const char *>> &kv)
    {
        KR_ResetModifyConfigUDP();
        for (const auto &p : kv)
            KR_SetModifyConfigUDP(p.first, p.second);
        return KR_ModifyDevUDPbyMAC(mac, kPassword, 51);
    }

    // The exchanges of a device that are neither searches nor block reads, in order.
    std::vector<sim::Exchange> Steps(size_t device) const
    {
        std::vector<sim::Exchange> out;
        for (const sim::Exchange &e : sim.Exchanges(device))
            if (e.what.rfind("block read", 0) != 0 && e.what != "search")
                out.push_back(e);
        return out;
    }
    static std::vector<std::string> Names(const std::vector<sim::Exchange> &steps)
    {
        std::vector<std::string> out;
        for (const auto &e : steps)
            out.push_back(e.what);
        return out;
    }

    sim::Simulator sim;
};

const std::string kWriteBlock2 = "write block 2 (256 bytes)";

// Port 1 already in the module mode: the module is read without any serial-server write, and
// its settings are the keys after the server's.
TEST_F(ZigbeeGateway, NoSwitchWhenPortOneIsInModuleMode)
{
    ASSERT_NO_FATAL_FAILURE(Start({Gateway('A', 2, 3, 115200, R"("ack": "ok")")}));
    const auto start = rig::Clock::now();
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(kMacA, 51), KR_OK);
    EXPECT_LT(rig::MsSince(start), 2000);
    EXPECT_EQ(Names(Steps(0)), std::vector<std::string>{"module read"});
    const std::pair<const char *, const char *> values[] = {
        {"PANID",       "1"    },
        {"DST_ADDR",    "65535"},
        {"LOCAL_ADDR",  "258"  },
        {"CHANNEL",     "11"   },
        {"POWER_LEVEL", "3"    },
        {"C1_OP",       "3"    },
    };
    for (const auto &v : values)
        EXPECT_EQ(rig::Value(v.first), v.second) << v.first;
}

// Otherwise port 1 is switched to mode 3 at 115200 for the module read and put back as it was.
TEST_F(ZigbeeGateway, SwitchForTheModuleReadAndRestore)
{
    ASSERT_NO_FATAL_FAILURE(Start({Gateway('A', 2, 1, 9600, R"("ack": "ok")")}));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(kMacA, 51), KR_OK);
    const std::vector<sim::Exchange> steps = Steps(0);
    ASSERT_EQ(Names(steps), (std::vector<std::string>{kWriteBlock2, "restart", "module read",
                                                      kWriteBlock2, "restart"}));
    // The written block starts at byte 16 of the write packet: mode at 0, baud at 10.
    const auto portOf = [](const sim::Exchange &e) {
        return std::vector<uint8_t>(e.request.begin() + 16, e.request.begin() + 16 + 14);
    };
    const std::vector<uint8_t> toModule = portOf(steps[0]), back = portOf(steps[3]);
    EXPECT_EQ(toModule[0], 3);
    EXPECT_EQ(std::vector<uint8_t>(toModule.begin() + 10, toModule.end()),
              (std::vector<uint8_t>{0x00, 0x01, 0xC2, 0x00}));
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 10, back.end()),
              (std::vector<uint8_t>{0x00, 0x00, 0x25, 0x80}));
    // The 5 s the device takes to restart with each setting.
    EXPECT_GE(steps[2].ms - steps[1].ms, 4900u);
    // The port is put back before the read ends.
    const sim::Bytes port = sim.BlockBytes(0, 2);
    EXPECT_EQ(port[0], 1);
    EXPECT_EQ(rig::Value("PANID"), "1");
    EXPECT_EQ(rig::Value("C1_BAUD"), "9600");
}

// Module settings only: no serial-server write for them, the module write with the settings at
// their bytes, the acknowledgement, the closing command; the module holds them afterwards.
TEST_F(ZigbeeGateway, ModuleSettingsAtTheirBytes)
{
    ASSERT_NO_FATAL_FAILURE(Start({Gateway('A', 2, 3, 115200, R"("ack": "ok")")}));
    sim.ClearExchanges();
    ASSERT_EQ(Write(kMacA,
                    {
                        {"CHANNEL", "15"  },
                        {"PANID",   "4660"}
    }),
              KR_OK);
    const std::vector<sim::Exchange> steps = Steps(0);
    ASSERT_EQ(Names(steps),
              (std::vector<std::string>{"module read", "module write", "module close"}));
    const sim::Bytes &write = steps[1].request;
    ASSERT_EQ(write.size(), 72u);
    EXPECT_EQ(write[39], 0x0F);
    EXPECT_EQ(write[40], 0x12);
    EXPECT_EQ(write[41], 0x34);
    // Bytes 4..5: bytes 40..41 of the read answer (the local address 258), unchanged; the
    // rest of the parameter block as read.
    EXPECT_EQ(write[4], 0x01);
    EXPECT_EQ(write[5], 0x02);
    EXPECT_EQ(write[42], 0x01);
    EXPECT_EQ(write[43], 0x02);
    EXPECT_EQ(write[63], 3);
    const sim::Bytes &close = steps[2].request;
    EXPECT_EQ(close, (sim::Bytes{0xAB, 0xBC, 0xCD, 0xD9, 0x01, 0x02, 0x5A, 0xA5, 0xAA}));

    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(kMacA, 51), KR_OK);
    EXPECT_EQ(rig::Value("PANID"), "4660");
    EXPECT_EQ(rig::Value("CHANNEL"), "15");
    EXPECT_EQ(rig::Value("LOCAL_ADDR"), "258");

    // The module keys stay staged like every other key: the same write again sends them again.
    sim.ClearExchanges();
    ASSERT_EQ(KR_ModifyDevUDPbyMAC(kMacA, kPassword, 51), KR_OK);
    const std::vector<sim::Exchange> again = Steps(0);
    ASSERT_EQ(Names(again),
              (std::vector<std::string>{"module read", "module write", "module close"}));
    EXPECT_EQ(again[1].request, write);
}

// An acknowledgement that reports failure fails the write, and port 1 is still put back.
TEST_F(ZigbeeGateway, FailedAcknowledgementFailsTheWriteAndRestoresThePort)
{
    ASSERT_NO_FATAL_FAILURE(Start({Gateway('A', 2, 1, 9600, R"("ack": "fail")")}));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(kMacA, 51), KR_OK);
    sim.ClearExchanges();
    KR_ResetModifyConfigUDP();
    KR_SetModifyConfigUDP("POWER_LEVEL", "4");
    // The write by MAC reads the device again first (with its own switch and restore).
    EXPECT_EQ(KR_ModifyDevUDPbyMAC(kMacA, kPassword, 51), KR_FAILED);
    const std::vector<std::string> names = Names(Steps(0));
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
              (std::vector<std::string>{kWriteBlock2, "restart", "module write", kWriteBlock2,
                                        "restart"}));
    EXPECT_EQ(sim.BlockBytes(0, 2)[0], 1);
}

// A module answer of the wrong size leaves the read without module keys; the next gateway
// read shows its own module (or none), never the one read before; a module write to a gateway
// whose module was not read is refused without a module command.
TEST_F(ZigbeeGateway, EachGatewayItsOwnModuleAnswer)
{
    ASSERT_NO_FATAL_FAILURE(Start({Gateway('A', 2, 3, 115200, R"("ack": "ok")"),
                                   Gateway('B', 3, 3, 115200, R"("read_answer": "short")")}));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(kMacA, 51), KR_OK);
    EXPECT_EQ(rig::Value("PANID"), "1");
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(kMacB, 51), KR_OK);
    EXPECT_EQ(rig::Value("PANID"), "<none>");
    EXPECT_EQ(rig::Value("C1_BAUD"), "115200");

    sim.ClearExchanges();
    EXPECT_EQ(Write(kMacB,
                    {
                        {"PANID", "7"}
    }),
              KR_FAILED);
    for (size_t d = 0; d < 2; ++d)
        for (const sim::Exchange &e : sim.Exchanges(d))
            EXPECT_NE(e.what, "module write");
}

// The read command goes to every gateway on the data port; the answer of another gateway, even
// when it comes first, is not taken for the module of the one read.
TEST_F(ZigbeeGateway, ModuleAnswerOfAnotherGatewayIsIgnored)
{
    ASSERT_NO_FATAL_FAILURE(
        Start({Gateway('A', 2, 3, 115200, R"("ack": "ok")", 100, R"({"delay_ms": 60})"),
               Gateway('B', 3, 3, 115200, R"("ack": "ok")", 200)}));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(kMacA, 51), KR_OK);
    EXPECT_EQ(rig::Value("PANID"), "100");
    EXPECT_EQ(Names(Steps(1)), std::vector<std::string>{"module read"});
}

} // namespace
