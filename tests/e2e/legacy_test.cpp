// The legacy item protocol and its device commands through the public header: the search with
// both answer forms, reads by IP and by MAC, writes with their key rules, the UDP command items
// against simulated devices, and the TCP control frames and the file download against a
// control-frame peer.
#include "krconfig.h"
#include "platform/peer/PeerSocket.h"
#include "platform/peer/Pty.h"
#include "sim/core/Simulator.h"
#include "sim/kinds/ControlPeer.h"
#include "support/FlowRig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;
using rig::MsSince;
using rig::Value;

// Each simulated device has its own loopback address, so a request by IP reaches just one of them.
// The last parts are single digits, which keeps the text order of the addresses equal to their
// numeric order; the search test sorts by that text and then picks devices by position.
const char kSerialIp[] = "127.0.0.2";
const char kCanIp[] = "127.0.0.3";
const char kQ3rIp[] = "127.0.0.4";
const char kByMacIp[] = "127.0.0.5";
const char kOtherByMacIp[] = "127.0.0.6";

// Legacy types 1, 7 and 17 are addressed by IP; type 5 (no entry) by MAC.
class LegacyFlows : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        rig::UseTypeTable({
            {1,  1},
            {7,  1},
            {17, 1}
        });
    }

    // Builds a new simulator for each test, since GoogleTest creates a new fixture object per
    // test; what one test writes into a device does not reach the next. The devices are added
    // before Start, and the returned indices are the handles for all later questions to the
    // simulator.
    void SetUp() override
    {
        sim::DeviceConfig serial =
            sim::MakeDevice(sim::DeviceKind::Legacy, 1, rig::MacOf(2), kSerialIp, 7, "pw1");
        serial.searchForm = sim::SearchForm::A;
        serial.subCode = 3;
        // The two bytes differ, so a swapped byte order in the search answer would show as 0x3412
        // instead of 0x1234.
        serial.word = 0x1234;
        sim::DeviceConfig can =
            sim::MakeDevice(sim::DeviceKind::Legacy, 17, rig::MacOf(3), kCanIp, 120, "pw17");
        can.searchForm = sim::SearchForm::B;
        can.word = 10;
        m_serial = m_sim.AddDevice(serial);
        m_can = m_sim.AddDevice(can);
        m_q3r = m_sim.AddDevice(
            sim::MakeDevice(sim::DeviceKind::Legacy, 7, rig::MacOf(4), kQ3rIp, 1, "pw7"));
        // The two devices of type 5 share type and version and differ in MAC, address and
        // password, so a read by MAC has to tell their answers apart.
        m_byMac = m_sim.AddDevice(
            sim::MakeDevice(sim::DeviceKind::Legacy, 5, rig::MacOf(5), kByMacIp, 2, "pw5"));
        m_otherByMac = m_sim.AddDevice(
            sim::MakeDevice(sim::DeviceKind::Legacy, 5, rig::MacOf(6), kOtherByMacIp, 2, "pw6"));
        std::string error;
        ASSERT_TRUE(m_sim.Start(&error)) << error;
    }

    // Waits until the device recorded `count` exchanges whose description starts with prefix.
    bool WaitFor(size_t device, const std::string &prefix, size_t count = 1, int ms = 2000)
    {
        // The simulator answers in its own time, so tests wait here before they look at its
        // records. An exchange counts when its text begins with the prefix, so "legacy write" also
        // matches longer descriptions; a text shorter than the prefix does not match. The result
        // is false once ms milliseconds pass without enough matches, which tests also use to show
        // that nothing came.
        return m_sim.WaitForExchanges(
            [&](const sim::Exchange &e) {
                return e.device == static_cast<int>(device) &&
                       e.what.compare(0, prefix.size(), prefix) == 0;
            },
            count, ms);
    }

    // Keeps the recorded order, so comparing the whole list also catches an extra or a misplaced
    // command.
    std::vector<std::string> CommandNames(size_t device) const
    {
        std::vector<std::string> names;
        for (const sim::Command &c : m_sim.Commands(device))
            names.push_back(c.name);
        return names;
    }

    // Gives the data of the first item with the tag, or an empty vector when the device has none.
    // A missing item therefore differs from an item that holds one zero byte, Bytes{0}.
    Bytes ItemData(size_t device, uint8_t tag) const
    {
        for (const sim::Item &item : m_sim.Items(device))
            if (item.tag == tag)
                return item.data;
        return {};
    }

    sim::Simulator m_sim;
    size_t m_serial = 0, m_can = 0, m_q3r = 0, m_byMac = 0, m_otherByMac = 0;
};

} // namespace

