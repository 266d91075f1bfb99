#pragma once

// What the sample module's pages share: the catalogue of sub apps that ships with the app, and
// the way back to the main page.

#include <string>
#include <vector>

namespace sample {

// One sub app of the catalogue: its id (the updater's app name), the name shown, its version,
// and the bundle and scene the loading page opens.
struct CatalogueEntry {
    std::string id;
    std::string name;
    std::string version;
    std::string bundle;
    std::string scene;
};

// Reads "id,name,version,bundle,scene" lines after a header line. A line with too few fields or
// an id that is not an app name is logged and skipped; a missing file gives an empty list.
std::vector<CatalogueEntry> ReadCatalogue(const std::string& path);

// Back to the main page: its bundle, then its scene.
void OpenMainPage();

} // namespace sample
