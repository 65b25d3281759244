// The multi-port protocol's construction, its fixed answers and the per-device firmware
// versions; the exchanges are in Exchanges.cpp.
#include "protocol/multiport/MultiPortUDP.h"

#include "krconfig.h"
#include "protocol/KeyRules.h"
#include "protocol/engine/FieldCheck.h"

#include "catalog/KnownDevices.h"

// Gives device classes their default answers and works out which MAC and firmware version apply to
// the device at hand. During a write the engine passes staged values to PreModify, which defers to
// the overridable OnPreModify. WriteConfig feeds ConfiguredDeviceMac into DeviceVersion, relying
// on MACs recorded by OnReceive.
CKRProtocolMultiPortUDP::CKRProtocolMultiPortUDP() = default;

CKRProtocolMultiPortUDP::CKRProtocolMultiPortUDP(CAnalyseData engine) : m_engine(engine) {}

// The block buffers are owned (BlockBuffers) and go with the object.
CKRProtocolMultiPortUDP::~CKRProtocolMultiPortUDP() = default;

int CKRProtocolMultiPortUDP::SearchAll()
{
    return 0;
}

int CKRProtocolMultiPortUDP::Search()
{
    return 0;
}

int CKRProtocolMultiPortUDP::IsReady()
{
    return 1;
}

int CKRProtocolMultiPortUDP::IsLegacy()
{
    return 0;
}

int CKRProtocolMultiPortUDP::SupportsMethod(int method)
{
    return method == KR_METHOD_UDP ? 1 : 0;
}

void CKRProtocolMultiPortUDP::SetVersion(std::string version)
{
    m_version = std::move(version);
}

std::string CKRProtocolMultiPortUDP::GetVersion()
{
    return m_version;
}

void CKRProtocolMultiPortUDP::OnBeforeRead() {}

int CKRProtocolMultiPortUDP::OnPreModify(const std::string & /*key*/, const char * /*value*/)
{
    // Zero leaves the value to the engine, which then encodes it.
    return 0;
}

std::string CKRProtocolMultiPortUDP::DeviceVersion(const std::string &mac,
                                                   const std::string &fallback) const
{
    std::string version;
    if (g_VersionByMac.Get(mac, version))
        return version;
    const auto it = m_versionByNewMac.find(mac);
    return it != m_versionByNewMac.end() ? it->second : fallback;
}

std::string CKRProtocolMultiPortUDP::ConfiguredDeviceMac() const
{
    // m_answerMac is set even for answers OnReceive then rejects, so a write relies on
    // m_storedMac, which changes only after an answer is parsed.
    if (m_writing)
        return m_storedMac.empty() ? m_targetMac : m_storedMac;
    return m_answerMac.empty() ? m_targetMac : m_answerMac;
}

int CKRProtocolMultiPortUDP::GetValueWidth(const char *key, uint32_t &width)
{
    if (key == nullptr)
        return 0;
    InitFieldTable();
    const FieldDescriptor *field = FindField(key);
    if (field == nullptr)
        return 0;
    uint32_t reserve = 0;
    switch (field->type) {
    case FT_STRING:
    case FT_HOST_OR_IP:
        reserve = 1;
        break;
    case FT_HOST_OR_IP_TAGGED:
        reserve = 2;
        break;
    case FT_FIXED_TEXT:
        break;
    default:
        return 0;
    }
    // A tagged field of length 32 gives 30; length 1 gives 0 instead of wrapping around.
    width = field->length > reserve ? field->length - reserve : 0;
    return 1;
}

int CKRProtocolMultiPortUDP::CheckValue(const char *key, const char *value)
{
    if (key == nullptr)
        return KR_UNKNOWN_KEY;
    InitFieldTable();
    const FieldDescriptor *field = FindField(key);
    if (field == nullptr)
        return CKRProtocolBase::CheckValue(key, value);
    if (value != nullptr && std::strcmp(value, "invalid") == 0 &&
        keyrules::TakesInvalid(key, [this](const char *k) { return FindField(k); }))
        return KR_OK;
    const uint8_t *block = field->block < KR_BLOCK_COUNT ? m_blocks[field->block].get() : nullptr;
    return fieldcheck::CheckValue(m_engine, *field, value, block, m_fieldTable, m_textEncoding,
                                  ModelNumberOrder());
}
