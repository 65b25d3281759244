// The serial-server family's tables over the engine: known block bytes parsed into values,
// staged values encoded into blocks and write packets, the enable bits behind "invalid", the
// hidden keys, the firmware-dependent client layout of the type-37 family, and answers that
// are shorter than the table.
#include "catalog/KnownDevices.h"
#include "devices/io/IoModelRows.h"
#include "devices/io/IoModels.h"
#include "devices/serial/SerialModels.h"
#include "devices/serial/SerialServer.h"
#include "manager/ProtocolMgr.h"
#include "protocol/multiport/Packets.h"

#include "sim/core/Simulator.h"
#include "sim/kinds/DeviceTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// Reaches the protocol state a test drives directly (no socket involved).
struct Peek : CKRProtocolSerialServer {
    static void Arm(CKRProtocolSerialServer &p) { p.*(&Peek::m_state) = 1; }
    static BlockBuffers &Blocks(CKRProtocolSerialServer &p) { return p.*(&Peek::m_blocks); }
    static FieldTable &Table(CKRProtocolSerialServer &p) { return p.*(&Peek::m_fieldTable); }
    static const DeviceRecord &Staged(CKRProtocolSerialServer &p) { return p.*(&Peek::m_staged); }
    static uint32_t Encoding(CKRProtocolSerialServer &p) { return p.*(&Peek::m_textEncoding); }
    static std::vector<uint8_t> Ids(CKRProtocolSerialServer &p)
    {
        const uint8_t *ids = p.*(&Peek::m_blockIds);
        return std::vector<uint8_t>(ids, ids + p.*(&Peek::m_blockCount));
    }
};

// The device of a type as the registry builds it: from its model row, by its family's factory.
std::unique_ptr<CKRProtocolSerialServer> MakeProtocol(int type)
{
    using Factory = CKRProtocolBase *(*)(const model::ModelRow &);
    struct Entry {
        const model::ModelRow &row;
        Factory create;
    };
    const Entry entries[] = {
        {kRow48,  CreateSerialProtocol},
        {kRow40,  CreateSerialProtocol},
        {kRow49,  CreateSerialProtocol},
        {kRow50,  CreateSerialProtocol},
        {kRow56,  CreateSerialProtocol},
        {kRow58,  CreateSerialProtocol},
        {kRow59,  CreateSerialProtocol},
        {kRow60,  CreateSerialProtocol},
        {kRow64,  CreateSerialProtocol},
        {kRow65,  CreateSerialProtocol},
        {kRow32,  CreateIoProtocol    },
        {kRow34,  CreateIoProtocol    },
        {kRow35,  CreateIoProtocol    },
        {kRow36,  CreateIoProtocol    },
        {kRow37,  CreateIoProtocol    },
        {kRow38,  CreateIoProtocol    },
        {kRow39,  CreateIoProtocol    },
        {kRow47,  CreateIoProtocol    },
        {kRow133, CreateIoProtocol    },
        {kRow230, CreateIoProtocol    },
        {kRow234, CreateIoProtocol    },
    };
    for (const Entry &e : entries) {
        if (e.row.code != type)
            continue;
        std::unique_ptr<CKRProtocolSerialServer> p(
            static_cast<CKRProtocolSerialServer *>(e.create(e.row)));
        if (type == 49)
            p->SetTypeCode(49); // as the read flows do
        return p;
    }
    return nullptr;
}

const int kAllTypes[] = {48, 40, 49, 50, 56, 58, 59, 60,  64,  65, 32,
                         34, 35, 36, 37, 38, 39, 47, 133, 230, 234};

Bytes MacBytes(const std::string &mac)
{
    Bytes out;
    for (size_t i = 0; i + 1 < mac.size(); i += 3)
        out.push_back(static_cast<uint8_t>(std::stoul(mac.substr(i, 2), nullptr, 16)));
    return out;
}

