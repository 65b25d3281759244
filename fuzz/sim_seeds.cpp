// Writes the seeds of the Wi-Fi section and ZigBee module targets from the simulator's own
// encodings: the answers its devices give, as corpus/<target>/sim-*. Run it from the build
// tree (`fuzz/sim_seeds`) after a change of the simulated devices; it writes nothing else.
#include "sim/kinds/WifiDevice.h"
#include "sim/kinds/ZigbeeDevice.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

// One control byte, then the datagram unchanged. The target's directory is made when missing, and
// a file of the same name is replaced.
void Write(const std::string &target, const std::string &name, uint8_t control,
           const sim::Bytes &datagram)
{
    const std::filesystem::path dir = std::filesystem::path(KR_FUZZ_CORPUS_DIR) / target;
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / ("sim-" + name), std::ios::binary);
    out.put(static_cast<char>(control));
    out.write(reinterpret_cast<const char *>(datagram.data()),
              static_cast<std::streamsize>(datagram.size()));
}

// Bytes not set here stay zero; the MAC fills bytes 4 to 9, so the request size must be at least
// 10.
sim::Bytes Request(uint8_t code, const sim::Mac &mac)
{
    sim::Bytes r(sim::kWifiRequestSize, 0);
    r[1] = 0xEC;
    r[2] = code;
    std::copy(mac.begin(), mac.end(), r.begin() + 4);
    return r;
}

void WifiSeeds()
{
    sim::WifiSettings s;
    s.mac = {0x02, 0x4B, 0x52, 0x00, 0x00, 0x01};
    s.ports.assign(4, sim::Bytes(sim::kWifiPortRecordSize, 0));
    s.interfaces.assign(2, sim::Bytes(sim::kWifiEthernetRecordSize, 0));
    for (size_t i = 0; i < s.ports.size(); ++i) {
        // The rate takes four bytes, high byte first, from offset 269: 115200 is 0x0001C200, so
        // only the two middle bytes need setting in the zeroed record.
        s.ports[i][269 + 1] = 0x01, s.ports[i][269 + 2] = 0xC2; // 115200
        s.ports[i][273] = 0xFF;
        s.ports[i][275] = 8;
    }
    s.interfaces[0][48] = 10, s.interfaces[0][51] = 2;
    const char mode[] = "STA";
    // Three letters are copied without the terminator, so the byte after them keeps what it held.
    std::copy(mode, mode + 3, s.wifi.begin() + 42);
    s.dhcp[42] = 1;
    s.dhcp[84] = 0xFF;
    const char *names[] = {"port", "ethernet", "wifi", "dhcp"};
    const uint8_t requests[] = {4, 7, 10, 13};
    for (int counts = 0; counts < 2; ++counts) {
        // -1 in the first pass and 255 in the second, whose files get a suffix so that they don't
        // replace those of the first.
        s.recordCount = counts == 0 ? -1 : 255;
        for (uint8_t i = 0; i < 4; ++i) {
            // The second pass covers port and ethernet only, which makes six files in all.
            if (counts == 1 && i >= 2)
                continue;
            const sim::WifiOutcome out = sim::RespondToWifi(Request(requests[i], s.mac).data(),
                                                            sim::kWifiRequestSize, false, s.mac, s);
            // The control byte is the index i, not the request code: the dhcp answer is asked for
            // with 13, but its file starts with 3.
            Write("wifi_section_fuzzer", std::string(names[i]) + (counts ? "-count-255" : ""), i,
                  out.answer);
        }
    }
}

void ZigbeeSeeds()
{
    sim::ZigbeeSettings s;
    s.params[33] = 11, s.params[34] = 0x12, s.params[35] = 0x34, s.params[37] = 1;
    s.params[57] = 3;
    const sim::Bytes read = {0xAB, 0xBC, 0xCD, 0xD1, 0xAA};
    sim::ZigbeeOutcome answer = sim::RespondToModule(read.data(), read.size(), true, s);
    Write("zigbee_module_fuzzer", "read-answer", 0, answer.answer);
    // Changed only after the first answer was taken, so the same read request gives both the
    // default and the short answer.
    s.readAnswer = sim::ModuleReadAnswer::Short;
    Write("zigbee_module_fuzzer", "read-answer-short", 0,
          sim::RespondToModule(read.data(), read.size(), true, s).answer);
    sim::Bytes write(72, 0);
    write[0] = 0xAB, write[1] = 0xBC, write[2] = 0xCD, write[3] = 0xD6, write[71] = 0xAA;
    write[4] = 0x01, write[5] = 0x02;
    const std::pair<sim::ModuleAck, const char *> acks[] = {
        {sim::ModuleAck::Ok,       "ack"         },
        {sim::ModuleAck::Fail,     "ack-fail"    },
        {sim::ModuleAck::Mismatch, "ack-mismatch"},
    };
    for (const auto &a : acks) {
        // The same write is answered once for each ack setting; control byte 1 marks these files,
        // against 0 for the read answers.
        s.ack = a.first;
        Write("zigbee_module_fuzzer", a.second, 1,
              sim::RespondToModule(write.data(), write.size(), true, s).answer);
    }
}

} // namespace

int main()
{
    WifiSeeds();
    ZigbeeSeeds();
    std::printf("seeds written to %s\n", KR_FUZZ_CORPUS_DIR);
    return 0;
}
