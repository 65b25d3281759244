// CKRProtocolBase: the interface every device protocol implements; its records of device data
// are DeviceRecords (protocol/DeviceRecord.h). The manager drives every search, read, modify
// and command through this interface only.
//
// Stable (others build on it): DeviceRecord and the virtual operations in their slot order
// with their signatures; what every family must answer (read complete, block read complete,
// its type) is pure, and the password rule comes from the object's model row. Text outputs are
// std::string so that no operation writes into a buffer of unknown size; the export layer copies
// them into the host's buffers.
#pragma once

#include "krconfig.h"
#include "protocol/DeviceRecord.h"
#include "protocol/ModelRow.h"
#include "transport/Transfer.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Write time-out of a packet on the serial channel, ms.
constexpr uint32_t KR_SERIAL_WRITE_TIMEOUT_MS = 100;
// Capacity of one receive buffer of ReceivePending.
constexpr uint32_t KR_RECEIVE_BUFFER_SIZE = 5120;
// Default configuration port (GetConfigPort).
constexpr uint32_t KR_CONFIG_PORT = 8801;

class CKRProtocolBase
{
  public:
    // Also resets the shared serial-channel settings to their defaults.
    CKRProtocolBase();
    CKRProtocolBase(const CKRProtocolBase &) = delete;
    CKRProtocolBase &operator=(const CKRProtocolBase &) = delete;

    // What the object is doing (GetState): searching (or idle), reading, writing.
    enum State : uint32_t { kStateSearch = 0, kStateRead = 1, kStateWrite = 2 };

    // ---- Virtual operations, in slot order.
    /* 0 */ virtual ~CKRProtocolBase();
    /* 1 */ virtual int SearchAll() = 0;
    /* 2 */ virtual int Search() = 0;
    // 1 = requests sent, 0 = a send failed.
    /* 3 */ virtual int ReadConfig() = 0;
    /* 4 */ virtual int IsReadComplete() = 0;
    // 1 = consumed. sender: the sender's address text (empty on the serial channel).
    /* 5 */ virtual int OnReceive(const uint8_t *data, int length, const char *sender) = 0;
    /* 6 */ virtual int WriteConfig(uint8_t typeCode, std::string version, int flag) = 0;
    /* 7 */ virtual int IsReady() = 0;
    // 1 = known command.
    /* 8 */ virtual int SendCommand(int typeCode, const char *command, const char *mac) = 0;
    /* 9 */ virtual int IsLegacy() = 0;
    /* 10 */ virtual int IsMyType(int typeCode) = 0;
    /* 11 */ virtual int SupportsMethod(int method) = 0;
    // Whether the single block ReadBlock asked for has arrived: every exchange class states it.
    /* 12 */ virtual int IsBlockReadComplete() = 0;
    /* 13 */ virtual int ReadBlock(int /*blockId*/) { return 0; }
    /* 14 */ virtual void SetVersion(std::string version) = 0;
    /* 15 */ virtual std::string GetVersion() = 0;
    /* 16 */ virtual int GetConfigPort() { return KR_CONFIG_PORT; }
    // 1 = the protocol took the pair itself; it is then not staged.
    /* 17 */ virtual int OnSetModifyConfig(const char *key, const char *value);
    /* 18 */ virtual int IsHiddenKey(const char *key);
    // 1 = out holds the value to hand out instead of the stored one.
    /* 19 */ virtual int TranslateValue(const char *key, const char *stored, std::string &out);
    // key in/out: an empty key selects the first visible key and receives its name. out is
    // emptied first. 1 found, 0 not found (or nothing read).
    /* 20 */ virtual int GetConfig(std::string &key, std::string &out);
    // 1 and the oldest search result (which is removed), or 0 and the outputs untouched.
    /* 21 */ virtual int PopSearchResult(std::string &ip, std::string &version, std::string &mac,
                                         uint8_t &typeCode, uint8_t &subCode, uint32_t &extraValue);
    /* 22 */ virtual void SetTypeCode(uint8_t typeCode) { m_typeCode = typeCode; }
    /* 23 */ virtual uint8_t GetTypeCode() { return m_typeCode; }
    // Added slot: forgets how far the last read got (a block counter that already says
    // complete), when the manager starts a read of another type. Nothing by default.
    /* 24 */ virtual void ResetReadProgress() {}
    // Added slot: the most characters a value of key may have when it is written, for the
    // device read last: 1 and width for a key of a text field; 0 when the protocol does not
    // know the key or its field takes no text of a fixed width (numbers, addresses).
    /* 25 */ virtual int GetValueWidth(const char * /*key*/, uint32_t & /*width*/) { return 0; }
    // Added slot: 1 when the protocol's devices keep a password ("PASS") that a write is checked
    // against; 0 for a family without one: its password read sends nothing and gives the empty
    // password, so hosts write these devices with the empty password. As the object's row
    // declares it (an object without a row is checked).
    /* 26 */ virtual int HasPassword();
    // Added slot: whether value, staged for key and written to the device read last, would be
    // stored exactly as given (KR_OK), or why not (the KR_CheckModifyConfigUDP results). Asked
    // only for a key of this protocol's last read. By default a text that the value lists can
    // carry: no terminator inside, at most the value size.
    /* 27 */ virtual int CheckValue(const char *key, const char *value);

