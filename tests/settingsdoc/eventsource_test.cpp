// What the event source decides: LibYAML's failures with their lines, the
// encodings it reads, the nesting limit, and the memory that LibYAML holds
// and runs short of; through readSettingsDocument, the one entry of reading.

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settingsdoc/reading.h"
#include "support/readcases.h"
#include "support/render.h"

namespace settingsdoc {
namespace {

using testsupport::expectCases;
using testsupport::read;
using testsupport::repeat;

// Each row is a name, the input and the expected outcome: the failure text, or the rendered
// document where reading succeeds. A fault on the first line is expected without a line number, so
// only later positions add "line N".
TEST(ReadSettingsDocument, LibyamlFailuresWithTheirLines) {
  expectCases({
      {"scanner fault on the first line", "a: @x\n",
       "yaml: found character that cannot start any token"},
      {"scanner fault on line 1, problem on line 2", "a: \"x\n",
       "yaml: line 2: found unexpected end of stream"},
      {"scanner fault on the second line", "a: 1\nb: @x\n",
       "yaml: line 2: found character that cannot start any token"},
      {"parser fault on the third line shows line 2", "a: 1\nb: 2\n- c\n",
       "yaml: line 2: did not find expected key"},
      {"invalid UTF-8 has no line", "a: 1\nb: \xFF\n",
       "yaml: invalid leading UTF-8 octet"},
      {"a fault in the second document is not reported", "a: 1\n---\nb: [\n",
       R"({"a": 1})"},
  });
}

// LibYAML's parser and the events it hands out hold memory from malloc,
// which the event source frees when each event is done with and when the
// reading ends, at its end as at any failure. Long anchor names make every
// event that names one hold a megabyte; the parser's buffers hold some
// 64 KB. Under AddressSanitizer its leak check finds what is left instead.
TEST(ReadSettingsDocument, ReadingLeavesNothingAllocated) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the heap in use is measured through glibc's mallinfo2";
#else
  auto heapInUse = [] {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  const std::string name(1 << 20, 'n');
  const std::pair<std::string_view, std::string> cases[] = {
      {"read to its end", "a: &" + name + " x\nb: *" + name + "\n"},
      {"an unknown anchor", "a: 1\nb: *" + name + "\n"},
      {"a fault of the syntax", "a: &" + name + " [x\n"},
      {"a conversion failure", "a: &" + name + " !!int x\nb: *" + name + "\n"},
  };
  constexpr int kReads = 16;
  for (const auto& [what, yaml] : cases) {
    // The first read makes what is made once and kept.
    std::string once = read(yaml);
    std::size_t before = heapInUse();
    for (int i = 0; i < kReads; ++i) {
      read(yaml);
    }
    std::size_t after = heapInUse();
    EXPECT_LT(after > before ? after - before : 0, 4096u * kReads)
        << what << ": " << once.substr(0, 60);
  }
#endif
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// While one lives, the process's address space may grow by at most
// headroom bytes beyond what it takes now, so that malloc gives nullptr
// for more, in LibYAML as anywhere.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(std::size_t headroom) {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    if (pages == 0 || getrlimit(RLIMIT_AS, &old_) != 0) {
      return;
    }
    rlimit limited = old_;
    limited.rlim_cur = pages * sysconf(_SC_PAGESIZE) + headroom;
    active_ = limited.rlim_cur <= old_.rlim_max &&
              setrlimit(RLIMIT_AS, &limited) == 0;
  }
  ~AddressSpaceLimit() {
    if (active_) {
      setrlimit(RLIMIT_AS, &old_);
    }
  }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

  bool active() const { return active_; }

 private:
  rlimit old_{};
  bool active_ = false;
};

int newHandlerCalls = 0;

// A new handler that counts its call and, having no memory to give back,
// takes itself away.
void countingNewHandler() {
  ++newHandlerCalls;
  std::set_new_handler(nullptr);
}
#endif

