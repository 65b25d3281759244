// Writes the seeds of json_answer_fuzzer from the simulator's own encodings: the documents and
// section texts its JSON devices send, whole answers as they arrive, and cut, over-nested and
// non-UTF-8 variants of them. Files are named sim-*; the inputs the fuzzer found stay.
//
//   build/fuzz/json_seeds fuzz/corpus/json_answer_fuzzer
#include "sim/kinds/JsonDevice.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace
{

std::string g_dir;

// The control byte goes first and the text follows unchanged, which is how the fuzzer splits its
// input. Binary mode keeps bytes such as 0xFF or a line feed as they are, and a second seed of the
// same name replaces the first.
void Seed(const std::string &name, uint8_t control, const std::string &text)
{
    std::ofstream out(g_dir + "/sim-" + name, std::ios::binary);
    out.put(static_cast<char>(control));
    out << text;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: json_seeds DIR\n");
        return 2;
    }
    g_dir = argv[1];
    const sim::Mac mac = {0x02, 0x4B, 0x52, 0x00, 0x00, 0x01};
    const char *sections[] = {"W_SYS", "W_USER", "W_WIFI", "W_STREAM", "W_WEBUI"};

    for (uint8_t type : {97, 98}) {
        // 97 gives 0 and 98 gives 1, the values bits 0..1 of the control byte use for these types.
        const unsigned which = type - 97;
        const std::string doc =
            sim::DefaultJsonDocument(type, "kr-json", "secret", "127.0.0.2", mac);
        const std::string t = std::to_string(type);
        Seed(t + "-document", which, doc);
        Seed(t + "-document-write", which | 0x04, doc);
        Seed(t + "-document-by-address", which | 0x80, doc);
        Seed(t + "-cut", which, doc.substr(0, doc.size() / 2));
        const sim::Bytes answer = sim::JsonAnswer(mac, {0xA1, 0x14, 0x00, 0x02}, doc);
        Seed(t + "-datagram", which | 0x08, std::string(answer.begin(), answer.end()));
        // Differs from mac in the last byte alone, 0x77 instead of 0x01, so the document stays the
        // same and the frame names another device.
        sim::Mac other = mac;
        other[5] = 0x77;
        const sim::Bytes foreign = sim::JsonAnswer(other, {0xA1, 0x14, 0x00, 0x02}, doc);
        Seed(t + "-datagram-other-mac", which | 0x08, std::string(foreign.begin(), foreign.end()));
    }
    Seed("98-nested-deep", 1,
         "{\"IO_FUNC_S\":\"1\",\"x\":" + std::string(40, '[') + std::string(40, ']') + "}");
    Seed("97-not-utf8", 0 | 0x04, "{\"NAME\":\"\xFF\xFE\",\"IO_FUNC_S\":\"1\"}");
    Seed("all-array", 3, "[1,2,3]");
    for (unsigned s = 0; s < 5; ++s) {
        const std::string text = sim::DefaultSectionText(sections[s]);
        // The section number sits in bits 4..6: W_STREAM is s = 3, so its control byte is 0x32,
        // and 0x36 with the write.
        Seed(std::string("99-") + sections[s], 2 | (s << 4), text);
        Seed(std::string("99-") + sections[s] + "-write", 2 | 0x04 | (s << 4), text);
    }
    // Section 5 names no single block, so the fuzzer offers this text to all five sections in turn
    // (control byte 0x56).
    Seed("99-every-section-write", 2 | 0x04 | (5 << 4), sim::DefaultSectionText("W_WIFI"));
    Seed("99-cut", 2 | (2 << 4), sim::DefaultSectionText("W_WIFI").substr(0, 30));
    return 0;
}
