// The rows of the Wi-Fi, JSON and legacy types against the objects built from them: a row
// builds, through its family's factory, an object that serves its own code and what the row
// declares; a row that is not of the family's wire kind, or lacks the family's description,
// builds nothing; the legacy rows' item groups agree with the family names hosts show.
#include "devices/json/JsonDevices.h"
#include "devices/json/JsonModels.h"
#include "devices/legacy/LegacyModels.h"
#include "devices/legacy/LegacyPackets.h"
#include "devices/wifi/WifiModels.h"
#include "devices/wifi/WifiSerial.h"
#include "protocol/ProtocolBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{

using Factory = CKRProtocolBase *(*)(const model::ModelRow &);

struct FamilyCase {
    const char *name;
    Factory create;
    const model::ModelRow *rows[3];
    model::WireKind wire;
};

const FamilyCase kFamilies[] = {
    {"wifi", CreateWifiProtocol, {&kRow164, &kRow161, &kRow162}, model::WireKind::WifiSections},
    {"json", CreateJsonProtocol, {&kRow97, &kRow98, &kRow99},    model::WireKind::JsonMembers },
};

// Each row builds an object serving its code alone, with the password rule the row declares;
// the same row with another wire kind or without its description builds none.
TEST(FamilyRows, EachRowBuildsTheObjectOfItsCode)
{
    for (const FamilyCase &family : kFamilies) {
        for (const model::ModelRow *row : family.rows) {
            SCOPED_TRACE(std::string(family.name) + " type " + std::to_string(row->code));
            ASSERT_EQ(row->wire, family.wire);
            std::unique_ptr<CKRProtocolBase> p(family.create(*row));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->IsMyType(row->code), 1);
            EXPECT_EQ(p->GetTypeCode(), row->code);
            for (const model::ModelRow *other : family.rows) {
                if (other != row) {
                    EXPECT_EQ(p->IsMyType(other->code), 0) << "type " << int(other->code);
                }
            }
            EXPECT_EQ(p->HasPassword(), row->password == model::PasswordRule::Checked ? 1 : 0);

            model::ModelRow wrongKind = *row;
            wrongKind.wire = model::WireKind::MultiPortBlocks;
            EXPECT_EQ(std::unique_ptr<CKRProtocolBase>(family.create(wrongKind)), nullptr);
            model::ModelRow bare = *row;
            bare.detail = nullptr;
            EXPECT_EQ(std::unique_ptr<CKRProtocolBase>(family.create(bare)), nullptr);
        }
    }
}

// The JSON rows pick their exchange by their description: the members of 97 and 98, the
// section blocks of 99.
TEST(FamilyRows, JsonRowsPickTheirExchange)
{
    for (const model::ModelRow *row : {&kRow97, &kRow98}) {
        std::unique_ptr<CKRProtocolBase> p(CreateJsonProtocol(*row));
        EXPECT_NE(dynamic_cast<CKRProtocolJsonMembers *>(p.get()), nullptr) << int(row->code);
    }
    std::unique_ptr<CKRProtocolBase> p99(CreateJsonProtocol(kRow99));
    EXPECT_NE(dynamic_cast<CKRProtocolDev99 *>(p99.get()), nullptr);
}

// Every legacy row has its description, and a type reads the two CAN channels exactly when its
// family is the legacy CAN one; a code without a legacy row is no legacy type.
TEST(FamilyRows, LegacyRowsDescribeTheirItemGroups)
{
    ASSERT_EQ(krlegacy::kLegacyRowCount, 13u);
    for (size_t i = 0; i < krlegacy::kLegacyRowCount; ++i) {
        const model::ModelRow &row = *krlegacy::kLegacyRows[i];
        SCOPED_TRACE("type " + std::to_string(row.code));
        EXPECT_EQ(row.wire, model::WireKind::LegacyItems);
        ASSERT_NE(krlegacy::FindLegacyModel(row.code), nullptr);
        EXPECT_TRUE(krlegacy::IsLegacyType(row.code));
        EXPECT_EQ(krlegacy::IsCanType(row.code), std::strstr(row.family, "CAN") != nullptr);
    }
    for (int code : {0, 10, 16, 20, 32, 34, 48, 97, 164, 255})
        EXPECT_FALSE(krlegacy::IsLegacyType(code)) << code;
    std::unique_ptr<CKRProtocolBase> p(CreateLegacyProtocol(*krlegacy::kLegacyRows[0]));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < krlegacy::kLegacyRowCount; ++i)
        EXPECT_EQ(p->IsMyType(krlegacy::kLegacyRows[i]->code), 1);
}

} // namespace
