// The device-type table read from a profile file, and the type-code normalisation.
#include "catalog/DevTypeTable.h"
#include "platform/ProfileFile.h"
#include "protocol/ModelIndex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace
{

// Keeps a profile text on disk for as long as the object lives: the constructor writes it under
// the system temp directory and the destructor deletes it. Code that reads through path() must do
// so while the object is still in scope.
class TempIni
{
  public:
    explicit TempIni(const std::string &text)
    {
        std::random_device rd;
        // Two random numbers in the name keep test processes that run at the same time from
        // overwriting each other's file.
        path_ = (std::filesystem::temp_directory_path() /
                 ("krconfig-ini-" + std::to_string(rd()) + std::to_string(rd())))
                    .string();
        // The stream is an unnamed temporary, so it is flushed and closed at the end of this
        // statement. The whole text is therefore on disk before anyone opens the path.
        std::ofstream(path_) << text;
    }
    ~TempIni() { std::remove(path_.c_str()); }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// The file is gone by the time the caller gets the table, so each lookup in these tests is
// answered from what LoadFrom stored and not from the file.
CDevTypeTable Loaded(const std::string &text)
{
    TempIni ini(text);
    CDevTypeTable table;
    table.LoadFrom(ini.path());
    return table;
}

} // namespace

TEST(DevTypeTable, ReadsTheFieldsOfAnEntry)
{
    // Fields are split at '|' and counted from 0: field 1 is the key (48), field 2 gives
    // addressedByIP, field 4 restoreForm, field 6 passwordBeforeMacWrite and field 9
    // hostByteOrder.
    CDevTypeTable t = Loaded("[DEVTYPE]\nCount=1\n0=ABC|48|1|0|2|0|1|0|0|0\n");
    const DevTypeEntry *e = t.Lookup(48);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->addressedByIP, 1);
    EXPECT_EQ(e->restoreForm, 2);
    EXPECT_EQ(e->passwordBeforeMacWrite, 1);
    EXPECT_EQ(e->hostByteOrder, 0);
    EXPECT_EQ(t.Lookup(49), nullptr);
}

TEST(DevTypeTable, EntryRules)
{
    // code is the key looked up, which need not occur in ini. expect counts only when found is
    // true, and its braces fill DevTypeEntry in declaration order, so moving a member there
    // changes what these rows mean.
    struct Case {
        const char *what;
        const char *ini;
        int code;
        bool found;
        DevTypeEntry expect;
    };
    const Case cases[] = {
        {"missing fields are zero",                    "[DEVTYPE]\nCount=1\n0=X|50\n",           50,         true,  {}                                  },
        {"the later of two equal keys wins",
         "[DEVTYPE]\nCount=2\n0=A|50|1\n1=B|50|0|0|7\n",                                         50,
         true,                                                                                                      {0, 0, 7, 0, 0, 0, 0, 0}            },
        {"a missing line stores zeros under key 0",
         "[DEVTYPE]\nCount=3\n0=A|0|1\n2=C|9\n",                                                 0,
         true,                                                                                                      {}                                  },
        {"key 300 is never found",                     "[DEVTYPE]\nCount=1\n0=A|300|1\n",        300 & 0xFF, false, {}                                  },
        {"field 4 is cut to 16 bits",
         "[DEVTYPE]\nCount=1\n0=A|7|0|0|65538|70000|0|-1|5|3\n",                                 7,
         true,                                                                                                      {0, 0, 2, 4464, 0, 0xFFFFFFFF, 5, 1}},
        {"Count missing",                              "[DEVTYPE]\n0=A|7|1\n",                   7,          false, {}                                  },
        {"Count not a number",                         "[DEVTYPE]\nCount=abc\n0=A|7|1\n",        7,          false, {}                                  },
        {"no section",                                 "Count=1\n0=A|7|1\n",                     7,          false, {}                                  },
        {"names are case-insensitive, values trimmed",
         "[devtype]\ncount = 1\n0 =  A| 7 |1  \n",                                               7,
         true,                                                                                                      {1, 0, 0, 0, 0, 0, 0, 0}            },
        {"first of duplicate keys counts",
         "[DEVTYPE]\nCount=1\n0=A|7|1\n0=A|7|0\n",                                               7,
         true,                                                                                                      {1, 0, 0, 0, 0, 0, 0, 0}            },
        {"a repeated section is not read",
         "[DEVTYPE]\nCount=1\n[OTHER]\nx=1\n[devtype]\n0=A|7|1\n",                               7,
         false,                                                                                                     {}                                  },
        {"garbage lines are skipped",
         "junk\n[DEVTYPE]\n=\n;0=A|7\nnonsense\nCount=1\n0=A|7|1\n",                             7,
         true,                                                                                                      {1, 0, 0, 0, 0, 0, 0, 0}            },
        {"a huge Count loads what is there",
         "[DEVTYPE]\nCount=2000000000\n0=A|7|1\n5=B|8|1\n",                                      8,
         true,                                                                                                      {1, 0, 0, 0, 0, 0, 0, 0}            },
        {"entries past Count are not read",            "[DEVTYPE]\nCount=1\n0=A|7|1\n1=B|8|1\n", 8,          false, {}                                  },
        {"leading zeros do not name an entry",
         "[DEVTYPE]\nCount=2\n0=A|7|1\n01=B|8|1\n",                                              8,
         false,                                                                                                     {}                                  },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CDevTypeTable t = Loaded(c.ini);
        const DevTypeEntry *e = t.Lookup(static_cast<uint8_t>(c.code));
        // A mismatch leaves the whole test, so the rows after it do not run. Past this line a null
        // entry means that the row expects none.
        ASSERT_EQ(e != nullptr, c.found);
        if (!e)
            continue;
        EXPECT_EQ(e->addressedByIP, c.expect.addressedByIP);
        EXPECT_EQ(e->restoreForm, c.expect.restoreForm);
        EXPECT_EQ(e->reservedValue5, c.expect.reservedValue5);
        EXPECT_EQ(e->passwordBeforeMacWrite, c.expect.passwordBeforeMacWrite);
        EXPECT_EQ(e->reservedValue7, c.expect.reservedValue7);
        EXPECT_EQ(e->reservedValue8, c.expect.reservedValue8);
        EXPECT_EQ(e->hostByteOrder, c.expect.hostByteOrder);
    }
}

