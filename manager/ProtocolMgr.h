// CKRProtocolMgr: the ordered registry of device protocols, the search and the device list, the
// receive pump, and the read, password, modify and command flows behind the configuration
// exports. It never parses a packet: it asks each protocol IsMyType / SupportsMethod and drives
// the protocol operations. Every operation runs on the caller's thread with g_ConfigLock held,
// except the three serial-channel operations.
#pragma once

#include "krconfig.h"
#include "platform/PortTurn.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CKRProtocolBase;

class CKRProtocolMgr
{
  public:
    CKRProtocolMgr();
    virtual ~CKRProtocolMgr();
    CKRProtocolMgr(const CKRProtocolMgr &) = delete;
    CKRProtocolMgr &operator=(const CKRProtocolMgr &) = delete;

    // Registry.
    // Takes ownership. readCompletesOnSend: the protocol's read waits for its answers inside
    // ReadConfig, so the read flows do not poll for its types.
    void AddProtocol(CKRProtocolBase *protocol, bool readCompletesOnSend = false);
    void RemoveAllProtocols();
    // Creates one object of every protocol class in registration order.
    void RegisterProtocols();
    size_t ProtocolCount() const { return m_protocols.size(); }
    CKRProtocolBase *ProtocolAt(size_t i) const { return m_protocols[i].get(); }

    // Search and device list.
    int SearchAll();
    int Search(const char *ip);
    int GetSearchDev(char *ip, char *version, char *mac, uint8_t *type, uint8_t *subCode,
                     uint32_t *extraValue);
    int PollReceive();
    // Why the last search was not made (its port in use, and by whom when the system tells);
    // empty when it was.
    std::string GetSearchProblem() const;
    int FindProtocolIndex(uint8_t type) const;
    // The first protocol of the type waits for its answers inside its read (registry fact).
    bool ReadCompletesOnSend(uint8_t type) const;
    void ResetReadProgress();

    // Local network card.
    int SetLocalCard(const char *ip);
    int GetLocalCard(char *ip) const;

    // Serial channel.
    void SetCommunicateType(uint8_t kind, const char *portName);
    int OpenCom();
    int CloseCom();

    // Read and modify flows.
    int GetDevInfoByIP(const char *ip, uint8_t method, uint8_t type);
    int GetDevInfoByMAC(const char *mac, uint8_t method, uint8_t type);
    int GetDevInfoByMACAndIP(const char *mac, const char *ip, uint8_t method, uint8_t type);
    int GetDevConfig(const char *key, char *value);
    // The value GetDevConfig gives, whole: 1 found, 0 not found (value empty).
    int GetDevConfigText(const char *key, std::string &value);
    // KR_CheckModifyConfigUDP on the last read: the check of the protocol whose read holds the
    // key; KR_UNKNOWN_KEY when none does.
    int CheckModifyConfig(const char *key, const char *value);
    // The most characters a written value of key may have, by the protocols of the type read
    // last (GetValueWidth); 0 when none knows it.
    int GetDevConfigWidth(const char *key, uint32_t *width);
    // The index-th visible key of the last read with its value; 0 past the end.
    int GetDevConfigItem(uint32_t index, char *key, uint32_t keySize, char *value,
                         uint32_t valueSize);
    int SetModifyConfig(const char *key, const char *value);
    int ResetModifyConfig();
    int ModifyDevByIP(const char *ip, uint8_t method, uint8_t type);
    int ModifyDevByMAC(const char *mac, uint8_t method, uint8_t type);
    int ModifyDevByMACAndIP(const char *mac, const char *ip, uint8_t method, uint8_t type);
    int ReadPasswordByMAC(const char *mac, char *password, uint8_t type);
    int ReadPasswordByMACAndIP(const char *mac, const char *ip, char *password, uint8_t type);
    int SendCmd(uint8_t type, const char *ip, uint32_t param, const char *cmd, char *mac,
                uint8_t method);

    // The flows of the modify exports and of the read by MAC and IP (CheckedFlows.cpp, which
    // gives their order): the password check before every write, and the chain of addressings
    // tried when both the MAC and the address are known. Results as the exports give them.
    int ReadByMACAndIP(const char *mac, const char *ip, uint8_t type);
    int ModifyByIPChecked(const char *ip, const char *password, uint8_t type);
    int ModifyByMACChecked(const char *mac, const char *password, uint8_t type);
    int ModifyByMACAndIPChecked(const char *mac, const char *ip, const char *password,
                                uint8_t type);
    // By MAC and IP in the one way only, as a flow of its own (type and stage set first).
    int ModifyByMACAndIPOneWay(const char *mac, const char *ip, const char *password, uint8_t type);

    // The stage of the flows (m_stage).
    enum Stage { kStageSearch = 0, kStageReading = 1, kStageModifying = 2 };

