// The page's key groups: which group a key lands in, and the order of the groups.

#include "serve/Groups.h"

#include <gtest/gtest.h>

namespace
{

// One row of the table below: key and family go into GroupOf, and id and title are what must come
// back. The family is passed because a key alone may not settle the kind of port: C1_BAUD of a
// serial server belongs to a serial port, while C2_PORT of a legacy CAN device belongs to a CAN
// port.
struct GroupCase {
    const char *key;
    const char *family;
    const char *id;
    const char *title;
};

TEST(KeyGroups, KeysLandInTheGroupTheirNameMeans)
{
    // The port number stands in different places, as in C12_TCP_CONNECT_PASSWORD, CAN1_DES_IP3 and
    // CANBAUD2, and a digit is not always a port: IPF3 stays in "network". CANSTDFTID has no
    // number and lands in plain "can", and CAR_NUM, which matches no group, falls into "other".
    for (const GroupCase &c : {
             GroupCase{"NAME",                     "serial server",       "device",      "Device"        },
             GroupCase{"pass",                     "serial server",       "device",      "Device"        },
             GroupCase{"IP",                       "serial server",       "network",     "Network"       },
             GroupCase{"IPF3",                     "serial server",       "network",     "Network"       },
             GroupCase{"PPPOEPWD",                 "serial server",       "network",     "Network"       },
             GroupCase{"C1_BAUD",                  "serial server",       "serial1",     "Serial port 1" },
             GroupCase{"C12_TCP_CONNECT_PASSWORD", "serial server",       "serial12",    "Serial port 12"},
             GroupCase{"C2_PORT",                  "legacy CAN",          "can2",        "CAN port 2"    },
             GroupCase{"CANBAUD2",                 "legacy CAN",          "can2",        "CAN port 2"    },
             GroupCase{"CAN1_DES_IP3",             "CAN switch",          "can1",        "CAN port 1"    },
             GroupCase{"CANSTDFTID",               "legacy CAN",          "can",         "CAN"           },
             GroupCase{"CAN_COM_BAUD",             "CAN gateway",         "serial",      "Serial port"   },
             GroupCase{"COM1_ENABLEST",            "JSON device",         "serial1",     "Serial port 1" },
             GroupCase{"SSID",                     "Wi-Fi serial server", "wifi",        "Wi-Fi"         },
             GroupCase{"AP_PASSWORD",              "Wi-Fi serial server", "wifi",        "Wi-Fi"         },
             GroupCase{"wifi_0_sta_ch_list",       "JSON device",         "wifi",        "Wi-Fi"         },
             GroupCase{"sys_0_name",               "JSON device",         "section_sys", "Sys"           },
             GroupCase{"PANID",                    "ZigBee gateway",      "zigbee",      "ZigBee"        },
             GroupCase{"FUNCTION_IO",              "I/O serial server",   "io",          "I/O"           },
             GroupCase{"CAR_NUM",                  "serial server",       "other",       "Other settings"},
    }) {
        const serve::KeyGroup g = serve::GroupOf(c.key, c.family);
        EXPECT_EQ(g.id, c.id) << c.key << " on a " << c.family;
        EXPECT_EQ(g.title, c.title) << c.key << " on a " << c.family;
    }
}

TEST(KeyGroups, GroupsComeDeviceFirstThenPortsByNumber)
{
    // The keys are given out of order on purpose. C10_BAUD comes before C1_BAUD, and serial10 must
    // still end up after serial2, which a sort of the ids as text would get wrong.
    const auto groups = serve::GroupKeys(
        {"C2_BAUD", "SPARE", "NAME", "C10_BAUD", "C1_BAUD", "IP", "C2_PORT", "SSID", "PASS"},
        "serial server");
    std::vector<std::string> ids;
    for (const auto &g : groups)
        ids.push_back(g.group.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"device", "network", "serial1", "serial2", "serial10",
                                             "wifi", "other"}));
    // Keys of one group are gathered even when others stand between them, as with C2_BAUD and
    // C2_PORT, and they keep their input order here.
    EXPECT_EQ(groups[0].keys, (std::vector<std::string>{"NAME", "PASS"}));
    EXPECT_EQ(groups[3].keys, (std::vector<std::string>{"C2_BAUD", "C2_PORT"}));
}

} // namespace
