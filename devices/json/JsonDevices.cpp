#include "devices/json/JsonDevices.h"

#include "devices/serial/SerialModels.h"

#include "krconfig.h"

#include "platform/Clock.h"
#include "protocol/AddressText.h"
#include "protocol/FlowWaits.h"
#include "protocol/multiport/Packets.h"

#include <cstring>
#include <vector>

namespace
{

// The member that completes a read of types 97 and 98, and the key it is handed out under.
constexpr char kIoMember[] = "IO_FUNC_S";
constexpr char kIoKey[] = "IOSTASETTOE";
// Members per write object of types 97 and 98.
constexpr size_t kMembersPerObject = 10;
// Pause between the last JSON write and the restart, ms.
constexpr uint32_t kRestartDelayMs = waits::kJsonRestartDelay;
// Pause after each block read request, ms.
constexpr uint32_t kRequestGapMs = waits::kRequestGap;

// The block read requests the members are asked with are type 48's (the device answers each
// with them all).

// ---- Type 99

// Every block of type 99 is written with 1440 bytes (layout B); a section text keeps one byte
// for its terminator.
constexpr uint32_t kDev99BlockLength = 1440;

// The sections of type 99, in the order of every loop over them: after the type-37 rows (long
// client layout), one text field per section block, its key the section's.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kSections[] = {
    {"W_SYS",    3, 0, 1440, -1, FT_STRING},
    {"W_USER",   4, 0, 1440, -1, FT_STRING},
    {"W_WIFI",   5, 0, 1440, -1, FT_STRING},
    {"W_STREAM", 6, 0, 1440, -1, FT_STRING},
    {"W_WEBUI",  7, 0, 1440, -1, FT_STRING},
};
constexpr size_t kWifiSection = 2;
static_assert(sizeof kSections / sizeof kSections[0] == CKRProtocolDev99::kSectionCount,
              "five sections");
static_assert(RowsEnd(kSections, 3) <= kDev99BlockLength, "W_SYS beyond its block");
static_assert(RowsEnd(kSections, 7) <= kDev99BlockLength, "W_WEBUI beyond its block");

// The bit of section s in a set of changed sections.
constexpr uint32_t SectionBit(size_t section)
{
    return 1u << section;
}

constexpr uint8_t kDev99BlockIds[] = {0, 1, 2, 3, 4, 5, 6, 7};

// The channel list of the station settings, handed out as one key.
constexpr char kChannelListKey[] = "wifi_0_sta_ch_list";
constexpr char kChannelPrefix[] = "wifi_0_sta_chl_";

// The longest value text the exports hand the host (its value buffer, KR_VALUE_SIZE). A
// longer value reaches the host cut to this length; staged back, that cut copy stands for the
// value as it was read, not for a shorter one.
constexpr size_t kHostValueLength = KR_VALUE_SIZE - 1;

bool IsCutCopy(const std::string &read, const std::string &staged)
{
    return staged.size() == kHostValueLength && read.size() > staged.size() &&
           read.compare(0, staged.size(), staged) == 0;
}

} // namespace

// ---- CKRProtocolJsonMembers

CKRProtocolJsonMembers::CKRProtocolJsonMembers(const model::ModelRow &row)
    : CKRModelProtocol(row), m_model(*static_cast<const jsonmembers::JsonModel *>(row.detail))
{
}

CKRProtocolJsonMembers::~CKRProtocolJsonMembers() = default;

int CKRProtocolJsonMembers::SendStamped(KRPacket packet)
{
    multiport::StampHead(packet, m_targetMac);
    return SendPacket(packet);
}

int CKRProtocolJsonMembers::ReadConfig()
{
    m_current.ClearPairs();
    m_memberKinds.clear();
    m_ioFunctionSeen = false;
    const KRPacketList requests = multiport::BuildReadRequests(
        static_cast<uint8_t>(serial::kModel48.blockCount), -1, serial::kModel48.blocks);
    m_state = kStateRead;
    BeginDeviceExchange();
    for (const KRPacket &request : requests) {
        if (SendStamped(request) <= 0)
            return 0;
        // The answers that arrive meanwhile are taken at once, so that they do not run
        // together on the serial line.
        TakeAnswersFor(kRequestGapMs);
    }
    return 1;
}

int CKRProtocolJsonMembers::IsReadComplete()
{
    // The record of this read: a flag left by an earlier read does not count once the
    // manager cleared the read data for another read.
    return m_ioFunctionSeen && !m_current.keys.empty() ? 1 : 0;
}

