// The firmware update exports against the simulated update device: the update-mode command,
// the ready reply, both frame forms byte by byte, and every acknowledgement rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "krconfig.h"
#include "sim/core/Fleet.h"
#include "sim/kinds/UpdatePeer.h"
#include "support/FleetRig.h"

namespace
{

using sim::UpdatePeer;
using Answer = UpdatePeer::FrameAnswer;

// Two loopback addresses let one machine play both the device and a stranger, whose replies the
// library must tell apart.
const char kDeviceIp[] = "127.0.0.2";
const char kForeignIp[] = "127.0.0.3";
const uint16_t kUpdatePort = 9200;
const uint16_t kCommandPort = 8801;
// The fleet text in the last test repeats this address, the device's IP and the update port; they
// have to be changed together.
const std::array<uint8_t, 6> kMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
// The guard bytes as the public header documents them.
const uint8_t kGuard[6] = {0xAA, 0x55, 0xA5, 0x5A, 0xC3, 0x3C};
// Upper limit for datagrams that should come, and normally not used up. Tests that expect silence
// wait 300 ms instead, because they always spend the whole time.
const int kWaitMs = 3000;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Byte i is i * 7 + 1 cut to 8 bits: 1, 8, 15 and so on, with 260 becoming 4 at i = 37. Since 7 is
// odd, 256 neighbouring bytes all differ, so shifted data does not compare equal. Length 0 gives
// an empty vector.
std::vector<uint8_t> Pattern(size_t length)
{
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    return data;
}

// Starts the simulated device for each test on both ports. It does not open the library's update
// socket: each test calls KR_InitSendUDP itself, or leaves it out on purpose.
class UdpUpdate : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        device.SetMac(kMac);
        device.SetForeignAddress(kForeignIp);
        ASSERT_TRUE(device.Start(kDeviceIp, kUpdatePort, kCommandPort));
    }
    // The update socket belongs to the library and outlives the test body, so it is closed here
    // and the next test starts without one.
    void TearDown() override { KR_CloseReadSendUDP(); }

    UpdatePeer device;
};

// The same device for each case of a table; a case's name names its test.
template <typename Case>
class UdpUpdateCases : public UdpUpdate, public ::testing::WithParamInterface<Case>
{
};

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique
// within a table.
const auto kCaseName = [](const auto &info) { return std::string(info.param.name); };

// The two frame exports, by form.
enum class Form { First, Second };

// Lets one test body cover both exports, which take the same arguments and differ in their frame
// header and in how they treat a resend reply.
int SendFrame(Form form, uint32_t address, const uint8_t *data, uint32_t length, uint32_t *value)
{
    return form == Form::First ? KR_SendUDPUpdateFrame(address, data, length, value)
                               : KR_SendUDPUpdateFirmeCanGwNew(address, data, length, value);
}

TEST_F(UdpUpdate, CommandOnItsOwnPortThenReady)
{
    KR_InitSendUDP(kDeviceIp, kUpdatePort);
    EXPECT_EQ(KR_SendUpdateCmdCanGwNew(kMac.data(), kDeviceIp, kCommandPort), KR_OK);
    // A UDP send returns before the device has read the datagram, so the test waits before it
    // looks at the list.
    ASSERT_TRUE(device.WaitReceived(1, kWaitMs));
    UpdatePeer::Datagram command = device.Received().at(0);
    EXPECT_EQ(command.port, kCommandPort);
    // The command is 12 bytes: the 6 of the MAC in the order given, then the 6 guard bytes.
    std::vector<uint8_t> expected(kMac.begin(), kMac.end());
    expected.insert(expected.end(), kGuard, kGuard + 6);
    EXPECT_EQ(command.bytes, expected);
    EXPECT_TRUE(device.InUpdateMode());
    EXPECT_EQ(KR_IsReadySendUDP(0, 0, 0, 0), KR_OK);
}

TEST_F(UdpUpdate, CommandOnTheUpdatePortIgnoresItsAddress)
{
    KR_InitSendUDP(kDeviceIp, kUpdatePort);
    // Neither the foreign address nor port 1234 is used: the command goes where KR_InitSendUDP
    // pointed, unlike the command to port 8801 in the test above.
    EXPECT_EQ(KR_SendUpdateCmdCanGwNew(kMac.data(), kForeignIp, 1234), KR_OK);
    ASSERT_TRUE(device.WaitReceived(1, kWaitMs));
    EXPECT_EQ(device.Received().at(0).port, kUpdatePort);
    EXPECT_EQ(device.Received().at(0).bytes.size(), 12u);
    // The arguments of the ready check change nothing.
    EXPECT_EQ(KR_IsReadySendUDP(230, 1, 2, 3), KR_OK);
}

