#pragma once
// Standard output and standard error of a screen under test, as two
// temporary files read back whole.

#include <cstdio>
#include <string>

namespace quorvan::testing {

class Captured {
 public:
  Captured() : out_(std::tmpfile()), err_(std::tmpfile()) {}
  ~Captured() {
    std::fclose(out_);
    std::fclose(err_);
  }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  std::FILE* out() { return out_; }
  std::FILE* err() { return err_; }
  static std::string Read(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
  }

 private:
  std::FILE* out_;
  std::FILE* err_;
};

}  // namespace quorvan::testing