int CKRProtocolJsonMembers::IsBlockReadComplete()
{
    return m_current.keys.empty() ? 0 : 1;
}

int CKRProtocolJsonMembers::ReadBlock(int /*blockId*/)
{
    return ReadConfig();
}

int CKRProtocolJsonMembers::SendCommand(int typeCode, const char *command, const char * /*mac*/)
{
    if (command == nullptr)
        return 0;
    const uint8_t type = static_cast<uint8_t>(typeCode);
    if (std::strcmp(command, "RESETDEV") == 0) {
        BeginExchange();
        SendStamped(multiport::BuildResetPacket(type));
        return 1;
    }
    if (std::strcmp(command, "RESETDEVDEFAULT") == 0)
        return SendDefaultsCommand(multiport::BuildDefaultsPacket(type, m_targetMac));
    return 0;
}

bool CKRProtocolJsonMembers::IsSectionKey(const std::string &name) const
{
    for (size_t i = 0; i < m_model.sectionKeyCount; ++i)
        if (name == m_model.sectionKeys[i])
            return true;
    return false;
}

std::string CKRProtocolJsonMembers::PrintObject(const cJSON *object) const
{
    return m_model.compactObjects ? jsondoc::Compact(object) : jsondoc::Indented(object);
}

std::string CKRProtocolJsonMembers::ValueText(const cJSON *member, MemberKind &kind) const
{
    if (cJSON_IsString(member)) {
        kind = MemberKind::String;
        return member->valuestring != nullptr ? member->valuestring : "";
    }
    if (cJSON_IsObject(member) || cJSON_IsArray(member)) {
        kind = MemberKind::Nested;
        return m_model.nestedAsJson ? jsondoc::Compact(member) : std::string();
    }
    kind = MemberKind::Other;
    return std::string();
}

int CKRProtocolJsonMembers::OnReceive(const uint8_t *data, int length, const char *sender)
{
    const char *text = nullptr;
    size_t textLength = 0;
    if (length <= 0 || !jsonwire::AnswerText(data, static_cast<size_t>(length), text, textLength))
        return 0;
    // Only the addressed device's answers (protocol base): the MAC and what follows it up to
    // the text are inside the datagram (AnswerText).
    if (!IsAddressedDevicesAnswer(sender, data + 4, static_cast<size_t>(length), 10))
        return 0;
    jsondoc::Tree root = jsondoc::ParseObject(text, textLength);
    if (!root)
        return 0;
    NoteAnswerOf(sender, addrtext::MacText(data + 4));

    auto known = [this](const std::string &key) {
        for (const std::string &k : m_current.keys)
            if (k == key)
                return true;
        return false;
    };
    // Every answer repeats the members: a key is listed once, with its first value.
    for (const cJSON *member = root->child; member != nullptr; member = member->next) {
        const std::string name = member->string != nullptr ? member->string : "";
        MemberKind kind = MemberKind::String;
        std::string value = ValueText(member, kind);
        // Checked before the "IOSTASETTOE" pair is added, so that the member itself is listed
        // after it the first time.
        const bool seen = known(name);
        if (name == kIoMember) {
            m_ioFunctionSeen = true;
            if (!known(kIoKey)) {
                m_current.Append(kIoKey, value);
                m_memberKinds.emplace(kIoKey, kind);
            }
        }
        if (seen)
            continue;
        m_current.Append(name, std::move(value));
        m_memberKinds.emplace(name, kind);
    }
    return 1;
}

CKRProtocolJsonMembers::MemberKind CKRProtocolJsonMembers::KindOf(const std::string &key)
{
    // Only what this object holds as the last read counts (the manager clears the read data of
    // every protocol at the start of each read).
    std::string unused;
    if (GetRawConfig(key.c_str(), unused) == 0)
        return MemberKind::String;
    const auto it = m_memberKinds.find(key);
    return it != m_memberKinds.end() ? it->second : MemberKind::String;
}

