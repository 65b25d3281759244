/*
 * Common ground of the fuzz targets: it brings protocol objects into a pending read, frames block
 * answers, reads the stored values back and plays a TCP device that answers commands. A Registry
 * holds the manager's multi-port objects with their type codes; AllTables drives such registries
 * through versions and codes to collect each distinct field table, and EdgeTable adds hand-made
 * rows at extreme positions. The type table and the version map are process-wide, so a call here
 * changes what later code sees; the multi-port fuzzer calls UseTypeTable before it creates its
 * registries.
 */
#include "FuzzRig.h"

#include "catalog/KnownDevices.h"
#include "devices/can/CanTimerCodec.h"
#include "protocol/ProtocolBase.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <unistd.h>

namespace krfuzz
{

namespace
{

// A profile file of the process's own, removed again when the process ends.
class TempFile
{
  public:
    // mkstemp writes the chosen name into the array, so it cannot be a string literal. The
    // descriptor is closed because the text is written through a stream of its own, which is
    // flushed and closed at the end of that statement, before anyone reads the file. If no file
    // could be made, the path stays empty and the destructor removes nothing.
    explicit TempFile(const std::string &text)
    {
        char name[] = "/tmp/krfuzz-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) {
            close(fd);
            m_path = name;
            std::ofstream(m_path, std::ios::binary) << text;
        }
    }
    ~TempFile()
    {
        if (!m_path.empty())
            std::remove(m_path.c_str());
    }
    const std::string &Path() const { return m_path; }

  private:
    std::string m_path;
};

CDevTypeTable LoadTable(ByteOrder order)
{
    // Host order: field 9 set, and field 4 = 2 for the newer restore-defaults form.
    std::string text = "[DEVTYPE]\n";
    // Every code gets a row, for code 97 "97=t|97|0|0|2|0|0|0|0|1"; the fields count from 0,
    // starting at the "t". Network order gets a table without rows.
    if (order == ByteOrder::Host) {
        text += "Count=256\n";
        for (int code = 0; code < 256; ++code)
            text += std::to_string(code) + "=t|" + std::to_string(code) + "|0|0|2|0|0|0|0|1\n";
    } else {
        text += "Count=0\n";
    }
    // The file exists until this function returns, so the table has to be loaded before that.
    TempFile file(text);
    CDevTypeTable table;
    table.LoadFrom(file.Path());
    return table;
}

// Writes the rows in table order as one string, which AllTables uses as the identity of a table:
// the same rows in another order count as a different table.
std::string Describe(const FieldTable &table)
{
    std::string s;
    for (const FieldDescriptor &f : table) {
        char row[64];
        std::snprintf(row, sizeof row, "|%u,%u,%u,%d,%u|", f.block, f.offset, f.length, f.bit,
                      f.type);
        s += f.key;
        s += row;
    }
    return s;
}

// The types of the classes left out of Registry::Exchanging.
bool WaitsOnItsOwn(const std::vector<uint8_t> &codes)
{
    // One of these codes is enough to leave the whole object out, along with its other codes.
    for (uint8_t code : codes)
        if (code == 51 || code == 161 || code == 162 || code == 164)
            return true;
    return false;
}

} // namespace

const std::vector<std::string> &Versions()
{
    // The multi-port fuzzer indexes this list with three bits, so it needs at least eight entries.
    // Their order is part of what a stored input means; reordering them changes what the corpus
    // exercises.
    static const std::vector<std::string> versions = {"",      "V1.01", "V1.03", "V1.07",
                                                      "V1.10", "V1.20", "V2.12", "V3.01"};
    return versions;
}

const std::vector<std::string> &TableVersions()
{
    // The CAN layouts: 128 at V1.00; 240 at V1.08, V2.03, V2.11, V2.50 and V3.00.
    static const std::vector<std::string> versions = [] {
        std::vector<std::string> v = Versions();
        for (const char *more : {"V1.00", "V1.08", "V2.03", "V2.11", "V2.50", "V3.00"})
            v.push_back(more);
        return v;
    }();
    return versions;
}

