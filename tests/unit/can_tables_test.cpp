// The CAN families' tables as the objects built from their rows build them: only a CAN row
// makes a CAN object, every table starts with its device part, the key hooks leave every CAN key
// alone, a table is built anew for each device and never keeps rows of an earlier build, every
// row of every model and firmware lies inside the block its type writes, and the models that
// share a table build the same one.
#include "catalog/KnownDevices.h"
#include "devices/can/CanGwBase.h"
#include "devices/can/CanModels.h"
#include "devices/can/CanWifiGw.h"
#include "devices/zigbee/ZigbeeModels.h"
#include "protocol/multiport/WriteGeometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace
{

// Reaches the block buffers a test fills directly.
struct Peek : CKRProtocolCanGwNew {
    static BlockBuffers &Blocks(CKRProtocolCanGwNew &p) { return p.*(&Peek::m_blocks); }
};

struct Model {
    int type;
    std::function<std::unique_ptr<CKRProtocolCanGwNew>()> make;
};

std::unique_ptr<CKRProtocolCanGwNew> FromRow(const model::ModelRow &row)
{
    CKRProtocolBase *p = CreateCanProtocol(row);
    auto *can = dynamic_cast<CKRProtocolCanGwNew *>(p);
    if (can == nullptr)
        delete p;
    return std::unique_ptr<CKRProtocolCanGwNew>(can);
}

template <const model::ModelRow &Row> std::unique_ptr<CKRProtocolCanGwNew> Make()
{
    return FromRow(Row);
}

const std::vector<Model> &Models()
{
    static const std::vector<Model> models = {
        {20,  Make<kRow20> },
        {22,  Make<kRow22> },
        {21,  Make<kRow21> },
        {23,  Make<kRow23> },
        {144, Make<kRow144>},
        {160, Make<kRow160>},
        {128, Make<kRow128>},
        {236, Make<kRow236>},
        {136, Make<kRow136>},
        {152, Make<kRow152>},
        {151, Make<kRow151>},
        {150, Make<kRow150>},
        {149, Make<kRow149>},
        {240, Make<kRow240>},
    };
    return models;
}

// Every version text that moves a rule, and its neighbours.
const char *const kVersions[] = {"",      "V1.00", "V1.01", "V1.05", "V1.06", "V1.07", "V1.08",
                                 "V1.09", "V1.10", "V2.00", "V2.02", "V2.03", "V2.11", "V2.12",
                                 "V2.13", "V2.50", "V3.00", "V3.01", "V3.55"};

const char kMac[] = "02:4B:52:00:00:41";

// The table the protocol builds for the device kMac at this version.
FieldTable Build(CKRProtocolCanGwNew &p, const std::string &version)
{
    g_VersionByMac.Set(kMac, version);
    p.SetTargetMAC(kMac);
    p.InitFieldTable();
    return p.GetFieldTable();
}

using Row = std::tuple<std::string, int, int, unsigned, int, int>;
std::vector<Row> Rows(const FieldTable &t)
{
    std::vector<Row> out;
    for (const FieldDescriptor &f : t)
        out.emplace_back(f.key, f.block, f.offset, f.length, f.bit, f.type);
    return out;
}

// The factory builds an object only from a row whose detail is one of the CAN models: a row of
// another family, or a CAN row whose detail went astray, gives none; the ZigBee factory takes
// its own row only.
TEST(CanRows, OnlyACanRowMakesACanObject)
{
    for (const Model &m : Models())
        EXPECT_NE(m.make(), nullptr) << m.type;

    model::ModelRow noDetail = kRow20;
    noDetail.detail = nullptr;
    model::ModelRow otherDetail = kRow20;
    otherDetail.detail = &kRow21; // some other object's address
    model::ModelRow otherWire = kRow20;
    otherWire.wire = model::WireKind::ZigbeeModule;
    const model::ModelRow *const strangers[] = {&noDetail, &otherDetail, &otherWire, &kRow51};
    for (const model::ModelRow *row : strangers) {
        CKRProtocolBase *p = CreateCanProtocol(*row);
        EXPECT_EQ(p, nullptr) << int(row->code);
        delete p;
    }

    std::unique_ptr<CKRProtocolBase> zigbee(CreateZigbeeProtocol(kRow51));
    ASSERT_NE(zigbee, nullptr);
    EXPECT_EQ(zigbee->IsMyType(51), 1);
    EXPECT_EQ(std::unique_ptr<CKRProtocolBase>(CreateZigbeeProtocol(kRow20)), nullptr);
}

// Every table starts with the device part of bytes 0 to 60; "MARK" and "MASK" name the same
// bytes, and the serial servers' enable keys stay hidden.
TEST(CanModels, TablesStartWithTheDevicePart)
{
    for (const Model &m : Models()) {
        SCOPED_TRACE(m.type);
        auto p = m.make();
        const FieldTable table = Build(*p, "V1.10");
        const size_t deviceRows = m.type == 240 ? 16 : 15;
        ASSERT_GT(table.size(), deviceRows);
        EXPECT_EQ(table[0].key, "NAME");
        EXPECT_EQ(table[deviceRows - 1].key, "TCP_REDUNDANCE");
        for (size_t i = 0; i < deviceRows; ++i)
            EXPECT_LT(table[i].offset + table[i].length, 62u) << table[i].key;
        EXPECT_GE(table[deviceRows].offset, 51u);
        ASSERT_NE(p->FindField("MARK"), nullptr);
        EXPECT_EQ(p->FindField("MARK")->offset, p->FindField("MASK")->offset);
        EXPECT_EQ(p->FindField("mark"), nullptr);
        EXPECT_EQ(p->FindField(nullptr), nullptr);
        EXPECT_EQ(p->IsHiddenKey("COM1_ENABLEST"), 1);
        EXPECT_EQ(p->IsHiddenKey("CAN1_BAUD"), 0);
    }
}

TEST(CanModels, EachAcceptsItsOwnCodeOnly)
{
    for (const Model &m : Models()) {
        auto p = m.make();
        for (int code = 0; code < 256; ++code)
            EXPECT_EQ(p->IsMyType(code), code == m.type ? 1 : 0) << m.type << " " << code;
    }
}

// The hooks the CAN family shares with the serial servers act on none of its keys: nothing is
// hidden, translated or taken over, and no byte changes.
TEST(CanModels, KeyHooksLeaveEveryKeyAlone)
{
    for (const Model &m : Models()) {
        for (const char *version : kVersions) {
            auto p = m.make();
            const FieldTable table = Build(*p, version);
            BlockBuffers &blocks = Peek::Blocks(*p);
            blocks[0].reset(new uint8_t[KR_BLOCK_SIZE]);
            std::memset(blocks[0].get(), 0x5A, KR_BLOCK_SIZE);
            for (const FieldDescriptor &f : table) {
                SCOPED_TRACE(std::to_string(m.type) + " " + version + " " + f.key);
                EXPECT_EQ(p->IsHiddenKey(f.key.c_str()), 0);
                std::string out = "untouched";
                EXPECT_EQ(p->TranslateValue(f.key.c_str(), "1", out), 0);
                EXPECT_EQ(out, "untouched");
                EXPECT_EQ(p->OnPreModify(f.key, "invalid"), 0);
            }
            for (uint32_t i = 0; i < KR_BLOCK_SIZE; ++i)
                ASSERT_EQ(blocks[0][i], 0x5A) << m.type << " " << version << " byte " << i;
        }
    }
}

// Built for one device and then for another on older firmware, the table is that of the
// second alone; the same device twice gives the same table.
TEST(CanModels, TableFollowsTheDeviceAndNeverGrows)
{
    for (const Model &m : Models()) {
        SCOPED_TRACE(m.type);
        auto fresh = m.make();
        const std::vector<Row> old = Rows(Build(*fresh, "V1.00"));
        auto p = m.make();
        const std::vector<Row> newer = Rows(Build(*p, "V3.01"));
        EXPECT_EQ(Rows(Build(*p, "V3.01")), newer);
        EXPECT_EQ(Rows(Build(*p, "V1.00")), old);
    }
}

// No row reads or writes past the block its type and firmware write (the block is sent whole,
// so a row beyond it would be read from bytes the device never sent and never written back).
TEST(CanModels, EveryRowLiesInsideTheWrittenBlock)
{
    for (const Model &m : Models()) {
        for (const char *version : kVersions) {
            auto p = m.make();
            const FieldTable table = Build(*p, version);
            const uint32_t length = multiport::BlockLength(uint8_t(m.type), version, 0);
            for (const FieldDescriptor &f : table) {
                SCOPED_TRACE(std::to_string(m.type) + " " + version + " " + f.key);
                EXPECT_EQ(f.block, 0);
                const uint32_t width = f.type == FT_BIT ? 1 : f.length;
                EXPECT_LE(f.offset + width, length);
                EXPECT_GE(f.length, 1u);
            }
        }
    }
}

TEST(CanModels, SharedTablesAreTheSame)
{
    const std::pair<int, int> pairs[] = {
        {20,  22 },
        {21,  23 },
        {152, 150},
        {151, 149}
    };
    auto model = [](int type) {
        for (const Model &m : Models())
            if (m.type == type)
                return m.make();
        return std::unique_ptr<CKRProtocolCanGwNew>();
    };
    for (const auto &pr : pairs) {
        SCOPED_TRACE(pr.first);
        auto a = model(pr.first), b = model(pr.second);
        EXPECT_EQ(Rows(Build(*a, "V1.10")), Rows(Build(*b, "V1.10")));
    }
}

TEST(CanWifiGateway, RecordsWhereItsLayoutPutTheGroups)
{
    struct {
        const char *version;
        uint32_t channel1, channel2;
    } cases[] = {
        {"",      161, 264},
        {"V1.07", 161, 292},
        {"V1.09", 161, 293},
        {"V2.03", 161, 605},
        {"V2.11", 161, 632},
        {"V2.12", 174, 665},
        {"V2.13", 161, 605},
        {"V3.00", 174, 638},
        {"V3.01", 174, 665},
    };
    auto p = FromRow(kRow240);
    ASSERT_NE(p, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        Build(*p, c.version);
        const can::WifiGatewayPlaces places = can::WifiGatewayLayout(c.version);
        EXPECT_EQ(places.wifiStart, 61u);
        EXPECT_EQ(places.channel1, c.channel1);
        EXPECT_EQ(places.channel2, c.channel2);
        ASSERT_NE(p->FindField("WIFI_ENABLE"), nullptr);
        EXPECT_EQ(p->FindField("WIFI_ENABLE")->offset, 61u);
        ASSERT_NE(p->FindField("CAN1_TCPWORK_MD"), nullptr);
        EXPECT_EQ(p->FindField("CAN1_TCPWORK_MD")->offset, c.channel1);
        ASSERT_NE(p->FindField("CAN2_TCPWORK_MD"), nullptr);
        EXPECT_EQ(p->FindField("CAN2_TCPWORK_MD")->offset, c.channel2);
    }
}

} // namespace