bool CKRProtocolJsonMembers::BuildWriteTexts(std::vector<std::string> &texts)
{
    jsondoc::Tree object;
    auto flush = [&] {
        if (object && object->child != nullptr)
            texts.push_back(PrintObject(object.get()));
        object.reset();
    };
    // One staged pair into the open object, or alone into its own text; false when it must
    // not be written at all.
    auto add = [&](const std::string &key, const std::string &value) {
        const std::string name = key == kIoKey ? std::string(kIoMember) : key;
        std::string read;
        if (GetRawConfig(key.c_str(), read) != 0 && IsCutCopy(read, value))
            return true; // the value as read: written back cut, it would be lost
        if (IsSectionKey(name)) {
            flush();
            // The value goes in as JSON: it must be JSON, or the device could not read the
            // packet. Its strings are made valid UTF-8 on the way.
            jsondoc::Tree parsed = jsondoc::Parse(value);
            jsondoc::Tree safe = parsed ? jsondoc::SafeCopy(parsed.get()) : nullptr;
            if (!safe)
                return false;
            jsondoc::Tree single(cJSON_CreateObject());
            jsondoc::AddMember(single.get(), name, safe.release());
            texts.push_back(jsondoc::Compact(single.get()));
            return true;
        }
        if (!object)
            object.reset(cJSON_CreateObject());
        const MemberKind kind = KindOf(key);
        cJSON *member = nullptr;
        if (kind == MemberKind::Other || (kind == MemberKind::Nested && !m_model.nestedAsJson)) {
            // Read as the empty text: written back unchanged it would replace the device's
            // number, boolean or nested value with an empty string.
            if (!value.empty())
                member = jsondoc::MakeString(value);
        } else if (kind == MemberKind::Nested) {
            // Read as its JSON text: written back as that value, not as a string holding it.
            jsondoc::Tree parsed = jsondoc::Parse(value);
            if (parsed && (cJSON_IsObject(parsed.get()) || cJSON_IsArray(parsed.get())))
                member = jsondoc::SafeCopy(parsed.get()).release();
            else
                member = jsondoc::MakeString(value);
        } else {
            member = jsondoc::MakeString(value);
        }
        if (member != nullptr)
            jsondoc::AddMember(object.get(), name, member);
        return true;
    };
    // The count runs over every staged pair, those sent alone or left out too.
    const size_t count = std::min(m_staged.keys.size(), m_staged.values.size());
    for (size_t i = 0; i < count; ++i) {
        if (!add(m_staged.keys[i], m_staged.values[i]))
            return false;
        if ((i + 1) % kMembersPerObject == 0)
            flush();
    }
    flush();
    return true;
}

int CKRProtocolJsonMembers::CheckValue(const char *key, const char *value)
{
    const std::string k = key != nullptr ? key : "";
    const std::string v = value != nullptr ? value : "";
    std::string read;
    if (GetRawConfig(k.c_str(), read) != 0 && IsCutCopy(read, v))
        return KR_INVALID_VALUE;
    const std::string name = k == kIoKey ? std::string(kIoMember) : k;
    const auto isDocument = [](const std::string &text) {
        jsondoc::Tree parsed = jsondoc::Parse(text);
        return parsed && (cJSON_IsObject(parsed.get()) || cJSON_IsArray(parsed.get()));
    };
    if (IsSectionKey(name))
        return isDocument(v) ? KR_OK : KR_INVALID_VALUE;
    const MemberKind kind = KindOf(k);
    if (kind == MemberKind::Other || (kind == MemberKind::Nested && !m_model.nestedAsJson))
        return v.empty() ? KR_OK : KR_INVALID_VALUE;
    if (kind == MemberKind::Nested)
        return isDocument(v) ? KR_OK : KR_INVALID_VALUE;
    return CKRProtocolBase::CheckValue(key, value);
}

int CKRProtocolJsonMembers::WriteConfig(uint8_t /*typeCode*/, std::string /*version*/, int /*flag*/)
{
    if (m_staged.keys.empty())
        return 0;
    std::vector<std::string> texts;
    if (!BuildWriteTexts(texts))
        return 0;
    BeginDeviceExchange();
    for (const std::string &text : texts) {
        if (SendStamped(jsonwire::BuildWrite(text)) <= 0)
            return 0;
    }
    if (texts.empty())
        return 1;
    platform::SleepMs(kRestartDelayMs);
    // The restart goes where the writes went.
    SendStamped(multiport::BuildResetPacket(m_typeCode));
    return 1;
}

// ---- CKRProtocolDev99

CKRProtocolDev99::CKRProtocolDev99()
{
    SetModelType(99);
    SetBlockList(kDev99BlockIds);
}

CKRProtocolDev99::~CKRProtocolDev99() = default;