// A block answer as a device sends it.
Bytes Answer(const std::string &mac, uint8_t block, const Bytes &body)
{
    Bytes d = {0x00, 0x02, 0x00, 0x02};
    const Bytes m = MacBytes(mac);
    d.insert(d.end(), m.begin(), m.end());
    d.insert(d.end(), {0xA1, 0x14, 0x00, 0x02, block});
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

Bytes Text(const char *s)
{
    return Bytes(s, s + std::strlen(s));
}

// Byte images of a device's blocks, filled at hand-picked offsets.
struct Image {
    std::map<uint8_t, Bytes> blocks;
    Image &Put(uint8_t block, size_t offset, const Bytes &bytes, size_t length = 1024)
    {
        Bytes &b = blocks[block];
        if (b.size() < length)
            b.resize(length, 0);
        std::copy(bytes.begin(), bytes.end(), b.begin() + offset);
        return *this;
    }
};

// A protocol object that has taken the answers of one device.
struct Reader {
    std::unique_ptr<CKRProtocolSerialServer> p;
    std::string mac;

    explicit Reader(int type, std::string deviceMac = "02:4B:52:00:00:01")
        : p(MakeProtocol(type)), mac(std::move(deviceMac))
    {
        p->SetTargetMAC(mac.c_str());
    }
    // Every block id the type asks for is answered (zeros unless the image has it).
    void Read(const Image &image, size_t defaultLength = 1024)
    {
        p->ClearReadData();
        Peek::Arm(*p);
        for (uint8_t id : Peek::Ids(*p)) {
            auto it = image.blocks.find(id);
            const Bytes body = it != image.blocks.end() ? it->second : Bytes(defaultLength, 0);
            const Bytes d = Answer(mac, id, body);
            ASSERT_EQ(p->OnReceive(d.data(), static_cast<int>(d.size()), ""), 1);
        }
        EXPECT_EQ(p->IsReadComplete(), 1);
    }
    std::string Get(const char *key)
    {
        std::string k = key, out;
        return p->GetConfig(k, out) ? out : std::string("<none>");
    }
    bool HasRaw(const char *key)
    {
        std::string out;
        return p->GetRawConfig(key, out) != 0;
    }
    // Stages pairs and encodes them as a write would; the packets in ascending block id.
    KRPacketList Encode(const std::vector<std::pair<const char *, const char *>> &pairs,
                        const std::string &version = "")
    {
        p->ResetModifyConfig();
        for (const auto &kv : pairs)
            p->SetModifyConfig(kv.first, kv.second);
        p->InitFieldTable();
        CKRProtocolMultiPortUDP *writer = p.get();
        const PreModifyRule rule = [writer](const std::string &key, const char *value) {
            return writer->OnPreModify(key, value) != 0;
        };
        return multiport::BuildWritePackets(p->GetEngine(), rule, p->GetTypeCode(), version,
                                            Peek::Staged(*p), Peek::Blocks(*p), Peek::Table(*p), 0,
                                            Peek::Encoding(*p));
    }
    const uint8_t *Block(uint8_t id) { return Peek::Blocks(*p)[id].get(); }
};

// ---- Every type: its code, its block list, its text encoding.

TEST(SerialServerFamily, EachClassAcceptsOnlyItsCodeAndRequestsItsBlocks)
{
    for (int type : kAllTypes) {
        SCOPED_TRACE(type);
        auto p = MakeProtocol(type);
        ASSERT_NE(p, nullptr);
        for (int other : kAllTypes)
            EXPECT_EQ(p->IsMyType(other), other == type ? 1 : 0) << other;
        EXPECT_EQ(p->GetTypeCode(), type);
        // The blocks the simulator's device of the type answers, in its request order.
        EXPECT_EQ(Peek::Ids(*p), sim::BlockIds(uint8_t(type)));
        EXPECT_EQ(Peek::Encoding(*p), type == 230 || type == 234 ? 1u : 0u);
    }
}

TEST(SerialServerFamily, Type49StartsWithTheSerialServerCode)
{
    std::unique_ptr<CKRProtocolBase> p(CreateSerialProtocol(kRow49));
    EXPECT_EQ(p->GetTypeCode(), 48);
    EXPECT_EQ(p->IsMyType(49), 1);
    EXPECT_EQ(p->IsMyType(48), 0);
}

// ---- Known bytes read back as values.

// The read cases (kReadCases) and the encode cases of the next group (kEncodeCases).
#include "cases/serial_server_tables_cases.inc"

void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << "type " << c.type;
}

