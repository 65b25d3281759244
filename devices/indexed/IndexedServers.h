// The indexed-block serial servers (types 41 to 46). Their devices keep one serial-settings
// block (block 2) and one network-settings block (block 3) per port and answer a block read
// with an index: the n-th request of the same block carries index n - 1. Every answered
// (block, index) pair is kept under a block buffer of its own, its storage id:
//
//   block 0 and 1, index i      0 + i, 1 + i
//   block 2, index i            2 + i                  serial settings of port i + 1
//   block 3, index i            netStorageBase + i     network settings of port i + 1
//   block 4, index i (46 only)  block count - 2 + i    CAN channel i + 1
//
// Numbers are read in host byte order; the device's text encoding is taken from bytes 0..15 of
// its block 0; writes go out in layout C of the multi-port write geometry. One class serves the
// types, each built from its IndexedModel (the model row's detail); type 46, which reads and
// writes its CAN blocks on a second UDP port, is its subclass.
#pragma once

#include "catalog/KnownDevices.h"
#include "devices/indexed/IndexedModels.h"
#include "protocol/multiport/KeyedBlocks.h"

#include <cstddef>
#include <cstdint>

class CKRProtocolIndexedServer : public CKRProtocolKeyedBlocks
{
  public:
    // The row's type code and serial ports, with its model.
    CKRProtocolIndexedServer(const model::ModelRow &row, const indexed::IndexedModel &model);
    ~CKRProtocolIndexedServer() override;

    // Builds the table before the requests go out.
    void OnBeforeRead() override;

    // The device rows, the serial rows of storage ids 2 .. netStorageBase - 1, the network
    // rows of storage ids netStorageBase .. block count - 1, then AddModelFields; once.
    void InitFieldTable() override;
    void AddModelFields() override; // nothing: the CAN rows are type 46's

    uint32_t GetNetStorageBase() const { return m_netStorageBase; }

  protected:
    KRPacketList BuildRequestList() override;
    // -1 for an answer shorter than its index byte, or for a (block, index) pair the block
    // list does not ask for (it would land in the buffer of another block).
    int AnswerStorageId(const uint8_t *data, int length) override;
    uint32_t AnswerDataOffset() const override { return 16; }
    // The encoding test, then the parser of the model's order.
    void ParseAnswer(uint8_t storageId, const uint8_t *block, uint32_t count) override;

    const indexed::IndexedModel &Model() const { return *m_model; }

  private:
    const indexed::IndexedModel *m_model;
    uint32_t m_netStorageBase; // first network storage id, ports + 2

    // Devices whose encoding is remembered, at most.
    static constexpr size_t kEncodingMemory = 256;
    // Text encoding last seen in each device's block 0 ("1" for UTF-8, "0" otherwise), for a
    // read whose first answer is another block. The oldest entry gives way at the cap.
    CKRTextMap m_encodingByMac{kEncodingMemory};
};

// Type 46: four ports and two CAN channels (block 4), whose blocks are read and written on the
// CAN port. Its network rows run over the CAN storage ids too (ports 5 and 6 share the bytes of
// the two channels).
class CKRProtocolIndexedCanServer : public CKRProtocolIndexedServer
{
  public:
    CKRProtocolIndexedCanServer(const model::ModelRow &row, const indexed::IndexedModel &model);
    void AddModelFields() override; // the CAN rows
    // 8801 until the answers before the CAN blocks are in, then the CAN port.
    int GetConfigPort() override;

    uint32_t GetCanPort() const { return m_canPort; }

  protected:
    uint32_t RequestPort(size_t position) override;
    uint32_t WritePort(uint8_t blockId) override;

  private:
    uint8_t CanStorageBase() const { return static_cast<uint8_t>(m_blockCount - 2); }

    uint32_t m_canPort = 8802;
};
