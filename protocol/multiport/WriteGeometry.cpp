#include "protocol/multiport/WriteGeometry.h"

namespace multiport
{

namespace
{

// The length of a block whose type declares none.
constexpr uint32_t kCommonBlockLength = 256;

} // namespace

WriteLayout LayoutOf(uint8_t type)
{
    const model::ModelRow *row = model::FindModelRow(type);
    return row != nullptr ? row->layout : WriteLayout::Common;
}

uint32_t LayoutCPorts(uint8_t type)
{
    const model::ModelRow *row = model::FindModelRow(type);
    return row != nullptr ? row->writePorts : 0;
}

uint32_t BlockLength(uint8_t type, const std::string &version, uint8_t blockId)
{
    const model::ModelRow *row = model::FindModelRow(type);
    if (row == nullptr || row->writeLength == nullptr)
        return kCommonBlockLength;
    return row->writeLength(version, blockId);
}

bool LengthInCommand(uint8_t type)
{
    const model::ModelRow *row = model::FindModelRow(type);
    return row != nullptr && row->lengthInCommand;
}

bool RestartKeepsDestination(uint8_t type)
{
    const model::ModelRow *row = model::FindModelRow(type);
    return row != nullptr && row->restartKeepsDestination;
}

} // namespace multiport
