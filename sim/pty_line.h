#pragma once
// The simulated detector's line: the master side of a pseudo-terminal. The
// slave side is put in raw mode and kept open here as well, so the terminal
// lives (and keeps its settings) while hosts open and close it.

#include <chrono>
#include <memory>
#include <string>

#include "comm/error.h"
#include "sim/detector.h"

namespace quorvan::sim {

// A split frame's pieces are this far apart: long enough that the host
// receives them as separate chunks, short enough that a frame cut into
// pieces of 10 bytes still arrives well within one identity poll cycle.
inline constexpr std::chrono::milliseconds kSplitGapMs{1};
// A host that stops reading for this long gets the rest of an answer
// dropped; the simulator never blocks for ever on a full terminal.
inline constexpr std::chrono::milliseconds kSendStallBoundMs{1000};

class PtyLine final : public Line {
 public:
  // A new pseudo-terminal in *line, or why there is none.
  static Error Open(std::unique_ptr<PtyLine>* line);
  ~PtyLine() override;
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  const std::string& SlavePath() const { return slave_path_; }
  // -1 once the line has vanished.
  int MasterFd() const { return master_; }
  void SetTrace(bool on) { trace_ = on; }

  void Send(std::span<const uint8_t> bytes) override;
  void Gap() override;
  void Vanish() override;
  void Trace(std::string_view event) override;

 private:
  PtyLine() = default;
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  bool trace_ = false;
};

// Writes one line to standard error in one piece.
void TraceLine(std::string_view text);

}  // namespace quorvan::sim
