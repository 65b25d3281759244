#include "protocol/KeyRules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace keyrules
{

namespace
{

// Bit of the destination enable byte a key stands for: 0 for "_D1", 1 for "_D2", else -1.
int DestinationBit(const char *key)
{
    if (std::strstr(key, "_D1") != nullptr)
        return 0;
    if (std::strstr(key, "_D2") != nullptr)
        return 1;
    return -1;
}

// Sets or clears bit `bit` (the row's own bit when -1) of the byte of the row `enableKey`,
// when the row exists and its block has been read.
void SetEnableBit(const FieldLookup &find, BlockBuffers &blocks, const std::string &enableKey,
                  int bit, bool on)
{
    const FieldDescriptor *field = find(enableKey.c_str());
    if (field == nullptr || field->block >= KR_BLOCK_COUNT || !blocks[field->block] ||
        field->offset >= KR_BLOCK_SIZE)
        return;
    if (bit < 0)
        bit = field->bit;
    if (bit < 0 || bit > 7)
        return;
    uint8_t &byte = blocks[field->block][field->offset];
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    byte = on ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

} // namespace

int PortOfKey(const char *key)
{
    return key != nullptr && key[0] != '\0' ? std::atoi(key + 1) : 0;
}

std::string PortKey(const char *pattern, int n)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, n);
    return buf;
}

bool TakesInvalid(const char *key, const FieldLookup &find)
{
    if (key == nullptr || DestinationBit(key) < 0)
        return false;
    return find(PortKey("COM%d_ENABLEST", PortOfKey(key)).c_str()) != nullptr;
}

bool IsHiddenKey(const char *key)
{
    if (key == nullptr)
        return false;
    return std::strstr(key, "ENABLEST") != nullptr || std::strstr(key, "ENIPFILTER") != nullptr;
}

int TranslateDestination(const char *key, const RawLookup &raw, std::string &out)
{
    if (key == nullptr)
        return 0;
    const int bit = DestinationBit(key);
    if (bit < 0)
        return 0;
    std::string enable;
    if (!raw(PortKey("COM%d_ENABLEST", PortOfKey(key)).c_str(), enable))
        return 0;
    if ((std::atoi(enable.c_str()) >> bit & 1) != 0)
        return 0;
    out = "invalid";
    return 1;
}

int ApplyEnableBits(const std::string &key, const char *value, const FieldLookup &find,
                    BlockBuffers &blocks)
{
    const bool invalid = value != nullptr && std::strcmp(value, "invalid") == 0;
    const char *k = key.c_str();
    const int bit = DestinationBit(k);
    if (bit >= 0) {
        // The destination keeps its byte while disabled.
        SetEnableBit(find, blocks, PortKey("COM%d_ENABLEST", PortOfKey(k)), bit, !invalid);
        return invalid ? 1 : 0;
    }
    if (std::strstr(k, "IPF") != nullptr) {
        // The range is encoded as well: "invalid" clears its first byte.
        const int n = key.size() > 3 ? std::atoi(k + 3) : 0;
        SetEnableBit(find, blocks, PortKey("ENIPFILTER%d", n), -1, !invalid);
    }
    return 0;
}

} // namespace keyrules
