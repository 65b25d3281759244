// The serial port over a pseudo-terminal pair: the library opens the slave end as its device,
// the test plays the other end of the cable on the master.
#include "platform/peer/Pty.h"
#include "platform/posix/SerialTermios.h"
#include "transport/SerialPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

// Elapsed time is cut down to whole milliseconds, so 99.9 ms reads as 99. The lower bounds in the
// timeout tests sit at 95 for a 100 ms timeout to leave room for this.
long MsSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The port object, its name and its settings are globals shared by all tests here, so the fixture
// resets the settings on both sides of each test and closes the port afterwards. Without that, an
// open port or a changed baud rate would leak into the next test.
class SerialTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Open());
        ResetSerialSettings();
        // EnsureSerialOpen takes no arguments, so the slave path has to be in this global before a
        // test opens the port.
        g_SerialPortName = pty.SlavePath();
    }
    void TearDown() override
    {
        g_SerialPort.ClosePort();
        g_SerialPortName.clear();
        ResetSerialSettings();
    }

    // Terminal attributes belong to the terminal, not to one descriptor, so reading them through
    // the test's own slave descriptor shows what the library set through its own.
    termios LineSettings() const
    {
        termios t{};
        EXPECT_EQ(0, tcgetattr(pty.SlaveFd(), &t));
        return t;
    }

    // Returns one packet, or an empty string when Read fails.
    std::string ReadPacket(uint32_t timeoutMs = 2000)
    {
        char buffer[256];
        // Starts at a nonzero value so that the check below proves a failed Read resets the count
        // to 0.
        uint32_t count = 99;
        if (!g_SerialPort.Read(buffer, sizeof buffer, count, timeoutMs)) {
            EXPECT_EQ(0u, count);
            return std::string();
        }
        return std::string(buffer, count);
    }

    platform::PtyPair pty;
};

// Comparing under this mask for equality proves both that the expected bits are set and that the
// others are clear.
constexpr tcflag_t kLineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;

TEST_F(SerialTest, OpensOnDemandWithTheSharedSettings)
{
    EXPECT_FALSE(g_SerialPort.IsOpen());
    ASSERT_TRUE(EnsureSerialOpen());
    EXPECT_TRUE(g_SerialPort.IsOpen());
    EXPECT_TRUE(EnsureSerialOpen());

    const termios t = LineSettings();
    EXPECT_EQ(B115200, cfgetospeed(&t));
    // CS8 alone under the mask means eight data bits, no parity, one stop bit and no hardware flow
    // control.
    EXPECT_EQ(static_cast<tcflag_t>(CS8), t.c_cflag & kLineBits);
    EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ISIG));

    // ClosePort returns nonzero when it closed an open port and 0 when there was nothing to close.
    EXPECT_NE(0, g_SerialPort.ClosePort());
    EXPECT_FALSE(g_SerialPort.IsOpen());
    EXPECT_EQ(0, g_SerialPort.ClosePort());
}

struct LineCase {
    const char *name;
    // Applied to default-constructed settings, so each case states only what differs from the
    // defaults.
    std::function<void(platform::SerialLineSettings &)> change;
    speed_t speed;
    tcflag_t bits; // of kLineBits
};

void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

class SerialTermiosTest : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(SerialTermiosTest, MapsTheSettings)
{
    const LineCase &c = GetParam();
    platform::SerialLineSettings s;
    c.change(s);
    termios t{};
    // Set beforehand so that the last check shows ToTermios clears these flags rather than merely
    // leaving them unset.
    t.c_lflag = ICANON | ECHO;
    ASSERT_TRUE(platform::ToTermios(s, t));
    EXPECT_EQ(c.speed, cfgetospeed(&t));
    EXPECT_EQ(c.speed, cfgetispeed(&t));
    EXPECT_EQ(c.bits, t.c_cflag & kLineBits);
    EXPECT_EQ(static_cast<tcflag_t>(CLOCAL | CREAD), t.c_cflag & (CLOCAL | CREAD));
    EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO));
}

using Line = platform::SerialLineSettings;