// Asks each multi-port object about all 256 codes and records those it accepts. The entries only
// point to the objects, which the manager holds, so they must not be used after the registry is
// gone.
Registry::Registry()
{
    m_manager.RegisterProtocols();
    for (size_t i = 0; i < m_manager.ProtocolCount(); ++i) {
        auto *p = dynamic_cast<CKRProtocolMultiPortUDP *>(m_manager.ProtocolAt(i));
        if (p == nullptr)
            continue;
        MultiPort entry;
        entry.protocol = p;
        for (int code = 0; code < 256; ++code) {
            if (p->IsMyType(code))
                entry.codes.push_back(static_cast<uint8_t>(code));
        }
        // Callers pick a code modulo the size of this list, so an empty one would mean a division
        // by zero.
        if (entry.codes.empty())
            continue;
        m_multiPorts.push_back(entry);
        if (!WaitsOnItsOwn(entry.codes))
            m_exchanging.push_back(entry);
    }
}

// Address, MAC, type code and version are set before ReadConfig, the call that starts the read. It
// runs with communicate type 1 and no channel name; only afterwards is comm (0 network, 1 serial)
// set, the channel on which the answer is then offered.
void StartRead(CKRProtocolBase &p, uint8_t code, const std::string &version, const char *address,
               bool macFromAddress, uint8_t comm)
{
    p.SetCommunicateType(1, "");
    p.SetAddressing(1, address, 0);
    p.SetTargetMAC(kTargetMac);
    p.SetMacFromAddress(macFromAddress);
    p.SetTypeCode(code);
    p.SetVersion(version);
    p.ReadConfig();
    p.SetCommunicateType(comm, "");
}

// The set drops repeats and sorts: rows of blocks 1, 0, 1 give 0, 1.
std::vector<uint8_t> BlocksOf(const FieldTable &table)
{
    std::set<uint8_t> ids;
    for (const FieldDescriptor &f : table)
        ids.insert(f.block);
    return std::vector<uint8_t>(ids.begin(), ids.end());
}

// Built once, on the first call. The version map is left holding the last version tried for the
// target MAC, so a caller that depends on it must set it again.
const std::vector<BuiltTable> &AllTables()
{
    static const std::vector<BuiltTable> tables = [] {
        std::vector<BuiltTable> out;
        std::set<std::string> seen;
        size_t maxCodes = 1;
        // maxCodes grows during round 0 to the longest code list, and the loop condition picks
        // that up. With a longest list of three codes there are three rounds, and an object with
        // two codes uses its first, second and first again; the repeated table is dropped below.
        for (size_t round = 0; round < maxCodes; ++round) {
            for (const std::string &version : TableVersions()) {
                // A fresh registry for every build: most classes build their table once.
                Registry registry;
                g_VersionByMac.Set(kTargetMac, version);
                for (const MultiPort &m : registry.MultiPorts()) {
                    if (m.codes.size() > maxCodes)
                        maxCodes = m.codes.size();
                    const uint8_t code = m.codes[round % m.codes.size()];
                    m.protocol->SetTargetMAC(kTargetMac);
                    m.protocol->SetTypeCode(code);
                    m.protocol->SetVersion(version);
                    m.protocol->InitFieldTable();
                    const FieldTable &table = m.protocol->GetFieldTable();
                    // A table seen before is skipped, so origin, code and version name the first
                    // combination that produced it.
                    if (!seen.insert(Describe(table)).second)
                        continue;
                    BuiltTable t;
                    t.origin = "type " + std::to_string(code) + " " + version;
                    t.code = code;
                    t.version = version;
                    // Copied, because the registry and its objects are destroyed at the end of
                    // this version's pass.
                    t.table = table;
                    t.blocks = BlocksOf(table);
                    t.engine = m.protocol->GetEngine();
                    out.push_back(std::move(t));
                }
            }
        }
        return out;
    }();
    return tables;
}

