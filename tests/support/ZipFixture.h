#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hubtest {

// Writes zip bytes by hand (stored entries), so a test can put anything in a name or in the
// attributes, and knows where each part lies to damage it.
class ZipBuilder {
public:
    ZipBuilder& File(const std::string& name, const std::string& data, uint32_t mode = S_IFREG | 0644) {
        items_.push_back({name, data, mode, std::nullopt});
        return *this;
    }
    ZipBuilder& Folder(const std::string& name) { return File(name, "", S_IFDIR | 0755); }
    ZipBuilder& Link(const std::string& name, const std::string& target) { return File(name, target, S_IFLNK | 0777); }
    // Makes the headers of the last item claim this uncompressed size, whatever its data holds:
    // a lying directory, or (above 32 bits, written as a Zip64 record) a package that claims more
    // than any disk holds.
    ZipBuilder& Declare(uint64_t uncompressedSize) {
        items_.back().declared = uncompressedSize;
        return *this;
    }

    std::string Bytes();

    size_t DataOffset(size_t item) const { return dataOffsets_.at(item); }
    size_t CentralOffset() const { return centralOffset_; }

private:
    struct Item {
        std::string name, data;
        uint32_t mode;
        std::optional<uint64_t> declared;
    };
    std::vector<Item> items_;
    std::vector<size_t> dataOffsets_;
    size_t centralOffset_ = 0;
};

// A package of plain files (stored, mode 0644), for fixtures that only need the entries.
std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries);

} // namespace hubtest
