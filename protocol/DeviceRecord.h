// DeviceRecord: one device's data inside a protocol: a search result, the last read, or the
// staged values. Wire code (packet builders, parsers, the engine) includes this header alone,
// so that it needs no socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DeviceRecord {
    std::string ip;        // device address (search result: the answer's sender address)
    std::string spareText; // second text, not handed out by a search
    std::string version;   // firmware version of a search result
    std::string mac;       // MAC text (protocol/AddressText.h: MacText)
    uint8_t typeCode = 0;
    uint8_t typeCodeCopy = 0; // second copy of the type code (not handed out)
    uint8_t subCode = 0;      // sub code of a search result (KR_GetSearchDev)
    uint32_t extraValue = 0;  // extra value of a search result (KR_GetSearchDev)
    std::vector<std::string> keys;
    std::vector<std::string> values; // values[i] belongs to keys[i]

    void ClearPairs()
    {
        keys.clear();
        values.clear();
    }
    void Append(std::string key, std::string value)
    {
        keys.push_back(std::move(key));
        values.push_back(std::move(value));
    }
};