TEST_F(LegacyFlows, SearchListsBothAnswerFormsAndTheirVersions)
{
    EXPECT_EQ(KR_SearchAll(), 0);
    // Collects up to five answers within three seconds; the search call itself only returns 0 and
    // hands over no devices.
    std::vector<rig::Listed> list = rig::ListDevices(5, 3000);
    ASSERT_EQ(list.size(), 5u);
    // The answers may arrive in any order, so they are sorted before the checks by position.
    std::sort(list.begin(), list.end(),
              [](const rig::Listed &a, const rig::Listed &b) { return a.ip < b.ip; });
    const rig::Listed &a = list[0];
    EXPECT_EQ(a.ip, kSerialIp);
    EXPECT_EQ(a.mac, rig::MacText(rig::MacOf(2)));
    // The device was given version 7 here and 120 below. Both texts fit one rule: the hundreds
    // plus one, then the rest in two digits, so 7 gives V1.07 and 120 gives V2.20.
    EXPECT_EQ(a.version, "V1.07");
    EXPECT_EQ(a.type, 1);
    EXPECT_EQ(a.subCode, 3);
    EXPECT_EQ(a.extra, 0x1234u);
    const rig::Listed &b = list[1];
    EXPECT_EQ(b.ip, kCanIp);
    EXPECT_EQ(b.mac, rig::MacText(rig::MacOf(3)));
    EXPECT_EQ(b.version, "V2.20");
    EXPECT_EQ(b.type, 17);
    EXPECT_EQ(b.extra, 10u);
    rig::Listed none;
    // All five entries were taken above, so a further one would mean that a device was listed
    // twice.
    EXPECT_FALSE(rig::GetOne(none));
}

TEST_F(LegacyFlows, SearchOverTheSerialLine)
{
    platform::PtyPair pty;
    ASSERT_TRUE(pty.Open());
    // Only this device is on the line, which is why the search must find one device although five
    // are running.
    m_sim.AttachSerial(pty, {m_can});
    KR_SetCommunicateType(1, pty.SlavePath().c_str());
    EXPECT_EQ(KR_SearchAll(), 0);
    const std::vector<rig::Listed> list = rig::ListDevices(1, 3000);
    // The channel choice belongs to the library and not to the fixture. It is set back to the
    // network before the first ASSERT after the search, because a failing ASSERT leaves the test
    // at once and would leave the serial setting to the tests that follow.
    KR_CloseCom();
    KR_SetCommunicateType(0, "");
    m_sim.DetachSerial();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].mac, rig::MacText(rig::MacOf(3)));
    EXPECT_EQ(list[0].version, "V2.20");
    EXPECT_EQ(list[0].ip, ""); // a serial answer has no sender address
    // Nothing went out on the network.
    EXPECT_TRUE(rig::ExchangesOf(m_sim, m_serial, "search").empty());
}

TEST_F(LegacyFlows, ReadAndWriteOverTheSerialLine)
{
    platform::PtyPair pty;
    ASSERT_TRUE(pty.Open());
    m_sim.AttachSerial(pty, {m_serial});
    KR_SetCommunicateType(1, pty.SlavePath().c_str());
    // The results are kept in variables and checked only after the line is closed and the network
    // is selected again, so a failed check cannot skip those steps.
    const int read = KR_GetDevInfoUDPbyIP(kSerialIp, 1);
    // Taken before the write, while the values of this read are the current ones.
    const std::string name = Value("PASS");
    // Staged values are kept in the library between calls, so the list is emptied first and the
    // write carries only C1_PORT.
    KR_ResetModifyConfigUDP();
    KR_SetModifyConfigUDP("C1_PORT", "4711");
    const int written = KR_ModifyDevUDPbyIP(kSerialIp, "pw1", 1);
    KR_CloseCom();
    KR_SetCommunicateType(0, "");
    m_sim.DetachSerial();
    EXPECT_EQ(read, KR_OK);
    EXPECT_EQ(name, "pw1");
    EXPECT_EQ(written, KR_OK);
    // The requests went down the line, none over the network.
    const std::vector<sim::Exchange> line = rig::ExchangesOf(m_sim, m_serial, "");
    // Without this check an empty record would let the loop below pass without comparing anything.
    ASSERT_FALSE(line.empty());
    for (const sim::Exchange &e : line)
        EXPECT_EQ(e.channel, sim::Channel::Serial) << e.what;
    // This read goes over the network again. Finding 4711 there shows that the write sent down the
    // line changed the device itself, not just the values held by the library.
    ASSERT_EQ(KR_GetDevInfoUDPbyIP(kSerialIp, 1), KR_OK);
    EXPECT_EQ(Value("C1_PORT"), "4711");
}

