#include "Input.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>

namespace cli
{

namespace
{

// The cast is needed because isxdigit is undefined for negative values, which bytes above 0x7F
// become where char is signed.
bool IsHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
bool IsDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

std::string Upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Keeps empty parts: "1..2" gives three parts, a trailing separator gives an empty last one and
// empty text gives one empty part. The callers depend on this to reject such input.
std::vector<std::string> Split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        auto pos = text.find(sep, start);
        // For the last part pos is npos, so the count is huge and substr stops at the end of the
        // text.
        parts.push_back(text.substr(start, pos - start));
        if (pos == std::string::npos)
            return parts;
        start = pos + 1;
    }
}

} // namespace

std::optional<std::string> NormalizeMac(const std::string &text)
{
    std::vector<std::string> groups;
    const bool colons = text.find(':') != std::string::npos;
    const bool dashes = text.find('-') != std::string::npos;
    if (colons && dashes)
        return std::nullopt;
    if (colons || dashes) {
        groups = Split(text, colons ? ':' : '-');
    } else if (text.size() == 12) {
        for (size_t i = 0; i < 12; i += 2)
            groups.push_back(text.substr(i, 2));
    }
    if (groups.size() != 6)
        return std::nullopt;
    std::string mac;
    for (const std::string &g : groups) {
        // Exactly two digits a group: a missing digit would name another device.
        if (g.size() != 2 || !IsHex(g[0]) || !IsHex(g[1]))
            return std::nullopt;
        if (!mac.empty())
            mac += ':';
        mac += Upper(g);
    }
    return mac;
}

std::optional<std::string> NormalizeIp(const std::string &text)
{
    const std::vector<std::string> parts = Split(text, '.');
    if (parts.size() != 4)
        return std::nullopt;
    std::string ip;
    for (const std::string &p : parts) {
        if (p.empty() || p.size() > 3)
            return std::nullopt;
        for (char c : p)
            if (!IsDigit(c))
                return std::nullopt;
        // Read as decimal even with leading zeros, so "010" is 10. The checks above leave at most
        // three digits and no sign, so atoi cannot overflow.
        const int n = std::atoi(p.c_str());
        if (n > 255)
            return std::nullopt;
        if (!ip.empty())
            ip += '.';
        ip += std::to_string(n);
    }
    return ip;
}

std::string RequireMac(const std::string &text, const std::string &what)
{
    if (auto mac = NormalizeMac(text))
        return *mac;
    throw InputError(what + ": malformed MAC address '" + text +
                     "' (expected six hexadecimal groups, such as 00:14:97:0A:0B:0C)");
}

std::string RequireIp(const std::string &text, const std::string &what)
{
    if (auto ip = NormalizeIp(text))
        return *ip;
    throw InputError(what + ": malformed IPv4 address '" + text +
                     "' (expected four numbers 0 to 255, such as 192.168.1.10)");
}

Target ParseTarget(const std::string &text)
{
    // Digits alone do not make an address: "001497000102" has no dot and is read as a MAC. Text
    // that does count as an address is not retried as a MAC, so "1.2.3" gets the message about
    // IPv4.
    bool dotted = !text.empty();
    for (char c : text)
        dotted = dotted && (IsDigit(c) || c == '.');
    Target t;
    if (dotted && text.find('.') != std::string::npos)
        t.ip = RequireIp(text, "TARGET");
    else
        t.mac = RequireMac(text, "TARGET");
    return t;
}

uint32_t ParseNumber(const std::string &text, uint32_t low, uint32_t high, const std::string &what)
{
    // The largest uint32_t, 4294967295, has ten digits. The cap keeps strtoull from overflowing,
    // and the range is tested on the 64-bit value before it is narrowed. Leading zeros count
    // towards the ten characters.
    bool digits = !text.empty() && text.size() <= 10;
    for (char c : text)
        digits = digits && IsDigit(c);
    const unsigned long long n = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
    if (!digits || n < low || n > high)
        throw InputError(what + " must be a number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'");
    return static_cast<uint32_t>(n);
}

uint8_t ParseTypeCode(const std::string &text)
{
    // The upper limit of 255 is what makes the narrowing cast lossless.
    return static_cast<uint8_t>(ParseNumber(text, 0, 255, "--type (the device type code)"));
}

void CheckKeys(const std::vector<std::string> &keys)
{
    for (const std::string &key : keys) {
        if (key.empty())
            throw InputError("empty configuration key");
        if (key.size() > kMaxKeyLength)
            throw InputError("configuration key longer than " + std::to_string(kMaxKeyLength) +
                             " characters: '" + key.substr(0, 32) + "...'");
    }
}

std::vector<std::pair<std::string, std::string>>
ParseAssignments(const std::vector<std::string> &args)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::set<std::string> seen;
    for (const std::string &arg : args) {
        const auto eq = arg.find('=');
        if (eq == std::string::npos)
            throw InputError("'" + arg + "' is not KEY=VALUE (the '=' is missing)");
        std::string key = arg.substr(0, eq);
        // Later '=' signs stay in the value: "A=B=C" gives key A and value "B=C". "A=" is accepted
        // and gives an empty value.
        std::string value = arg.substr(eq + 1);
        if (key.empty())
            throw InputError("'" + arg + "' has no key before the '='");
        CheckKeys({key});
        if (value.size() > kMaxValueLength)
            throw InputError("the value of " + key + " is longer than " +
                             std::to_string(kMaxValueLength) + " characters");
        // Keys are compared exactly, so "a" and "A" count as two. The set serves this test alone;
        // pairs keeps the order of the arguments.
        if (!seen.insert(key).second)
            throw InputError(key + " is given more than once");
        pairs.emplace_back(std::move(key), std::move(value));
    }
    return pairs;
}

std::string ReadBoundedFile(const std::string &path, size_t maxBytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw InputError(path + ": cannot read the file (" + std::strerror(errno) + ")");
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw InputError(path + ": not a regular file");
    }
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        close(fd);
        throw InputError(path + ": larger than " + std::to_string(maxBytes) + " bytes");
    }
    // Read no more than the limit even when the file grows meanwhile.
    std::string text(maxBytes + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got > maxBytes)
        throw InputError(path + ": larger than " + std::to_string(maxBytes) + " bytes");
    text.resize(got);
    return text;
}

std::string ResolvePassword(const std::optional<std::string> &option,
                            const std::optional<std::string> &file)
{
    if (option)
        return *option;
    if (file) {
        std::string line; // an empty file gives the empty password
        try {
            line = ReadBoundedFile(*file, kMaxPasswordFileBytes);
        } catch (const InputError &e) {
            throw InputError("cannot read the password file: " + std::string(e.what()));
        }
        line = line.substr(0, line.find('\n'));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find('\0') != std::string::npos)
            throw InputError("the password file " + *file + " holds a NUL");
        return line;
    }
    if (const char *env = std::getenv("KRCONFIG_PASSWORD"))
        return env;
    throw InputError("missing password: give --password PW, --password-file FILE or set "
                     "KRCONFIG_PASSWORD");
}

} // namespace cli