const BuiltTable &EdgeTable()
{
    static const BuiltTable edge = [] {
        BuiltTable t;
        t.origin = "edge rows";
        FieldTable &rows = t.table;
        const uint16_t offsets[] = {0, 5100, 5115, 5119, 5120, 65535};
        const uint32_t lengths[] = {0, 1, 40, 5120, 0xFFFFFFFFu};
        // 20 types, 6 offsets and 5 lengths make 600 combinations. The largest pair, 65535 +
        // 0xFFFFFFFF, wraps to 65534 in 32-bit arithmetic, so a bounds check that adds the two in
        // 32 bits would pass it.
        for (uint8_t type = 0; type <= 19; ++type) {
            for (uint16_t offset : offsets) {
                for (uint32_t length : lengths) {
                    const std::string key = "E" + std::to_string(type) + "_" +
                                            std::to_string(offset) + "_" + std::to_string(length);
                    // Bit rows get a bit from 0 to 7, for example 5115 % 8 = 3; the other types
                    // carry -1 for no bit.
                    const int8_t bit = type == FT_BIT ? static_cast<int8_t>(offset % 8) : -1;
                    CAnalyseData::AddField(rows, key.c_str(), 0, offset, length, bit, type);
                }
            }
        }
        // A CAN timer list of room for one entry, its count read from the block (up to 255).
        CAnalyseData::AddField(rows, "CAN1_TIMER_TX_COUNT", 1, 0, 1, -1, FT_U8);
        CAnalyseData::AddField(rows, "CAN1_TIMER_LIST", 1, 70, 40, -1, FT_CAN_TIMER_LIST);
        CAnalyseData::AddField(rows, "CAN2_TIMER_TX_COUNT", 1, 5000, 1, -1, FT_U8);
        CAnalyseData::AddField(rows, "CAN2_TIMER_LIST", 1, 5069, 5120, -1, FT_CAN_TIMER_LIST);
        // A list before its count's byte would lie in the block (offset below 69).
        CAnalyseData::AddField(rows, "CAN3_TIMER_TX_COUNT", 1, 1, 1, -1, FT_U16);
        CAnalyseData::AddField(rows, "CAN3_TIMER_LIST", 1, 10, 310, -1, FT_CAN_TIMER_LIST);
        // Bits beyond 7 and below 0.
        CAnalyseData::AddField(rows, "BIT_HIGH", 1, 2, 1, 9, FT_BIT);
        CAnalyseData::AddField(rows, "BIT_LOW", 1, 2, 1, -3, FT_BIT);
        // Block ids beyond the buffers.
        CAnalyseData::AddField(rows, "BLOCK_32", 32, 0, 4, -1, FT_U32);
        CAnalyseData::AddField(rows, "BLOCK_255", 255, 0, 16, -1, FT_STRING);
        // Collected only after the last row is added, so that blocks 32 and 255 are considered
        // too.
        t.blocks = BlocksOf(rows);
        t.engine = can::TableEngine();
        return t;
    }();
    return edge;
}

// Both tables are loaded on the first call, whichever order is asked for; later calls only copy
// one of them over the global table.
void UseTypeTable(ByteOrder order)
{
    static const CDevTypeTable network = LoadTable(ByteOrder::Network);
    static const CDevTypeTable host = LoadTable(ByteOrder::Host);
    g_DevTypeTable = order == ByteOrder::Host ? host : network;
}

// The MAC takes bytes 4..9, the block id is byte 14 and the block starts at byte 15, so a section
// of 1440 bytes gives 1455 in all. With length 0 the block pointer is not used and may be null.
std::vector<uint8_t> BlockAnswer(const uint8_t mac[6], uint8_t blockId, const uint8_t *block,
                                 size_t length)
{
    std::vector<uint8_t> answer = {0x00, 0x02, 0x00, 0x02};
    answer.insert(answer.end(), mac, mac + 6);
    answer.insert(answer.end(), {0xA1, 0x14, 0x00, 0x02, blockId});
    if (length > 0)
        answer.insert(answer.end(), block, block + length);
    return answer;
}

