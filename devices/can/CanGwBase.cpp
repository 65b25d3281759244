#include "devices/can/CanGwBase.h"

#include "protocol/KeyRules.h"

namespace
{

// Block 0, bytes 0 to 50, of every CAN type. "MASK" and "MARK" name the same four bytes.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kNetworkRows[] = {
    {"NAME",    0, 0,  16, -1, FT_STRING},
    {"PASS",    0, 16, 12, -1, FT_STRING},
    {"IP",      0, 28, 4,  -1, FT_IPV4  },
    {"MASK",    0, 32, 4,  -1, FT_IPV4  },
    {"MARK",    0, 32, 4,  -1, FT_IPV4  },
    {"GATEWAY", 0, 36, 4,  -1, FT_IPV4  },
    {"DNS",     0, 40, 4,  -1, FT_IPV4  },
    {"MAC",     0, 44, 6,  -1, FT_MAC   },
    {"IP_MODE", 0, 50, 1,  -1, FT_U8    },
};

static_assert(RowsEnd(kNetworkRows, 0) == 51, "the network rows end before byte 51");

// Every CAN type keeps its configuration in block 0.
constexpr uint8_t kBlockIds[] = {0};

} // namespace

namespace can
{

// The model rows start at offset 61 or later.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kDeviceRows[] = {
    {"CONN_NUM",       0, 51, 1, -1, FT_U8  },
    {"MULTI_BRD_IP",   0, 52, 4, -1, FT_IPV4},
    {"CANTCPDISCON",   0, 56, 1, -1, FT_U8  },
    {"MULTI_BRD_PORT", 0, 57, 2, -1, FT_U16 },
    {"CAN_MAX_TSPACE", 0, 59, 1, -1, FT_U8  },
    {"TCP_REDUNDANCE", 0, 60, 1, -1, FT_U8  },
};
constexpr size_t kDeviceRowCount = sizeof kDeviceRows / sizeof kDeviceRows[0];

static_assert(kDeviceRowCount == 6, "the shared device rows after the network rows");
static_assert(RowsEnd(kDeviceRows, 0) == 61, "the device part ends before byte 61");

} // namespace can

CKRProtocolCanGwNew::CKRProtocolCanGwNew(const model::ModelRow &row, const can::CanModel &model)
    : m_modelType(row.code), m_model(model)
{
    m_typeCode = row.code;
    SetBlockList(kBlockIds);
}

CKRProtocolCanGwNew::~CKRProtocolCanGwNew() = default;

int CKRProtocolCanGwNew::IsMyType(int typeCode)
{
    return typeCode == m_modelType ? 1 : 0;
}

int CKRProtocolCanGwNew::IsHiddenKey(const char *key)
{
    return keyrules::IsHiddenKey(key) ? 1 : 0;
}

void CKRProtocolCanGwNew::InitFieldTable()
{
    // Built anew every time: the rows follow the device at hand, never an earlier build.
    m_fieldTable.clear();
    AppendRows(kNetworkRows);
    AppendRowRange(m_model.deviceRows, m_model.deviceRowCount);
    AddModelFields();
}

const FieldDescriptor *CKRProtocolCanGwNew::FindField(const char *key)
{
    return key != nullptr ? LookupOwnField(key) : nullptr;
}

void CKRProtocolCanGwNew::AddModelFields()
{
    m_model.addModelRows(m_fieldTable, TableVersion());
}

std::string CKRProtocolCanGwNew::TableVersion() const
{
    return DeviceVersion(ConfiguredDeviceMac(), m_version);
}

void AppendCanChannel(FieldTable &table, const FieldRow *rows, size_t count, int channel,
                      uint32_t base)
{
    for (size_t i = 0; i < count; ++i) {
        const FieldRow &r = rows[i];
        CAnalyseData::AddPortField(table, channel, r.key, r.block,
                                   static_cast<uint16_t>(base + r.offset), r.length, r.bit, r.type);
    }
}

void AppendCanChannel(FieldTable &table, const CanChannelRow *rows, size_t count, uint8_t variant,
                      int channel, uint32_t base)
{
    for (size_t i = 0; i < count; ++i) {
        if ((rows[i].variants & variant) != 0)
            AppendCanChannel(table, &rows[i].row, 1, channel, base);
    }
}
