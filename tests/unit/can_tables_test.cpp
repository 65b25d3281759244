// The CAN families' tables as the classes build them: the base serves no type, the key hooks
// leave every CAN key alone, a table is built anew for each device and never keeps rows of an
// earlier build, every row of every model and firmware lies inside the block its type writes,
// and the models that share a table build the same one.
#include "catalog/KnownDevices.h"
#include "devices/can/CanGwModels.h"
#include "devices/can/CanSwitchRouter.h"
#include "devices/can/CanWifiGw.h"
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

template <class T> std::unique_ptr<CKRProtocolCanGwNew> Make()
{
    return std::make_unique<T>();
}

const std::vector<Model> &Models()
{
    static const std::vector<Model> models = {
        {20,  Make<CKRProtocolDev20>            },
        {22,  Make<CKRProtocolDev22>            },
        {21,  Make<CKRProtocolDev21>            },
        {23,  Make<CKRProtocolDev23>            },
        {144, Make<CKRProtocolDev144>           },
        {160, Make<CKRProtocolDev160>           },
        {128, Make<CKRProtocolDev128>           },
        {236, Make<CKRProtocolDev236>           },
        {136, Make<CKRProtocolCanGwEightChannel>},
        {152, Make<CKRProtocolDev152>           },
        {151, Make<CKRProtocolDev151>           },
        {150, Make<CKRProtocolDev150>           },
        {149, Make<CKRProtocolDev149>           },
        {240, Make<CKRProtocolDev240>           },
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

TEST(CanGwBase, ServesNoTypeAndBuildsOnlyTheDeviceRows)
{
    CKRProtocolCanGwNew base;
    for (int code : {0, 20, 48, 128, 240, 255})
        EXPECT_EQ(base.IsMyType(code), 0) << code;
    base.InitFieldTable();
    base.InitFieldTable();
    ASSERT_EQ(base.GetFieldTable().size(), 15u);
    EXPECT_EQ(base.GetFieldTable().back().key, "TCP_REDUNDANCE");
    EXPECT_NE(base.FindField("MARK"), nullptr);
    EXPECT_EQ(base.FindField("MARK")->offset, base.FindField("MASK")->offset);
    EXPECT_EQ(base.FindField("mark"), nullptr);
    EXPECT_EQ(base.FindField(nullptr), nullptr);
    EXPECT_EQ(base.IsHiddenKey("COM1_ENABLEST"), 1);
    EXPECT_EQ(base.IsHiddenKey("CAN1_BAUD"), 0);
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
    CKRProtocolDev240 p;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        Build(p, c.version);
        EXPECT_EQ(p.WifiStart(), 61u);
        EXPECT_EQ(p.Channel1Base(), c.channel1);
        EXPECT_EQ(p.Channel2Base(), c.channel2);
        ASSERT_NE(p.FindField("CAN2_TCPWORK_MD"), nullptr);
        EXPECT_EQ(p.FindField("CAN2_TCPWORK_MD")->offset, c.channel2);
    }
}

} // namespace