TEST(DevTypeTable, ValueIsCutAt99Characters)
{
    // Field 2 sits right after position 99, so the cut loses it.
    std::string name(96, 'N');
    // 96 letters and "|7|" make exactly 99 characters, so key 7 survives and the entry is found,
    // but its field 2 is empty and reads as 0. With 95 letters the digit 1 would be the 99th
    // character and would be kept.
    CDevTypeTable t = Loaded("[DEVTYPE]\nCount=1\n0=" + name + "|7|1\n");
    const DevTypeEntry *e = t.Lookup(7);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->addressedByIP, 0);
}

TEST(DevTypeTable, MissingFileGivesAnEmptyTable)
{
    CDevTypeTable t;
    // An absent file looks to the caller just like an unknown code: Lookup returns null.
    t.LoadFrom("/nonexistent/dir/config.ini");
    EXPECT_EQ(t.Lookup(48), nullptr);
}

TEST(DevTypeTable, DefaultPathFollowsTheEnvironmentOrTheExecutable)
{
    setenv("KRCONFIG_INI", "/somewhere/else.ini", 1);
    EXPECT_EQ(CDevTypeTable::DefaultPath(), "/somewhere/else.ini");
    // The environment belongs to the whole process, so the variable must go before the second
    // call. That call then gives another path, which shows that DefaultPath does not hold on to
    // its first answer.
    unsetenv("KRCONFIG_INI");
    std::string path = CDevTypeTable::DefaultPath();
    std::string dir = std::filesystem::read_symlink("/proc/self/exe").string();
    // The + 1 keeps the slash, so the file name can be appended directly to the executable's
    // directory.
    EXPECT_EQ(path, dir.substr(0, dir.rfind('/') + 1) + "config.ini");
}

