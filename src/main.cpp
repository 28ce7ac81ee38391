// lol-locale: asks which display language the game client is to use and
// rewrites the locale of each installed client's settings file.

#include <array>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>

#include "consoletext.h"
#include "platform/console.h"
#include "platform/files.h"
#include "result.h"
#include "setlocale.h"
#include "settingsdoc/docvalue.h"
#include "settingsdoc/fatal.h"
#include "settingsdoc/reading.h"
#include "settingsdoc/writing.h"

namespace {

using settingsdoc::RootMapping;

constexpr std::string_view kBanner =
    "League of Legends 英雄联盟国际服语言切换 By.Tarnwick\n";
constexpr std::string_view kMenu =
    "请选择客户端目标语言:\n"
    "1. 设置为中文(简体)\n"
    "2. 设置为中文(繁体)\n"
    "3. 设置为英文\n"
    "请输入1, 2或3后回车确认: ";

struct LocaleChoice {
  std::string_view answer;
  std::string_view localeCode;
};
constexpr LocaleChoice kLocaleChoices[] = {
    {"1", "zh_CN"}, {"2", "zh_TW"}, {"3", "en_US"}};
constexpr std::string_view kDefaultLocaleCode = "zh_CN";

// The settings files of the live and the public test installation, visited
// in this order. Used exactly as written, also in messages.
const std::string kSettingsTargets[] = {
    "C:/ProgramData/Riot Games/Metadata/league_of_legends.live/"
    "league_of_legends.live.product_settings.yaml",
    "C:/ProgramData/Riot Games/Metadata/league_of_legends.pbe/"
    "league_of_legends.pbe.product_settings.yaml",
};

// One message, one write.
void say(std::string_view text) { platform::writeStdout(text); }

// One message made of parts, in one write; when memory is too short to
// join them, part after part, so that it is said all the same. The parts
// are joined in a block from malloc: a std::bad_alloc would itself need
// memory, which may be gone by then.
void say(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) {
    size += part.size();
  }
  char* text = static_cast<char*>(std::malloc(size));
  if (text == nullptr) {
    for (std::string_view part : parts) {
      say(part);
    }
    return;
  }
  std::size_t at = 0;
  for (std::string_view part : parts) {
    part.copy(text + at, part.size());
    at += part.size();
  }
  say(std::string_view(text, size));
  std::free(text);
}

constexpr std::string_view kReadFailed = "读取文件失败: ";
constexpr std::string_view kParseFailed = "解析YAML失败: ";
constexpr std::string_view kWriteFailed = "生成YAML失败: ";
constexpr std::string_view kSaveFailed = "写入文件失败: ";

// Memory held back while a file is looked at and updated, and given up the
// moment memory runs out: the std::bad_alloc thrown then, the failure's text
// and its message need a little memory of their own. (Without it the C++
// runtime falls back on an emergency pool of its own for the exception, and on
// Windows the first use of that pool itself needs memory.)
constexpr std::size_t kReserveSize = 64 * 1024;
void* reserve = nullptr;

// The new handler, called when operator new (or the codec, for LibYAML)
// finds no memory: gives the reserve up and ends the allocation.
void giveUpReserve() {
  std::free(reserve);
  reserve = nullptr;
  throw std::bad_alloc();
}

// Takes the reserve back when an update before gave it up; false when
// there is not even memory for the reserve.
bool holdReserve() {
  if (reserve == nullptr) {
    reserve = std::malloc(kReserveSize);
  }
  return reserve != nullptr;
}

// The steps of one update, each with its own failure message.
enum class Step { read, parse, write, save };

// Reads one line of standard input, line feed included, through a buffer
// made for this one read: whatever it took in beyond the line feed is lost
// with it. The end of the input, or a failed read, ends the line as well,
// and so does a line longer than memory can hold: the line is then what was
// held, as when a read fails.
std::string readAnswerLine() {
  std::array<char, 4096> buffer;
  std::string line;
  try {
    for (;;) {
      std::size_t n = platform::readStdin(buffer);
      if (n == 0) {
        return line;
      }
      std::string_view chunk(buffer.data(), n);
      std::size_t end = chunk.find('\n');
      if (end != std::string_view::npos) {
        line.append(chunk.substr(0, end + 1));
        return line;
      }
      line.append(chunk);
    }
  } catch (const std::bad_alloc&) {
    return line;
  }
}

// Reads one byte of standard input; false at its end or on a failed read.
bool readByte(char& byte) { return platform::readStdin({&byte, 1}) == 1; }

