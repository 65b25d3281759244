// The hosts' handling of secrets inside raw JSON section values and of the JSON files they read:
// pure functions of the command line's code, over the library's secret rule.

#include "JsonFile.h"
#include "Output.h"

#include <gtest/gtest.h>

namespace
{

const std::string kDevice = R"({"sta":{"ssid":"plant","key":"wpa-secret","chl":[1,6]},)"
                            R"("users":[{"name":"op","pwd":"op-secret"}],"mode":1})";

TEST(SecretMembers, AreMaskedOrLeftOutAtAnyDepth)
{
    EXPECT_EQ(cli::SecretsHidden(kDevice, false),
              R"({"sta":{"ssid":"plant","key":"********","chl":[1,6]},)"
              R"("users":[{"name":"op","pwd":"********"}],"mode":1})");
    EXPECT_EQ(cli::SecretsHidden(kDevice, true),
              R"({"sta":{"ssid":"plant","chl":[1,6]},"users":[{"name":"op"}],"mode":1})");
    // Text that is not a JSON document, or holds no secret, stays as it is, byte for byte.
    for (const std::string text : {"plain", "{broken", R"({ "ssid" : "plant" })", ""})
        EXPECT_EQ(cli::SecretsHidden(text, false), text);
}

TEST(SecretMembers, ARestoreKeepsTheDevicesOwn)
{
    // Left out, or given back masked: the device's text when nothing else differs.
    EXPECT_EQ(cli::WithDeviceSecrets(cli::SecretsHidden(kDevice, true), kDevice), kDevice);
    EXPECT_EQ(cli::WithDeviceSecrets(cli::SecretsHidden(kDevice, false), kDevice), kDevice);
    // Another value beside them: written with the device's secrets.
    EXPECT_EQ(cli::WithDeviceSecrets(R"({"sta":{"ssid":"hall","chl":[1,6]},)"
                                     R"("users":[{"name":"op"}],"mode":1})",
                                     kDevice),
              R"({"sta":{"ssid":"hall","chl":[1,6],"key":"wpa-secret"},)"
              R"("users":[{"name":"op","pwd":"op-secret"}],"mode":1})");
    // A secret given in clear is the one meant.
    EXPECT_EQ(cli::WithDeviceSecrets(R"({"sta":{"key":"new"}})", R"({"sta":{"key":"old"}})"),
              R"({"sta":{"key":"new"}})");
}

TEST(JsonText, KeepsOrderAndRefusesDuplicatesAndDepth)
{
    EXPECT_EQ(cli::ParseJsonText(R"({"b":1,"a":[true,null,"x"]})").dump(),
              R"({"b":1,"a":[true,null,"x"]})");
    EXPECT_THROW(cli::ParseJsonText(R"({"a":1,"a":2})"), cli::InputError);
    EXPECT_NO_THROW(cli::ParseJsonText(std::string(64, '[') + std::string(64, ']')));
    EXPECT_THROW(cli::ParseJsonText(std::string(65, '[') + std::string(65, ']')), cli::InputError);
    EXPECT_THROW(cli::ParseJsonText("{\"a\":"), cli::Json::parse_error);
}

} // namespace