TEST(TypeCode, NormalisationTable)
{
    struct Case {
        uint8_t in, out, second;
    };
    const Case cases[] = {
        {70,  45,  0  },
        {90,  128, 0  },
        {91,  144, 0  },
        {92,  160, 0  },
        {129, 128, 0  },
        {231, 230, 231},
        {232, 230, 232},
        {235, 234, 235},
        {241, 240, 0  },
        {245, 240, 0  },
        {250, 240, 0  },
        {253, 240, 0  },
        {246, 59,  0  },
        {249, 59,  0  },
        {247, 58,  0  },
        {248, 50,  0  },
        {48,  48,  0  },
        {230, 230, 0  },
        {240, 240, 0  },
        {0,   0,   0  }
    };
    for (const Case &c : cases) {
        uint8_t code = c.in, second = 0;
        model::NormalizeTypeCode(&code, &second);
        EXPECT_EQ(code, c.out) << int(c.in);
        EXPECT_EQ(second, c.second) << int(c.in);
        code = c.in;
        model::NormalizeTypeCode(&code, nullptr);
        EXPECT_EQ(code, c.out) << int(c.in);
    }
}

TEST(ProfileFile, QuotesAndDefaults)
{
    platform::ProfileFile f;
    // [s] counts as a repeat of [S] because section names ignore case, which is why d is not found
    // below.
    f.LoadText("[S]\na=\"quoted\"\nb=  spaced  \nc=3x\n[s]\nd=4\n");
    EXPECT_EQ(f.GetString("S", "a", "d", 100), "quoted");
    EXPECT_EQ(f.GetString("S", "b", "d", 100), "spaced");
    EXPECT_EQ(f.GetString("S", "c", "d", 100), "3x");
    EXPECT_EQ(f.GetString("S", "z", "d", 100), "d");
    EXPECT_EQ(f.GetString("S", "d", "none", 100), "none"); // the repeated section is not read
    // The size includes the terminator, as in the Windows call: 4 leaves room for three
    // characters.
    EXPECT_EQ(f.GetString("S", "a", "d", 4), "quo");
    EXPECT_EQ(f.GetInt("S", "c", 9), 3);
    EXPECT_EQ(f.GetInt("T", "c", 9), 9);
    EXPECT_EQ(platform::ParseInt("  -12ab"), -12);
    // ParseInt stops at the largest int, whereas GetInt wraps the same digits to 1215752191 in the
    // next test.
    EXPECT_EQ(platform::ParseInt("99999999999"), 2147483647);
}

// Rules that the Windows profile functions follow (tests/win32/profile_diff.cpp compares the
// two under Wine): names asked for are trimmed, lines before the first header form a nameless
// section, a header ends at its last ']', a '[' line without one is an ordinary line, ';' keys
// are found but not listed, numbers take a base prefix and wrap, an empty value gives the
// default number.
struct ProfileLookup {
    const char *section;
    const char *key;
    const char *text; // expected GetString, "-" when the default
    int number;       // expected GetInt with default -7
};

TEST(ProfileFile, FollowsTheSystemRules)
{
    platform::ProfileFile f;
    // "[U" has no closing bracket, so it opens no section and the lines from after to neg still
    // belong to S. "[a]b]" closes at its last bracket and names the section "a]b".
    f.LoadText("early=1\n[S]\n;note=2\n[U\nafter=3\nhex=0x1F\nbig=99999999999\nempty=\nneg=-0b11\n"
               "[a]b]\nk=4\n");
    // 99999999999 wraps modulo 2^32: less 23 * 4294967296 it leaves 1215752191. The key empty
    // separates the two reads, since GetString returns the empty text but GetInt falls back to -7.
    const ProfileLookup cases[] = {
        {"",    "early", "1",           1         },
        {" S ", " hex ", "0x1F",        31        },
        {"S",   ";note", "2",           2         },
        {"S",   "after", "3",           3         },
        {"U",   "after", "-",           -7        },
        {"S",   "big",   "99999999999", 1215752191},
        {"S",   "empty", "",            -7        },
        {"S",   "neg",   "-0b11",       -3        },
        {"a]b", "k",     "4",           4         },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        const std::string want = std::string(c.text) == "-" ? "def" : c.text;
        EXPECT_EQ(f.GetString(c.section, c.key, "def", 100), want);
        EXPECT_EQ(f.GetInt(c.section, c.key, -7), c.number);
    }
    // Keys come back in file order. The line "[U" has no '=' and is not listed as a key either.
    EXPECT_EQ(f.Keys("S"), (std::vector<std::string>{"after", "hex", "big", "empty", "neg"}));
}
