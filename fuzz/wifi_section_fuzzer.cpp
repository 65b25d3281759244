// Section answers of a Wi-Fi serial server: the input is one datagram offered as the answer of
// the section an exchange waits for. An accepted answer is taken into an empty section image
// and its records turned into keys; the values read are then written back into the image (the
// first and the last record's) and the image read again, as a write after a read would.
//
// Input: byte 0 chooses the section awaited (bits 0..1: port, Ethernet, Wi-Fi, DHCP) and how
// many records of the port and Ethernet sections are taken at most: 1 + bits 2..3 (the count
// byte of the datagram is lowered to it). Every record goes through the same rows, so a few
// records reach every row and form while an input stays fast; the whole count up to the
// image's end (57 ports, 240 interfaces, thousands of keys) is the unit tests'. The rest is
// the datagram. An answer shorter than what is taken from it is left alone, as the protocol
// leaves it.
#include "devices/wifi/WifiPackets.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const wifi::Section section = static_cast<wifi::Section>(data[0] & 3);
    const uint8_t mostRecords = static_cast<uint8_t>(1 + ((data[0] >> 2) & 3));
    std::vector<uint8_t> datagram(data + 1, data + size);
    if (datagram.size() > wifi::kCountOffset && datagram[wifi::kCountOffset] > mostRecords)
        datagram[wifi::kCountOffset] = mostRecords;
    const uint8_t *answer = datagram.data();
    const size_t length = datagram.size();
    // The answer rule: an answer shorter than what is taken from it is not taken; one that is
    // long enough holds every record taken.
    if (!wifi::IsAnswer(section, answer, length) ||
        length < wifi::NeededAnswerLength(section, answer, length))
        return 0;
    const wifi::SectionInfo &taken = wifi::Info(section);
    if (taken.recordSize != 0 &&
        wifi::kRecordsOffset +
                wifi::RecordsThatFit(section, answer[wifi::kCountOffset]) * taken.recordSize >
            length)
        std::abort();
    std::vector<uint8_t> image = wifi::EmptyImage();
    wifi::TakeAnswer(section, answer, length, image.data());
    DeviceRecord read;
    wifi::AppendSectionPairs(section, image.data(), read);

    const wifi::SectionInfo &info = wifi::Info(section);
    const size_t rows = info.rowCount;
    const size_t records = read.keys.size() / rows;
    for (size_t r = 0; r < records; r = r + 1 < records ? records - 1 : records) {
        for (size_t i = r * rows; i < (r + 1) * rows && i < read.keys.size(); ++i) {
            if (!wifi::PatchField(section, static_cast<int>(r), read.keys[i], read.values[i],
                                  image.data()))
                std::abort(); // every key read names its own field
        }
    }
    DeviceRecord again;
    wifi::AppendSectionPairs(section, image.data(), again);
    if (again.keys != read.keys)
        std::abort();
    return 0;
}