TEST_F(LegacyFlows, ReadByIpShowsTheKeysOfEachDeviceGroup)
{
    ASSERT_EQ(KR_GetDevInfoUDPbyIP(kSerialIp, 1), KR_OK);
    EXPECT_EQ(Value("TYPE"), "1");
    EXPECT_EQ(Value("IP"), kSerialIp);
    EXPECT_EQ(Value("MAC"), rig::MacText(rig::MacOf(2)));
    EXPECT_EQ(Value("PASS"), "pw1");
    EXPECT_EQ(Value("C1_PORT"), "4001");
    EXPECT_EQ(Value("C1_BAUD"), "7");
    EXPECT_EQ(Value("IP_MODE"), "1");            // device byte 0, shown inverted
    EXPECT_EQ(Value("C1_D1"), "0");              // enable byte 3: both destinations enabled
    EXPECT_EQ(Value("COM1_ENABLEST"), "<none>"); // hidden
    EXPECT_EQ(Value("VERSION"), "V1.07");

    ASSERT_EQ(KR_GetDevInfoUDPbyIP(kCanIp, 17), KR_OK);
    EXPECT_EQ(Value("TYPE"), "17");
    EXPECT_EQ(Value("CANBAUD1"), "250000");
    EXPECT_EQ(Value("C2_PORT"), "4002");
    // The read of type 1 just before did show this key. Its absence now shows that values of the
    // previous device do not remain after a read of another type.
    EXPECT_EQ(Value("C1_BAUD"), "<none>");
    EXPECT_EQ(Value("C1_PORT"), "4001");

    ASSERT_EQ(KR_GetDevInfoUDPbyIP(kQ3rIp, 7), KR_OK);
    EXPECT_EQ(Value("Q3RIO"), "0");
    EXPECT_EQ(Value("PACKETINT"), "10");
    EXPECT_EQ(Value("WEB_PORT"), "<none>");
}

// A read by IP takes the answer of the addressed device only: from its address and the
// protocol's port, and, once a search has named the device's MAC, with that MAC.
TEST_F(LegacyFlows, ReadByIpTakesOnlyTheAddressedDevicesAnswer)
{
    // A device played by hand at an address the simulator does not serve, and a second socket
    // at the same address that answers from another port.
    const char kIp[] = "127.0.0.9";
    // Both sockets have the same address and differ only in the port, so the sender's port alone
    // can decide which answer counts.
    platform::UdpPeer device, forger;
    ASSERT_TRUE(device.Bind(kIp, 8800));
    ASSERT_TRUE(forger.Bind(kIp, 8900));
    const Bytes answer = rig::LegacyAnswer(kIp, 9, "pw9");
    // Differs from the real answer only in the password, so PASS tells which of the two was taken.
    const Bytes forged = rig::LegacyAnswer(kIp, 9, "forged");
    struct Case {
        const char *name;
        bool forgedFirst, realToo;
        int expected;
    } cases[] = {
        {"only an answer from another port", true, false, 0    },
        {"the device answers after it",      true, true,  KR_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The read blocks until it has an answer or gives up, so the device has to be played from
        // a second thread. The thread gives up after two seconds without a request, so the join
        // cannot hang, and it is joined within the round because it uses the loop's variables by
        // reference.
        std::thread play([&] {
            uint8_t request[512];
            platform::PeerAddress from;
            if (device.ReceiveFrom(request, sizeof request, &from, 2000) <= 0)
                return;
            // The forged answer goes out before the real one. In the second case the read must
            // pass over it and go on waiting, not fail at the first unsuitable answer.
            if (c.forgedFirst)
                forger.SendTo(forged, from);
            if (c.realToo)
                device.SendTo(answer, from);
        });
        const int result = KR_GetDevInfoUDPbyIP(kIp, 1);
        play.join();
        // Every result other than KR_OK is folded to 0, so the test asks only whether the read
        // failed and does not fix the failure code.
        EXPECT_EQ(result == KR_OK ? KR_OK : 0, c.expected);
        if (c.expected == KR_OK) {
            EXPECT_EQ(Value("MAC"), rig::MacText(rig::MacOf(9)));
            EXPECT_EQ(Value("PASS"), "pw9");
        }
    }

    // Known by the search, the device is named by its MAC: an answer from its address that
    // names another device is not its answer.
    KR_SearchAll();
    // All five must be listed before going on: the check below depends on the library having
    // learned the MAC of the serial device.
    ASSERT_EQ(rig::ListDevices(5, 3000).size(), 5u);
    sim::Faults other;
    // The answer still comes from the right address and port; only the MAC in it is wrong, so the
    // MAC alone can cause the refusal.
    other.answerMac = rig::MacOf(0x77);
    m_sim.SetFaults(m_serial, other);
    EXPECT_NE(KR_GetDevInfoUDPbyIP(kSerialIp, 1), KR_OK);
    // With the fault removed the same read succeeds, which shows that the refused answer neither
    // replaced the known MAC nor blocked later reads.
    m_sim.SetFaults(m_serial, sim::Faults());
    ASSERT_EQ(KR_GetDevInfoUDPbyIP(kSerialIp, 1), KR_OK);
    EXPECT_EQ(Value("MAC"), rig::MacText(rig::MacOf(2)));
}

TEST_F(LegacyFlows, ReadByMacTakesTheNamedDeviceAmongAllThatAnswer)
{
    // Names the second of the two devices of type 5. Both answer the read, so the library must
    // compare MACs and cannot just take whichever answer comes first.
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(rig::MacText(rig::MacOf(6)).c_str(), 5), KR_OK);
    EXPECT_EQ(Value("IP"), kOtherByMacIp);
    EXPECT_EQ(Value("PASS"), "pw6");
    // Both devices of the type heard the broadcast read.
    EXPECT_TRUE(WaitFor(m_byMac, "legacy read"));
    EXPECT_TRUE(WaitFor(m_otherByMac, "legacy read"));

    // No simulated device has this MAC, so the two answers that do arrive belong to others and the
    // result is 0.
    EXPECT_EQ(KR_GetDevInfoUDPbyMAC("02:4B:52:00:00:99", 5), 0);
}