class ReadValues : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(ReadValues, KnownBytesGiveTheirValues)
{
    const ReadCase &c = GetParam();
    Reader r(c.type, "02:4B:52:00:10:" + std::to_string(10 + c.type % 90));
    if (*c.version)
        g_VersionByMac.Set(r.mac, c.version);
    Image image;
    for (const Put &put : c.puts)
        image.Put(put.block, put.offset, put.bytes);
    r.Read(image);
    for (const auto &kv : c.expect)
        EXPECT_EQ(r.Get(kv.first), kv.second) << kv.first;
}

INSTANTIATE_TEST_SUITE_P(Types, ReadValues, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase> &p) {
                             return "Type" + std::to_string(p.param.type);
                         });

// ---- Hidden keys and the "invalid" destinations.

TEST(SerialServerKeys, EnableKeysAreHiddenButReadable)
{
    Reader r(48);
    r.Read(Image().Put(2, 7, {0x01}).Put(0, 59, {0x04}));
    EXPECT_EQ(r.Get("COM1_ENABLEST"), "<none>");
    EXPECT_EQ(r.Get("ENIPFILTER3"), "<none>");
    EXPECT_TRUE(r.HasRaw("COM1_ENABLEST"));
    EXPECT_TRUE(r.HasRaw("ENIPFILTER3"));
    // The first visible key is the first row of block 0.
    std::string key, out;
    EXPECT_EQ(r.p->GetConfig(key, out), 1);
    EXPECT_EQ(key, "NAME");
}

TEST(SerialServerKeys, DisabledDestinationReadsInvalid)
{
    struct Case {
        uint8_t enable; // byte 7 of port 1's block
        const char *d1, *d2;
    };
    const Case cases[] = {
        {0x00, "invalid", "invalid"},
        {0x01, "11",      "invalid"},
        {0x02, "invalid", "22"     },
        {0x03, "11",      "22"     }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.enable));
        Reader r(48);
        r.Read(Image().Put(2, 7, {c.enable, 11, 22}));
        EXPECT_EQ(r.Get("C1_D1"), c.d1);
        EXPECT_EQ(r.Get("C1_D2"), c.d2);
    }
    // Type 50 names its destinations DS and DE: never translated.
    Reader r50(50);
    r50.Read(Image().Put(2, 7, {0x00, 11, 22}));
    EXPECT_EQ(r50.Get("C1_DS"), "11");
    EXPECT_EQ(r50.Get("C1_DE"), "22");
}

// ---- Staged values encoded into the blocks.

void PrintTo(const EncodeCase &c, std::ostream *os)
{
    *os << c.name;
}

class EncodeValues : public ::testing::TestWithParam<EncodeCase>
{
};

TEST_P(EncodeValues, StagedValuesLandInTheirBytes)
{
    const EncodeCase &c = GetParam();
    Reader r(c.type);
    Image image;
    for (const Put &put : c.before)
        image.Put(put.block, put.offset, put.bytes);
    r.Read(image);
    const KRPacketList packets = r.Encode(c.staged);
    std::vector<uint8_t> sent;
    for (const KRPacket &pk : packets)
        sent.push_back(pk.at(14));
    EXPECT_EQ(sent, c.sent);
    for (const Put &put : c.after) {
        const uint8_t *b = r.Block(put.block);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(Bytes(b + put.offset, b + put.offset + put.bytes.size()), put.bytes)
            << "block " << int(put.block) << " offset " << put.offset;
    }
}

INSTANTIATE_TEST_SUITE_P(Staged, EncodeValues, ::testing::ValuesIn(kEncodeCases),
                         [](const ::testing::TestParamInfo<EncodeCase> &p) {
                             return std::string(p.param.name);
                         });

// ---- Write packets: layout, block length and the length field, by type and firmware.

struct PacketCase {
    int type;
    const char *version;
    uint8_t block;
    const char *key; // a key of that block
    size_t size;     // packet bytes
    uint8_t b11, b12, b13;
};

