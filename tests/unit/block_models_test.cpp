// The models of the block-configured types: how a table is built from its sections, and the
// rows that build each type's object through its family's factory, refusing a row whose
// detail is not of its kind.
#include "devices/indexed/IndexedModels.h"
#include "devices/indexed/IndexedServers.h"
#include "devices/io/IoModelRows.h"
#include "devices/io/IoModels.h"
#include "devices/serial/SerialModels.h"
#include "devices/serial/SerialServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

std::vector<std::string> Described(const FieldTable &table)
{
    std::vector<std::string> out;
    for (const FieldDescriptor &f : table)
        out.push_back(f.key + "@" + std::to_string(f.block) + ":" + std::to_string(f.offset));
    return out;
}

// columns: key, block, offset, length, bit, type
constexpr FieldRow kHead[] = {
    {"NAME", 0, 0, 16, -1, FT_STRING},
};
constexpr FieldRow kLine[] = {
    {"C%d_BAUD", PORT_BLOCK, 10, 4, -1, FT_U32},
};
constexpr FieldRow kPeer[] = {
    {"C%d_PEER", 7, 2, 2, -1, FT_U16},
};
constexpr FieldRow kTail[] = {
    {"C%d_MODE", 0, 40, 1, -1, FT_U8},
};

TEST(BlockModelSections, PerPortRunsAreBuiltPortByPortAndMovedRowsWhereTheySay)
{
    const serial::TableSection sections[] = {
        serial::Once(kHead),        serial::EachPort(kLine),        serial::EachPort(kPeer),
        serial::Once(kTail, 1),     serial::Shifted(kTail, 2, 100), serial::EachPort(kLine),
        serial::Moved(kHead, 4, 0), serial::Moved(kPeer, 1, 30),
    };
    FieldTable table;
    serial::BuildTable(table, serial::Sections(sections), 2);
    const std::vector<std::string> expected = {
        "NAME@0:0",     "C1_BAUD@2:10", "C1_PEER@7:2",   "C2_BAUD@3:10",
        "C2_PEER@7:2",  "C1_MODE@0:40", "C2_MODE@0:140", "C1_BAUD@2:10",
        "C2_BAUD@3:10", "NAME@4:0",     "C0_PEER@1:32",
    };
    EXPECT_EQ(Described(table), expected);
}

TEST(BlockModelSections, BaseFirstThenTheLayoutTheFirmwareChose)
{
    const serial::TableSection base[] = {serial::Once(kHead)};
    const serial::TableSection longTable[] = {serial::Once(kTail, 1)};
    const serial::TableSection shortTable[] = {serial::Once(kPeer, 1)};
    const serial::TableSections baseSections = serial::Sections(base);
    const uint8_t blocks[] = {0, 2};
    struct Case {
        const char *threshold;
        bool shortLayout;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"V1.19", false, {"NAME@0:0", "C1_MODE@0:40"}},
        {"V1.19", true,  {"NAME@0:0", "C1_PEER@7:2"} },
        {nullptr, true,  {"NAME@0:0", "C1_MODE@0:40"}}, // one layout only
    };
    for (const Case &c : cases) {
        const serial::BlockModel model = {model::WireKind::MultiPortBlocks,
                                          blocks,
                                          2,
                                          &baseSections,
                                          serial::Sections(longTable),
                                          c.threshold,
                                          serial::Sections(shortTable),
                                          0};
        FieldTable table;
        serial::BuildTable(table, model, c.shortLayout, 1);
        EXPECT_EQ(Described(table), c.rows)
            << (c.threshold ? c.threshold : "none") << " " << c.shortLayout;
    }
}

// ---- The rows and the factories

using Factory = CKRProtocolBase *(*)(const model::ModelRow &);

struct RowCase {
    const model::ModelRow &row;
    Factory create;
};

