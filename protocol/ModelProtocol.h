// CKRModelProtocol: what a configuration protocol answers from its type's model row, for the
// exchange classes that are not the multi-port block exchange: the type the object serves, and
// the fixed answers of a protocol that has no search of its own (the legacy protocol collects
// the search answers of every family), is always ready and is spoken over UDP or the serial
// line. The password rule and the text encoding follow the row through the protocol base.
#pragma once

#include "protocol/ModelRow.h"
#include "protocol/ProtocolBase.h"

#include <string>

class CKRModelProtocol : public CKRProtocolBase
{
  public:
    // The row outlives the object (the rows are constants); it is the object's model row.
    explicit CKRModelProtocol(const model::ModelRow &row);
    ~CKRModelProtocol() override;

    int SearchAll() override;                // 0
    int Search() override;                   // 0
    int IsReady() override;                  // 1
    int IsLegacy() override;                 // 0
    int IsMyType(int typeCode) override;     // the row's code
    int SupportsMethod(int method) override; // KR_METHOD_UDP
    void SetVersion(std::string version) override;
    std::string GetVersion() override;

  protected:
    // Starts an exchange with the addressed device: on the network the config socket is opened
    // for its address and port first (the serial line has the one device at its other end).
    void BeginDeviceExchange(uint32_t port = KR_CONFIG_PORT);

  private:
    const uint8_t m_code; // the row's code
};
