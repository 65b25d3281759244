#include "protocol/multiport/KeyedBlocks.h"

#include "protocol/KeyRules.h"

int CKRProtocolKeyedBlocks::IsMyType(int typeCode)
{
    return m_modelType != 0 && typeCode == m_modelType ? 1 : 0;
}

int CKRProtocolKeyedBlocks::IsHiddenKey(const char *key)
{
    return keyrules::IsHiddenKey(key) ? 1 : 0;
}

int CKRProtocolKeyedBlocks::TranslateValue(const char *key, const char * /*stored*/,
                                           std::string &out)
{
    return keyrules::TranslateDestination(
        key, [this](const char *k, std::string &v) { return GetRawConfig(k, v) != 0; }, out);
}

int CKRProtocolKeyedBlocks::OnPreModify(const std::string &key, const char *value)
{
    return keyrules::ApplyEnableBits(
        key, value, [this](const char *k) { return FindField(k); }, m_blocks);
}

const FieldDescriptor *CKRProtocolKeyedBlocks::FindField(const char *key)
{
    return key != nullptr ? LookupOwnField(key) : nullptr;
}
