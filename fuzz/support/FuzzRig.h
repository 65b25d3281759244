// Helpers shared by the fuzz targets: the registry's protocol objects with the type codes each
// one answers, the field tables they build, the two device-type tables (network and host byte
// order), an edge table of rows at the limits of a block, and loopback peers that play bytes
// back to the library's own sockets.
//
// Nothing here sends outside 127.0.0.0/8.
#pragma once

#include "catalog/DevTypeTable.h"
#include "manager/ProtocolMgr.h"
#include "platform/peer/PeerSocket.h"
#include "protocol/engine/AnalyseData.h"
#include "protocol/multiport/MultiPortUDP.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace krfuzz
{

// The MAC the fuzz targets address their reads to, and the address they read from.
constexpr const char *kTargetMac = "02:4B:52:00:00:01";
constexpr uint8_t kTargetMacBytes[6] = {0x02, 0x4B, 0x52, 0x00, 0x00, 0x01};
constexpr const char *kDeviceIp = "127.0.0.1";
constexpr const char *kStrangerIp = "127.0.0.9";

// Firmware versions that select the table layouts and block lengths of the families ("" for a
// device the search never reported).
const std::vector<std::string> &Versions();
// Versions() and the further versions at which a family's table layout changes; every table of
// AllTables() is built at each of them.
const std::vector<std::string> &TableVersions();

// One multi-port protocol object of the registry and the type codes it answers IsMyType for.
struct MultiPort {
    CKRProtocolMultiPortUDP *protocol = nullptr;
    std::vector<uint8_t> codes;
};

// A manager with every registered protocol, created for the caller. A protocol whose type codes
// cannot be listed (none of 0..255) is left out of MultiPorts. Exchanging leaves out as well the
// classes whose operations wait seconds for a peer of their own (the section writes of the Wi-Fi
// serial servers, the module exchange of the ZigBee gateway), which would cost those seconds on
// every input; their wire forms have targets of their own (wifi_section_fuzzer,
// zigbee_module_fuzzer).
class Registry
{
  public:
    Registry();
    CKRProtocolMgr &Manager() { return m_manager; }
    const std::vector<MultiPort> &MultiPorts() const { return m_multiPorts; }
    const std::vector<MultiPort> &Exchanging() const { return m_exchanging; }

  private:
    CKRProtocolMgr m_manager;
    std::vector<MultiPort> m_multiPorts;
    std::vector<MultiPort> m_exchanging;
};

// Puts a protocol in its reading state without sending anything: the requests go to a serial
// channel that cannot be opened, so ReadConfig builds and stamps them, empties the record and
// sets the state, then fails at the first send. comm is the channel the answers then come from
// (0 network, 1 serial).
void StartRead(CKRProtocolBase &p, uint8_t code, const std::string &version, const char *address,
               bool macFromAddress, uint8_t comm);

// Every distinct field table the multi-port protocols build, over their type codes and the
// firmware versions of TableVersions(), with the type code and version it was built for.
struct BuiltTable {
    std::string origin; // class position and type code, for a reader of a crash
    uint8_t code = 0;
    std::string version;
    FieldTable table;
    std::vector<uint8_t> blocks; // distinct block ids of the table, ascending
    CAnalyseData engine;         // the engine the table's protocol reads and writes it with
};
const std::vector<BuiltTable> &AllTables();

// Rows at the limits of a block buffer for every field type (and types beyond 17): offsets at
// and past the end of the buffer, lengths of 0, beyond the buffer and beyond 32 bits of text, a
// CAN timer list whose count is read from the block itself and exceeds what the field holds; its
// engine knows the CAN family's field type.
const BuiltTable &EdgeTable();

// The device-type tables: every type in network byte order with the older command forms, or
// every type in host byte order with the newer forms. Use() makes one the process table.
enum class ByteOrder { Network, Host };
void UseTypeTable(ByteOrder order);

// Distinct block ids of a table, ascending.
std::vector<uint8_t> BlocksOf(const FieldTable &table);

// A block answer of the multi-port protocol: header, MAC, A1 14 00 02, block id, the block.
std::vector<uint8_t> BlockAnswer(const uint8_t mac[6], uint8_t blockId, const uint8_t *block,
                                 size_t length);

// Reads the values of the protocol's last read back as GetConfig hands them out: the first
// visible key and the last key through GetConfig, every pair through the hidden-key and
// translation hooks. Returns the number of visible values.
size_t ReadBack(CKRProtocolBase &p);

// A TCP peer on 127.0.0.1 (any free port) that answers every chunk it receives from a
// connection with the reply set last (nothing when it is empty). One connection at a time; a
// new one replaces the old. Runs on its own thread until destroyed.
class ReplyPeer
{
  public:
    ReplyPeer();
    ~ReplyPeer();
    ReplyPeer(const ReplyPeer &) = delete;
    ReplyPeer &operator=(const ReplyPeer &) = delete;

    uint16_t Port() const { return m_port; }
    void SetReply(const uint8_t *data, size_t length);

  private:
    void Run();

    platform::TcpListener m_listener;
    platform::Poller m_poller;
    uint16_t m_port = 0;
    std::mutex m_lock;
    std::vector<uint8_t> m_reply;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace krfuzz
