/*
 * Builds a stored zip archive in memory, byte by byte. The builder's calls only collect items.
 * Bytes then walks them once, appending each local header and its data to the output while
 * gathering the matching directory records apart, and puts the directory and the end record last.
 * The offsets it notes on the way serve DataOffset and CentralOffset, so those mean something only
 * after Bytes has run.
 */
#include "support/ZipFixture.h"

#include <array>

namespace hubtest {
namespace {

uint32_t Crc32(const std::string& data) {
    // The table is built on the first call and kept for later ones.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    // The low byte of the running value, mixed with the input byte, picks the table entry. The
    // byte is unsigned so that values above 127 do not widen to negative numbers.
    for (unsigned char byte : data) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void Put16(std::string& s, uint16_t v) {
    // Zip fields are little-endian: 0x1234 goes out as 0x34, then 0x12. Put32 and Put64 build on
    // this, low half first.
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

void Put32(std::string& s, uint32_t v) {
    Put16(s, static_cast<uint16_t>(v & 0xFFFF));
    Put16(s, static_cast<uint16_t>(v >> 16));
}

void Put64(std::string& s, uint64_t v) {
    Put32(s, static_cast<uint32_t>(v & 0xFFFFFFFFu));
    Put32(s, static_cast<uint32_t>(v >> 32));
}

} // namespace

std::string ZipBuilder::Bytes() {
    std::string out, central;
    // Cleared so that a second call does not append its offsets after those of the first.
    dataOffsets_.clear();
    for (const auto& item : items_) {
        uint32_t offset = static_cast<uint32_t>(out.size());
        uint32_t crc = Crc32(item.data);
        auto size = static_cast<uint32_t>(item.data.size());
        uint64_t declared = item.declared.value_or(item.data.size());
        // 0xFFFFFFFF in a 32-bit size field means "see the Zip64 record", so a size of exactly
        // that value needs the record too.
        bool zip64 = declared > 0xFFFFFFFEu;
        auto shortDeclared = zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(declared);
        uint16_t version = zip64 ? 45 : 20;
        // Zip64 records: the local one carries both sizes, the central one only the size whose
        // 32-bit field says "see the record".
        std::string localExtra, centralExtra;
        if (zip64) {
            // Record id 1, then the length of what follows: two 8-byte sizes make 16. The second
            // size is the real one, as stored data is as long as its source.
            Put16(localExtra, 1), Put16(localExtra, 16), Put64(localExtra, declared), Put64(localExtra, size);
            Put16(centralExtra, 1), Put16(centralExtra, 8), Put64(centralExtra, declared);
        }
        auto nameLength = static_cast<uint16_t>(item.name.size());
        Put32(out, 0x04034b50);
        // Version, flags, method 0 (stored), time, and date 0x21, which is 1 January 1980, the
        // earliest a zip can hold.
        Put16(out, version), Put16(out, 0), Put16(out, 0), Put16(out, 0), Put16(out, 0x21);
        Put32(out, crc), Put32(out, zip64 ? 0xFFFFFFFFu : size), Put32(out, shortDeclared);
        Put16(out, nameLength), Put16(out, static_cast<uint16_t>(localExtra.size()));
        out += item.name;
        out += localExtra;
        dataOffsets_.push_back(out.size());
        out += item.data;

        Put32(central, 0x02014b50);
        // The 3 in the high byte marks a Unix host, which makes the upper half of the external
        // attributes below read as a file mode.
        Put16(central, (3 << 8) | version), Put16(central, version), Put16(central, 0), Put16(central, 0);
        Put16(central, 0), Put16(central, 0x21);
        Put32(central, crc), Put32(central, size), Put32(central, shortDeclared);
        Put16(central, nameLength), Put16(central, static_cast<uint16_t>(centralExtra.size()));
        Put16(central, 0), Put16(central, 0), Put16(central, 0);
        // A regular file of mode 0644 is 0x81A4 and is written as 0x81A40000. The type bits are
        // what make an entry a folder or a link.
        Put32(central, item.mode << 16);
        Put32(central, offset);
        central += item.name;
        central += centralExtra;
    }
    centralOffset_ = out.size();
    uint32_t centralSize = static_cast<uint32_t>(central.size());
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0), Put16(out, 0);
    Put16(out, static_cast<uint16_t>(items_.size())), Put16(out, static_cast<uint16_t>(items_.size()));
    Put32(out, centralSize), Put32(out, static_cast<uint32_t>(centralOffset_)), Put16(out, 0);
    return out;
}

std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    ZipBuilder builder;
    for (const auto& [name, data] : entries) builder.File(name, data);
    return builder.Bytes();
}

} // namespace hubtest