INSTANTIATE_TEST_SUITE_P(
    Settings, SerialTermiosTest,
    ::testing::Values(
        LineCase{"Defaults", [](Line &) {}, B115200, CS8},
        LineCase{"SevenOddTwoStop",
                 [](Line &s) {
                     s.baudRate = 9600;
                     s.dataBits = 7;
                     s.parity = 1;
                     s.stopBits = 2;
                 },
                 B9600, CS7 | PARENB | PARODD | CSTOPB},
        LineCase{"FiveBits", [](Line &s) { s.dataBits = 5; }, B115200, CS5},
        LineCase{"Even", [](Line &s) { s.parity = 2; }, B115200, CS8 | PARENB},
        LineCase{"Mark", [](Line &s) { s.parity = 3; }, B115200, CS8 | PARENB | PARODD | CMSPAR},
        LineCase{"Space", [](Line &s) { s.parity = 4; }, B115200, CS8 | PARENB | CMSPAR},
        LineCase{"OneAndAHalfStopBitsAsTwo", [](Line &s) { s.stopBits = 1; }, B115200,
                 CS8 | CSTOPB},
        LineCase{"CtsFlow", [](Line &s) { s.ctsFlow = true; }, B115200, CS8 | CRTSCTS},
        LineCase{"RtsHandshake", [](Line &s) { s.rtsControl = 2; }, B115200, CS8 | CRTSCTS},
        LineCase{"RtsToggleIsOn", [](Line &s) { s.rtsControl = 3; }, B115200, CS8}),
    [](const auto &p) { return std::string(p.param.name); });

struct RefusedCase {
    const char *name;
    std::function<void(SerialSettings &)> change;
};

void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.name;
}

