// CKRProtocolOld: the older item-based UDP protocol on port 8800. It carries the device search
// of every family (each answer becomes a search result whatever the device's type, and its
// firmware version goes into g_VersionByMac), reads and writes the settings of the oldest
// devices as tagged items, and sends their commands: UDP command items, TCP control frames and
// the small file download.
#pragma once

#include "devices/legacy/LegacyControl.h"
#include "devices/legacy/LegacyPackets.h"
#include "protocol/ProtocolBase.h"

#include <string>
#include <vector>

class CKRProtocolOld : public CKRProtocolBase
{
  public:
    CKRProtocolOld();
    ~CKRProtocolOld() override;

    int SearchAll() override;
    int Search() override;
    int ReadConfig() override;
    int IsReadComplete() override;
    // The legacy items are read whole: there is no single block read (ReadBlock reads nothing).
    int IsBlockReadComplete() override { return 0; }
    int OnReceive(const uint8_t *data, int length, const char *sender) override;
    int WriteConfig(uint8_t typeCode, std::string version, int flag) override;
    int IsReady() override;
    // command: "RESETDEV", "RESETDEVDEFAULT", "Q3RCTRLIO", "RESETDEVQ3R" (UDP items);
    // "RESETDEV", "GETADC", "GETIOSTAT", "SETIODIR", "SETIOLEVEL" (TCP control frames);
    // "DOWNLOAD", "ERASE" (file download, either method). parameter: a number, a MAC text,
    // "*"-separated file paths, or, for "GETADC" and "GETIOSTAT", the buffer that receives
    // the answer text (at most 12 bytes are written).
    int SendCommand(int typeCode, const char *command, const char *parameter) override;
    int IsLegacy() override;
    int IsMyType(int typeCode) override;
    int SupportsMethod(int method) override;
    void SetVersion(std::string version) override;
    std::string GetVersion() override;
    int OnSetModifyConfig(const char *key, const char *value) override;
    int IsHiddenKey(const char *key) override;
    int TranslateValue(const char *key, const char *stored, std::string &out) override;
    // By the write table's item for the key and the device's type (CheckWriteValue); a
    // destination also takes "invalid", "IP_MODE" 0 and 1.
    int CheckValue(const char *key, const char *value) override;

  private:
    // Opens the config socket for the stored method and address at port.
    int OpenConfigSocket(uint32_t port);
    // Stages (key, value) without asking OnSetModifyConfig again.
    void StageDirect(const std::string &key, const std::string &value);
    // The "_D1" / "_D2" staging rule for enable bit `bit`.
    int StageDestination(int bit, const char *value);
    // The control-frame exchange of a TCP command. 1 when a valid answer arrived.
    int ControlExchange(const krlegacy::ControlCommand &command, const char *parameter);
    // The file table and chunks; 1 when every file was sent and acknowledged.
    int TransferFiles(bool erase, const char *parameter);
    // Waits up to timeoutMs for an answer of up to capacity bytes ending in 0x6B.
    bool WaitAck(uint32_t timeoutMs, int32_t capacity);

    // The files of the last "DOWNLOAD" (none after an "ERASE").
    std::vector<krlegacy::DownloadFile> m_files;
    size_t m_searchAnswers = 0; // answers the current search took
};