TEST_F(UdpUpdate, CommandWithoutMacIsNotSent)
{
    EXPECT_EQ(KR_SendUpdateCmdCanGwNew(nullptr, kDeviceIp, kCommandPort), KR_FAILED);
    // The failure result alone would not prove that nothing went out, so the device listens a
    // little longer.
    EXPECT_FALSE(device.WaitReceived(1, 300));
}

TEST_F(UdpUpdate, SilentDeviceIsNotReadyAfterAboutASecond)
{
    // The device still takes the command but keeps quiet when asked whether it is ready.
    device.SetReadyAnswer(false);
    KR_InitSendUDP(kDeviceIp, kUpdatePort);
    ASSERT_EQ(KR_SendUpdateCmdCanGwNew(kMac.data(), kDeviceIp, kCommandPort), KR_OK);
    auto start = Clock::now();
    EXPECT_EQ(KR_IsReadySendUDP(0, 0, 0, 0), KR_FAILED);
    // The limits are loose on both sides of one second: 0.8 allows for timer inaccuracy, 5.0 for a
    // busy machine.
    EXPECT_GT(SecondsSince(start), 0.8);
    EXPECT_LT(SecondsSince(start), 5.0);
}

struct FrameCase {
    const char *name;
    Form form;
    // 0xFFFFFFFF is not an ordinary address: it marks the last frame and changes the second byte
    // of the header from 1 to 2.
    uint32_t address;
    uint32_t length;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; otherwise it
// would dump the struct's bytes.
void PrintTo(const FrameCase &c, std::ostream *os)
{
    *os << c.name;
}

using UdpUpdateFrame = UdpUpdateCases<FrameCase>;

TEST_P(UdpUpdateFrame, BytesOnTheWire)
{
    const FrameCase &c = GetParam();
    KR_InitSendUDP(kDeviceIp, kUpdatePort);
    std::vector<uint8_t> data = Pattern(c.length);
    uint32_t value = 0;
    EXPECT_EQ(SendFrame(c.form, c.address, data.data(), c.length, &value), KR_OK);
    EXPECT_EQ(value, c.address); // the device acknowledges with the frame's address
    ASSERT_TRUE(device.WaitReceived(1, kWaitMs));
    const std::vector<uint8_t> b = device.Received().at(0).bytes;

    // The first form has the start byte, the kind and a 4-byte address, 6 bytes in all; the second
    // puts a 2-byte length before the address.
    size_t head = c.form == Form::First ? 6 : 8;
    // The data area is 1024 bytes whatever the length, so frames are 1030 or 1032 bytes long even
    // with no data.
    ASSERT_EQ(b.size(), head + 1024);
    EXPECT_EQ(b[0], 0x55);
    EXPECT_EQ(b[1], c.address == 0xFFFFFFFFu ? 2 : 1);
    if (c.form == Form::Second) {
        // For 100 bytes the field holds 104, sent as 0x68 0x00. The full frame gives 1028, or
        // 0x0404, which looks the same in either byte order, so the short cases are the ones that
        // pin the order down.
        EXPECT_EQ(b[2], (c.length + 4) & 0xFF); // little-endian length, address included
        EXPECT_EQ(b[3], (c.length + 4) >> 8);
    }
    // In both forms the address is the last four bytes before the data, so one set of checks
    // serves both.
    const uint8_t *address = &b[head - 4];
    EXPECT_EQ(address[0], c.address >> 24); // big-endian address
    EXPECT_EQ(address[1], (c.address >> 16) & 0xFF);
    EXPECT_EQ(address[2], (c.address >> 8) & 0xFF);
    EXPECT_EQ(address[3], c.address & 0xFF);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), b.begin() + head));
    // The rest of the data area must be zero: 924 bytes for a length of 100, none for a full
    // frame.
    EXPECT_TRUE(
        std::all_of(b.begin() + head + c.length, b.end(), [](uint8_t x) { return x == 0; }));
}

// Covers a length of 0, a partly filled frame and the largest one. In the empty case the data
// pointer may be null, which is accepted because there is nothing to read.
const FrameCase kFrameCases[] = {
    // name                 form          address      length
    {"FirstData",  Form::First,  0x01020304, 100 },
    {"FirstLast",  Form::First,  0xFFFFFFFF, 100 },
    {"FirstFull",  Form::First,  0x00000400, 1024},
    {"FirstEmpty", Form::First,  0,          0   },
    {"SecondData", Form::Second, 0x01020304, 100 },
    {"SecondLast", Form::Second, 0xFFFFFFFF, 100 },
    {"SecondFull", Form::Second, 0x00000400, 1024},
};

