// The memory of the document tree: its nodes in chunks, and the reuse of a
// chunk once conversion has passed its nodes (the protocol is in
// nodestore.h).

#include "settingsdoc/nodestore.h"

#include <algorithm>
#include <utility>

namespace settingsdoc {

NodeStore::~NodeStore() {
  for (Chunk& chunk : chunks_) {
    ::operator delete(chunk.nodes);
  }
  for (Chunk& chunk : spare_) {
    ::operator delete(chunk.nodes);
  }
}

void NodeStore::keep(std::uint32_t first, std::uint32_t end) {
  std::size_t last = (end - 1) >> kShift;
  if (kept_.size() <= last) {
    kept_.resize(last + 1, false);
  }
  for (std::size_t c = first >> kShift; c <= last; ++c) {
    kept_[c] = true;
  }
}

void NodeStore::releaseBefore(std::uint32_t end) {
  if (keepAll_) {
    return;
  }
  std::size_t below = std::min<std::size_t>(end >> kShift, chunks_.size());
  for (; releasedUpTo_ < below; ++releasedUpTo_) {
    Chunk& chunk = chunks_[releasedUpTo_];
    bool kept = releasedUpTo_ < kept_.size() && kept_[releasedUpTo_];
    if (kept) {
      continue;
    }
    // DocNode is trivially destructible: nothing to do for the nodes.
    chunk.texts.clear();
    spare_.push_back(std::move(chunk));
    chunk = Chunk();
  }
}

void NodeStore::grow() {
  // The slot first, so that a failing allocation leaves nothing behind.
  chunks_.emplace_back();
  if (spare_.empty()) {
    chunks_.back().nodes =
        static_cast<DocNode*>(::operator new(sizeof(DocNode) * kChunk));
  } else {
    chunks_.back() = std::move(spare_.back());
    spare_.pop_back();
  }
  capacity_ += kChunk;
}

}  // namespace settingsdoc