    // ---- Non-virtual operations used by the manager.
    // Empty address: the limited broadcast address.
    void SetAddressing(uint8_t method, const char *address, uint32_t port);
    void SetTargetMAC(const char *mac);
    // Empties the current record, discards datagrams waiting on the config socket, and
    // starts a new exchange (BeginExchange).
    void ClearReadData();
    // 0 network, other values the serial channel; also sets the serial port name.
    void SetCommunicateType(uint8_t type, const std::string &portName);
    // Stages (key, value); a key already staged gets the new value. Always 1.
    int SetModifyConfig(const char *key, const char *value);
    int ResetModifyConfig();
    // Value of the first current key equal to key, no hidden-key filter, no translation.
    // 1 found; 0 (out untouched) otherwise.
    int GetRawConfig(const char *key, std::string &out);
    // Reads everything that has arrived on the protocol's channel and offers each datagram to
    // OnReceive, skipping one identical to the datagram offered just before it. 1 when any
    // OnReceive returned 1.
    int ReceivePending();
    // Local address of both sockets (empty: any).
    void BindLocalCard(const char *local);
    // Ends the search in progress: the search socket gives its port back; the answers it has
    // taken stay to be handed out.
    void EndSearch() { m_searchSocket.ClosePort(); }
    // The system error of the search socket's last creation (EADDRINUSE: its port is in use).
    int SearchPortError() const { return m_searchSocket.OpenError(); }

    // Marks the start of an exchange: the next packet written to the serial channel first
    // discards unread serial input; the packets after it in the same exchange do not, so that
    // the answers to earlier requests of the exchange stay readable. Every operation that
    // starts sending requests (ReadConfig, WriteConfig, SendCommand, a search) calls it first.
    void BeginExchange() { m_discardSerialInput = true; }

    // Set by a flow that gives no MAC (the reads and writes by IP): the target MAC is then the
    // one last known for the address (or all zero), and a multi-port answer from the address
    // is taken whatever MAC it carries. Cleared by the flows that give a MAC.
    void SetMacFromAddress(bool on) { m_macFromAddress = on; }
    bool IsMacFromAddress() const { return m_macFromAddress; }

    // ---- Accessors (manager, tests).
    uint32_t GetState() const { return m_state; }
    uint8_t GetCommunicateType() const { return m_communicateType; }
    const std::string &GetAddress() const { return m_address; }
    const std::string &GetTargetMAC() const { return m_targetMac; }
    uint32_t GetPort() const { return m_port; }
    uint8_t GetMethod() const { return m_method; }
    const DeviceRecord &GetCurrent() const { return m_current; }
    const DeviceRecord &GetStaged() const { return m_staged; }
    uint32_t GetTextEncoding() const { return m_textEncoding; }

    // The row of the device type the object configures (the first of its rows when it
    // configures several), given when it is built: by the registry, or by a class built alone
    // from its own type code. Also sets the text encoding the row declares. Null: none given.
    void SetModelRow(const model::ModelRow *row);
    const model::ModelRow *GetModelRow() const { return m_row; }

