// The private-profile rules of ProfileFile (the reader the POSIX build uses) against the
// system's GetPrivateProfileString and GetPrivateProfileInt, on a table of tricky files. Each
// file is written beside the executable byte for byte; every section and key name it holds is
// looked up as written, in other letter cases and with spaces around it, together with a
// missing section and a missing key, with room for the whole value and with a buffer that cuts
// it. Every lookup must give the same text, number and key list.
#include "platform/ProfileFile.h"

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace
{

struct ProfileCase {
    const char *name;
    std::string text;
    bool listKeys = true; // compare the key lists too
};

const std::string kLong(600, 'v');

const ProfileCase kCases[] = {
    {"letter case", "[DevType]\nCount=2\nKEY=upper\n[other]\nkey=lower\n"},
    {"spaces", "  [  DEVTYPE  ]  \n  Count  =  7  \n 0 = legacy | 5 | 1 \nkey with space = v w "
               "\n\t tab\t=\tx\t\n"},
    {"quotes", "[Q]\na=\"quoted\"\nb='single'\nc=\"unbalanced\nd=\"\"\ne=\"in\"side\"\nf= \" "
               "spaced \" \ng=\"\nh='\"'\n"},
    {"long values", "[L]\nlong=" + kLong + "\nlonger=" + std::string(1100, 'w') + "x\nshort=abc\n"},
    {"duplicate keys and sections",
     "[S]\nk=1\nK=2\nj=first\n[T]\nx=1\n[S]\nk=3\nnew=4\n[s]\nj=again\n"},
    {"comments",
     "; leading comment\n[S]\n;k=1\nk=2 ; not a comment\n#hash=3\n  ;indented=4\n;[T]\nm=5\n"},
    {"no final newline", "[S]\nfirst=1\nlast=end"},
    {"CRLF", "[S]\r\nk=v\r\nn=12\r\nspaced = w \r\n[T]\r\nx=y\r\n"},
    {"numbers",
     "[N]\na=42\nb= -17\nc=+5\nd=12abc\ne=abc\nf=99999999999\ng=0x10\nh=\ni=  8 9\nj=-0\n"},
    {"odd lines", "before=section\n[S]\njunk "
                  "line\nk=v=w\n[]\nempty=1\n[U\nunclosed=1\n[V]x\ntail=1\n[W]x]\nlast=1\n"},
    // Wine ends the key list of a section at a line with an empty name: its lookups only.
    {"empty key name", "[S]\n=novalue\nk=v\n", false},
    {"empty file", ""},
};

std::string Trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::string Cased(std::string s, bool upper)
{
    for (auto &c : s)
        c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                    : std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The names to look up: those of the file's lines as written, in both letter cases and padded
// with spaces, and one that no file holds.
void Candidates(const std::string &text, std::set<std::string> &sections,
                std::set<std::string> &keys)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string t = Trim(line);
        if (!t.empty() && t[0] == '[') {
            size_t close = t.find(']');
            sections.insert(
                Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
        } else if (t.find('=') != std::string::npos) {
            keys.insert(Trim(t.substr(0, t.find('='))));
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    for (auto *set : {&sections, &keys}) {
        std::set<std::string> more;
        for (const auto &n : *set) {
            more.insert(Cased(n, true));
            more.insert(Cased(n, false));
            more.insert(" " + n + " ");
        }
        set->insert(more.begin(), more.end());
        set->insert("missing");
    }
}

std::string SystemString(const std::string &path, const std::string &section,
                         const std::string &key, DWORD size)
{
    std::vector<char> buffer(size + 1, '\0');
    const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), "<default>",
                                             buffer.data(), size, path.c_str());
    return std::string(buffer.data(), n < size ? n : size - 1);
}

std::vector<std::string> SystemKeys(const std::string &path, const std::string &section)
{
    std::vector<char> buffer(1 << 16, '\0');
    const DWORD n = GetPrivateProfileStringA(section.c_str(), nullptr, "", buffer.data(),
                                             static_cast<DWORD>(buffer.size()), path.c_str());
    std::vector<std::string> keys;
    for (size_t i = 0; i < n;) {
        std::string k(&buffer[i]);
        i += k.size() + 1;
        if (k.empty())
            continue;
        bool seen = false;
        for (const auto &o : keys)
            seen = seen || Cased(o, false) == Cased(k, false);
        if (!seen)
            keys.push_back(k);
    }
    return keys;
}

std::string Joined(const std::vector<std::string> &list)
{
    std::string out;
    for (const auto &s : list)
        out += "<" + s + ">";
    return out;
}

std::string Shown(const std::string &s)
{
    return s.size() > 40 ? s.substr(0, 37) + "...(" + std::to_string(s.size()) + ")" : s;
}

} // namespace

int main()
{
    char exe[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string folder(exe, n);
    folder = folder.substr(0, folder.find_last_of('\\') + 1);
    const std::string path = folder + "profile_case.ini";

    int lookups = 0, failed = 0, passed = 0;
    for (const ProfileCase &c : kCases) {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << c.text;
        }
        platform::ProfileFile rules;
        rules.LoadText(c.text);
        std::set<std::string> sections, keys;
        Candidates(c.text, sections, keys);
        int caseFailures = 0;
        for (const auto &section : sections) {
            // Wine lists the keys of a section only by its name as written, without the
            // spaces it trims from the name of a lookup.
            const bool padded = !section.empty() && section != Trim(section);
            const std::string ours = Joined(rules.Keys(section));
            const std::string theirs = Joined(SystemKeys(path, section));
            ++lookups;
            if (c.listKeys && !padded && ours != theirs) {
                ++caseFailures;
                std::printf("%s: keys of [%s]: rules %s, system %s\n", c.name, section.c_str(),
                            ours.c_str(), theirs.c_str());
            }
            for (const auto &key : keys) {
                for (DWORD size : {2048u, 6u}) {
                    const std::string a = rules.GetString(section, key, "<default>", size);
                    const std::string b = SystemString(path, section, key, size);
                    ++lookups;
                    if (a != b) {
                        ++caseFailures;
                        std::printf("%s: [%s] \"%s\" (size %lu): rules \"%s\", system \"%s\"\n",
                                    c.name, section.c_str(), key.c_str(), size, Shown(a).c_str(),
                                    Shown(b).c_str());
                    }
                }
                const int x = rules.GetInt(section, key, -7);
                const int y = static_cast<int>(
                    GetPrivateProfileIntA(section.c_str(), key.c_str(), -7, path.c_str()));
                ++lookups;
                if (x != y) {
                    ++caseFailures;
                    std::printf("%s: [%s] \"%s\" as a number: rules %d, system %d\n", c.name,
                                section.c_str(), key.c_str(), x, y);
                }
            }
        }
        if (caseFailures == 0)
            ++passed;
        else
            ++failed;
    }
    DeleteFileA(path.c_str());
    std::printf("%d lookups\n%d passed, %d failed\n", lookups, passed, failed);
    return failed != 0;
}