const RowCase kRowCases[] = {
    {kRow48,  CreateSerialProtocol },
    {kRow50,  CreateSerialProtocol },
    {kRow64,  CreateSerialProtocol },
    {kRow65,  CreateSerialProtocol },
    {kRow56,  CreateSerialProtocol },
    {kRow49,  CreateSerialProtocol },
    {kRow40,  CreateSerialProtocol },
    {kRow58,  CreateSerialProtocol },
    {kRow59,  CreateSerialProtocol },
    {kRow60,  CreateSerialProtocol },
    {kRow32,  CreateIoProtocol     },
    {kRow34,  CreateIoProtocol     },
    {kRow36,  CreateIoProtocol     },
    {kRow35,  CreateIoProtocol     },
    {kRow37,  CreateIoProtocol     },
    {kRow38,  CreateIoProtocol     },
    {kRow230, CreateIoProtocol     },
    {kRow133, CreateIoProtocol     },
    {kRow39,  CreateIoProtocol     },
    {kRow234, CreateIoProtocol     },
    {kRow47,  CreateIoProtocol     },
    {kRow43,  CreateIndexedProtocol},
    {kRow42,  CreateIndexedProtocol},
    {kRow41,  CreateIndexedProtocol},
    {kRow44,  CreateIndexedProtocol},
    {kRow45,  CreateIndexedProtocol},
    {kRow46,  CreateIndexedProtocol},
};

// Each row builds an object that serves its own code alone, asks for its model's blocks and
// has a table; the type-37 layout class exactly where the table follows the firmware.
TEST(BlockModelRows, EveryRowBuildsItsOwnType)
{
    for (const RowCase &c : kRowCases) {
        SCOPED_TRACE(int(c.row.code));
        std::unique_ptr<CKRProtocolBase> p(c.create(c.row));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->IsMyType(c.row.code), 1);
        EXPECT_EQ(p->IsMyType(0), 0);
        auto &blocks = static_cast<CKRProtocolMultiPortUDP &>(*p);
        blocks.InitFieldTable();
        EXPECT_FALSE(blocks.GetFieldTable().empty());
        if (const serial::BlockModel *m = serial::BlockModelOf(c.row)) {
            EXPECT_EQ(blocks.GetBlockCount(), m->blockCount);
            EXPECT_EQ(dynamic_cast<CKRProtocolDev37 *>(p.get()) != nullptr,
                      m->shortThreshold != nullptr);
            EXPECT_EQ(p->GetTextEncoding(), c.row.text == model::TextEncoding::Utf8 ? 1u : 0u);
        } else {
            const indexed::IndexedModel *im = indexed::IndexedModelOf(c.row);
            ASSERT_NE(im, nullptr);
            EXPECT_EQ(blocks.GetBlockCount(), im->blockCount);
            EXPECT_EQ(dynamic_cast<CKRProtocolIndexedCanServer *>(p.get()) != nullptr,
                      im->canChannels != 0);
        }
    }
}

TEST(BlockModelRows, ARowOfAnotherKindOrDetailBuildsNothing)
{
    model::ModelRow serialWithIndexedDetail = kRow48;
    serialWithIndexedDetail.detail = kRow43.detail;
    model::ModelRow indexedWithBlockDetail = kRow43;
    indexedWithBlockDetail.detail = kRow48.detail;
    model::ModelRow noDetail = kRow48;
    noDetail.detail = nullptr;
    model::ModelRow otherKind = kRow48;
    otherKind.wire = model::WireKind::WifiSections;
    struct Case {
        const char *what;
        const model::ModelRow &row;
        Factory create;
    };
    const Case cases[] = {
        {"block row, indexed detail", serialWithIndexedDetail, CreateSerialProtocol },
        {"block row, indexed detail", serialWithIndexedDetail, CreateIoProtocol     },
        {"indexed row, block detail", indexedWithBlockDetail,  CreateIndexedProtocol},
        {"no detail",                 noDetail,                CreateSerialProtocol },
        {"another wire kind",         otherKind,               CreateSerialProtocol },
        {"indexed row",               kRow43,                  CreateSerialProtocol },
        {"block row",                 kRow48,                  CreateIndexedProtocol},
        // Only the layout class rebuilds a table that follows the firmware.
        {"firmware layout",           kRow37,                  CreateSerialProtocol },
    };
    for (const Case &c : cases) {
        std::unique_ptr<CKRProtocolBase> p(c.create(c.row));
        EXPECT_EQ(p, nullptr) << c.what;
    }
}

} // namespace