INSTANTIATE_TEST_SUITE_P(Cases, UdpUpdateFrame, ::testing::ValuesIn(kFrameCases), kCaseName);

struct ReplyCase {
    const char *name;
    Form form;
    Answer answer;
    int expected;
    uint32_t value;    // reply value given back
    bool closesSocket; // the update socket is closed afterwards
};

void PrintTo(const ReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

const uint32_t kAddress = 0x00000800;
// Differs from every value a reply can bring in these cases, so finding it afterwards means the
// library wrote nothing.
const uint32_t kUntouched = 0xDEADBEEF;

using UdpUpdateReply = UdpUpdateCases<ReplyCase>;

// Sends one frame against a device with a fixed way of answering, checks result, value and waiting
// time, then sends a second frame to find out whether the update socket survived.
TEST_P(UdpUpdateReply, ResultAndValue)
{
    const ReplyCase &c = GetParam();
    device.SetFrameAnswer(c.answer);
    // Matters only in the resend cases: the first form hands 513 back unchanged, the second
    // reports 512.
    device.SetResendValue(513);
    KR_InitSendUDP(kDeviceIp, kUpdatePort);
    std::vector<uint8_t> data = Pattern(64);
    uint32_t value = kUntouched;
    auto start = Clock::now();
    EXPECT_EQ(SendFrame(c.form, kAddress, data.data(), 64, &value), c.expected);
    EXPECT_EQ(value, c.value);
    // Without acceptance the export waits its five rounds of one second and 200 ms.
    if (c.expected == KR_FAILED) {
        // Five rounds of 1.2 seconds make about 6, so 5 is a lower limit with some slack and 15
        // leaves room for a slow machine.
        EXPECT_GT(SecondsSince(start), 5.0);
        EXPECT_LT(SecondsSince(start), 15.0);
    }
    EXPECT_EQ(device.Received().size(), 1u); // the frame is never repeated by the library

    // A closed update socket sends nothing until it is opened again.
    device.SetFrameAnswer(Answer::Accept);
    // Drops the first frame from the list, otherwise the wait below would count it and report a
    // datagram that was never sent.
    device.ClearReceived();
    // With the device accepting again, the outcome depends only on whether the socket is still
    // open.
    int next = SendFrame(c.form, kAddress, data.data(), 64, &value);
    if (c.closesSocket) {
        EXPECT_EQ(next, KR_FAILED);
        EXPECT_FALSE(device.WaitReceived(1, 300));
        // Opening it again is all that is needed after a refusal; the same frame then goes
        // through.
        KR_InitSendUDP(kDeviceIp, kUpdatePort);
        next = SendFrame(c.form, kAddress, data.data(), 64, &value);
    }
    EXPECT_EQ(next, KR_OK);
}

// The value and the result are independent: a refusal still hands back the address, and the first
// form fails on a resend reply yet delivers its 513. Only silence and a reply that is too short
// leave the caller's variable alone.
const ReplyCase kReplyCases[] = {
    // name                  form          answer            expected            value       closes
    {"FirstAccepted",          Form::First,  Answer::Accept,  KR_OK,             kAddress,   false},
    {"FirstRefused",           Form::First,  Answer::Refuse,  KR_UPDATE_REFUSED, kAddress,   true },
    {"FirstResendNotKnown",    Form::First,  Answer::Resend,  KR_FAILED,         513,        false},
    {"SecondAccepted",         Form::Second, Answer::Accept,  KR_OK,             kAddress,   false},
    {"SecondRefused",          Form::Second, Answer::Refuse,  KR_UPDATE_REFUSED, kAddress,   true },
    {"SecondResend",           Form::Second, Answer::Resend,  KR_UPDATE_RESEND,  512,        false},
    {"Silent",                 Form::First,  Answer::Silent,  KR_FAILED,         kUntouched, false},
    {"ShortReplyIgnored",      Form::Second, Answer::Short,   KR_FAILED,         kUntouched, false},
    // The value is taken from any datagram, the result only from the device's address.
    {"FirstFromOtherAddress",  Form::First,  Answer::Foreign, KR_FAILED,         kAddress,   false},
    {"SecondFromOtherAddress", Form::Second, Answer::Foreign, KR_FAILED,         kAddress,   false},
};

INSTANTIATE_TEST_SUITE_P(Cases, UdpUpdateReply, ::testing::ValuesIn(kReplyCases), kCaseName);

struct BadFrameCase {
    const char *name;
    Form form;
    // False passes a null pointer together with a length that is not 0.
    bool withData;
    uint32_t length;
};

void PrintTo(const BadFrameCase &c, std::ostream *os)
{
    *os << c.name;
}

using UdpUpdateBadFrame = UdpUpdateCases<BadFrameCase>;

TEST_P(UdpUpdateBadFrame, NotSent)
{
    const BadFrameCase &c = GetParam();
    KR_InitSendUDP(kDeviceIp, kUpdatePort);
    // As long as the longest length in the table, so a frame that was wrongly accepted would still
    // read inside the buffer.
    std::vector<uint8_t> data = Pattern(2048);
    uint32_t value = kUntouched;
    EXPECT_EQ(SendFrame(c.form, kAddress, c.withData ? data.data() : nullptr, c.length, &value),
              KR_FAILED);
    // A frame refused before sending must not touch the caller's variable either.
    EXPECT_EQ(value, kUntouched);
    EXPECT_FALSE(device.WaitReceived(1, 300));
}

// 1025 is one byte above the largest frame and 2048 is far above it; the null cases use 10, so
// their length cannot be the reason for the failure.
const BadFrameCase kBadFrameCases[] = {
    // name            form          withData  length
    {"FirstTooLong",  Form::First,  true,  1025},
    {"SecondTooLong", Form::Second, true,  2048},
    {"FirstNoData",   Form::First,  false, 10  },
    {"SecondNoData",  Form::Second, false, 10  },
};

INSTANTIATE_TEST_SUITE_P(Cases, UdpUpdateBadFrame, ::testing::ValuesIn(kBadFrameCases), kCaseName);

TEST_F(UdpUpdate, FrameBeforeInitIsNotSent)
{
    // KR_InitSendUDP is left out here, so the library has no update socket to send on.
    uint32_t value = kUntouched;
    std::vector<uint8_t> data = Pattern(16);
    EXPECT_EQ(KR_SendUDPUpdateFrame(kAddress, data.data(), 16, &value), KR_FAILED);
    EXPECT_FALSE(device.WaitReceived(1, 300));
}

TEST_F(UdpUpdate, NullReplyValueIsAllowed)
{
    KR_InitSendUDP(kDeviceIp, kUpdatePort);
    std::vector<uint8_t> data = Pattern(16);
    // The reply's value is optional for the caller; the acknowledgement still decides the result.
    EXPECT_EQ(KR_SendUDPUpdateFirmeCanGwNew(kAddress, data.data(), 16, nullptr), KR_OK);
}

} // namespace