TEST_F(LegacyFlows, WriteByIpAppliesTheKeyRules)
{
    // The read supplies the enable byte, 3, from which the staged C1_D1 is worked out later.
    ASSERT_EQ(KR_GetDevInfoUDPbyIP(kSerialIp, 1), KR_OK);
    KR_ResetModifyConfigUDP();
    KR_SetModifyConfigUDP("NAME", "lab-7");
    KR_SetModifyConfigUDP("C1_D1", "invalid"); // clears bit 0 of the enable byte only
    KR_SetModifyConfigUDP("IP_MODE", "0");     // device byte 1
    KR_SetModifyConfigUDP("C1_BAUD", "9");

    // The password is checked before anything is written. The staged values survive the refusal:
    // the next call writes them without staging them again.
    EXPECT_EQ(KR_ModifyDevUDPbyIP(kSerialIp, "wrong", 1), KR_WRONG_PASSWORD);
    EXPECT_EQ(m_sim.Stats(m_serial).writes, 0u);

    ASSERT_EQ(KR_ModifyDevUDPbyIP(kSerialIp, "pw1", 1), KR_OK);
    ASSERT_TRUE(WaitFor(m_serial, "legacy write"));
    // The text fills the whole ten-byte field, five letters and then five zeros, so no remainder
    // of an older, longer name can stay behind.
    EXPECT_EQ(ItemData(m_serial, 2), (Bytes{'l', 'a', 'b', '-', '7', 0, 0, 0, 0, 0}));
    // The enable byte was 3; clearing bit 0 leaves 3 & ~1 = 2. Note that Bytes{2} is one byte with
    // the value 2, not two bytes.
    EXPECT_EQ(ItemData(m_serial, 12), Bytes{2});
    EXPECT_EQ(ItemData(m_serial, 13), Bytes{0}); // C1_D1 itself is not written
    EXPECT_EQ(ItemData(m_serial, 19), Bytes{1});
    EXPECT_EQ(ItemData(m_serial, 15), Bytes{9});

    ASSERT_EQ(KR_GetDevInfoUDPbyIP(kSerialIp, 1), KR_OK);
    EXPECT_EQ(Value("NAME"), "lab-7");
    // Bit 0 of the enable byte is now clear, so the first destination reads as "invalid", while
    // the second, whose bit is still set, keeps its value.
    EXPECT_EQ(Value("C1_D1"), "invalid");
    EXPECT_EQ(Value("C1_D2"), "0");
    EXPECT_EQ(Value("IP_MODE"), "0");
}

TEST_F(LegacyFlows, AWriteTooLongForOnePacketIsNotSent)
{
    ASSERT_EQ(KR_GetDevInfoUDPbyIP(kSerialIp, 1), KR_OK);
    KR_ResetModifyConfigUDP();
    // Items of 3 * 36 + 2 * 14 + 9 * 8 + 5 * 6 + 5 * 5 = 263 bytes: with the trailer past 260.
    for (const char *key : {"PPPOEUSERNAME", "PPPOEPWD", "C1_CLI_DOMAIN1"})
        KR_SetModifyConfigUDP(key, "x");
    // The sum can be followed from the field sizes: a NAME item has ten bytes of data, as the
    // write test shows, and counts as 14, so each item adds four bytes. An IPv4 address then makes
    // 8, a port 6 and a one-byte value 5. Taking keys out of these lists can bring the packet back
    // under the limit and defeat the test.
    for (const char *key : {"NAME", "PASS"})
        KR_SetModifyConfigUDP(key, "pw1");
    for (const char *key : {"IP", "MASK", "GATEWAY", "C1_GROUPIP", "C1_CLI_IP1", "PPPOEIP",
                            "PPPOEDNS", "DNS", "PPPOEMARK"})
        KR_SetModifyConfigUDP(key, "10.0.0.1");
    for (const char *key : {"C1_PORT", "C1_IT", "C1_CLI_PP1", "C1_IOPORT", "C1_TCPAT"})
        KR_SetModifyConfigUDP(key, "1");
    for (const char *key : {"C1_OP", "C1_BAUD", "C1_STOPB", "C1_PARITY", "C1_DATAB"})
        KR_SetModifyConfigUDP(key, "1");
    // Refused before anything is sent: the by-IP export reports it as the failure it is.
    EXPECT_EQ(KR_ModifyDevUDPbyIP(kSerialIp, "pw1", 1), 0);
    // Waits the full 300 ms, because the absence of a packet can only be shown by giving it time
    // to arrive.
    EXPECT_FALSE(WaitFor(m_serial, "legacy write", 1, 300));
    // Tells a write that was not sent from one that was sent and turned down by the device.
    EXPECT_EQ(m_sim.Stats(m_serial).rejected, 0u);
}