  protected:
    // Sends one packet on the protocol's channel: network, on socket (the config socket when
    // null) with the transfer's Send, to whatever that socket was last opened for; serial,
    // written to g_SerialPort (opened first with the shared settings) with the given write
    // time-out. Returns the bytes sent or written; 0 is failure.
    int SendPacket(const uint8_t *data, uint32_t length, CKRTransfer *socket = nullptr,
                   uint32_t serialTimeoutMs = KR_SERIAL_WRITE_TIMEOUT_MS);
    int SendPacket(const std::vector<uint8_t> &packet, CKRTransfer *socket = nullptr,
                   uint32_t serialTimeoutMs = KR_SERIAL_WRITE_TIMEOUT_MS)
    {
        return SendPacket(packet.data(), static_cast<uint32_t>(packet.size()), socket,
                          serialTimeoutMs);
    }
    bool OnSerialChannel() const { return m_communicateType != 0; }
    // Sends the restore-defaults command packet as an exchange of its own: on the network to
    // the broadcast address and m_port (the device is picked by the MAC in the packet), on the
    // serial line to the device at its other end. Returns 1.
    int SendDefaultsCommand(const std::vector<uint8_t> &packet);
    // Takes the answers that arrive on the protocol's own channel (network or serial line) for
    // ms milliseconds and offers each to OnReceive, with the duplicate rule of ReceivePending;
    // returns after ms (also when the channel fails). 1 when any OnReceive returned 1. For
    // exchanges that wait for their answers inside one operation.
    int TakeAnswersFor(uint32_t ms);
    // As TakeAnswersFor, with room for answers of up to capacity bytes (at least
    // KR_RECEIVE_BUFFER_SIZE), and returning as soon as done() holds after an answer was
    // offered: for an exchange that waits for one answer.
    int TakeAnswersUntil(uint32_t ms, const std::function<bool()> &done, uint32_t capacity);
    // The answer rule of every family: an answer counts as the addressed device's only when
    // - it holds at least `needed` bytes (what the family takes from it: length >= needed);
    // - it comes from the device's address: the one the flow names (by IP, by MAC and IP), or
    //   in a flow by MAC the address the device last answered from (its search answer or an
    //   answer of an earlier read); while none is known for the MAC, an answer that names the
    //   target MAC may come from any address. On the serial channel the line is the address.
    // - mac is the MAC the answer carries (null: the packet carries none). A flow that names
    //   the MAC takes only that MAC, and the all-zero MAC (or none) only from the device's own
    //   known address. A flow that named no MAC (SetMacFromAddress) takes the answer from its
    //   address whatever MAC it carries.
    // sender: the answer's sender address (empty on the serial channel).
    bool IsAddressedDevicesAnswer(const char *sender, const uint8_t *mac, size_t length,
                                  size_t needed) const;
    // The device's address by the rule above: the flow's, else the one last known for the
    // target MAC; empty when none is known.
    std::string DeviceAddress() const;
    // After an answer counted: notes which MAC answered from which address (the address of a
    // flow by IP when the answer came over the serial line). The all-zero MAC is not noted.
    void NoteAnswerOf(const char *sender, const std::string &mac) const;

    // Members, in order.
    uint32_t m_state = kStateSearch;
    std::deque<std::unique_ptr<DeviceRecord>> m_searchResults; // oldest first
    DeviceRecord m_current;                                    // the last read
    DeviceRecord m_staged;                                     // staged pairs to write
    uint8_t m_method = KR_METHOD_UDP;
    std::string m_address;       // empty: the limited broadcast address
    std::string m_targetMac;     // "XX:XX:XX:XX:XX:XX"
    uint32_t m_port = 0;         // destination of the restore-defaults command
    std::string m_answerMac;     // MAC of the answer being handled
    uint32_t m_textEncoding = 0; // 0 host code page, 1 UTF-8, other: text fields invisible
    CKRTransfer m_configSocket;
    CKRTransfer m_searchSocket;
    uint8_t m_typeCode = 0;
    std::string m_version;
    uint8_t m_communicateType = 0; // 0 network, other values serial
    bool m_macFromAddress = false; // see SetMacFromAddress
    // A key staged again normally takes its new value without OnSetModifyConfig being asked.
    // A protocol whose hook stages derived values (an inverted flag, an enable bit) sets this,
    // so that the new value goes through the hook again in place of the old one.
    bool m_restageThroughHook = false;
    const model::ModelRow *m_row = nullptr; // see SetModelRow

  private:
    // The socket answers are read from: the search socket while searching, else the config
    // socket opened for the current addressing and GetConfigPort.
    CKRTransfer *ReceiveSocket();
    // One datagram (network) or one packet (serial line, socket null) into buffer, which holds
    // capacity bytes; its length, 0 when nothing came in time, -1 when the serial
    // line failed.
    static int ReceiveOne(CKRTransfer *socket, uint8_t *buffer, uint32_t capacity, char *sender,
                          uint32_t timeoutMs);
    // ReceivePending (windowMs 0: what has arrived) and TakeAnswersFor (windowMs > 0); done,
    // when given, ends the window early; capacity: the room of each receive buffer.
    int OfferAnswers(uint32_t windowMs, uint32_t serialReadMs,
                     const std::function<bool()> *done = nullptr,
                     uint32_t capacity = KR_RECEIVE_BUFFER_SIZE);

    bool m_discardSerialInput = true;
    std::vector<uint8_t> m_receiveBuffers; // OfferAnswers' two buffers
    bool m_offering = false;               // inside OfferAnswers
};
