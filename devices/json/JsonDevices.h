// The JSON-configured devices: types 97 and 98 carry their whole configuration as JSON members
// in the answers to the ordinary block read requests and take changes as JSON objects; type 99
// is a one-port serial server whose blocks 3 to 7 each hold one JSON section document,
// flattened into keys on reading and serialised again on writing. The JSON handling itself is
// in JsonDocument.h, the packets in JsonPackets.h.
#pragma once

#include "devices/io/IoModels.h"
#include "devices/json/JsonDocument.h"
#include "devices/json/JsonModels.h"
#include "devices/json/JsonPackets.h"
#include "protocol/ModelProtocol.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

// Types 97 and 98: every member of the answers' root object is one key, its string value the
// value. Reading completes with the first answer that holds "IO_FUNC_S", which is also handed
// out as "IOSTASETTOE". Changes go back as objects of at most ten members, then the restart.
// The members come in the answers to the ordinary block read requests, and the packets carry
// the multi-port header and target MAC; nothing else of the block exchange is used.
class CKRProtocolJsonMembers : public CKRModelProtocol
{
  public:
    // A row of the members form: its detail is the model's jsonmembers::JsonModel
    // (CreateJsonProtocol checks that before building).
    explicit CKRProtocolJsonMembers(const model::ModelRow &row);
    ~CKRProtocolJsonMembers() override;

    // ---- The member exchanges.
    int ReadConfig() override;     // forgets the last read, then the block read requests
    int IsReadComplete() override; // an answer of this read held "IO_FUNC_S"
    int OnReceive(const uint8_t *data, int length, const char *sender) override;
    // The three arguments are not used.
    int WriteConfig(uint8_t typeCode, std::string version, int flag) override;
    int IsBlockReadComplete() override;  // some member arrived
    int ReadBlock(int blockId) override; // every block: the device answers each with it all
    void ResetReadProgress() override { m_ioFunctionSeen = false; }
    // "RESETDEV": the restart of the multi-port family, where the last exchange went;
    // "RESETDEVDEFAULT": the restore-defaults command, to the limited broadcast address at the
    // port of the addressing. Other commands 0.
    int SendCommand(int typeCode, const char *command, const char *mac) override;
    // A string member takes any text; a number, boolean or (without nestedAsJson) nested
    // member would be written as a string (KR_INVALID_VALUE) unless left empty; a nested
    // member read as JSON and a section key take a JSON object or array; the cut copy of a long
    // value is not written.
    int CheckValue(const char *key, const char *value) override;

    bool IoFunctionSeen() const { return m_ioFunctionSeen; }

  private:
    enum class MemberKind : uint8_t { String, Nested, Other };

    // A staged key whose value is written alone as a JSON value.
    bool IsSectionKey(const std::string &name) const;
    // The text of one write object.
    std::string PrintObject(const cJSON *object) const;
    // The text a member reads as, and its kind.
    std::string ValueText(const cJSON *member, MemberKind &kind) const;
    // What the last read of this device said a key held; String when the key was not read.
    MemberKind KindOf(const std::string &key);
    // The write objects and section texts for the staged pairs, in order; false when a staged
    // section value is not JSON (nothing is then sent).
    bool BuildWriteTexts(std::vector<std::string> &texts);
    // Sends a packet of the family, its header and target MAC written first; bytes sent.
    int SendStamped(KRPacket packet);

    const jsonmembers::JsonModel &m_model;           // the row's detail
    std::map<std::string, MemberKind> m_memberKinds; // members of the last read
    bool m_ioFunctionSeen = false;
};

// Type 99: the type-37 blocks 0 to 2 (one serial port, the long client layout) plus the five
// section blocks 3 to 7 of 1440 bytes, each one JSON document.
class CKRProtocolDev99 : public CKRProtocolDev37
{
  public:
    static constexpr size_t kSectionCount = 5;

    CKRProtocolDev99();
    ~CKRProtocolDev99() override;

    // The multi-port answer intake, then the section documents the answer brought.
    int OnReceive(const uint8_t *data, int length, const char *sender) override;
    // The staged flattened keys and the channel list go into the section documents, the
    // changed sections are staged as their compact texts for the block write, and removed from
    // the staged pairs again afterwards. 0 and nothing sent when a changed section no longer
    // fits its block.
    int WriteConfig(uint8_t typeCode, std::string version, int flag) override;
    void OnBeforeRead() override; // drops the section documents and the leaf index
    // A section takes a JSON object or array shorter than its block; a flattened key a value of
    // its leaf's kind; the channel list a list of numbers; the other keys as their fields.
    int CheckValue(const char *key, const char *value) override;

    // Tests: the document of a section (table order), null until read; the leaf index.
    const cJSON *SectionDocument(size_t section) const;
    const std::map<std::string, jsondoc::JsonLeafInfo> &LeafIndex() const { return m_leaves; }

  protected:
    const char *ShortLayoutThreshold() const override; // the long client layout always
    void BuildTable(bool shortLayout) override;

  private:
    void TakeSection(size_t section, const std::string &text);
    void AddChannelList();
    void ApplyChannelList(const std::string &text, uint32_t &changed);

    // Whether a flattened key is also a field's key (the table is built once).
    bool IsFieldKey(const std::string &key);

    jsondoc::Tree m_sections[kSectionCount];
    std::map<std::string, jsondoc::JsonLeafInfo> m_leaves;
    std::unordered_set<std::string> m_fieldKeys;
    size_t m_fieldKeysOf = 0; // rows of the table m_fieldKeys was made from
};