TEST_F(LegacyFlows, UdpCommandItems)
{
    const std::string serialMac = rig::MacText(rig::MacOf(2));
    const std::string q3rMac = rig::MacText(rig::MacOf(4));
    // KR_SendCmd takes a writable buffer, as some commands put their answer into it. That is why
    // the texts are copied here instead of being passed as literals.
    char param[KR_VALUE_SIZE];

    std::strcpy(param, serialMac.c_str());
    EXPECT_EQ(KR_SendCmd(1, kSerialIp, 8800, "RESETDEV", param, 1), KR_OK);
    // Waiting after each command keeps the record in the order of the calls and makes sure the
    // entries indexed below exist.
    ASSERT_TRUE(WaitFor(m_serial, "restart"));
    EXPECT_EQ(KR_SendCmd(1, kSerialIp, 8800, "RESETDEVDEFAULT", param, 1), KR_OK);
    ASSERT_TRUE(WaitFor(m_serial, "defaults"));
    std::strcpy(param, "3");
    EXPECT_EQ(KR_SendCmd(1, kSerialIp, 8800, "Q3RCTRLIO", param, 1), KR_OK);
    ASSERT_TRUE(WaitFor(m_serial, "q3rctrlio"));
    EXPECT_EQ(CommandNames(m_serial),
              (std::vector<std::string>{"restart", "defaults", "q3rctrlio"}));
    const std::vector<sim::Command> commands = m_sim.Commands(m_serial);
    EXPECT_EQ(commands[0].raw.size(), 30u);
    EXPECT_EQ(commands[1].raw.size(), 25u);
    // Three fixed bytes, then the parameter "3" as the number 0x03, then 16 bytes of 0xFF that
    // fill the item up to 20.
    EXPECT_EQ(commands[2].raw, (Bytes{0xA1, 0x23, 0x01, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    std::strcpy(param, "1");
    EXPECT_EQ(KR_SendCmd(7, kQ3rIp, 8800, "RESETDEVQ3R", param, 1), KR_OK);
    ASSERT_TRUE(WaitFor(m_q3r, "restart-q3r"));
    EXPECT_EQ(m_sim.Commands(m_q3r)[0].raw.size(), 20u);

    // Commands that do not apply send nothing.
    m_sim.ClearExchanges();
    EXPECT_EQ(KR_SendCmd(5, kByMacIp, 8800, "RESETDEVQ3R", param, 1), 0);
    // The same command works in the control-frame tests, where the last argument is 0; with 1, the
    // UDP way, it is refused.
    EXPECT_EQ(KR_SendCmd(1, kSerialIp, 8800, "GETADC", param, 1), 0);
    EXPECT_EQ(KR_SendCmd(1, kSerialIp, 8800, "NOSUCHCOMMAND", param, 1), 0);
    EXPECT_FALSE(m_sim.WaitForExchanges([](const sim::Exchange &) { return true; }, 1, 300));
    // The refused commands, GETADC among them, left the parameter buffer as it was.
    EXPECT_EQ(std::string(param), "1");
}

// ---- TCP control frames and the file download.

namespace
{

class LegacyControlFrames : public ::testing::Test
{
  protected:
    // Port 0 lets the system choose a free port; Send asks the peer for the real number.
    void SetUp() override { ASSERT_TRUE(m_peer.Start("127.0.0.1", 0)); }

    // Passes the buffer through unchanged, so an answer lands in the caller's memory and can be
    // checked there. The final 0 selects the control-frame connection instead of a UDP item.
    int Send(const char *command, char *param, int type = 1)
    {
        return KR_SendCmd(static_cast<uint8_t>(type), "127.0.0.1", m_peer.Port(), command, param,
                          0);
    }
    // The command with a parameter text in a buffer of value size.
    int SendText(const char *command, const std::string &text, int type = 1)
    {
        // The buffer starts as all zeros and one byte is held back from the copy, so the text is
        // terminated even when it is cut. An answer written into this buffer is dropped, so tests
        // that look at one use Send.
        std::vector<char> param(KR_VALUE_SIZE, 0);
        std::strncpy(param.data(), text.c_str(), param.size() - 1);
        return Send(command, param.data(), type);
    }

    // The control frame of a code with its data and XOR byte.
    static Bytes Frame(uint8_t code, Bytes data)
    {
        // Start byte, code and data length come first, then the data. The XOR runs over all of
        // these, including the start byte, and 0x0D closes the frame outside it. Code 4 without
        // data gives AA 04 00, the XOR AE and then 0D. The length is a single byte, so data must
        // stay within 255 bytes.
        Bytes f = {0xAA, code, static_cast<uint8_t>(data.size())};
        f.insert(f.end(), data.begin(), data.end());
        uint8_t x = 0;
        for (uint8_t b : f)
            x ^= b;
        f.push_back(x);
        f.push_back(0x0D);
        return f;
    }

    sim::ControlPeer m_peer;
};

const char kMac[] = "02:4B:52:00:00:07";

// Files for a download, removed with the fixture.
class LegacyDownload : public LegacyControlFrames
{
  protected:
    void SetUp() override
    {
        // The override replaces the base version, so the peer has to be started explicitly.
        LegacyControlFrames::SetUp();
        // The process id keeps test processes running at the same time from sharing, or deleting,
        // each other's files.
        m_dir = std::filesystem::temp_directory_path() /
                ("krconfig-legacy-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override
    {
        std::error_code ignored;
        // The overload with an error code does not throw when the removal fails, so clean-up
        // cannot fail a test.
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string File(const std::string &name, size_t size)
    {
        Bytes bytes(size);
        // The content depends on the length of the name: "first.bin" has 9 characters and starts
        // 9, 16, 23, while a name of 27 characters starts 27, 34, 41. Data taken from the wrong
        // one of these files is therefore noticed.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + name.size());
        const std::string path = (m_dir / name).string();
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before a download opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<long>(size));
        m_contents[path] = bytes;
        return path;
    }
    // The reset that ends every download: its frame, the trailer, then the close.
    void ExpectResetLast()
    {
        // The close is the last step, so after it the record is complete and can be read without a
        // race. A failing ASSERT here leaves only this helper, not the calling test.
        ASSERT_TRUE(m_peer.WaitDisconnected(2000));
        const std::vector<sim::ControlPeer::Frame> frames = m_peer.Frames();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().code, 4);
        // Exactly one trailer, so a test that runs several downloads must clear the peer's record
        // between them.
        EXPECT_EQ(m_peer.Trailers().size(), 1u);
    }

    std::filesystem::path m_dir;
    std::map<std::string, Bytes> m_contents;
};

} // namespace

TEST_F(LegacyControlFrames, SetIoDirSendsItsFrameAndKeepsTheConnection)
{
    EXPECT_EQ(SendText("SETIODIR", "3"), KR_OK);
    // The fifth byte is the XOR of the four before it: AA ^ 02 ^ 01 ^ 03 = AA. That it equals the
    // start byte is chance.
    EXPECT_EQ(m_peer.Received(), (Bytes{0xAA, 0x02, 0x01, 0x03, 0xAA, 0x0D}));
    // 513 is 0x201, so only 0x01 goes into the frame.
    EXPECT_EQ(SendText("SETIOLEVEL", "513"), KR_OK); // the low 8 bits
    ASSERT_EQ(m_peer.Frames().size(), 2u);
    EXPECT_EQ(m_peer.Frames()[1].data, Bytes{1});
    EXPECT_TRUE(m_peer.Frames()[1].xorOk);
    EXPECT_EQ(m_peer.ConnectionCount(), 1);
    EXPECT_TRUE(m_peer.HasConnection());
}

TEST_F(LegacyControlFrames, AnswersWrittenIntoTheParameterBuffer)
{
    char param[KR_VALUE_SIZE];
    // Fills the buffer with a visible letter, so that any byte written beyond the answer can be
    // found; the last byte stays zero to keep it a valid string.
    std::memset(param, 'z', sizeof param);
    param[sizeof param - 1] = '\0';
    EXPECT_EQ(Send("GETADC", param), KR_OK);
    // 258 is 0x0102 and 772 is 0x0304. All four bytes differ, so a wrong byte order or exchanged
    // channels would change the text.
    EXPECT_STREQ(param, "258,772");
    // The text has seven characters and its terminator sits at index 7, so index 8 is the first
    // byte that must be untouched.
    EXPECT_EQ(param[8], 'z'); // nothing written past the text
    m_peer.SetIoState(1, 0);
    EXPECT_EQ(Send("GETIOSTAT", param), KR_OK);
    EXPECT_STREQ(param, "1,0");
    // The largest 16-bit value; read as a signed number it would appear as -1.
    m_peer.SetAdc(65535, 0);
    EXPECT_EQ(Send("GETADC", param), KR_OK);
    EXPECT_STREQ(param, "65535,0");
    // A null parameter buffer: the answer goes nowhere.
    EXPECT_EQ(Send("GETADC", nullptr), KR_OK);
}

TEST_F(LegacyControlFrames, AnswerFormsThatCountAndThatDoNot)
{
    using Form = sim::ControlPeer::AnswerForm;
    const struct Case {
        const char *name;
        Form form;
        int result;
        bool fullWait; // no valid frame: the whole answer window passes
    } cases[] = {
        {"junk before the frame",                  Form::JunkBefore, KR_OK, false},
        {"frame in two segments",                  Form::Split,      KR_OK, false},
        {"wrong XOR",                              Form::WrongXor,   0,     true },
        {"length past what arrived",               Form::PastEnd,    0,     true },
        {"fewer data bytes than the command uses", Form::ShortData,  0,     false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_peer.SetAnswerForm(c.form);
        // A failed command must leave the caller's text alone, so the buffer starts with a word
        // that no answer produces.
        char param[KR_VALUE_SIZE] = "untouched";
        const auto start = rig::Clock::now();
        EXPECT_EQ(Send("GETADC", param), c.result);
        EXPECT_STREQ(param, c.result == KR_OK ? "258,772" : "untouched");
        if (c.fullWait) {
            // The window is two seconds; the bound leaves some room for coarse timers.
            EXPECT_GE(MsSince(start), 1800);
        }
        if (c.result == 0) {
            // Waiting for the close also separates the cases: the next one starts on a new
            // connection, without leftovers of the refused answer.
            EXPECT_TRUE(m_peer.WaitDisconnected(1000)); // a refused answer closes the connection
        }
    }
}

TEST_F(LegacyControlFrames, NoAnswerFailsAfterTwoSeconds)
{
    m_peer.SetAnswerForm(sim::ControlPeer::AnswerForm::Silent);
    const auto start = rig::Clock::now();
    EXPECT_EQ(SendText("SETIODIR", "1"), 0);
    // Taken before the wait for the disconnect, so that this wait is not counted as part of the
    // command.
    const long long ms = MsSince(start);
    EXPECT_GE(ms, 1800);
    // Less than twice the two-second window, so the command cannot have waited a second full time.
    EXPECT_LT(ms, 4000);
    EXPECT_TRUE(m_peer.WaitDisconnected(1000));
}

TEST_F(LegacyControlFrames, ResetSendsTheTrailerAndCloses)
{
    EXPECT_EQ(SendText("RESETDEV", kMac), KR_OK);
    const Bytes frame = Frame(4, {});
    // The six bytes after A1 02 00 are those of kMac, the parameter text turned into binary, and
    // FF ends the trailer.
    const Bytes trailer = {0xA1, 0x02, 0x00, 0x02, 0x4B, 0x52, 0x00, 0x00, 0x07, 0xFF};
    Bytes expected = frame;
    expected.insert(expected.end(), trailer.begin(), trailer.end());
    EXPECT_EQ(m_peer.Received(), expected);
    EXPECT_TRUE(m_peer.WaitDisconnected(2000));
    // The next command connects anew.
    EXPECT_EQ(SendText("SETIODIR", "0"), KR_OK);
    // The reset closed the first connection, so the library must notice this and open a second one
    // instead of sending into the old one.
    EXPECT_EQ(m_peer.ConnectionCount(), 2);
}

TEST_F(LegacyControlFrames, CommandsThatDoNotApplySendNothing)
{
    EXPECT_EQ(SendText("RESETDEVDEFAULT", kMac), 0); // a UDP command
    EXPECT_EQ(SendText("GETADC", kMac, 48), 0);      // not a legacy type
    // Covers both refused commands at once: not a single byte may reach the peer within 200 ms.
    EXPECT_FALSE(m_peer.WaitReceived(1, 200));
    // Nothing listens there: the connect fails.
    EXPECT_EQ(KR_SendCmd(1, "127.0.0.1", 1, "SETIODIR", nullptr, 0), 0);
}

TEST_F(LegacyControlFrames, AKeptConnectionServesItsOwnPeerOnly)
{
    sim::ControlPeer other;
    ASSERT_TRUE(other.Start("127.0.0.1", 0));
    EXPECT_EQ(SendText("SETIODIR", "1"), KR_OK);
    EXPECT_EQ(SendText("SETIOLEVEL", "1"), KR_OK);
    EXPECT_EQ(m_peer.ConnectionCount(), 1);
    char param[KR_VALUE_SIZE] = "2";
    // The address is the same and only the port differs, so a kept connection must be matched by
    // port as well as by address.
    EXPECT_EQ(KR_SendCmd(1, "127.0.0.1", other.Port(), "SETIODIR", param, 0), KR_OK);
    EXPECT_EQ(other.Frames().size(), 1u);
    EXPECT_EQ(m_peer.Frames().size(), 2u);
    // Changing to another peer closes the connection to the first one; two are not kept side by
    // side.
    EXPECT_TRUE(m_peer.WaitDisconnected(1000));
}

TEST_F(LegacyDownload, EraseSendsTheEmptyTableThenResets)
{
    EXPECT_EQ(SendText("ERASE", kMac), KR_OK);
    ExpectResetLast();
    const Bytes received = m_peer.Received();
    // Must hold before the slice below, which would otherwise run past the end of a shorter
    // record.
    ASSERT_GE(received.size(), 10u);
    EXPECT_EQ(Bytes(received.begin(), received.begin() + 10),
              (Bytes{0xAA, 0x55, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0xFF}));
    EXPECT_TRUE(m_peer.Chunks().empty());
}

TEST_F(LegacyDownload, TwoFilesGoOutInChunksAtTheirStartAddresses)
{
    const std::string first = File("first.bin", 700);
    const std::string second = File("second-with-a-long-name.bin", 100);
    EXPECT_EQ(SendText("DOWNLOAD", first + "*" + second), KR_OK);
    ExpectResetLast();

    const std::vector<sim::ControlPeer::FileTable> tables = m_peer.Tables();
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_EQ(tables[0].count, 2);
    ASSERT_EQ(tables[0].entries.size(), 2u);
    EXPECT_EQ(tables[0].entries[0].name, "first.bin");
    // The table gives the true size, 700, while the start of the next file is moved on by the size
    // rounded up: 0x20000 + 0x400 = 0x20400, since 700 becomes 1024.
    EXPECT_EQ(tables[0].entries[0].size, 700u);
    EXPECT_EQ(tables[0].entries[0].start, 0x20000u);
    // The name is cut to its first 15 characters.
    EXPECT_EQ(tables[0].entries[1].name, "second-with-a-l");
    EXPECT_EQ(tables[0].entries[1].size, 100u);
    EXPECT_EQ(tables[0].entries[1].start, 0x20400u);

    const std::vector<sim::ControlPeer::Chunk> chunks = m_peer.Chunks();
    // 700 bytes need two chunks, 512 and 188, and the second file fits into one of 100. A chunk
    // carries bytes of one file only.
    ASSERT_EQ(chunks.size(), 3u);
    const struct {
        uint8_t file;
        uint32_t offset;
        size_t size;
        const std::string &path;
    } expected[] = {
        {0, 0,   512, first },
        {0, 512, 188, first },
        {1, 0,   100, second}
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chunks[i].file, expected[i].file);
        // The offset counts from the start of the file, not from the start address in the table,
        // so it begins at 0 again for the second file.
        EXPECT_EQ(chunks[i].offset, expected[i].offset);
        const Bytes &all = m_contents[expected[i].path];
        EXPECT_EQ(chunks[i].bytes, Bytes(all.begin() + expected[i].offset,
                                         all.begin() + expected[i].offset + expected[i].size));
    }
}

TEST_F(LegacyDownload, MissingAcknowledgementsStopTheTransferButNotTheReset)
{
    const std::string path = File("fw.bin", 1500);
    m_peer.SetAckLimit(2); // the table and the first chunk
    // The result is KR_OK although the file did not arrive whole: it reports the reset, not the
    // transfer.
    EXPECT_EQ(SendText("DOWNLOAD", path), KR_OK);
    ExpectResetLast();
    EXPECT_EQ(m_peer.Tables().size(), 1u);
    // 1500 bytes would take three chunks of 512, 512 and 476. The second is sent but not
    // acknowledged, so the third does not follow.
    EXPECT_EQ(m_peer.Chunks().size(), 2u);

    m_peer.ClearReceived();
    // Replaces the limit of the first half, so that here the wrong byte alone stops the transfer.
    m_peer.SetAckLimit(-1);
    m_peer.SetAckForm(sim::ControlPeer::AckForm::WrongByte);
    EXPECT_EQ(SendText("DOWNLOAD", path), KR_OK);
    ExpectResetLast();
    EXPECT_EQ(m_peer.Tables().size(), 1u);
    // The acknowledgement of the table was already wrong, so not even the first chunk goes out.
    EXPECT_TRUE(m_peer.Chunks().empty());
}

TEST_F(LegacyDownload, BadFileListsSendNoTable)
{
    const std::string ok = File("ok.bin", 10);
    // The plain sizes add up to 114176 + 10 = 114186, still below 0x1C000 = 114688. The case
    // reaches the limit only because sizes are counted rounded up: ten bytes taken as 512 give
    // exactly 114688.
    const std::string big = File("big.bin", 0x1C000 - 512);
    const std::string fifo = (m_dir / "fifo").string();
    // Opening a pipe for reading normally blocks until someone writes to it, and nobody does here.
    // The download must refuse it without getting stuck.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct Case {
        const char *name;
        std::string list;
        bool refused; // 0 and nothing sent; otherwise the result is the reset's
    } cases[] = {
        {"missing file",        ok + "*" + (m_dir / "missing.bin").string(), true },
        {"a directory",         m_dir.string(),                              true },
        {"a pipe",              fifo,                                        true },
        {"sizes reach 0x1C000", big + "*" + ok,                              false},
        {"no file at all",      "**",                                        false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_peer.ClearReceived();
        // Taken anew for each case, because the peer's count runs on through the whole test.
        const int connections = m_peer.ConnectionCount();
        if (c.refused) {
            EXPECT_EQ(SendText("DOWNLOAD", c.list), 0);
            // The whole list is checked before connecting, so one bad entry stops even the good
            // file listed before it.
            EXPECT_EQ(m_peer.ConnectionCount(), connections);
            EXPECT_TRUE(m_peer.Frames().empty());
        } else {
            EXPECT_EQ(SendText("DOWNLOAD", c.list), KR_OK);
            ExpectResetLast();
        }
        EXPECT_TRUE(m_peer.Tables().empty());
        EXPECT_TRUE(m_peer.Chunks().empty());
    }
}

TEST_F(LegacyDownload, MoreThanFiveFilesAreRefusedBeforeAnythingIsSent)
{
    const std::string f = File("f.bin", 1);
    std::string list = f;
    // One entry plus five more makes six. The file is valid and one byte long, so only the number
    // of entries can cause the refusal.
    for (int i = 0; i < 5; ++i)
        list += "*" + f;
    EXPECT_EQ(SendText("DOWNLOAD", list), 0);
    EXPECT_FALSE(m_peer.WaitReceived(1, 200));
    // No connection was opened at all, so the count is checked ahead of the connect and no reset
    // follows.
    EXPECT_EQ(m_peer.ConnectionCount(), 0);
}
