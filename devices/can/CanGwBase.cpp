#include "devices/can/CanGwBase.h"

#include "devices/can/CanGwModels.h"
#include "protocol/KeyRules.h"

namespace
{

// Every CAN type keeps its configuration in block 0.
constexpr uint8_t kBlockIds[] = {0};

} // namespace

// The CAN tables carry the timer list: their engine reads and writes it.
CKRProtocolCanGwNew::CKRProtocolCanGwNew(const model::ModelRow &row, const can::CanModel &model)
    : CKRProtocolMultiPortUDP(can::TableEngine()), m_modelType(row.code), m_model(model)
{
    m_typeCode = row.code;
    SetModelRow(&row);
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
    AppendRowRange(can::kDeviceRows, can::kNetworkRowCount);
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

// Models choose offsets by this text: type 144 puts channel 2 at 61 + 120 = 181, or at 61 + 1112 =
// 1173 from "V1.10".
std::string CKRProtocolCanGwNew::TableVersion() const
{
    return DeviceVersion(ConfiguredDeviceMac(), m_version);
}

// A row's place is base plus its offset: with base 181, offset 1 lands at byte 182. The sum is
// narrowed to 16 bits, so a channel must end below 65536.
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
        // One shared bit is enough: a row marked 3 is taken for variant 2 but not for variant 4.
        // Rows go one at a time to the plain form, keeping their order.
        if ((rows[i].variants & variant) != 0)
            AppendCanChannel(table, &rows[i].row, 1, channel, base);
    }
}
