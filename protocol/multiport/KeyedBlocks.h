// CKRProtocolKeyedBlocks: the multi-port exchange of a device type whose table is its own
// (looked up by key, nothing added from elsewhere) and whose keys follow the shared key rules
// of protocol/KeyRules.h: hidden enable keys, "invalid" for a disabled destination, the enable
// bits kept in step with staged destinations and address filters. The block-configured
// families build on it; how a table is built stays theirs.
#pragma once

#include "protocol/ModelIndex.h"
#include "protocol/multiport/MultiPortUDP.h"

#include <cstdint>
#include <string>

class CKRProtocolKeyedBlocks : public CKRProtocolMultiPortUDP
{
  public:
    // 1 for the one type code the object serves (SetModelType); none while it is 0.
    int IsMyType(int typeCode) override;

    // Keys containing "ENABLEST" or "ENIPFILTER" are not handed out.
    int IsHiddenKey(const char *key) override;
    // "C%d_D1" / "C%d_D2" read as "invalid" while their enable bit in "COM%d_ENABLEST" is 0.
    int TranslateValue(const char *key, const char *stored, std::string &out) override;
    // Keeps the enable bits in step with staged "_D1", "_D2" and "IPF" values.
    int OnPreModify(const std::string &key, const char *value) override;

    // The row of the key in the object's own table.
    const FieldDescriptor *FindField(const char *key) override;

  protected:
    // The type code the object serves, which IsMyType answers to; also its type code until
    // the manager sets the one of a read.
    void SetModelType(uint8_t type)
    {
        m_modelType = type;
        m_typeCode = type;
        SetModelRow(model::FindModelRow(type));
    }

    uint8_t m_modelType = 0; // the code IsMyType answers to
};