// Waits for the user: reads standard input one UTF-8 character at a time,
// never taking a byte beyond the character, and returns after a line feed,
// after the first character that is not white space, or when the input
// ends or fails. On a console that means once a line has been entered.
void waitForEnter() {
  for (;;) {
    char bytes[4];
    if (!readByte(bytes[0]) || bytes[0] == '\n') {
      return;
    }
    std::size_t n = characterLength({bytes, 1});
    if (n == 0) {
      return;  // an invalid byte is a character that is not white space
    }
    for (std::size_t i = 1; i < n; ++i) {
      if (!readByte(bytes[i])) {
        return;
      }
      // A byte that cannot continue the sequence ends it, and what came
      // before is one invalid character, so the wait is over. That byte is
      // taken as well, since a read cannot be undone; when it is the line
      // feed of the user's Enter, the wait ends with the line, as it should.
      if (characterLength({bytes, i + 1}) == 0) {
        return;
      }
    }
    if (whiteSpaceLengthAt({bytes, n}) == 0) {
      return;
    }
  }
}

// Says that step failed for lack of memory, with the text that step gives
// for it, when memory was too short even for that text; the parts need no
// memory of their own. The file operations frame the system's text as
// "<call> <path>: <text>".
void sayOutOfMemory(Step step, const std::string& path) {
  std::string_view memory = platform::outOfMemoryText();
  switch (step) {
    case Step::read:
      say({kReadFailed, "read ", path, ": ", memory, "\n"});
      return;
    case Step::parse:
      say({kParseFailed, settingsdoc::kOutOfMemory, "\n"});
      return;
    case Step::write:
      say({kWriteFailed, settingsdoc::kOutOfMemory, "\n"});
      return;
    case Step::save:
      say({kSaveFailed, "write ", path, ": ", memory, "\n"});
      return;
  }
}

// Reads, updates and rewrites one settings file, and says how it went.
// Memory that runs short is each step's own failure; step follows the
// update, so that when a step cannot even make the text of that failure,
// it is said here instead.
void updateSteps(const std::string& path, std::string_view localeCode,
                 Step& step) {
  Result<std::string> content = platform::readWholeFile(path);
  if (content.failure) {
    say({kReadFailed, content.failure.text, "\n"});
    waitForEnter();
    return;
  }
  step = Step::parse;
  Result<std::string> text;
  {
    // The document, all of whose memory goes at the end of this block,
    // before the new text is saved.
    RootMapping root(content.value.size());
    if (Failure failure =
            settingsdoc::readSettingsDocument(content.value, root)) {
      say({kParseFailed, failure.text, "\n"});
      return;
    }
    // Setting the locale makes the tree that is written: a lack of memory
    // there is the writing's.
    step = Step::write;
    setLocale(root, localeCode);
    // The text written is about as long as the file's.
    text = settingsdoc::writeSettingsDocument(root, content.value.size());
  }
  if (text.failure) {
    say({kWriteFailed, text.failure.text, "\n"});
    return;
  }
  step = Step::save;
  if (Failure failure =
          platform::writeWholeFile(path, text.value, content.value)) {
    say({kSaveFailed, failure.text, "\n"});
    return;
  }
  say({"成功更新文件: ", path, "\n"});
}

// updateSteps, with the failure said here when a step ran out of memory
// even for its text.
void updateLocale(const std::string& path, std::string_view localeCode) {
  Step step = Step::read;
  try {
    updateSteps(path, localeCode, step);
  } catch (const std::bad_alloc&) {
    // What the steps held is freed by now.
    sayOutOfMemory(step, path);
    if (step == Step::read) {
      waitForEnter();
    }
  }
}

// Reads the answer and says what it chooses: the locale code, or none
// after the message of an invalid answer. The line goes with the return, so
// that a long one holds no memory while the files are updated.
std::string_view chooseLocaleCode() {
  std::string line = readAnswerLine();
  std::string_view answer = trimWhiteSpace(line);
  if (answer.empty()) {
    say("无提供序号,将直接使用简体中文\n");
    return kDefaultLocaleCode;
  }
  for (const LocaleChoice& choice : kLocaleChoices) {
    if (answer == choice.answer) {
      return choice.localeCode;
    }
  }
  say("无效的选择。\n");
  return {};
}

}  // namespace

int main() {
  std::set_new_handler(giveUpReserve);
  say(kBanner);
  say(kMenu);
  std::string_view localeCode = chooseLocaleCode();
  if (localeCode.empty()) {
    return 0;
  }
  for (const std::string& path : kSettingsTargets) {
    // Each file is looked at with the memory reserve in place. Without it,
    // memory that runs out could not even be reported (the first exception
    // thrown for it needs memory of its own on Windows); with none to hold
    // it, memory is out already, and reading the file fails so.
    if (!holdReserve()) {
      sayOutOfMemory(Step::read, path);
      waitForEnter();
    } else if (platform::isMissingFile(path)) {
      say({"文件不存在，跳过: ", path, "\n"});
    } else {
      updateLocale(path, localeCode);
    }
  }
  say("请按下回车键退出...\n");
  waitForEnter();
  return 0;
}