const PacketCase kPacketCases[] = {
    {48,  "V1.05", 0, "NAME",        256 + 18, 0xFE, 0x01, 0x03},
    {56,  "V1.05", 3, "C2_OP",       256 + 18, 0xFE, 0x01, 0x03},
    {50,  "V1.02", 0, "NAME",        133 + 18, 0xFE, 0x00, 133 },
    {50,  "V1.03", 0, "NAME",        184 + 18, 0xFE, 0x00, 184 },
    {50,  "V1.01", 2, "C1_OP",       617 + 18, 0xFE, 0x02, 0x69},
    {50,  "V1.02", 2, "C1_OP",       625 + 18, 0xFE, 0x02, 0x71},
    {58,  "V1.01", 0, "NAME",        133 + 18, 0xFE, 0x00, 133 },
    {58,  "V1.01", 3, "C2_OP",       767 + 18, 0xFE, 0x02, 0xFF},
    {58,  "V1.05", 0, "NAME",        184 + 18, 0xFE, 0x00, 184 },
    {58,  "V1.05", 2, "C1_OP",       626 + 18, 0xFE, 0x02, 0x72},
    {59,  "V1.01", 2, "C1_OP",       767 + 18, 0xFE, 0x02, 0xFF},
    {59,  "V1.00", 2, "C1_OP",       617 + 18, 0xFE, 0x02, 0x69},
    {60,  "V1.05", 0, "NAME",        133 + 18, 0xFE, 0x00, 133 },
    {60,  "V1.05", 2, "C1_HEAD_ADD", 767 + 18, 0xFE, 0x02, 0xFF},
    {230, "V1.00", 0, "NAME",        572 + 18, 0xFE, 0x02, 0x3C},
    {234, "V1.00", 0, "NAME",        624 + 18, 0xFE, 0x02, 0x70},
    {133, "V1.00", 0, "NAME",        154 + 18, 0xFE, 0x01, 0x03},
    {37,  "V1.20", 2, "C1_OP",       683 + 16, 0x14, 0x00, 0x06},
    {47,  "V1.00", 1, "IPF1",        683 + 16, 0x14, 0x00, 0x06},
};

TEST(SerialServerWrite, PacketLayoutAndLengthByTypeAndVersion)
{
    for (const PacketCase &c : kPacketCases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.version + " block " +
                     std::to_string(c.block));
        Reader r(c.type);
        r.Read(Image());
        const KRPacketList packets = r.Encode(
            {
                {c.key, "1"}
        },
            c.version);
        ASSERT_EQ(packets.size(), 1u);
        const KRPacket &pk = packets[0];
        EXPECT_EQ(pk.size(), c.size);
        EXPECT_EQ(pk[10], 0xA1);
        EXPECT_EQ(pk[11], c.b11);
        EXPECT_EQ(pk[12], c.b12);
        EXPECT_EQ(pk[13], c.b13);
        EXPECT_EQ(pk[14], c.block);
    }
}

// ---- The type-37 family's client layout follows each device's firmware.

TEST(Type37Layout, ThresholdByTypeAndVersion)
{
    struct Case {
        int type;
        const char *version; // nullptr: no search saw the device
        bool shortLayout;
        bool filterKeys; // "ENIPFILTER%d" rows present
    };
    const Case cases[] = {
        {37, "V1.19", true,  true },
        {37, "V1.20", false, true },
        {37, nullptr, true,  true },
        {39, "V1.42", true,  true },
        {39, "V1.43", false, true },
        {39, "V1.20", true,  true },
        {38, "V1.20", true,  false},
        {38, "V1.21", false, true },
        {47, nullptr, false, false},
        {47, "V1.00", false, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + (c.version ? c.version : "none"));
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:4B:52:37:00:%02X", ++n);
        if (c.version)
            g_VersionByMac.Set(mac, c.version);
        Reader r(c.type, mac);
        r.Read(Image().Put(1, 86, {0x00, 0x15}).Put(1, 130, {0x00, 0x16}));
        EXPECT_EQ(r.Get("C1_CLI_PP2"), c.shortLayout ? "21" : "22");
        EXPECT_EQ(r.HasRaw("ENIPFILTER1"), c.filterKeys);
    }
}

