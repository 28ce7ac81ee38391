#include "settingsdoc/writing.h"
namespace settingsdoc {
Result<std::string> writeSettingsDocument(const RootMapping&) { return {.failure = {"yaml: not built yet"}}; }
}