// LibYAML's own allocations failing end the reading as any lack of memory
// does, whether they fail as the parser is made or as it scans, and call the
// new handler first, as operator new would (the tool's gives back its
// reserve of memory there, for what follows).
TEST(ReadSettingsDocument, LibyamlRunningOutOfMemoryIsALackOfMemory) {
#if !defined(__linux__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address space is limited through setrlimit";
#else
  {
    // The parser's first buffers, of 16 KB, find no room: blocks of that
    // size take up the heap, which cannot grow. Smaller requests still find
    // some.
    std::vector<void*> blocks;
    blocks.reserve(1 << 16);
    RootMapping root;
    Failure failure;
    {
      AddressSpaceLimit limit(0);
      ASSERT_TRUE(limit.active());
      while (blocks.size() < blocks.capacity()) {
        void* block = std::malloc(16 << 10);
        if (block == nullptr) {
          break;
        }
        blocks.push_back(block);
      }
      newHandlerCalls = 0;
      std::set_new_handler(countingNewHandler);
      failure = readSettingsDocument("a: 1\n", root);
      std::set_new_handler(nullptr);
    }
    for (void* block : blocks) {
      std::free(block);
    }
    EXPECT_EQ(failure.text, "yaml: out of memory") << "making the parser";
    EXPECT_EQ(newHandlerCalls, 1) << "making the parser";
  }
  {
    // The buffer of a long scalar, which LibYAML doubles as it scans, finds
    // no room to grow.
    const std::string yaml = "a: " + std::string(32 << 20, 'x') + "\n";
    RootMapping root;
    Failure failure;
    {
      AddressSpaceLimit limit(8 << 20);
      ASSERT_TRUE(limit.active());
      newHandlerCalls = 0;
      std::set_new_handler(countingNewHandler);
      failure = readSettingsDocument(yaml, root);
      std::set_new_handler(nullptr);
    }
    EXPECT_EQ(failure.text, "yaml: out of memory") << "scanning";
    EXPECT_EQ(newHandlerCalls, 1) << "scanning";
  }
#endif
}

// Input must be well-formed UTF-8: lengths come from the lead byte alone, and the continuation
// bytes are read without a bounds check.
std::string utf16(std::string_view utf8, bool bigEndian) {
  std::u16string units;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E4 B8 AD
    // starts as 4, then becomes 0x138 and finally 0x4E2D.
    char32_t c = length == 1 ? b : b & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    // Code points past the 16-bit range need a surrogate pair: U+1F600 leaves 0xF600, which splits
    // into D83D and DE00.
    if (c >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
  }
  std::string out;
  // The byte order mark goes through the same split as the text, so it comes out as FE FF or FF FE
  // to match the units after it.
  for (char16_t u : u"\uFEFF" + units) {
    char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  }
  return out;
}

// The text has characters of three and four UTF-8 bytes, so the UTF-16 inputs hold both single
// units and a surrogate pair. The result is UTF-8 whatever the input encoding.
TEST(ReadSettingsDocument, EncodingsWithByteOrderMark) {
  const std::string text =
      "settings:\r\n  locale: \xE4\xB8\xAD\xE6\x96\x87\r\n"
      "  mark: \xF0\x9F\x98\x80\r\n";
  const std::string expected =
      "{\"settings\": {\"locale\": \"\xE4\xB8\xAD\xE6\x96\x87\", "
      "\"mark\": \"\xF0\x9F\x98\x80\"}}";
  EXPECT_EQ(read("\xEF\xBB\xBF" + text), expected) << "UTF-8, CR LF";
  EXPECT_EQ(read(utf16(text, false)), expected) << "UTF-16LE";
  EXPECT_EQ(read(utf16(text, true)), expected) << "UTF-16BE";
}