    // Sizes of the host's output buffers that the manager writes into (text and terminator).
    static constexpr size_t kIpSize = 16;
    static constexpr size_t kVersionSize = 32;
    static constexpr size_t kMacSize = 18;
    static constexpr size_t kValueSize = KR_VALUE_SIZE;

    // How long a search keeps the search port: at least kSearchAnswerMs after it was sent;
    // while the host collects the answers, until kSearchCollectGapMs after its last call,
    // kSearchHoldMostMs at the most. Another program of the user waits for its turn meanwhile,
    // kSearchTurnWaitMs at the most. Any other flow ends the search at once.
    static constexpr uint32_t kSearchAnswerMs = 1000;
    static constexpr uint32_t kSearchCollectGapMs = 300;
    static constexpr uint32_t kSearchHoldMostMs = 10000;
    static constexpr uint32_t kSearchTurnWaitMs = kSearchHoldMostMs + 1000;
    // The port every search is sent from and answered at (the legacy protocol's).
    static constexpr uint16_t kSearchPort = 8800;

  private:
    // The search's turn at the search port (SearchTurn.cpp). BeginSearch ends the last search
    // and takes the turn (false: the search cannot be made, m_searchProblem says why);
    // FinishSearchStart checks that the search socket was bound and starts the hold (false: not
    // bound, the turn is given back); EndSearch gives the port and the turn back, keeping the
    // answers taken. The Locked forms run with m_searchLock held.
    bool BeginSearch();
    bool FinishSearchStart();
    void EndSearch();
    void EndSearchLocked();
    // The search goes on being held until `until` (a tick count), kSearchHoldMostMs after its
    // start at the most; past that it ends.
    void HoldSearchLocked(uint32_t until);
    void OnSearchTimer(uint64_t timer);
    // At the end: no timer runs afterwards, and the search is ended.
    void StopSearchTimer();
    // The password read and check, then the write by MAC and IP (no type or stage set).
    int ModifyByMACAndIPSingleChecked(const char *mac, const char *ip, const char *password,
                                      uint8_t type);
    // A protocol the flows address: SupportsMethod(method) and IsMyType(type).
    static bool Matches(CKRProtocolBase &p, uint8_t method, uint8_t type);
    // The common start of the three reads: address empty for the read by MAC, mac null for the
    // read by IP. 1 when a matching protocol's ReadConfig succeeded: the result of the read
    // for a type whose read waits for its answers inside ReadConfig (ReadCompletesOnSend).
    int StartRead(const char *address, const char *mac, uint8_t method, uint8_t type);
    // Target of a flow that gives no MAC: the MAC last known for the address, or all zero.
    static void AddressByIP(CKRProtocolBase &p, const char *ip);
    // Target of a flow that gives the MAC.
    static void AddressByMAC(CKRProtocolBase &p, const char *mac);
    // The write of one addressed protocol with its type code and version; a protocol that took
    // a new target MAC through it makes that the address's MAC. The write's result.
    static int WriteAndNote(CKRProtocolBase &p, const char *ip, int flag);
    // Any matching protocol reports its read (or single block) complete.
    int AnyComplete(uint8_t method, uint8_t type, bool singleBlock);
    // After the requests of a read: the pause, then the receive pump until a matching protocol
    // reports its read (or single block) complete, or windowMs pass without an answer.
    bool AwaitRead(uint32_t windowMs, uint8_t method, uint8_t type, bool singleBlock);
    // GetConfig in list order, on every protocol or on the matching ones only; the first that
    // has the key gives the value.
    int FirstConfig(bool matchingOnly, uint8_t method, uint8_t type, const char *key, char *value);
    int FirstConfigText(bool matchingOnly, uint8_t method, uint8_t type, const char *key,
                        std::string &value);
    // Copies text into a host buffer of size bytes, cut to fit and always terminated.
    static void CopyOut(char *out, size_t size, const std::string &text);

    char m_localCard[50] = {};
    int m_lastType = -1;
    std::vector<std::unique_ptr<CKRProtocolBase>> m_protocols;
    std::vector<bool> m_readCompletesOnSend; // per protocol, in list order
    uint8_t m_currentType = 0;
    int m_stage = kStageSearch;

    // The search in progress: the lock guards these and the protocols' search sockets against
    // the timer that ends a search while the host makes no call.
    mutable std::mutex m_searchLock;
    platform::PortTurn m_searchTurn;
    bool m_searching = false;
    uint32_t m_searchStart = 0; // tick count
    uint32_t m_searchUntil = 0; // tick count
    uint64_t m_searchTimer = 0; // the one timer pending, 0 none
    bool m_closing = false;
    std::string m_searchProblem;
};