TEST(Type37Layout, TwoDevicesOfOneTypeEachReadWithTheirOwnLayout)
{
    const std::string oldFw = "02:4B:52:37:01:19", newFw = "02:4B:52:37:01:20";
    g_VersionByMac.Set(oldFw, "V1.19");
    g_VersionByMac.Set(newFw, "V1.20");
    // Both devices keep peer 2's port 21 at the offset of their own layout.
    const Image shortImage = Image().Put(1, 86, {0x00, 0x15}).Put(1, 88, Text("old.peer"));
    const Image longImage = Image().Put(1, 130, {0x00, 0x15}).Put(1, 132, Text("new.peer"));

    Reader r(37, oldFw);
    r.Read(shortImage);
    EXPECT_EQ(r.Get("C1_CLI_PP2"), "21");
    EXPECT_EQ(r.Get("C1_CLI_IP2"), "old.peer");

    r.mac = newFw;
    r.p->SetTargetMAC(newFw.c_str());
    r.Read(longImage);
    EXPECT_EQ(r.Get("C1_CLI_PP2"), "21");
    EXPECT_EQ(r.Get("C1_CLI_IP2"), "new.peer");

    // Writing the second device encodes at its own offsets: peer 4's address at 264.
    r.Encode({
        {"C1_CLI_IP4", "far.peer"}
    });
    const uint8_t *b1 = r.Block(1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b1 + 264)), "far.peer");
    EXPECT_EQ(b1[132], 'n'); // peer 2 untouched
    // Back to the first device: the short layout again.
    r.mac = oldFw;
    r.p->SetTargetMAC(oldFw.c_str());
    r.Read(shortImage);
    EXPECT_EQ(r.Get("C1_CLI_IP2"), "old.peer");
}

// ---- Answers shorter than the table.

TEST(ShortAnswers, MissingFieldsReadAsZeroNotAsAnotherDevicesBytes)
{
    const std::string a = "02:4B:52:00:20:01", b = "02:4B:52:00:20:02";
    Reader r(48, a);
    Image full;
    full.Put(0, 0, Text("device-a"), 256).Put(0, 32, {10, 0, 0, 1}, 256);
    full.Put(0, 120, {10, 0, 0, 1, 10, 0, 0, 2}, 256).Put(2, 216, Text("a.peer"), 256);
    r.Read(full);
    EXPECT_EQ(r.Get("IPF8"), "10.0.0.1-10.0.0.2");

    // Device b answers only the first 36 bytes of block 0 and 100 bytes of its port blocks.
    r.mac = b;
    r.p->SetTargetMAC(b.c_str());
    Image partial;
    partial.Put(0, 0, Text("device-b"), 36).Put(0, 32, {10, 0, 0, 2}, 36);
    for (uint8_t id : {2, 3, 4, 5})
        partial.Put(id, 0, {0x01}, 100);
    r.Read(partial);
    EXPECT_EQ(r.Get("NAME"), "device-b");
    EXPECT_EQ(r.Get("IP"), "10.0.0.2");
    EXPECT_EQ(r.Get("MASK"), "0.0.0.0");
    EXPECT_EQ(r.Get("IPF8"), "invalid");
    EXPECT_EQ(r.Get("C1_OP"), "1");
    EXPECT_EQ(r.Get("C1_CLI_IP4"), "0.0.0.0");
}

TEST(ShortAnswers, AnswerWithoutBlockBytesStillCountsAndYieldsZeros)
{
    Reader r(133);
    r.p->ClearReadData();
    Peek::Arm(*r.p);
    const Bytes d = Answer(r.mac, 0, {});
    ASSERT_EQ(r.p->OnReceive(d.data(), static_cast<int>(d.size()), ""), 1);
    EXPECT_EQ(r.Get("NAME"), "");
    EXPECT_EQ(r.Get("MACHINE"), "0");
    // A datagram cut inside the head is not an answer.
    Peek::Arm(*r.p);
    EXPECT_EQ(r.p->OnReceive(d.data(), 12, ""), 0);
}

// ---- Text encoding of the Wi-Fi servers.

