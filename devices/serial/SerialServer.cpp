#include "devices/serial/SerialServer.h"

#include "devices/serial/SerialModels.h"
#include "protocol/ModelDetail.h"

namespace serial
{
namespace
{

void AppendSection(FieldTable &table, const TableSection &s, int port)
{
    for (size_t i = 0; i < s.count; ++i) {
        const FieldRow &r = s.rows[i];
        const uint8_t block = s.block != kRowsBlock   ? s.block
                              : r.block == PORT_BLOCK ? static_cast<uint8_t>(port + 1)
                                                      : r.block;
        CAnalyseData::AddPortField(table, port, r.key, block,
                                   static_cast<uint16_t>(r.offset + s.shift), r.length, r.bit,
                                   r.type);
    }
}

} // namespace

const BlockModel *BlockModelOf(const model::ModelRow &row)
{
    return model::DetailOf<BlockModel>(row, model::WireKind::MultiPortBlocks);
}

void BuildTable(FieldTable &table, const TableSections &sections, int ports)
{
    size_t i = 0;
    while (i < sections.count) {
        const TableSection &s = sections.items[i];
        if (s.port != kEachPort) {
            AppendSection(table, s, s.port);
            ++i;
            continue;
        }
        // The run of per-port sections that starts here, built port by port.
        size_t end = i;
        while (end < sections.count && sections.items[end].port == kEachPort)
            ++end;
        for (int n = 1; n <= ports; ++n) {
            for (size_t k = i; k < end; ++k)
                AppendSection(table, sections.items[k], n);
        }
        i = end;
    }
}

void BuildTable(FieldTable &table, const BlockModel &model, bool shortLayout, int ports)
{
    if (model.base != nullptr)
        BuildTable(table, *model.base, ports);
    const bool useShort = shortLayout && model.shortThreshold != nullptr;
    BuildTable(table, useShort ? model.shortTable : model.table, ports);
}

} // namespace serial

CKRProtocolSerialServer::CKRProtocolSerialServer()
    : CKRProtocolSerialServer(kRow48.code, serial::kModel48, false)
{
}

CKRProtocolSerialServer::CKRProtocolSerialServer(uint8_t type, const serial::BlockModel &model,
                                                 bool utf8Text)
    : m_model(&model)
{
    SetModelType(type);
    if (model.firstTypeCode != 0)
        m_typeCode = model.firstTypeCode;
    SetBlockListFrom(model.blocks, model.blockCount);
    if (utf8Text)
        m_textEncoding = 1;
}

CKRProtocolSerialServer::~CKRProtocolSerialServer() = default;

void CKRProtocolSerialServer::InitFieldTable()
{
    if (!m_fieldTable.empty())
        return;
    serial::BuildTable(m_fieldTable, *m_model, false, PortCount());
    AddModelFields();
}

void CKRProtocolSerialServer::AddModelFields() {}

CKRProtocolBase *CreateSerialProtocol(const model::ModelRow &row)
{
    const serial::BlockModel *blocks = serial::BlockModelOf(row);
    // A table that follows the firmware needs the class that rebuilds it per device.
    if (blocks == nullptr || blocks->shortThreshold != nullptr)
        return nullptr;
    return new CKRProtocolSerialServer(row.code, *blocks, row.text == model::TextEncoding::Utf8);
}
