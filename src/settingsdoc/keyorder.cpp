#include "settingsdoc/keyorder.h"
namespace settingsdoc {
bool mappingKeyLess(const DocValue&, const DocValue&) { return false; }
std::vector<const DocPair*> sortMappingKeys(const DocMapping&) { return {}; }
}
