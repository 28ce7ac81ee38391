#include "settingsdoc/reading.h"
namespace settingsdoc {
Failure readSettingsDocument(std::string_view, RootMapping&) { return {"yaml: not built yet"}; }
}