TEST(TextEncoding, Utf8DevicesConvertTheirTexts)
{
    // Under the "C" locale the host code page is ASCII: UTF-8 bytes that have no host form are
    // dropped on 230 and 234, passed through unchanged on the others.
    const Bytes name = {'c', 'a', 'f', 0xC3, 0xA9};
    for (int type : {230, 234, 48}) {
        SCOPED_TRACE(type);
        Reader r(type);
        r.Read(Image().Put(0, 0, name));
        EXPECT_EQ(r.Get("NAME"), type == 48 ? std::string("caf\xC3\xA9") : std::string("caf"));
    }
}

// ---- A staged MAC, written through the manager's flow to a simulated device.

class MacAdoption : public ::testing::Test
{
  protected:
    void TearDown() override { sim.Stop(); }
    size_t Add(uint8_t type, const sim::Mac &mac, const char *ip)
    {
        return sim.AddDevice(sim::MakeDevice(sim::DeviceKind::MultiPort, type, mac, ip, 5, "pw"));
    }
    void Start()
    {
        std::string error;
        ASSERT_TRUE(sim.Start(&error)) << error;
    }
    size_t BlockReads(size_t device) const
    {
        size_t n = 0;
        for (const sim::Exchange &e : sim.Exchanges(device))
            n += e.what.rfind("block read", 0) == 0;
        return n;
    }

    sim::Simulator sim;
    CKRProtocolMgr mgr;
};

TEST_F(MacAdoption, NextReadAddressesTheDeviceByItsNewMac)
{
    const sim::Mac oldMac = {0x02, 0x4B, 0x52, 0x00, 0x30, 0x01};
    const sim::Mac newMac = {0x02, 0x4B, 0x52, 0xAA, 0xBB, 0xCC};
    const size_t device = Add(48, oldMac, "127.0.0.2");
    // The same device as it answers once it has taken its new MAC.
    const size_t renamed = Add(48, newMac, "127.0.0.3");
    Start();
    auto *p = new CKRProtocolSerialServer;
    mgr.AddProtocol(p);

    // Given in lower case, adopted in the form the device answers with.
    mgr.SetModifyConfig("MAC", "02:4b:52:aa:bb:cc");
    ASSERT_EQ(mgr.ModifyDevByMAC(sim::FormatMac(oldMac).c_str(), 1, 48), 1);
    EXPECT_EQ(p->GetTargetMAC(), "02:4B:52:AA:BB:CC");
    const Bytes block0 = sim.BlockBytes(device, 0);
    EXPECT_EQ(Bytes(block0.begin() + 48, block0.begin() + 54),
              (Bytes{0x02, 0x4B, 0x52, 0xAA, 0xBB, 0xCC}));

    sim.ClearExchanges();
    ASSERT_EQ(p->ReadConfig(), 1);
    EXPECT_TRUE(sim.WaitForExchanges(
        [&](const sim::Exchange &e) {
            return e.device == int(renamed) && e.what.rfind("block read", 0) == 0;
        },
        5, 3000));
    EXPECT_EQ(BlockReads(device), 0u);
}

TEST_F(MacAdoption, MacIsKeptWhenNoMacFieldWasWritten)
{
    const sim::Mac mac47 = {0x02, 0x4B, 0x52, 0x00, 0x2F, 0x01};
    Add(47, mac47, "127.0.0.2");
    Start();
    auto *p = MakeProtocol(47).release(); // its table has no MAC row
    mgr.AddProtocol(p);
    mgr.SetModifyConfig("MAC", "02:4B:52:AA:BB:CC");
    mgr.SetModifyConfig("C1_LINK_C", "2");
    ASSERT_EQ(mgr.ModifyDevByMAC(sim::FormatMac(mac47).c_str(), 1, 47), 1);
    EXPECT_EQ(p->GetTargetMAC(), sim::FormatMac(mac47));

    // Nothing read, nothing written: the staged MAC is not taken either.
    CKRProtocolSerialServer fresh;
    fresh.SetTargetMAC("02:4B:52:00:30:09");
    fresh.SetModifyConfig("MAC", "02:4B:52:AA:BB:CC");
    EXPECT_EQ(fresh.WriteConfig(48, "V1.05", 0), 1);
    EXPECT_EQ(fresh.GetTargetMAC(), "02:4B:52:00:30:09");
}

} // namespace
