#include "settingsdoc/resolve.h"
namespace settingsdoc {
std::string shortTag(std::string_view tag) { return std::string(tag); }
Result<Resolved> resolveScalar(std::string_view, std::string_view) { return {.failure = {"yaml: not built yet"}}; }
bool isSexagesimalFloat(std::string_view) { return false; }
bool isPlainSafeText(std::string_view) { return false; }
}
