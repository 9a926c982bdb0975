// The C library switched to a Turkish locale for the life of the object, and
// switched back afterwards. Its case rules differ from English ones: "I" is
// not the capital of "i", so std::tolower leaves "I" as it is. Text that must
// match without regard to case in every locale (labels, driver messages) is
// checked under it.
//
// A machine without the locale fails the test that asks for it rather than
// passing it unseen: scripts/setup.sh installs tr_TR.UTF-8.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace zandrel::test {

class ScopedTurkishLocale {
 public:
  ScopedTurkishLocale() : previous_(std::setlocale(LC_ALL, nullptr)) {
    for (const char* name : {"tr_TR.UTF-8", "tr_TR.utf8"}) {
      if (std::setlocale(LC_ALL, name)) {
        active_ = true;
        return;
      }
    }
    ADD_FAILURE() << "the Turkish locale is not installed; scripts/setup.sh installs tr_TR.UTF-8";
  }
  ~ScopedTurkishLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  ScopedTurkishLocale(const ScopedTurkishLocale&) = delete;
  ScopedTurkishLocale& operator=(const ScopedTurkishLocale&) = delete;

  bool Active() const { return active_; }

 private:
  std::string previous_;
  bool active_ = false;
};

}  // namespace zandrel::test