// The depth of the innermost value, found without recursion.
std::size_t depthOf(const DocValue& root) {
  std::size_t depth = 0;
  const DocValue* v = &root;
  while (!v->isScalar()) {
    ++depth;
    if (v->kind() == Kind::sequence) {
      const auto& items = v->sequence();
      if (items.empty()) {
        break;
      }
      v = &items.back();
    } else {
      const auto& pairs = v->mapping().pairs();
      if (pairs.empty()) {
        break;
      }
      v = &pairs.back().value;
    }
  }
  return depth;
}

std::string flowSequences(int depth) {
  return repeat("[", depth) + "x" + repeat("]", depth);
}

TEST(ReadSettingsDocument, NestingUpToTheLimitReads) {
  const std::string flowMaps = repeat("{a: ", 10000) + "x" + repeat("}", 10000);
  // Under a key the first "- " continues the mapping's level.
  const std::string blockSeqs = "- " + repeat("- ", 9999) + "x\n";
  const std::pair<std::string, std::size_t> cases[] = {
      {"deep: " + flowSequences(10000) + "\n", 10000},
      {"deep: " + flowMaps + "\n", 10000},
      {"deep:\n" + blockSeqs, 10000},
      // Aliases nest copies of deep nodes inside each other.
      {"a: &a " + flowSequences(9999) + "\nb: &b " + repeat("[", 9999) + "*a" +
           repeat("]", 9999) + "\nc: " + repeat("[", 9999) + "*b" +
           repeat("]", 9999) + "\n",
       3 * 9999},
  };
  for (const auto& [yaml, depth] : cases) {
    RootMapping root;
    Failure failure = readSettingsDocument(yaml, root);
    ASSERT_FALSE(failure) << failure.text << "\n" << yaml.substr(0, 40);
    std::size_t deepest = 0;
    for (const DocPair& pair : root.mapping().pairs()) {
      deepest = std::max(deepest, depthOf(pair.value));
    }
    EXPECT_EQ(deepest, depth) << yaml.substr(0, 40);
  }
}

TEST(ReadSettingsDocument, NestingBeyondTheLimitFails) {
  const std::string exceeded = "exceeded max depth of 10000";
  expectCases({
      {"flow sequences on line 1", flowSequences(10001), "yaml: " + exceeded},
      {"flow sequences on line 3",
       "a: 1\nb: 2\ndeep: " + flowSequences(10001) + "\n",
       "yaml: line 3: " + exceeded},
      {"flow sequences one per line",
       "deep: [\n" + repeat(" [\n", 10000) + " x" + repeat("]", 10001),
       "yaml: line 10001: " + exceeded},
      {"flow mappings",
       "deep: " + repeat("{a: ", 10001) + "x" + repeat("}", 10001),
       "yaml: " + exceeded},
      {"block sequences as the document", repeat("- ", 10001) + "x\n",
       "yaml: " + exceeded},
      {"block mappings, one per line",
       [] {
         std::string s;
         for (int i = 0; i < 10001; ++i) {
           s += std::string(i, ' ') + "a:\n";
         }
         return s;
       }(),
       "yaml: line 10001: " + exceeded},
      {"far beyond, with a fault after it", "a: " + repeat("[", 100000) + "@",
       "yaml: " + exceeded},
      // The scanner reads ahead of the parser, up to the fault or past the
      // alias while the parser is still before the crossing: the crossing
      // is found among the tokens it has queued.
      {"a fault right after the crossing", "a: " + repeat("[", 10001) + "@",
       "yaml: " + exceeded},
      {"an alias of no anchor just before the crossing",
       "a: " + repeat("[", 9990) + "*x, " + repeat("[", 11) + "]",
       "yaml: " + exceeded},
      // Queued with the brackets that close it and those around it.
      {"crossed on the line of the sequence around it, closed at once",
       "a: " + repeat("[\n ", 9999) + "[{}" + repeat("]", 10000) + "\n",
       "yaml: line 10000: " + exceeded},
  });
}

}  // namespace
}  // namespace settingsdoc
