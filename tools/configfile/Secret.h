// Secret: a password in one buffer that is wiped when it goes away.
#ifndef CONFIGFILE_TOOLS_CONFIGFILE_SECRET_H
#define CONFIGFILE_TOOLS_CONFIGFILE_SECRET_H

#include <string>

// A password held in one buffer that is wiped when the secret goes away.
class Secret {
 public:
  Secret() = default;
  // Takes `text` over; the caller's string is left empty and wiped (a short string moved
  // from keeps its bytes in its own inline buffer).
  explicit Secret(std::string&& text);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

#endif  // CONFIGFILE_TOOLS_CONFIGFILE_SECRET_H
