#include "devices/io/IoModels.h"

#include "devices/io/IoModelRows.h"

#include <cstring>

// ---- CKRProtocolDev37

CKRProtocolDev37::CKRProtocolDev37() : CKRProtocolDev37(37, io::kModel37) {}

CKRProtocolDev37::CKRProtocolDev37(uint8_t type, const serial::BlockModel &model)
    : CKRProtocolSerialServer(type, model, false)
{
}

const char *CKRProtocolDev37::ShortLayoutThreshold() const
{
    return Model().shortThreshold;
}

// Decides the layout from the version stored for the configured device, so the answer can change
// between calls when another device is selected.
bool CKRProtocolDev37::UsesShortLayout() const
{
    const char *threshold = ShortLayoutThreshold();
    // Type 47 leaves here with the long layout; strcmp must not be given a null pointer.
    if (threshold == nullptr)
        return false;
    // A device no search has seen counts as the empty version.
    const std::string version = DeviceVersion(ConfiguredDeviceMac(), std::string());
    // Compares the text character by character, and equality counts as short. With threshold
    // "V1.19", version "V1.19" gives the short layout and "V1.20" the long one. The empty version
    // sorts before every threshold, so an unknown device gets the short layout, except for type
    // 47.
    return std::strcmp(version.c_str(), threshold) <= 0;
}

// Builds the table on first use and again whenever the layout of the configured device differs
// from the one the table was built for.
void CKRProtocolDev37::InitFieldTable()
{
    // One object serves every device of its type: a table built for another device's layout
    // would parse and write this device's block 1 at the wrong offsets.
    const bool shortLayout = UsesShortLayout();
    // The test for an empty table comes first because m_shortLayout says nothing about the table
    // until one has been built.
    if (!m_fieldTable.empty() && shortLayout == m_shortLayout)
        return;
    // The build steps only append, so the old rows must go first; otherwise the keys of both
    // client layouts would stand in one table.
    m_fieldTable.clear();
    // Remembered for the comparison in the next call. After a "V1.10" device of type 37, a "V1.25"
    // device finds true here against false and triggers a rebuild.
    m_shortLayout = shortLayout;
    BuildTable(shortLayout);
}

void CKRProtocolDev37::BuildTable(bool shortLayout)
{
    serial::BuildTable(m_fieldTable, Model(), shortLayout, PortCount());
}

CKRProtocolBase *CreateIoProtocol(const model::ModelRow &row)
{
    const serial::BlockModel *blocks = serial::BlockModelOf(row);
    if (blocks != nullptr && blocks->shortThreshold != nullptr)
        return new CKRProtocolDev37(row.code, *blocks);
    return CreateSerialProtocol(row);
}
