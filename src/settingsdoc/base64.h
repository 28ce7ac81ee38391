#pragma once

#include <string>
#include <string_view>

namespace settingsdoc {

// The bytes of a !!binary scalar's text: standard Base64 with "=" padding,
// line breaks anywhere skipped. Anything else throws Fatal with
// "yaml: !!binary value contains invalid base64 data".
std::string decodeBinary(std::string_view encoded);

}  // namespace settingsdoc
