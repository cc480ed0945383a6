#pragma once
// quorvan-sim --link PATH: a symbolic link at PATH to the simulator's
// pseudo-terminal, so scripts and other programs have a name that does not
// change from run to run.

#include <memory>
#include <string>

#include "comm/error.h"

namespace quorvan::sim {

class StableLink {
 public:
  // Makes `link` point to `target`, atomically: the link is made under a
  // temporary name beside it and renamed over `link`, so a reader sees the old
  // link or the new one, never none. An existing symbolic link is replaced;
  // anything else at `link` (a file, a folder) is left alone and refused.
  static Error Create(const std::string& link, const std::string& target, std::unique_ptr<StableLink>* made);
  // Removes the link, unless another simulator has taken the name since.
  ~StableLink();
  StableLink(const StableLink&) = delete;
  StableLink& operator=(const StableLink&) = delete;

 private:
  StableLink(std::string link, std::string target) : link_(std::move(link)), target_(std::move(target)) {}
  std::string link_;
  std::string target_;
};

}  // namespace quorvan::sim
