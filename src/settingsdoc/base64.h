#pragma once

#include <string>
#include <string_view>

namespace settingsdoc {

// The bytes of a !!binary scalar's text: standard Base64 with "=" padding,
// line breaks anywhere skipped. Anything else throws Fatal with
// "yaml: !!binary value contains invalid base64 data".
std::string decodeBinary(std::string_view encoded);

// The Base64 form in which a binary value is written: standard Base64 with
// "=" padding; a form of 70 characters or more is cut into lines of 70,
// each ending with LF.
std::string base64Form(std::string_view bytes);

}  // namespace settingsdoc