// WithParamInterface adds only the parameter; TestWithParam would bring in a second Test base next
// to the one from SerialTest.
class SerialRefusedTest : public SerialTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(SerialRefusedTest, OpenFailsAndLeavesThePortClosed)
{
    SerialSettings s;
    GetParam().change(s);
    // The path is valid here, so only the changed setting can make the open fail.
    EXPECT_EQ(0, g_SerialPort.OpenPort(pty.SlavePath().c_str(), s));
    EXPECT_FALSE(g_SerialPort.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SerialRefusedTest,
    ::testing::Values(RefusedCase{"UnknownBaudRate", [](SerialSettings &s) { s.baudRate = 12345; }},
                      RefusedCase{"FourDataBits", [](SerialSettings &s) { s.dataBits = 4; }},
                      RefusedCase{"NineDataBits", [](SerialSettings &s) { s.dataBits = 9; }},
                      RefusedCase{"ParityCode5", [](SerialSettings &s) { s.parity = 5; }},
                      RefusedCase{"StopBitCode3", [](SerialSettings &s) { s.stopBits = 3; }}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(SerialTest, OpenFailsForUnusableNames)
{
    // Begins with the real slave path, so a name cut back to that prefix would open the terminal
    // and fail the test.
    const std::string overlong = pty.SlavePath() + std::string(300, 'x');
    // /dev/null exists and can be opened but is not a terminal, so a successful open alone must
    // not be enough.
    for (const std::string &name :
         {std::string(), std::string("/nonexistent/tty0"), std::string("/dev/null"), overlong}) {
        g_SerialPortName = name;
        EXPECT_FALSE(EnsureSerialOpen()) << name;
        EXPECT_FALSE(g_SerialPort.IsOpen()) << name;
    }
    EXPECT_EQ(0, g_SerialPort.OpenPort(nullptr, g_SerialSettings));
}

TEST(SerialReadInterval, IsFourCharacterTimes)
{
    // The expected values equal 400000 / baud, rounded down and at least 1: 9600 gives 41.67 and
    // so 41, 921600 gives 0.43 and is raised to 1. A baud rate of 0 also yields 1 instead of
    // dividing by zero.
    struct {
        uint32_t baud;
        uint32_t ms;
    } const cases[] = {
        {115200, 3 },
        {9600,   41},
        {4800,   83},
        {400000, 1 },
        {921600, 1 },
        {0,      1 }
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.ms, CKRSerialPort::ReadIntervalMs(c.baud)) << c.baud;
    }
}

class SerialPacketTest : public SerialTest, public ::testing::WithParamInterface<uint32_t>
{
};

// Bytes separated by more than the read interval are two packets; bytes without a gap are one.
TEST_P(SerialPacketTest, OneReadReturnsOnePacket)
{
    // Must precede the open, which applies the shared settings.
    g_SerialSettings.baudRate = GetParam();
    ASSERT_TRUE(EnsureSerialOpen());
    // Far above the read interval, so scheduling delays cannot merge the packets, yet below
    // ReadPacket's 2000 ms timeout: 10 * 3 + 50 = 80 ms at 115200 and 10 * 41 + 50 = 460 ms at
    // 9600.
    const auto gap = std::chrono::milliseconds(10 * CKRSerialPort::ReadIntervalMs(GetParam()) + 50);

    // Writes from a second thread so that the first Read runs while the line falls silent and has
    // to end the packet on the gap.
    std::thread cable([&] {
        pty.Write("first packet");
        std::this_thread::sleep_for(gap);
        pty.Write("second");
    });
    EXPECT_EQ("first packet", ReadPacket());
    EXPECT_EQ("second", ReadPacket());
    // ReadPacket uses only non-fatal checks, so the join is reached even when a read fails;
    // destroying a joinable thread would terminate the program.
    cable.join();

    ASSERT_TRUE(pty.Write("ab"));
    ASSERT_TRUE(pty.Write("cd"));
    EXPECT_EQ("abcd", ReadPacket());
}

INSTANTIATE_TEST_SUITE_P(Bauds, SerialPacketTest, ::testing::Values(115200u, 9600u));

TEST_F(SerialTest, ReadStopsAtTheCapacity)
{
    ASSERT_TRUE(EnsureSerialOpen());
    ASSERT_TRUE(pty.Write(std::string(100, 'z')));
    char buffer[10];
    uint32_t count = 0;
    ASSERT_NE(0, g_SerialPort.Read(buffer, sizeof buffer, count, 2000));
    EXPECT_EQ(10u, count);
    // The 90 bytes beyond the capacity stay queued for the next read and are not lost.
    EXPECT_EQ(std::string(90, 'z'), ReadPacket());
}

TEST_F(SerialTest, ReadWithoutAnswerFailsAfterTheTimeout)
{
    ASSERT_TRUE(EnsureSerialOpen());
    const auto start = Clock::now();
    EXPECT_EQ("", ReadPacket(100));
    EXPECT_GE(MsSince(start), 95);
    // The upper bound catches a read that ignores the 100 ms it was given and waits much longer.
    EXPECT_LT(MsSince(start), 1000);
}

TEST_F(SerialTest, ReadAndWriteFailWhenClosed)
{
    char buffer[8] = {};
    // Nonzero before each call, so the checks show that a failing call itself sets the count to 0.
    uint32_t count = 5;
    EXPECT_EQ(0, g_SerialPort.Read(buffer, sizeof buffer, count, 10));
    EXPECT_EQ(0u, count);
    count = 5;
    EXPECT_EQ(0, g_SerialPort.Write(buffer, sizeof buffer, count, 10));
    EXPECT_EQ(0u, count);
}

class SerialDiscardTest : public SerialTest, public ::testing::WithParamInterface<bool>
{
};

// Input that arrived before a request is thrown away when the request is written.
TEST_P(SerialDiscardTest, WriteDiscardsUnreadInput)
{
    const bool discard = GetParam();
    ASSERT_TRUE(EnsureSerialOpen());
    ASSERT_TRUE(pty.Write("stale"));
    // Polling waits for the bytes without consuming them. Without this wait the request could be
    // written before the stale input arrived, and there would be nothing to discard.
    pollfd p{pty.SlaveFd(), POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 2000)); // the stale bytes wait on the device side

    uint32_t written = 0;
    ASSERT_NE(0, g_SerialPort.Write("request", 7, written, 1000, discard));
    EXPECT_EQ(7u, written);
    char got[16];
    ASSERT_EQ(7, pty.Read(got, sizeof got, 2000, 20));
    EXPECT_EQ("request", std::string(got, 7));

    ASSERT_TRUE(pty.Write("answer"));
    const std::string answer = ReadPacket();
    if (discard) {
        EXPECT_EQ("answer", answer);
    } else {
        // Both texts may already be queued when the read starts, so it can return them as one
        // packet; only the prefix is certain.
        EXPECT_EQ("stale", answer.substr(0, 5)); // with or without the answer after it
    }
}

INSTANTIATE_TEST_SUITE_P(Discard, SerialDiscardTest, ::testing::Bool());

TEST_F(SerialTest, WriteGivesUpAfterTheTimeout)
{
    ASSERT_TRUE(EnsureSerialOpen());
    // Nobody reads the other end, so the line's buffers fill up.
    const std::string big(4 << 20, 'w');
    uint32_t written = 0;
    const auto start = Clock::now();
    // The 4 MiB cannot fit in the terminal's buffers, so Write has to stop at its 100 ms timeout
    // and report failure, with a count below the full size.
    EXPECT_EQ(0, g_SerialPort.Write(big.data(), static_cast<uint32_t>(big.size()), written, 100));
    EXPECT_LT(written, big.size());
    EXPECT_GE(MsSince(start), 95);
    EXPECT_LT(MsSince(start), 2000);
}

} // namespace
