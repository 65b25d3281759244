// What every table can hold and what every host is told about its keys: the longest value any
// field of any table yields fits the host's value buffer (every registered model, every firmware
// version its tables follow), the value check on a case table per field type, and the one
// secret-key rule over the keys of every table.
#include "devices/can/CanTimerCodec.h"
#include "devices/wifi/WifiPackets.h"
#include "devices/wifi/WifiSerial.h"
#include "devices/zigbee/ZigbeePackets.h"
#include "krconfig.h"
#include "manager/ProtocolMgr.h"
#include "protocol/SecretKeys.h"
#include "protocol/engine/FieldCheck.h"
#include "protocol/multiport/MultiPortUDP.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace
{

// The firmware versions the tables and block lengths tell apart: every version text the
// families compare with, the one just past it, and the ends.
std::vector<std::string> TableVersions()
{
    const char *const thresholds[] = {"V1.01", "V1.02", "V1.03", "V1.07", "V1.08",
                                      "V1.09", "V1.10", "V1.19", "V1.20", "V1.42",
                                      "V2.03", "V2.11", "V2.12", "V3.00", "V3.01"};
    std::vector<std::string> versions = {"V0.00", "V1.00", "V9.99", ""};
    for (const char *t : thresholds) {
        versions.push_back(t);
        std::string next = t;
        next.back() = static_cast<char>(next.back() + 1);
        versions.push_back(next);
    }
    return versions;
}

// Calls visit with every registered protocol, fresh for each version, its tables built for it.
void ForEveryModelAndVersion(
    const std::function<void(CKRProtocolBase &, const std::string &)> &visit)
{
    for (const std::string &version : TableVersions()) {
        CKRProtocolMgr manager;
        manager.RegisterProtocols();
        for (size_t i = 0; i < manager.ProtocolCount(); ++i) {
            CKRProtocolBase &p = *manager.ProtocolAt(i);
            p.SetVersion(version);
            if (auto *table = dynamic_cast<CKRProtocolMultiPortUDP *>(&p))
                table->InitFieldTable();
            visit(p, version);
        }
    }
}

TEST(ValueSize, HoldsTheLongestValueOfEveryTableAndVersion)
{
    size_t longest = 0;
    std::string where;
    auto note = [&](size_t length, const std::string &what) {
        if (length > longest) {
            longest = length;
            where = what;
        }
    };
    size_t tables = 0;
    ForEveryModelAndVersion([&](CKRProtocolBase &p, const std::string &version) {
        auto *table = dynamic_cast<CKRProtocolMultiPortUDP *>(&p);
        if (table == nullptr)
            return;
        ++tables;
        for (const FieldDescriptor &f : table->GetFieldTable())
            note(fieldcheck::LongestValue(table->GetEngine(), f),
                 "type " + std::to_string(p.GetTypeCode()) + " " + version + " " + f.key);
    });
    // The section tables of the Wi-Fi family.
    for (size_t s = 0; s < wifi::kSectionCount; ++s) {
        const wifi::SectionInfo &info = wifi::Info(static_cast<wifi::Section>(s));
        for (size_t r = 0; r < info.rowCount; ++r)
            note(info.rows[r].form == wifi::WifiForm::Text ? info.rows[r].length : 15,
                 std::string("Wi-Fi ") + info.rows[r].key);
    }
    EXPECT_GT(tables, 40u * TableVersions().size());
    std::cout << "longest value: " << longest << " characters (" << where << ")\n";
    EXPECT_LT(longest, static_cast<size_t>(KR_VALUE_SIZE)) << where;
    // What the description of the fault names: a full timer list, a type-99 section.
    EXPECT_GE(longest, 1440u);
}

// ---- The value check of the field-table families, by field type.

struct CheckCase {
    const char *key;
    const char *value;
    int result;
};

// One row of every type in block 0; the check writes into a copy of a zeroed block and reads
// it back with the rows of the block.
FieldTable CaseTable()
{
    FieldTable t;
    CAnalyseData::AddField(t, "BIT", 0, 0, 1, 3, FT_BIT);
    CAnalyseData::AddField(t, "NAME", 0, 1, 8, -1, FT_STRING);
    CAnalyseData::AddField(t, "U8", 0, 9, 1, -1, FT_U8);
    CAnalyseData::AddField(t, "U16", 0, 10, 2, -1, FT_U16);
    CAnalyseData::AddField(t, "U32", 0, 12, 4, -1, FT_U32);
    CAnalyseData::AddField(t, "IP", 0, 16, 4, -1, FT_IPV4);
    CAnalyseData::AddField(t, "MAC", 0, 20, 6, -1, FT_MAC);
    CAnalyseData::AddField(t, "RANGE", 0, 26, 8, -1, FT_IPRANGE);
    CAnalyseData::AddField(t, "HOST", 0, 40, 16, -1, FT_HOST_OR_IP);
    CAnalyseData::AddField(t, "TAGGED", 0, 60, 16, -1, FT_HOST_OR_IP_TAGGED);
    CAnalyseData::AddField(t, "FIXED", 0, 80, 4, -1, FT_FIXED_TEXT);
    CAnalyseData::AddField(t, "S8", 0, 84, 1, -1, FT_S8);
    CAnalyseData::AddField(t, "U15", 0, 86, 2, -1, FT_U15);
    CAnalyseData::AddField(t, "HEX", 0, 88, 2, -1, FT_HEX16);
    CAnalyseData::AddField(t, "IP6", 0, 90, 16, -1, FT_IPV6);
    CAnalyseData::AddField(t, "CAN1_TIMER_TX_COUNT", 1, 50, 1, -1, FT_U8);
    CAnalyseData::AddField(t, "CAN1_TIMER_TX", 1, 119, 62, -1, FT_CAN_TIMER_LIST);
    return t;
}

// One 32-character entry: a number (written as hexadecimal, read as decimal: only 00 to 09 read
// back as written), a 16-bit value in four hexadecimal digits, 26 text characters.
const std::string kEntry = "0712ab" + std::string(26, 't');

// clang-format off
const CheckCase kCheckCases[] = {
    // key        value                         result
    {"BIT",       "1",                          KR_OK},
    {"BIT",       "0",                          KR_OK},
    {"BIT",       "2",                          KR_OUT_OF_RANGE},
    {"BIT",       "yes",                        KR_INVALID_NUMBER},
    {"U8",        "255",                        KR_OK},
    {"U8",        "0255",                       KR_OK},             // read back without the zero
    {"U8",        "256",                        KR_OUT_OF_RANGE},
    {"U8",        "-1",                         KR_OUT_OF_RANGE},
    {"U8",        "",                           KR_INVALID_NUMBER},
    {"U16",       "65535",                      KR_OK},
    {"U16",       "65536",                      KR_OUT_OF_RANGE},
    {"U16",       "1A",                         KR_INVALID_NUMBER}, // stored as 26, read as 26
    {"U32",       "2147483647",                 KR_OK},
    {"U32",       "-2147483648",                KR_OK},
    {"U32",       "2147483648",                 KR_OUT_OF_RANGE},
    {"U32",       "abc",                        KR_INVALID_NUMBER},
    {"S8",        "-128",                       KR_OK},
    {"S8",        "128",                        KR_OUT_OF_RANGE},
    {"U15",       "32767",                      KR_OK},
    {"U15",       "32768",                      KR_OUT_OF_RANGE},
    {"HEX",       "ab",                         KR_OK},
    {"HEX",       "00FF",                       KR_OK},
    {"HEX",       "10000",                      KR_OUT_OF_RANGE},
    {"HEX",       "xyz",                        KR_INVALID_NUMBER},
    {"IP",        "192.168.1.254",              KR_OK},
    {"IP",        "255.255.255.255",            KR_OK},
    {"IP",        "999.1.1.1",                  KR_INVALID_ADDRESS},
    {"IP",        "10.1.1",                     KR_INVALID_ADDRESS},
    {"IP",        "010.1.1.1",                  KR_INVALID_ADDRESS}, // octal: stored as 8.1.1.1
    {"IP",        "invalid",                    KR_INVALID_ADDRESS},
    {"MAC",       "00:14:97:0a:0b:0c",          KR_OK},
    {"MAC",       "00:14:97:0A:0B",             KR_INVALID_ADDRESS},
    {"MAC",       "00-14-97-0A-0B-0C",          KR_INVALID_ADDRESS},
    {"RANGE",     "10.0.0.1-10.0.0.9",          KR_OK},
    {"RANGE",     "10.0.0.1",                   KR_OK},
    {"RANGE",     "invalid",                    KR_OK},
    {"RANGE",     "0.1.2.3",                    KR_INVALID_ADDRESS}, // reads back as "invalid"
    {"RANGE",     "10.0.0.1,10.0.0.9",          KR_INVALID_ADDRESS},
    {"HOST",      "abc.com",                    KR_OK},
    {"HOST",      "10.1.1.1",                   KR_OK},
    {"HOST",      "10.1.1.1-10.1.1.5",          KR_OK},
    {"HOST",      "123456789012345",            KR_INVALID_ADDRESS},
    {"HOST",      "a-very-long-host.example",   KR_TOO_LONG},
    {"TAGGED",    "host.example",               KR_OK},
    {"TAGGED",    "10.0.0.7",                   KR_OK},
    {"TAGGED",    "fifteen-letters",            KR_TOO_LONG},       // 15 > 16 - 2
    {"NAME",      "seven77",                    KR_OK},             // 7: the width, 8 - 1
    {"NAME",      "eight888",                   KR_TOO_LONG},
    {"NAME",      "",                           KR_OK},
    {"FIXED",     "1234",                       KR_OK},
    {"FIXED",     "12",                         KR_INVALID_VALUE},  // padded: reads 1200
    {"FIXED",     "12345",                      KR_TOO_LONG},
    {"IP6",       "fe80::1",                    KR_OK},
    {"IP6",       "2001:db8:0:0:0:0:0:1",       KR_OK},
    {"IP6",       "1:2:3:4:5:6:7:8:9",          KR_INVALID_ADDRESS},
    {"IP6",       "fe80:::1",                   KR_INVALID_ADDRESS},
};
// clang-format on

TEST(CheckFieldValue, ByFieldType)
{
    const FieldTable table = CaseTable();
    const CAnalyseData engine = can::TableEngine();
    for (const NumberOrder order : {NumberOrder::Network, NumberOrder::Host}) {
        for (const CheckCase &c : kCheckCases) {
            SCOPED_TRACE(std::string(c.key) + "=" + c.value +
                         (order == NumberOrder::Host ? " (host order)" : " (network order)"));
            const FieldDescriptor *f = CAnalyseData::LookupField(table, c.key);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(fieldcheck::CheckValue(engine, *f, c.value, nullptr, table, 0, order),
                      c.result);
        }
    }
}

TEST(CheckFieldValue, TimerListByItsEntries)
{
    const FieldTable table = CaseTable();
    const FieldDescriptor *list = CAnalyseData::LookupField(table, "CAN1_TIMER_TX");
    ASSERT_NE(list, nullptr);
    // Two entries fit the 62 bytes; the count is stored with the list and read back with it.
    struct Case {
        std::string value;
        int result;
    };
    const std::string shortTail = "01" + kEntry.substr(0, 20); // a short tail is dropped
    const std::string hexNumber = "0110" + kEntry.substr(2);   // 0x10 reads back as 16

    // clang-format off
    for (const Case &c : {
             Case{"01" + kEntry,                   KR_OK           },
             Case{"02" + kEntry + kEntry,          KR_OK           },
             Case{"03" + kEntry + kEntry + kEntry, KR_TOO_LONG     },
             Case{"02" + kEntry,                   KR_INVALID_VALUE}, // the count says two
             Case{shortTail,                       KR_INVALID_VALUE},
             Case{hexNumber,                       KR_INVALID_VALUE},
    }) {
        // clang-format on
        SCOPED_TRACE(c.value);
        EXPECT_EQ(fieldcheck::CheckValue(can::TableEngine(), *list, c.value.c_str(), nullptr, table,
                                         0, NumberOrder::Network),
                  c.result);
    }
}

// ---- The secret rule over the keys of every table.

// The keys of every table that hold a secret. A key that the rule calls secret and that is not
// here is a false positive; a key here the rule misses leaks.
const std::set<std::string> kSecretKeys = {
    "PASS",     "WEB_VISITOR_PSW", "AP_PASSWORD", "STA_PASSWORD", "PASSWORD",
    "PPPOEPWD", "DDNSPWD",         "INITKEY",     "WIFI_PWD",     "W_WIFI",
};

std::set<std::string> EveryTableKey()
{
    std::set<std::string> keys;
    ForEveryModelAndVersion([&](CKRProtocolBase &p, const std::string &) {
        if (auto *table = dynamic_cast<CKRProtocolMultiPortUDP *>(&p))
            for (const FieldDescriptor &f : table->GetFieldTable())
                keys.insert(f.key);
        if (auto *wifiModel = dynamic_cast<CKRProtocolWifiSerial *>(&p))
            for (const auto &group : wifiModel->GetKeyGroups())
                keys.insert(group.first);
    });
    for (const zigbee::ModuleParamRow &row : zigbee::kModuleParamRows)
        keys.insert(row.key);
    return keys;
}

TEST(SecretKeys, OneRuleOverEveryTablesKeys)
{
    const std::set<std::string> keys = EveryTableKey();
    ASSERT_GT(keys.size(), 500u);
    std::set<std::string> found;
    for (const std::string &key : keys) {
        const bool secret = secretkeys::IsSecretKey(key.c_str());
        EXPECT_EQ(secret, kSecretKeys.count(key) != 0) << key;
        if (secret)
            found.insert(key);
    }
    // Every known secret is a key of some table (or of the JSON devices' documents).
    for (const std::string &key : kSecretKeys)
        EXPECT_TRUE(secretkeys::IsSecretKey(key.c_str())) << key;
    // The one-byte switches named after a password are settings; the spellings in any case.
    for (const char *key : {"C1_TCP_CONNECT_PASSWORD", "C2_TCP_CONNECT_PASSWORD"})
        EXPECT_FALSE(secretkeys::IsSecretKey(key)) << key;
    for (const char *key : {"pass", "Ap_Password", "MQTT_SECRET", "api_key", "ADMIN_PSW", "X_PWD"})
        EXPECT_TRUE(secretkeys::IsSecretKey(key)) << key;
    EXPECT_FALSE(secretkeys::IsSecretKey(nullptr));
}

} // namespace