namespace
{

// The same steps with a device that a fleet file declares inside the simulator: the command
// reaches it on the configuration port, the frames on its update port.
TEST(UdpUpdateFleet, DeclaredDeviceTakesTheImage)
{
    // The device always asks for a resend, so the one frame sent below has a predictable answer.
    const char fleet[] = R"({ "devices": [ {
        "kind": "update", "ip": "127.0.0.2", "mac": "02:11:22:33:44:55",
        "options": { "port": 9200, "answer": "resend", "resend_value": 513 } } ] })";
    sim::Simulator simulator;
    // An ASSERT inside the helper only leaves the helper; this wrapper ends the test too, instead
    // of going on without a device.
    ASSERT_NO_FATAL_FAILURE(rig::StartFleet(simulator, fleet));

    KR_InitSendUDP(kDeviceIp, kUpdatePort);
    EXPECT_EQ(KR_SendUpdateCmdCanGwNew(kMac.data(), kDeviceIp, kCommandPort), KR_OK);
    EXPECT_EQ(KR_IsReadySendUDP(0, 0, 0, 0), KR_OK);
    std::vector<uint8_t> data = Pattern(100);
    uint32_t value = 0;
    EXPECT_EQ(KR_SendUDPUpdateFirmeCanGwNew(kAddress, data.data(), 100, &value), KR_UPDATE_RESEND);
    // The declared 513 comes back as 512, as in the second form's resend case above.
    EXPECT_EQ(value, 512u);
    // rfind with position 0 tests for the prefix only. The wait allows for the exchange being
    // recorded slightly after the reply has reached the caller.
    EXPECT_TRUE(simulator.WaitForExchanges(
        [](const sim::Exchange &e) { return e.what.rfind("update frame", 0) == 0; }, 1, kWaitMs));
    // This test has no fixture to close the library's update socket, so it does so itself.
    KR_CloseReadSendUDP();
}

} // namespace