const char *CKRProtocolDev99::ShortLayoutThreshold() const
{
    return nullptr;
}

void CKRProtocolDev99::BuildTable(bool /*shortLayout*/)
{
    CKRProtocolDev37::BuildTable(false);
    AppendRows(kSections);
}

const cJSON *CKRProtocolDev99::SectionDocument(size_t section) const
{
    return section < kSectionCount ? m_sections[section].get() : nullptr;
}

void CKRProtocolDev99::OnBeforeRead()
{
    // The leaf index points into the documents: both go together.
    m_leaves.clear();
    for (jsondoc::Tree &doc : m_sections)
        doc.reset();
}

int CKRProtocolDev99::OnReceive(const uint8_t *data, int length, const char *sender)
{
    const size_t first = m_current.keys.size();
    if (CKRProtocolDev37::OnReceive(data, length, sender) == 0)
        return 0;
    // Only the section fields this answer's block brought: a flattened member that happens
    // to carry a section's name is not that section's document.
    const size_t end = m_current.keys.size();
    for (size_t i = first; i < end; ++i) {
        for (size_t s = 0; s < kSectionCount; ++s) {
            if (!m_sections[s] && m_current.keys[i] == kSections[s].key) {
                const std::string text = m_current.values[i];
                TakeSection(s, text);
            }
        }
    }
    return 1;
}

void CKRProtocolDev99::TakeSection(size_t section, const std::string &text)
{
    jsondoc::Tree doc = jsondoc::Parse(text);
    if (!doc || !(cJSON_IsObject(doc.get()) || cJSON_IsArray(doc.get())))
        return;
    cJSON *root = doc.get();
    m_sections[section] = std::move(doc);
    const uint32_t bit = SectionBit(section);
    jsondoc::Flatten(root, [&](jsondoc::JsonLeafInfo &&leaf, std::string &&value) {
        leaf.section = bit;
        m_current.Append(leaf.key, std::move(value));
        // The value a key reads as is its first one: a later leaf of the same key, or one that
        // shares its key with a field, is not the one a write of that key may change.
        if (m_leaves.count(leaf.key) == 0 && !IsFieldKey(leaf.key)) {
            std::string key = leaf.key;
            m_leaves.emplace(std::move(key), std::move(leaf));
        }
    });
    if (section == kWifiSection)
        AddChannelList();
}

bool CKRProtocolDev99::IsFieldKey(const std::string &key)
{
    if (m_fieldKeysOf != m_fieldTable.size()) {
        m_fieldKeys.clear();
        for (const FieldDescriptor &f : m_fieldTable)
            m_fieldKeys.insert(f.key);
        m_fieldKeysOf = m_fieldTable.size();
    }
    return m_fieldKeys.count(key) != 0;
}

void CKRProtocolDev99::AddChannelList()
{
    std::string existing;
    if (GetRawConfig(kChannelListKey, existing) != 0)
        return;
    const size_t prefixLength = sizeof kChannelPrefix - 1;
    std::string joined;
    bool any = false;
    for (size_t i = 0; i < m_current.keys.size() && i < m_current.values.size(); ++i) {
        if (m_current.keys[i].compare(0, prefixLength, kChannelPrefix) != 0)
            continue;
        if (any)
            joined += ",";
        joined += m_current.values[i];
        any = true;
    }
    m_current.Append(kChannelListKey, joined);
}

void CKRProtocolDev99::ApplyChannelList(const std::string &text, uint32_t &changed)
{
    cJSON *doc = m_sections[kWifiSection].get();
    std::vector<int> channels;
    if (doc == nullptr || !jsondoc::ReadIntList(text, channels))
        return;
    changed |= SectionBit(kWifiSection);
    cJSON *wifi = cJSON_GetObjectItemCaseSensitive(doc, "wifi");
    cJSON *first = cJSON_IsArray(wifi) ? cJSON_GetArrayItem(wifi, 0) : nullptr;
    cJSON *sta = cJSON_IsObject(first) ? cJSON_GetObjectItemCaseSensitive(first, "sta") : nullptr;
    if (!cJSON_IsObject(sta))
        return;
    cJSON *list = channels.empty()
                      ? cJSON_CreateArray()
                      : cJSON_CreateIntArray(channels.data(), static_cast<int>(channels.size()));
    if (list == nullptr)
        return;
    cJSON *old = cJSON_GetObjectItemCaseSensitive(sta, "chl");
    if (old == nullptr) {
        // A station without a list gets one only when there are channels to keep.
        if (channels.empty())
            cJSON_Delete(list);
        else
            cJSON_AddItemToObject(sta, "chl", list);
        return;
    }
    // The leaves of the old list go with it.
    for (auto it = m_leaves.begin(); it != m_leaves.end();) {
        if (it->second.parent == old)
            it = m_leaves.erase(it);
        else
            ++it;
    }
    cJSON_ReplaceItemInObjectCaseSensitive(sta, "chl", list);
}

