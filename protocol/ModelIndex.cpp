#include "protocol/ModelIndex.h"

#include <atomic>

namespace model
{

namespace
{

// Both always come from one call of UseModelRows; the count is stored first and the list
// published after it, so that a reader that sees the list sees its count.
std::atomic<const ModelRow *const *> g_rows{nullptr};
std::atomic<size_t> g_rowCount{0};

} // namespace

void UseModelRows(const ModelRow *const *rows, size_t count)
{
    g_rowCount.store(rows != nullptr ? count : 0, std::memory_order_relaxed);
    g_rows.store(rows, std::memory_order_release);
}

const ModelRow *const *ModelRows(size_t &count)
{
    const ModelRow *const *rows = g_rows.load(std::memory_order_acquire);
    count = rows != nullptr ? g_rowCount.load(std::memory_order_relaxed) : 0;
    return rows;
}

const ModelRow *FindModelRow(uint8_t code)
{
    size_t count = 0;
    const ModelRow *const *rows = ModelRows(count);
    for (size_t i = 0; i < count; ++i)
        if (rows[i]->code == code)
            return rows[i];
    for (size_t i = 0; i < count; ++i)
        for (size_t a = 0; a < rows[i]->aliasCount; ++a)
            if (rows[i]->aliases[a].older == code)
                return rows[i];
    return nullptr;
}

void NormalizeTypeCode(uint8_t *code, uint8_t *second)
{
    if (code == nullptr)
        return;
    const ModelRow *row = FindModelRow(*code);
    if (row == nullptr || row->code == *code)
        return;
    for (size_t a = 0; a < row->aliasCount; ++a) {
        if (row->aliases[a].older != *code)
            continue;
        if (second != nullptr && row->aliases[a].second != 0)
            *second = row->aliases[a].second;
        break;
    }
    *code = row->code;
}

const char *TypeFamilyName(uint8_t code)
{
    const ModelRow *row = FindModelRow(code);
    return row != nullptr ? row->family : nullptr;
}

UpdateForm TypeUpdateForm(uint8_t code)
{
    const ModelRow *row = FindModelRow(code);
    if (row == nullptr)
        return UpdateForm::Unknown;
    return row->firmware == FirmwareForm::Length ? UpdateForm::Length : UpdateForm::Frame;
}

} // namespace model