size_t ReadBack(CKRProtocolBase &p)
{
    // GetConfig walks the record up to the key asked for: asking it for every key would cost
    // the square of the record's length. The first and the last key go through it; every pair
    // goes through the two hooks it applies (hidden keys, translated values).
    size_t found = 0;
    std::string key, value;
    found += static_cast<size_t>(p.GetConfig(key, value));
    const DeviceRecord &current = p.GetCurrent();
    // Guards against key and value lists of different length: only complete pairs are visited.
    const size_t count = std::min(current.keys.size(), current.values.size());
    for (size_t i = 0; i < count; ++i) {
        if (p.IsHiddenKey(current.keys[i].c_str()) != 0)
            continue;
        std::string out;
        p.TranslateValue(current.keys[i].c_str(), current.values[i].c_str(), out);
        ++found;
    }
    if (count > 0) {
        key = current.keys[count - 1];
        found += static_cast<size_t>(p.GetConfig(key, value));
    }
    return found;
}

// Port 0 lets the system choose a free port, which is read back before the thread starts, so the
// port is known once the constructor returns. Without a listener no command could be answered,
// hence the abort.
ReplyPeer::ReplyPeer()
{
    if (!m_listener.Listen(kDeviceIp, 0)) {
        std::fprintf(stderr, "reply peer: %s\n", m_listener.Error().c_str());
        std::abort();
    }
    m_port = m_listener.Local().port;
    m_thread = std::thread([this] { Run(); });
}

// The stop flag is set before the wake-up, so that the woken loop sees it and ends. The thread is
// joined here because it uses the members that are destroyed next.
ReplyPeer::~ReplyPeer()
{
    m_stop = true;
    m_poller.Wake();
    if (m_thread.joinable())
        m_thread.join();
}

// Replaces the whole reply. It has to be set before the command is sent, since Run takes whatever
// is stored when data arrives.
void ReplyPeer::SetReply(const uint8_t *data, size_t length)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_reply.assign(data, data + length);
}

// Serves one connection at a time, and a newer one takes the place of the older. Whatever a client
// sends, each successful receive is answered with the current reply, or with nothing while that is
// empty.
void ReplyPeer::Run()
{
    constexpr uint64_t kListenerTag = 1, kStreamTag = 2;
    platform::TcpStream stream;
    m_poller.Add(m_listener.Fd(), kListenerTag);
    std::vector<uint8_t> buffer(4096);
    while (!m_stop) {
        for (uint64_t tag : m_poller.Wait(1000)) {
            if (tag == kListenerTag) {
                platform::TcpStream next = m_listener.Accept(0);
                if (!next.IsOpen())
                    continue;
                // The old descriptor must leave the poller before the move replaces the stream, as
                // its number can no longer be asked for afterwards.
                if (stream.IsOpen())
                    m_poller.Remove(stream.Fd());
                stream = std::move(next);
                m_poller.Add(stream.Fd(), kStreamTag);
            } else if (tag == kStreamTag && stream.IsOpen()) {
                const int n = stream.Receive(buffer.data(), buffer.size(), 0);
                // Zero means the client has closed. A negative result closes the stream too,
                // unless there was merely nothing to read, which may happen when an event of a
                // replaced connection is still in the same batch.
                if (n == 0 || (n < 0 && !stream.WouldBlock())) {
                    m_poller.Remove(stream.Fd());
                    stream.Close();
                    continue;
                }
                if (n < 0)
                    continue;
                std::vector<uint8_t> reply;
                {
                    // The reply is copied under the lock and sent without it, so a slow send does
                    // not hold up SetReply.
                    std::lock_guard<std::mutex> guard(m_lock);
                    reply = m_reply;
                }
                if (!reply.empty())
                    stream.Send(reply.data(), reply.size(), 1000);
            }
        }
    }
}

} // namespace krfuzz