int CKRProtocolDev99::CheckValue(const char *key, const char *value)
{
    const std::string k = key != nullptr ? key : "";
    const std::string v = value != nullptr ? value : "";
    for (const FieldRow &s : kSections) {
        if (k != s.key)
            continue;
        std::string read;
        if (GetRawConfig(k.c_str(), read) != 0 && IsCutCopy(read, v))
            return KR_INVALID_VALUE;
        jsondoc::Tree doc = jsondoc::Parse(v);
        if (!doc || !(cJSON_IsObject(doc.get()) || cJSON_IsArray(doc.get())))
            return KR_INVALID_VALUE;
        return v.size() < kDev99BlockLength ? KR_OK : KR_TOO_LONG;
    }
    if (k == kChannelListKey) {
        std::vector<int> channels;
        return jsondoc::ReadIntList(v, channels) ? KR_OK : KR_INVALID_VALUE;
    }
    const auto it = m_leaves.find(k);
    if (it != m_leaves.end()) {
        double number = 0;
        bool flag = false;
        switch (it->second.kind) {
        case jsondoc::kNumber:
            return jsondoc::ReadNumber(v, number) ? KR_OK : KR_INVALID_NUMBER;
        case jsondoc::kBoolean:
            return jsondoc::ReadBool(v, flag) ? KR_OK : KR_INVALID_VALUE;
        default:
            return CKRProtocolBase::CheckValue(key, value);
        }
    }
    return CKRProtocolDev37::CheckValue(key, value);
}

int CKRProtocolDev99::WriteConfig(uint8_t typeCode, std::string version, int flag)
{
    // The host's own pairs for this write: a raw section text must be a document that fits
    // its block, unless it is the cut copy of the text read, which is left out.
    DeviceRecord pairs;
    const size_t count = std::min(m_staged.keys.size(), m_staged.values.size());
    for (size_t i = 0; i < count; ++i) {
        const std::string &key = m_staged.keys[i];
        const std::string &value = m_staged.values[i];
        bool section = false;
        for (const FieldRow &s : kSections)
            section = section || key == s.key;
        if (section) {
            std::string read;
            if (GetRawConfig(key.c_str(), read) != 0 && IsCutCopy(read, value))
                continue;
            jsondoc::Tree doc = jsondoc::Parse(value);
            if (!doc || !(cJSON_IsObject(doc.get()) || cJSON_IsArray(doc.get())) ||
                value.size() >= kDev99BlockLength)
                return 0;
        }
        pairs.Append(key, value);
    }

    uint32_t changed = 0;
    for (size_t i = 0; i < pairs.keys.size(); ++i) {
        const auto it = m_leaves.find(pairs.keys[i]);
        if (it != m_leaves.end() && jsondoc::ReplaceLeaf(it->second, pairs.values[i]))
            changed |= it->second.section;
    }
    for (size_t i = 0; i < pairs.keys.size(); ++i)
        if (pairs.keys[i] == kChannelListKey)
            ApplyChannelList(pairs.values[i], changed);

    for (size_t s = 0; s < kSectionCount; ++s) {
        if ((changed & SectionBit(s)) == 0 || !m_sections[s])
            continue;
        std::string text = jsondoc::Compact(m_sections[s].get());
        // A cut document is one the device cannot read: nothing is written.
        if (text.empty() || text.size() >= kDev99BlockLength)
            return 0;
        pairs.Append(kSections[s].key, std::move(text));
    }
    // The section texts are staged for this write only: left staged, a later write to another
    // device would write this device's sections into it.
    DeviceRecord hosts = m_staged;
    m_staged.keys = std::move(pairs.keys);
    m_staged.values = std::move(pairs.values);
    const int result = CKRProtocolDev37::WriteConfig(typeCode, std::move(version), flag);
    m_staged = std::move(hosts);
    return result;
}
